// A take's geometry, settings, look values and tone curve as read from its leaves.
#include "transfer/take_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The leaves a station would answer; anything else is absent (empty).
LeafReader leaves(std::map<std::string, std::string> values) {
    // The map is moved into the lambda, so the reader owns its leaves. A missing suffix and a leaf
    // answered with empty text both come back as an empty string, so the code under test cannot
    // tell them apart.
    return [values = std::move(values)](const std::string& suffix) {
        auto it = values.find(suffix);
        return it == values.end() ? std::string() : it->second;
    };
}

// The four expected numbers default to 0 and are checked only when ok is true.
struct GeometryCase {
    const char* name;
    const char* first;
    const char* last;
    const char* res;
    bool ok;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t frameBytes = 0;
    uint32_t imageCount = 0;
};

// GoogleTest prints a parameter with this, so failure messages show only the case name.
void PrintTo(const GeometryCase& c, std::ostream* os) {
    *os << c.name;
}

class Geometry : public testing::TestWithParam<GeometryCase> {};

// Expected frameBytes is width x height x 10 / 8, for example 1280 x 800 gives 1280000, 8 x 2
// gives 20 and 1278 x 800 gives 1278000. imageCount is last - first + 1, so -100 to 899 gives
// 1000. The test returns after the ok check, so a failed read leaves g unchecked.
TEST_P(Geometry, ScansResolutionAndFrameRange) {
    const GeometryCase& c = GetParam();
    TakeGeometry g;
    const bool ok = read_take_geometry(
        leaves({{".firstfr", c.first}, {".lastfr", c.last}, {".res", c.res}}), g);
    ASSERT_EQ(ok, c.ok);
    if (!ok) return;
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.height);
    EXPECT_EQ(g.frameBytes, c.frameBytes);
    EXPECT_EQ(g.imageCount, c.imageCount);
}

// Worked bounds: 8192 x 6553 is 67102720 bytes and is accepted, while 8192 x 6554 is 67112960 and
// is rejected, so the frame size limit lies between these two. -8388607 to 0 is 8388608 frames and
// is accepted, while 0 to 8388608 is one frame more and is rejected. First and last must each fit
// in a signed 32-bit value, since -2147483649 and 2147483648 are each just outside it.
INSTANTIATE_TEST_SUITE_P(
    Res, Geometry,
    testing::Values(
        GeometryCase{"Spaced", "0", "99", "1280 x 800", true, 1280, 800, 1280000, 100},
        GeometryCase{"Unspaced", "0", "99", "1280x800", true, 1280, 800, 1280000, 100},
        GeometryCase{"NegativeFirst", "-100", "899", "640 x 480", true, 640, 480, 384000, 1000},
        GeometryCase{"SingleFrame", "7", "7", "8 x 2", true, 8, 2, 20, 1},
        GeometryCase{"OddWidth", "0", "0", "1278 x 800", true, 1278, 800, 1278000, 1},
        GeometryCase{"Empty", "0", "99", "", false},
        GeometryCase{"OneNumber", "0", "99", "1280", false},
        GeometryCase{"ZeroWidth", "0", "99", "0 x 800", false},
        GeometryCase{"ZeroHeight", "0", "99", "1280 x 0", false},
        GeometryCase{"LastBeforeFirst", "10", "9", "1280 x 800", false},
        GeometryCase{"NothingAtAll", "", "", "", false},
        // Sizes that would make the station's numbers size our buffers.
        GeometryCase{"FrameAtBound", "0", "0", "8192 x 6553", true, 8192, 6553, 67102720, 1},
        GeometryCase{"FrameAboveBound", "0", "0", "8192 x 6554", false},
        GeometryCase{"HugeResolution", "0", "0", "4294967295 x 4294967295", false},
        GeometryCase{"NegativeWraps", "0", "0", "-1 x -1", false},
        GeometryCase{"TooManyFrames", "0", "8388608", "16 x 16", false},
        GeometryCase{"MostFrames", "-8388607", "0", "16 x 16", true, 16, 16, 320, 8388608},
        GeometryCase{"FirstBelow32Bit", "-2147483649", "0", "16 x 16", false},
        GeometryCase{"LastAbove32Bit", "2147483647", "2147483648", "16 x 16", false}),
    [](const testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });

// The fixed geometry covers 100 frames from -20 to 79. The defaults test shows its width, height,
// first frame and count copied into the setup.
cine::Setup setup_from(std::map<std::string, std::string> values) {
    TakeGeometry g;
    g.first = -20;
    g.last = 79;
    g.width = 1280;
    g.height = 800;
    g.frameBytes = 1280000;
    g.imageCount = 100;
    cine::Setup s;
    read_take_setup(leaves(std::move(values)), g, s);
    return s;
}

// With no leaves answered, rate, exposure and cfa are 0, the colour factors are 1, rgamma is 0,
// the matrix is in use and the tone and name strings are empty.
TEST(TakeSetup, NothingAnsweredGivesDefaults) {
    const cine::Setup s = setup_from({});
    EXPECT_EQ(s.width, 1280u);
    EXPECT_EQ(s.height, 800u);
    EXPECT_EQ(s.firstImage, -20);
    EXPECT_EQ(s.imageCount, 100u);
    EXPECT_EQ(s.frameRate, 0.0);
    EXPECT_EQ(s.exposureNs, 0u);
    EXPECT_EQ(s.cfa, 0u);
    EXPECT_FALSE(s.cmatrixValid);
    EXPECT_EQ(s.wbRed, 1.0f);
    EXPECT_EQ(s.wbBlue, 1.0f);
    EXPECT_EQ(s.gain, 1.0f);
    EXPECT_EQ(s.gamma, 1.0f);
    EXPECT_EQ(s.rgamma, 0.0f);
    EXPECT_EQ(s.sat, 1.0f);
    EXPECT_EQ(s.chroma, 1.0f);
    EXPECT_EQ(s.toe, 1.0f);
    EXPECT_EQ(s.useMatrix, 1u);
    EXPECT_EQ(s.logMode, 0u);
    EXPECT_TRUE(s.toneLabel.empty());
    EXPECT_TRUE(s.tonePoints.empty());
    EXPECT_TRUE(s.takeName.empty());
    EXPECT_TRUE(s.cameraModel.empty());
}

// Exact float comparisons hold because "1.4" parsed and narrowed to float equals the literal 1.4f.
// In the identity matrix, index 4 is the middle diagonal entry.
TEST(TakeSetup, ReadsEverySetting) {
    const cine::Setup s = setup_from({{".rate", "1000.5"},
                                      {".exp", "250000"},
                                      {".edrexp", "4294967297"},  // low 32 bits: 1
                                      {".ptframes", "30"},
                                      {".info.serial", "21987"},
                                      {".info.hwver", "3"},
                                      {".info.swver", "781"},
                                      {".info.cfa", "4"},
                                      {".adj.wbtemp", "5600"},
                                      {".adj.wbcc", "-0.25"},
                                      {".adj.cmatrix", "1 0 0 0 1 0 0 0 1"},
                                      {".meta.name", "Balloon"},
                                      {".info.model", "Phantom VEO 640"},
                                      {".adj.wbred", "1.4"},
                                      {".adj.wbblue", "1.9"}});
    EXPECT_EQ(s.frameRate, 1000.5);
    EXPECT_EQ(s.exposureNs, 250000u);
    EXPECT_EQ(s.edrExposureNs, 1u);
    EXPECT_EQ(s.postTrigger, 30u);
    EXPECT_EQ(s.serial, 21987u);
    EXPECT_EQ(s.hwVersion, 3u);
    EXPECT_EQ(s.swVersion, 781u);
    EXPECT_EQ(s.cfa, 4u);
    EXPECT_EQ(s.wbTemp, 5600.0f);
    EXPECT_EQ(s.wbCc, -0.25f);
    EXPECT_TRUE(s.cmatrixValid);
    EXPECT_EQ(s.cmatrix[4], 1.0f);
    EXPECT_EQ(s.takeName, "Balloon");
    EXPECT_EQ(s.cameraModel, "Phantom VEO 640");
    EXPECT_EQ(s.wbRed, 1.4f);
    EXPECT_EQ(s.wbBlue, 1.9f);
}

// Pointer-to-member tables let one loop check many fields. Only an absent leaf keeps a float's
// default, because non-numeric text parses to 0. wbred and wbblue also fall back to 1 for values
// of 0 or below.
TEST(TakeSetup, ValueRules) {
    struct Case {
        const char* suffix;
        const char* text;
        float cine::Setup::*field;
        float expected;
    };
    const Case floats[] = {
        {".adj.wbred", "0", &cine::Setup::wbRed, 1.0f},  // kept only when > 0
        {".adj.wbred", "-2", &cine::Setup::wbRed, 1.0f},
        {".adj.wbblue", "0", &cine::Setup::wbBlue, 1.0f},
        {".adj.gain", "", &cine::Setup::gain, 1.0f},     // empty: the default
        {".adj.gain", "abc", &cine::Setup::gain, 0.0f},  // text: atof gives 0
        {".adj.gain", "2.5", &cine::Setup::gain, 2.5f},
        {".adj.gamma", "0.45", &cine::Setup::gamma, 0.45f},
        {".adj.rgamma", "0.1", &cine::Setup::rgamma, 0.1f},
        {".adj.bgamma", "0.2", &cine::Setup::bgamma, 0.2f},
        {".adj.offset", "-3", &cine::Setup::offset, -3.0f},
        {".adj.sat", "", &cine::Setup::sat, 1.0f},
        {".adj.sat", "1.2", &cine::Setup::sat, 1.2f},
        {".adj.hue", "15", &cine::Setup::hue, 15.0f},
        {".adj.flare", "4", &cine::Setup::flare, 4.0f},
        {".adj.rped", "1", &cine::Setup::rped, 1.0f},
        {".adj.gped", "2", &cine::Setup::gped, 2.0f},
        {".adj.bped", "3", &cine::Setup::bped, 3.0f},
        {".adj.chroma", "", &cine::Setup::chroma, 1.0f},
        {".adj.chroma", "0.5", &cine::Setup::chroma, 0.5f},
        {".adj.toe", "", &cine::Setup::toe, 1.0f},
        {".adj.toe", "2", &cine::Setup::toe, 2.0f},
    };
    // Each case builds a fresh setup with just that one leaf answered.
    for (const Case& c : floats) {
        EXPECT_EQ(setup_from({{c.suffix, c.text}}).*c.field, c.expected)
            << c.suffix << " = '" << c.text << "'";
    }

    struct WordCase {
        const char* suffix;
        const char* text;
        uint32_t cine::Setup::*field;
        uint32_t expected;
    };
    // Numbers come through in different ways. "-5" frames gives 0, but "-1" exposure wraps to
    // 4294967295. 4294967301 is 2^32 + 5 and keeps its low 32 bits, 5. Any nonzero matrix value
    // counts as 1, while "off" parses to 0. Log truncates 2.9 to 2, gives 0 for -3 and saturates
    // 1e30 at 4294967295.
    const WordCase words[] = {
        {".ptframes", "-5", &cine::Setup::postTrigger, 0},
        {".ptframes", "4294967301", &cine::Setup::postTrigger, 5},
        {".exp", "-1", &cine::Setup::exposureNs, 4294967295u},
        {".adj.matrix", "", &cine::Setup::useMatrix, 1},
        {".adj.matrix", "0", &cine::Setup::useMatrix, 0},
        {".adj.matrix", "0.0", &cine::Setup::useMatrix, 0},
        {".adj.matrix", "2", &cine::Setup::useMatrix, 1},
        {".adj.matrix", "off", &cine::Setup::useMatrix, 0},
        {".adj.log", "2.9", &cine::Setup::logMode, 2},
        {".adj.log", "-3", &cine::Setup::logMode, 0},
        {".adj.log", "", &cine::Setup::logMode, 0},
        {".adj.log", "1e30", &cine::Setup::logMode, 4294967295u},
    };
    // As above, each word case checks one leaf on its own.
    for (const WordCase& c : words) {
        EXPECT_EQ(setup_from({{c.suffix, c.text}}).*c.field, c.expected)
            << c.suffix << " = '" << c.text << "'";
    }
}

// Worked cases: "Film\t0 0 1 1" keeps "Film\t0" as the label, leaving three numbers, and the odd
// last one is dropped, so the points are {0, 1}. "Film 0 0 x 1 1" stops at "x", leaving {0, 0}.
TEST(Tone, LabelAndPairs) {
    struct Case {
        const char* text;
        const char* label;
        std::vector<float> points;
    };
    const Case cases[] = {
        {"Rec709 0 0 0.5 0.6 1 1", "Rec709", {0, 0, 0.5f, 0.6f, 1, 1}},
        {"0 0 1 1 0.5", "", {0, 0, 1, 1}},  // odd fifth number dropped
        {"  ", "", {}},
        {"", "", {}},
        {"Linear", "Linear", {}},
        {"  Film 0 0 0.25 0.3", "Film", {0, 0, 0.25f, 0.3f}},  // leading spaces skipped
        {"Film 0 0 x 1 1", "Film", {0, 0}},                    // stops at the first non-number
        {"Film\t0 0 1 1", "Film\t0", {0, 1}},                  // only a space ends the label
        {"0.1 0.2 0.3 0.4 ", "", {0.1f, 0.2f, 0.3f, 0.4f}},
        {"-1 -1 2 2", "", {-1, -1, 2, 2}},
    };
    for (const Case& c : cases) {
        cine::Setup s;
        // Stale values show that parse_tone replaces both the label and the points, even for empty
        // input.
        s.toneLabel = "stale";
        s.tonePoints = {9, 9};
        parse_tone(c.text, s);
        EXPECT_EQ(s.toneLabel, c.label) << "'" << c.text << "'";
        EXPECT_EQ(s.tonePoints, c.points) << "'" << c.text << "'";
    }
}

// The setup's tone fields come from the ".adj.tone" leaf, parsed by the same rules as above.
TEST(Tone, ComesFromTheToneLeaf) {
    const cine::Setup s = setup_from({{".adj.tone", "Rec709 0 0 0.5 0.6 1 1"}});
    EXPECT_EQ(s.toneLabel, "Rec709");
    EXPECT_EQ(s.tonePoints.size(), 6u);
}

}  // namespace
