#include "link/ph16.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "PhantomBridge.h"
#include "link/station_wait.h"

int tcp_connect(const char* ip, int port, int timeoutSeconds) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    timeval tv{};
    tv.tv_sec = timeoutSeconds;
    tv.tv_usec = 0;
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (ip == nullptr || inet_pton(AF_INET, ip, &addr.sin_addr) != 1) {
        addr.sin_addr.s_addr = 0;  // an unparsable text leaves 0.0.0.0
    }
    // Connect without blocking and wait for the outcome in steps, so that a silent address
    // costs at most the time-out and a stop request ends the wait at once.
    const int flags = fcntl(sock, F_GETFL, 0);
    fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) {
            close(sock);
            return -1;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        const WaitEnd end = wait_socket(sock, POLLOUT, deadline);
        int error = 0;
        socklen_t length = sizeof error;
        if (end != WaitEnd::Ready || getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
            error != 0) {
            note_wait_end(end == WaitEnd::Ready ? WaitEnd::Failed : end, "a connection",
                          timeoutSeconds);
            close(sock);
            return -1;
        }
    }
    fcntl(sock, F_SETFL, flags);
    return sock;
}

namespace {

bool last_nonblank_is_backslash(const std::string& line) {
    for (auto it = line.rbegin(); it != line.rend(); ++it) {
        if (*it == ' ' || *it == '\t') continue;
        return *it == '\\';
    }
    return false;
}

}  // namespace

Ph16ReplyAssembler::Ph16ReplyAssembler(std::string& reply, std::size_t maxLine,
                                       std::size_t maxReply)
    : reply_(reply), maxLine_(maxLine), maxReply_(maxReply) {}

Ph16ReplyAssembler::Step Ph16ReplyAssembler::add(char byte) {
    if (byte == '\n') {
        if (reply_.size() + current_.size() + 1 > maxReply_) return Step::TooLong;
        reply_ += current_;
        reply_ += '\n';
        if (!last_nonblank_is_backslash(current_)) return Step::Done;
        current_.clear();
    } else if (byte != '\r') {
        if (current_.size() >= maxLine_) return Step::TooLong;
        current_ += byte;
    }
    return Step::More;
}

namespace {

// A failed exchange leaves the connection out of step: the rest of a reply, or a late one,
// would answer the next command. Nothing more is sent or read on it.
bool abandon_exchange(int sock, std::string& reply) {
    reply.clear();
    shutdown(sock, SHUT_RDWR);
    return false;
}

}  // namespace

bool ph16_command(int sock, const std::string& command, std::string& reply) {
    reply.clear();
    if (wait_stop_requested()) {
        note_wait_end(WaitEnd::Stopped, "a PH16 reply", 0);
        return false;  // nothing sent: the connection stays in step
    }
    const std::string line = command + "\r\n";
    ssize_t sent;
    do {
        sent = send(sock, line.data(), line.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(line.size())) {
        note_wait_end(WaitEnd::Failed, "a PH16 reply", 0);
        return abandon_exchange(sock, reply);
    }

    // The whole reply must arrive within the socket's receive time-out (when it has one),
    // so a reply that keeps coming slowly cannot hold the exchange either.
    using Clock = std::chrono::steady_clock;
    timeval tv{};
    socklen_t tvLength = sizeof tv;
    const bool bounded = getsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, &tvLength) == 0 &&
                         (tv.tv_sec > 0 || tv.tv_usec > 0);
    const auto deadline = bounded ? Clock::now() + std::chrono::seconds(tv.tv_sec) +
                                        std::chrono::microseconds(tv.tv_usec)
                                  : Clock::time_point::max();
    const int timeoutSeconds = static_cast<int>(tv.tv_sec);

    // One byte per recv: nothing after the terminating LF is ever taken from the socket,
    // so a binary payload that follows on the same connection stays where it is.
    Ph16ReplyAssembler assembler(reply);
    for (;;) {
        char byte;
        const ssize_t n = recv(sock, &byte, 1, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const WaitEnd end = wait_socket(sock, POLLIN, deadline);
            if (end == WaitEnd::Ready) continue;
            // Nothing, half a line or a reply cut after a continuation line: none of it
            // is an answer, and whatever is still to come belongs to this command.
            note_wait_end(end, "a PH16 reply", timeoutSeconds);
            return abandon_exchange(sock, reply);
        }
        if (n <= 0) {
            note_wait_end(n == 0 ? WaitEnd::Closed : WaitEnd::Failed, "a PH16 reply", 0);
            return abandon_exchange(sock, reply);
        }
        if (bounded && Clock::now() > deadline) {
            note_wait_end(WaitEnd::TimedOut, "a PH16 reply", timeoutSeconds);
            return abandon_exchange(sock, reply);  // still talking after the time-out
        }
        switch (assembler.add(byte)) {
            case Ph16ReplyAssembler::Step::More:
                break;
            case Ph16ReplyAssembler::Step::Done:
                return true;
            case Ph16ReplyAssembler::Step::TooLong:  // a line or a reply that never ends
                note_wait_end(WaitEnd::Failed, "a PH16 reply", 0);
                return abandon_exchange(sock, reply);
        }
    }
}

std::string ph16_value(const std::string& text, const std::string& key) {
    if (key.empty()) return {};
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    size_t from = 0;
    for (;;) {
        const size_t pos = text.find(key, from);
        if (pos == std::string::npos) return {};
        const size_t end = pos + key.size();
        const bool boundary = pos == 0 || is_space(text[pos - 1]) || text[pos - 1] == '{';
        size_t p = end;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t'))
            ++p;
        if (boundary && p < text.size() && text[p] == ':') {
            size_t start = p + 1;
            while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
                ++start;
            size_t stop = text.find_first_of(",\\\n", start);
            if (stop == std::string::npos) stop = text.size();
            std::string value = text.substr(start, stop - start);
            while (!value.empty() && is_space(value.back()))
                value.pop_back();
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
        from = end;
    }
}

std::string get_leaf(int sock, const std::string& path, bool& exchangeFailed) {
    std::string reply;
    exchangeFailed = !ph16_command(sock, "get " + path, reply);
    if (exchangeFailed) return {};
    if (reply.rfind("ERR", 0) == 0) return {};
    const size_t dot = path.rfind('.');
    const std::string leaf = dot == std::string::npos ? path : path.substr(dot + 1);
    return ph16_value(reply, leaf);
}

std::string get_leaf(int sock, const std::string& path) {
    bool exchangeFailed = false;
    return get_leaf(sock, path, exchangeFailed);
}

extern "C" void phantom_disconnect(void) {}
