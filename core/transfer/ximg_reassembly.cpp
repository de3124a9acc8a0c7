#include "transfer/ximg_reassembly.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "transfer/transfer_state.h"

namespace {

// A single frame-start packet decides how many flags we allocate; a tiny chunk would
// mean a flag per byte. Refuse responses that would need more than this.
constexpr uint64_t kMaxPackets = uint64_t{1} << 28;
// The end of a response counts as seen once a packet this close to its last one arrived
// (an eighth of the response at most, so that the last packet of a short one counts).
constexpr uint64_t kTailWindow = 32;
// A missing piece this far before the highest packet seen was lost: streams are not
// reordered by more than this (an eighth of a short response).
constexpr uint64_t kReorderSlack = 64;
// Packets of a response kept while its chunk size is not known yet (a reordered start).
constexpr size_t kMaxWaiting = 64;
// Ethernet frames shorter than this arrive padded to it.
constexpr uint32_t kMinEthernetFrame = 60;
// Packets arriving this far behind the previous one still count as reordered.
constexpr int kMaxStepBack = 128;
// Packets a 16-bit sequence number tells apart. A run of lost packets read as a step of
// -kMaxStepBack or more is at least kWrap - kMaxStepBack long, so a response of fewer
// packets is read right whatever it loses; in a longer one, a packet read as one of its
// last kWrap - kMaxStepBack cannot have been read a wrap too early.
constexpr int64_t kWrap = 65536;
constexpr uint64_t kVouchingTail = kWrap - kMaxStepBack;

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint64_t pieces_of(uint64_t frameBytes, uint64_t chunk) {
    return (frameBytes + chunk - 1) / chunk;
}

}  // namespace

XimgBatch::XimgBatch(int count, uint64_t frameBytes, uint8_t* base, uint64_t stride)
    : frameBytes_(frameBytes),
      base_(base),
      stride_(stride),
      frames_(static_cast<size_t>(std::max(count, 0))) {}

uint64_t XimgBatch::place(int f, uint64_t chunk, uint64_t k, const uint8_t* payload) {
    Frame& fr = frames_[static_cast<size_t>(f)];
    if (fr.done) return 0;
    if (fr.chunk != chunk) {  // pieces cut another way do not fit with these
        fr.chunk = chunk;
        fr.pieces = pieces_of(frameBytes_, chunk);
        fr.seen.assign(fr.pieces, 0);
        fr.held = 0;
    }
    if (k >= fr.pieces || fr.seen[k]) return 0;
    const uint64_t len = std::min(chunk, frameBytes_ - k * chunk);
    std::memcpy(frameData(f) + k * chunk, payload, len);
    fr.seen[k] = 1;
    if (++fr.held == fr.pieces) {
        fr.done = true;
        fr.seen = {};
        ++completed_;
    }
    return len;
}

void XimgBatch::reset(int f) {
    Frame& fr = frames_[static_cast<size_t>(f)];
    if (fr.done) --completed_;
    fr = Frame{};
}

void XimgBatch::markDone(int f) {
    Frame& fr = frames_[static_cast<size_t>(f)];
    if (fr.done) return;
    fr = Frame{};
    fr.done = true;
    ++completed_;
}

int64_t XimgBatch::lastMissingPiece(int f, uint64_t chunk) const {
    const Frame& fr = frames_[static_cast<size_t>(f)];
    if (fr.done) return -1;
    if (fr.chunk != chunk) return static_cast<int64_t>(pieces_of(frameBytes_, chunk)) - 1;
    for (uint64_t k = fr.pieces; k-- > 0;) {
        if (!fr.seen[k]) return static_cast<int64_t>(k);
    }
    return -1;
}

XimgAttempt::XimgAttempt(XimgBatch& batch, uint32_t ssrc, int firstFrame, int count)
    : batch_(batch),
      ssrc_(ssrc),
      first_(std::clamp(firstFrame, 0, batch.count())),
      count_(std::clamp(count, 0, batch.count() - std::clamp(firstFrame, 0, batch.count()))),
      doneBefore_(static_cast<size_t>(count_)),
      early_(static_cast<size_t>(count_), 0) {
    for (int f = 0; f < count_; ++f)
        doneBefore_[static_cast<size_t>(f)] = batch_.done(first_ + f);
    const uint64_t hint = batch_.chunkHint;
    if (hint != 0 && count_ > 0 && pieces_of(batch_.frameBytes(), hint) <= kMaxPackets / count_) {
        chunk_ = hint;
        perFrame_ = pieces_of(batch_.frameBytes(), hint);
        total_ = perFrame_ * static_cast<uint64_t>(count_);
    }
}

bool XimgAttempt::complete() const {
    for (int f = 0; f < count_; ++f) {
        if (!batch_.done(first_ + f)) return false;
    }
    return true;
}

void XimgAttempt::fail() {
    failed_ = true;
    for (int f = 0; f < count_; ++f) {
        if (!doneBefore_[static_cast<size_t>(f)]) batch_.reset(first_ + f);
    }
}

void XimgAttempt::takeBackEarlyPieces() {
    for (int f = 0; f < count_; ++f) {
        if (early_[static_cast<size_t>(f)] && !doneBefore_[static_cast<size_t>(f)]) {
            batch_.reset(first_ + f);
        }
        early_[static_cast<size_t>(f)] = 0;
    }
    highest_ = -1;
}

void XimgAttempt::frame(const uint8_t* pkt, uint32_t caplen) {
    if (failed_ || count_ == 0 || caplen <= kXimgHeaderBytes) return;  // nothing carried
    if (be32(pkt + kXimgSsrcOffset) != ssrc_) return;                  // another stream
    const uint64_t frameBytes = batch_.frameBytes();
    if (be32(pkt + kXimgFrameSizeOffset) != frameBytes) return fail();
    const bool frameStart = (pkt[kXimgFlagsOffset] & kXimgFrameStart) != 0;
    const uint64_t payload = caplen - kXimgHeaderBytes;

    if (!confirmed_) {
        if (frameStart) {
            // This response's own chunk size; pieces placed on the take's word are taken
            // back if it says otherwise.
            if (chunk_ != 0 && chunk_ != payload) takeBackEarlyPieces();
            chunk_ = payload;
            perFrame_ = pieces_of(frameBytes, chunk_);
            if (perFrame_ > kMaxPackets / static_cast<uint64_t>(count_)) return fail();
            total_ = perFrame_ * static_cast<uint64_t>(count_);
            confirmed_ = true;
            batch_.chunkHint = chunk_;
        } else if (chunk_ == 0) {
            // Overtaken by its frame start's packet: kept until that says the chunk size.
            if (waiting_.size() < kMaxWaiting) waiting_.emplace_back(pkt, pkt + caplen);
            return;
        }
        if (confirmed_ && !waiting_.empty()) {
            // The frame start first, so that the packets that waited extend its sequence.
            const std::vector<std::vector<uint8_t>> waited = std::move(waiting_);
            waiting_.clear();
            frame(pkt, caplen);
            const uint16_t start = be16(pkt + kXimgSequenceOffset);
            for (const auto& p : waited) {
                // Only packets the frame start overtook; older ones (a frame whose own
                // start was lost) lie too far back to be told from a wrap.
                const auto step = static_cast<int16_t>(
                    static_cast<uint16_t>(be16(p.data() + kXimgSequenceOffset) - start));
                if (step >= -kMaxStepBack) frame(p.data(), static_cast<uint32_t>(p.size()));
            }
            return;
        }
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
    // Before this response's own frame start, a packet that does not fit the take's chunk
    // size is only left out: the response may be cut otherwise.
    const auto inconsistent = [&] {
        if (confirmed_) fail();
    };
    if (ext_ < kXimgFirstSequence) return inconsistent();
    const uint64_t i = static_cast<uint64_t>(ext_) - kXimgFirstSequence;
    if (i >= total_) return inconsistent();

    const uint64_t f = i / perFrame_;
    const uint64_t k = i % perFrame_;
    if (frameStart != (k == 0)) return inconsistent();
    const uint64_t len = std::min(chunk_, frameBytes - k * chunk_);
    if (!confirmed_) {
        const bool padded = len + kXimgHeaderBytes < kMinEthernetFrame &&
                            payload == kMinEthernetFrame - kXimgHeaderBytes;
        if (payload != len && !padded) return;
    }
    if (len > payload) return fail();

    highest_ = std::max(highest_, static_cast<int64_t>(i));
    const uint64_t stored =
        batch_.place(first_ + static_cast<int>(f), chunk_, k, pkt + kXimgHeaderBytes);
    if (stored == 0) return;  // a duplicate, or a frame already done
    stored_ += stored;
    ++packets_;
    if (!confirmed_) early_[f] = 1;
}

bool XimgAttempt::sequenceVouched() const {
    if (total_ < kVouchingTail || packets_ == 0) return true;  // nothing to vouch for
    // The packet read last, not the highest: numbers drifting back by reordered steps
    // could otherwise leave the tail and then hide a wrap.
    return ext_ >= 0 && static_cast<uint64_t>(ext_) >= kXimgFirstSequence + total_ - kVouchingTail;
}

void XimgAttempt::settle() {
    if (!failed_ && !sequenceVouched()) fail();
}

bool XimgAttempt::tailSeen() const {
    if (total_ == 0 || highest_ < 0) return false;
    const uint64_t window = std::clamp<uint64_t>(total_ / 8, 1, kTailWindow);
    return static_cast<uint64_t>(highest_) + window >= total_;
}

bool XimgAttempt::onlyLostPiecesMissing() const {
    if (perFrame_ == 0 || highest_ < 0) return false;
    const uint64_t slack = std::clamp<uint64_t>(total_ / 8, 1, kReorderSlack);
    for (int f = 0; f < count_; ++f) {
        const int64_t k = batch_.lastMissingPiece(first_ + f, chunk_);
        if (k < 0) continue;
        const uint64_t i = static_cast<uint64_t>(f) * perFrame_ + static_cast<uint64_t>(k);
        if (i + slack > static_cast<uint64_t>(highest_)) return false;
    }
    return true;
}

void XimgAttemptSet::frame(const uint8_t* packet, uint32_t caplen) {
    if (caplen <= kXimgHeaderBytes) return;
    const uint32_t ssrc = be32(packet + kXimgSsrcOffset);
    if (ssrc == current_.ssrc()) return current_.frame(packet, caplen);
    for (auto& e : earlier_) {
        if (e && e->ssrc() == ssrc) return e->frame(packet, caplen);
    }
}

uint64_t XimgAttemptSet::bytesStored() const {
    uint64_t total = current_.bytesStored();
    for (const auto& e : earlier_) {
        if (e) total += e->bytesStored();
    }
    return total;
}

void XimgAttemptSet::settle() {
    current_.settle();
    for (auto& e : earlier_) {
        if (e) e->settle();
    }
}

int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

void receive_until_over(XimgFrameSource& source, XimgAttempt& attempt,
                        const XimgProgressHook& progress, const MonotonicClock& now,
                        const XimgTiming& timing, XimgAttemptSet* set) {
    platform::FrameVisitor& visitor = set ? static_cast<platform::FrameVisitor&>(*set) : attempt;
    const auto stored = [&] { return set ? set->bytesStored() : attempt.bytesStored(); };
    constexpr int kReadTimeoutMs = 100;
    int64_t lastData = now();
    int64_t firstData = -1;
    for (;;) {
        if (g_cancel.load(std::memory_order_acquire)) return;
        int timeoutMs = kReadTimeoutMs;
        if (attempt.tailSeen()) {
            // The station has sent everything: what is missing far from the end is lost,
            // and what is missing near it gets a short grace to overtake. When streams
            // are not told apart, stragglers of this one get the grace in every case, so
            // that none is taken for part of the next response.
            if (!timing.untilOwnEnd && attempt.onlyLostPiecesMissing()) return;
            const uint64_t packets = attempt.packetsStored();
            const int64_t spacing = firstData >= 0 && packets > 1
                                        ? (lastData - firstData) / static_cast<int64_t>(packets - 1)
                                        : 0;
            const int64_t grace =
                std::clamp(spacing * timing.graceSpacings, timing.minGraceNs, timing.maxGraceNs);
            const int64_t left = lastData + grace - now();
            if (left <= 0) return;
            timeoutMs =
                static_cast<int>(std::min<int64_t>(kReadTimeoutMs, (left + 999999) / 1000000));
        }
        const uint64_t before = stored();
        const uint64_t ownBefore = attempt.bytesStored();
        source.read(visitor, timeoutMs);
        const int64_t t = now();
        if (attempt.failed()) return;
        if (stored() > before) {
            // Spacing and grace follow this response's own packets; an earlier stream
            // still arriving only shows that the station is sending.
            if (attempt.bytesStored() > ownBefore && firstData < 0) firstData = t;
            lastData = t;
            if (progress) progress(attempt.bytesStored());
        } else if (t - lastData > timing.silenceNs) {
            // Also when only packets of other streams keep coming: they must not keep
            // the call alive.
            return;
        }
        if (attempt.complete() && attempt.sequenceVouched() && !timing.untilOwnEnd) return;
    }
}

}  // namespace

void ximg_receive(XimgFrameSource& source, XimgAttempt& attempt, const XimgProgressHook& progress,
                  const MonotonicClock& now, const XimgTiming& timing, XimgAttemptSet* set) {
    receive_until_over(source, attempt, progress, now, timing, set);
    if (set) {
        set->settle();
    } else {
        attempt.settle();
    }
}

void ximg_receive(XimgFrameSource& source, uint32_t ssrc, int count, uint64_t frameBytes,
                  uint8_t* buffer, uint8_t* done, const XimgProgressHook& progress,
                  const MonotonicClock& now) {
    if (count <= 0 || frameBytes == 0 || !buffer || !done) return;
    XimgBatch batch(count, frameBytes, buffer, frameBytes);
    XimgAttempt attempt(batch, ssrc, 0, count);
    ximg_receive(source, attempt, progress, now);
    for (int f = 0; f < count; ++f) {
        if (attempt.failed()) {
            done[f] = 0;
        } else if (batch.done(f)) {
            done[f] = 1;
        }
    }
}

XimgReassembly::XimgReassembly(uint32_t ssrc, int count, uint64_t frameBytes, uint8_t* buffer,
                               uint8_t* done)
    : batch_(std::max(count, 0), frameBytes, buffer, frameBytes),
      attempt_(batch_, ssrc, 0, count),
      done_(done) {}

void XimgReassembly::frame(const uint8_t* packet, uint32_t caplen) {
    const int before = batch_.completed();
    const bool wasFailed = attempt_.failed();
    attempt_.frame(packet, caplen);
    if (batch_.completed() == before && attempt_.failed() == wasFailed) return;
    publish();
}

void XimgReassembly::finish() {
    const bool wasFailed = attempt_.failed();
    attempt_.settle();
    if (attempt_.failed() != wasFailed) publish();
}

void XimgReassembly::publish() {
    for (int f = 0; f < batch_.count(); ++f)
        done_[f] = !attempt_.failed() && batch_.done(f);
}
