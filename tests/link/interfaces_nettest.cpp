// The interface inventory on real namespaced interfaces made inside the test network's
// client namespace: veth pairs (10000 Mb/s) and tap devices whose reported speed the test
// sets, plus a tun device for a point-to-point link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "link/interfaces.h"
#include "link/station_state.h"
#include "support/testnet_env.h"

namespace {

// Runs the command through the shell with all output discarded; true only when the shell reports
// exit status 0, so a failing ip command shows up as false and not as printed text.
bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// One interface made for a test and deleted again (a veth deletes its peer with it).
class ScopedLink {
  public:
    explicit ScopedLink(std::string name) : name_(std::move(name)) {}
    ~ScopedLink() { sh("ip link del " + name_); }
    ScopedLink(const ScopedLink&) = delete;
    ScopedLink& operator=(const ScopedLink&) = delete;

  private:
    std::string name_;
};

// A tap (Ethernet) or tun (point-to-point) device that lives as long as this object holds
// it open; a tap reports the speed the test sets.
class TunTap {
  public:
    // Opening the clone device and issuing TUNSETIFF creates the named interface and ties it to
    // this descriptor; on either failure fd_ is left at -1, so ok() is false and no half-made
    // device is kept. snprintf cuts the name to fit ifr_name and always terminates it.
    TunTap(const std::string& name, bool tap) {
        fd_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) return;
        ifreq r{};
        std::snprintf(r.ifr_name, sizeof r.ifr_name, "%s", name.c_str());
        // IFF_NO_PI keeps the extra packet-information header off frames; the cast is needed
        // because ifr_flags is a short.
        r.ifr_flags = static_cast<short>((tap ? IFF_TAP : IFF_TUN) | IFF_NO_PI);
        if (ioctl(fd_, TUNSETIFF, &r) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~TunTap() {
        if (fd_ >= 0) close(fd_);
    }
    TunTap(const TunTap&) = delete;
    TunTap& operator=(const TunTap&) = delete;
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Reads the interface's current ethtool settings first and writes them back with only the speed
// changed, so the other fields stay as the driver reported them. If the read fails, the write is
// skipped by the short-circuit and the result is false. Any datagram socket can carry SIOCETHTOOL.
bool set_speed_mbps(const std::string& name, uint32_t mbps) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ethtool_cmd cmd{};
    ifreq r{};
    std::snprintf(r.ifr_name, sizeof r.ifr_name, "%s", name.c_str());
    r.ifr_data = reinterpret_cast<char*>(&cmd);
    cmd.cmd = ETHTOOL_GSET;
    bool ok = ioctl(s, SIOCETHTOOL, &r) == 0;
    cmd.cmd = ETHTOOL_SSET;
    // ethtool_cmd_speed_set stores the Mb/s value across the speed and speed_hi fields.
    ethtool_cmd_speed_set(&cmd, mbps);
    ok = ok && ioctl(s, SIOCETHTOOL, &r) == 0;
    close(s);
    return ok;
}

// Sets an environment variable for one scope and afterwards restores the earlier value, or removes
// the variable if it was not set before.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    // The name pointer is kept, not copied, so the caller's string has to outlive the object;
    // every use here passes a literal.
    const char* name_;
    std::optional<std::string> old_;
};

// Keeps the inventory's order, so comparing these vectors checks the sorting as well as
// membership.
std::vector<std::string> names_of(const std::vector<LocalInterface>& list) {
    std::vector<std::string> names;
    for (const auto& i : list)
        names.push_back(i.name);
    return names;
}

class InterfacesNet : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::in_testnet()) GTEST_SKIP() << testsupport::kNeedsTestnet;
        client_ = testsupport::testnet_env().clientIface;
        // Clears the remembered interface so a value left by one test cannot show up as another
        // test's fall-back.
        g_lastInterface[0] = '\0';
    }

    // A tap reporting speedMbps with the given addresses, up (so running) unless told.
    std::unique_ptr<TunTap> tap(const std::string& name, uint32_t speedMbps,
                                const std::vector<std::string>& addrs, bool up = true) {
        // Uses EXPECT rather than ASSERT so the device is still returned and cleaned up when a
        // step fails.
        auto dev = std::make_unique<TunTap>(name, /*tap=*/true);
        EXPECT_TRUE(dev->ok()) << name;
        EXPECT_TRUE(set_speed_mbps(name, speedMbps)) << name;
        // Addresses are added in the order given; the inventory reports one entry per address in
        // that order.
        for (const auto& a : addrs)
            EXPECT_TRUE(sh("ip addr add " + a + " dev " + name));
        if (up) {
            EXPECT_TRUE(sh("ip link set " + name + " up"));
        }
        return dev;
    }

    // A veth pair with both ends here; the first end gets the address.
    std::unique_ptr<ScopedLink> veth(const std::string& a, const std::string& b,
                                     const std::string& addr, bool peerUp = true) {
        EXPECT_TRUE(sh("ip link add " + a + " type veth peer name " + b));
        // The ScopedLink is made straight after the pair, so the pair is deleted even if a later
        // step fails.
        auto link = std::make_unique<ScopedLink>(a);
        EXPECT_TRUE(sh("ip addr add " + addr + " dev " + a));
        EXPECT_TRUE(sh("ip link set " + a + " up"));
        // With the peer left down, the first end is up but has no carrier, which the link-state
        // tests rely on.
        if (peerUp) {
            EXPECT_TRUE(sh("ip link set " + b + " up"));
        }
        return link;
    }

    std::string client_;
};

TEST_F(InterfacesNet, FastestFirstStableAmongEqualSpeeds) {
    // Made in this order, so the system enumerates the slower taps before the veths.
    auto t1 = tap("rbt1", 1000, {"10.77.0.1/24", "10.77.1.1/24"});
    auto t2 = tap("rbt2", 1000, {"10.78.0.1/24"});
    auto t3 = tap("rbt3", 2500, {"10.76.0.1/24"});
    auto v = veth("rbva", "rbvb", "10.79.0.1/24");
    auto w = veth("rbvc", "rbvd", "10.75.0.1/24");
    // The confinement names rbvc before rbva, yet rbva comes first in the result, so the list's
    // order comes from system enumeration and speed, not from this variable.
    ScopedEnv only("REELBAY_INTERFACES", "rbt1,rbt2,rbt3,rbvc,rbva");

    const auto list = list_interfaces();
    // Sorted by speed, fastest first: both 10000 Mb/s veths, then the 2500 Mb/s tap, then the 1000
    // Mb/s taps in creation order, with rbt1 appearing once for each of its two addresses.
    const std::vector<std::string> expected = {"rbva", "rbvc", "rbt3", "rbt1", "rbt1", "rbt2"};
    ASSERT_EQ(names_of(list), expected);
    // baudrate is in bits per second: 2500 Mb/s becomes 2,500,000,000.
    const uint64_t speeds[] = {10000000000ull, 10000000000ull, 2500000000ull,
                               1000000000ull,  1000000000ull,  1000000000ull};
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].baudrate, speeds[i]) << i;
    EXPECT_EQ(list[3].addr, 0x0A4D0001u);  // both addresses of rbt1, in their order
    EXPECT_EQ(list[4].addr, 0x0A4D0101u);
    // A /24 prefix becomes the mask 0xFFFFFF00.
    EXPECT_EQ(list[3].mask, 0xFFFFFF00u);
}

TEST_F(InterfacesNet, OnlyUpRunningBroadcastInterfacesAppear) {
    auto down = tap("rbdown", 1000, {"10.80.0.1/24"}, /*up=*/false);
    auto noCarrier = veth("rbnca", "rbncb", "10.81.0.1/24", /*peerUp=*/false);
    auto fine = tap("rbok", 1000, {"10.82.0.1/24"});
    TunTap tun("rbtun", /*tap=*/false);  // point-to-point
    ASSERT_TRUE(tun.ok());
    ASSERT_TRUE(sh("ip addr add 10.84.0.1/24 dev rbtun"));
    ASSERT_TRUE(sh("ip link set rbtun up"));
    ScopedEnv only("REELBAY_INTERFACES", "lo,rbdown,rbnca,rbtun,rbok");

    // Only rbok passes: rbdown is not up, rbnca is up but has no carrier, rbtun is point-to-point
    // and lo is loopback.
    EXPECT_EQ(names_of(list_interfaces()), std::vector<std::string>{"rbok"});
}

TEST_F(InterfacesNet, ConfinementByName) {
    auto t = tap("rbconf", 1000, {"10.85.0.1/24"});
    {
        ScopedEnv none("REELBAY_INTERFACES", "");
        // Set but empty confines the inventory to nothing.
        EXPECT_TRUE(list_interfaces().empty());
    }
    {
        ScopedEnv one("REELBAY_INTERFACES", ",rbconf,,");
        // Empty items between commas are ignored.
        EXPECT_EQ(names_of(list_interfaces()), std::vector<std::string>{"rbconf"});
    }
    {
        // The ScopedEnv first records the caller's value so that it can be restored; unsetenv then
        // removes the variable for this block. Unset means every qualifying interface, including
        // the client's, but still never loopback.
        ScopedEnv unset("REELBAY_INTERFACES", "");
        unsetenv("REELBAY_INTERFACES");
        const auto all = names_of(list_interfaces());
        EXPECT_NE(std::find(all.begin(), all.end(), "rbconf"), all.end());
        EXPECT_NE(std::find(all.begin(), all.end(), client_), all.end());
        EXPECT_EQ(std::find(all.begin(), all.end(), "lo"), all.end());
    }
}

TEST_F(InterfacesNet, DescriptionShowsPrefixesAndLabels) {
    auto t = tap("rbll", 2500, {"169.254.12.5/16"});
    ScopedEnv only("REELBAY_INTERFACES", "rbll," + client_);
    const std::string clientIp = testsupport::testnet_env().clientIp;
    // Entries are joined by "; ", each giving name, address with prefix length and speed label,
    // fastest first.
    const std::string expected = client_ + " " + clientIp + "/24 10G; rbll 169.254.12.5/16 2500Mb";

    char buffer[256];
    ASSERT_EQ(phantom_describe_interfaces(buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), expected);

    char small[8];
    ASSERT_EQ(phantom_describe_interfaces(small, sizeof small), 0);
    // An 8-byte buffer receives the first 7 characters plus the terminator, and the call still
    // returns 0, so truncation is not an error.
    EXPECT_EQ(std::string(small), expected.substr(0, 7));
}

TEST_F(InterfacesNet, StationInterfaceBySubnet) {
    auto t = tap("rbll", 2500, {"169.254.12.5/16"});
    ScopedEnv only("REELBAY_INTERFACES", "rbll," + client_);
    // The value interface_for_station falls back to when no listed subnet holds the station
    // address.
    std::snprintf(g_lastInterface, sizeof g_lastInterface, "%s", "remembered0");
    const std::string stationIp = testsupport::testnet_env().stationIp;

    const struct {
        const char* station;
        std::string expected;
    } cases[] = {
        {stationIp.c_str(), client_},
        {"169.254.200.7", "rbll"},       // link-local /16 holds any 169.254.x.y
        {"172.16.19.1", "remembered0"},  // next /24 over: no subnet, the last search's
        {"10.9.9.9", "remembered0"},
        {"station.local", ""},  // not an address: no fall-back
        {"", ""},
    };
    for (const auto& c : cases) {
        set_station_ip(c.station);
        // A station address inside a listed subnet picks that interface; a valid address outside
        // all of them gives the remembered interface; text that is not an address, including the
        // empty string, gives an empty name.
        EXPECT_EQ(interface_for_station(), c.expected) << c.station;
    }
    EXPECT_TRUE(ip_in_local_subnet(0xA9FE0102));   // 169.254.1.2
    EXPECT_FALSE(ip_in_local_subnet(0xA9FF0102));  // 169.255.1.2
    EXPECT_FALSE(ip_in_local_subnet(0xAC101301));  // 172.16.19.1
    g_lastInterface[0] = '\0';
}

TEST_F(InterfacesNet, HardwareAddressAndLinkState) {
    auto noCarrier = veth("rbnca", "rbncb", "10.81.0.1/24", /*peerUp=*/false);
    auto down = tap("rbdown", 1000, {}, /*up=*/false);

    std::string text;
    // sysfs gives the hardware address as lowercase hex pairs joined by colons, the same form the
    // snprintf below produces.
    std::ifstream("/sys/class/net/" + client_ + "/address") >> text;
    uint8_t mac[6] = {};
    ASSERT_TRUE(iface_mac(client_.c_str(), mac));
    char hex[18];
    std::snprintf(hex, sizeof hex, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    EXPECT_EQ(text, hex);

    EXPECT_EQ(phantom_interface_link_active(client_.c_str()), 1);
    EXPECT_EQ(phantom_interface_link_active("rbnca"), 0);  // up, but the peer is down
    EXPECT_EQ(phantom_interface_link_active("rbdown"), 0);
    ASSERT_TRUE(sh("ip link set rbncb up"));
    // Carrier changes arrive asynchronously, so this polls for up to 50 × 0.05 s = 2.5 s before
    // the final check.
    for (int i = 0; i < 50 && !phantom_interface_link_active("rbnca"); ++i) {
        sh("sleep 0.05");
    }
    EXPECT_EQ(phantom_interface_link_active("rbnca"), 1);
}

}  // namespace
