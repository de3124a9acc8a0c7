// reelbay-netcap for real, as root inside the test network: what it refuses, that the
// socket it hands over keeps its locked filter even when bound again to every protocol,
// and that a process without CAP_NET_RAW gets the fast path through it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PhantomBridge.h"
#include "platform/netcap_client.h"
#include "support/station_process.h"
#include "support/testnet_env.h"

namespace {

namespace fs = std::filesystem;

std::string helperInBuildTree() {
    return (QCoreApplication::applicationDirPath() +
            QStringLiteral("/../libexec/reelbay/reelbay-netcap"))
        .toStdString();
}

struct HelperRun {
    int status = -1;
    int fd = -1;  // what came back over the socket pair, -1 when nothing
};

// Runs the helper with ARGS; its standard input is a socket pair end unless channel is
// false (then /dev/null).
HelperRun runHelper(const std::vector<std::string>& args, bool channel = true) {
    HelperRun run;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return run;
    const std::string helper = helperInBuildTree();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (channel)
        posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(helper.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    char* envp[] = {nullptr};
    const int spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    close(pair[1]);
    if (spawned == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        char byte;
        iovec iov{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (recvmsg(pair[0], &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) == 1) {
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            if (c && c->cmsg_type == SCM_RIGHTS) std::memcpy(&run.fd, CMSG_DATA(c), sizeof(int));
        }
    }
    close(pair[0]);
    return run;
}

class NetcapNet : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::in_testnet()) GTEST_SKIP() << testsupport::kNeedsTestnet;
        if (getuid() != 0) GTEST_SKIP() << "needs root";
        net_ = testsupport::testnet_env();
    }
    testsupport::TestnetEnv net_;
};

TEST_F(NetcapNet, RefusesEverythingButAnExistingInterfaceAndItsTwoEtherTypes) {
    const std::string iface = net_.clientIface;
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{iface, "0x0800"}, 64},
        {{iface, "0x86dd"}, 64},
        {{iface, "0x88b8"}, 64},
        {{iface, "35000"}, 64},
        {{iface, "0x88b7 "}, 64},
        {{iface, "0x0003"}, 64},  // ETH_P_ALL
        {{iface, "0x88b7", "extra"}, 64},
        {{iface, "0x88b7", "--filter=none"}, 64},
        {{iface}, 64},
        {{}, 64},
        {{"nosuch0", "0x88b7"}, 65},
        {{"rb;x", "0x88b7"}, 64},
        {{"abcdefghijklmnop", "0x88b7"}, 64},
        {{"../lo", "0x88b7"}, 64},
        {{iface, "0x88b7"}, 0},
        {{iface, "0x88B7"}, 0},
        {{iface, "0x0806"}, 0},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += "'" + a + "' ";
        SCOPED_TRACE(shown);
        const HelperRun run = runHelper(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.fd >= 0, c.status == 0);
        if (run.fd >= 0) close(run.fd);
    }
    const HelperRun noChannel = runHelper({iface, "0x88b7"}, /*channel=*/false);
    EXPECT_EQ(noChannel.status, 66);
}

// Sends one broadcast frame of each EtherType from the station's namespace, each with a
// marker byte after the header.
void sendFromStation(const std::string& stationNs, const std::string& stationIface,
                     const std::vector<uint16_t>& types, uint8_t marker) {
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

TEST_F(NetcapNet, TheHandedOverSocketSeesOnlyItsEtherTypeEvenWhenBoundAgain) {
    for (const uint16_t wanted : {uint16_t{0x0806}, uint16_t{0x88B7}}) {
        SCOPED_TRACE(wanted);
        const int fd =
            platform::netcap_receive_socket(helperInBuildTree(), net_.clientIface, wanted);
        ASSERT_GE(fd, 0) << std::strerror(errno);

        // The filter can be neither replaced nor removed.
        sock_filter acceptAll[] = {{BPF_RET | BPF_K, 0, 0, 0xFFFFFFFFu}};
        sock_fprog program{1, acceptAll};
        EXPECT_NE(setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program), 0);
        EXPECT_EQ(errno, EPERM);
        int dummy = 0;
        EXPECT_NE(setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &dummy, sizeof dummy), 0);

        // Bound again to every protocol on every interface.
        sockaddr_ll all{};
        all.sll_family = AF_PACKET;
        all.sll_protocol = htons(ETH_P_ALL);
        all.sll_ifindex = 0;
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&all), sizeof all), 0)
            << std::strerror(errno);

        const uint8_t marker = static_cast<uint8_t>(wanted & 0xff) ^ 0x5a;
        sendFromStation(net_.stationNs, net_.stationIface,
                        {0x0800, 0x86DD, 0x1234, 0x88B8, 0x88B7, 0x0806, 0x8100}, marker);

        std::set<uint16_t> seen;
        bool markerSeen = false;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 500) <= 0) break;
            uint8_t frame[2048];
            const ssize_t n = recv(fd, frame, sizeof frame, 0);
            if (n < 15) continue;
            const uint16_t type = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
            seen.insert(type);
            if (type == wanted && frame[14] == marker) markerSeen = true;
        }
        EXPECT_TRUE(markerSeen) << "the frame of its own EtherType did not arrive";
        for (const uint16_t type : seen)
            EXPECT_EQ(type, wanted) << "saw EtherType " << std::hex << type;
        close(fd);
    }
}

// ---- a process without CAP_NET_RAW

constexpr const char* kTake =
    "[take]\n"
    "name = Helper\n"
    "res = 320 x 200\n"
    "firstfr = 0\n"
    "lastfr = 23\n"
    "rate = 1000\n"
    "scene = balloon\n";

bool setNetRawCapability(const std::string& path) {
    vfs_cap_data cap{};
    cap.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    cap.data[0].permitted = 1u << CAP_NET_RAW;
    return setxattr(path.c_str(), "security.capability", &cap, XATTR_CAPS_SZ_2, 0) == 0;
}

// A layout like an installation: <dir>/bin/PROGRAM and <dir>/libexec/reelbay/reelbay-netcap,
// the helper with the capability when withCapability.
std::string makeLayout(const std::string& program, bool withCapability) {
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
    for (fs::path p = dir; p != p.root_path(); p = p.parent_path())
        chmod(p.c_str(), 0755);
    return dir;
}

// Runs ARGV as the user nobody: no capabilities in effect, none inherited.
QProcess* startAsNobody(const QStringList& argv, const QStringList& extraEnv = {}) {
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

TEST_F(NetcapNet, AProcessWithoutRawSocketsDownloadsOverTheFastPathThroughTheHelper) {
    const std::string config = testsupport::write_temp_file("station.conf", kTake);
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
    for (const Case& c : {Case{"helper with its capability", true, true},
                          Case{"helper without it", false, false}}) {
        SCOPED_TRACE(c.name);
        const std::string layout = makeLayout(REELBAY_CLI_BIN, c.capability);
        const std::string out = layout + "/out";
        fs::create_directories(out);
        chmod(out.c_str(), 0777);
        std::unique_ptr<QProcess> cli(startAsNobody(
            {QString::fromStdString(layout + "/bin/reelbay-cli"), QStringLiteral("download"),
             QStringLiteral("--station"), QString::fromStdString(net_.stationIp),
             QStringLiteral("--take"), QStringLiteral("0"), QStringLiteral("--to"),
             QString::fromStdString(out)}));
        ASSERT_TRUE(cli->waitForFinished(180000));
        const QString text = QString::fromUtf8(cli->readAll());
        if (c.expectFast) {
            EXPECT_EQ(cli->exitCode(), 0) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("over the fast path"))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral(", 0 over TCP"))) << text.toStdString();
        } else {
            EXPECT_NE(cli->exitCode(), 0) << text.toStdString();
            // Over TCP alone the frames the station refuses there cannot be had.
            EXPECT_TRUE(text.contains(QStringLiteral("refused by the station"))) << text.toStdString();
        }
        fs::remove_all(layout);
    }
}

// The availability query through the helper: this test program re-run as nobody.
TEST_F(NetcapNet, FastTransferIsAvailableThroughTheHelper) {
    struct Case {
        bool capability;
        const char* expected;
    };
    for (const Case& c : {Case{true, "1"}, Case{false, "0"}}) {
        SCOPED_TRACE(c.capability);
        const std::string layout =
            makeLayout(QCoreApplication::applicationFilePath().toStdString(), c.capability);
        std::unique_ptr<QProcess> child(
            startAsNobody({QString::fromStdString(layout + "/bin/") +
                               QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
                           QStringLiteral("--gtest_filter=NetcapUnprivileged.*")},
                          {QStringLiteral("REELBAY_NETCAP_EXPECT=") + QLatin1String(c.expected),
                           QStringLiteral("TMPDIR=") + QString::fromStdString(layout)}));
        ASSERT_TRUE(child->waitForFinished(60000));
        const QString text = QString::fromUtf8(child->readAll());
        EXPECT_EQ(child->exitCode(), 0) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("[  PASSED  ] 1 test"))) << text.toStdString();
        fs::remove_all(layout);
    }
}

// Runs only in the child above.
TEST(NetcapUnprivileged, AvailabilityMatchesTheHelper) {
    const QByteArray expected = qgetenv("REELBAY_NETCAP_EXPECT");
    if (expected.isEmpty()) GTEST_SKIP() << "runs only as the unprivileged child";
    const int direct = socket(AF_PACKET, SOCK_RAW, 0);
    EXPECT_LT(direct, 0) << "this process must not open packet sockets itself";
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(phantom_fast_transfer_available(), expected.toInt());
}

}  // namespace
