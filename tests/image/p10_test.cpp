// The linearisation table and the packed 10-bit frame format.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/lin_lut.h"
#include "image/p10.h"

namespace {

TEST(LinLut, NamedEntries) {
    struct Case {
        int code;
        uint16_t linear;
    };
    const Case cases[] = {{0, 2},       {1, 5},       {14, 17},    {15, 18},     {64, 64},
                          {159, 154},   {160, 156},   {512, 998},  {1013, 4056}, {1014, 4064},
                          {1015, 4095}, {1019, 4095}, {1023, 4095}};
    for (const Case& c : cases)
        EXPECT_EQ(kLinLUT10[c.code], c.linear) << "code " << c.code;
}

TEST(LinLut, NeverDecreasesAndStaysTwelveBit) {
    for (int code = 1; code < 1024; ++code) {
        EXPECT_LE(kLinLUT10[code - 1], kLinLUT10[code]) << "code " << code;
        EXPECT_LE(kLinLUT10[code], 4095);
    }
}

TEST(LinLut, InverseLookupFindsNearestSmallestCode) {
    // Every table value maps back to the first code holding it.
    for (int code = 0; code < 1024; ++code) {
        const uint16_t back = lin_to_code10(kLinLUT10[code]);
        EXPECT_EQ(kLinLUT10[back], kLinLUT10[code]);
        EXPECT_LE(back, code);
        if (back > 0) {
            EXPECT_LT(kLinLUT10[back - 1], kLinLUT10[back]);
        }
    }
    struct Case {
        uint16_t linear;
        uint16_t code;
    };
    const Case cases[] = {
        {0, 0},        // below the table
        {3, 0},        // 2 and 5 around it: 2 is nearer
        {4, 1},        // 5 is nearer
        {155, 159},    // 154 (159) and 156 (160) tie: the lower code
        {4078, 1014},  // 4064 is nearer than 4095
        {4090, 1015},  // 4095, first held by 1015
        {9000, 1015},  // above the table
    };
    for (const Case& c : cases)
        EXPECT_EQ(lin_to_code10(c.linear), c.code) << c.linear;
}

TEST(P10, FrameLength) {
    EXPECT_EQ(p10_frame_bytes(2048, 1080), 2048u * 1080 * 5 / 4);
    EXPECT_EQ(p10_frame_bytes(5, 1), 6u);  // 6.25 bytes: the last group is cut short
    EXPECT_EQ(p10_frame_bytes(3, 3), 11u);
    EXPECT_EQ(p10_frame_bytes(65536, 65536), (uint64_t{65536} * 65536 * 5) >> 2);
}

TEST(P10, GroupBitLayout) {
    // Codes 0x3FF, 0x001, 0x2AA, 0x155 packed big-endian, the first in the top bits.
    const uint8_t group[5] = {0xFF, 0xC0, 0x1A, 0xA9, 0x55};
    const uint16_t expect[4] = {0x3FF, 0x001, 0x2AA, 0x155};
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(p10_get(group, 5, p), expect[p]) << p;

    uint8_t packed[5] = {};
    for (int p = 0; p < 4; ++p)
        p10_put(packed, 5, p, expect[p]);
    EXPECT_EQ(std::vector<uint8_t>(packed, packed + 5), std::vector<uint8_t>(group, group + 5));
}

// Frames of every pixel count mod 4, in buffers exactly as long as the frame, so that an
// address sanitizer build catches any read or write past the end.
TEST(P10, RoundTripNeverLeavesTheFrame) {
    for (uint64_t pixels = 1; pixels <= 41; ++pixels) {
        const uint64_t bytes = p10_frame_bytes(pixels, 1);
        std::vector<uint8_t> frame(bytes, 0xA5);
        auto code_of = [](uint64_t p) { return static_cast<uint16_t>((p * 389 + 77) & 0x3FF); };
        for (uint64_t p = 0; p < pixels + 4; ++p)
            p10_put(frame.data(), bytes, p, code_of(p));

        std::vector<uint16_t> run(pixels + 6);
        p10_unpack_codes(frame.data(), bytes, 0, run.size(), run.data());
        for (uint64_t p = 0; p < run.size(); ++p) {
            const uint16_t got = p10_get(frame.data(), bytes, p);
            EXPECT_EQ(run[p], got) << "pixels " << pixels << " p " << p;
            if (p + 1 < pixels || (p + 1 == pixels && pixels % 4 == 0)) {
                EXPECT_EQ(got, code_of(p)) << "pixels " << pixels << " p " << p;
            } else if (p + 1 == pixels) {
                // The cut-short last sample has only its first byte, which holds its top
                // 8, 6 or 4 bits (positions 0, 1, 2); the missing bits read as 0.
                ASSERT_EQ(bytes, (p / 4) * 5 + p % 4 + 1);
                const unsigned keptBits = 8 - 2 * (p % 4);
                const unsigned mask = 0x3FF & ~((1u << (10 - keptBits)) - 1);
                EXPECT_EQ(got, code_of(p) & mask) << "pixels " << pixels;
            } else {
                EXPECT_EQ(got, 0) << "beyond the frame: pixels " << pixels << " p " << p;
            }
        }
    }
}

TEST(P10, RunsStartingInsideAGroup) {
    const uint64_t pixels = 4 * 9;
    const uint64_t bytes = p10_frame_bytes(pixels, 1);
    std::vector<uint8_t> frame(bytes);
    for (uint64_t p = 0; p < pixels; ++p)
        p10_put(frame.data(), bytes, p, 1000 - p * 7);
    for (uint64_t from = 0; from < 8; ++from) {
        for (uint64_t count : {1u, 3u, 4u, 5u, 13u}) {
            std::vector<uint32_t> out(count);
            p10_unpack_run(frame.data(), bytes, from, count, out.data(),
                           [](uint16_t c) { return uint32_t{kLinLUT10[c]}; });
            for (uint64_t i = 0; i < count; ++i) {
                EXPECT_EQ(out[i], kLinLUT10[1000 - (from + i) * 7]) << from << "+" << i;
            }
        }
    }
}

}  // namespace
