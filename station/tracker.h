// Every open connection of the station, so that stopping can wake the threads blocked on
// them, and the sockets that register themselves there.
#pragma once

#include <atomic>
#include <mutex>
#include <set>

#include "socket.h"

namespace station {

class ConnectionTracker {
  public:
    void add(int fd);
    void remove(int fd);
    // From now on every tracked connection (and any added later) is shut down.
    void stop();
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }

  private:
    std::mutex mutex_;
    std::set<int> fds_;
    std::atomic<bool> stopping_{false};
};

// A connection socket known to a tracker for as long as it is open.
class TrackedSocket {
  public:
    TrackedSocket() = default;
    TrackedSocket(ConnectionTracker& tracker, Socket socket);
    ~TrackedSocket() { reset(); }
    TrackedSocket(TrackedSocket&& other) noexcept;
    TrackedSocket& operator=(TrackedSocket&& other) noexcept;
    TrackedSocket(const TrackedSocket&) = delete;
    TrackedSocket& operator=(const TrackedSocket&) = delete;

    int fd() const { return socket_.fd(); }
    bool valid() const { return socket_.valid(); }
    void reset();

  private:
    ConnectionTracker* tracker_ = nullptr;
    Socket socket_;
};

}  // namespace station
