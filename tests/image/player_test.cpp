// The playback engine end to end against reelbay-station over TCP: frame ranges, result
// codes, the player's lifecycle and decoded pictures checked against the station's scene.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "image/image_station.h"
#include "image/lin_lut.h"
#include "image/player.h"
#include "link/station_state.h"
#include "scene.h"

namespace {

using imagetest::ImageStation;

// fc0: frames -200 ... 799. fc1: odd viewing area 157 x 97 at (3, 1), colour matrix.
// fc2: 3 pixels wide. fc3: width 78 (rows start inside a group), cfa 3 with a tone curve.
// fc4: monochrome with a white balance and matrix the decoder must ignore.
// fc5: a viewing area one pixel wide, narrower than one picture pixel.
const char kTakes[] = R"(
[station]
builtin-takes = no

[take]
name = Long
res = 64 x 48
firstfr = -200
lastfr = 799
info.cfa = 4
scene = splash
adj.wbred = 1.42
adj.wbblue = 1.78
adj.gamma = 2.2

[take]
name = Framed
res = 200 x 120
firstfr = -5
lastfr = 20
info.cfa = 4
scene = splash
adj.cmatrix = 1.52 -0.38 -0.14 -0.21 1.43 -0.22 0.03 -0.41 1.38
adj.matrix = 1
adj.gamma = 2.2
meta.vw = 157
meta.vh = 97
meta.vox = -18.5
meta.voy = -10.5

[take]
name = Thin
res = 3 x 40
firstfr = 0
lastfr = 9

[take]
name = Odd
res = 78 x 51
firstfr = -10
lastfr = 10
info.cfa = 3
scene = balloon
adj.wbred = 1.31
adj.wbblue = 1.92
adj.tone = Rec709 0 0 0.18 0.42 0.5 0.78 1 1

[take]
name = Mono
res = 96 x 64
firstfr = 0
lastfr = 30
info.cfa = 0
scene = balloon
adj.wbred = 3.5
adj.cmatrix = 2 0 0 0 1 0 0 0 0.5
adj.gamma = 2.0

[take]
name = Sliver
res = 64 x 48
firstfr = 0
lastfr = 3
meta.vw = 1
meta.vh = 40
)";

// The expected picture, computed from the scene's pixel codes with the colour rules
// written out here in double precision (not the decoder's code or tables).
struct ReferenceLook {
    int cfa = 4;
    double wbRed = 1, wbBlue = 1;
    bool matrix = false;
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<double> curveX, curveY;  // with the (0,0) and (1,1) ends; empty: gamma
    double gamma = 2.2;

    int tone(double v) const {
        const double n = v * 4095;
        const int index = n > 4095 ? 4095 : n < 0 ? 0 : static_cast<int>(n);
        const double x = index / 4095.0;
        double y = std::pow(x, 1 / gamma);
        if (!curveX.empty()) {
            y = 1;
            for (size_t k = 0; k + 1 < curveX.size(); ++k) {
                if (x <= curveX[k + 1]) {
                    y = curveY[k] + (curveY[k + 1] - curveY[k]) * (x - curveX[k]) /
                                        std::max(curveX[k + 1] - curveX[k], 1e-6);
                    break;
                }
            }
        }
        y = std::min(std::max(y, 0.0), 1.0);
        return static_cast<int>(y * 255 + 0.5);
    }
};

std::vector<uint8_t> reference_picture(const station::TakeSpec& take, int64_t frame,
                                       const ReferenceLook& look, int x0, int y0, int outW,
                                       int outH) {
    const station::Scene scene(take);
    std::vector<uint8_t> out(static_cast<size_t>(outW) * outH * 4);
    const auto lin = [&](int x, int y) {
        return static_cast<double>(kLinLUT10[scene.sample(frame, x, y)]);
    };
    const auto above = [](double v) { return std::max(v - 64, 0.0) * 3.0 / 4000.0; };
    for (int i = 0; i < outH; ++i) {
        for (int j = 0; j < outW; ++j) {
            const int x = x0 + 2 * j, y = y0 + 2 * i;
            const double a = lin(x, y), b = lin(x + 1, y), c = lin(x, y + 1), d = lin(x + 1, y + 1);
            double r, g, bl;
            if (look.cfa == 4) {
                r = a, g = (b + c) / 2, bl = d;
            } else if (look.cfa == 3) {
                r = c, g = (a + d) / 2, bl = b;
            } else {
                r = g = bl = (a + b + c + d) / 4;
            }
            r = above(r), g = above(g), bl = above(bl);
            if (look.cfa == 3 || look.cfa == 4) {
                if (look.matrix) {
                    const double* m = look.m;
                    const double r2 = m[0] * r + m[1] * g + m[2] * bl;
                    const double g2 = m[3] * r + m[4] * g + m[5] * bl;
                    const double b2 = m[6] * r + m[7] * g + m[8] * bl;
                    r = r2, g = g2, bl = b2;
                } else {
                    r *= look.wbRed;
                    bl *= look.wbBlue;
                }
            }
            uint8_t* px = &out[(static_cast<size_t>(i) * outW + j) * 4];
            px[0] = static_cast<uint8_t>(look.tone(r));
            px[1] = static_cast<uint8_t>(look.tone(g));
            px[2] = static_cast<uint8_t>(look.tone(bl));
            px[3] = 255;
        }
    }
    return out;
}

class PlayerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { station_ = new ImageStation(kTakes); }
    static void TearDownTestSuite() {
        phantom_player_close();
        delete station_;
        station_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(station_->ok());
        set_station_ip(station_->process().address().c_str());
    }
    void TearDown() override { phantom_player_close(); }

    static ImageStation* station_;
};
ImageStation* PlayerTest::station_ = nullptr;

TEST_F(PlayerTest, ReadsAreClampedToTheTake) {
    uint32_t w = 0, h = 0;
    ASSERT_EQ(phantom_player_open(0, &w, &h), 0);
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 24u);
    const int64_t picture = int64_t{w} * h * 4;
    std::vector<uint8_t> out(picture * 8);
    struct Case {
        int64_t first;
        int32_t count;
        int64_t outSize;
        int32_t result;
    } cases[] = {
        {795, 8, picture * 8, 5},            // 795 ... 799
        {-210, 8, picture * 8, 0},           // wholly before the take
        {800, 8, picture * 8, 0},            // wholly after it
        {-205, 8, picture * 8, 3},           // -200 ... -198
        {0, 8, picture * 7, -1},             // buffer for 7 of 8
        {795, 8, picture * 5, 5},            // ... but 5 of them fit
        {0, 0, picture * 8, -1},             // count 0
        {0, -3, picture * 8, -1},            // negative count
        {0, 1, -1, -1},                      // negative size
        {INT64_MAX - 2, 8, picture * 8, 0},  // no overflow past the last frame
        {INT64_MIN, 8, picture * 8, 0},
        {-200, 1, picture, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(phantom_player_read(c.first, c.count, out.data(), c.outSize), c.result)
            << "first " << c.first << " count " << c.count << " size " << c.outSize;
    }
    EXPECT_EQ(phantom_player_read(0, 1, nullptr, picture), -1);
}

TEST_F(PlayerTest, FramesMatchTheSceneComputedIndependently) {
    struct Case {
        const char* what;
        int index;
        int64_t frame;
        int x0, y0, outW, outH;
        ReferenceLook look;
    };
    ReferenceLook framed;
    framed.cfa = 4;
    framed.matrix = true;
    const double m[9] = {1.52, -0.38, -0.14, -0.21, 1.43, -0.22, 0.03, -0.41, 1.38};
    std::copy(m, m + 9, framed.m);
    ReferenceLook odd;
    odd.cfa = 3;
    odd.wbRed = 1.31;
    odd.wbBlue = 1.92;
    odd.curveX = {0, 0, 0.18, 0.5, 1, 1};
    odd.curveY = {0, 0, 0.42, 0.78, 1, 1};
    ReferenceLook longTake;
    longTake.wbRed = 1.42;
    longTake.wbBlue = 1.78;
    ReferenceLook mono;
    mono.cfa = 0;
    mono.gamma = 2.0;
    const Case cases[] = {
        {"colour matrix, odd viewing area (3,1) 157x97", 1, 2, 2, 0, 78, 48, framed},
        {"cfa 3, width 78, tone curve", 3, 4, 0, 0, 39, 25, odd},
        {"white balance, negative frame", 0, -150, 0, 0, 32, 24, longTake},
        {"monochrome ignores white balance and matrix", 4, 12, 0, 0, 48, 32, mono},
    };
    for (const Case& c : cases) {
        uint32_t w = 0, h = 0;
        ASSERT_EQ(phantom_player_open(c.index, &w, &h), 0) << c.what;
        ASSERT_EQ(static_cast<int>(w), c.outW) << c.what;
        ASSERT_EQ(static_cast<int>(h), c.outH) << c.what;
        std::vector<uint8_t> out(size_t{w} * h * 4);
        ASSERT_EQ(phantom_player_read(c.frame, 1, out.data(), static_cast<int64_t>(out.size())), 1)
            << c.what;
        const std::vector<uint8_t> expect =
            reference_picture(station_->take(c.index), c.frame, c.look, c.x0, c.y0, c.outW, c.outH);
        // Float and double rounding may differ by one at a step of the tone table.
        size_t exact = 0, far = 0;
        for (size_t k = 0; k < out.size(); ++k) {
            const int diff = std::abs(int{out[k]} - int{expect[k]});
            exact += diff == 0;
            far += diff > 1;
        }
        EXPECT_EQ(far, 0u) << c.what;
        EXPECT_GE(exact * 100, out.size() * 99) << c.what;
        // The scene is not flat: the comparison means something.
        size_t distinct = 0;
        for (size_t k = 4; k < out.size(); k += 4)
            distinct += out[k] != out[0];
        EXPECT_GT(distinct, out.size() / 40) << c.what;
    }
}

TEST_F(PlayerTest, RunsOfFramesAreEachDecoded) {
    uint32_t w = 0, h = 0;
    ASSERT_EQ(phantom_player_open(1, &w, &h), 0);
    const size_t picture = size_t{w} * h * 4;
    std::vector<uint8_t> run(picture * 8), single(picture);
    ASSERT_EQ(phantom_player_read(13, 8, run.data(), static_cast<int64_t>(run.size())), 8);
    for (int k = 0; k < 8; ++k) {
        ASSERT_EQ(phantom_player_read(13 + k, 1, single.data(), static_cast<int64_t>(picture)), 1);
        EXPECT_TRUE(std::equal(single.begin(), single.end(), run.begin() + k * picture))
            << "frame " << 13 + k;
    }
    // Consecutive frames differ (the scene moves), so the slots are not all one frame.
    EXPECT_FALSE(std::equal(run.begin(), run.begin() + picture, run.begin() + picture));
}

TEST_F(PlayerTest, LifecycleAndOpenFailures) {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> out(64 * 64 * 4);
    const auto readable = [&] {
        return phantom_player_read(0, 1, out.data(), static_cast<int64_t>(out.size())) == 1;
    };

    EXPECT_EQ(phantom_player_read(0, 1, out.data(), 1 << 20), -1) << "no player open";

    ASSERT_EQ(phantom_player_open(0, &w, &h), 0);
    EXPECT_TRUE(readable());
    // A refused index leaves the open player alone.
    EXPECT_EQ(phantom_player_open(-1, &w, &h), -1);
    EXPECT_EQ(phantom_player_open(station_->clips(), &w, &h), -1);
    EXPECT_TRUE(readable());
    // An accepted index of a take too thin to show: the old player is gone too.
    EXPECT_EQ(phantom_player_open(2, &w, &h), -1);
    EXPECT_FALSE(readable());

    ASSERT_EQ(phantom_player_open(0, &w, &h), 0);
    phantom_player_close();
    EXPECT_FALSE(readable());
    phantom_player_close();  // closing twice is harmless
}

// A viewing area that rounds to no picture pixel is refused rather than opened as a
// player whose every read succeeds with nothing in it.
TEST_F(PlayerTest, ViewingAreaNarrowerThanOnePixelIsRefused) {
    uint32_t w = 7, h = 7;
    EXPECT_EQ(phantom_player_open(5, &w, &h), -1);
    std::vector<uint8_t> out(64 * 64 * 4);
    EXPECT_EQ(phantom_player_read(0, 1, out.data(), static_cast<int64_t>(out.size())), -1);
}

TEST_F(PlayerTest, ReopenDestroysTheOldPlayerEvenWhenTheSessionFails) {
    ImageStation other(kTakes);
    ASSERT_TRUE(other.ok());
    uint32_t w = 0, h = 0;
    ASSERT_EQ(phantom_player_open(0, &w, &h), 0);
    std::vector<uint8_t> out(size_t{w} * h * 4);
    other.process().stop();
    EXPECT_EQ(phantom_player_open(1, &w, &h), -2);
    EXPECT_EQ(phantom_player_read(0, 1, out.data(), static_cast<int64_t>(out.size())), -1);
}

TEST_F(PlayerTest, AFailedFrameEndsTheReadWithTheFramesBeforeIt) {
    ImageStation faulty(kTakes, {"--fault", "img-err=0:3"});
    ASSERT_TRUE(faulty.ok());
    uint32_t w = 0, h = 0;
    ASSERT_EQ(phantom_player_open(0, &w, &h), 0);
    const size_t picture = size_t{w} * h * 4;
    std::vector<uint8_t> out(picture * 8, 0x77);
    EXPECT_EQ(phantom_player_read(0, 8, out.data(), static_cast<int64_t>(out.size())), 3);
    // Frames 0 to 2 were decoded (alpha set); the player stays open for the next read.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(out[k * picture + 3], 255) << k;
    EXPECT_EQ(phantom_player_read(4, 2, out.data(), static_cast<int64_t>(out.size())), 2);
    EXPECT_EQ(phantom_player_read(3, 1, out.data(), static_cast<int64_t>(out.size())), 0);
}

}  // namespace
