// The tool's small helpers: the remaining-time field, the JSON writer, picture scaling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "download_progress.h"
#include "json_writer.h"
#include "picture_scale.h"

namespace {

// Checks three helpers with exact expected outputs. format_remaining is given a time left,
// JsonWriter must escape and nest correctly, and scale_rgbx resizes pictures stored as four bytes
// per pixel.
TEST(CliHelpers, RemainingTime) {
    struct Case {
        double seconds;
        bool known;
        const char* text;
    };
    // Seconds round to the nearest whole one, so 59.6 becomes 60 and shows as 1m 00s, and 3599.4
    // stays 59m 59s. Past an hour only hours and minutes are shown, so 7h 05m 59s prints as 7h
    // 05m.
    for (const Case& c : {
             Case{5, false, "--:--"},  // no rate yet
             Case{std::numeric_limits<double>::infinity(), true, "--:--"},
             Case{0, true, "0s"},
             Case{0.2, true, "<1s"},  // known and short: never "--:--"
             Case{0.99, true, "<1s"},
             Case{1.4, true, "1s"},
             Case{59.4, true, "59s"},
             Case{59.6, true, "1m 00s"},
             Case{125, true, "2m 05s"},
             Case{3599.4, true, "59m 59s"},
             Case{3600, true, "1h 00m"},
             Case{7 * 3600 + 5 * 60 + 59, true, "7h 05m"},
         }) {
        EXPECT_EQ(format_remaining(c.seconds, c.known), c.text) << c.seconds;
    }
}

TEST(CliHelpers, JsonWriterEscapesAndNests) {
    cli::JsonWriter j;
    j.begin_object().field("s", std::string("a\"b\\c\n\x01\xff")).field("n", int64_t{-3});
    j.field("d", 0.5).field("nan", std::nan("")).field("b", true).key("a").begin_array();
    j.value(uint64_t{1}).begin_object().end_object().end_array().end_object();
    EXPECT_EQ(j.text(),
              "{\"s\":\"a\\\"b\\\\c\\n\\u0001\\ufffd\",\"n\":-3,\"d\":0.5,\"nan\":null,"
              "\"b\":true,\"a\":[1,{}]}");
}

TEST(CliHelpers, ScaleKeepsFlatColoursAndSizes) {
    // A 2 x 1 picture: red then blue.
    const std::vector<uint8_t> in = {255, 0, 0, 255, 0, 0, 255, 255};
    const auto same = cli::scale_rgbx(in, 2, 1, 2, 1);
    EXPECT_EQ(same, in);
    const auto wide = cli::scale_rgbx(in, 2, 1, 4, 2);
    ASSERT_EQ(wide.size(), 4u * 2 * 4);
    // The outer columns keep their colour; the inner ones blend.
    EXPECT_EQ(std::vector<uint8_t>(wide.begin(), wide.begin() + 4),
              (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(wide.begin() + 12, wide.begin() + 16),
              (std::vector<uint8_t>{0, 0, 255, 255}));
    // The second output pixel's red and blue bytes are both non-zero, showing that this inner
    // pixel mixes the two source colours.
    EXPECT_GT(wide[4], 0);
    EXPECT_GT(wide[6], 0);
    // Both rows alike: nothing vertical to blend.
    EXPECT_EQ(std::vector<uint8_t>(wide.begin(), wide.begin() + 16),
              std::vector<uint8_t>(wide.begin() + 16, wide.end()));
}

}  // namespace
