#include "link/arp.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/packet_socket.h"

namespace {

constexpr uint16_t kEtherTypeArp = 0x0806;
// Receive buffer asked of the kernel: room for every reply a /16 of probes can bring.
constexpr int kCaptureBufferBytes = 1024 * 1024;
// One read returns one frame here; room for the largest (jumbo) frame.
constexpr size_t kFrameBufferBytes = 65536;
// A link flooded with ARP must not keep one drain going for ever.
constexpr int kMaxFramesPerCollect = 100000;

uint32_t read_be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

bool is_station_hit(const ArpHit& hit) {
    return std::memcmp(hit.mac, kVisionResearchOUI, sizeof kVisionResearchOUI) == 0;
}

void arp_note_frame(const uint8_t* frame, size_t length, const uint8_t ownMac[6],
                    std::vector<ArpHit>& hits) {
    if (length < 42) return;
    const uint8_t* senderMac = frame + 22;
    if (std::memcmp(senderMac, ownMac, 6) == 0) return;
    const uint32_t senderIp = read_be32(frame + 28);
    if (senderIp == 0) return;
    for (const ArpHit& h : hits) {
        if (h.ip == senderIp && std::memcmp(h.mac, senderMac, 6) == 0) return;
    }
    if (hits.size() >= kMaxArpHits) return;
    ArpHit hit;
    hit.ip = senderIp;
    std::memcpy(hit.mac, senderMac, 6);
    hits.push_back(hit);
}

int bpf_open_arp(const char* interfaceName, std::vector<uint8_t>& buffer) {
    if (interfaceName == nullptr) return -1;
    const int fd = platform::open_packet_socket(interfaceName, kEtherTypeArp, kCaptureBufferBytes);
    if (fd < 0) return -1;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    buffer.resize(kFrameBufferBytes);
    return fd;
}

void arp_send_probe(int fd, const uint8_t ownMac[6], uint32_t target) {
    const auto frame = build_arp_probe(ownMac, target);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ssize_t n = send(fd, frame.data(), frame.size(), MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)) return;
        // The transmit queue is full: give it a moment once instead of losing the probe.
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 10);
    }
}

void arp_collect(int fd, std::vector<uint8_t>& buffer, const uint8_t ownMac[6],
                 std::vector<ArpHit>& hits) {
    if (buffer.empty()) buffer.resize(kFrameBufferBytes);
    // Each read yields one captured frame (the kernel keeps frame boundaries).
    for (int frames = 0; frames < kMaxFramesPerCollect; ++frames) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        arp_note_frame(buffer.data(), static_cast<size_t>(n), ownMac, hits);
    }
}
