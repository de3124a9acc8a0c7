// reelbay-netcap: receives the frames of one EtherType on one Ethernet interface for the
// unprivileged application, and sends the ARP probes of the station search for it.
// Installed with the single capability CAP_NET_RAW (never setuid), it is the only part of
// Reelbay that opens packet sockets for a user who is not root. The socket never leaves
// it: a packet socket can always send and be bound again, so the application gets only
// the frames, copied into a shared memory ring.
//
//   reelbay-netcap IFACE ETHERTYPE RING_MIB
//
// IFACE must name an existing interface; ETHERTYPE is 0x88b7 (the station's frame
// stream) or 0x0806 (ARP); RING_MIB (1 to 256) sizes the shared ring. Standard input
// must be one end of a Unix SOCK_SEQPACKET socket pair made by the caller; the first
// message back carries the ring (a sealed memfd) and an eventfd that is signalled when
// frames are added. After that the helper takes only the fixed requests of netcap_wire.h
// (flush, and on ARP sessions probes of addresses it may probe) and ends when
// the caller closes its end. Nothing else is read: no options, no environment, no files.
//
// The socket carries a locked kernel filter (SO_LOCK_FILTER) that passes only frames of
// the requested EtherType arriving over Ethernet on the requested interface. Once the
// socket and its ring are set up the helper gives up its capability.
//
// Exit status: 0 the caller closed the session; 64 bad arguments; 65 no such interface;
// 66 standard input is not a Unix packet socket; 67 the packet socket could not be opened
// (no capability); 68 filter or bind refused; 69 handing over failed; 70 a request that is
// not one of the fixed ones, or a ring position the caller damaged; 71 no memory for the
// ring. A message goes to stderr.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/capability.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "helper_args.h"
#include "link/arp_probe_frame.h"
#include "platform/netcap_wire.h"
#include "platform/packet_batch.h"
#include "platform/packet_filter.h"
#include "platform/packet_ring.h"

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
constexpr int kExitProtocol = 70;
constexpr int kExitNoMemory = 71;

constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kMaxKernelRing = 64 * kMiB;  // the helper drains it at once
constexpr size_t kSlotBytes = 9216 + 64;      // without a kernel ring: a jumbo frame a slot
constexpr unsigned kRetireMs = 1;

// The station search probes the port's own /24s and these four /16s (and, to find a free
// address, the /24 of a station it heard).
constexpr uint32_t kProbePrefixes16[] = {0x64640000u, 0xC0A80000u, 0xAC100000u, 0x0A000000u};
// Probes a second, and how many may go out at once: a /16 takes about 1.5 s.
constexpr double kProbesPerSecond = 50000;
constexpr double kProbeBurst = 4096;
constexpr size_t kMaxHeardPrefixes = 256;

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
        *out = kEtherTypeArp;
        return true;
    }
    return false;
}

bool parse_ring_mib(std::string_view text, unsigned* out) {
    if (text.empty() || text.size() > 3 || text[0] == '0') return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < netcap::kMinRingMiB || value > netcap::kMaxRingMiB) return false;
    *out = value;
    return true;
}

bool is_unix_packet_socket(int fd) {
    int domain = 0, type = 0;
    socklen_t len = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return false;
    len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return false;
    return domain == AF_UNIX && type == SOCK_SEQPACKET;
}

// The capability was needed to open the socket only.
void drop_capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    syscall(SYS_capset, &header, data);
}

bool send_ready(int channel, uint64_t dataBytes, int memfd, int eventFd) {
    netcap::Reply ready{netcap::kReady, 0, dataBytes};
    iovec iov{&ready, sizeof ready};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int fds[2] = {memfd, eventFd};
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    for (;;) {
        if (sendmsg(channel, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof ready)) return true;
        if (errno != EINTR) return false;
    }
}

// Copies each received frame into the shared ring. The caller may write anything into the
// mapping; the helper reads nothing of it but the read position, and checks that.
class RingWriter : public platform::FrameVisitor {
  public:
    RingWriter(uint8_t* map, uint64_t dataBytes, bool arp)
        : header_(reinterpret_cast<netcap::RingHeader*>(map)),
          data_(map + netcap::kHeaderBytes),
          dataBytes_(dataBytes),
          arp_(arp) {}

    void frame(const uint8_t* bytes, uint32_t length) override {
        if (damaged_) return;
        if (length > netcap::kMaxFrameBytes) {
            ++drops_;
            return;
        }
        if (arp_) note_sender(bytes, length);
        const uint64_t need = netcap::record_bytes(length);
        const uint64_t pos = write_ % dataBytes_;
        const uint64_t tail = dataBytes_ - pos;
        const uint64_t pad = tail < need ? tail : 0;
        if (!room(pad + need)) {
            ++drops_;
            return;
        }
        if (pad) {
            put_header(pos, 0, netcap::kRecordPad);
            write_ += pad;
        }
        const uint64_t at = write_ % dataBytes_;
        put_header(at, length, netcap::kRecordFrame);
        std::memcpy(data_ + at + sizeof(netcap::RecordHeader), bytes, length);
        write_ += need;
        std::atomic_ref<uint64_t>(header_->write).store(write_, std::memory_order_release);
        added_ = true;
    }

    uint64_t position() const { return write_; }
    uint64_t drops() const { return drops_; }
    bool damaged() const { return damaged_; }
    // Whether frames were added since the last call.
    bool takeAdded() { return std::exchange(added_, false); }

    // The /24s ARP senders were heard from on this interface.
    bool heard(uint32_t prefix24) const {
        return std::find(heard_.begin(), heard_.end(), prefix24) != heard_.end();
    }

  private:
    bool room(uint64_t bytes) {
        const uint64_t read =
            std::atomic_ref<uint64_t>(header_->read).load(std::memory_order_acquire);
        if (read > write_ || write_ - read > dataBytes_) {
            damaged_ = true;
            return false;
        }
        return dataBytes_ - (write_ - read) >= bytes;
    }

    void put_header(uint64_t at, uint32_t length, uint32_t kind) {
        const netcap::RecordHeader h{length, kind};
        std::memcpy(data_ + at, &h, sizeof h);
    }

    void note_sender(const uint8_t* frame, uint32_t length) {
        if (length < 42) return;
        const uint32_t sender = uint32_t{frame[28]} << 24 | uint32_t{frame[29]} << 16 |
                                uint32_t{frame[30]} << 8 | frame[31];
        if (sender == 0) return;
        const uint32_t prefix = sender & 0xFFFFFF00u;
        if (!heard(prefix) && heard_.size() < kMaxHeardPrefixes) heard_.push_back(prefix);
    }

    netcap::RingHeader* header_;
    uint8_t* data_;
    uint64_t dataBytes_;
    bool arp_;
    uint64_t write_ = 0;
    uint64_t drops_ = 0;
    bool damaged_ = false;
    bool added_ = false;
    std::vector<uint32_t> heard_;
};

// Receives from the socket through a kernel ring, or with batched reads when no ring can
// be had.
class Receiver {
  public:
    Receiver(int fd, size_t ringBytes) : fd_(fd) {
        if (!ring_.attach(fd, ringBytes, std::min(ringBytes, kMiB), kRetireMs))
            batch_ = std::make_unique<platform::PacketBatchReader>(kSlotBytes);
    }
    void receive(platform::FrameVisitor& visitor) {
        if (batch_)
            batch_->read(fd_, visitor);
        else
            ring_.read(0, visitor);
    }
    void flush() {
        if (!batch_) {
            ring_.flush();
            return;
        }
        unsigned char scratch[64];
        for (int n = 0; n < 65536; ++n) {
            if (recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT | MSG_TRUNC) < 0 && errno != EINTR)
                return;
        }
    }
    uint64_t drops() {
        if (!batch_) {
            drops_ += ring_.drops();
        } else {
            tpacket_stats stats{};
            socklen_t len = sizeof stats;
            if (getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &stats, &len) == 0)
                drops_ += stats.tp_drops;
        }
        return drops_;
    }

  private:
    int fd_;
    platform::PacketRing ring_;
    std::unique_ptr<platform::PacketBatchReader> batch_;
    uint64_t drops_ = 0;
};

// Sends the probes of the station search, only to addresses it may look for there, and
// no faster than kProbesPerSecond.
class Prober {
  public:
    Prober(int fd, const char* interfaceName, const RingWriter& writer)
        : fd_(fd), name_(interfaceName), writer_(writer) {
        ifreq req{};
        std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", interfaceName);
        ethernet_ = ioctl(fd, SIOCGIFHWADDR, &req) == 0 && req.ifr_hwaddr.sa_family == ARPHRD_ETHER;
        std::memcpy(mac_, req.ifr_hwaddr.sa_data, 6);
    }

    // Hosts first .. last of the /24 prefix24; the count sent, or -1 when refused.
    int64_t probe(uint32_t prefix24, unsigned first, unsigned last) {
        if (!ethernet_ || (prefix24 & 0xFF) != 0 || first > last || first == 0 || last == 255 ||
            !allowed(prefix24)) {
            return -1;
        }
        int64_t sent = 0;
        for (unsigned host = first; host <= last; ++host) {
            pace();
            const auto frame = build_arp_probe(mac_, prefix24 | host);
            for (int attempt = 0; attempt < 2; ++attempt) {
                if (send(fd_, frame.data(), frame.size(), MSG_DONTWAIT) >= 0) {
                    ++sent;
                    break;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) break;
                pollfd p{fd_, POLLOUT, 0};  // the transmit queue is full: a moment once
                poll(&p, 1, 10);
            }
        }
        return sent;
    }

  private:
    bool allowed(uint32_t prefix24) const {
        for (const uint32_t p : kProbePrefixes16) {
            if ((prefix24 & 0xFFFF0000u) == p) return true;
        }
        if (writer_.heard(prefix24)) return true;
        // The interface's own subnets (up to a /16) and the /24 of each of its addresses;
        // read each time, since an address may have been added for the station meanwhile.
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) return false;
        bool ok = false;
        for (const ifaddrs* a = list; a != nullptr && !ok; a = a->ifa_next) {
            if (!a->ifa_addr || !a->ifa_netmask || a->ifa_addr->sa_family != AF_INET ||
                !a->ifa_name || std::strcmp(a->ifa_name, name_) != 0) {
                continue;
            }
            const uint32_t addr =
                ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
            uint32_t mask =
                ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
            mask = std::max(mask, 0xFFFF0000u);
            ok = (addr & 0xFFFFFF00u) == prefix24 || (addr & mask) == (prefix24 & mask);
        }
        freeifaddrs(list);
        return ok;
    }

    void pace() {
        using Clock = std::chrono::steady_clock;
        const auto now = Clock::now();
        tokens_ =
            std::min(kProbeBurst, tokens_ + std::chrono::duration<double>(now - last_).count() *
                                                kProbesPerSecond);
        last_ = now;
        if (tokens_ < 1) {
            std::this_thread::sleep_for(
                std::chrono::duration<double>((1 - tokens_) / kProbesPerSecond));
            tokens_ = 1;
            last_ = Clock::now();
        }
        tokens_ -= 1;
    }

    int fd_;
    const char* name_;
    const RingWriter& writer_;
    bool ethernet_ = false;
    uint8_t mac_[6] = {};
    double tokens_ = kProbeBurst;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

bool all_zero(const uint8_t* bytes, size_t n) {
    return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

// Answers the requests waiting on the channel. False when the session is over: the
// caller closed it (*status 0) or sent something that is not a fixed request.
bool serve_requests(int channel, Receiver& receiver, RingWriter& writer, Prober* prober,
                    int* status) {
    for (;;) {
        netcap::Request req{};
        const ssize_t n = recv(channel, &req, sizeof req, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) {
            *status = 0;
            return false;
        }
        if (n != static_cast<ssize_t>(sizeof req) || !all_zero(req.zero, sizeof req.zero)) {
            *status = fail(kExitProtocol, "not a request");
            return false;
        }
        netcap::Reply reply{req.op, 0, 0};
        if (req.op == netcap::kFlush && req.address == 0 && req.first == 0 && req.last == 0) {
            receiver.flush();
            reply.value = writer.position();
        } else if (req.op == netcap::kProbe && prober != nullptr) {
            const int64_t sent = prober->probe(req.address, req.first, req.last);
            if (sent < 0)
                reply.status = netcap::kStatusRefused;
            else
                reply.value = static_cast<uint64_t>(sent);
        } else {
            *status = fail(kExitProtocol, "not a request");
            return false;
        }
        if (send(channel, &reply, sizeof reply, MSG_NOSIGNAL) !=
            static_cast<ssize_t>(sizeof reply)) {
            *status = 0;
            return false;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // No core dumps of a process that held a capability, and no tracing by the caller.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    uint16_t etherType = 0;
    unsigned ringMiB = 0;
    if (argc != 4 || !helper::valid_interface_name(argv[1]) ||
        !parse_ether_type(argv[2], &etherType) || !parse_ring_mib(argv[3], &ringMiB)) {
        return fail(kExitUsage, "usage: reelbay-netcap IFACE 0x88b7|0x0806 RING_MIB");
    }
    const unsigned ifindex = if_nametoindex(argv[1]);
    if (ifindex == 0) return fail(kExitNoInterface, "no such interface");
    const int channel = STDIN_FILENO;
    if (!is_unix_packet_socket(channel))
        return fail(kExitNoChannel, "standard input must be a Unix packet socket");

    // Protocol 0: nothing is received before the filter is in place and the bind is done.
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(kExitNoSocket, "packet socket", errno);

    auto code = platform::ether_type_filter(etherType, ifindex);
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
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

    const size_t ringBytes = size_t{ringMiB} * kMiB;
    Receiver receiver(fd, std::min(ringBytes, kMaxKernelRing));
    drop_capabilities();

    const int memfd = memfd_create("reelbay-netcap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    const size_t mapBytes = netcap::kHeaderBytes + ringBytes;
    if (memfd < 0 || ftruncate(memfd, static_cast<off_t>(mapBytes)) != 0)
        return fail(kExitNoMemory, "ring", errno);
    // The caller maps it too: it must not be able to shrink it under the helper.
    if (fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return fail(kExitNoMemory, "sealing the ring", errno);
    void* map = mmap(nullptr, mapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    if (map == MAP_FAILED) return fail(kExitNoMemory, "mapping the ring", errno);
    auto* header = static_cast<netcap::RingHeader*>(map);
    header->magic = netcap::kMagic;
    header->dataBytes = ringBytes;
    const int eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (eventFd < 0) return fail(kExitNoMemory, "eventfd", errno);

    RingWriter writer(static_cast<uint8_t*>(map), ringBytes, etherType == kEtherTypeArp);
    std::unique_ptr<Prober> prober;
    if (etherType == kEtherTypeArp) prober = std::make_unique<Prober>(fd, argv[1], writer);

    receiver.flush();  // anything matched between the bind and now
    if (!send_ready(channel, ringBytes, memfd, eventFd))
        return fail(kExitHandOver, "handing over", errno);
    close(memfd);

    for (;;) {
        pollfd p[2] = {{channel, POLLIN, 0}, {fd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return fail(kExitProtocol, "poll", errno);
        }
        if (p[1].revents & POLLIN) receiver.receive(writer);
        if (p[0].revents != 0) {
            int status = 0;
            if (!serve_requests(channel, receiver, writer, prober.get(), &status)) return status;
        }
        if (writer.damaged()) return fail(kExitProtocol, "ring position damaged");
        if (p[1].revents & POLLIN) {
            std::atomic_ref<uint64_t>(header->drops)
                .store(receiver.drops() + writer.drops(), std::memory_order_relaxed);
        }
        if (writer.takeAdded()) {
            const uint64_t one64 = 1;
            if (write(eventFd, &one64, sizeof one64) < 0 && errno != EAGAIN) {
                return fail(kExitProtocol, "eventfd", errno);
            }
        }
    }
}
