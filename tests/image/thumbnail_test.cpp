// phantom_get_thumbnail end to end against reelbay-station over TCP: sizes, the frame it
// shows, the grey rule and every result code.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "image/image_station.h"
#include "image/look.h"
#include "image/thumbnail_reduce.h"
#include "link/station_state.h"
#include "scene.h"
#include "support/station_process.h"

namespace {

using imagetest::ImageStation;

// The largest thumbnail is 320 pixels wide; this is the default outSize for the calls below.
constexpr int32_t kAppBuffer = 320 * 320 * 4;  // what the application passes

// The [take] sections are catalogue indices 0 to 6 in this order. Middle has frames 10 to 13, Thin
// is 3 pixels wide, and Tiny is 4 x 4. Scope's viewing area fills its frame.
const char kTakes[] = R"(
[station]
builtin-takes = no

[take]
name = Wide
res = 2048 x 1080
firstfr = 0
lastfr = 2
info.cfa = 4
adj.wbred = 1.42
adj.wbblue = 1.78

[take]
name = Scope
res = 2048 x 1080
firstfr = 0
lastfr = 2
info.cfa = 3
scene = balloon
meta.vw = 2048
meta.vh = 1080
meta.vow = 4096
meta.voh = 1080

[take]
name = Square
res = 64 x 64
firstfr = 0
lastfr = 5
info.cfa = 4

[take]
name = Tiny
res = 4 x 4
firstfr = 0
lastfr = 5
info.cfa = 4

[take]
name = Thin
res = 3 x 40
firstfr = 0
lastfr = 5

[take]
name = Middle
res = 40 x 32
firstfr = 10
lastfr = 13
info.cfa = 4
adj.cmatrix = 1.52 -0.38 -0.14 -0.21 1.43 -0.22 0.03 -0.41 1.38
adj.gamma = 2.2

[take]
name = Mono
res = 64 x 48
firstfr = 0
lastfr = 4
info.cfa = 0
scene = balloon
adj.wbred = 3.5
adj.cmatrix = 2 0 0 0 1 0 0 0 0.5
)";

// The enum order must match the order of the [take] sections in kTakes.
enum Take { kWide, kScope, kSquare, kTiny, kThin, kMiddle, kMono };

struct Thumbnail {
    int32_t result = 0;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// The buffer gets 16 bytes of 0x5A beyond outSize, with a negative size counting as 0, so an
// overrun lands in that slack. The pixels are then cut to the reported width * height * 4, so
// comparisons cover only the thumbnail.
Thumbnail thumbnail(int32_t index, int32_t maxWidth = 320, int32_t outSize = kAppBuffer) {
    Thumbnail t;
    t.pixels.assign(static_cast<size_t>(std::max(outSize, 0)) + 16, 0x5A);
    t.result =
        phantom_get_thumbnail(index, maxWidth, t.pixels.data(), outSize, &t.width, &t.height);
    t.pixels.resize(static_cast<size_t>(t.width) * t.height * 4);
    return t;
}

// What the thumbnail of frame `frame` of the take must be: the take's own frame and look.
std::vector<uint8_t> expected_thumbnail(const station::TakeSpec& take, int64_t frame,
                                        ThumbnailSize size) {
    // The reference runs the same reduce_thumbnail on the station's own rendered frame and look.
    // The viewing area fields are left unset, and this matches the takes compared here.
    std::vector<uint8_t> packed(take.frame_bytes());
    station::render_frame_p10(take, frame, packed.data());
    Look look;
    read_look(look, [&](const char* name) { return take.look_value(name); });
    ThumbnailSource source;
    source.frame = packed.data();
    source.frameBytes = packed.size();
    source.width = take.width;
    source.height = take.height;
    source.cfa = take.cfa;
    source.look = &look;
    std::vector<uint8_t> out(static_cast<size_t>(size.width) * size.height * 4);
    reduce_thumbnail(source, size, out.data());
    return out;
}

// One station serves the whole suite. SetUp points the bridge at it before each test because
// NoStationAndUnreadableFrames redirects it elsewhere.
class ThumbnailTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { station_ = new ImageStation(kTakes); }
    static void TearDownTestSuite() {
        delete station_;
        station_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(station_->ok());
        set_station_ip(station_->process().address().c_str());
    }
    static ImageStation* station_;
};
ImageStation* ThumbnailTest::station_ = nullptr;

// These are the same sizes as ThumbnailSize.Rules, now reached through the station. A limit of 16
// on 2048 x 1080 gives a height of 8.4, so 8. Every alpha byte must be 255.
TEST_F(ThumbnailTest, Sizes) {
    struct Case {
        const char* what;
        int index;
        int32_t maxWidth;
        uint32_t width, height;
    } cases[] = {
        {"2048x1080", kWide, 320, 320, 169},
        {"2048x1080 squeeze 2", kScope, 320, 320, 84},
        {"64x64: one block per pixel", kSquare, 320, 32, 32},
        {"4x4: raised to 16", kTiny, 320, 16, 16},
        {"limit 16", kWide, 16, 16, 8},
    };
    for (const Case& c : cases) {
        const Thumbnail t = thumbnail(c.index, c.maxWidth);
        ASSERT_EQ(t.result, 0) << c.what;
        EXPECT_EQ(t.width, c.width) << c.what;
        EXPECT_EQ(t.height, c.height) << c.what;
        for (size_t p = 3; p < t.pixels.size(); p += 4)
            ASSERT_EQ(t.pixels[p], 255) << c.what;
    }
}

// With frames 10 to 13, the thumbnail must equal frame 11 byte for byte. Frames 10 and 12 must
// differ from it, so a wrong choice of frame would be caught.
TEST_F(ThumbnailTest, ShowsTheMiddleFrameWithTheTakesLook) {
    const station::TakeSpec& take = station_->take(kMiddle);
    const Thumbnail t = thumbnail(kMiddle);
    ASSERT_EQ(t.result, 0);
    const ThumbnailSize size{t.width, t.height};
    const std::vector<uint8_t> frame11 = expected_thumbnail(take, 11, size);
    EXPECT_EQ(t.pixels, frame11);
    // The neighbours look different, so the frame was told apart.
    EXPECT_NE(expected_thumbnail(take, 10, size), frame11);
    EXPECT_NE(expected_thumbnail(take, 12, size), frame11);
}

// Each take has frames 0 to 2, so frame 1 is the one expected.
TEST_F(ThumbnailTest, LargeTakesMatchTheirFrames) {
    for (int index : {kWide, kScope}) {
        const Thumbnail t = thumbnail(index);
        ASSERT_EQ(t.result, 0);
        EXPECT_EQ(t.pixels, expected_thumbnail(station_->take(index), 1, {t.width, t.height}))
            << "take " << index;
    }
}

// Mono carries a red gain of 3.5 and a colour matrix, yet every pixel must stay grey. The lit
// count rules out an all-black picture that would pass trivially.
TEST_F(ThumbnailTest, MonochromeStaysGrey) {
    const Thumbnail t = thumbnail(kMono);
    ASSERT_EQ(t.result, 0);
    size_t coloured = 0, lit = 0;
    for (size_t p = 0; p < t.pixels.size(); p += 4) {
        coloured += t.pixels[p] != t.pixels[p + 1] || t.pixels[p + 1] != t.pixels[p + 2];
        lit += t.pixels[p] != 0;
    }
    EXPECT_EQ(coloured, 0u);
    EXPECT_GT(lit, 0u);
}

// Square's 32 x 32 thumbnail needs exactly 4096 bytes. One byte fewer, a limit of 15 (below the
// minimum width of 16), a take too thin to show, or a null buffer each give -1.
TEST_F(ThumbnailTest, ResultCodes) {
    const uint32_t exact = 32 * 32 * 4;
    struct Case {
        const char* what;
        int32_t index;
        int32_t maxWidth;
        int32_t outSize;
        int32_t result;
    } cases[] = {
        {"negative index", -1, 320, kAppBuffer, -1},
        {"index past the catalogue", station_->clips(), 320, kAppBuffer, -1},
        {"limit 15", kSquare, 15, kAppBuffer, -1},
        {"3 pixels wide", kThin, 320, kAppBuffer, -1},
        {"buffer exactly the thumbnail", kSquare, 320, static_cast<int32_t>(exact), 0},
        {"buffer one byte short", kSquare, 320, static_cast<int32_t>(exact) - 1, -1},
        {"negative buffer size", kSquare, 320, -5, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thumbnail(c.index, c.maxWidth, c.outSize).result, c.result) << c.what;
    }
    uint32_t w = 0, h = 0;
    EXPECT_EQ(phantom_get_thumbnail(kSquare, 320, nullptr, kAppBuffer, &w, &h), -1);
}

// The limit 15 is refused with -1 before any connection is tried, while a valid call to the silent
// address gives -2. The fault img-err=5:11 refuses Middle's frame 11 and yields -6, while Square,
// which does not need that frame, still succeeds.
TEST_F(ThumbnailTest, NoStationAndUnreadableFrames) {
    // Nothing listens here: argument checks still answer -1 without trying the station.
    set_station_ip(testsupport::next_loopback_address().c_str());
    EXPECT_EQ(thumbnail(kSquare, 15).result, -1);
    EXPECT_EQ(thumbnail(kSquare).result, -2);

    ImageStation faulty(kTakes, {"--fault", "img-err=5:11"});  // Middle's middle frame
    ASSERT_TRUE(faulty.ok());
    EXPECT_EQ(thumbnail(kMiddle).result, -6);
    EXPECT_EQ(thumbnail(kSquare).result, 0);
}

}  // namespace
