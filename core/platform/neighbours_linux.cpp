// Linux: one RTM_GETNEIGH dump over rtnetlink.
#include "platform/neighbours.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Owns one NETLINK_ROUTE socket for a single lookup and closes it on destruction; a failed
// socket() leaves fd_ negative, which the caller checks before any use.
class NetlinkSocket {
  public:
    NetlinkSocket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~NetlinkSocket() {
        if (fd_ >= 0) close(fd_);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// One neighbour message: its address when it has a resolved hardware address.
bool resolved_address(const nlmsghdr* msg, uint32_t& ip) {
    // A message shorter than its ndmsg header cannot be parsed, so it counts as unresolved instead
    // of being read past its end.
    if (msg->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) return false;
    const auto* nd = static_cast<const ndmsg*>(NLMSG_DATA(msg));
    if (nd->ndm_family != AF_INET) return false;
    // Incomplete or failed entries have no usable hardware address; entries in any other state,
    // such as stale, still pass this check.
    if (nd->ndm_state & (NUD_INCOMPLETE | NUD_FAILED)) return false;
    bool haveDst = false, haveLladdr = false;
    // The attribute bytes left after the aligned ndmsg header; RTA_OK ends the walk once less than
    // a whole attribute remains.
    int len = static_cast<int>(msg->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
    for (auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(nd) +
                                                   NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        // Only a 4-byte destination is an IPv4 address; it arrives in network order and is kept in
        // host order.
        if (a->rta_type == NDA_DST && RTA_PAYLOAD(a) == 4) {
            uint32_t be;
            std::memcpy(&be, RTA_DATA(a), 4);
            ip = ntohl(be);
            haveDst = true;
        } else if (a->rta_type == NDA_LLADDR && RTA_PAYLOAD(a) > 0) {
            haveLladdr = true;
        }
    }
    // Both attributes are required, so an entry that names an address without a hardware address
    // is not reported.
    return haveDst && haveLladdr;
}

}  // namespace

bool resolved_ipv4_neighbours(std::vector<uint32_t>& out) {
    out.clear();
    NetlinkSocket sock;
    if (sock.fd() < 0) return false;
    timeval tv{1, 0};  // the kernel answers at once; never wait long for it
    setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    struct {
        nlmsghdr header;
        ndmsg body;
    } request{};
    // The request is the header plus an ndmsg naming AF_INET, so the dump covers IPv4 entries
    // only; the sequence number lets the replies below be matched to it.
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ndm_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(sock.fd(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
        return false;
    }

    // A dump can span several recv calls, so reading goes on until NLMSG_DONE; a receive timeout
    // or closed socket gives n <= 0 and discards whatever was gathered.
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t n = recv(sock.fd(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            out.clear();
            return false;
        }
        int left = static_cast<int>(n);
        for (auto* msg = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(msg, left);
             msg = NLMSG_NEXT(msg, left)) {
            // Messages carrying another sequence number are not part of this dump and are skipped.
            if (msg->nlmsg_seq != request.header.nlmsg_seq) continue;
            if (msg->nlmsg_type == NLMSG_DONE) return true;
            if (msg->nlmsg_type == NLMSG_ERROR) {
                out.clear();
                return false;
            }
            uint32_t ip = 0;
            if (msg->nlmsg_type == RTM_NEWNEIGH && resolved_address(msg, ip)) out.push_back(ip);
        }
    }
}

}  // namespace platform
