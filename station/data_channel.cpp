/*
 * Sends payload on the attached data connection through the rate limiter, counting bytes so the
 * data-close and data-stall faults cut the stream at an exact byte offset. attach starts the count
 * afresh for each connection. send splits data into steps, and when a fault's cut point falls
 * inside a step it sends only up to that point, then either closes the socket or hands over to
 * stall. Every path that returns false leaves the socket reset, so attached() turns false.
 */
#include "data_channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

namespace station {

void DataChannel::attach(TrackedSocket socket) {
    socket_ = std::move(socket);
    // The fault cut points count from the start of each connection, so a new attachment starts
    // again at zero.
    sent_ = 0;
}

void DataChannel::stall() {
    // Keep the connection open and silent until the peer closes it or the station stops.
    while (!tracker_.stopping()) {
        pollfd p{socket_.fd(), POLLIN, 0};
        // The 100 ms timeout lets the loop notice stopping() even when the peer sends nothing.
        const int r = ::poll(&p, 1, 100);
        if (r < 0) break;
        if (r == 0) continue;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) break;
        char sink[256];
        // Anything the peer sends is read and discarded; zero means the peer closed, below zero an
        // error.
        if (::recv(socket_.fd(), sink, sizeof sink, 0) <= 0) break;
    }
    socket_.reset();
}

bool DataChannel::send(const uint8_t* data, size_t length) {
    // Limited streams go out in small steps so the pacing stays smooth.
    const size_t step = limiter_.limited() ? 64 * 1024 : 4 * 1024 * 1024;
    while (length > 0) {
        if (!socket_.valid()) return false;
        size_t n = std::min(length, step);
        // data-close-after takes precedence when both faults are set; -1 means no cut.
        const int64_t cut = faults_.dataCloseAfter >= 0   ? faults_.dataCloseAfter
                            : faults_.dataStallAfter >= 0 ? faults_.dataStallAfter
                                                          : -1;
        // Example: cut 1000, sent_ 900, n 4096 gives n 100, then the fault fires. When sent_ is
        // already past cut, the min keeps n at zero instead of wrapping.
        if (cut >= 0 && sent_ + n >= static_cast<uint64_t>(cut)) {
            n = static_cast<size_t>(static_cast<uint64_t>(cut) - std::min<uint64_t>(sent_, cut));
            limiter_.pace(n);
            if (n > 0 && !send_all(socket_.fd(), data, n)) {
                socket_.reset();
                return false;
            }
            sent_ += n;
            if (faults_.dataCloseAfter >= 0) {
                socket_.reset();
            } else {
                stall();
            }
            // False even after the tail went out, because the connection is now gone.
            return false;
        }
        limiter_.pace(n);
        if (!send_all(socket_.fd(), data, n)) {
            socket_.reset();
            return false;
        }
        sent_ += n;
        data += n;
        length -= n;
    }
    return true;
}

}  // namespace station
