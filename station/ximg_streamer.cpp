// The station's raw-Ethernet stream: frames cut into MTU-sized pieces, each sent as one
// EtherType 0x88B7 packet with the stream header clients reassemble from, in batches of
// up to 256 packets per system call.
#include "ximg_streamer.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "link/c_number.h"
#include "link/interfaces.h"
#include "platform/net_interfaces.h"
#include "platform/packet_socket.h"

namespace station {
namespace {

constexpr uint16_t kEtherType = 0x88B7;
// 14 bytes of Ethernet header plus 18 of stream header, so each packet's payload starts at offset
// 32.
constexpr uint32_t kHeaderBytes = 32;  // Ethernet header + stream header
constexpr uint32_t kEthernetHeader = 14;
// Added to the packet index to form the 16-bit sequence number, which wraps modulo 65536.
constexpr uint32_t kFirstSequence = 512;
constexpr uint8_t kFrameStart = 0x80;
constexpr size_t kBatch = 256;                 // packets per sendmmsg
// Frames are fetched into one buffer of up to this many bytes before their packets are planned and
// sent.
constexpr uint64_t kGroupBytes = 32ull << 20;  // frames fetched ahead of sending

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v);
}

// Owns one socket descriptor.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Reads numbers and "a-b" ranges, separated by any non-digit text, into a set, so duplicates and
// overlaps merge: "0,17,100-102" gives 0, 17, 100, 101 and 102. A range is taken only when its end
// is not below its start and it spans fewer than 2^24 values; otherwise only its first number is
// taken.
std::set<uint64_t> parse_index_list(const std::string& text) {
    std::set<uint64_t> out;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(p, &end, 10);
        // A character that starts no number is skipped, so any separator works.
        if (end == p) {
            ++p;
            continue;
        }
        p = end;
        unsigned long long last = v;
        if (*p == '-') {  // a range, both ends included
            char* rangeEnd = nullptr;
            const unsigned long long w = std::strtoull(p + 1, &rangeEnd, 10);
            if (rangeEnd != p + 1 && w >= v && w - v < (1ull << 24)) {
                last = w;
                p = rangeEnd;
            }
        }
        for (unsigned long long i = v; i <= last; ++i)
            out.insert(i);
    }
    return out;
}

// One packet to send: its index within the response and how to spoil it, if at all.
struct Emit {
    // Counted over the whole response, frame by frame: index / perFrame_ is the frame and index %
    // perFrame_ is the chunk within it.
    uint64_t index;
    enum Kind : uint8_t { kNormal, kStray } kind;
};

// Plans each group of frames into a list of packets (plan), writes their headers into fixed batch
// arrays, sends them with sendmmsg (send_plan, send_all), then sleeps to hold the rate (pace). The
// response-state fields are reset by each stream call and read by these helpers, so stream holds
// mutex_ for the whole response.
class PacketStreamer : public XimgStreamer {
  public:
    PacketStreamer(int fd, const uint8_t source[6], uint32_t chunk, const XimgStreamConfig& cfg,
                   int ifindex)
        : fd_(fd),
          chunk_(chunk),
          rate_(cfg.rateLimitBytesPerSec),
          faults_(cfg.faults),
          rng_(cfg.faults.seed),
          dropSet_(parse_index_list(cfg.faults.dropPackets)) {
        std::memcpy(source_, source, 6);
        address_.sll_family = AF_PACKET;
        address_.sll_protocol = htons(kEtherType);
        address_.sll_ifindex = ifindex;
        address_.sll_halen = 6;
    }

    uint32_t chunkBytes() const override { return chunk_; }

    bool stream(const uint8_t dest[6], uint32_t ssrc, int64_t start, int count, uint64_t frameBytes,
                const FrameFetch& fetch) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // An empty request succeeds without sending anything.
        if (count <= 0 || frameBytes == 0) return true;
        if (faults_.redirect) dest = faults_.redirectTo;
        std::memcpy(dest_, dest, 6);
        std::memcpy(address_.sll_addr, dest, 6);
        // Packets per frame, rounded up: 10000-byte frames in 1482-byte chunks take 7 packets, the
        // last carrying 1108 bytes.
        perFrame_ = (frameBytes + chunk_ - 1) / chunk_;
        frameBytes_ = frameBytes;
        ssrc_ = ssrc;
        const uint64_t total = perFrame_ * static_cast<uint64_t>(count);
        // The one packet to spoil is the middle one of the response; UINT64_MAX matches no index.
        badIndex_ = faults_.inconsistent.empty() ? UINT64_MAX : total / 2;
        startTime_ = std::chrono::steady_clock::now();
        bytesSent_ = 0;
        burstLeft_ = 0;

        // Frames per group: as many as fit in kGroupBytes, at least 1 and at most count. 8 MiB
        // frames give 4 per group, and a frame larger than 32 MiB is fetched alone.
        const int group =
            static_cast<int>(std::clamp<uint64_t>(kGroupBytes / frameBytes, 1, count));
        frames_.resize(group * frameBytes);
        for (int g0 = 0; g0 < count; g0 += group) {
            const int n = std::min(group, count - g0);
            for (int f = 0; f < n; ++f) {
                // A failed fetch ends the response with false, after any earlier groups have
                // already been sent.
                if (!fetch(start + g0 + f, frames_.data() + f * frameBytes)) return false;
            }
            // send_plan subtracts this from each packet's frame to find the frame's bytes in
            // frames_.
            firstFrame_ = static_cast<uint64_t>(g0);
            // Indices stay global across groups, so drop lists, bursts and sequence numbers run on
            // from one group to the next. Stray packets go only into the first group.
            if (!send_plan(plan(g0 * perFrame_, (g0 + n) * perFrame_, g0 == 0))) return false;
        }
        return true;
    }

  private:
    // Builds the send order for packet indices begin .. end-1, applying drops, duplicates, window
    // shuffles and strays. Every random choice comes from rng_, so one seed repeats the same
    // faults for the same sequence of requests.
    std::vector<Emit> plan(uint64_t begin, uint64_t end, bool first) {
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::vector<Emit> out;
        out.reserve(end - begin);
        for (uint64_t i = begin; i < end; ++i) {
            // A listed index is dropped without using up or ending a burst.
            if (dropSet_.count(i)) continue;
            // burstLeft_ is a member, so a run that reaches the end of one group continues into
            // the next.
            if (burstLeft_ > 0) {
                --burstLeft_;
                continue;
            }
            // In runs of dropBurst: a run starts dropBurst times less often, so the share
            // lost stays dropFraction.
            if (faults_.dropFraction > 0 &&
                u(rng_) < faults_.dropFraction / std::max(faults_.dropBurst, 1)) {
                // With dropFraction 0.02 and dropBurst 50, a run starts on about 1 packet in 2500
                // and removes that packet and the 49 after it.
                burstLeft_ = std::max(faults_.dropBurst, 1) - 1;
                continue;
            }
            out.push_back({i, Emit::kNormal});
            // A duplicate is placed right after its original, before any shuffling.
            if (faults_.duplicateFraction > 0 && u(rng_) < faults_.duplicateFraction) {
                out.push_back({i, Emit::kNormal});
            }
        }
        // Shuffles consecutive windows of w planned packets, the last window possibly shorter, so
        // a packet moves at most w-1 places.
        if (faults_.reorderWindow > 1) {
            const size_t w = static_cast<size_t>(faults_.reorderWindow);
            for (size_t i = 0; i < out.size(); i += w) {
                std::shuffle(out.begin() + i, out.begin() + std::min(out.size(), i + w), rng_);
            }
        }
        // The n strays are inserted from last to first at roughly evenly spaced positions; 3
        // strays among 100 packets land near 25, 50 and 75. Each stray reuses the payload of a
        // real packet of the group (begin + j modulo the group's size).
        if (first && faults_.strayPackets > 0 && end > begin) {
            const size_t n = static_cast<size_t>(faults_.strayPackets);
            for (size_t j = n; j-- > 0;) {
                const size_t pos = (j + 1) * out.size() / (n + 1);
                out.insert(out.begin() + pos, {begin + j % (end - begin), Emit::kStray});
            }
        }
        return out;
    }

    // Writes the 32-byte header of one packet; returns its payload length.
    uint64_t header(uint8_t* h, const Emit& e, bool& spoiled) {
        // k is the chunk within the frame; only a frame's last chunk can be shorter than chunk_.
        const uint64_t k = e.index % perFrame_;
        const uint64_t len = std::min<uint64_t>(chunk_, frameBytes_ - k * chunk_);
        std::memcpy(h, dest_, 6);
        std::memcpy(h + 6, source_, 6);
        put16(h + 12, kEtherType);
        // Bytes 14 to 31 start at zero. The fields written below are byte 15 (the frame-start flag
        // on chunk 0), 16-17 (sequence), 22-25 (stream identifier) and 28-31 (frame size).
        std::memset(h + 14, 0, kHeaderBytes - 14);
        h[15] = k == 0 ? kFrameStart : 0;
        put16(h + 16, static_cast<uint32_t>((kFirstSequence + e.index) & 0xFFFF));
        put32(h + 22, ssrc_);
        put32(h + 28, static_cast<uint32_t>(frameBytes_));
        // Noise goes only into byte 14, the low seven bits of byte 15, bytes 18-21 and bytes
        // 26-27, leaving the flag, sequence, identifier and size intact.
        if (faults_.noisyHeader) {
            h[14] = static_cast<uint8_t>(rng_());
            h[15] |= static_cast<uint8_t>(rng_() & 0x7F);
            put32(h + 18, static_cast<uint32_t>(rng_()));
            put16(h + 26, static_cast<uint32_t>(rng_()));
        }
        if (e.kind == Emit::kStray) {
            // A stray differs in its identifier (two bits flipped) and claims a frame 4 bytes
            // larger, so it matches this stream in neither field.
            put32(h + 22, ssrc_ ^ 0x80000001u);
            put32(h + 28, static_cast<uint32_t>(frameBytes_ + 4));
        } else if (e.index == badIndex_ && !spoiled) {
            spoiled = true;
            if (faults_.inconsistent == "framesize") {
                put32(h + 28, static_cast<uint32_t>(frameBytes_ + 1));
            } else {
                // Flipping sets the flag on a chunk that is not a frame's first, or clears it on a
                // frame's first chunk.
                h[15] ^= kFrameStart;  // "startflag"
            }
        }
        return len;
    }

    // Sends a plan in batches of kBatch, reusing headers_, iov_ and msgs_, so each batch must be
    // fully sent before the next one overwrites them.
    bool send_plan(const std::vector<Emit>& emits) {
        bool spoiled = false;
        for (size_t b = 0; b < emits.size(); b += kBatch) {
            const size_t n = std::min(kBatch, emits.size() - b);
            uint64_t batchBytes = 0;
            for (size_t j = 0; j < n; ++j) {
                const Emit& e = emits[b + j];
                const uint64_t len = header(headers_[j], e, spoiled);
                // The frame's position within the current group, which is where its bytes sit in
                // frames_.
                const uint64_t f = e.index / perFrame_ - firstFrame_;
                const uint64_t k = e.index % perFrame_;
                iov_[j][0] = {headers_[j], kHeaderBytes};
                // The payload goes straight from frames_ as the second iovec, with no copy into
                // the header buffer.
                iov_[j][1] = {frames_.data() + f * frameBytes_ + k * chunk_, len};
                msgs_[j] = {};
                msgs_[j].msg_hdr.msg_name = &address_;
                msgs_[j].msg_hdr.msg_namelen = sizeof address_;
                msgs_[j].msg_hdr.msg_iov = iov_[j];
                msgs_[j].msg_hdr.msg_iovlen = 2;
                batchBytes += kHeaderBytes + len;
            }
            if (!send_all(n)) return false;
            pace(batchBytes);
        }
        return true;
    }

    // sendmmsg may send fewer messages than asked, so this resumes at the first unsent one. A full
    // queue is waited out in 20 µs sleeps with no limit, and any other error fails the response.
    bool send_all(size_t n) {
        size_t sent = 0;
        while (sent < n) {
            const int r = sendmmsg(fd_.get(), msgs_ + sent, static_cast<unsigned>(n - sent), 0);
            if (r < 0) {
                if (errno == EINTR) continue;
                if (errno == ENOBUFS || errno == EAGAIN) {  // queue full: let it drain
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                    continue;
                }
                return false;
            }
            sent += static_cast<size_t>(r);
        }
        return true;
    }

    // The due time is the response's start plus all bytes so far, headers included, divided by the
    // rate, so a slow batch is made up later. At 100e6 bytes/s, 50e6 bytes are due 0.5 s after the
    // start, and sleep_until returns at once when that time has passed.
    void pace(uint64_t bytes) {
        bytesSent_ += bytes;
        if (rate_ <= 0) return;
        const auto due =
            startTime_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(bytesSent_ / rate_));
        std::this_thread::sleep_until(due);
    }

    Fd fd_;
    uint8_t source_[6];
    const uint32_t chunk_;
    const double rate_;
    const XimgFaults faults_;
    // Seeded from faults.seed once, when built, and never reseeded, so later responses continue
    // from where earlier ones left off.
    std::mt19937_64 rng_;
    const std::set<uint64_t> dropSet_;
    std::mutex mutex_;

    // State of the response being sent.
    sockaddr_ll address_{};
    uint8_t dest_[6] = {};
    uint64_t perFrame_ = 1;
    uint64_t frameBytes_ = 0;
    uint32_t ssrc_ = 0;
    uint64_t badIndex_ = UINT64_MAX;
    uint64_t firstFrame_ = 0;
    std::vector<uint8_t> frames_;
    std::chrono::steady_clock::time_point startTime_;
    uint64_t bytesSent_ = 0;
    int burstLeft_ = 0;  // packets still to drop in the current run

    // Per-batch buffers, one entry for each packet of a sendmmsg call.
    uint8_t headers_[kBatch][kHeaderBytes];
    iovec iov_[kBatch][2];
    mmsghdr msgs_[kBatch];
};

// Accepts only a non-empty string that parses all the way to its end.
bool parse_double(const std::string& v, double& out) {
    char* end = nullptr;
    out = c_strtod(v.c_str(), &end);
    return !v.empty() && *end == '\0';
}

bool parse_int(const std::string& v, long long& out) {
    char* end = nullptr;
    out = std::strtoll(v.c_str(), &end, 10);
    return !v.empty() && *end == '\0';
}

}  // namespace

std::unique_ptr<XimgStreamer> open_ximg_streamer(const XimgStreamConfig& config,
                                                 std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<XimgStreamer> {
        if (error) *error = why;
        return nullptr;
    };
    const std::string& name = config.interfaceName;
    uint8_t mac[6];
    if (!iface_mac(name.c_str(), mac)) return fail("no Ethernet interface named '" + name + "'");
    const int mtu = platform::link_mtu(name);
    // The MTU must leave room for the 18 bytes of stream header that follow the Ethernet header.
    if (mtu <= static_cast<int>(kHeaderBytes - kEthernetHeader)) {
        return fail("cannot read a usable MTU of '" + name + "'");
    }
    // The 32-byte header includes the 14-byte Ethernet header, which the MTU does not.
    const uint32_t fits = static_cast<uint32_t>(mtu) + kEthernetHeader - kHeaderBytes;
    // An MTU of 1500 gives 1482 payload bytes; a configured chunkBytes is used only when it is
    // smaller.
    const uint32_t chunk = config.chunkBytes == 0 ? fits : std::min(config.chunkBytes, fits);
    const int fd = platform::open_packet_sender(name, config.bypassQdisc);
    if (fd < 0) return fail("cannot open a packet socket on '" + name + "': " + strerror(errno));
    const int ifindex = static_cast<int>(if_nametoindex(name.c_str()));
    return std::make_unique<PacketStreamer>(fd, mac, chunk, config, ifindex);
}

// Splits at the first '=' and writes the value into faults only when the name is known and the
// value passes its check. dropPackets is kept as text and turned into indices when the streamer is
// built. An empty inconsistent value turns that fault off.
bool parse_ximg_fault(const std::string& knob, XimgFaults& faults) {
    const size_t eq = knob.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = knob.substr(0, eq);
    const std::string value = knob.substr(eq + 1);
    double d = 0;
    long long i = 0;
    if (name == "dropFraction" || name == "duplicateFraction") {
        if (!parse_double(value, d) || d < 0 || d > 1) return false;
        (name == "dropFraction" ? faults.dropFraction : faults.duplicateFraction) = d;
    } else if (name == "dropBurst") {
        if (!parse_int(value, i) || i < 1 || i > 1000000) return false;
        faults.dropBurst = static_cast<int>(i);
    } else if (name == "dropPackets") {
        faults.dropPackets = value;
    } else if (name == "reorderWindow" || name == "strayPackets") {
        if (!parse_int(value, i) || i < 0 || i > 1000000) return false;
        (name == "reorderWindow" ? faults.reorderWindow : faults.strayPackets) =
            static_cast<int>(i);
    } else if (name == "inconsistent") {
        if (value != "startflag" && value != "framesize" && !value.empty()) return false;
        faults.inconsistent = value;
    } else if (name == "noisyHeader") {
        if (value != "0" && value != "1") return false;
        faults.noisyHeader = value == "1";
    } else if (name == "destination") {
        // Twelve hex digits with no separators, two per byte, in order.
        if (value.size() != 12 ||
            value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return false;
        }
        for (int b = 0; b < 6; ++b) {
            faults.redirectTo[b] =
                static_cast<uint8_t>(std::stoul(value.substr(2 * b, 2), nullptr, 16));
        }
        faults.redirect = true;
    } else if (name == "seed") {
        if (!parse_int(value, i)) return false;
        // A negative seed wraps to a large unsigned value.
        faults.seed = static_cast<uint64_t>(i);
    } else {
        return false;
    }
    return true;
}

}  // namespace station
