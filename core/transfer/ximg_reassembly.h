// Reassembly of "ximg" responses: the station's EtherType 0x88B7 packets, each carrying
// one piece of one frame, put back in place by their sequence numbers. The pieces of a
// batch of frames are kept across the batch request and its single-frame retries, so a
// frame completes once every piece has arrived in any of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

// The frames of one batch and the pieces of each that have arrived so far, over every
// request made for them. Frame f lives at base + f * stride. A frame's pieces are kept
// with the chunk size they were cut with; pieces cut another way replace them.
class XimgBatch {
  public:
    XimgBatch(int count, uint64_t frameBytes, uint8_t* base, uint64_t stride);

    int count() const { return static_cast<int>(frames_.size()); }
    uint64_t frameBytes() const { return frameBytes_; }
    uint8_t* frameData(int f) const { return base_ + static_cast<uint64_t>(f) * stride_; }
    bool done(int f) const { return frames_[static_cast<size_t>(f)].done; }
    int completed() const { return completed_; }
    int missing() const { return count() - completed_; }

    // Stores piece k of frame f (cut in pieces of chunk bytes) unless the frame is done or
    // already holds that piece; a frame holding pieces of another chunk size forgets them
    // first. Returns the bytes stored.
    uint64_t place(int f, uint64_t chunk, uint64_t k, const uint8_t* payload);
    // Forgets what frame f holds, done or not.
    void reset(int f);
    // The frame was filled another way (over TCP).
    void markDone(int f);
    // The highest piece index frame f lacks when cut in pieces of chunk bytes (every
    // piece when it holds pieces of another size); -1 when done.
    int64_t lastMissingPiece(int f, uint64_t chunk) const;

    // Payload bytes per packet of the station's stream, once known; it stays the same for
    // every request of one download.
    uint64_t chunkHint = 0;

  private:
    struct Frame {
        uint64_t chunk = 0;
        uint64_t pieces = 0;
        uint64_t held = 0;
        bool done = false;
        std::vector<uint8_t> seen;
    };

    uint64_t frameBytes_;
    uint8_t* base_;
    uint64_t stride_;
    std::vector<Frame> frames_;
    int completed_ = 0;
};

// One response, placed into frames firstFrame .. firstFrame + count - 1 of a batch.
// The response's chunk size comes from its first frame-start packet; when the batch
// already knows the take's chunk size, packets before that are placed too (and taken back
// should the response turn out to be cut otherwise); when it does not, the first few such
// packets wait and are placed once the frame start has come. An inconsistent packet fails the
// attempt: every frame it covers that was not done before it started is forgotten.
class XimgAttempt : public platform::FrameVisitor {
  public:
    XimgAttempt(XimgBatch& batch, uint32_t ssrc, int firstFrame, int count);

    void frame(const uint8_t* packet, uint32_t caplen) override;

    uint32_t ssrc() const { return ssrc_; }
    bool failed() const { return failed_; }
    bool complete() const;
    uint64_t bytesStored() const { return stored_; }
    uint64_t packetsStored() const { return packets_; }
    // One of the response's last packets has arrived: the station has sent it all.
    bool tailSeen() const;
    // Every piece still missing lies well before the highest packet seen: lost, not
    // merely overtaken.
    bool onlyLostPiecesMissing() const;
    // Whether the sequence numbers so far can be trusted. A response of more packets than
    // a 16-bit sequence tells apart may lose a whole wrap's worth of them in a row (or at
    // its start); the next number then reads as a small step and every later packet lands
    // a multiple of 65536 places too early. Its last packets prove that did not happen:
    // a packet read as one of them cannot lie a wrap earlier in a response this long.
    bool sequenceVouched() const;
    // Receiving is over: what a response could not vouch for is not kept (as with an
    // inconsistent packet).
    void settle();

  private:
    void fail();
    void takeBackEarlyPieces();

    XimgBatch& batch_;
    const uint32_t ssrc_;
    const int first_;
    const int count_;
    std::vector<uint8_t> doneBefore_;  // per covered frame: done when the attempt began
    std::vector<uint8_t> early_;       // per covered frame: holds unconfirmed pieces

    // Packets that came before the chunk size was known: placed once a frame start says it.
    std::vector<std::vector<uint8_t>> waiting_;
    uint64_t chunk_ = 0;      // 0 until known
    bool confirmed_ = false;  // chunk_ comes from this response's own frame start
    uint64_t perFrame_ = 0;
    uint64_t total_ = 0;  // packets in the response
    int64_t ext_ = -1;
    int64_t highest_ = -1;  // highest packet index stored
    uint64_t stored_ = 0;
    uint64_t packets_ = 0;
    bool failed_ = false;
};

// The requests made so far for one batch, whose streams may still be arriving (a station
// that starts a response late, or is still sending one when the next request goes out).
using XimgEarlierAttempts = std::vector<std::unique_ptr<XimgAttempt>>;

// Hands each packet to the attempt whose stream it belongs to: the current request's, or
// an earlier request's of the same batch. What earlier streams bring is kept too.
class XimgAttemptSet : public platform::FrameVisitor {
  public:
    XimgAttemptSet(XimgAttempt& current, XimgEarlierAttempts& earlier)
        : current_(current), earlier_(earlier) {}
    void frame(const uint8_t* packet, uint32_t caplen) override;
    // Payload bytes stored by any of the attempts.
    uint64_t bytesStored() const;
    // Settles every attempt (see XimgAttempt::settle).
    void settle();

  private:
    XimgAttempt& current_;
    XimgEarlierAttempts& earlier_;
};

// Where captured frames come from: the capture, or crafted packets in tests.
class XimgFrameSource {
  public:
    virtual ~XimgFrameSource() = default;
    // Waits up to timeoutMs (never more than about 100 ms) for captured frames and hands
    // each to visitor.
    virtual void read(platform::FrameVisitor& visitor, int timeoutMs) = 0;
};

using MonotonicClock = std::function<int64_t()>;  // nanoseconds
int64_t monotonic_ns();

// How long an attempt may wait for the rest of a response.
struct XimgTiming {
    int64_t silenceNs = 500000000;  // without stored payload: the stream has stopped
    // Once the end of the response was seen and pieces near it are missing: this many
    // times the observed packet spacing, bounded.
    int64_t graceSpacings = 32;
    int64_t minGraceNs = 5000000;
    int64_t maxGraceNs = 30000000;
    // The station names every stream alike: a response may end only with its own last
    // packets, since whatever comes after it cannot be told from the next response.
    bool untilOwnEnd = false;
};

// Receives one response. Ends when every covered frame is done (and the response's
// sequence numbers are vouched for), when the end of the response was seen and what is
// missing is lost (at once, or after the grace when pieces near the end may still come),
// after silenceNs without stored payload, on the first inconsistent packet, or when
// g_cancel is raised. Then the attempts settle.
// With earlier requests' streams (set), their packets are placed as they come and count
// as payload for the silence rule.
void ximg_receive(XimgFrameSource& source, XimgAttempt& attempt, const XimgProgressHook& progress,
                  const MonotonicClock& now = monotonic_ns, const XimgTiming& timing = {},
                  XimgAttemptSet* set = nullptr);

// One response of count frames into buffer (frame i at i * frameBytes); done[i] is set for
// every frame that arrived complete, and every flag is cleared when the attempt fails.
void ximg_receive(XimgFrameSource& source, uint32_t ssrc, int count, uint64_t frameBytes,
                  uint8_t* buffer, uint8_t* done, const XimgProgressHook& progress,
                  const MonotonicClock& now = monotonic_ns);

// A single response fed packet by packet (the fuzz target's view): done flags follow the
// attempt.
class XimgReassembly : public platform::FrameVisitor {
  public:
    XimgReassembly(uint32_t ssrc, int count, uint64_t frameBytes, uint8_t* buffer, uint8_t* done);
    void frame(const uint8_t* packet, uint32_t caplen) override;
    // Nothing more comes: the response settles (see XimgAttempt::settle).
    void finish();
    bool failed() const { return attempt_.failed(); }
    bool complete() const { return attempt_.complete(); }
    uint64_t bytesStored() const { return attempt_.bytesStored(); }

  private:
    void publish();

    XimgBatch batch_;
    XimgAttempt attempt_;
    uint8_t* done_;
};
