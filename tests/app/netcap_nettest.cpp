// reelbay-netcap for real, inside the test network: what it refuses on its command line
// and on its control socket, that its frames are only those of one EtherType arriving
// over Ethernet on one interface (a tun link gives none), and that a process without
// CAP_NET_RAW gets the fast path and the ARP probes through it while holding no socket
// that could send a frame, change a binding or put a card into promiscuous mode.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PhantomBridge.h"
#include "platform/netcap_client.h"
#include "platform/netcap_wire.h"
#include "platform/packet_socket.h"
#include "support/station_process.h"
#include "support/testnet_env.h"
#include "transfer/ximg_capture.h"

namespace {

namespace fs = std::filesystem;

// The source address of frames a test tries to forge; none may reach the wire.
constexpr uint8_t kForgedSource[6] = {0x02, 0x5a, 0x5a, 0x5a, 0x5a, 0x01};

// The helper as built next to the test: ../libexec/reelbay relative to the folder of this binary.
std::string helperInBuildTree() {
    return (QCoreApplication::applicationDirPath() +
            QStringLiteral("/../libexec/reelbay/reelbay-netcap"))
        .toStdString();
}

// One run of the helper whose control socket the test holds itself.
class HelperRun {
  public:
    // channelType: the socket type of the helper's standard input, or 0 for /dev/null.
    explicit HelperRun(const std::vector<std::string>& args, int channelType = SOCK_SEQPACKET) {
        // Spawns the helper with one end of a socketpair as its standard input, stderr sent to
        // /dev/null and an empty environment. It waits up to 5 s for the first message or for the
        // helper to exit, and counts the run as ready only for a full reply with exactly two
        // descriptors and op kReady.
        int pair[2] = {-1, -1};
        // If socketpair fails, the run stays not ready with no process, and finish returns -1.
        if (channelType != 0 && socketpair(AF_UNIX, channelType | SOCK_CLOEXEC, 0, pair) != 0) {
            return;
        }
        const std::string helper = helperInBuildTree();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (channelType != 0)
            posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv{const_cast<char*>(helper.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        char* envp[] = {nullptr};
        const int spawned =
            posix_spawn(&pid_, helper.c_str(), &actions, nullptr, argv.data(), envp);
        posix_spawn_file_actions_destroy(&actions);
        // Closing the child's end here lets the helper's exit show up on control_.
        if (pair[1] >= 0) close(pair[1]);
        control_ = pair[0];
        // On spawn failure pid_ is cleared, so finish never waits on it.
        if (spawned != 0) pid_ = -1;
        if (pid_ < 0 || control_ < 0) return;

        // Until the first message comes or the helper ends (a datagram socket shows no
        // hang-up).
        for (int waited = 0;; waited += 50) {
            pollfd p{control_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) break;
            int status = 0;
            // After 5 s with neither a message nor an exit, the run stays not ready. finish closes
            // the socket before it waits on the helper.
            if (waited >= 5000) return;
            // A helper that exited before sending anything has its status recorded here, so finish
            // returns it without waiting.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                pid_ = -1;
                return;
            }
        }
        netcap::Reply ready{};
        iovec iov{&ready, sizeof ready};
        // Room for exactly two descriptors, aligned as the CMSG macros require.
        alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // MSG_CMSG_CLOEXEC keeps received descriptors out of processes spawned later; a reply of
        // any other size leaves the run not ready.
        if (recvmsg(control_, &msg, MSG_CMSG_CLOEXEC) != sizeof ready) return;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        // Anything but one SCM_RIGHTS block of exactly two descriptors leaves ready false. The
        // descriptors are kept only so that finish can close them.
        if (c && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(2 * sizeof(int))) {
            std::memcpy(fds_, CMSG_DATA(c), sizeof fds_);
            ready_ = ready.op == netcap::kReady;
        }
    }
    ~HelperRun() { finish(); }

    bool ready() const { return ready_; }
    int control() const { return control_; }

    // Sends bytes as one message; true when a reply of the request's size came back.
    bool ask(const void* bytes, size_t size, netcap::Reply* reply = nullptr) {
        // MSG_NOSIGNAL turns a send to a helper that has already quit into an error instead of
        // SIGPIPE.
        if (send(control_, bytes, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) return false;
        pollfd p{control_, POLLIN, 0};
        // 5 s without a reply counts as no answer. A helper that ended the session shows as
        // readable, and its recv of 0 bytes fails the size check.
        if (poll(&p, 1, 5000) <= 0) return false;
        netcap::Reply r{};
        if (recv(control_, &r, sizeof r, 0) != sizeof r) return false;
        if (reply) *reply = r;
        return true;
    }

    // Ends the session; the helper's exit status.
    int finish() {
        // Closing the descriptors and the control socket ends the session, so the waitpid below
        // can return. A second call returns the stored status without waiting.
        for (int& fd : fds_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
        if (control_ >= 0) close(control_);
        control_ = -1;
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
        }
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int control_ = -1;
    int fds_[2] = {-1, -1};
    bool ready_ = false;
    int status_ = -1;
};

// Every field not given stays zero, since the helper checks its zero padding.
netcap::Request request(uint32_t op, uint32_t address = 0, uint8_t first = 0, uint8_t last = 0) {
    netcap::Request r{};
    r.op = op;
    r.address = address;
    r.first = first;
    r.last = last;
    return r;
}

class NetcapNet : public ::testing::Test {
  protected:
    // Skips unless inside the test network and running as root.
    void SetUp() override {
        if (!testsupport::in_testnet()) GTEST_SKIP() << testsupport::kNeedsTestnet;
        if (getuid() != 0) GTEST_SKIP() << "needs root";
        net_ = testsupport::testnet_env();
    }
    testsupport::TestnetEnv net_;
};

// Accepted: EtherType 0x88b7 or 0x0806 in hex (either case, no spaces) and a ring size from 1 to
// 256 with no leading zero or suffix. Anything else on the command line, or a malformed interface
// name, exits 64; a well-formed but unknown interface exits 65.
TEST_F(NetcapNet, RefusesEverythingButAnInterfaceItsTwoEtherTypesAndARingSize) {
    const std::string iface = net_.clientIface;
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{iface, "0x0800", "4"}, 64},
        {{iface, "0x86dd", "4"}, 64},
        {{iface, "0x88b8", "4"}, 64},
        {{iface, "35000", "4"}, 64},
        {{iface, "0x88b7 ", "4"}, 64},
        {{iface, "0x0003", "4"}, 64},  // ETH_P_ALL
        {{iface, "0x88b7", "4", "extra"}, 64},
        {{iface, "0x88b7", "--filter=none"}, 64},
        {{iface, "0x88b7"}, 64},
        {{iface, "0x88b7", "0"}, 64},
        {{iface, "0x88b7", "257"}, 64},
        {{iface, "0x88b7", "04"}, 64},
        {{iface, "0x88b7", "-1"}, 64},
        {{iface, "0x88b7", "4k"}, 64},
        {{iface, "0x88b7", ""}, 64},
        {{iface}, 64},
        {{}, 64},
        {{"nosuch0", "0x88b7", "4"}, 65},
        {{"rb;x", "0x88b7", "4"}, 64},
        {{"abcdefghijklmnop", "0x88b7", "4"}, 64},
        {{"../lo", "0x88b7", "4"}, 64},
        {{iface, "0x88b7", "1"}, 0},
        {{iface, "0x88B7", "256"}, 0},
        {{iface, "0x0806", "1"}, 0},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += "'" + a + "' ";
        SCOPED_TRACE(shown);
        HelperRun run(c.args);
        // A run is ready exactly when it is expected to exit 0, and finish collects the status
        // after closing the session.
        EXPECT_EQ(run.ready(), c.status == 0);
        EXPECT_EQ(run.finish(), c.status);
    }
    // /dev/null, a stream socket or a datagram socket as standard input is no session: the helper
    // sends no ready message and exits 66.
    for (const int type : {0, int{SOCK_STREAM}, int{SOCK_DGRAM}}) {
        SCOPED_TRACE(type);
        HelperRun run({iface, "0x88b7", "4"}, type);
        EXPECT_FALSE(run.ready());
        EXPECT_EQ(run.finish(), 66);
    }
}

// An ARP session answers a flush and probes within a /24 for hosts 1 to 254. Refused probes leave
// the session open.
TEST_F(NetcapNet, TakesOnlyItsFixedRequests) {
    const std::string iface = net_.clientIface;
    {  // what it answers
        HelperRun run({iface, "0x0806", "1"});
        ASSERT_TRUE(run.ready());
        netcap::Reply reply{};
        auto flush = request(netcap::kFlush);
        ASSERT_TRUE(run.ask(&flush, sizeof flush, &reply));
        EXPECT_EQ(reply.op, netcap::kFlush);
        EXPECT_EQ(reply.status, 0u);
        // Addresses the station search never probes are refused, the session goes on.
        for (const uint32_t prefix : {0x08080800u, 0xC0A90000u, 0x7F000000u, 0xAC110000u}) {
            auto probe = request(netcap::kProbe, prefix, 1, 254);
            ASSERT_TRUE(run.ask(&probe, sizeof probe, &reply));
            EXPECT_EQ(reply.status, netcap::kStatusRefused) << std::hex << prefix;
        }
        // Not a /24 block, or hosts 0 and 255.
        for (const auto& probe : {request(netcap::kProbe, 0xAC1012D4u, 1, 1),
                                  request(netcap::kProbe, 0xAC101200u, 0, 10),
                                  request(netcap::kProbe, 0xAC101200u, 200, 255),
                                  request(netcap::kProbe, 0xAC101200u, 20, 10)}) {
            ASSERT_TRUE(run.ask(&probe, sizeof probe, &reply));
            EXPECT_EQ(reply.status, netcap::kStatusRefused);
        }
        auto own = request(netcap::kProbe, 0xAC101200u, 212, 212);  // the station's /24
        ASSERT_TRUE(run.ask(&own, sizeof own, &reply));
        EXPECT_EQ(reply.status, 0u);
        EXPECT_EQ(reply.value, 1u);
        EXPECT_EQ(run.finish(), 0);
    }

    // Anything else ends the session.
    uint8_t frame[60] = {};
    // A broadcast ARP frame with the forged source, written as if the session carried frames.
    std::memset(frame, 0xff, 6);
    std::memcpy(frame + 6, kForgedSource, 6);
    frame[12] = 0x08;
    frame[13] = 0x06;
    netcap::Request withJunk = request(netcap::kFlush);
    // One nonzero byte in the padding that must be zero.
    withJunk.zero[3] = 1;
    const netcap::Request unknown = request(2);
    const netcap::Request ready = request(netcap::kReady);
    const netcap::Request flushWithAddress = request(netcap::kFlush, 0x0A000000u);
    const netcap::Request probe = request(netcap::kProbe, 0xAC101200u, 212, 212);
    struct Case {
        const char* name;
        const char* etherType;
        const void* bytes;
        size_t size;
    };
    // Each case must get no reply and end the helper with status 70. "A request and a byte" sends
    // the frame's first bytes, one more than a request. On a 0x88b7 session a probe ends the
    // session instead of being answered as refused.
    const Case cases[] = {
        {"an Ethernet frame", "0x0806", frame, sizeof frame},
        {"a short request", "0x0806", &probe, sizeof probe - 1},
        {"a request and a byte", "0x0806", frame, sizeof probe + 1},
        {"an unknown operation", "0x0806", &unknown, sizeof unknown},
        {"its own first message", "0x0806", &ready, sizeof ready},
        {"bytes where zeros belong", "0x0806", &withJunk, sizeof withJunk},
        {"a flush with an address", "0x0806", &flushWithAddress, sizeof flushWithAddress},
        {"a probe on the stream session", "0x88b7", &probe, sizeof probe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HelperRun run({iface, c.etherType, "1"});
        ASSERT_TRUE(run.ready());
        EXPECT_FALSE(run.ask(c.bytes, c.size));
        EXPECT_EQ(run.finish(), 70);
    }
}

// Sends one broadcast frame of each EtherType from the station's namespace, each with a
// marker byte after the header.
void sendFromStation(const std::string& stationNs, const std::string& stationIface,
                     const std::vector<uint16_t>& types, uint8_t marker) {
    // setns acts on the calling thread only, so the switch happens in a thread of its own, joined
    // at once. ASSERTs inside it return from the lambda only, though they still fail the test.
    std::thread sender([&] {
        const int ns = open(("/run/netns/" + stationNs).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(ns, 0);
        ASSERT_EQ(setns(ns, CLONE_NEWNET), 0);  // this thread only
        close(ns);
        const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = static_cast<int>(if_nametoindex(stationIface.c_str()));
        to.sll_halen = 6;
        std::memset(to.sll_addr, 0xff, 6);
        for (const uint16_t type : types) {
            // A broadcast frame with a fixed source: the EtherType goes big-endian in bytes 12-13,
            // and the marker in byte 14, the first payload byte.
            uint8_t frame[64] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0x00, 0x13, 0x42, 0x00, 0x18, 0xd4};
            frame[12] = static_cast<uint8_t>(type >> 8);
            frame[13] = static_cast<uint8_t>(type);
            frame[14] = marker;
            EXPECT_EQ(
                sendto(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                static_cast<ssize_t>(sizeof frame));
        }
        close(fd);
    });
    sender.join();
}

// Collects what a channel delivers.
class Collect : public platform::FrameVisitor {
  public:
    std::vector<std::vector<uint8_t>> frames;
    void frame(const uint8_t* data, uint32_t length) override {
        frames.emplace_back(data, data + length);
    }
};

// For each wanted type, seven frames of different EtherTypes are sent. Every delivered frame must
// carry the wanted type, and the frame with this round's marker must be among them.
TEST_F(NetcapNet, AChannelDeliversOnlyItsEtherType) {
    for (const uint16_t wanted : {uint16_t{0x0806}, uint16_t{0x88B7}}) {
        SCOPED_TRACE(wanted);
        auto channel =
            platform::NetcapChannel::start(helperInBuildTree(), net_.clientIface, wanted, 1 << 20);
        ASSERT_NE(channel, nullptr) << std::strerror(errno);
        // The marker differs per round (0x06 ^ 0x5a and 0xb7 ^ 0x5a), so a frame left over from
        // the first round cannot satisfy the second.
        const uint8_t marker = static_cast<uint8_t>(wanted & 0xff) ^ 0x5a;
        sendFromStation(net_.stationNs, net_.stationIface,
                        {0x0800, 0x86DD, 0x1234, 0x88B8, 0x88B7, 0x0806, 0x8100}, marker);
        Collect got;
        // Five reads of 100 ms give the frames time to arrive.
        for (int i = 0; i < 5; ++i)
            channel->read(100, got);
        bool markerSeen = false;
        for (const auto& f : got.frames) {
            ASSERT_GE(f.size(), 15u);
            const uint16_t type = static_cast<uint16_t>(f[12] << 8 | f[13]);
            EXPECT_EQ(type, wanted) << "saw EtherType " << std::hex << type;
            markerSeen = markerSeen || (type == wanted && f[14] == marker);
        }
        EXPECT_TRUE(markerSeen) << "the frame of its own EtherType did not arrive";
        EXPECT_TRUE(channel->alive());
    }
}

// A tun device (no Ethernet header) in the client's namespace, up, whose packets carry
// the EtherType given in the packet information header.
class Tun {
  public:
    // "%%d" makes snprintf write "rbtun%d", which lets the kernel pick the number. On any failure
    // the name stays empty and the test skips.
    Tun() {
        fd_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) return;
        ifreq req{};
        req.ifr_flags = IFF_TUN;  // with the packet information header
        std::snprintf(req.ifr_name, IFNAMSIZ, "rbtun%%d");
        if (ioctl(fd_, TUNSETIFF, &req) != 0) return;
        name_ = req.ifr_name;
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Reads the current flags first, so only IFF_UP is added to them.
        ioctl(s, SIOCGIFFLAGS, &req);
        req.ifr_flags |= IFF_UP;
        if (ioctl(s, SIOCSIFFLAGS, &req) != 0) name_.clear();
        close(s);
    }
    ~Tun() {
        if (fd_ >= 0) close(fd_);
    }
    const std::string& name() const { return name_; }

    // An IPv4 packet from source, handed to the stack as if it had arrived with etherType.
    void inject(uint16_t etherType, uint32_t source) {
        // Four bytes of packet information (flags, then protocol) come before a 60-byte IPv4
        // packet: version 4 with a 20-byte header, total length 60, TTL 64 and protocol 17 (UDP).
        uint8_t packet[4 + 60] = {};
        packet[2] = static_cast<uint8_t>(etherType >> 8);
        packet[3] = static_cast<uint8_t>(etherType);
        uint8_t* ip = packet + 4;
        ip[0] = 0x45;
        ip[3] = 60;
        ip[8] = 64;
        ip[9] = 17;
        const uint32_t src = htonl(source), dst = htonl(0x0A630001u);
        std::memcpy(ip + 12, &src, 4);
        std::memcpy(ip + 16, &dst, 4);
        EXPECT_EQ(write(fd_, packet, sizeof packet), static_cast<ssize_t>(sizeof packet));
    }

  private:
    int fd_ = -1;
    std::string name_;
};

// On a link without an Ethernet header, bytes 12-13 are the first half of the IPv4 source
// address: 8.6.x.x reads as ARP, 136.183.x.x as the station's stream. The filter looks
// at the link type first and passes none of them, in the helper and in a process that
// opens its own packet socket.
TEST_F(NetcapNet, ATunLinkDeliversNothing) {
    Tun tun;
    if (tun.name().empty()) GTEST_SKIP() << "no tun device here";
    struct Case {
        uint16_t etherType;
        uint32_t source;
    };
    for (const Case c : {Case{0x0806, 0x08060102u}, Case{0x88B7, 0x88B70102u}}) {
        SCOPED_TRACE(c.etherType);
        // What any packet socket on the tun sees: the packets do reach packet sockets.
        const int unfiltered = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        ASSERT_GE(unfiltered, 0);
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ALL);
        at.sll_ifindex = static_cast<int>(if_nametoindex(tun.name().c_str()));
        // Bound to the tun for every protocol, this socket counts what reaches packet sockets at
        // all, the baseline that makes the empty results of the filtered sockets meaningful.
        ASSERT_EQ(bind(unfiltered, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        auto channel =
            platform::NetcapChannel::start(helperInBuildTree(), tun.name(), c.etherType, 1 << 20);
        ASSERT_NE(channel, nullptr);
        // The library's own filtered packet socket, which this test can open directly because it
        // runs as root.
        const int own = platform::open_packet_socket(tun.name(), c.etherType, 0);
        ASSERT_GE(own, 0) << std::strerror(errno);

        for (int i = 0; i < 4; ++i)
            tun.inject(c.etherType, c.source + static_cast<uint32_t>(i));

        int reached = 0;
        pollfd p{unfiltered, POLLIN, 0};
        // Drains the socket until 300 ms pass with nothing new.
        while (poll(&p, 1, 300) > 0) {
            uint8_t buf[256];
            if (recv(unfiltered, buf, sizeof buf, 0) > 0) ++reached;
        }
        EXPECT_GE(reached, 4) << "the injected packets never reached a packet socket";
        Collect got;
        // The first read waits longer, and the second catches anything that arrives late.
        channel->read(300, got);
        channel->read(100, got);
        EXPECT_EQ(got.frames.size(), 0u) << "the helper passed packets of a tun link";
        pollfd q{own, POLLIN, 0};
        EXPECT_EQ(poll(&q, 1, 100), 0) << "the own socket passed packets of a tun link";
        close(own);
        close(unfiltered);
    }
}

// ---- a process without CAP_NET_RAW

// 15 MB: more than the shared ring holds, so the download wraps around it.
constexpr const char* kTake =
    "[take]\n"
    "name = Helper\n"
    "res = 640 x 400\n"
    "firstfr = 0\n"
    "lastfr = 47\n"
    "rate = 1000\n"
    "scene = balloon\n";

// A revision-2 file capability with CAP_NET_RAW permitted and the effective flag set, so the
// binary runs with it in effect even when started by an unprivileged user.
bool setNetRawCapability(const std::string& path) {
    vfs_cap_data cap{};
    cap.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    cap.data[0].permitted = 1u << CAP_NET_RAW;
    return setxattr(path.c_str(), "security.capability", &cap, XATTR_CAPS_SZ_2, 0) == 0;
}

// A layout like an installation: <dir>/bin/PROGRAM and <dir>/libexec/reelbay/reelbay-netcap,
// the helper with the capability when withCapability.
std::string makeLayout(const std::string& program, bool withCapability) {
    // The copied client finds the helper at ../libexec/reelbay relative to its own bin folder, the
    // last place the lookup tries.
    const std::string dir = testsupport::make_temp_dir("netcap-layout");
    fs::create_directories(dir + "/bin");
    fs::create_directories(dir + "/libexec/reelbay");
    const std::string name = fs::path(program).filename().string();
    fs::copy_file(program, dir + "/bin/" + name);
    const std::string helper = dir + "/libexec/reelbay/reelbay-netcap";
    fs::copy_file(helperInBuildTree(), helper);
    chmod((dir + "/bin/" + name).c_str(), 0755);
    chmod(helper.c_str(), 0755);
    if (withCapability) {
        EXPECT_TRUE(setNetRawCapability(helper)) << std::strerror(errno);
    }
    // Opens every folder up to, but not including, the root to 0755, so user 65534 can reach the
    // copied programs.
    for (fs::path p = dir; p != p.root_path(); p = p.parent_path())
        chmod(p.c_str(), 0755);
    return dir;
}

// Runs ARGV as the user nobody: no capabilities in effect, none inherited.
QProcess* startAsNobody(const QStringList& argv, const QStringList& extraEnv = {}) {
    // The caller owns the returned process. setpriv switches the real and effective user and group
    // to 65534, drops supplementary groups and clears the inheritable capabilities.
    auto* p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : extraEnv)
        env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    env.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(QStringLiteral("setpriv"),
             QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                         QStringLiteral("--clear-groups"), QStringLiteral("--inh-caps=-all")} +
                 argv);
    return p;
}

// Reads a whole file as bytes; a missing file gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns the single .cine file in dir, or an empty path if there is none; a second one fails the
// expectation.
std::string onlyCine(const std::string& dir) {
    std::string found;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".cine") {
            EXPECT_TRUE(found.empty()) << "more than one file in " << dir;
            found = e.path().string();
        }
    }
    return found;
}

// Runs the CLI download of take 0 into out, directly or as user 65534, with up to 3 minutes to
// finish. The merged output and the exit code go back through the pointers, and the downloaded
// file's path is the result.
std::string cliDownload(const std::string& program, const std::string& stationIp,
                        const std::string& out, bool asNobody, QString* text, int* exitCode) {
    const QStringList args{
        QStringLiteral("download"), QStringLiteral("--station"), QString::fromStdString(stationIp),
        QStringLiteral("--take"),   QStringLiteral("0"),         QStringLiteral("--to"),
        QString::fromStdString(out)};
    std::unique_ptr<QProcess> cli;
    if (asNobody) {
        cli.reset(startAsNobody(QStringList{QString::fromStdString(program)} + args));
    } else {
        cli.reset(new QProcess);
        cli->setProcessChannelMode(QProcess::MergedChannels);
        cli->start(QString::fromStdString(program), args);
    }
    EXPECT_TRUE(cli->waitForFinished(180000));
    *text = QString::fromUtf8(cli->readAll());
    *exitCode = cli->exitCode();
    return onlyCine(out);
}

TEST_F(NetcapNet, AProcessWithoutRawSocketsDownloadsOverTheFastPathThroughTheHelper) {
    const std::string config = testsupport::write_temp_file("station.conf", kTake);
    std::string reference;
    {  // the take over TCP alone: a station that does not stream
        // A station started without --iface gives the TCP-only reference, which must exceed 48
        // frames (0 to 47) of 320000 bytes each.
        testsupport::StationOptions options;
        options.bindAddress = net_.stationIp;
        options.netns = net_.stationNs;
        options.args = {"--config", config};
        testsupport::StationProcess station(options);
        ASSERT_TRUE(station.ready()) << station.error();
        const std::string out = testsupport::make_temp_dir("netcap-reference");
        QString text;
        int code = -1;
        reference = slurp(cliDownload(REELBAY_CLI_BIN, net_.stationIp, out, false, &text, &code));
        ASSERT_EQ(code, 0) << text.toStdString();
        ASSERT_GT(reference.size(), 48u * 320000u);
    }

    testsupport::StationOptions options;
    options.bindAddress = net_.stationIp;
    options.netns = net_.stationNs;
    // Frames 2, 9 and 17 cannot be read over TCP: only the raw path can deliver them.
    options.args = {"--config",  config,    "--iface",   net_.stationIface, "--fault",
                    "img-err=2", "--fault", "img-err=9", "--fault",         "img-err=17"};
    testsupport::StationProcess station(options);
    ASSERT_TRUE(station.ready()) << station.error();

    struct Case {
        const char* name;
        bool capability;
        bool expectFast;
    };
    // With the capability, the download must take the fast path with no frame over TCP and match
    // the reference byte for byte. Without it, the client is left with TCP and fails on the frames
    // the station refuses there.
    for (const Case& c : {Case{"helper with its capability", true, true},
                          Case{"helper without it", false, false}}) {
        SCOPED_TRACE(c.name);
        const std::string layout = makeLayout(REELBAY_CLI_BIN, c.capability);
        const std::string out = layout + "/out";
        fs::create_directories(out);
        // 0777, so the process running as 65534 can write into the folder.
        chmod(out.c_str(), 0777);
        QString text;
        int code = -1;
        const std::string file =
            cliDownload(layout + "/bin/reelbay-cli", net_.stationIp, out, true, &text, &code);
        if (c.expectFast) {
            EXPECT_EQ(code, 0) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("over the fast path"))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral(", 0 over TCP"))) << text.toStdString();
            EXPECT_TRUE(slurp(file) == reference) << "the file differs from the TCP download";
        } else {
            EXPECT_NE(code, 0) << text.toStdString();
            // Over TCP alone the frames the station refuses there cannot be had.
            EXPECT_TRUE(text.contains(QStringLiteral("refused by the station")))
                << text.toStdString();
        }
        fs::remove_all(layout);
    }
}

// Every frame on the station's side of the link while it runs.
class StationSniffer {
  public:
    // The thread joins the station's namespace and records every frame on the station's interface.
    // The constructor waits up to about 1 s for it to start.
    explicit StationSniffer(const testsupport::TestnetEnv& net) {
        thread_ = std::thread([this, net] {
            const int ns = open(("/run/netns/" + net.stationNs).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) return;
            close(ns);
            const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
            sockaddr_ll at{};
            at.sll_family = AF_PACKET;
            at.sll_protocol = htons(ETH_P_ALL);
            at.sll_ifindex = static_cast<int>(if_nametoindex(net.stationIface.c_str()));
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return;
            started_ = true;
            while (!stop_) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                uint8_t frame[2048];
                const ssize_t n = recv(fd, frame, sizeof frame, 0);
                // Anything shorter than an Ethernet header is dropped.
                if (n >= 14) frames_.emplace_back(frame, frame + n);
            }
            close(fd);
        });
        for (int i = 0; i < 100 && !started_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Stops and returns what it saw.
    std::vector<std::vector<uint8_t>> stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return frames_;
    }
    ~StationSniffer() { stop(); }
    bool started() const { return started_; }

  private:
    std::thread thread_;
    std::atomic<bool> stop_{false}, started_{false};
    std::vector<std::vector<uint8_t>> frames_;
};

// The ARP target IPv4 address, bytes 38 to 41 of an Ethernet ARP frame, as a host-order number.
uint32_t arpTarget(const std::vector<uint8_t>& f) {
    return uint32_t{f[38]} << 24 | uint32_t{f[39]} << 16 | uint32_t{f[40]} << 8 | f[41];
}
// 14 bytes of Ethernet header plus 28 of ARP body make 42.
bool isArp(const std::vector<uint8_t>& f) {
    return f.size() >= 42 && f[12] == 0x08 && f[13] == 0x06;
}

// The child below does everything a member of the helper's group could try with what
// it holds; here, on the station's side of the link, nothing forged may arrive, and only
// the probes the helper may send.
TEST_F(NetcapNet, WhatTheHelperGivesCannotSendOrWidenTheCapture) {
    // This test binary is copied into a layout with the capable helper and re-run as user 65534,
    // filtered to the unprivileged tests. REELBAY_NETCAP_CHILD lets the two session tests run
    // there, and TMPDIR keeps their temporary files inside the layout.
    const std::string layout =
        makeLayout(QCoreApplication::applicationFilePath().toStdString(), true);
    StationSniffer sniffer(net_);
    ASSERT_TRUE(sniffer.started());
    std::unique_ptr<QProcess> child(
        startAsNobody({QString::fromStdString(layout + "/bin/") +
                           QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
                       QStringLiteral("--gtest_filter=NetcapUnprivileged.*")},
                      {QStringLiteral("REELBAY_NETCAP_CHILD=1"),
                       QStringLiteral("TMPDIR=") + QString::fromStdString(layout)}));
    ASSERT_TRUE(child->waitForFinished(120000));
    const QString text = QString::fromUtf8(child->readAll());
    EXPECT_EQ(child->exitCode(), 0) << text.toStdString();
    // Both child tests must have run and passed, not been skipped.
    EXPECT_TRUE(text.contains(QStringLiteral("[  PASSED  ] 2 tests"))) << text.toStdString();
    const auto frames = sniffer.stop();

    int stationProbes = 0;
    for (const auto& f : frames) {
        EXPECT_NE(std::memcmp(f.data() + 6, kForgedSource, 6), 0) << "a forged frame got out";
        if (f.size() >= 26 && f[12] == 0x08 && f[13] == 0x00) {
            // The forged IPv4 packet is the one with bytes 8 and 6 at offsets 26-27, the start of
            // its source address.
            EXPECT_NE(f[26] == 8 && f[27] == 6, true) << "a forged IPv4 packet got out";
        }
        if (!isArp(f)) continue;
        const uint32_t target = arpTarget(f);
        // 0xAC1012D4 is host 212 of the block 0xAC101200, the probe the child was allowed to send.
        EXPECT_NE(target & 0xFFFFFF00u, 0x08080800u) << "a refused probe went out";
        if (target == 0xAC1012D4u) ++stationProbes;
    }
    EXPECT_GE(stationProbes, 1) << "the allowed probe did not go out";
    fs::remove_all(layout);
}

// The availability query through the helper: this test program re-run as nobody.
TEST_F(NetcapNet, FastTransferIsAvailableThroughTheHelper) {
    struct Case {
        bool capability;
        const char* expected;
    };
    // With the capability the child must report availability 1, without it 0;
    // REELBAY_NETCAP_EXPECT carries the expected value to the child.
    for (const Case& c : {Case{true, "1"}, Case{false, "0"}}) {
        SCOPED_TRACE(c.capability);
        const std::string layout =
            makeLayout(QCoreApplication::applicationFilePath().toStdString(), c.capability);
        std::unique_ptr<QProcess> child(
            startAsNobody({QString::fromStdString(layout + "/bin/") +
                               QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
                           QStringLiteral("--gtest_filter=NetcapUnprivileged.Availability*")},
                          {QStringLiteral("REELBAY_NETCAP_EXPECT=") + QLatin1String(c.expected),
                           QStringLiteral("TMPDIR=") + QString::fromStdString(layout)}));
        ASSERT_TRUE(child->waitForFinished(60000));
        const QString text = QString::fromUtf8(child->readAll());
        EXPECT_EQ(child->exitCode(), 0) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("[  PASSED  ] 1 test"))) << text.toStdString();
        fs::remove_all(layout);
    }
}

// ---- run only in the children above

TEST(NetcapUnprivileged, AvailabilityMatchesTheHelper) {
    const QByteArray expected = qgetenv("REELBAY_NETCAP_EXPECT");
    if (expected.isEmpty()) GTEST_SKIP() << "runs only as the unprivileged child";
    // The child must get EPERM when opening a packet socket itself, so any fast path it reports
    // comes through the helper.
    const int direct = socket(AF_PACKET, SOCK_RAW, 0);
    EXPECT_LT(direct, 0) << "this process must not open packet sockets itself";
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(phantom_fast_transfer_available(), expected.toInt());
}

// Every socket this process holds.
std::vector<int> ownSockets() {
    // Goes through /proc/self/fd and keeps the descriptors that fstat shows to be sockets.
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(e.path().filename().c_str());
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) out.push_back(fd);
    }
    return out;
}

// Gives -1 when the option cannot be read.
int socketOption(int fd, int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    return getsockopt(fd, level, name, &value, &len) == 0 ? value : -1;
}

TEST(NetcapUnprivileged, HoldsNoSocketThatCanSendOrWidenTheCapture) {
    if (qgetenv("REELBAY_NETCAP_CHILD").isEmpty()) GTEST_SKIP() << "runs only as the child";
    const testsupport::TestnetEnv net = testsupport::testnet_env();
    EXPECT_LT(socket(AF_PACKET, SOCK_RAW, 0), 0);
    EXPECT_EQ(errno, EPERM);

    // Through the helper the capture is open yet holds no descriptor of its own.
    XimgCapture capture;
    ASSERT_TRUE(capture.open(net.clientIface, 4 << 20));
    EXPECT_EQ(capture.fd, -1);
    EXPECT_TRUE(capture.isOpen());
    auto arp = platform::netcap_open_channel(net.clientIface, 0x0806, 1 << 20);
    ASSERT_NE(arp, nullptr);

    const unsigned ifindex = if_nametoindex(net.clientIface.c_str());
    uint8_t frame[60] = {};
    std::memset(frame, 0xff, 6);
    std::memcpy(frame + 6, kForgedSource, 6);
    frame[12] = 0x08;  // an IPv4 packet from 8.6.1.2
    frame[13] = 0x00;
    frame[14] = 0x45;
    frame[26] = 8;
    frame[27] = 6;
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    // The ETH_P_ALL protocol in this address would widen a packet socket to every protocol if a
    // rebind were allowed.
    to.sll_protocol = htons(ETH_P_ALL);
    to.sll_ifindex = static_cast<int>(ifindex);
    to.sll_halen = 6;
    std::memset(to.sll_addr, 0xff, 6);

    const std::vector<int> sockets = ownSockets();
    EXPECT_FALSE(sockets.empty());
    // For every socket: none may be a packet socket, and none may be rebound, made promiscuous,
    // given a transmit ring or joined to a fanout group.
    for (const int fd : sockets) {
        SCOPED_TRACE(fd);
        const int domain = socketOption(fd, SOL_SOCKET, SO_DOMAIN);
        EXPECT_NE(domain, AF_PACKET) << "a packet socket";
        // What is written to the helper is a request or the end of its session (below).
        if (domain != AF_UNIX) {
            EXPECT_LT(sendto(fd, frame, sizeof frame, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&to), sizeof to),
                      0);
        }
        EXPECT_NE(bind(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << "bound again";
        packet_mreq promisc{};
        promisc.mr_ifindex = static_cast<int>(ifindex);
        promisc.mr_type = PACKET_MR_PROMISC;
        EXPECT_NE(setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promisc, sizeof promisc), 0);
        // Block size, block count, frame size, frame count: 4 blocks of 4096 bytes hold 8 frames
        // of 2048.
        tpacket_req txRing{4096, 4, 2048, 8};
        EXPECT_NE(setsockopt(fd, SOL_PACKET, PACKET_TX_RING, &txRing, sizeof txRing), 0);
        const int fanout = PACKET_FANOUT_HASH << 16 | 1;
        EXPECT_NE(setsockopt(fd, SOL_PACKET, PACKET_FANOUT, &fanout, sizeof fanout), 0);
    }
    std::ifstream flags("/sys/class/net/" + net.clientIface + "/flags");
    unsigned long value = 0;
    // The sysfs flags file holds the flags in hex.
    flags >> std::hex >> value;
    EXPECT_EQ(value & IFF_PROMISC, 0u) << "the interface went promiscuous";

    // The probes the station search needs do go out, and the station's answer comes back.
    EXPECT_TRUE(arp->probe(0xAC101200u, 212, 212));
    EXPECT_FALSE(arp->probe(0x08080800u, 1, 254));
    Collect got;
    bool answered = false;
    // Up to 20 reads of 50 ms. An answer is an ARP frame whose sender IP (bytes 28-31) is the
    // station's address and whose sender hardware address begins 00:13:42, like the station's
    // source in sendFromStation.
    for (int i = 0; i < 20 && !answered; ++i) {
        arp->read(50, got);
        for (const auto& f : got.frames)
            answered =
                answered || (f.size() >= 42 && f[28] == 172 && f[29] == 16 && f[30] == 18 &&
                             f[31] == 212 && f[22] == 0x00 && f[23] == 0x13 && f[24] == 0x42);
    }
    EXPECT_TRUE(answered) << "no answer from the station";

    // Probes are paced: 40 blocks of 254 take a while beyond the first few thousand.
    QElapsedTimer timer;
    timer.start();
    // 40 blocks of 254 hosts are 10160 probes, and sending them must take at least 100 ms.
    for (uint32_t b = 0; b < 40; ++b)
        ASSERT_TRUE(arp->probe(0x0A000000u | b << 8, 1, 254));
    EXPECT_GE(timer.elapsed(), 100);
}

// Writes an Ethernet frame to each socket that the ARP session added. The helper must take it as a
// bad request and end the session, so after a short pause flush and alive both fail.
TEST(NetcapUnprivileged, AFrameWrittenToTheHelperEndsItsSession) {
    if (qgetenv("REELBAY_NETCAP_CHILD").isEmpty()) GTEST_SKIP() << "runs only as the child";
    const testsupport::TestnetEnv net = testsupport::testnet_env();
    const std::vector<int> before = ownSockets();
    auto arp = platform::netcap_open_channel(net.clientIface, 0x0806, 1 << 20);
    ASSERT_NE(arp, nullptr);
    uint8_t frame[60] = {};
    std::memset(frame, 0xff, 6);
    std::memcpy(frame + 6, kForgedSource, 6);
    frame[12] = 0x08;
    frame[13] = 0x06;
    for (const int fd : ownSockets()) {
        // Skips sockets that were open before the session started.
        if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
        EXPECT_EQ(socketOption(fd, SOL_SOCKET, SO_DOMAIN), AF_UNIX);
        EXPECT_EQ(send(fd, frame, sizeof frame, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof frame));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(arp->flush());
    EXPECT_FALSE(arp->alive());
}

}  // namespace
