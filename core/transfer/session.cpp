#include "transfer/session.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "link/ph16.h"
#include "link/station_state.h"
#include "link/station_wait.h"

namespace {

constexpr int kConnectTimeoutSeconds = 10;
constexpr int kDataReceiveTimeoutSeconds = 60;
constexpr int kDataReceiveBuffer = 8 * 1024 * 1024;
// Slowest average payload rate a transfer may have (bytes per second) beyond its first
// kDataReceiveTimeoutSeconds.
constexpr uint64_t kDataMinimumRate = 64 * 1024;

}  // namespace

Session::~Session() {
    if (cmdSock >= 0) close(cmdSock);
    if (dataSock >= 0) close(dataSock);
}

bool session_open(Session& session) {
    const std::string ip = station_ip();
    session.cmdSock = tcp_connect(ip.c_str(), kPh16Port, kConnectTimeoutSeconds);
    if (session.cmdSock < 0) return false;
    session.dataSock = tcp_connect(ip.c_str(), kDataPort, kConnectTimeoutSeconds);
    if (session.dataSock < 0) return false;

    // A frame of a few megabytes streams into the kernel while we are still receiving.
    timeval tv{};
    tv.tv_sec = kDataReceiveTimeoutSeconds;
    tv.tv_usec = 0;
    setsockopt(session.dataSock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const int size = kDataReceiveBuffer;
    setsockopt(session.dataSock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);

    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(session.dataSock, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        return false;
    }
    const unsigned port = ntohs(local.sin_port);

    std::string reply;
    if (!ph16_command(session.cmdSock, "attach {port:" + std::to_string(port) + "}", reply)) {
        return false;
    }
    return reply.rfind("Ok!", 0) == 0;
}

bool recv_exact(int sock, uint8_t* buffer, uint64_t length) {
    // A station that keeps the connection alive with a trickle never trips the receive
    // time-out: the payload as a whole must also arrive within that time plus one second
    // per kDataMinimumRate bytes.
    using Clock = std::chrono::steady_clock;
    timeval tv{};
    socklen_t tvLength = sizeof tv;
    if (getsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, &tvLength) != 0 ||
        (tv.tv_sec == 0 && tv.tv_usec == 0)) {
        tv.tv_sec = kDataReceiveTimeoutSeconds;
        tv.tv_usec = 0;
    }
    const auto idle = std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
    const auto deadline = Clock::now() + std::chrono::seconds(kDataReceiveTimeoutSeconds) +
                          std::chrono::milliseconds(length * 1000 / kDataMinimumRate);
    auto lastData = Clock::now();
    uint64_t got = 0;
    while (got < length) {
        const ssize_t n = recv(sock, buffer + got, length - got, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Waits in steps: a stop request ends the wait at once.
            const WaitEnd end = wait_socket(sock, POLLIN, std::min(lastData + idle, deadline));
            if (end == WaitEnd::Ready) continue;
            note_wait_end(end, "station data", static_cast<int>(tv.tv_sec));
            return false;
        }
        if (n <= 0) {
            note_wait_end(n == 0 ? WaitEnd::Closed : WaitEnd::Failed, "station data", 0);
            return false;
        }
        got += static_cast<uint64_t>(n);
        lastData = Clock::now();
        if (got < length && lastData > deadline) {
            note_wait_end(WaitEnd::TimedOut, "station data",
                          static_cast<int>(kDataReceiveTimeoutSeconds + length / kDataMinimumRate));
            return false;
        }
    }
    return true;
}

bool tcp_read_frames(Session& session, int cine, int64_t start, int count, uint8_t* buffer,
                     uint64_t length) {
    const std::string request = "img {cine:" + std::to_string(cine) +
                                ", start:" + std::to_string(start) +
                                ", cnt:" + std::to_string(count) + ", fmt:P10, from:mag}";
    if (session.broken) return false;
    std::string reply;
    if (!ph16_command(session.cmdSock, request, reply)) {
        session.broken = true;
        return false;
    }
    if (reply.rfind("Ok!", 0) != 0) return false;

    if (recv_exact(session.dataSock, buffer, length)) return true;
    session.broken = true;  // the rest of the payload may still come: out of step
    return false;
}
