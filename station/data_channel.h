// The binary side of a data session: the attached connection from port 7116, with the
// throughput limit and the data-connection faults applied to everything sent on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "faults.h"
#include "rate_limiter.h"
#include "tracker.h"

namespace station {

class DataChannel {
  public:
    DataChannel(const StationFaults& faults, const ConnectionTracker& tracker,
                double bytesPerSecond)
        : faults_(faults), tracker_(tracker), limiter_(bytesPerSecond) {}

    void attach(TrackedSocket socket);
    bool attached() const { return socket_.valid(); }

    // Sends all bytes; false when the connection is gone (closed by the peer, by a fault,
    // or stalled by a fault until the peer gave up or the station stops).
    bool send(const uint8_t* data, size_t length);

  private:
    void stall();

    const StationFaults& faults_;
    const ConnectionTracker& tracker_;
    RateLimiter limiter_;
    TrackedSocket socket_;
    uint64_t sent_ = 0;  // payload bytes sent on this connection
};

}  // namespace station
