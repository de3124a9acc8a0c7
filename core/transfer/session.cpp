#include "transfer/session.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "link/ph16.h"
#include "link/station_state.h"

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
    session.cmdSock = tcp_connect(g_stationIP, kPh16Port, kConnectTimeoutSeconds);
    if (session.cmdSock < 0) return false;
    session.dataSock = tcp_connect(g_stationIP, kDataPort, kConnectTimeoutSeconds);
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
    const auto deadline = Clock::now() + std::chrono::seconds(kDataReceiveTimeoutSeconds) +
                          std::chrono::milliseconds(length * 1000 / kDataMinimumRate);
    uint64_t got = 0;
    while (got < length) {
        const ssize_t n = recv(sock, buffer + got, length - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // closed, error or the receive time-out
        got += static_cast<uint64_t>(n);
        if (got < length && Clock::now() > deadline) return false;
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
