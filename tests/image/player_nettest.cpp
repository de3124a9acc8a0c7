// The playback engine and thumbnails over the raw-Ethernet fast path, inside the private
// test network (scripts/testnet.sh run): batches, a lost packet, inconsistent streams and
// the stop flag. Station faults that refuse TCP frame reads show which path a frame took.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "image/decode.h"
#include "image/geometry.h"
#include "image/image_station.h"
#include "image/look.h"
#include "link/station_state.h"
#include "scene.h"
#include "support/testnet_env.h"
#include "transfer/transfer_state.h"

namespace {

using imagetest::ImageStation;

// 512 x 256 P10 frames are 163840 bytes: 21 packets of 8000 payload bytes each.
constexpr uint32_t kChunk = 8000;
constexpr int kPacketsPerFrame = 21;

const char kTakes[] = R"(
[station]
builtin-takes = no

[take]
name = Fast
res = 512 x 256
firstfr = -20
lastfr = 40
info.cfa = 4
adj.wbred = 1.42
adj.wbblue = 1.78
adj.gamma = 2.2
)";

// "img" refused for every frame in [first, last]: any frame that arrives came fast.
std::vector<std::string> refuse_tcp(int first, int last) {
    std::vector<std::string> args;
    for (int f = first; f <= last; ++f)
        args.insert(args.end(), {"--fault", "img-err=" + std::to_string(f)});
    return args;
}

class PlayerFastPath : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::in_testnet()) GTEST_SKIP() << testsupport::kNeedsTestnet;
        g_cancel.store(0);
    }
    void TearDown() override {
        phantom_player_close();
        g_cancel.store(0);
    }

    // A station streaming on the test network, with extra arguments.
    std::unique_ptr<ImageStation> start(std::vector<std::string> args) {
        testsupport::StationOptions where;
        const testsupport::TestnetEnv net = testsupport::testnet_env();
        where.bindAddress = net.stationIp;
        where.netns = net.stationNs;
        args.insert(args.end(),
                    {"--iface", net.stationIface, "--ximg-chunk", std::to_string(kChunk)});
        auto s = std::make_unique<ImageStation>(kTakes, args, where);
        EXPECT_TRUE(s->ok());
        return s;
    }

    // The pictures of frames first ... first + count - 1 decoded from the station's scene.
    static std::vector<uint8_t> expected(const station::TakeSpec& take, int64_t first, int count) {
        Look look;
        read_look(look, [&](const char* name) { return take.look_value(name); });
        FrameDecode decode;
        decode.width = take.width;
        decode.frameBytes = take.frame_bytes();
        decode.geometry = decode_geometry(take.width, take.height, 0, 0, 0, 0);
        decode.cfa = take.cfa;
        decode.look = &look;
        const size_t picture = size_t{take.width} * take.height;  // (W/2)(H/2)4
        std::vector<uint8_t> out(picture * count), packed(take.frame_bytes());
        for (int k = 0; k < count; ++k) {
            station::render_frame_p10(take, first + k, packed.data());
            decode_frame(decode, packed.data(), out.data() + k * picture);
        }
        return out;
    }
};

TEST_F(PlayerFastPath, BatchesArriveWhole) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int64_t first;
        int32_t count;
        int32_t result;
    };
    std::vector<std::string> lostPacket = refuse_tcp(3, 3);
    lostPacket.insert(lostPacket.end(),
                      {"--ximg-fault", "dropPackets=" + std::to_string(3 * kPacketsPerFrame + 5)});
    const Case cases[] = {
        {"a batch of 8, TCP refused", refuse_tcp(0, 7), 0, 8, 8},
        {"clamped batch at the take's end", refuse_tcp(33, 40), 35, 8, 6},
        {"one packet of frame 3 lost: a fast single-frame retry", lostPacket, 0, 8, 8},
        {"inconsistent packets: every frame by TCP",
         {"--ximg-fault", "inconsistent=startflag"},
         -20,
         8,
         8},
        {"inconsistent packets and TCP refused at frame 2",
         {"--ximg-fault", "inconsistent=startflag", "--fault", "img-err=-18"},
         -20,
         8,
         2},
    };
    for (const Case& c : cases) {
        auto station = start(c.args);
        ASSERT_TRUE(station->ok()) << c.what;
        uint32_t w = 0, h = 0;
        ASSERT_EQ(phantom_player_open(0, &w, &h), 0) << c.what;
        const size_t picture = size_t{w} * h * 4;
        std::vector<uint8_t> out(picture * 8);
        const int32_t got =
            phantom_player_read(c.first, c.count, out.data(), static_cast<int64_t>(out.size()));
        EXPECT_EQ(got, c.result) << c.what;
        if (got > 0) {
            const std::vector<uint8_t> expect = expected(station->take(0), c.first, got);
            out.resize(picture * got);
            EXPECT_TRUE(out == expect) << c.what;
        }
        phantom_player_close();
    }
}

// A stop made before a player or thumbnail call (left over from a stopped download, or
// waiting for the next one) does not touch it: its frames still come the fast way, here
// with TCP refused so that nothing else could deliver them.
TEST_F(PlayerFastPath, EarlierStopLeavesTheFastPathAlone) {
    auto station = start(refuse_tcp(0, 7));
    ASSERT_TRUE(station->ok());
    uint32_t w = 0, h = 0;
    ASSERT_EQ(phantom_player_open(0, &w, &h), 0);
    phantom_cancel_download();
    g_cancel.store(1);  // as a stopped download leaves it
    std::vector<uint8_t> out(size_t{w} * h * 4 * 8);
    ASSERT_EQ(phantom_player_read(0, 8, out.data(), static_cast<int64_t>(out.size())), 8);
    EXPECT_TRUE(out == expected(station->take(0), 0, 8));
    phantom_player_close();
    phantom_forget_stop_requests();
}

TEST_F(PlayerFastPath, ThumbnailTakesTheFastPath) {
    auto station = start(refuse_tcp(10, 10));  // the middle frame of -20 ... 40
    ASSERT_TRUE(station->ok());
    std::vector<uint8_t> out(320 * 320 * 4);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(phantom_get_thumbnail(0, 320, out.data(), static_cast<int32_t>(out.size()), &w, &h),
              0);
    EXPECT_EQ(w, 256u);
    EXPECT_EQ(h, 128u);
    phantom_cancel_download();  // an earlier stop: the fast path is still taken
    g_cancel.store(1);
    EXPECT_EQ(phantom_get_thumbnail(0, 320, out.data(), static_cast<int32_t>(out.size()), &w, &h),
              0);
    phantom_forget_stop_requests();
}

}  // namespace
