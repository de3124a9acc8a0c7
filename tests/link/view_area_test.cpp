// The viewing-area and squeeze rules, as a pure computation.
#include "link/view_area.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

struct SnapCase {
    double raw;
    double snapped;
};

class SqueezeSnap : public ::testing::TestWithParam<SnapCase> {};

// Entries are tried in table order, and the first one within 3% wins. For 1.33 the entry 1.3 is
// about 2.3% away and comes first, so 1.33 gives 1.3. For 1.34 the entry 1.3 is about 3.1% away,
// so 1.33 is chosen. Values close to no entry, such as 3.5, 0.4, NaN and infinity, give 1.0.
TEST_P(SqueezeSnap, FirstTableEntryWithinThreePercentWins) {
    EXPECT_DOUBLE_EQ(snap_squeeze(GetParam().raw), GetParam().snapped);
}

INSTANTIATE_TEST_SUITE_P(ViewArea, SqueezeSnap,
                         ::testing::Values(SnapCase{1.34, 1.33}, SnapCase{1.32, 1.3},
                                           SnapCase{1.4, 1.4}, SnapCase{3.5, 1.0},
                                           SnapCase{0.4, 1.0}, SnapCase{1.0, 1.0},
                                           SnapCase{1.33, 1.3}, SnapCase{0.98, 1.0},
                                           SnapCase{1.97, 2.0}, SnapCase{2.9, 2.9},
                                           SnapCase{0.5, 0.5}, SnapCase{3.0, 3.0},
                                           SnapCase{1.62, 1.6}, SnapCase{1.66, 1.65},
                                           SnapCase{std::nan(""), 1.0}, SnapCase{INFINITY, 1.0}));

struct AreaCase {
    const char* label;
    uint32_t width, height;
    ViewMeta meta;
    ViewArea expected;
};

class ViewAreaRules : public ::testing::TestWithParam<AreaCase> {};

// The four area fields are integers and are compared exactly. Squeeze and aspect are doubles and
// are compared to within a few units in the last place.
TEST_P(ViewAreaRules, ComputesAreaAndSqueeze) {
    const AreaCase& c = GetParam();
    const ViewArea a = compute_view_area(c.width, c.height, c.meta);
    EXPECT_EQ(a.viewX, c.expected.viewX);
    EXPECT_EQ(a.viewY, c.expected.viewY);
    EXPECT_EQ(a.viewWidth, c.expected.viewWidth);
    EXPECT_EQ(a.viewHeight, c.expected.viewHeight);
    EXPECT_DOUBLE_EQ(a.squeeze, c.expected.squeeze);
    EXPECT_DOUBLE_EQ(a.displayAspect, c.expected.displayAspect);
}

// Each key name picks one ViewMeta field. Any name not in the chain, including "crop", falls
// through to m.crop.
ViewMeta meta(std::initializer_list<std::pair<const char*, double>> keys) {
    ViewMeta m;
    for (const auto& [k, v] : keys) {
        const std::string key = k;
        double* field = key == "vw"    ? &m.vw
                        : key == "vh"  ? &m.vh
                        : key == "vow" ? &m.vow
                        : key == "voh" ? &m.voh
                        : key == "vox" ? &m.vox
                        : key == "voy" ? &m.voy
                        : key == "pax" ? &m.pax
                        : key == "pay" ? &m.pay
                        : key == "w"   ? &m.w
                        : key == "h"   ? &m.h
                        : key == "ox"  ? &m.ox
                        : key == "oy"  ? &m.oy
                                       : &m.crop;
        *field = v;
    }
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    ViewArea, ViewAreaRules,
    ::testing::Values(
        AreaCase{"no_keys_whole_picture", 4096, 2304, {}, {0, 0, 4096, 2304, 1.0, 4096.0 / 2304}},
        AreaCase{"centred_viewing_area",
                 4096,
                 2304,
                 meta({{"vw", 3840}, {"vh", 2160}}),
                 {128, 72, 3840, 2160, 1.0, 3840.0 / 2160}},
        AreaCase{"offset_moves_area",
                 4096,
                 2304,
                 meta({{"vw", 3840}, {"vh", 2160}, {"vox", -28.7}, {"voy", 10}}),
                 {99, 82, 3840, 2160, 1.0, 3840.0 / 2160}},
        AreaCase{"offset_limited_to_picture",
                 4096,
                 2304,
                 meta({{"vw", 3840}, {"vh", 2160}, {"vox", 1000}, {"voy", -1000}}),
                 {256, 0, 3840, 2160, 1.0, 3840.0 / 2160}},
        AreaCase{"viewing_area_wider_than_picture_uses_crop",
                 1920,
                 1080,
                 meta({{"vw", 2000}, {"vh", 1000}, {"crop", 1}, {"w", 1280}, {"h", 720}}),
                 {320, 180, 1280, 720, 1.0, 1280.0 / 720}},
        AreaCase{"viewing_area_wider_and_no_crop_whole_picture",
                 1920,
                 1080,
                 meta({{"vw", 2000}, {"vh", 1000}, {"w", 1280}, {"h", 720}}),
                 {0, 0, 1920, 1080, 1.0, 1920.0 / 1080}},
        AreaCase{"crop_offset",
                 1920,
                 1080,
                 meta({{"crop", 1}, {"w", 1280}, {"h", 720}, {"ox", 40}, {"oy", -30}}),
                 {360, 150, 1280, 720, 1.0, 1280.0 / 720}},
        AreaCase{"crop_larger_than_picture_ignored",
                 1280,
                 720,
                 meta({{"crop", 1}, {"w", 1920}, {"h", 720}}),
                 {0, 0, 1280, 720, 1.0, 1280.0 / 720}},
        AreaCase{"fractional_area_truncated_aspect_untruncated",
                 1000,
                 1000,
                 meta({{"vw", 500.5}, {"vh", 250.25}}),
                 {249, 374, 500, 250, 1.0, 500.5 / 250.25}},
        AreaCase{"squeeze_from_output_size",
                 2048,
                 1536,
                 meta({{"vw", 2048}, {"vh", 1536}, {"vow", 2745}, {"voh", 1536}}),
                 {0, 0, 2048, 1536, 1.33, 2048 * 1.33 / 1536}},
        AreaCase{"squeeze_from_pixel_aspect",
                 2048,
                 1536,
                 meta({{"pax", 2}, {"pay", 1}}),
                 {0, 0, 2048, 1536, 2.0, 2048 * 2.0 / 1536}},
        AreaCase{
            "output_size_wins_over_pixel_aspect",
            2048,
            1536,
            meta(
                {{"vw", 2048}, {"vh", 1536}, {"vow", 3072}, {"voh", 1536}, {"pax", 2}, {"pay", 1}}),
            {0, 0, 2048, 1536, 1.5, 2048 * 1.5 / 1536}},
        AreaCase{"squeeze_out_of_range",
                 1920,
                 1080,
                 meta({{"pax", 7}, {"pay", 2}}),
                 {0, 0, 1920, 1080, 1.0, 1920.0 / 1080}},
        AreaCase{"zero_height_picture", 1920, 0, {}, {0, 0, 1920, 0, 1.0, 0.0}},
        AreaCase{"not_a_number_offset",
                 4096,
                 2304,
                 meta({{"vw", 3840}, {"vh", 2160}, {"vox", std::nan("")}}),
                 {0, 72, 3840, 2160, 1.0, 3840.0 / 2160}},
        AreaCase{"huge_picture_saturates",
                 std::numeric_limits<uint32_t>::max(),
                 2,
                 {},
                 {0, 0, std::numeric_limits<int32_t>::max(), 2, 1.0,
                  std::numeric_limits<uint32_t>::max() / 2.0}}),
    [](const auto& info) { return std::string(info.param.label); });

// The whole-picture preset matches compute_view_area with no keys, and its zero-height aspect is
// 0, not infinity.
TEST(ViewArea, WholePicturePreset) {
    const ViewArea a = whole_picture_area(4096, 2304);
    EXPECT_EQ(a.viewX, 0);
    EXPECT_EQ(a.viewY, 0);
    EXPECT_EQ(a.viewWidth, 4096);
    EXPECT_EQ(a.viewHeight, 2304);
    EXPECT_DOUBLE_EQ(a.squeeze, 1.0);
    EXPECT_DOUBLE_EQ(a.displayAspect, 4096.0 / 2304);
    EXPECT_DOUBLE_EQ(whole_picture_area(640, 0).displayAspect, 0.0);
}

}  // namespace
