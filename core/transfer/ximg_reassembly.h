// Reassembly of one "ximg" response: the station's EtherType 0x88B7 packets, each carrying
// one piece of one frame, put back in place by their sequence numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/frame_visitor.h"

constexpr uint16_t kXimgEtherType = 0x88B7;
constexpr uint32_t kXimgHeaderBytes = 32;  // Ethernet header + stream header
constexpr uint32_t kXimgFirstSequence = 512;
constexpr uint8_t kXimgFrameStart = 0x80;  // flag byte, bit 7: first packet of a frame

// Byte offsets in a stream packet, from the start of the Ethernet frame.
constexpr unsigned kXimgFlagsOffset = 15;
constexpr unsigned kXimgSequenceOffset = 16;
constexpr unsigned kXimgSsrcOffset = 22;
constexpr unsigned kXimgFrameSizeOffset = 28;

using XimgProgressHook = std::function<void(uint64_t bytesStored)>;

// The state of one response: chunk and packets per frame fixed by the first frame-start
// packet, one seen flag per packet, one counter per frame. Frames whose done flag it sets
// are complete in buffer at (frame index) * frameBytes.
class XimgReassembly : public platform::FrameVisitor {
  public:
    XimgReassembly(uint32_t ssrc, int count, uint64_t frameBytes, uint8_t* buffer, uint8_t* done);

    void frame(const uint8_t* packet, uint32_t caplen) override;

    bool failed() const { return failed_; }
    bool complete() const { return completed_ >= count_; }
    uint64_t bytesStored() const { return stored_; }

  private:
    void fail();

    const uint32_t ssrc_;
    const int count_;
    const uint64_t frameBytes_;
    uint8_t* const buffer_;
    uint8_t* const done_;

    uint64_t chunk_ = 0;
    uint64_t perFramePackets_ = 0;
    std::vector<uint8_t> seen_;
    std::vector<uint64_t> perFrame_;
    int64_t ext_ = -1;
    int completed_ = 0;
    uint64_t stored_ = 0;
    bool failed_ = false;
};

// Where captured frames come from: the capture socket, or crafted packets in tests.
class XimgFrameSource {
  public:
    virtual ~XimgFrameSource() = default;
    // Waits about 100 ms at most for captured frames and hands each to visitor.
    virtual void read(platform::FrameVisitor& visitor) = 0;
};

using MonotonicClock = std::function<int64_t()>;  // nanoseconds
int64_t monotonic_ns();

// Ends after 0.5 s without stored payload, when every frame is done, on the first
// inconsistent packet (clearing every done flag of the request) or when g_cancel is raised.
void ximg_receive(XimgFrameSource& source, uint32_t ssrc, int count, uint64_t frameBytes,
                  uint8_t* buffer, uint8_t* done, const XimgProgressHook& progress,
                  const MonotonicClock& now = monotonic_ns);
