/*
 * Wraps the raw socket calls the station needs: closing an owned descriptor, sending a whole
 * buffer, opening an IPv4 listener and reading a connected peer's address.
 */
#include "socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace station {

void Socket::reset() {
    // Setting fd_ to -1 afterwards makes a second reset, or the destructor after one, do nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool send_all(int fd, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 with bytes still to send counts as failure, so the loop cannot spin
        // without progress; a partial send just advances p.
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

Socket listen_tcp(const std::string& address, int port, std::string& error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        return Socket{};
    }
    // The address is parsed before any socket exists. From here on, each error return destroys s,
    // which closes the descriptor.
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) {
        error = std::string("socket: ") + std::strerror(errno);
        return Socket{};
    }
    const int on = 1;
    // SO_REUSEADDR lets a restarted station bind the port while old connections on it still
    // linger.
    setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = "cannot bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return Socket{};
    }
    if (::listen(s.fd(), 64) != 0) {
        error = std::string("listen: ") + std::strerror(errno);
        return Socket{};
    }
    return s;
}

bool peer_of(int fd, uint32_t& address, uint16_t& port) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET) {
        return false;
    }
    address = ntohl(addr.sin_addr.s_addr);
    port = ntohs(addr.sin_port);
    return true;
}

}  // namespace station
