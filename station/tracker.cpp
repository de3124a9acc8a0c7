/*
 * Keeps the set of open connection descriptors under one mutex, so stop can shut each one down and
 * wake the threads blocked on it. A TrackedSocket registers its descriptor when it is built and
 * removes it in reset. Moves hand the registration over to the new owner.
 */
#include "tracker.h"

#include <sys/socket.h>

namespace station {

void ConnectionTracker::add(int fd) {
    std::lock_guard lock(mutex_);
    fds_.insert(fd);
    // The flag is checked under the same mutex that stop holds, so every descriptor is either seen
    // by stop's loop or shut down here.
    if (stopping()) ::shutdown(fd, SHUT_RDWR);
}

void ConnectionTracker::remove(int fd) {
    std::lock_guard lock(mutex_);
    fds_.erase(fd);
}

void ConnectionTracker::stop() {
    std::lock_guard lock(mutex_);
    stopping_.store(true, std::memory_order_release);
    for (const int fd : fds_)
        ::shutdown(fd, SHUT_RDWR);
}

TrackedSocket::TrackedSocket(ConnectionTracker& tracker, Socket socket)
    : tracker_(&tracker), socket_(std::move(socket)) {
    if (socket_.valid()) tracker_->add(socket_.fd());
}

TrackedSocket::TrackedSocket(TrackedSocket&& other) noexcept
    : tracker_(other.tracker_), socket_(std::move(other.socket_)) {
    other.tracker_ = nullptr;
}

TrackedSocket& TrackedSocket::operator=(TrackedSocket&& other) noexcept {
    if (this != &other) {
        reset();
        tracker_ = other.tracker_;
        socket_ = std::move(other.socket_);
        other.tracker_ = nullptr;
    }
    return *this;
}

void TrackedSocket::reset() {
    // Forget the descriptor before closing it, so a stop never shuts down a reused number.
    if (socket_.valid() && tracker_) tracker_->remove(socket_.fd());
    socket_.reset();
}

}  // namespace station
