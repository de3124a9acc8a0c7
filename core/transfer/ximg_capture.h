// Raw-Ethernet frame capture of the station's 0x88B7 stream and its reassembly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/packet_batch.h"
#include "transfer/ximg_reassembly.h"

struct Session;

// One open capture on the interface that reaches the station: a packet socket that sees
// only EtherType 0x88B7, never this host's own packets, with a receive buffer of up to
// 16 MiB, read in batches.
class XimgCapture : public XimgFrameSource {
  public:
    int fd = -1;                                          // -1 when not open
    std::unique_ptr<platform::PacketBatchReader> buffer;  // read slots
    uint8_t mac[6] = {};  // the interface's hardware address, wire order

    XimgCapture() = default;
    XimgCapture(const XimgCapture&) = delete;
    XimgCapture& operator=(const XimgCapture&) = delete;
    ~XimgCapture() override;

    bool open(const std::string& interfaceName);
    std::string macHex() const;

    // Discards every captured packet not read yet.
    void flush();
    // Waits up to 100 ms for captured packets and hands them to visitor.
    void read(platform::FrameVisitor& visitor) override;

  private:
    void close();
};

// "ximg {cine:2, start:16, cnt:16, fmt:P10, from:mag, dest:001c42ab0f9e}"
std::string ximg_request_text(int takeNumber, int64_t start, int count, const std::string& dest);

// Sends one "ximg" request and reassembles the stream into buffer (count * frameBytes).
// done[i] is set for every frame that arrived complete.
void ximg_read_frames(Session& session, XimgCapture& capture, int takeNumber, int64_t start,
                      int count, uint64_t frameBytes, uint8_t* buffer, uint8_t* done,
                      const XimgProgressHook& progress);
