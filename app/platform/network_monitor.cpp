// Watches links and IPv4 addresses through a netlink route socket. Not QNetworkInformation:
// that reports only the system's primary connection, so a dock on a second port would go
// unnoticed.
#include "platform/network_monitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "platform/wired_interfaces.h"

NetworkMonitor::NetworkMonitor(QObject* parent) : QObject(parent) {}

NetworkMonitor::~NetworkMonitor() { closeSocket(); }

QString NetworkMonitor::errorString() const { return error_; }

// Any earlier socket is closed first, so start may be called again. A true result means only that
// the dump was requested: the link table is filled, and pathUpdated first emitted, when the dump's
// NLMSG_DONE arrives.
bool NetworkMonitor::start() {
    closeSocket();
    if (!openSocket()) return false;
    if (!requestDump()) {
        closeSocket();
        return false;
    }
    return true;
}

bool NetworkMonitor::openSocket() {
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0) {
        error_ = QStringLiteral("Cannot open the route socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Applied only when a size was set; a refused size is ignored and the kernel default stays.
    if (receiveBufferBytes_ > 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes_, sizeof receiveBufferBytes_);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Address messages are subscribed to only so that each one causes a fresh emit; their contents
    // are never read.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        error_ = QStringLiteral("Cannot watch the network: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        closeSocket();
        return false;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &NetworkMonitor::readMessages);
    return true;
}

void NetworkMonitor::closeSocket() {
    // The notifier goes before the descriptor is closed, so it never watches a closed or reused
    // number.
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    dumping_ = false;
}

bool NetworkMonitor::requestDump() {
    struct {
        nlmsghdr header;
        ifinfomsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // The sequence is kept so that readMessages can tell this dump's replies from notifications
    // that arrive meanwhile.
    request.header.nlmsg_seq = dumpSequence_ = ++sequence_;
    request.body.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd_, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        error_ = QStringLiteral("Cannot read the network links: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    dumping_ = true;
    // The dump builds a fresh table, and links_ is replaced whole at NLMSG_DONE, so links that
    // vanished while notifications were lost drop out.
    dumpLinks_.clear();
    return true;
}

// Notifications were dropped: what is known may be stale. A fresh socket (nothing half
// read of the old one) and a fresh dump.
void NetworkMonitor::resync() {
    ++resyncs_;
    closeSocket();
    // If reopening or the dump fails, fd_ stays -1 with no notifier, and nothing is watched until
    // start is called again.
    if (!openSocket() || !requestDump()) closeSocket();
}

void NetworkMonitor::readMessages() {
    alignas(nlmsghdr) char buffer[65536];
    bool changed = false;
    while (fd_ >= 0) {
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOBUFS) {
                resync();
                return;  // the dump's answer arrives through the new notifier
            }
            break;  // EAGAIN: all read
        }
        if (n == 0) break;
        // NLMSG_NEXT counts remaining down, and NLMSG_OK stops the walk at a header that does not
        // fit in what is left.
        int remaining = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, remaining);
             h = NLMSG_NEXT(h, remaining)) {
            // A notification during a dump carries another sequence number, so it takes the
            // RTM_NEWLINK branch instead of ending the dump.
            const bool dumpReply = dumping_ && h->nlmsg_seq == dumpSequence_;
            if (h->nlmsg_type == NLMSG_DONE && dumpReply) {
                links_ = dumpLinks_;
                dumping_ = false;
                changed = true;
            } else if (h->nlmsg_type == NLMSG_ERROR && dumpReply) {
                resync();  // the kernel refused or cut the dump: try again
                return;
            } else if (h->nlmsg_type == RTM_NEWLINK || h->nlmsg_type == RTM_DELLINK) {
                // A link message too short to hold an ifinfomsg is skipped.
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) continue;
                auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(h));
                Link link;
                link.flags = info->ifi_flags;
                int attrLength = static_cast<int>(IFLA_PAYLOAD(h));
                for (auto* a = IFLA_RTA(info); RTA_OK(a, attrLength); a = RTA_NEXT(a, attrLength)) {
                    // The name's length is bounded by strnlen over the payload, so an unterminated
                    // name is never read past its attribute.
                    if (a->rta_type == IFLA_IFNAME)
                        link.name = QString::fromLocal8Bit(static_cast<const char*>(RTA_DATA(a)),
                                                           static_cast<int>(strnlen(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a))));
                }
                // While dumping, notifications go into dumpLinks_; applied to links_ they would be
                // overwritten when the dump completes.
                QHash<int, Link>& into = dumping_ ? dumpLinks_ : links_;
                if (h->nlmsg_type == RTM_DELLINK)
                    into.remove(info->ifi_index);
                else
                    into.insert(info->ifi_index, link);
                changed = true;
            } else if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) {
                changed = true;
            }
        }
    }
    // Nothing is emitted while a dump is pending, so listeners never see a half-built table. For
    // example, a dump answered over two reads emits once, after the read that holds NLMSG_DONE.
    if (changed && !dumping_) emit pathUpdated(wiredUp());
}

QStringList NetworkMonitor::wiredUp() const {
    QStringList names;
    for (const Link& link : links_) {
        // A link counts only when both IFF_UP and IFF_RUNNING are set. Nameless links are skipped,
        // and the names are sorted so that the same set of links always gives the same list.
        const bool up = (link.flags & IFF_UP) && (link.flags & IFF_RUNNING);
        if (up && !link.name.isEmpty() && isWiredInterface(link.name)) names.append(link.name);
    }
    names.sort();
    return names;
}
