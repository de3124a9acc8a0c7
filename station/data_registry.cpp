/*
 * Holds data connections from offer until a command session claims one by the peer's address and
 * port. A condition variable wakes waiting claimers when a connection arrives. After stop, every
 * later offer and claim returns at once.
 */
#include "data_registry.h"

namespace station {

void DataRegistry::offer(TrackedSocket socket, uint32_t address, uint16_t port) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // A newer connection from the same peer port replaces a stale one.
        std::erase_if(pending_,
                      [&](const Pending& p) { return p.address == address && p.port == port; });
        // When kMaxPending are already held, the oldest is dropped to make room.
        if (pending_.size() >= kMaxPending) pending_.pop_front();
        pending_.push_back({std::move(socket), address, port});
    }
    // Notified after the lock is released, so a woken claimer can take the mutex at once.
    arrived_.notify_all();
}

TrackedSocket DataRegistry::claim(uint32_t address, uint16_t port, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (stopping_) return {};
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->address == address && it->port == port) {
                TrackedSocket s = std::move(it->socket);
                pending_.erase(it);
                return s;
            }
        }
        // wait_until also returns on spurious wakes and on other peers' offers; the loop then
        // scans again.
        if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look: the connection may have come with the time-out.
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (it->address == address && it->port == port) {
                    TrackedSocket s = std::move(it->socket);
                    pending_.erase(it);
                    return s;
                }
            }
            return {};
        }
    }
}

void DataRegistry::stop() {
    std::deque<Pending> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // The sockets are moved out under the lock and destroyed only when dropped leaves scope,
        // after the mutex is released.
        dropped.swap(pending_);
    }
    arrived_.notify_all();
}

}  // namespace station
