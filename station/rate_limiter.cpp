#include "rate_limiter.h"

#include <thread>

namespace station {

void RateLimiter::pace(uint64_t bytes) {
    if (!limited()) return;
    const auto now = std::chrono::steady_clock::now();
    // After an idle spell the budget starts afresh rather than allowing a burst: a link
    // that was idle does not send faster afterwards (a few ms of slack for the scheduler).
    if (!started_ || now - start_ > std::chrono::duration<double>(sent_ / bytesPerSecond_) +
                                        std::chrono::milliseconds(5)) {
        started_ = true;
        start_ = now;
        sent_ = 0;
    }
    const auto due = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(sent_ / bytesPerSecond_));
    if (due > now) std::this_thread::sleep_until(due);
    sent_ += bytes;
}

}  // namespace station
