// The station search on real (namespaced) Ethernet: the test network's station on the
// client's /24, and small bridged networks made per test for link-local ports, foreign
// subnets, ARP-table-only stations, neighbours that answer ARP and missing capture rights.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "cli/run_cli.h"
#include "link/netlab.h"
#include "link/ph16.h"
#include "link/script_server.h"
#include "link/station_state.h"
#include "platform/netcap_client.h"
#include "support/station_process.h"
#include "support/testnet_env.h"

namespace {

using linktest::NetLab;
using linktest::ScopedConfinement;
using linktest::sh;

const char* kClientMac = "02:00:00:00:0c:0a";
const char* kStationMac = "00:13:42:00:aa:01";

class NetDiscovery : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!linktest::in_test_network()) GTEST_SKIP() << "needs the namespaced test network";
        g_lastInterface[0] = '\0';
        set_station_ip("172.16.18.212");
    }

    // A reelbay-station listening on address inside namespace ns.
    std::unique_ptr<testsupport::StationProcess> station_in(const std::string& ns,
                                                            const std::string& address) {
        testsupport::StationOptions o;
        o.netns = ns;
        o.bindAddress = address;
        auto s = std::make_unique<testsupport::StationProcess>(o);
        EXPECT_TRUE(s->ready()) << s->error();
        return s;
    }

    // A PH16 peer in namespace ns that answers "get info.model" with model.
    std::unique_ptr<linktest::ScriptServer> peer_in(const std::string& ns,
                                                    const std::string& address,
                                                    const std::string& model) {
        std::unique_ptr<linktest::ScriptServer> server;
        EXPECT_TRUE(NetLab::in_namespace(ns, [&] {
            server = std::make_unique<linktest::ScriptServer>(
                address, kPh16Port, [model](const std::string&) {
                    return linktest::ScriptReply{"model : \"" + model + "\"\n"};
                });
        }));
        EXPECT_TRUE(server && server->ok());
        return server;
    }
};

// The test network: the station at 172.16.18.212 on the client's /24.
TEST_F(NetDiscovery, SweepFindsStationOnOwnSlash24) {
    const std::string iface = testsupport::testnet_env().clientIface;
    auto station =
        station_in(testsupport::testnet_env().stationNs, testsupport::testnet_env().stationIp);
    ScopedConfinement only(iface);
    ASSERT_TRUE(sh("ip neigh flush dev " + iface));  // nothing known: the sweep must find it
    PhantomDevice device{};
    ASSERT_EQ(phantom_auto_discover(nullptr, &device), 0);
    EXPECT_STREQ(device.ipAddress, "172.16.18.212");
    EXPECT_EQ(device.port, 7115);
    EXPECT_EQ(device.isFound, 1);
    EXPECT_STREQ(g_stationIP, "172.16.18.212");
    EXPECT_EQ(std::string(g_lastInterface), iface);
}

TEST_F(NetDiscovery, NothingFoundLeavesStationAddress) {
    // The station process is not running: the sweep answers nothing.
    ScopedConfinement only(testsupport::testnet_env().clientIface);
    set_station_ip("10.1.2.3");
    PhantomDevice device{};
    EXPECT_EQ(phantom_auto_discover(nullptr, &device), -1);
    EXPECT_EQ(device.isFound, 0);
    EXPECT_STREQ(device.ipAddress, "");
    EXPECT_STREQ(g_stationIP, "10.1.2.3");
    EXPECT_STREQ(g_lastInterface, "");
}

TEST_F(NetDiscovery, HintOnNoLocalSubnetAndHintThatIsNoStation) {
    NetLab lab(kClientMac, {"10.50.2.10/24"});
    ASSERT_TRUE(lab.ok());
    // A station on a subnet the client has no address in, reached through a route.
    const std::string far = lab.add_host(kStationMac, {"10.77.0.5/24"});
    ASSERT_FALSE(far.empty());
    ASSERT_TRUE(sh("ip -n " + far + " route add 10.50.2.0/24 dev eth0"));
    ASSERT_TRUE(sh("ip route add 10.77.0.0/24 dev " + lab.port()));
    auto farStation = station_in(far, "10.77.0.5");
    // On the client's own subnet: a camera of another make and a station.
    const std::string other = lab.add_host("02:00:00:00:0c:63", {"10.50.2.99/24"});
    const std::string near = lab.add_host("00:13:42:00:aa:02", {"10.50.2.212/24"});
    ASSERT_FALSE(other.empty());
    ASSERT_FALSE(near.empty());
    auto arri = peer_in(other, "10.50.2.99", "ARRI ALEXA 35");
    auto nearStation = station_in(near, "10.50.2.212");
    ScopedConfinement only(lab.port());

    PhantomDevice device{};
    ASSERT_EQ(phantom_auto_discover("10.77.0.5", &device), 0);
    EXPECT_STREQ(device.ipAddress, "10.77.0.5");
    EXPECT_STREQ(g_lastInterface, "");

    ASSERT_EQ(phantom_auto_discover("10.50.2.99", &device), 0);  // falls through to the search
    EXPECT_STREQ(device.ipAddress, "10.50.2.212");
    EXPECT_EQ(std::string(g_lastInterface), lab.port());
    EXPECT_FALSE(arri->commands().empty());  // asked, and passed over

    ASSERT_EQ(phantom_auto_discover("10.50.2.212", &device), 0);
    EXPECT_STREQ(device.ipAddress, "10.50.2.212");
    EXPECT_EQ(std::string(g_lastInterface), lab.port());
}

TEST_F(NetDiscovery, LinkLocalPortSweepsOnlyOwnSlash24) {
    NetLab lab(kClientMac, {"169.254.10.5/16"});
    ASSERT_TRUE(lab.ok());
    const std::string ns = lab.add_host(kStationMac, {"169.254.200.9/16", "169.254.10.77/16"});
    ASSERT_FALSE(ns.empty());
    ScopedConfinement only(lab.port());
    PhantomDevice device{};
    {
        // Elsewhere in 169.254.0.0/16 and not in the neighbour table: not found.
        auto station = station_in(ns, "169.254.200.9");
        ASSERT_TRUE(sh("ip neigh flush dev " + lab.port()));
        EXPECT_EQ(phantom_auto_discover(nullptr, &device), -1);

        // Once the system knows its hardware address, the neighbour table leads to it.
        const int sock = tcp_connect("169.254.200.9", kPh16Port, 2);
        ASSERT_GE(sock, 0);
        close(sock);
        ASSERT_EQ(phantom_auto_discover(nullptr, &device), 0);
        EXPECT_STREQ(device.ipAddress, "169.254.200.9");
        EXPECT_EQ(std::string(g_lastInterface), lab.port());
    }
    // Inside the own /24 the sweep finds it.
    auto station = station_in(ns, "169.254.10.77");
    ASSERT_TRUE(sh("ip neigh flush dev " + lab.port()));
    ASSERT_EQ(phantom_auto_discover(nullptr, &device), 0);
    EXPECT_STREQ(device.ipAddress, "169.254.10.77");
}

struct LinkCase {
    const char* label;
    std::vector<std::string> clientAddresses;
    std::vector<std::pair<std::string, std::string>> hosts;  // (mac, address/len)
    int result;
    std::string address;  // when found
    uint32_t local;
};

class FindOnLink : public NetDiscovery, public ::testing::WithParamInterface<LinkCase> {};

void expect_find_on_link(const LinkCase& c) {
    NetLab lab(kClientMac, c.clientAddresses);
    ASSERT_TRUE(lab.ok());
    for (const auto& [mac, address] : c.hosts)
        ASSERT_FALSE(lab.add_host(mac, {address}).empty());
    ScopedConfinement only(lab.port());
    char out[32] = "";
    uint32_t local = 7;
    ASSERT_EQ(phantom_find_on_link(lab.port().c_str(), out, sizeof out, &local), c.result);
    if (c.result != 0) return;
    EXPECT_STREQ(out, c.address.c_str());
    EXPECT_EQ(local, c.local);
}

TEST_P(FindOnLink, ReportsWhatTheLinkHolds) {
    expect_find_on_link(GetParam());
}

// The same search in a process that may not open packet sockets: the capture helper
// listens and sends the probes.
class FindOnLinkThroughTheHelper : public FindOnLink {
  protected:
    void SetUp() override {
        FindOnLink::SetUp();
        platform::netcap_set_always(true);
    }
    void TearDown() override { platform::netcap_set_always(false); }
};

TEST_P(FindOnLinkThroughTheHelper, ReportsWhatTheLinkHolds) {
    expect_find_on_link(GetParam());
}

const std::vector<LinkCase> kLinkCases = {
    LinkCase{"station_on_foreign_subnet",
             {"10.60.0.10/24"},
             {{"00:13:42:00:aa:03", "192.168.77.9/24"}},
             0,
             "192.168.77.9",
             0},
    LinkCase{"station_on_own_subnet",
             {"10.61.0.10/24"},
             {{"02:00:00:00:0c:70", "10.61.0.50/24"}, {"00:13:42:00:aa:04", "10.61.0.212/24"}},
             0,
             "10.61.0.212",
             1},
    LinkCase{
        "one_other_host_alone", {}, {{"02:00:00:00:0c:71", "100.100.0.9/16"}}, 0, "100.100.0.9", 0},
    LinkCase{"two_other_hosts",
             {},
             {{"02:00:00:00:0c:72", "100.100.0.9/16"}, {"02:00:00:00:0c:73", "10.0.4.4/16"}},
             -1,
             "",
             0},
    LinkCase{"silent_link", {"10.62.0.10/24"}, {}, -1, "", 0}};

std::string link_case_name(const ::testing::TestParamInfo<LinkCase>& info) {
    return info.param.label;
}
// The helper's cases: a station found by probing a /16, and one on the port's own /24.
std::vector<LinkCase> helper_link_cases() {
    std::vector<LinkCase> out;
    for (const LinkCase& c : kLinkCases) {
        const std::string label = c.label;
        if (label == "station_on_foreign_subnet" || label == "station_on_own_subnet")
            out.push_back(c);
    }
    return out;
}
INSTANTIATE_TEST_SUITE_P(Net, FindOnLink, ::testing::ValuesIn(kLinkCases), link_case_name);
INSTANTIATE_TEST_SUITE_P(Net, FindOnLinkThroughTheHelper, ::testing::ValuesIn(helper_link_cases()),
                         link_case_name);

TEST_F(NetDiscovery, FindOnLinkOnTheTestNetwork) {
    // The test network's station interface carries the 00:13:42 prefix; the kernel answers.
    const std::string iface = testsupport::testnet_env().clientIface;
    char out[16];
    uint32_t local = 0;
    ASSERT_EQ(phantom_find_on_link(iface.c_str(), out, sizeof out, &local), 0);
    EXPECT_STREQ(out, "172.16.18.212");
    EXPECT_EQ(local, 1u);
}

TEST_F(NetDiscovery, PickLocalIpSkipsAddressesThatAnswer) {
    NetLab lab(kClientMac, {});
    ASSERT_TRUE(lab.ok());
    ASSERT_FALSE(lab.add_host(kStationMac, {"10.70.0.212/24", "10.70.1.254/24"}).empty());
    ASSERT_FALSE(lab.add_host("02:00:00:00:0c:80", {"10.70.0.213/24", "10.70.1.253/24"}).empty());
    ASSERT_FALSE(lab.add_host("02:00:00:00:0c:81", {"10.70.0.211/24"}).empty());
    ScopedConfinement only(lab.port());
    char out[16] = "";
    ASSERT_EQ(phantom_pick_local_ip(lab.port().c_str(), "10.70.0.212", out, sizeof out), 0);
    EXPECT_STREQ(out, "10.70.0.214");
    ASSERT_EQ(phantom_pick_local_ip(lab.port().c_str(), "10.70.1.254", out, sizeof out), 0);
    EXPECT_STREQ(out, "10.70.1.252");
    char tiny[8] = "";
    ASSERT_EQ(phantom_pick_local_ip(lab.port().c_str(), "10.70.0.100", tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "10.70.0");  // truncated, terminated
}

// Through the capture helper: a free address next to a station in the port's own /24; a
// station on a /24 the search never probes and the helper has not heard cannot be looked
// around, and the pick says so instead of taking an address blindly.
TEST_F(NetDiscovery, PickLocalIpThroughTheHelperProbesOnlyWhereTheSearchMay) {
    const std::string iface = testsupport::testnet_env().clientIface;
    platform::netcap_set_always(true);
    char out[16] = "";
    EXPECT_EQ(phantom_pick_local_ip(iface.c_str(), "172.16.18.212", out, sizeof out), 0);
    EXPECT_STREQ(out, "172.16.18.213");
    EXPECT_EQ(phantom_pick_local_ip(iface.c_str(), "10.70.0.212", out, sizeof out), -1);
    platform::netcap_set_always(false);
}

// Runs fn in a child process that lost CAP_NET_RAW; returns fn's result (or -100). The
// capability leaves the bounding set too: a root child would otherwise get it back in
// every program it starts, the capture helper included.
template <typename F>
int without_capture_rights(F fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) != 0) _exit(100);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0) _exit(100);
        const uint32_t bit = 1u << (CAP_NET_RAW % 32);
        auto& word = data[CAP_NET_RAW / 32];
        word.effective &= ~bit;
        word.permitted &= ~bit;
        word.inheritable &= ~bit;
        if (syscall(SYS_capset, &header, data) != 0) _exit(100);
        _exit(fn() + 10);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) return -100;
    return WEXITSTATUS(status) - 10;
}

TEST_F(NetDiscovery, WithoutCaptureRights) {
    NetLab lab(kClientMac, {"10.63.0.10/24"});
    ASSERT_TRUE(lab.ok());
    ScopedConfinement only(lab.port());
    const std::string port = lab.port();
    EXPECT_EQ(without_capture_rights([&] {
                  char out[32];
                  return phantom_find_on_link(port.c_str(), out, sizeof out, nullptr);
              }),
              -2);
    EXPECT_EQ(without_capture_rights([&] {
                  char out[32];
                  return phantom_pick_local_ip(port.c_str(), "10.63.0.212", out, sizeof out);
              }),
              -2);
}

TEST_F(NetDiscovery, CliDiscoverAndListWithoutStation) {
    auto station =
        station_in(testsupport::testnet_env().stationNs, testsupport::testnet_env().stationIp);
    const std::string iface = testsupport::testnet_env().clientIface;
    const std::vector<std::string> confined = {"REELBAY_INTERFACES=" + iface};

    auto r = clitest::run_cli({"discover"}, confined);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "172.16.18.212 " + iface + "\n");

    r = clitest::run_cli({"discover", "--hint", "172.16.18.212"}, confined);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "172.16.18.212 " + iface + "\n");

    r = clitest::run_cli({"discover", "--json"}, confined);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"address\":\"172.16.18.212\",\"port\":7115,\"interface\":\"" + iface + "\"}\n");

    r = clitest::run_cli({"list", "--json"}, confined);  // searches when --station is omitted
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"cineName\":\"fc0\""), std::string::npos) << r.out;

    station.reset();
    r = clitest::run_cli({"discover"}, confined);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(clitest::line_count(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("no CineStation found"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(iface), std::string::npos) << r.err;
}

}  // namespace
