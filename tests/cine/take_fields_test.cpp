// What a download puts into the file: description text, trigger fraction, synthesized
// frame times, and the colour-matrix text rule.
#include "cine/take_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "cine/cmatrix.h"

namespace {

// Take numbers come in zero-based and are printed from one, so take 2 reads "take 3". INT_MAX
// 2147483647 prints as 2147483648 without wrapping. An empty model leaves out the name in
// brackets, and only cameraTimes false appends the synthesized-times sentence.
TEST(CineDescription, CountsTakesFromOneAndNamesTheCamera) {
    struct Case {
        int take;
        const char* model;
        bool cameraTimes;
        const char* text;
    };
    const Case cases[] = {
        {2, "", true, "Downloaded by Reelbay from CineMag take 3, P10 as stored on the mag."},
        {2, "M", true, "Downloaded by Reelbay from CineMag take 3 (M), P10 as stored on the mag."},
        {0, "Flex4K", false,
         "Downloaded by Reelbay from CineMag take 1 (Flex4K), P10 as stored on the mag. Frame "
         "times synthesized from frame rate (camera gave none)."},
        {2147483647, "", true,
         "Downloaded by Reelbay from CineMag take 2147483648, P10 as stored on the mag."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cine::download_description(c.take, c.model, c.cameraTimes), c.text);
    }
}

// The fraction is micro × 2^32 / 1,000,000 rounded down. 500000 gives exactly 2^31, 1 gives
// 4294.97 and so 4294, and 999999 gives 4294963001.
TEST(CineTriggerFraction, IsMicrosecondsInUnitsOfTwoToTheMinus32) {
    struct Case {
        int64_t micro;
        uint32_t frac;
    };
    for (const Case& c : {Case{0, 0}, Case{500000, 2147483648u}, Case{250000, 1073741824u},
                          Case{1, 4294}, Case{999999, 4294963001u}}) {
        EXPECT_EQ(cine::trigger_fraction(c.micro), c.frac) << c.micro;
    }
}

// Each case holds a trigger time as seconds plus microseconds, a frame rate, a frame index
// relative to the trigger, and the expected seconds word and 2^-32 fraction.
struct SynthCase {
    const char* name;
    uint32_t secs;
    uint32_t micro;
    double rate;
    int64_t frame;
    uint32_t wantSecs;
    uint32_t wantFrac;
};

// Names the case in failure output by its label instead of a byte dump.
void PrintTo(const SynthCase& c, std::ostream* os) {
    *os << c.name;
}

class SynthesizedFrameTime : public ::testing::TestWithParam<SynthCase> {};

TEST_P(SynthesizedFrameTime, FollowsTheTriggerAndTheRate) {
    const SynthCase& c = GetParam();
    const cine::TimeWords t = cine::synthesized_frame_time(c.secs, c.micro, c.rate, c.frame);
    EXPECT_EQ(t.secs, c.wantSecs);
    EXPECT_EQ(t.frac, c.wantFrac);
}

// At rate 4, frame 5 adds 1.25 s, so 1000 s becomes 1001 s with fraction 2^30; frame -1 subtracts
// 0.25 s, giving 999 s and 0.75 × 2^32. A zero or negative rate adds nothing. A result below zero
// clamps both words to 0, and one beyond 2^32-1 seconds clamps both to all ones.
INSTANTIATE_TEST_SUITE_P(
    Cine, SynthesizedFrameTime,
    ::testing::Values(SynthCase{"TriggerFrame", 1000, 500000, 100, 0, 1000, 2147483648u},
                      SynthCase{"AfterTrigger", 1000, 0, 4, 5, 1001, 1073741824u},
                      SynthCase{"BeforeTrigger", 1000, 0, 4, -1, 999, 3221225472u},
                      SynthCase{"NoRateNoOffset", 1000, 250000, 0, 12345, 1000, 1073741824u},
                      SynthCase{"NegativeRateNoOffset", 7, 0, -50, 3, 7, 0},
                      SynthCase{"BeforeTheEpochClamps", 0, 0, 10, -5, 0, 0},
                      SynthCase{"PastTheRangeClamps", 4294967295u, 999999, 1, 10, 4294967295u,
                                4294967295u}),
    [](const auto& info) { return std::string(info.param.name); });

// Count is how many numbers the parser should take; only a count of 9 marks the matrix valid.
struct MatrixCase {
    const char* name;
    const char* text;
    int count;
    float values[9];
};

void PrintTo(const MatrixCase& c, std::ostream* os) {
    *os << c.name;
}

class ColourMatrixText : public ::testing::TestWithParam<MatrixCase> {};

// The 7s put in first show which elements the parser wrote: every element past count must still
// hold 7.
TEST_P(ColourMatrixText, ParsesUpToNineBlankSeparatedNumbers) {
    const MatrixCase& c = GetParam();
    cine::Setup s;
    s.cmatrix.fill(7.0f);  // elements not read keep their value
    parse_cmatrix(c.text, s);
    EXPECT_EQ(s.cmatrixValid, c.count == 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(s.cmatrix[i], i < c.count ? c.values[i] : 7.0f) << "element " << i;
    }
}

// The parser skips a leading non-numeric label but stops at the first other character after it. So
// "m2:" yields only 2, and commas stop it after the first number. A tenth number is ignored and
// the matrix stays valid.
INSTANTIATE_TEST_SUITE_P(
    Cine, ColourMatrixText,
    ::testing::Values(
        MatrixCase{"Identity", "1 0 0 0 1 0 0 0 1", 9, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        MatrixCase{"EightNumbers", "1 0 0 0 1 0 0 0", 8, {1, 0, 0, 0, 1, 0, 0, 0}},
        MatrixCase{"LeadingLabel",
                   "m: 1.2 -0.1 .5 0 1\t0 0 0 1",
                   9,
                   {1.2f, -0.1f, 0.5f, 0, 1, 0, 0, 0, 1}},
        MatrixCase{"LabelWithADigit", "m2: 1 0 0 0 1 0 0 0 1", 1, {2}},
        MatrixCase{"Commas", "1,0,0,0,1,0,0,0,1", 1, {1}},
        MatrixCase{"TenthNumberIgnored", "1 2 3 4 5 6 7 8 9 10", 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        MatrixCase{"StopsAtText", "1 2 3 x 4 5 6 7 8 9", 3, {1, 2, 3}},
        MatrixCase{"Empty", "", 0, {}}, MatrixCase{"NoNumbers", "none", 0, {}},
        MatrixCase{"LoneMinus", "-", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
