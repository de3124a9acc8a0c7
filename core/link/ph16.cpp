#include "link/ph16.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "PhantomBridge.h"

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
    // A blocking connect honours SO_SNDTIMEO on Linux, so a silent address cannot stall
    // longer than the time-out.
    if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(sock);
        return -1;
    }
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

bool ph16_command(int sock, const std::string& command, std::string& reply) {
    reply.clear();
    const std::string line = command + "\r\n";
    ssize_t sent;
    do {
        sent = send(sock, line.data(), line.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(line.size())) return false;

    // A reply that keeps coming slowly never trips the receive time-out: the whole reply
    // must also arrive within that time (when the socket has one).
    using Clock = std::chrono::steady_clock;
    timeval tv{};
    socklen_t tvLength = sizeof tv;
    const bool bounded = getsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, &tvLength) == 0 &&
                         (tv.tv_sec > 0 || tv.tv_usec > 0);
    const auto deadline =
        Clock::now() + std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);

    // One byte per recv: nothing after the terminating LF is ever taken from the socket,
    // so a binary payload that follows on the same connection stays where it is.
    std::string current;
    for (;;) {
        char byte;
        const ssize_t n = recv(sock, &byte, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return !reply.empty();
        if (bounded && Clock::now() > deadline) {
            reply.clear();
            return false;  // still talking after the time-out: give up on the exchange
        }
        if (byte == '\n') {
            if (reply.size() + current.size() + 1 > kPh16MaxReply) {
                reply.clear();
                return false;  // a reply that never ends: give up on the exchange
            }
            reply += current;
            reply += '\n';
            if (!last_nonblank_is_backslash(current)) return true;
            current.clear();
        } else if (byte != '\r') {
            if (current.size() >= kPh16MaxLine) {
                reply.clear();
                return false;  // a line that never ends
            }
            current += byte;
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
