// Block colours, decode geometry and the row-parallel frame decoder on packed frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/colour.h"
#include "image/decode.h"
#include "image/geometry.h"
#include "image/lin_lut.h"
#include "image/lin_segments.h"
#include "image/look.h"
#include "image/p10.h"
#include "packed_frames.h"

namespace {

using imagetest::NamedLook;
using imagetest::RandomFrame;
using imagetest::test_look;
using imagetest::test_looks;

// A look whose tone table is the identity (gamma 1), so bytes show the linear result.
Look linear_look() {
    Look look;
    fill_tone_lut(look, "", "1");
    return look;
}

// The defaulted operator== lets EXPECT_EQ compare all three channels at once, and operator<< lets
// gtest print both colours when they differ.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The four codes go through kLinLUT10 into block_pixel in the order top-left, top-right,
// bottom-left, bottom-right, as reference_picture passes them. The alpha must come out opaque, and
// only red, green and blue are returned.
Rgb block(const Look& look, int cfa, int codeA, int codeB, int codeC, int codeD) {
    uint8_t px[4] = {};
    block_pixel(look, cfa, kLinLUT10[codeA], kLinLUT10[codeB], kLinLUT10[codeC], kLinLUT10[codeD],
                px);
    EXPECT_EQ(px[3], 255);
    return {px[0], px[1], px[2]};
}

// The byte an identity tone table gives for a linear value above black, gain 3.
int linear_byte(double linear) {
    // Black is 64, and 4000 above it is white. The value has black subtracted, is clamped at zero,
    // is scaled by the gain of 3, is clamped at one and is rounded to 255 levels. For code 300,
    // linear 397: 333 × 3 / 4000 = 0.24975, and × 255 = 63.7, which rounds to byte 64.
    const double v = std::max(linear - 64, 0.0) * 3 / 4000;
    return static_cast<int>(std::min(v, 1.0) * 255 + 0.5);
}

TEST(BlockColour, Rules) {
    const Look plain = linear_look();
    Look balanced = linear_look();
    // Red is doubled and blue halved, both measured above black, as the expected 64 + (la - 64) *
    // 2.0 shows.
    balanced.wbRed = 2.0f;
    balanced.wbBlue = 0.5f;
    Look matrixLook = balanced;  // the matrix replaces the white balance
    // Read row by row, swap takes red from blue and blue from red and keeps green. matrixLook
    // still carries the doubled red and halved blue, yet its expected bytes leave them out, which
    // shows the matrix takes the balance's place.
    const float swap[9] = {0, 0, 1, 0, 1, 0, 1, 0, 0};
    std::copy(swap, swap + 9, matrixLook.matrix);
    matrixLook.useMatrix = true;

    // Codes 300, 400, 500, 600 linearise to 397, 578, 976, 1260.
    const int a = 300, b = 400, c = 500, d = 600;
    const int la = kLinLUT10[a], lb = kLinLUT10[b], lc = kLinLUT10[c], ld = kLinLUT10[d];
    // Grey layouts average all four samples: (397 + 578 + 976 + 1260) / 4 = 802.75. That is 738.75
    // above black, and × 3 / 4000 × 255 = 141.3, so 141 lands in every channel whatever balance or
    // matrix the look carries.
    const int grey = linear_byte((la + lb + lc + ld) / 4.0);
    struct Case {
        const char* what;
        const Look* look;
        int cfa;
        int codes[4];
        Rgb expect;
    } cases[] = {
        {"cfa 4: a red, (b+c)/2 green, d blue",
         &plain,
         4,
         {a, b, c, d},
         {linear_byte(la), linear_byte((lb + lc) / 2.0), linear_byte(ld)}},
        {"cfa 3: c red, (a+d)/2 green, b blue",
         &plain,
         3,
         {a, b, c, d},
         {linear_byte(lc), linear_byte((la + ld) / 2.0), linear_byte(lb)}},
        {"white balance on red and blue",
         &balanced,
         4,
         {a, b, c, d},
         {linear_byte(64 + (la - 64) * 2.0), linear_byte((lb + lc) / 2.0),
          linear_byte(64 + (ld - 64) * 0.5)}},
        {"matrix instead of white balance",
         &matrixLook,
         4,
         {a, b, c, d},
         {linear_byte(ld), linear_byte((lb + lc) / 2.0), linear_byte(la)}},
        {"cfa 0 grey, no balance", &balanced, 0, {a, b, c, d}, {grey, grey, grey}},
        {"cfa 1 grey", &matrixLook, 1, {a, b, c, d}, {grey, grey, grey}},
        {"cfa 2 grey", &balanced, 2, {a, b, c, d}, {grey, grey, grey}},
        {"cfa 5 grey", &balanced, 5, {a, b, c, d}, {grey, grey, grey}},
        {"grey clamp: 1014 with gain 3 is index 12285 -> 4095",
         &plain,
         0,
         {1014, 1014, 1014, 1014},
         {255, 255, 255}},
        {"at black (code 64) colour", &balanced, 4, {64, 64, 64, 64}, {0, 0, 0}},
        {"below black colour, matrix", &matrixLook, 3, {0, 10, 20, 64}, {0, 0, 0}},
        {"below black grey", &plain, 0, {0, 1, 2, 64}, {0, 0, 0}},
        {"saturated colour", &balanced, 4, {1023, 1023, 1023, 1023}, {255, 255, 255}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(block(*k.look, k.cfa, k.codes[0], k.codes[1], k.codes[2], k.codes[3]), k.expect)
            << k.what;
    }
}

// The tone index is v × 4095 truncated toward zero, clamped to 0..4095, with NaN at 0. For
// example, 0.5 gives 2047.5, so 2047; 0.00024 gives 0.98, so 0; and 0.000245 gives 1.003, so 1.
TEST(BlockColour, ToneIndexTruncatesAndClamps) {
    struct Case {
        float v;
        int index;
    } cases[] = {{0.0f, 0},        {-1.0f, 0},     {0.5f, 2047},  {1.0f, 4095},
                 {3.0f, 4095},     {1e30f, 4095},  {-1e30f, 0},   {NAN, 0},
                 {INFINITY, 4095}, {-INFINITY, 0}, {0.00024f, 0}, {0.000245f, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(tone_index(c.v), c.index) << c.v;
}

// Half-size geometry rounds the origin down to even and clamps it into the frame, rounds the size
// down to even and cuts it at the frame's edge, then halves it for the output. A size of zero or
// less along an axis takes that whole axis from 0 and ignores its origin. In "odd origin and
// size", 3 becomes 2 and 1917 becomes 1916, giving 958 columns. In "origin past the frame", 5000
// is pulled back to 1278, which leaves a 2-wide source and one output column.
TEST(DecodeGeometry, ViewingAreas) {
    struct Case {
        const char* what;
        uint32_t w, h;
        int32_t vx, vy, vw, vh;
        DecodeGeometry expect;  // x0, y0, srcW, srcH, outW, outH
    } cases[] = {
        {"no area", 2048, 1080, 5, 7, 0, 0, {0, 0, 2048, 1080, 1024, 540}},
        {"no area, odd frame", 1279, 721, 0, 0, -1, -1, {0, 0, 1278, 720, 639, 360}},
        {"odd origin and size", 1920, 1080, 3, 1, 1917, 1079, {2, 0, 1916, 1078, 958, 539}},
        {"area in one direction only", 1920, 1080, 3, 9, 1000, 0, {2, 0, 1000, 1080, 500, 540}},
        {"wider than the frame", 1280, 800, 100, 0, 1280, 800, {100, 0, 1180, 800, 590, 400}},
        {"origin past the frame", 1280, 800, 5000, 900, 64, 64, {1278, 798, 2, 2, 1, 1}},
        {"negative origin", 1280, 800, -7, -2, 640, 400, {0, 0, 640, 400, 320, 200}},
        {"smallest frame", 4, 4, 0, 0, 0, 0, {0, 0, 4, 4, 2, 2}},
        {"odd smallest frame", 5, 5, 3, 3, 9, 9, {2, 2, 2, 2, 1, 1}},
    };
    for (const Case& c : cases) {
        const DecodeGeometry g = decode_geometry(c.w, c.h, c.vx, c.vy, c.vw, c.vh);
        EXPECT_EQ(g.x0, c.expect.x0) << c.what;
        EXPECT_EQ(g.y0, c.expect.y0) << c.what;
        EXPECT_EQ(g.srcW, c.expect.srcW) << c.what;
        EXPECT_EQ(g.srcH, c.expect.srcH) << c.what;
        EXPECT_EQ(g.outW, c.expect.outW) << c.what;
        EXPECT_EQ(g.outH, c.expect.outH) << c.what;
        // Whatever the request, the source area stays inside the frame.
        EXPECT_LE(g.x0 + g.srcW, static_cast<int64_t>(c.w)) << c.what;
        EXPECT_LE(g.y0 + g.srcH, static_cast<int64_t>(c.h)) << c.what;
    }
}

// The picture computed block by block from the unpacked codes.
std::vector<uint8_t> reference_picture(const RandomFrame& f, const DecodeGeometry& g, int cfa,
                                       const Look& look) {
    // Each output pixel (j, i) is the 2x2 block at (x0 + 2j, y0 + 2i), read from the frame's
    // unpacked codes rather than its packed bytes. The reference therefore shares none of the
    // decoder's unpacking.
    std::vector<uint8_t> out(static_cast<size_t>(g.outW) * g.outH * 4);
    for (int32_t i = 0; i < g.outH; ++i) {
        for (int32_t j = 0; j < g.outW; ++j) {
            const uint32_t x = g.x0 + 2 * j, y = g.y0 + 2 * i;
            block_pixel(look, cfa, kLinLUT10[f.code(x, y)], kLinLUT10[f.code(x + 1, y)],
                        kLinLUT10[f.code(x, y + 1)], kLinLUT10[f.code(x + 1, y + 1)],
                        &out[(static_cast<size_t>(i) * g.outW + j) * 4]);
        }
    }
    return out;
}

// Decodes with one row kernel and compares with the block-by-block reference, once on one
// thread and once on all.
void expect_reference(DecodeKernel kernel, const RandomFrame& frame, const DecodeGeometry& g,
                      int cfa, const Look& look, const std::string& what) {
    FrameDecode decode;
    decode.width = frame.width;
    decode.frameBytes = frame.packed.size();
    decode.geometry = g;
    decode.cfa = cfa;
    decode.look = &look;
    decode.kernel = kernel;
    const std::vector<uint8_t> expect = reference_picture(frame, g, cfa, look);
    for (int threads : {1, 0}) {
        // The 0x5A fill makes any byte the decoder fails to write show up as a difference.
        std::vector<uint8_t> out(expect.size(), 0x5A);
        decode_frame(decode, frame.packed.data(), out.data(), threads);
        if (out == expect) continue;
        // The vectors have equal sizes but differ, so this scan stops inside the buffer. The byte
        // index divided by 4 is the output pixel, which outW splits into row and column.
        size_t at = 0;
        while (out[at] == expect[at])
            ++at;
        ADD_FAILURE() << what << ", threads " << threads << ": first difference at output pixel "
                      << at / 4 << " (row " << at / 4 / g.outW << ", column " << at / 4 % g.outW
                      << ")";
    }
}

// Every row kernel must give the portable rows' bytes: wide rows run the kernels many steps,
// rows starting inside a 5-byte group need their other unpacking, and the frame's last
// rows end where the kernels must hand over before reading past the frame.
class DecodeKernels : public testing::TestWithParam<DecodeKernel> {
  protected:
    void SetUp() override {
        if (!decode_kernel_available(GetParam())) GTEST_SKIP() << "this processor lacks it";
    }
};

// A 5-byte group holds four 10-bit codes. Width 1278 is 2 mod 4, so every other row starts two
// codes into a group. Width 1001 is 1 mod 4, so row starts step through all four places in turn.
TEST_P(DecodeKernels, MatchBlockByBlockReference) {
    struct Case {
        const char* what;
        uint32_t w, h;
        int32_t vx, vy, vw, vh;
        int cfa;
    } cases[] = {
        {"width a multiple of 4", 64, 36, 0, 0, 0, 0, 4},
        {"wide rows", 1024, 6, 0, 0, 0, 0, 4},
        {"wide rows, cfa 3", 1024, 6, 0, 0, 0, 0, 3},
        {"width 1278: every other row starts inside a group", 1278, 9, 0, 0, 0, 0, 3},
        {"odd width 1001: rows start at every place in a group", 1001, 9, 0, 0, 0, 0, 4},
        {"origin 2 samples into a group", 512, 8, 6, 2, 480, 6, 4},
        {"one kernel step and a tail", 40, 4, 0, 0, 0, 0, 4},
        {"width 6, odd height: the last group is cut short", 6, 7, 0, 0, 0, 0, 4},
        {"width 5, height 5: 25 pixels", 5, 5, 0, 0, 0, 0, 0},
        {"odd origin and size", 30, 22, 3, 5, 21, 13, 4},
        {"area down to the last row of a cut-short frame", 7, 7, 1, 1, 6, 6, 3},
        {"area beyond the frame", 26, 18, 10, 6, 100, 100, 4},
        {"grey code 1", 22, 10, 0, 0, 0, 0, 1},
        {"grey, wide rows", 998, 6, 0, 0, 0, 0, 0},
    };
    for (const NamedLook& look : test_looks()) {
        for (const Case& c : cases) {
            const RandomFrame frame(c.w, c.h, c.w * 31 + c.h);
            // Each case's area goes through decode_geometry. An area beyond the frame, such as 100
            // × 100 from (10, 6) on a 26 × 18 frame, is cut to 16 × 12 and decoded as 8 × 6
            // pixels.
            expect_reference(GetParam(), frame, decode_geometry(c.w, c.h, c.vx, c.vy, c.vw, c.vh),
                             c.cfa, look.look, std::string(c.what) + ", " + look.name);
        }
    }
}

// Each of the four places in a 2x2 block sees all 1024 codes.
TEST_P(DecodeKernels, EveryCodeInEveryBlockPlace) {
    // Block j takes n = j mod 1024, so each n occurs twice. Top-left gets n, bottom-right gets
    // 1023 − n, and the other two get 3n + 1 and 5n + 2 mod 1024. Because 3 and 5 are odd, these
    // map the 1024 values of n onto all 1024 codes. Row 1 begins at index 4096.
    RandomFrame frame(4096, 2, 1);
    for (uint32_t j = 0; j < 2048; ++j) {
        const uint32_t n = j % 1024;
        frame.codes[2 * j] = static_cast<uint16_t>(n);
        frame.codes[2 * j + 1] = static_cast<uint16_t>((3 * n + 1) % 1024);
        frame.codes[4096 + 2 * j] = static_cast<uint16_t>((5 * n + 2) % 1024);
        frame.codes[4096 + 2 * j + 1] = static_cast<uint16_t>(1023 - n);
    }
    // The decoder reads frame.packed, while the writes above went to frame.codes, so repack must
    // come between them.
    frame.repack();
    Look plain;
    fill_tone_lut(plain, "", "1");
    plain.gain = 1.0f;  // the whole linear range below white
    for (int cfa : {4, 3, 0}) {
        expect_reference(GetParam(), frame, decode_geometry(4096, 2, 0, 0, 0, 0), cfa, plain,
                         "cfa " + std::to_string(cfa));
    }
    expect_reference(GetParam(), frame, decode_geometry(4096, 2, 0, 0, 0, 0), 4,
                     test_look("colour matrix"), "colour matrix");
}

// A block whose red, fused into multiply-adds, lands one tone index lower; the steep curve
// gives every index its own byte. The decoder must round each product and sum on its own,
// as the reference does, or its colours depend on the compiler.
TEST_P(DecodeKernels, RoundEveryProductAndSum) {
    // All 32 blocks hold the same four codes, so every pixel of the 32 × 1 output must match the
    // one reference colour.
    RandomFrame frame(64, 2, 1);
    for (uint32_t j = 0; j < 32; ++j) {
        frame.codes[2 * j] = 501;
        frame.codes[2 * j + 1] = 53;
        frame.codes[64 + 2 * j] = 847;
        frame.codes[64 + 2 * j + 1] = 644;
    }
    frame.repack();
    Look look;
    fill_tone_lut(look, "tone 0.0625 1", "");
    look.gain = 0.4f;
    // Written as hexadecimal floats, the entries are exactly these float values, with no decimal
    // rounding on the way.
    const float matrix[9] = {0x1.2bcde8p-1f, 0x1.1780ep-2f, -0x1.8fb9a8p-2f,
                             0x1.59776p-1f,  0x1.07268p-1f, 0x1.287f1p-1f,
                             0x1.615c18p-2f, 0x1.10b0ap-4f, 0x1.5b3048p-1f};
    std::copy(matrix, matrix + 9, look.matrix);
    look.useMatrix = true;
    expect_reference(GetParam(), frame, decode_geometry(64, 2, 0, 0, 0, 0), 4, look,
                     "steep tone curve");
}

// With the empty prefix, tests are named like DecodeKernels.MatchBlockByBlockReference/Best. The
// return after the switch gives a name to any value the switch does not list.
INSTANTIATE_TEST_SUITE_P(, DecodeKernels,
                         testing::Values(DecodeKernel::Best, DecodeKernel::Portable,
                                         DecodeKernel::Avx2, DecodeKernel::Avx512),
                         [](const testing::TestParamInfo<DecodeKernel>& info) {
                             switch (info.param) {
                                 case DecodeKernel::Best:
                                     return "Best";
                                 case DecodeKernel::Portable:
                                     return "Portable";
                                 case DecodeKernel::Avx2:
                                     return "Avx2";
                                 case DecodeKernel::Avx512:
                                     return "Avx512";
                             }
                             return "Unknown";
                         });

// The AVX-512 kernel computes the linearisation from this form; it must give the table.
TEST(LinSegments, GiveTheTableForEveryCode) {
    // exact must be set, and the segment form must agree with kLinLUT10 at every one of the 1024
    // codes. ASSERT stops at the first code that differs.
    const LinSegments& segments = lin_segments();
    EXPECT_TRUE(segments.exact);
    for (uint32_t code = 0; code < 1024; ++code)
        ASSERT_EQ(lin_from_segments(segments, code), kLinLUT10[code]) << "code " << code;
}

// The look pulls hard toward colour with a tripled red balance and a matrix scaling red by 2,
// green by 0.5 and blue by 1.5. Any colour rule leaking into a grey layout would therefore
// separate the channels. The layouts include -3 and 99 as well as the grey codes tested elsewhere.
TEST(DecodeFrame, GreyCodesGiveGreyPictures) {
    Look look;
    fill_tone_lut(look, "", "2.2");
    look.wbRed = 3.0f;
    const float skew[9] = {2, 0, 0, 0, 0.5f, 0, 0, 0, 1.5f};
    std::copy(skew, skew + 9, look.matrix);
    look.useMatrix = true;
    const RandomFrame frame(40, 20, 7);
    for (int cfa : {0, 1, 2, 5, -3, 99}) {
        FrameDecode decode;
        decode.width = 40;
        decode.frameBytes = frame.packed.size();
        decode.geometry = decode_geometry(40, 20, 0, 0, 0, 0);
        decode.cfa = cfa;
        decode.look = &look;
        // A 40 × 20 frame decodes to 20 × 10 pixels of 4 bytes each. Pixels whose channels differ
        // or whose alpha is not 255 are counted, so each layout reports one total.
        std::vector<uint8_t> out(20 * 10 * 4);
        decode_frame(decode, frame.packed.data(), out.data());
        int coloured = 0;
        for (size_t p = 0; p < out.size(); p += 4) {
            coloured += out[p] != out[p + 1] || out[p + 1] != out[p + 2] || out[p + 3] != 255;
        }
        EXPECT_EQ(coloured, 0) << "cfa " << cfa;
    }
}

}  // namespace
