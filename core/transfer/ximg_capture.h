// Raw-Ethernet frame capture of the station's 0x88B7 stream and its reassembly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/netcap_client.h"
#include "platform/packet_batch.h"
#include "platform/packet_ring.h"
#include "transfer/ximg_reassembly.h"

struct Session;

// One open capture on the interface that reaches the station: a packet socket that sees
// only EtherType 0x88B7, never this host's own packets, received through a memory-mapped
// ring large enough for a whole burst (batched reads of the socket when no ring can be
// had). A process that may not open packet sockets receives the same frames from the
// privileged helper instead.
class XimgCapture : public XimgFrameSource {
  public:
    int fd = -1;                                          // own packet socket, -1 when none
    std::unique_ptr<platform::PacketRing> ring;           // the receive ring, when attached
    std::unique_ptr<platform::PacketBatchReader> buffer;  // read slots, without a ring
    std::unique_ptr<platform::NetcapChannel> channel;     // the helper's frames, without fd
    uint8_t mac[6] = {};  // the interface's hardware address, wire order

    XimgCapture() = default;
    XimgCapture(const XimgCapture&) = delete;
    XimgCapture& operator=(const XimgCapture&) = delete;
    ~XimgCapture() override;

    // burstBytes: payload the station may send in one response (a batch of frames); the
    // ring is sized to hold it while the reader is away.
    bool open(const std::string& interfaceName, uint64_t burstBytes = 0);
    std::string macHex() const;
    bool isOpen() const { return fd >= 0 || (channel && channel->alive()); }

    // Discards every captured packet not read yet.
    void flush();
    // Waits up to timeoutMs (at most 100) for captured packets and hands them to visitor.
    void read(platform::FrameVisitor& visitor, int timeoutMs) override;
    // Packets the kernel dropped for want of room since the capture opened.
    uint64_t drops();

    // Stream identifier of the latest response, and whether the station named two
    // responses in a row alike (then streams are only told apart by when they come).
    bool haveSsrc = false;
    uint32_t lastSsrc = 0;
    bool ssrcReused = false;

  private:
    void close();
    uint64_t drops_ = 0;
};

// Caps the receive ring of captures opened from now on (0: no cap), so that tests can
// overrun it.
void ximg_set_ring_cap(uint64_t bytes);

// "ximg {cine:2, start:16, cnt:16, fmt:P10, from:mag, dest:001c42ab0f9e}"
std::string ximg_request_text(int takeNumber, int64_t start, int count, const std::string& dest);

// Sends one "ximg" request for take frames start .. start + count - 1 and places the
// response into frames firstFrame .. firstFrame + count - 1 of batch, next to what earlier
// requests for them brought. With earlier (the batch's requests so far), packets of their
// streams that arrive meanwhile are placed too, and this request joins them. False when
// no response came (request refused, no stream identifier, no answer: then the session is
// marked broken).
bool ximg_attempt(Session& session, XimgCapture& capture, int takeNumber, int64_t start,
                  XimgBatch& batch, int firstFrame, int count, const XimgProgressHook& progress,
                  XimgEarlierAttempts* earlier = nullptr);

// Sends one "ximg" request and reassembles the stream into buffer (count * frameBytes).
// done[i] is set for every frame that arrived complete.
void ximg_read_frames(Session& session, XimgCapture& capture, int takeNumber, int64_t start,
                      int count, uint64_t frameBytes, uint8_t* buffer, uint8_t* done,
                      const XimgProgressHook& progress);
