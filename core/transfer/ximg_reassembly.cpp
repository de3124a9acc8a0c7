#include "transfer/ximg_reassembly.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "transfer/transfer_state.h"

namespace {

constexpr int64_t kSilenceLimitNs = 500000000;  // 0.5 s without stored payload ends a call
// A single frame-start packet decides how many flags we allocate; a tiny chunk would
// mean a flag per byte. Refuse responses that would need more than this.
constexpr uint64_t kMaxPackets = uint64_t{1} << 28;
// Packets arriving this far behind the previous one still count as reordered.
constexpr int kMaxStepBack = 128;

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

XimgReassembly::XimgReassembly(uint32_t ssrc, int count, uint64_t frameBytes, uint8_t* buffer,
                               uint8_t* done)
    : ssrc_(ssrc),
      count_(std::max(count, 0)),
      frameBytes_(frameBytes),
      buffer_(buffer),
      done_(done),
      perFrame_(static_cast<size_t>(std::max(count, 0)), 0) {}

void XimgReassembly::fail() {
    failed_ = true;
    std::fill(done_, done_ + count_, uint8_t{0});
}

void XimgReassembly::frame(const uint8_t* pkt, uint32_t caplen) {
    if (failed_ || caplen <= kXimgHeaderBytes) return;  // nothing carried
    if (be32(pkt + kXimgSsrcOffset) != ssrc_) return;   // another stream
    if (be32(pkt + kXimgFrameSizeOffset) != frameBytes_) return fail();
    const bool frameStart = (pkt[kXimgFlagsOffset] & kXimgFrameStart) != 0;
    const uint64_t payload = caplen - kXimgHeaderBytes;

    if (chunk_ == 0) {
        if (!frameStart) return;  // wait for a frame start to learn the chunk size
        chunk_ = payload;
        perFramePackets_ = (frameBytes_ + chunk_ - 1) / chunk_;
        if (perFramePackets_ > kMaxPackets / std::max(count_, 1)) return fail();
        seen_.assign(perFramePackets_ * count_, 0);
    }

    const uint16_t s = be16(pkt + kXimgSequenceOffset);
    if (ext_ < 0) {
        ext_ = static_cast<int64_t>(static_cast<uint16_t>(s - kXimgFirstSequence)) +
               kXimgFirstSequence;
    } else {
        const int16_t step =
            static_cast<int16_t>(static_cast<uint16_t>(s - static_cast<uint16_t>(ext_)));
        // The stream runs forward; only a few packets may come out of order. A longer step
        // back is a loss of 32768 or more packets read across the wrap: which packet this
        // is cannot be known, and guessing could complete frames with other frames' bytes.
        if (step < -kMaxStepBack) return fail();
        ext_ += step;
    }
    if (ext_ < kXimgFirstSequence) return fail();
    const uint64_t i = static_cast<uint64_t>(ext_) - kXimgFirstSequence;
    if (i >= seen_.size()) return fail();

    const uint64_t f = i / perFramePackets_;
    const uint64_t k = i % perFramePackets_;
    if (frameStart != (k == 0)) return fail();
    const uint64_t len = std::min(chunk_, frameBytes_ - k * chunk_);
    if (len > payload) return fail();

    if (seen_[i]) return;  // duplicate
    std::memcpy(buffer_ + f * frameBytes_ + k * chunk_, pkt + kXimgHeaderBytes, len);
    seen_[i] = 1;
    stored_ += len;
    if (++perFrame_[f] == perFramePackets_) {
        done_[f] = 1;
        ++completed_;
    }
}

int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ximg_receive(XimgFrameSource& source, uint32_t ssrc, int count, uint64_t frameBytes,
                  uint8_t* buffer, uint8_t* done, const XimgProgressHook& progress,
                  const MonotonicClock& now) {
    if (count <= 0 || frameBytes == 0 || !buffer || !done) return;
    XimgReassembly response(ssrc, count, frameBytes, buffer, done);
    int64_t lastData = now();
    for (;;) {
        if (g_cancel.load(std::memory_order_acquire)) return;
        const uint64_t before = response.bytesStored();
        source.read(response);
        const int64_t t = now();
        if (response.failed()) return;
        if (response.bytesStored() > before) {
            lastData = t;
            if (progress) progress(response.bytesStored());
        } else if (t - lastData > kSilenceLimitNs) {
            // Also when only packets of other streams keep coming: they must not keep
            // the call alive.
            return;
        }
        if (response.complete()) return;
    }
}
