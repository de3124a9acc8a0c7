/*
 * Serves one command connection. run reads newline-terminated lines and handle parses each into a
 * Request and dispatches by verb to get, attach, img, time or ximg; a false return from a handler
 * ends the session. Replies go out through send_reply, which applies the CRLF and split-write
 * faults. Payloads of img and time travel over the DataChannel that an earlier attach set up,
 * while ximg hands frames to the raw-Ethernet streamer. The shared StationFaults are consulted at
 * each step to make the station misbehave on purpose.
 */
#include "command_session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

#include "time_records.h"

namespace station {

namespace {

// How long attach waits for the client's matching data connection to appear in the registry.
constexpr auto kAttachWait = std::chrono::milliseconds(2000);
// Time records are gathered into batches of this many before each data send.
constexpr size_t kRecordsPerWrite = 4096;

// Two digits per byte, high nibble first, either letter case: "0A1b..." gives 0x0A, 0x1B; any
// other character or a length other than 12 fails.
bool parse_mac(const std::string& hex, uint8_t mac[6]) {
    if (hex.size() != 12) return false;
    for (size_t i = 0; i < 6; ++i) {
        unsigned v = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char c = hex[2 * i + k];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        mac[i] = static_cast<uint8_t>(v);
    }
    return true;
}

}  // namespace

CommandSession::CommandSession(const StationServices& services, TrackedSocket socket)
    : services_(services),
      faults_(*services.faults),
      socket_(std::move(socket)),
      data_(*services.faults, *services.tracker, services.dataBytesPerSecond) {
    // The port is discarded; the peer address is kept so attach only claims data connections from
    // the same host.
    uint16_t port = 0;
    peer_of(socket_.fd(), peerAddress_, port);
    const int on = 1;
    // Disables Nagle's algorithm so short reply lines are not held back waiting for more data.
    setsockopt(socket_.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void CommandSession::run() {
    std::string line;
    while (read_line(line)) {
        // With the silent fault, lines are still read but never answered, and the connection stays
        // open until the peer closes it.
        if (faults_.silent) continue;
        if (!handle(line)) break;
    }
}

bool CommandSession::read_line(std::string& line) {
    for (;;) {
        const auto lf = pending_.find('\n');
        // Returns one line at a time from the buffer; a trailing CR is dropped so CRLF clients
        // parse the same.
        if (lf != std::string::npos) {
            line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        // Checked only when no newline is buffered, so a long line is refused with an ERR reply
        // and the session ends.
        if (pending_.size() > kMaxLine) {
            send_reply("ERR command line too long\n");
            return false;
        }
        char chunk[4096];
        const ssize_t n = ::recv(socket_.fd(), chunk, sizeof chunk, 0);
        // A receive interrupted by a signal is retried rather than treated as a closed connection.
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes is an orderly close by the peer.
        if (n <= 0) return false;
        pending_.append(chunk, static_cast<size_t>(n));
    }
}

bool CommandSession::send_reply(const std::string& text) {
    std::string out;
    if (faults_.crlf) {
        for (const char c : text) {
            // With the crlf fault every LF becomes CR LF, e.g. "Ok!\n" is sent as "Ok!\r\n".
            if (c == '\n') out += '\r';
            out += c;
        }
    } else {
        out = text;
    }
    if (faults_.splitBytes <= 0) return send_all(socket_.fd(), out.data(), out.size());
    // Tiny writes with pauses, so the pieces reach the client as separate segments.
    for (size_t at = 0; at < out.size(); at += static_cast<size_t>(faults_.splitBytes)) {
        // E.g. splitBytes 3 and a 10-byte reply give writes of 3, 3, 3 and 1 bytes.
        const size_t n = std::min(out.size() - at, static_cast<size_t>(faults_.splitBytes));
        if (!send_all(socket_.fd(), out.data() + at, n)) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return true;
}

bool CommandSession::handle(const std::string& line) {
    Request request;
    std::string error;
    // A line that does not parse is answered with ERR and the session continues.
    if (!parse_request(line, request, error)) return send_reply("ERR " + error + "\n");

    if (faults_.close_on(line)) {
        // Half a line, then the connection goes away.
        std::string reply = request.verb == "get" ? get(request) : std::string("Ok! {}\n");
        const auto lf = reply.find('\n');
        // Only half of the first reply line goes out, at least one byte: a 13-character line sends
        // 6 bytes before the session ends.
        reply.resize(std::max<size_t>(1, (lf == std::string::npos ? reply.size() : lf) / 2));
        send_all(socket_.fd(), reply.data(), reply.size());
        return false;
    }

    if (request.verb == "get") return send_reply(get(request));
    if (request.verb == "attach") return send_reply(attach(request));
    if (request.verb == "img") return img(request);
    if (request.verb == "time") return time(request);
    if (request.verb == "ximg") return ximg(request);
    // Checked after the known verbs, so an empty verb gets its own message instead of the
    // unknown-command one.
    if (request.verb.empty()) return send_reply("ERR empty command\n");
    return send_reply("ERR unknown command '" + request.verb + "'\n");
}

std::string CommandSession::get(const Request& request) {
    const std::string& path = request.argument;
    // Spaces, tabs and braces are refused because they would break the reply grammar.
    if (path.empty() || path.find_first_of(" \t{}") != std::string::npos) {
        return "ERR get: bad path '" + path + "'\n";
    }
    if (faults_.err_path(path)) return "ERR get: " + path + " unavailable\n";
    // The take the path belongs to decides whether the no_str fault applies.
    const int64_t take = StationModel::take_number_of(path);
    std::string reply;
    if (!services_.model->get(path, !faults_.no_str(take), reply)) {
        return "ERR get: no setting '" + path + "'\n";
    }
    return reply;
}

std::string CommandSession::attach(const Request& request) {
    const auto port = request.integer("port");
    // The port must name a real TCP port, 1 to 65535.
    if (!port || *port < 1 || *port > 65535) return "ERR attach: needs {port:P}\n";
    if (faults_.attachErr) return "ERR attach: refused\n";
    // Waits up to kAttachWait for a data connection from the same peer address and the given port.
    TrackedSocket data =
        services_.registry->claim(peerAddress_, static_cast<uint16_t>(*port), kAttachWait);
    if (!data.valid()) {
        return "ERR attach: no data connection from port " + std::to_string(*port) + "\n";
    }
    // A later attach replaces the data connection that was attached before.
    data_.attach(std::move(data));
    return "Ok! { port : " + std::to_string(*port) + " }\n";
}

const StationTake* CommandSession::frame_range(const Request& request, int64_t& start,
                                               int64_t& count, std::string& error) const {
    const auto cine = request.integer("cine");
    const auto first = request.integer("start");
    const auto cnt = request.integer("cnt");
    if (!cine || !first || !cnt) {
        error = "needs cine, start and cnt as integers";
        return nullptr;
    }
    const std::string* fmt = request.field("fmt");
    // fmt and from are optional, but when given they must name the only format and source served.
    if (fmt && *fmt != "P10") {
        error = "format '" + *fmt + "' not available (P10 only)";
        return nullptr;
    }
    const std::string* from = request.field("from");
    if (from && *from != "mag") {
        error = "source '" + *from + "' not available (mag only)";
        return nullptr;
    }
    const StationTake* take = services_.model->take(*cine);
    if (!take) {
        error = "no take " + std::to_string(*cine);
        return nullptr;
    }
    // Checked before the range test so the subtraction below only sees a positive count.
    if (*cnt < 1) {
        error = "cnt must be at least 1";
        return nullptr;
    }
    const TakeSpec& spec = take->spec;
    // Written as a subtraction so a huge cnt cannot overflow start + cnt: take 0 to 99, start 90
    // and cnt 11 fails because 11 > 10.
    if (*first < spec.firstFrame || *first > spec.lastFrame || *cnt > spec.lastFrame - *first + 1) {
        error = "frames outside the take (" + std::to_string(spec.firstFrame) + " to " +
                std::to_string(spec.lastFrame) + ")";
        return nullptr;
    }
    start = *first;
    count = *cnt;
    return take;
}

// Tests count the frames a client asks for again after an interruption.
void CommandSession::log_request(const char* verb, int64_t takeNumber, int64_t start, int64_t count) {
    // An empty path disables the log; the file is opened per request and a failed open is ignored.
    if (services_.requestLog.empty()) return;
    if (FILE* log = std::fopen(services_.requestLog.c_str(), "a")) {
        std::fprintf(log, "%s %lld %lld %lld\n", verb, static_cast<long long>(takeNumber), static_cast<long long>(start),
                     static_cast<long long>(count));
        std::fclose(log);
    }
}

bool CommandSession::img(const Request& request) {
    int64_t start = 0, count = 0;
    std::string error;
    const StationTake* take = frame_range(request, start, count, error);
    if (!take) return send_reply("ERR img: " + error + "\n");
    // Logged before the data connection is checked, so requests refused for lack of one are
    // counted as well.
    log_request("img", take->number, start, count);
    if (!data_.attached()) return send_reply("ERR img: no data connection attached\n");
    if (faults_.img_err(take->number, start, count)) {
        return send_reply("ERR img: frame unreadable\n");
    }
    // The first frame is read before answering, so an unreadable take gets an "ERR".
    const uint64_t frameBytes = take->spec.frame_bytes();
    // The buffer is reused for every frame of the request and across requests.
    buffer_.resize(frameBytes);
    if (!take->frames->read_frame(start, buffer_.data(), error)) {
        return send_reply("ERR img: " + error + "\n");
    }
    if (!send_reply("Ok! { cnt : " + std::to_string(count) +
                    ", size : " + std::to_string(frameBytes) + " }\n")) {
        return false;
    }
    for (int64_t i = 0; i < count; ++i) {
        // Frame 0 is already in the buffer from the read before the reply, so only later frames
        // are read here.
        if (i > 0 && !take->frames->read_frame(start + i, buffer_.data(), error)) {
            // Too late for an "ERR": cut the payload short, as a broken station would.
            std::fprintf(stderr, "reelbay-station: %s frame %lld: %s\n", take->ph16Name.c_str(),
                         static_cast<long long>(start + i), error.c_str());
            // Dropping the data connection ends the payload short; true keeps the command
            // connection open.
            data_.attach(TrackedSocket{});
            return true;
        }
        // A failed send ends the session only while the server is stopping; otherwise commands
        // keep being served.
        if (!data_.send(buffer_.data(), frameBytes)) return !services_.tracker->stopping();
    }
    return true;
}

bool CommandSession::time(const Request& request) {
    int64_t start = 0, count = 0;
    std::string error;
    const StationTake* take = frame_range(request, start, count, error);
    if (!take) return send_reply("ERR time: " + error + "\n");
    if (!data_.attached()) return send_reply("ERR time: no data connection attached\n");
    if (faults_.timeErr) return send_reply("ERR time: no frame times\n");

    // With timeSmallSize, records are still encoded at the take's size but only the first size
    // bytes of each are sent.
    const int size = faults_.timeSmallSize > 0 ? faults_.timeSmallSize : take->timeRecordSize;
    // With timeWrongCnt one extra record is announced and actually sent, encoded for the frame
    // just after the requested range.
    const int64_t announced = count + (faults_.timeWrongCnt ? 1 : 0);
    if (!send_reply("Ok! { size : " + std::to_string(size) +
                    ", cnt : " + std::to_string(announced) + " }\n")) {
        return false;
    }
    // Exactly the announced bytes follow, written a block of records at a time.
    buffer_.resize(kRecordsPerWrite * 28);
    uint8_t record[28];
    for (int64_t done = 0; done < announced;) {
        const int64_t n = std::min<int64_t>(announced - done, kRecordsPerWrite);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t frame = start + done + i;
            encode_time_record(take->frames->stamp(frame), frame, take->yearStart,
                               take->timeRecordSize, record);
            // Records are packed at the announced size: with size 12 a full batch of 4096 records
            // is one 49152-byte send.
            std::copy(record, record + size, buffer_.data() + i * size);
        }
        if (!data_.send(buffer_.data(), static_cast<size_t>(n * size))) {
            return !services_.tracker->stopping();
        }
        done += n;
    }
    return true;
}

bool CommandSession::ximg(const Request& request) {
    int64_t start = 0, count = 0;
    std::string error;
    const StationTake* take = frame_range(request, start, count, error);
    if (!take) return send_reply("ERR ximg: " + error + "\n");
    log_request("ximg", take->number, start, count);
    uint8_t dest[6];
    const std::string* destText = request.field("dest");
    if (!destText || !parse_mac(*destText, dest)) {
        return send_reply("ERR ximg: dest must be 12 hexadecimal digits\n");
    }
    if (!services_.ximg || !services_.ximg->available()) {
        return send_reply("ERR ximg: no raw-Ethernet interface\n");
    }
    if (faults_.ximgRefuse) return send_reply("ERR ximg: refused\n");
    // Guards the cast to int passed to the streamer.
    if (count > INT_MAX) return send_reply("ERR ximg: cnt too large\n");
    // With ximgNoSsrc the reply carries no stream identifier and no packets follow.
    if (faults_.ximgNoSsrc) return send_reply("Ok!\n");

    // With ximgSameSsrc every stream uses 7, so consecutive streams share one identifier.
    const uint32_t ssrc = faults_.ximgSameSsrc ? 7u : services_.ximg->next_ssrc();
    // The reply goes out before the first packet.
    if (!send_reply("Ok! { ssrc : " + std::to_string(ssrc) + " }\n")) return false;
    if (faults_.ximgOtherTake >= 0) {
        // Another take's frames under this request's stream identifier.
        const StationTake* other = services_.model->take(faults_.ximgOtherTake);
        if (other) {
            take = other;
            start = other->spec.firstFrame;
            // The count is cut to the other take's length so the frames read stay inside it.
            count = std::min<int64_t>(count, other->spec.frame_count());
        }
    }
    const TakeFrames& frames = *take->frames;
    // The streamer only learns whether a frame was read; the error text is discarded.
    const FrameFetch fetch = [&frames](int64_t frame, uint8_t* out) {
        std::string ignored;
        return frames.read_frame(frame, out, ignored);
    };
    // The reply has already gone out, so a failed stream is only logged and the session continues.
    if (!services_.ximg->stream(dest, ssrc, start, static_cast<int>(count),
                                take->spec.frame_bytes(), fetch)) {
        std::fprintf(stderr, "reelbay-station: ximg stream of %s failed\n", take->ph16Name.c_str());
    }
    return true;
}

}  // namespace station
