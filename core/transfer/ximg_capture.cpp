#include "transfer/ximg_capture.h"

#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "PhantomBridge.h"
#include "link/interfaces.h"
#include "link/ph16.h"
#include "platform/net_interfaces.h"
#include "platform/packet_socket.h"
#include "transfer/download_report.h"
#include "transfer/session.h"
#include "transfer/transfer_state.h"

namespace {

constexpr int kReceiveBufferBytes = 16 << 20;  // without a ring: the socket's buffer
constexpr int kReadTimeoutMs = 100;
constexpr size_t kEthernetHeaderBytes = 14;
// The ring: at least this much, at most that much kernel memory per capture.
constexpr uint64_t kMinRingBytes = 4 << 20;
constexpr uint64_t kMaxRingBytes = 256 << 20;
constexpr uint64_t kLeastRingBytes = 1 << 20;  // halving stops here
// Room a packet takes in a ring block beyond its bytes: the record header and the
// alignment of the Ethernet header and of the next record.
constexpr uint64_t kRingRecordOverhead = 96;
// Blocks the kernel has not filled are handed over after this long (a stream's tail).
constexpr unsigned kRingRetireMs = 1;

std::atomic<uint64_t> g_ringCap{0};

uint64_t ring_bytes_for(uint64_t burstBytes, int mtu) {
    const uint64_t packet = static_cast<uint64_t>(std::max(mtu, 576)) + kEthernetHeaderBytes;
    const uint64_t payload = packet - kXimgHeaderBytes;
    const uint64_t packets = (burstBytes + payload - 1) / payload;
    // Half as much again as the burst: blocks handed over part-filled (a slow stream, the
    // retire timer) leave room unused, and the next response may start before the last
    // blocks of this one are read.
    uint64_t bytes = packets * (packet + kRingRecordOverhead);
    bytes += bytes / 2;
    bytes = std::clamp(bytes, kMinRingBytes, kMaxRingBytes);
    const uint64_t cap = g_ringCap.load(std::memory_order_relaxed);
    return cap ? std::min(bytes, cap) : bytes;
}

// Passes on only the frames addressed to mac: a promiscuous interface, a bridge or a veth
// also shows the capture frames meant for other hosts.
class AddressedTo : public platform::FrameVisitor {
  public:
    AddressedTo(const uint8_t* mac, platform::FrameVisitor& next) : mac_(mac), next_(next) {}
    void frame(const uint8_t* data, uint32_t length) override {
        if (length >= 6 && std::memcmp(data, mac_, 6) == 0) next_.frame(data, length);
    }

  private:
    const uint8_t* mac_;
    platform::FrameVisitor& next_;
};

}  // namespace

void ximg_set_ring_cap(uint64_t bytes) {
    g_ringCap.store(bytes, std::memory_order_relaxed);
}

XimgCapture::~XimgCapture() {
    close();
}

void XimgCapture::close() {
    haveSsrc = false;
    ssrcReused = false;
    ring.reset();  // unmapped before the socket goes
    buffer.reset();
    channel.reset();
    if (fd >= 0) ::close(fd);
    fd = -1;
    drops_ = 0;
}

bool XimgCapture::open(const std::string& interfaceName, uint64_t burstBytes) {
    close();
    uint8_t address[6];
    if (!iface_mac(interfaceName.c_str(), address)) return false;
    const int mtu = platform::link_mtu(interfaceName);
    const uint64_t ringBytes = ring_bytes_for(burstBytes, mtu);
    int sock = -1;
    if (!platform::netcap_always()) {
        sock = platform::open_packet_socket(interfaceName, kXimgEtherType, kReceiveBufferBytes);
        if (sock < 0 && errno != EPERM && errno != EACCES) return false;
    }
    if (sock < 0) {
        // Not permitted here: the privileged helper receives for us.
        channel = platform::netcap_open_channel(interfaceName, kXimgEtherType, ringBytes);
        if (!channel) return false;
        std::copy(address, address + 6, mac);
        return true;
    }
    fd = sock;
    auto mapped = std::make_unique<platform::PacketRing>();
    if (mapped->attach(sock, ringBytes, std::min(kLeastRingBytes, ringBytes), kRingRetireMs)) {
        ring = std::move(mapped);
    } else {
        // No memory for a ring: batched reads of the socket's own buffer.
        timeval timeout{0, kReadTimeoutMs * 1000};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // A slot holds the largest frame the interface can carry.
        const size_t slot = (std::max(mtu, 1500) + kEthernetHeaderBytes + 63) & ~size_t{63};
        buffer = std::make_unique<platform::PacketBatchReader>(slot);
    }
    drops();  // the counters start now
    drops_ = 0;
    std::copy(address, address + 6, mac);
    return true;
}

std::string XimgCapture::macHex() const {
    char text[13];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return text;
}

void XimgCapture::flush() {
    if (channel) {
        channel->flush();
    } else if (ring) {
        ring->flush();
    } else if (fd >= 0) {
        platform::drain_packet_socket(fd);
    }
}

void XimgCapture::read(platform::FrameVisitor& visitor, int timeoutMs) {
    timeoutMs = std::clamp(timeoutMs, 0, kReadTimeoutMs);
    AddressedTo ours(mac, visitor);
    if (channel) {
        channel->read(timeoutMs, ours);
    } else if (ring) {
        ring->read(timeoutMs, ours);
    } else if (fd >= 0 && buffer) {
        if (timeoutMs < kReadTimeoutMs) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) return;
        }
        buffer->read(fd, ours);
    } else {
        usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    }
}

uint64_t XimgCapture::drops() {
    if (channel) {
        drops_ = channel->drops();  // the helper counts from the start of its session
    } else if (ring) {
        drops_ += ring->drops();
    } else if (fd >= 0) {
        tpacket_stats stats{};
        socklen_t len = sizeof stats;
        if (getsockopt(fd, SOL_PACKET, PACKET_STATISTICS, &stats, &len) == 0) {
            drops_ += stats.tp_drops;
        }
    }
    return drops_;
}

std::string ximg_request_text(int takeNumber, int64_t start, int count, const std::string& dest) {
    return "ximg {cine:" + std::to_string(takeNumber) + ", start:" + std::to_string(start) +
           ", cnt:" + std::to_string(count) + ", fmt:P10, from:mag, dest:" + dest + "}";
}

bool ximg_attempt(Session& session, XimgCapture& capture, int takeNumber, int64_t start,
                  XimgBatch& batch, int firstFrame, int count, const XimgProgressHook& progress,
                  XimgEarlierAttempts* earlier) {
    if (!capture.isOpen() || count <= 0 || session.broken) return false;
    capture.flush();  // nothing of an earlier request may be read as this one's

    std::string reply;
    if (!ph16_command(session.cmdSock,
                      ximg_request_text(takeNumber, start, count, capture.macHex()), reply)) {
        session.broken = true;  // a station that does not answer: no retry can help
        return false;
    }
    if (reply.rfind("Ok!", 0) != 0) {
        report_ximg_refused();
        return false;
    }
    const std::string ssrcText = ph16_value(reply, "ssrc");
    if (ssrcText.empty()) return false;
    const auto ssrc = static_cast<uint32_t>(std::strtoul(ssrcText.c_str(), nullptr, 10));

    if (capture.haveSsrc && capture.lastSsrc == ssrc) capture.ssrcReused = true;
    capture.haveSsrc = true;
    capture.lastSsrc = ssrc;
    XimgTiming timing;
    timing.untilOwnEnd = capture.ssrcReused;

    auto attempt = std::make_unique<XimgAttempt>(batch, ssrc, firstFrame, count);
    if (earlier) {
        // A stream identifier names one stream: an earlier request's under the same one
        // (a station that reuses them) is no longer told apart and is dropped.
        std::erase_if(*earlier, [&](const auto& e) { return !e || e->ssrc() == ssrc; });
        XimgAttemptSet set(*attempt, *earlier);
        ximg_receive(capture, *attempt, progress, monotonic_ns, timing, &set);
    } else {
        ximg_receive(capture, *attempt, progress, monotonic_ns, timing);
    }
    if (earlier && !attempt->failed()) earlier->push_back(std::move(attempt));
    return true;
}

void ximg_read_frames(Session& session, XimgCapture& capture, int takeNumber, int64_t start,
                      int count, uint64_t frameBytes, uint8_t* buffer, uint8_t* done,
                      const XimgProgressHook& progress) {
    if (count <= 0 || frameBytes == 0 || !buffer || !done) return;
    XimgBatch batch(count, frameBytes, buffer, frameBytes);
    if (!ximg_attempt(session, capture, takeNumber, start, batch, 0, count, progress)) return;
    for (int f = 0; f < count; ++f) {
        if (batch.done(f)) done[f] = 1;
    }
}

extern "C" int32_t phantom_fast_transfer_available(void) {
    // The loopback interface exists in every network namespace; what matters is only
    // whether this process, or the helper for it, may open a packet socket at all.
    if (!platform::netcap_always()) {
        const int fd = platform::open_packet_socket("lo", kXimgEtherType, 0);
        if (fd >= 0) {
            ::close(fd);
            return 1;
        }
    }
    return platform::netcap_open_channel("lo", kXimgEtherType, 0) ? 1 : 0;
}

extern "C" int32_t phantom_last_transfer_fast(void) {
    return g_lastTransferFast.load(std::memory_order_acquire);
}
