#include "transfer/ximg_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "PhantomBridge.h"
#include "link/interfaces.h"
#include "link/ph16.h"
#include "platform/packet_socket.h"
#include "transfer/session.h"
#include "transfer/transfer_state.h"

namespace {

constexpr size_t kRingBytes = 16u << 20;  // a whole batch burst fits while we copy
constexpr size_t kMinRingBytes = 512u << 10;
constexpr unsigned kRetireMs = 1;  // hand partly filled blocks over at once
constexpr int kReadTimeoutMs = 100;

}  // namespace

XimgCapture::~XimgCapture() {
    close();
}

void XimgCapture::close() {
    ring.reset();  // unmap before the socket goes
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool XimgCapture::open(const std::string& interfaceName) {
    close();
    uint8_t address[6];
    if (!iface_mac(interfaceName.c_str(), address)) return false;
    const int sock = platform::open_packet_socket(interfaceName, kXimgEtherType, 0);
    if (sock < 0) return false;
    auto r = std::make_unique<platform::PacketRing>();
    if (!r->attach(sock, kRingBytes, kMinRingBytes, kRetireMs)) {
        ::close(sock);
        return false;
    }
    fd = sock;
    ring = std::move(r);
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
    if (ring) ring->flush();
}

void XimgCapture::read(platform::FrameVisitor& visitor) {
    if (ring) {
        ring->read(kReadTimeoutMs, visitor);
    } else {
        usleep(kReadTimeoutMs * 1000);
    }
}

std::string ximg_request_text(int takeNumber, int64_t start, int count, const std::string& dest) {
    return "ximg {cine:" + std::to_string(takeNumber) + ", start:" + std::to_string(start) +
           ", cnt:" + std::to_string(count) + ", fmt:P10, from:mag, dest:" + dest + "}";
}

void ximg_read_frames(Session& session, XimgCapture& capture, int takeNumber, int64_t start,
                      int count, uint64_t frameBytes, uint8_t* buffer, uint8_t* done,
                      const XimgProgressHook& progress) {
    if (capture.fd < 0 || count <= 0) return;
    capture.flush();  // nothing of an earlier request may be read as this one's

    std::string reply;
    if (!ph16_command(session.cmdSock,
                      ximg_request_text(takeNumber, start, count, capture.macHex()), reply)) {
        return;
    }
    if (reply.rfind("Ok!", 0) != 0) return;
    const std::string ssrcText = ph16_value(reply, "ssrc");
    if (ssrcText.empty()) return;
    const auto ssrc = static_cast<uint32_t>(std::strtoul(ssrcText.c_str(), nullptr, 10));

    ximg_receive(capture, ssrc, count, frameBytes, buffer, done, progress);
}

extern "C" int32_t phantom_fast_transfer_available(void) {
    // The loopback interface exists in every network namespace; what matters is only
    // whether this process may open a packet socket at all.
    const int fd = platform::open_packet_socket("lo", kXimgEtherType, 0);
    if (fd < 0) return 0;
    ::close(fd);
    return 1;
}

extern "C" int32_t phantom_last_transfer_fast(void) {
    return g_lastTransferFast.load(std::memory_order_acquire);
}
