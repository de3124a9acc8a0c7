#include "transfer/ximg_capture.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PhantomBridge.h"
#include "link/interfaces.h"
#include "link/ph16.h"
#include "platform/net_interfaces.h"
#include "platform/packet_socket.h"
#include "transfer/download_report.h"
#include "transfer/session.h"
#include "transfer/transfer_state.h"

namespace {

constexpr int kReceiveBufferBytes = 16 << 20;  // most of a batch burst waits while we copy
constexpr int kReadTimeoutMs = 100;
constexpr size_t kEthernetHeaderBytes = 14;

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

XimgCapture::~XimgCapture() {
    close();
}

void XimgCapture::close() {
    buffer.reset();
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool XimgCapture::open(const std::string& interfaceName) {
    close();
    uint8_t address[6];
    if (!iface_mac(interfaceName.c_str(), address)) return false;
    const int sock =
        platform::open_packet_socket(interfaceName, kXimgEtherType, kReceiveBufferBytes);
    if (sock < 0) return false;
    timeval timeout{0, kReadTimeoutMs * 1000};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // A slot holds the largest frame the interface can carry.
    const int mtu = platform::link_mtu(interfaceName);
    const size_t slot = (std::max(mtu, 1500) + kEthernetHeaderBytes + 63) & ~size_t{63};
    fd = sock;
    buffer = std::make_unique<platform::PacketBatchReader>(slot);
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
    if (fd >= 0) platform::drain_packet_socket(fd);
}

void XimgCapture::read(platform::FrameVisitor& visitor) {
    if (fd >= 0 && buffer) {
        AddressedTo ours(mac, visitor);
        buffer->read(fd, ours);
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
    if (capture.fd < 0 || count <= 0 || session.broken) return;
    capture.flush();  // nothing of an earlier request may be read as this one's

    std::string reply;
    if (!ph16_command(session.cmdSock,
                      ximg_request_text(takeNumber, start, count, capture.macHex()), reply)) {
        session.broken = true;  // a station that does not answer: no retry can help
        return;
    }
    if (reply.rfind("Ok!", 0) != 0) {
        report_ximg_refused();
        return;
    }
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
