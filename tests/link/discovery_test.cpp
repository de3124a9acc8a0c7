// The station search pieces that need no foreign network: sweep ranges, ARP-table
// filtering, probe frames and hit lists, probe and pick orders, the parallel PH16 check
// and the hint path on loopback (with the interface inventory confined to nothing).
#include "link/discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/arp.h"
#include "link/arp_search.h"
#include "link/ph16.h"
#include "link/script_server.h"
#include "link/station_state.h"
#include "platform/neighbours.h"
#include "support/station_process.h"

namespace {

using linktest::ScriptReply;
using linktest::ScriptServer;

// Returns the address in host byte order. Unparsable text is recorded as a failure and yields 0.
uint32_t ip(const std::string& text) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &a), 1) << text;
    return ntohl(a.s_addr);
}

// Builds an inventory record on "en7" from dotted-quad address and mask.
LocalInterface record(const std::string& addr, const std::string& mask) {
    return {"en7", ip(addr), ip(mask), 0};
}

// Confines the inventory for one test and puts the variable back afterwards.
class Confine {
  public:
    // Any earlier value is kept so the destructor can restore it rather than unset a variable the
    // environment had.
    explicit Confine(const char* names) {
        if (const char* old = std::getenv("REELBAY_INTERFACES")) old_ = old;
        setenv("REELBAY_INTERFACES", names, 1);
    }
    ~Confine() {
        if (old_) {
            setenv("REELBAY_INTERFACES", old_->c_str(), 1);
        } else {
            unsetenv("REELBAY_INTERFACES");
        }
    }

  private:
    // This is empty when the variable was unset, which keeps "unset" distinct from "set to empty".
    std::optional<std::string> old_;
};

struct SweepCase {
    const char* label;
    std::string addr, mask;
    size_t count;
    std::string first, last;  // empty when count is 0
};

class SweepRange : public ::testing::TestWithParam<SweepCase> {};

// Besides the count and both ends, no swept host may be the interface's own address.
TEST_P(SweepRange, CoversTheRightHosts) {
    const SweepCase& c = GetParam();
    const auto r = record(c.addr, c.mask);
    const auto hosts = sweep_hosts(r);
    ASSERT_EQ(hosts.size(), c.count);
    for (const uint32_t h : hosts)
        EXPECT_NE(h, r.addr);
    if (c.count == 0) return;
    EXPECT_EQ(hosts.front(), ip(c.first));
    EXPECT_EQ(hosts.back(), ip(c.last));
}

INSTANTIATE_TEST_SUITE_P(
    Discovery, SweepRange,
    ::testing::Values(
        SweepCase{"slash24", "172.16.18.10", "255.255.255.0", 253, "172.16.18.1", "172.16.18.254"},
        SweepCase{"slash24_own_at_edge", "10.0.0.1", "255.255.255.0", 253, "10.0.0.2",
                  "10.0.0.254"},
        // A /23 is longer than a /22, so it is swept whole.
        SweepCase{"slash23_whole", "10.1.3.7", "255.255.254.0", 509, "10.1.2.1", "10.1.3.254"},
        SweepCase{"slash22_whole", "10.1.6.7", "255.255.252.0", 1021, "10.1.4.1", "10.1.7.254"},
        SweepCase{"link_local_slash16_own_slash24", "169.254.12.5", "255.255.0.0", 253,
                  "169.254.12.1", "169.254.12.254"},
        SweepCase{"slash8_own_slash24", "10.200.3.9", "255.0.0.0", 253, "10.200.3.1",
                  "10.200.3.254"},
        SweepCase{"slash25", "192.168.1.200", "255.255.255.128", 125, "192.168.1.129",
                  "192.168.1.254"},
        SweepCase{"slash30", "192.168.1.5", "255.255.255.252", 1, "192.168.1.6", "192.168.1.6"},
        SweepCase{"slash31_nothing", "192.168.1.4", "255.255.255.254", 0, "", ""},
        SweepCase{"slash32_nothing", "192.168.1.4", "255.255.255.255", 0, "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// Candidates must lie in the subnet and be neither the own, network nor broadcast address; the
// table's order is kept.
TEST(Discovery, ArpTableCandidatesStayInsideTheSubnet) {
    const auto r = record("169.254.12.5", "255.255.0.0");
    const std::vector<uint32_t> table = {ip("169.254.200.9"),  // elsewhere in the /16: a candidate
                                         ip("169.254.12.5"),   // our own address
                                         ip("169.254.0.0"),    // network address
                                         ip("169.254.255.255"),  // broadcast address
                                         ip("192.168.1.1"),      // another subnet
                                         ip("169.254.12.1")};
    EXPECT_EQ(arp_table_candidates(table, r),
              (std::vector<uint32_t>{ip("169.254.200.9"), ip("169.254.12.1")}));
    EXPECT_TRUE(arp_table_candidates({}, r).empty());
}

// Only checks that the system neighbour table can be read, not what it holds.
TEST(Discovery, NeighbourTableIsReadable) {
    std::vector<uint32_t> neighbours;
    EXPECT_TRUE(platform::resolved_ipv4_neighbours(neighbours));
}

TEST(Arp, ProbeFrameLayout) {
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const auto f = build_arp_probe(mac, ip("172.16.18.212"));
    const std::vector<uint8_t> expected = {
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55,  // dst, src
        0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01,              // ARP request
        0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0,    0,    0,    0,                 // sender
        0,    0,    0,    0,    0,    0,    172,  16,   18,   212,               // target
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0};  // padding
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.end()), expected);
}

// An ARP frame from sender (mac, address), of the given length.
std::vector<uint8_t> arp_frame(std::vector<uint8_t> mac, const std::string& sender,
                               size_t length = 60, uint16_t op = 2) {
    // The buffer starts at 42 bytes, the Ethernet and ARP headers, so every field can be written.
    // The resize below then cuts it when a shorter frame is wanted.
    std::vector<uint8_t> f(length < 42 ? 42 : length, 0);
    const uint32_t s = sender.empty() ? 0 : ip(sender);
    std::memcpy(f.data() + 6, mac.data(), 6);
    f[12] = 0x08, f[13] = 0x06, f[15] = 1, f[16] = 8, f[18] = 6, f[19] = 4;
    // The opcode is big-endian at bytes 20 to 21: 1 is a request, and the default 2 is a reply.
    f[20] = static_cast<uint8_t>(op >> 8), f[21] = static_cast<uint8_t>(op);
    std::memcpy(f.data() + 22, mac.data(), 6);
    f[28] = static_cast<uint8_t>(s >> 24), f[29] = static_cast<uint8_t>(s >> 16);
    f[30] = static_cast<uint8_t>(s >> 8), f[31] = static_cast<uint8_t>(s);
    f.resize(length);
    return f;
}

TEST(Arp, HitListKeepsDistinctSendersInOrder) {
    const uint8_t own[6] = {0x02, 0, 0, 0, 0, 1};
    const std::vector<uint8_t> station = {0x00, 0x13, 0x42, 0x00, 0x18, 0xd4};
    const std::vector<uint8_t> other = {0x02, 0xaa, 0, 0, 0, 2};
    std::vector<ArpHit> hits;
    auto note = [&](const std::vector<uint8_t>& f) {
        arp_note_frame(f.data(), f.size(), own, hits);
    };
    note(arp_frame(station, "172.16.18.212"));
    note(arp_frame(station, "172.16.18.212"));            // same pair: not again
    note(arp_frame(station, "172.16.18.212", 60, 1));     // a request reveals it as well
    note(arp_frame(other, "172.16.18.212"));              // same address, other hardware
    note(arp_frame({2, 0, 0, 0, 0, 1}, "172.16.18.10"));  // our own frame
    note(arp_frame(other, ""));                           // sender 0.0.0.0 (a probe)
    note(arp_frame(other, "10.0.0.9", 41));               // too short
    note(arp_frame(other, "10.0.0.9", 42));               // just long enough
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].ip, ip("172.16.18.212"));
    // Both hits carry the same address, so is_station_hit separates them by hardware address
    // alone.
    EXPECT_TRUE(is_station_hit(hits[0]));
    EXPECT_EQ(hits[1].ip, ip("172.16.18.212"));
    EXPECT_FALSE(is_station_hit(hits[1]));
    EXPECT_EQ(hits[2].ip, ip("10.0.0.9"));
}

TEST(Arp, HitListIsBounded) {
    const uint8_t own[6] = {0x02, 0, 0, 0, 0, 1};
    std::vector<ArpHit> hits;
    // Each pass yields a new sender address, 10.x.y.z built from i, so only the cap stops the list
    // growing.
    for (uint32_t i = 1; i <= kMaxArpHits + 10; ++i) {
        auto f = arp_frame({2, 9, 9, 9, 9, 9}, "10.0.0.1");
        f[28] = 10, f[29] = static_cast<uint8_t>(i >> 16), f[30] = static_cast<uint8_t>(i >> 8);
        f[31] = static_cast<uint8_t>(i);
        arp_note_frame(f.data(), f.size(), own, hits);
    }
    EXPECT_EQ(hits.size(), kMaxArpHits);
}

TEST(ArpSearch, ProbePrefixOrder) {
    const std::vector<LocalInterface> inventory = {
        {"en7", ip("169.254.12.5"), ip("255.255.0.0"), 0},
        {"en0", ip("192.168.1.20"), ip("255.255.255.0"), 0},
        {"en7", ip("10.9.8.7"), ip("255.255.255.0"), 0}};
    // The interface's own addresses come first, in inventory order, as their /24s. Then follow
    // four fixed prefixes in a set order.
    const auto p = probe_prefixes("en7", inventory);
    ASSERT_EQ(p.size(), 6u);
    const std::vector<std::pair<std::string, bool>> expected = {
        {"169.254.12.0", true}, {"10.9.8.0", true},    {"100.100.0.0", false},
        {"192.168.0.0", false}, {"172.16.0.0", false}, {"10.0.0.0", false}};
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].prefix, ip(expected[i].first)) << i;
        EXPECT_EQ(p[i].ownSlash24, expected[i].second) << i;
    }
    // An interface with no addresses gets only the four fixed prefixes.
    EXPECT_EQ(probe_prefixes("en9", inventory).size(), 4u);
}

TEST(ArpSearch, PickOrder) {
    auto head = [](int last, size_t n) {
        auto c = pick_candidates(last);
        c.resize(std::min(n, c.size()));
        return c;
    };
    // Candidates alternate above and below the given octet, nearest first. At 254 they only go
    // down, and at 1 they only go up.
    EXPECT_EQ(head(212, 5), (std::vector<int>{213, 211, 214, 210, 215}));
    EXPECT_EQ(head(254, 3), (std::vector<int>{253, 252, 251}));
    EXPECT_EQ(head(1, 3), (std::vector<int>{2, 3, 4}));
    // There are 40 each way: 213 to 252 up and 211 to 172 down. At 254 only the 40 downward ones
    // remain.
    EXPECT_EQ(pick_candidates(212).size(), 80u);  // 213..252 up, 211..172 down
    EXPECT_EQ(pick_candidates(100).size(), 80u);
    EXPECT_EQ(pick_candidates(254).size(), 40u);
}

TEST(ArpSearch, BadArguments) {
    char out[32] = "untouched";
    uint32_t local = 7;
    EXPECT_EQ(phantom_find_on_link(nullptr, out, sizeof out, &local), -1);
    EXPECT_EQ(phantom_find_on_link("lo", nullptr, 32, &local), -1);
    // A buffer of 15 bytes is refused, since a dotted quad plus terminator needs up to 16.
    EXPECT_EQ(phantom_find_on_link("lo", out, 15, &local), -1);
    EXPECT_EQ(phantom_find_on_link("no-such-if0", out, sizeof out, &local), -1);
    EXPECT_EQ(phantom_pick_local_ip(nullptr, "10.0.0.1", out, sizeof out), -1);
    EXPECT_EQ(phantom_pick_local_ip("lo", nullptr, out, sizeof out), -1);
    EXPECT_EQ(phantom_pick_local_ip("lo", "10.0.0.1", nullptr, 32), -1);
    // A station argument that is not a dotted quad is refused.
    EXPECT_EQ(phantom_pick_local_ip("lo", "station", out, sizeof out), -1);
    EXPECT_EQ(phantom_pick_local_ip("no-such-if0", "10.0.0.1", out, sizeof out), -1);
    {
        // An interface outside the confinement is never probed.
        Confine none("");
        EXPECT_EQ(phantom_find_on_link("lo", out, sizeof out, &local), -1);
        EXPECT_EQ(phantom_pick_local_ip("lo", "10.0.0.1", out, sizeof out), -1);
    }
    // None of the failing calls touched the output buffer or the local flag.
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(local, 7u);
}

// PH16 peers on port 7115 of fresh loopback addresses, by model (empty: accepts the
// connection but never answers).
struct Peers {
    // Each server binds a fresh loopback address on kPh16Port. The vector owns them, so all close
    // when the Peers value goes.
    std::vector<std::unique_ptr<ScriptServer>> servers;
    uint32_t add(const std::string& model) {
        servers.push_back(std::make_unique<ScriptServer>(
            testsupport::next_loopback_address(), kPh16Port, [model](const std::string& cmd) {
                // An empty reply leaves the connection open without an answer.
                if (model.empty()) return ScriptReply{};
                return ScriptReply{cmd == "get info.model" ? "model : \"" + model + "\"\n"
                                                           : "ERR: unknown\n"};
            }));
        EXPECT_TRUE(servers.back()->ok());
        return ip(servers.back()->address());
    }
};

// Loopback addresses no test process listens on (they all use 127.1-128.x.y).
uint32_t dead(size_t i) {
    return ip("127.254.0.0") | static_cast<uint32_t>(i + 1);
}

TEST(FirstPhantom, EmptyListFindsNothing) {
    uint32_t found = 42;
    // An empty list finds nothing and leaves the output untouched.
    EXPECT_FALSE(first_phantom({}, 400, found));
    EXPECT_EQ(found, 42u);
}

// The 300 candidates include peers in the first, second and last batches. The winner is the
// earliest Phantom in candidate order, not the first to answer.
TEST(FirstPhantom, ThreeBatchesFirstPhantomInCandidateOrder) {
    Peers peers;
    std::vector<uint32_t> candidates;
    for (size_t i = 0; i < 300; ++i)
        candidates.push_back(dead(i));
    candidates[3] = peers.add("ARRI ALEXA");        // answers TCP, not a Phantom
    candidates[7] = peers.add("");                  // answers TCP, never PH16
    candidates[200] = peers.add("Phantom VEO 4K");  // second batch
    candidates[150] = peers.add("Phantom T4040");   // earlier in candidate order
    candidates[299] = peers.add("Phantom Flex");    // the third batch of 44
    uint32_t found = 0;
    ASSERT_TRUE(first_phantom(candidates, 400, found));
    // candidates[150] precedes candidates[200], though both lie in the second batch.
    EXPECT_EQ(found, candidates[150]);
    // Every peer before the winner was asked (and passed over); none after it.
    EXPECT_EQ(peers.servers[0]->commands(), std::vector<std::string>{"get info.model"});
    EXPECT_EQ(peers.servers[1]->commands(), std::vector<std::string>{"get info.model"});
    // servers[2] sits at index 200, after the winner, so its model is never asked for.
    EXPECT_TRUE(peers.servers[2]->commands().empty());
    EXPECT_TRUE(peers.servers[4]->commands().empty());
    // Each peer was reached by the port check, the last batch included.
    EXPECT_GE(peers.servers[4]->connections(), 1);
}

TEST(FirstPhantom, NoPhantomAmongResponders) {
    Peers peers;
    const std::vector<uint32_t> candidates = {dead(0), peers.add("Basler"), dead(1)};
    uint32_t found = 0;
    EXPECT_FALSE(first_phantom(candidates, 400, found));
}

class HintPath : public ::testing::Test {
  protected:
    // An empty confinement leaves no interface to search, so any result must come from the hint
    // alone.
    Confine none_{""};  // no interfaces: nothing beyond the hint is ever searched
};

// A hint that answers as a Phantom is taken directly. The result clears the stale interface name,
// since no interface search found it.
TEST_F(HintPath, StationOnNoLocalSubnetIsFound) {
    Peers peers;
    const uint32_t station = peers.add("Phantom CineStation");
    const std::string text = peers.servers[0]->address();
    std::snprintf(g_lastInterface, sizeof g_lastInterface, "stale0");
    PhantomDevice device;
    std::memset(&device, 0x5a, sizeof device);
    ASSERT_EQ(phantom_auto_discover(text.c_str(), &device), 0);
    EXPECT_STREQ(device.ipAddress, text.c_str());
    EXPECT_EQ(device.port, 7115);
    EXPECT_EQ(device.isFound, 1);
    EXPECT_STREQ(g_stationIP, text.c_str());
    EXPECT_STREQ(g_lastInterface, "");
    EXPECT_STREQ(phantom_last_interface(), "");
    EXPECT_EQ(ip(device.ipAddress), station);
    set_station_ip("172.16.18.212");
    // Connecting to the hint re-points the global station address from the one set just before.
    EXPECT_EQ(phantom_connect(text.c_str()), 0);
    EXPECT_STREQ(g_stationIP, text.c_str());
}

struct MissCase {
    const char* label;
    std::string hint;  // "@other": a TCP peer that is no Phantom; "@dead": nothing there
};

class HintMiss : public HintPath, public ::testing::WithParamInterface<MissCase> {};

// Every miss must zero the whole device record, keep the previous station address, clear the
// interface name, and make connect to the same hint fail.
TEST_P(HintMiss, FindsNothingAndLeavesStateAlone) {
    Peers peers;
    std::string hint = GetParam().hint;
    if (hint == "@other") {
        peers.add("ARRI ALEXA");
        // The "@other" sentinel is replaced by the address of a peer that answers with another
        // model.
        hint = peers.servers[0]->address();
    } else if (hint == "@dead") {
        hint = "127.254.1.1";
    }
    set_station_ip("10.11.12.13");
    std::snprintf(g_lastInterface, sizeof g_lastInterface, "stale0");
    PhantomDevice device;
    std::memset(&device, 0x5a, sizeof device);
    // For "@null", hint stays as the literal text, so the later connect is given a non-address.
    EXPECT_EQ(phantom_auto_discover(GetParam().hint == "@null" ? nullptr : hint.c_str(), &device),
              -1);
    const PhantomDevice zero{};
    EXPECT_EQ(std::memcmp(&device, &zero, sizeof device), 0);
    EXPECT_STREQ(g_stationIP, "10.11.12.13");
    EXPECT_STREQ(g_lastInterface, "");
    EXPECT_EQ(phantom_connect(hint.c_str()), -1);
}

INSTANTIATE_TEST_SUITE_P(Discovery, HintMiss,
                         ::testing::Values(MissCase{"not_a_phantom", "@other"},
                                           MissCase{"nobody_there", "@dead"},
                                           MissCase{"not_an_address", "station.local"},
                                           MissCase{"empty", ""}, MissCase{"null", "@null"}),
                         [](const auto& info) { return std::string(info.param.label); });

// A null output record is refused before anything is searched.
TEST(Discovery, NullDevice) {
    EXPECT_EQ(phantom_auto_discover("127.0.0.1", nullptr), -1);
}

}  // namespace
