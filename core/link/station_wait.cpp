/*
 * Lets socket waits on the current thread be cut short by a stop check, and records how this
 * thread's last wait ended. StopScope installs a check for its lifetime and restores the previous
 * one, so scopes nest. While a check is set, wait_socket polls in slices of at most kStopPollMs.
 * Callers report each outcome to note_wait_end, and describe_wait_failure words it later.
 */
#include "link/station_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace {

thread_local StopCheck t_stopCheck = nullptr;
thread_local WaitFailure t_lastFailure;

}  // namespace

StopScope::StopScope(StopCheck check) : previous_(t_stopCheck) {
    t_stopCheck = check;
}

StopScope::~StopScope() {
    t_stopCheck = previous_;
}

bool wait_stop_requested() {
    return t_stopCheck != nullptr && t_stopCheck();
}

WaitEnd wait_socket(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    for (;;) {
        // The stop check runs before every slice, so a stop is seen within one slice.
        if (wait_stop_requested()) return WaitEnd::Stopped;
        const auto now = steady_clock::now();
        if (now >= deadline) return WaitEnd::TimedOut;
        // Without a stop check the whole remaining time is one poll.
        auto slice = duration_cast<milliseconds>(deadline - now) + milliseconds(1);
        if (t_stopCheck != nullptr)
            slice = std::min<milliseconds>(slice, milliseconds(kStopPollMs));
        pollfd p{fd, events, 0};
        // The cap keeps the time-out within int when the deadline is time_point::max(), as it is
        // for an unbounded ph16_command.
        const int n = poll(&p, 1, static_cast<int>(std::min<int64_t>(slice.count(), 1 << 30)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return WaitEnd::Failed;
        }
        if (n > 0) return WaitEnd::Ready;  // readable, writable, or an error/hang-up to read
    }
}

void note_wait_end(WaitEnd end, const char* what, int seconds) {
    t_lastFailure = WaitFailure{end, what ? what : "", seconds};
}

WaitFailure last_wait_failure() {
    return t_lastFailure;
}

void clear_wait_end() {
    t_lastFailure = WaitFailure{};
}

std::string describe_wait_failure(const WaitFailure& f) {
    const std::string what = f.what;
    switch (f.end) {
        case WaitEnd::Ready:
            return {};
        case WaitEnd::TimedOut:
            return "timed out after " + std::to_string(f.seconds) + " s waiting for " + what;
        case WaitEnd::Stopped:
            return "stopped";
        case WaitEnd::Closed:
            return "connection closed by the station while waiting for " + what;
        case WaitEnd::Failed:
            break;
    }
    return "connection failed while waiting for " + what;
}
