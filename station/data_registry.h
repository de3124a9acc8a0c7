// Data connections accepted on port 7116 that no command connection has attached yet,
// keyed by the peer's address and port.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "tracker.h"

namespace station {

class DataRegistry {
  public:
    // At most this many unattached connections are kept; older ones are dropped.
    static constexpr size_t kMaxPending = 64;

    void offer(TrackedSocket socket, uint32_t address, uint16_t port);
    // The connection from address:port, waiting up to `wait` for it to arrive; invalid when
    // it did not (or the station is stopping).
    TrackedSocket claim(uint32_t address, uint16_t port, std::chrono::milliseconds wait);
    void stop();

  private:
    struct Pending {
        TrackedSocket socket;
        uint32_t address;
        uint16_t port;
    };
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Pending> pending_;
    bool stopping_ = false;
};

}  // namespace station
