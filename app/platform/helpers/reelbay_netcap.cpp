// reelbay-netcap: opens one packet socket for the unprivileged application and hands it
// over. Installed with the single capability CAP_NET_RAW (never setuid), it is the only
// part of Reelbay that may open packet sockets for a user who is not root.
//
//   reelbay-netcap IFACE ETHERTYPE
//
// IFACE must name an existing interface; ETHERTYPE is 0x88b7 (the station's frame
// stream) or 0x0806 (ARP). Standard input must be one end of a Unix socket pair made by
// the caller: the socket goes back over it as SCM_RIGHTS, so no file-system socket
// exists. Nothing else is read: no options, no environment, no files.
//
// The socket carries a kernel filter that passes only frames of the requested EtherType,
// and the filter is locked (SO_LOCK_FILTER): the caller can neither replace nor remove
// it, so binding the socket again (say to every protocol) still shows it nothing else.
//
// Exit status: 0 handed over; 64 bad arguments; 65 no such interface; 66 standard input
// is not a Unix socket; 67 the packet socket could not be opened (no capability);
// 68 filter or bind refused; 69 handing over failed. A message goes to stderr.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "helper_args.h"

#ifndef SO_LOCK_FILTER
#define SO_LOCK_FILTER 44
#endif
#ifndef PACKET_IGNORE_OUTGOING
#define PACKET_IGNORE_OUTGOING 23
#endif

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitNoInterface = 65;
constexpr int kExitNoChannel = 66;
constexpr int kExitNoSocket = 67;
constexpr int kExitRefused = 68;
constexpr int kExitHandOver = 69;

int fail(int status, const char* what, int error = 0) {
    if (error != 0)
        std::fprintf(stderr, "reelbay-netcap: %s: %s\n", what, std::strerror(error));
    else
        std::fprintf(stderr, "reelbay-netcap: %s\n", what);
    return status;
}

bool parse_ether_type(std::string_view text, uint16_t* out) {
    if (text == "0x88b7" || text == "0x88B7") {
        *out = 0x88B7;
        return true;
    }
    if (text == "0x0806") {
        *out = 0x0806;
        return true;
    }
    return false;
}

bool is_unix_socket(int fd) {
    int domain = 0;
    socklen_t len = sizeof domain;
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_UNIX;
}

bool send_descriptor(int channel, int fd) {
    char byte = 'F';
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    for (;;) {
        if (sendmsg(channel, &msg, MSG_NOSIGNAL) == 1) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // No core dumps of a process that held a capability.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    uint16_t etherType = 0;
    if (argc != 3 || !helper::valid_interface_name(argv[1]) ||
        !parse_ether_type(argv[2], &etherType)) {
        return fail(kExitUsage, "usage: reelbay-netcap IFACE 0x88b7|0x0806");
    }
    const unsigned ifindex = if_nametoindex(argv[1]);
    if (ifindex == 0) return fail(kExitNoInterface, "no such interface");
    if (!is_unix_socket(STDIN_FILENO))
        return fail(kExitNoChannel, "standard input must be a Unix socket");

    // Protocol 0: nothing is received before the filter is in place and the bind is done.
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(kExitNoSocket, "packet socket", errno);

    sock_filter code[] = {
        {BPF_LD | BPF_H | BPF_ABS, 0, 0, 12},          // EtherType
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, etherType},  // the requested one?
        {BPF_RET | BPF_K, 0, 0, 0xFFFFFFFFu},          // keep the whole frame
        {BPF_RET | BPF_K, 0, 0, 0},                    // drop everything else
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    const int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
        return fail(kExitRefused, "filter", errno);
    if (setsockopt(fd, SOL_SOCKET, SO_LOCK_FILTER, &one, sizeof one) != 0)
        return fail(kExitRefused, "locking the filter", errno);
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);

    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(etherType);
    addr.sll_ifindex = static_cast<int>(ifindex);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail(kExitRefused, "bind", errno);

    if (!send_descriptor(STDIN_FILENO, fd)) return fail(kExitHandOver, "handing over", errno);
    return 0;
}
