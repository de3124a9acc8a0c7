// Waits on the station's sockets that a stop request can cut short.
//
// Every blocking wait of an operation that talks to the station (connect, PH16 reply,
// payload bytes) is bounded by its time-out and, while a StopScope is active on the
// calling thread, also looks at that scope's stop check every kStopPollMs: a stop ends
// the wait within that time.
#pragma once

#include <chrono>
#include <string>

constexpr int kStopPollMs = 50;

using StopCheck = bool (*)();

// Makes the waits on this thread honour check for the life of the object.
class StopScope {
  public:
    explicit StopScope(StopCheck check);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

  private:
    StopCheck previous_;
};

// True when a stop applies to the operation on this thread.
bool wait_stop_requested();

// How the last wait that did not get what it waited for ended on this thread.
enum class WaitEnd { Ready, TimedOut, Stopped, Closed, Failed };

// Waits until fd is readable (POLLIN) or writable (POLLOUT), or deadline passes. Ready,
// TimedOut, Stopped, or Failed (poll error).
WaitEnd wait_socket(int fd, short events, std::chrono::steady_clock::time_point deadline);

// What ended the most recent failed station wait on this thread, and what it waited for
// ("a PH16 reply", "frame data", ...); Ready when none failed since clear_wait_end().
struct WaitFailure {
    WaitEnd end = WaitEnd::Ready;
    const char* what = "";
    int seconds = 0;  // the time-out, for TimedOut
};
void note_wait_end(WaitEnd end, const char* what, int seconds);
WaitFailure last_wait_failure();
void clear_wait_end();

// "timed out after 60 s waiting for frame data", "stopped", "connection closed by the
// station while waiting for a PH16 reply", ...; empty for Ready.
std::string describe_wait_failure(const WaitFailure& failure);
