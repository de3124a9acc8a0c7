// Feeds arbitrary station bytes through the PH16 reply assembly and picks values from
// whatever reply comes out. Short inputs also go through the whole exchange over a real
// socket pair, as a station would send them, which must agree with the assembly.
// Input: one byte (low 4 bits: key length n; high 4 bits h: caps of 16·h bytes a line and
// 64·h a reply, the real caps when 0), n bytes of a key, then the bytes the station sends.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/ph16.h"

namespace {

// Through the socket only this much of the station's bytes: the exchange reads them one
// recv at a time, which made every long input cost milliseconds.
constexpr size_t kMaxSocketBytes = 64;

// The keys the client looks up in real replies, plus the fuzzer's own.
const char* const kKeys[] = {"takes",  "ssrc", "size", "cnt", "res", "firstfr",
                             "lastfr", "name", "ox",   "w",   "vw",  "model"};

void check_value(const std::string& reply, const std::string& key) {
    const std::string value = ph16_value(reply, key);
    if (value.size() > reply.size()) __builtin_trap();
    for (char c : value) {
        // A value ends at ',', '\\' or LF: none of them can be inside it.
        if (c == ',' || c == '\\' || c == '\n') __builtin_trap();
    }
}

struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fds[0] = fds[1] = -1;
    }
    ~SocketPair() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
};

// The whole exchange: the station says everything, then hangs up.
bool exchange(const uint8_t* station, size_t stationBytes, std::string& reply) {
    SocketPair pair;
    if (pair.fds[0] < 0) __builtin_trap();
    fcntl(pair.fds[1], F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    while (sent < stationBytes) {
        const ssize_t n = send(pair.fds[1], station + sent, stationBytes - sent, MSG_NOSIGNAL);
        if (n <= 0) __builtin_trap();  // far below any socket buffer
        sent += static_cast<size_t>(n);
    }
    shutdown(pair.fds[1], SHUT_WR);
    return ph16_command(pair.fds[0], "get mag.takes", reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t keyLength = data[0] & 0x0F;
    const size_t caps = data[0] >> 4;
    if (size < 1 + keyLength) return 0;
    const std::string ownKey(reinterpret_cast<const char*>(data + 1), keyLength);
    const uint8_t* station = data + 1 + keyLength;
    const size_t stationBytes = size - 1 - keyLength;
    const size_t maxLine = caps ? 16 * caps : kPh16MaxLine;
    const size_t maxReply = caps ? 64 * caps : kPh16MaxReply;

    std::string reply;
    Ph16ReplyAssembler assembler(reply, maxLine, maxReply);
    auto step = Ph16ReplyAssembler::Step::More;
    for (size_t i = 0; i < stationBytes && step == Ph16ReplyAssembler::Step::More; ++i)
        step = assembler.add(static_cast<char>(station[i]));
    const bool whole = step == Ph16ReplyAssembler::Step::Done;

    if (caps == 0 && stationBytes <= kMaxSocketBytes) {
        std::string received;
        const bool ok = exchange(station, stationBytes, received);
        if (ok != whole || (ok && received != reply)) __builtin_trap();
        if (!ok && !received.empty()) __builtin_trap();  // a failed exchange answers nothing
    }
    if (!whole) return 0;

    // A reply is whole lines, CRs dropped, within the caps.
    if (reply.empty() || reply.back() != '\n') __builtin_trap();
    if (reply.find('\r') != std::string::npos) __builtin_trap();
    if (reply.size() > maxReply) __builtin_trap();
    size_t lineStart = 0;
    for (size_t lf = reply.find('\n'); lf != std::string::npos; lf = reply.find('\n', lineStart)) {
        if (lf - lineStart > maxLine) __builtin_trap();
        lineStart = lf + 1;
    }

    for (const char* key : kKeys)
        check_value(reply, key);
    if (!ownKey.empty()) check_value(reply, ownKey);
    return 0;
}
