// What the station tests use to talk to a real reelbay-station: PH16 exchanges through
// the core's channel functions, a data session built by hand (so every step can be
// checked), and running the station binary to see how it exits.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "link/ph16.h"
#include "support/station_process.h"
#include "transfer/session.h"

namespace stationtest {

// A socket closed when it goes out of scope.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

inline uint16_t local_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// One command exchange on a fresh connection.
inline std::string ask(const std::string& station, const std::string& command) {
    Fd s(tcp_connect(station.c_str(), kPh16Port, 5));
    std::string reply;
    if (!s.valid() || !ph16_command(s.get(), command, reply)) return "<no reply>";
    return reply;
}

// A data session opened step by step: command connection, data connection, "attach".
struct DataSession {
    Fd cmd;
    Fd data;
    std::string attachReply;

    bool open(const std::string& station, int timeoutSeconds = 10) {
        cmd = Fd(tcp_connect(station.c_str(), kPh16Port, timeoutSeconds));
        data = Fd(tcp_connect(station.c_str(), kDataPort, timeoutSeconds));
        if (!cmd.valid() || !data.valid()) return false;
        return ph16_command(cmd.get(),
                            "attach {port:" + std::to_string(local_port(data.get())) + "}",
                            attachReply) &&
               attachReply.rfind("Ok!", 0) == 0;
    }
    std::string command(const std::string& line) {
        std::string reply;
        if (!ph16_command(cmd.get(), line, reply)) return "<no reply>";
        return reply;
    }
    // Exactly n payload bytes, or fewer when the connection ends first.
    std::vector<uint8_t> payload(uint64_t n) {
        std::vector<uint8_t> out(n);
        uint64_t got = 0;
        while (got < n) {
            const ssize_t r = recv(data.get(), out.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<uint64_t>(r);
        }
        out.resize(got);
        return out;
    }
    // True when nothing at all is waiting on the data connection.
    bool data_idle() {
        uint8_t byte;
        return recv(data.get(), &byte, 1, MSG_DONTWAIT) < 0 &&
               (errno == EAGAIN || errno == EWOULDBLOCK);
    }
};

inline void set_receive_timeout(int fd, int milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// How a station run ended.
struct RunResult {
    bool exited = false;  // exited normally (not killed, not timed out)
    int status = -1;      // exit status when exited
    std::string out;      // stdout and stderr together
};

// Runs reelbay-station with args and waits up to timeoutSeconds for it to end.
inline RunResult run_station(const std::vector<std::string>& args, int timeoutSeconds = 20) {
    RunResult result;
    std::vector<std::string> argv = {REELBAY_STATION_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    const testsupport::PipedChild child = testsupport::spawn_piped(argv, true);
    if (child.pid < 0) return result;
    const pid_t pid = child.pid;
    const int outFd = child.outFd;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{outFd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = read(outFd, buf, sizeof buf);
        if (n <= 0) break;
        result.out.append(buf, static_cast<size_t>(n));
    }
    close(outFd);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.exited = WIFEXITED(status);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace stationtest
