// A socket descriptor owned by one object, and the few socket helpers the station uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace station {

class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { reset(); }
    Socket(Socket&& other) noexcept : fd_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

  private:
    int fd_ = -1;
};

// Sends everything (no SIGPIPE, retrying on EINTR); false when the connection failed.
bool send_all(int fd, const void* data, size_t length);

// A listening TCP socket on address:port with SO_REUSEADDR; invalid with error set.
Socket listen_tcp(const std::string& address, int port, std::string& error);

// The peer's IPv4 address (host order) and port of a connected socket.
bool peer_of(int fd, uint32_t& address, uint16_t& port);

}  // namespace station
