// Paces a byte stream to a steady rate (none when the rate is 0).
#pragma once

#include <chrono>
#include <cstdint>

namespace station {

class RateLimiter {
  public:
    explicit RateLimiter(double bytesPerSecond = 0) : bytesPerSecond_(bytesPerSecond) {}
    bool limited() const { return bytesPerSecond_ > 0; }
    // Call before sending `bytes` more: sleeps until they are due.
    void pace(uint64_t bytes);

  private:
    double bytesPerSecond_;
    bool started_ = false;
    std::chrono::steady_clock::time_point start_;
    uint64_t sent_ = 0;
};

}  // namespace station
