// A tiny scripted PH16 peer for tests: a real TCP listener that answers each command line
// (CR LF stripped) with whatever the script says, one connection at a time.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace linktest {

// What the peer does with one command.
struct ScriptReply {
    std::string bytes;   // sent as is (several writes when chunk > 0)
    bool close = false;  // close the connection after sending
    size_t chunk = 0;    // split the bytes into writes of this size (0: one write)
};

class ScriptServer {
  public:
    using Script = std::function<ScriptReply(const std::string& command)>;

    // Listens on address:port (port 0 picks a free one).
    ScriptServer(const std::string& address, uint16_t port, Script script)
        : address_(address), script_(std::move(script)) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        if (bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            listen(listen_, 64) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
            close(listen_);
            listen_ = -1;
            return;
        }
        socklen_t len = sizeof sa;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~ScriptServer() {
        if (thread_.joinable()) {
            const char b = 0;
            (void)!write(wake_[1], &b, 1);
            thread_.join();
        }
        if (listen_ >= 0) close(listen_);
        if (wake_[0] >= 0) close(wake_[0]);
        if (wake_[1] >= 0) close(wake_[1]);
    }

    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    bool ok() const { return listen_ >= 0; }
    uint16_t port() const { return port_; }
    const std::string& address() const { return address_; }

    // Every command line received so far, in order.
    std::vector<std::string> commands() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    int connections() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_;
    }

  private:
    // Waits for fd to become readable; false when the server is being stopped.
    bool wait_readable(int fd) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (poll(p, 2, -1) < 0) {
        }
        return !(p[1].revents & POLLIN);
    }

    void serve() {
        while (wait_readable(listen_)) {
            const int conn = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++connections_;
            }
            serve_connection(conn);
            close(conn);
        }
    }

    void serve_connection(int conn) {
        std::string pending;
        for (;;) {
            size_t eol;
            while ((eol = pending.find("\r\n")) != std::string::npos) {
                const std::string command = pending.substr(0, eol);
                pending.erase(0, eol + 2);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    commands_.push_back(command);
                }
                const ScriptReply reply = script_(command);
                const size_t step = reply.chunk ? reply.chunk : reply.bytes.size();
                for (size_t at = 0; at < reply.bytes.size(); at += step) {
                    const size_t n = std::min(step, reply.bytes.size() - at);
                    if (send(conn, reply.bytes.data() + at, n, MSG_NOSIGNAL) < 0) return;
                }
                if (reply.close) return;
            }
            if (!wait_readable(conn)) return;
            char buf[4096];
            const ssize_t n = recv(conn, buf, sizeof buf, 0);
            if (n <= 0) return;
            pending.append(buf, static_cast<size_t>(n));
        }
    }

    std::string address_;
    Script script_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    int connections_ = 0;
};

}  // namespace linktest
