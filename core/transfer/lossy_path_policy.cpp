#include "transfer/lossy_path_policy.h"

#include <algorithm>

namespace {

constexpr double kSmoothing = 0.5;  // weight of the newest retry pass
// Slow batches in a row after which the rest of the take goes over TCP, and the time lost
// against TCP (in batches' worth of TCP time) that ends the raw path sooner.
constexpr int kSlowBatchesToGiveUp = 2;
constexpr double kLostBatchesToGiveUp = 0.5;

}  // namespace

double LossyPathPolicy::tcpSecondsPerByte() const {
    return tcpKnown() ? tcpSeconds_ / static_cast<double>(tcpBytes_) : 0.0;
}

bool LossyPathPolicy::retryPays(int pass) const {
    if (tcpOnly_) return false;
    // One pass is cheap next to a batch and usually completes what the batch request
    // brought; whether the raw path pays at all is judged per batch (batchDone).
    if (pass == 0) return true;
    // Frames that needed more than one retry: TCP, unless it is known to be slower.
    if (!tcpKnown() || retrySecondsPerFrame_ < 0) return false;
    return retrySecondsPerFrame_ < tcpSecondsFor(frameBytes_);
}

void LossyPathPolicy::retryPass(int tried, int completed, double seconds) {
    if (tried <= 0) return;
    // A pass that completed nothing still cost its time: count it as one frame's worth
    // of time per frame tried, against a single completion.
    const double perFrame = seconds / std::max(completed, 1);
    retrySecondsPerFrame_ = retrySecondsPerFrame_ < 0
                                ? perFrame
                                : kSmoothing * perFrame + (1 - kSmoothing) * retrySecondsPerFrame_;
}

void LossyPathPolicy::tcpRead(uint64_t bytes, double seconds) {
    if (bytes == 0 || seconds <= 0) return;
    tcpBytes_ += bytes;
    tcpSeconds_ += seconds;
}

void LossyPathPolicy::batchDone(uint64_t bytes, double seconds) {
    if (tcpOnly_ || !tcpKnown() || bytes == 0) return;
    const double tcp = tcpSecondsFor(bytes);
    if (seconds <= tcp) {
        slowBatches_ = 0;
        lostSeconds_ = 0;
        return;
    }
    ++slowBatches_;
    lostSeconds_ += seconds - tcp;
    if (slowBatches_ >= kSlowBatchesToGiveUp || lostSeconds_ >= kLostBatchesToGiveUp * tcp) {
        tcpOnly_ = true;
    }
}
