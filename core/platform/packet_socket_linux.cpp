#include "platform/packet_socket.h"

#include "platform/packet_filter.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef PACKET_IGNORE_OUTGOING
#define PACKET_IGNORE_OUTGOING 23
#endif

namespace platform {

int open_packet_socket(const std::string& interfaceName, uint16_t etherType,
                       int receiveBufferBytes) {
    if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) {
        errno = ENODEV;
        return -1;
    }
    const unsigned ifindex = if_nametoindex(interfaceName.c_str());
    if (ifindex == 0) return -1;

    // Protocol 0 first: the socket receives nothing until it is bound, so no frame can
    // slip in before the filter is in place.
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;

    auto code = ether_type_filter(etherType, ifindex);
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    const int one = 1;
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);

    if (receiveBufferBytes > 0) {
        // Past rmem_max needs CAP_NET_ADMIN; fall back to the ordinary request.
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBufferBytes,
                       sizeof receiveBufferBytes) != 0) {
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
        }
    }

    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(etherType);
    addr.sll_ifindex = static_cast<int>(ifindex);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    drain_packet_socket(fd);  // anything matched between bind and now is stale
    return fd;
}

int open_packet_sender(const std::string& interfaceName, bool bypassQdisc) {
    if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) {
        errno = ENODEV;
        return -1;
    }
    const unsigned ifindex = if_nametoindex(interfaceName.c_str());
    if (ifindex == 0) return -1;
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);  // protocol 0: no receiving
    if (fd < 0) return -1;
    if (bypassQdisc) {
        const int one = 1;
        setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
    }
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = 0;
    addr.sll_ifindex = static_cast<int>(ifindex);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool packet_sockets_permitted() {
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

void drain_packet_socket(int fd) {
    // Bounded like the ARP reader: a sender that floods the EtherType must not hold the
    // caller here. More frames than a full 16 MiB receive buffer holds.
    constexpr int kMaxDrainedFrames = 65536;
    unsigned char scratch[64];
    for (int frames = 0; frames < kMaxDrainedFrames; ++frames) {
        const ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
    }
}

}  // namespace platform
