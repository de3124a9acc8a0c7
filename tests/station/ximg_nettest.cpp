// The station's "ximg" answer across the namespaced test network: a reply with a fresh
// stream identifier before the stream, the scene's frames arriving over raw Ethernet, and
// the refusal knobs.
#include <gtest/gtest.h>

#include <set>

#include "link/station_state.h"
#include "scene.h"
#include "station/station_client.h"
#include "support/station_process.h"
#include "support/testnet_env.h"
#include "transfer/session.h"
#include "transfer/ximg_capture.h"

namespace {

// Fixture for tests that need the namespaced test network: it skips each test anywhere else, and
// otherwise copies the network's station namespace, both interface names and the station address
// for the tests to use.
class StationXimgNet : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::in_testnet()) GTEST_SKIP() << testsupport::kNeedsTestnet;
        const testsupport::TestnetEnv net = testsupport::testnet_env();
        stationNs_ = net.stationNs;
        stationIface_ = net.stationIface;
        stationIp_ = net.stationIp;
        clientIface_ = net.clientIface;
    }
    // Builds the station's launch options from the station address, the arguments and the
    // namespace. The arguments name the station's interface and add one "--fault" pair for each
    // fault string.
    testsupport::StationOptions station(std::vector<std::string> faults = {}) const {
        std::vector<std::string> args = {"--iface", stationIface_};
        for (auto& f : faults) {
            args.push_back("--fault");
            args.push_back(f);
        }
        return {stationIp_, args, stationNs_};
    }
    std::string stationNs_, stationIface_, stationIp_, clientIface_;
};

std::string ximg_line(int take, int64_t start, int cnt, const std::string& dest) {
    return ximg_request_text(take, start, cnt, dest);
}

TEST_F(StationXimgNet, StreamsTheSceneFramesUnderAFreshSsrc) {
    testsupport::StationProcess st(station());
    ASSERT_TRUE(st.ready()) << st.error();
    set_station_ip(stationIp_.c_str());
    // The capture listens on the client's interface for the raw Ethernet frames. Its MAC, as hex,
    // is the destination each request below names.
    XimgCapture capture;
    ASSERT_TRUE(capture.open(clientIface_));

    // Each request gets its own identifier.
    stationtest::DataSession raw;
    ASSERT_TRUE(raw.open(stationIp_));
    std::set<std::string> ssrcs;
    // Three single-frame requests for take 5 on one command connection. Each reply must start with
    // "Ok!" and carry a non-empty "ssrc", and the set must end up holding three distinct values.
    for (int i = 0; i < 3; ++i) {
        const std::string reply = raw.command(ximg_line(5, i, 1, capture.macHex()));
        ASSERT_EQ(reply.rfind("Ok!", 0), 0u) << reply;
        const std::string ssrc = ph16_value(reply, "ssrc");
        EXPECT_FALSE(ssrc.empty()) << reply;
        ssrcs.insert(ssrc);
    }
    EXPECT_EQ(ssrcs.size(), 3u);

    // A batch of the 1278-wide take and one of the long take, through the client's
    // reassembly: byte-equal to the scene.
    struct Case {
        int take;
        int64_t start;
        int count;
    } cases[] = {{1, -40, 16}, {4, 2990, 10}};
    const station::StationSpec spec = station::default_station_spec();
    for (const auto& c : cases) {
        const station::TakeSpec& take = spec.takes[size_t(c.take)];
        const uint64_t frameBytes = take.frame_bytes();
        Session session;
        ASSERT_TRUE(session_open(session));
        // The frames lie back to back, frame i at offset i * frameBytes. The loop below compares
        // only frames whose done entry is non-zero.
        std::vector<uint8_t> buffer(frameBytes * uint64_t(c.count));
        std::vector<uint8_t> done(size_t(c.count), 0);
        ximg_read_frames(session, capture, c.take, c.start, c.count, frameBytes, buffer.data(),
                         done.data(), nullptr);
        const station::Scene scene(take);
        std::vector<uint8_t> want(frameBytes);
        int complete = 0;
        for (int i = 0; i < c.count; ++i) {
            if (!done[size_t(i)]) continue;  // a lost packet is the capture's business
            ++complete;
            scene.render_p10(c.start + i, want.data());
            EXPECT_TRUE(std::equal(want.begin(), want.end(), buffer.begin() + i * frameBytes))
                << "take " << c.take << " frame " << c.start + i;
        }
        // More than half of the requested frames must arrive whole: at least 9 of 16, or 6 of 10.
        EXPECT_GT(complete, c.count / 2) << "take " << c.take;
    }
}

TEST_F(StationXimgNet, RefusalKnobs) {
    struct Case {
        const char* fault;
        bool ok;
    } cases[] = {{"ximg-refuse=1", false}, {"ximg-no-ssrc=1", true}};
    for (const auto& c : cases) {
        // Each case starts its own station, which is stopped when st goes out of scope at the end
        // of the iteration.
        testsupport::StationProcess st(station({c.fault}));
        ASSERT_TRUE(st.ready()) << st.error();
        stationtest::DataSession s;
        ASSERT_TRUE(s.open(stationIp_));
        // No capture is opened here, so only the reply to this fixed destination is checked.
        const std::string reply = s.command(ximg_line(0, 0, 1, "001c42ab0f9e"));
        EXPECT_EQ(reply.rfind(c.ok ? "Ok!" : "ERR", 0), 0u) << c.fault << ": " << reply;
        EXPECT_TRUE(ph16_value(reply, "ssrc").empty()) << reply;
        // The command connection goes on.
        EXPECT_EQ(get_leaf(s.cmd.get(), "mag.takes"), "6");
    }
}

TEST_F(StationXimgNet, BadInterfaceStopsTheStation) {
    // Runs the binary directly, outside the namespace, on a fresh loopback address and with an
    // interface the test expects to be absent. It must exit normally with status 1, and its
    // combined output must name that option.
    const stationtest::RunResult r = stationtest::run_station(
        {"--bind", testsupport::next_loopback_address(), "--iface", "rbnosuch0"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("--iface rbnosuch0"), std::string::npos) << r.out;
}

}  // namespace
