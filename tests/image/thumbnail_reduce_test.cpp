// Thumbnail sizing and cell averaging on packed frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/colour.h"
#include "image/lin_lut.h"
#include "image/look.h"
#include "image/p10.h"
#include "image/thumbnail_reduce.h"

namespace {

// Each case is traced through thumbnail_size with the frame size, the viewing area (0 meaning
// none), the squeeze and the width limit. The width is the limit or half the frame width,
// whichever is smaller, and never below 16. The height follows the aspect ratio divided by the
// squeeze and is rounded. For example, 1080 * 320 / 2048 = 168.75 gives 169, and with squeeze 2 it
// gives 84.375, so 84. A 1001 x 563 viewing area gives 179.98, so 180. Heights are clamped between
// 1 and 1 << 30.
TEST(ThumbnailSize, Rules) {
    struct Case {
        const char* what;
        uint32_t w, h;
        int32_t vw, vh;
        double squeeze;
        int32_t maxWidth;
        uint32_t tw, th;
    } cases[] = {
        {"2048x1080", 2048, 1080, 0, 0, 1.0, 320, 320, 169},
        {"2048x1080 squeeze 2", 2048, 1080, 0, 0, 2.0, 320, 320, 84},
        {"64x64", 64, 64, 0, 0, 1.0, 320, 32, 32},
        {"4x4: raised to 16", 4, 4, 0, 0, 1.0, 320, 16, 16},
        {"squeeze 0 counts as 1", 64, 64, 0, 0, 0.0, 320, 32, 32},
        {"squeeze -2 counts as 1", 64, 64, 0, 0, -2.0, 320, 32, 32},
        {"viewing area, not rounded", 2048, 1080, 1001, 563, 1.0, 320, 320, 180},
        {"limit below half width", 640, 480, 0, 0, 1.0, 100, 100, 75},
        {"very wide take: at least one row", 16384, 4, 0, 0, 1.0, 320, 320, 1},
        {"very tall take: capped", 4, 4000000, 0, 0, 1e-300, 320, 16, 1u << 30},
    };
    for (const Case& c : cases) {
        const ThumbnailSize s = thumbnail_size(c.w, c.h, c.vw, c.vh, c.squeeze, c.maxWidth);
        EXPECT_EQ(s.width, c.tw) << c.what;
        EXPECT_EQ(s.height, c.th) << c.what;
    }
}

// A packed P10 frame written one pixel at a time. set stores a 10-bit code at pixel index y *
// width + x, widened to 64 bits so large frames cannot overflow. source() points into packed and
// keeps look by address, so both must outlive the returned ThumbnailSource.
struct Frame {
    Frame(uint32_t w, uint32_t h) : width(w), height(h), packed(p10_frame_bytes(w, h)) {}
    void set(uint32_t x, uint32_t y, uint16_t code) {
        p10_put(packed.data(), packed.size(), static_cast<uint64_t>(y) * width + x, code);
    }
    ThumbnailSource source(int cfa, const Look& look) const {
        ThumbnailSource s;
        s.frame = packed.data();
        s.frameBytes = packed.size();
        s.width = width;
        s.height = height;
        s.cfa = cfa;
        s.look = &look;
        return s;
    }
    uint32_t width, height;
    std::vector<uint8_t> packed;
};

// Output is width * height RGBA, prefilled with 0x5A so any byte reduce_thumbnail leaves unwritten
// shows up as that filler.
std::vector<uint8_t> reduce(const ThumbnailSource& s, ThumbnailSize size) {
    std::vector<uint8_t> out(static_cast<size_t>(size.width) * size.height * 4, 0x5A);
    reduce_thumbnail(s, size, out.data());
    return out;
}

// The tone table comes from fill_tone_lut with an empty first argument and "1". Later tests take
// their expected bytes from look.toneLut itself, so they do not depend on its exact shape.
Look linear_look() {
    Look look;
    fill_tone_lut(look, "", "1");
    return look;
}

// A 64x64 take: each thumbnail pixel is exactly one 2x2 block, coloured as the player does.
TEST(ReduceThumbnail, OneBlockPerCellMatchesThePlayer) {
    // The codes (x * 13 + y * 7) % 1024 change from pixel to pixel, so a block sampled from the
    // wrong place or order would very likely give a different colour.
    Frame f(64, 64);
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x)
            f.set(x, y, static_cast<uint16_t>((x * 13 + y * 7) % 1024));
    }
    Look look = linear_look();
    // Red gain 1.5 makes white balance visible, and both Bayer layouts, cfa 4 and cfa 3, are
    // checked against block_pixel.
    look.wbRed = 1.5f;
    for (int cfa : {4, 3}) {
        // 64 x 64 gives a 32 x 32 thumbnail, so cell (i, j) is exactly the 2 x 2 block at pixels
        // (2i, 2j).
        const ThumbnailSize size = thumbnail_size(64, 64, 0, 0, 1.0, 320);
        const std::vector<uint8_t> out = reduce(f.source(cfa, look), size);
        for (uint32_t j = 0; j < 32; ++j) {
            for (uint32_t i = 0; i < 32; ++i) {
                uint8_t px[4];
                const auto lin = [&](uint32_t x, uint32_t y) {
                    return static_cast<float>(
                        kLinLUT10[p10_get(f.packed.data(), f.packed.size(), y * 64 + x)]);
                };
                // The samples are passed as top-left, top-right, bottom-left and bottom-right,
                // each linearised through kLinLUT10 just as the reducer would read them.
                block_pixel(look, cfa, lin(2 * i, 2 * j), lin(2 * i + 1, 2 * j),
                            lin(2 * i, 2 * j + 1), lin(2 * i + 1, 2 * j + 1), px);
                const uint8_t* got = &out[(j * 32 + i) * 4];
                ASSERT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(px, px + 4))
                    << "cfa " << cfa << " cell " << i << "," << j;
            }
        }
    }
}

// Cells average their blocks: 16x8 frame, columns 0-5 code 300, 6-15 code 700; in a 4x1
// thumbnail each cell spans 4 columns and all rows.
TEST(ReduceThumbnail, CellsAverageTheirBlocks) {
    Frame f(16, 8);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 16; ++x)
            f.set(x, y, x < 6 ? 300 : 700);
    }
    const Look look = linear_look();
    // The size {4, 1} is given directly. The 8 x 4 blocks then split into 2 blocks per cell across
    // and 4 down, and cfa 0 keeps the result grey, so only the red byte is checked.
    const std::vector<uint8_t> out = reduce(f.source(0, look), {4, 1});
    // Cell 1 spans columns 4-7: one block of 300 and one of 700.
    const float mixed = (kLinLUT10[300] + kLinLUT10[700]) / 2.0f;
    // The average is taken on linear values, before black removal and the tone table. Averaging
    // toned bytes instead would give a different byte here.
    const uint8_t expect = look.toneLut[tone_index(above_black(mixed, 3.0f / 4000))];
    EXPECT_EQ(out[1 * 4], expect);
    // Cell 0 (columns 0 to 3) is all code 300 and cell 3 (columns 12 to 15) is all code 700, so
    // both must equal the unmixed values.
    EXPECT_EQ(out[0 * 4], look.toneLut[tone_index(above_black(kLinLUT10[300], 3.0f / 4000))]);
    EXPECT_EQ(out[3 * 4], look.toneLut[tone_index(above_black(kLinLUT10[700], 3.0f / 4000))]);
}

// Every pixel is code 900, so every cell that reads a block must give the same byte. In the 5 x 4
// case, 5 columns hold two whole blocks plus a lone column, and the 3 cell columns mapped onto
// that column stay black. Viewing columns 4 to 19 of an 8-wide frame cover only 4 real pixels,
// which leaves 12 of 16 cell columns empty. The origin (-4, -4) puts only the 8 x 8 lower-right
// quarter inside the frame.
TEST(ReduceThumbnail, SmallFramesAndEmptyCells) {
    struct Case {
        const char* what;
        uint32_t w, h;
        int32_t vx, vy, vw, vh;
        int emptyCells;  // black cells expected
    } cases[] = {
        {"4x4: many cells per block, none empty", 4, 4, 0, 0, 0, 0, 0},
        {"5x4 (16x13): cells on the odd last column are empty", 5, 4, 0, 0, 0, 0, 3 * 13},
        {"viewing area past the frame (16x8): black outside", 8, 8, 4, 0, 16, 0, 12 * 8},
        {"negative origin (16x16): black before the frame", 8, 8, -4, -4, 8, 8, 16 * 16 - 8 * 8},
    };
    Look look = linear_look();
    for (const Case& c : cases) {
        Frame f(c.w, c.h);
        for (uint32_t y = 0; y < c.h; ++y) {
            for (uint32_t x = 0; x < c.w; ++x)
                f.set(x, y, 900);
        }
        ThumbnailSource s = f.source(0, look);
        s.viewX = c.vx, s.viewY = c.vy, s.viewWidth = c.vw, s.viewHeight = c.vh;
        const ThumbnailSize size = thumbnail_size(c.w, c.h, c.vw, c.vh, 1.0, 320);
        const std::vector<uint8_t> out = reduce(s, size);
        int empty = 0;
        for (size_t p = 0; p < out.size(); p += 4) {
            EXPECT_EQ(out[p + 3], 255) << c.what;
            // A cell counts as empty when its red byte is 0. Any other cell must carry the toned
            // value of 900, so the test relies on that value not being 0.
            if (out[p] == 0) {
                ++empty;
            } else {
                EXPECT_EQ(out[p],
                          look.toneLut[tone_index(above_black(kLinLUT10[900], 3.0f / 4000))])
                    << c.what;
            }
        }
        EXPECT_EQ(empty, c.emptyCells) << c.what << " (" << size.width << "x" << size.height << ")";
    }
}

TEST(ReduceThumbnail, GreyOnlyForCfaZero) {
    Frame f(8, 8);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x)
            f.set(x, y, static_cast<uint16_t>(200 + 60 * x + 10 * y));
    }
    Look look = linear_look();
    look.wbRed = 2.0f;
    look.wbBlue = 0.5f;
    Look withMatrix = look;
    withMatrix.useMatrix = true;
    const float m[9] = {0.5f, 0, 0, 0, 1, 0, 0, 0, 2};
    std::copy(m, m + 9, withMatrix.matrix);

    struct Case {
        const char* what;
        int cfa;
        const Look* look;
        bool grey;
    } cases[] = {
        {"cfa 0 with white balance", 0, &look, true},
        {"cfa 0 with matrix", 0, &withMatrix, true},
        {"cfa 5: equal sums pass the white balance", 5, &look, false},
        {"cfa 1: equal sums pass the matrix", 1, &withMatrix, false},
        {"cfa 4 with white balance", 4, &look, false},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> out = reduce(f.source(c.cfa, *c.look), {16, 16});
        bool allGrey = true;
        for (size_t p = 0; p < out.size(); p += 4) {
            allGrey = allGrey && out[p] == out[p + 1] && out[p + 1] == out[p + 2];
        }
        EXPECT_EQ(allGrey, c.grey) << c.what;
    }
}

}  // namespace
