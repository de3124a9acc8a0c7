// The full-resolution decoder: its geometry, the demosaic on flat and textured scenes,
// monochrome frames, 16-bit output, row kernels against the portable rows, bad requests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/colour.h"
#include "image/decode_full.h"
#include "image/geometry.h"
#include "image/lin_lut.h"
#include "image/look.h"
#include "image/stream_store.h"
#include "packed_frames.h"

namespace {

using imagetest::NamedLook;
using imagetest::RandomFrame;
using imagetest::test_looks;

FrameDecode full_decode(const RandomFrame& f, const DecodeGeometry& g, int cfa, const Look& look,
                        DecodeKernel kernel = DecodeKernel::Best) {
    FrameDecode d;
    d.width = f.width;
    d.frameBytes = f.packed.size();
    d.geometry = g;
    d.cfa = cfa;
    d.look = &look;
    d.kernel = kernel;
    return d;
}

DecodeGeometry whole(const RandomFrame& f) {
    return decode_geometry_full(f.width, f.height, 0, 0, 0, 0);
}

std::vector<uint8_t> decode8(const FrameDecode& d, const RandomFrame& f, int threads = 1) {
    std::vector<uint8_t> out(static_cast<size_t>(d.geometry.outW) * d.geometry.outH * 4, 0x5A);
    EXPECT_TRUE(decode_frame_full(d, f.packed.data(), out.data(), threads));
    return out;
}

std::vector<uint16_t> decode16(const FrameDecode& d, const RandomFrame& f, int channels,
                               int threads = 1) {
    std::vector<uint16_t> out(static_cast<size_t>(d.geometry.outW) * d.geometry.outH * channels,
                              0x5A5A);
    EXPECT_TRUE(decode_frame_full16(d, f.packed.data(), out.data(), channels, threads));
    return out;
}

// The display byte (or 16-bit value) of one linear value through the look, no colour rule.
uint16_t look_value(const Look& look, float linear, bool sixteen = false) {
    const int index = tone_index(above_black(linear, look.gain / kWhiteSpan));
    return sixteen ? look.toneLut16[index] : look.toneLut[index];
}

TEST(FullGeometry, ViewingAreas) {
    struct Case {
        const char* what;
        uint32_t w, h;
        int32_t vx, vy, vw, vh;
        DecodeGeometry expect;  // x0, y0, srcW, srcH, outW, outH
    } cases[] = {
        {"no area", 2048, 1080, 5, 7, 0, 0, {0, 0, 2048, 1080, 2048, 1080}},
        {"no area, odd frame", 1279, 721, 0, 0, -1, -1, {0, 0, 1279, 721, 1279, 721}},
        {"odd origin and size", 1920, 1080, 3, 1, 1917, 1079, {2, 0, 1917, 1079, 1917, 1079}},
        {"area in one direction only", 1920, 1080, 3, 9, 1000, 0, {2, 0, 1000, 1080, 1000, 1080}},
        {"wider than the frame", 1280, 800, 100, 0, 1280, 800, {100, 0, 1180, 800, 1180, 800}},
        {"origin past the frame", 1281, 800, 5000, 900, 64, 64, {1280, 798, 1, 2, 1, 2}},
        {"negative origin", 1280, 800, -7, -2, 640, 400, {0, 0, 640, 400, 640, 400}},
        {"one pixel", 1, 1, 0, 0, 0, 0, {0, 0, 1, 1, 1, 1}},
        {"one row", 7, 1, 3, 0, 9, 9, {2, 0, 5, 1, 5, 1}},
        {"empty frame", 0, 0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const DecodeGeometry g = decode_geometry_full(c.w, c.h, c.vx, c.vy, c.vw, c.vh);
        EXPECT_EQ(g.x0, c.expect.x0) << c.what;
        EXPECT_EQ(g.y0, c.expect.y0) << c.what;
        EXPECT_EQ(g.srcW, c.expect.srcW) << c.what;
        EXPECT_EQ(g.srcH, c.expect.srcH) << c.what;
        EXPECT_EQ(g.outW, c.expect.outW) << c.what;
        EXPECT_EQ(g.outH, c.expect.outH) << c.what;
        EXPECT_LE(g.x0 + g.srcW, static_cast<int64_t>(c.w)) << c.what;
        EXPECT_LE(g.y0 + g.srcH, static_cast<int64_t>(c.h)) << c.what;
    }
}

// A frame of one code gives the half-size decoder's pixel for that code everywhere: the
// filters' weights add up to one, and the mirrored edges hold the same code.
TEST(DecodeFull, FlatFieldStaysFlat) {
    const struct {
        uint32_t w, h;
    } sizes[] = {{1, 1}, {2, 1}, {1, 3}, {2, 2}, {3, 3}, {5, 7}, {37, 21}};
    for (const NamedLook& look : test_looks()) {
        for (int cfa : {4, 3, 0}) {
            for (uint16_t code : {0, 64, 300, 700, 1023}) {
                for (const auto& size : sizes) {
                    RandomFrame frame(size.w, size.h, 1);
                    std::fill(frame.codes.begin(), frame.codes.end(), code);
                    frame.packed.resize(frame.packed.size() + 2);  // no sample cut short
                    frame.repack();
                    uint8_t expect[4];
                    const float lin = kLinLUT10[code];
                    block_pixel(look.look, cfa, lin, lin, lin, lin, expect);
                    const std::vector<uint8_t> out =
                        decode8(full_decode(frame, whole(frame), cfa, look.look), frame);
                    for (size_t p = 0; p < frame.codes.size(); ++p) {
                        ASSERT_EQ(0, std::memcmp(&out[4 * p], expect, 4))
                            << look.name << ", cfa " << cfa << ", code " << code << ", " << size.w
                            << "x" << size.h << ", pixel " << p;
                    }
                }
            }
        }
    }
}

// Monochrome codes need no demosaic: each pixel is its own sample through the look, in
// grey, for every code that is not a colour layout.
TEST(DecodeFull, MonochromeIsThePerPixelLook) {
    const RandomFrame frame(29, 11, 5);
    const DecodeGeometry g = decode_geometry_full(29, 11, 3, 2, 20, 0);  // from (2, 2)
    ASSERT_EQ(g.x0, 2);
    for (const NamedLook& look : test_looks()) {
        for (int cfa : {0, 1, 2, 5, -3}) {
            const FrameDecode d = full_decode(frame, g, cfa, look.look);
            const std::vector<uint8_t> out8 = decode8(d, frame);
            const std::vector<uint16_t> out16 = decode16(d, frame, 4);
            for (int32_t y = 0; y < g.outH; ++y) {
                for (int32_t x = 0; x < g.outW; ++x) {
                    const float lin = kLinLUT10[frame.code(g.x0 + x, g.y0 + y)];
                    const size_t at = (static_cast<size_t>(y) * g.outW + x) * 4;
                    const uint8_t v = static_cast<uint8_t>(look_value(look.look, lin));
                    const uint16_t w = look_value(look.look, lin, true);
                    const std::vector<uint8_t> expect8 = {v, v, v, 255};
                    const std::vector<uint16_t> expect16 = {w, w, w, 65535};
                    ASSERT_EQ(std::vector<uint8_t>(&out8[at], &out8[at + 4]), expect8)
                        << look.name << ", cfa " << cfa << " at " << x << ", " << y;
                    ASSERT_EQ(std::vector<uint16_t>(&out16[at], &out16[at + 4]), expect16)
                        << look.name << ", cfa " << cfa << " at " << x << ", " << y;
                }
            }
        }
    }
}

// A known RGB scene (a textured, tinted surface) sampled through the colour pattern,
// demosaiced, and compared with the scene and with a plain bilinear demosaic written here.
struct Scene {
    static constexpr int kW = 96, kH = 64;
    // Linear value of channel c (0 red, 1 green, 2 blue) at (x, y).
    static double linear(int x, int y, int c) {
        const double texture = 0.5 + 0.3 * std::sin(0.23 * x + 0.11 * y) * std::cos(0.19 * y);
        const double tint[3] = {0.7 + 0.3 * x / kW, 0.9, 0.6 + 0.4 * y / kH};
        return 64 + 3900 * texture * tint[c];
    }
};

// Which colour the pattern samples at (x, y): red 0, green 1, blue 2.
int site(int cfa, int x, int y) {
    const int redRow = cfa == 3 ? 1 : 0;
    const bool onRedRow = (y & 1) == redRow;
    if (onRedRow) return (x & 1) == 0 ? 0 : 1;
    return (x & 1) == 0 ? 1 : 2;
}

int mirror(int i, int n) {
    return i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i;
}

// Bilinear: a colour the pixel lacks is the mean of that colour's samples in its 3x3
// neighbourhood (mirrored at the edges).
double bilinear(const std::vector<double>& samples, int cfa, int x, int y, int c) {
    if (site(cfa, x, y) == c) return samples[y * Scene::kW + x];
    double sum = 0;
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int sx = mirror(x + dx, Scene::kW), sy = mirror(y + dy, Scene::kH);
            if (site(cfa, sx, sy) != c) continue;
            sum += samples[sy * Scene::kW + sx];
            ++n;
        }
    }
    return sum / n;
}

TEST(DecodeFull, ReconstructsAColourScene) {
    Look look;  // gamma 1 and gain 1: bytes in proportion to the linear value
    fill_tone_lut(look, "", "1");
    look.gain = 1.0f;
    for (int cfa : {4, 3}) {
        RandomFrame frame(Scene::kW, Scene::kH, 1);
        std::vector<double> samples(frame.codes.size());
        for (int y = 0; y < Scene::kH; ++y) {
            for (int x = 0; x < Scene::kW; ++x) {
                const double v = Scene::linear(x, y, site(cfa, x, y));
                const uint16_t code = lin_to_code10(static_cast<uint16_t>(std::lround(v)));
                frame.codes[y * Scene::kW + x] = code;
                samples[y * Scene::kW + x] = kLinLUT10[code];
            }
        }
        frame.repack();
        const std::vector<uint8_t> out =
            decode8(full_decode(frame, whole(frame), cfa, look), frame);
        // Inside, against bilinear: the worst and mean difference. Everywhere, against the
        // scene: the mean error, and bilinear's.
        int worstFromBilinear = 0;
        double fromBilinear = 0, fromScene = 0, bilinearFromScene = 0;
        int inner = 0;
        for (int y = 0; y < Scene::kH; ++y) {
            for (int x = 0; x < Scene::kW; ++x) {
                const bool border = x < 2 || y < 2 || x >= Scene::kW - 2 || y >= Scene::kH - 2;
                inner += !border;
                for (int c = 0; c < 3; ++c) {
                    const int got = out[(y * Scene::kW + x) * 4 + c];
                    const int ref =
                        look_value(look, static_cast<float>(bilinear(samples, cfa, x, y, c)));
                    const int truth = look_value(look, static_cast<float>(Scene::linear(x, y, c)));
                    fromScene += std::abs(got - truth);
                    bilinearFromScene += std::abs(ref - truth);
                    if (border) continue;
                    worstFromBilinear = std::max(worstFromBilinear, std::abs(got - ref));
                    fromBilinear += std::abs(got - ref);
                }
            }
        }
        fromBilinear /= 3.0 * inner;
        fromScene /= 3.0 * Scene::kW * Scene::kH;
        bilinearFromScene /= 3.0 * Scene::kW * Scene::kH;
        // Tolerances (levels of 255): the gradient corrections move no channel more than 8
        // from the bilinear result on this scene, 1.5 on average; and the result is closer
        // to the scene than bilinear's, edges included.
        EXPECT_LE(worstFromBilinear, 8) << "cfa " << cfa;
        EXPECT_LE(fromBilinear, 1.5) << "cfa " << cfa;
        EXPECT_LE(fromScene, 0.6) << "cfa " << cfa;
        EXPECT_LT(fromScene, 0.8 * bilinearFromScene) << "cfa " << cfa;
    }
}

// An area's pixels two or more away from its edges are the whole frame's pixels there,
// also for an odd origin (the colour pattern's phase follows the frame), and also when the
// whole picture is large enough to be written past the caches with rows of every alignment.
TEST(DecodeFull, AnAreaIsACropAwayFromItsEdges) {
    DecodeGeometry odd;
    odd.x0 = 5, odd.y0 = 3, odd.srcW = odd.outW = 21, odd.srcH = odd.outH = 17;
    const struct {
        uint32_t w, h;
        std::vector<DecodeGeometry> areas;
    } frames[] = {
        {40, 30, {decode_geometry_full(40, 30, 6, 4, 20, 14), odd}},
        {1031, 1030, {decode_geometry_full(1031, 1030, 100, 500, 931, 9)}},
    };
    const Look look = imagetest::test_look("colour matrix");
    for (const auto& f : frames) {
        const RandomFrame frame(f.w, f.h, 3);
        for (int cfa : {4, 3}) {
            const FrameDecode all = full_decode(frame, whole(frame), cfa, look);
            const std::vector<uint8_t> all8 = decode8(all, frame, 2);
            const std::vector<uint16_t> all16 = decode16(all, frame, 3, 2);
            for (const DecodeGeometry& g : f.areas) {
                const FrameDecode part = full_decode(frame, g, cfa, look);
                const std::vector<uint8_t> part8 = decode8(part, frame);
                const std::vector<uint16_t> part16 = decode16(part, frame, 3);
                for (int y = 2; y < g.outH - 2; ++y) {
                    for (int x = 2; x < g.outW - 2; ++x) {
                        const size_t at = static_cast<size_t>(y) * g.outW + x;
                        const size_t in = static_cast<size_t>(g.y0 + y) * f.w + g.x0 + x;
                        ASSERT_EQ(0, std::memcmp(&part8[4 * at], &all8[4 * in], 4))
                            << f.w << "x" << f.h << ", cfa " << cfa << ", origin " << g.x0 << ", "
                            << g.y0 << " at " << x << ", " << y;
                        ASSERT_EQ(0, std::memcmp(&part16[3 * at], &all16[3 * in], 6))
                            << f.w << "x" << f.h << ", cfa " << cfa << ", 16 bits, origin " << g.x0
                            << ", " << g.y0 << " at " << x << ", " << y;
                    }
                }
            }
        }
    }
}

// The 16-bit pictures come from the same tone indexes through the same curve: each value
// is the 8-bit one times 257 up to the rounding of both, and the alpha is opaque.
TEST(DecodeFull, SixteenBitsFollowEightBits) {
    const RandomFrame frame(33, 9, 11);
    for (const NamedLook& look : test_looks()) {
        EXPECT_EQ(look.look.toneLut16[4095], 65535) << look.name;
        for (int cfa : {4, 3, 0}) {
            const FrameDecode d = full_decode(frame, whole(frame), cfa, look.look);
            const std::vector<uint8_t> out8 = decode8(d, frame);
            const std::vector<uint16_t> rgba = decode16(d, frame, 4);
            const std::vector<uint16_t> rgb = decode16(d, frame, 3);
            for (size_t p = 0; p < out8.size() / 4; ++p) {
                for (int c = 0; c < 3; ++c) {
                    ASSERT_LE(std::abs(rgba[4 * p + c] - 257 * out8[4 * p + c]), 129)
                        << look.name << ", cfa " << cfa << ", pixel " << p;
                    ASSERT_EQ(rgb[3 * p + c], rgba[4 * p + c]) << "pixel " << p;
                }
                ASSERT_EQ(rgba[4 * p + 3], 65535) << "pixel " << p;
            }
        }
    }
}

// Every start alignment and length, bytes around the copy untouched.
TEST(StreamStore, CopiesAtEveryAlignment) {
    std::vector<uint8_t> from(200);
    for (size_t i = 0; i < from.size(); ++i)
        from[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t bytes : {0, 1, 15, 16, 17, 31, 32, 33, 100, 150}) {
            std::vector<uint8_t> to(from.size() + 48, 0xEE);
            stream_store(to.data() + offset, from.data(), bytes);
            stream_fence();
            std::vector<uint8_t> expect(to.size(), 0xEE);
            std::copy(from.begin(), from.begin() + static_cast<ptrdiff_t>(bytes),
                      expect.begin() + static_cast<ptrdiff_t>(offset));
            ASSERT_EQ(to, expect) << "offset " << offset << ", " << bytes << " bytes";
        }
    }
}

TEST(DecodeFull, RefusesBadRequests) {
    const RandomFrame frame(16, 8, 2);
    const Look look;
    const DecodeGeometry good = whole(frame);
    DecodeGeometry beyond = good;
    beyond.x0 = 2;  // 16 columns from column 2 of 16
    DecodeGeometry negative = good;
    negative.x0 = -2;
    DecodeGeometry empty = good;
    empty.srcW = empty.outW = 0;
    struct Case {
        const char* what;
        DecodeGeometry geometry;
        bool look, src, dst;
        int channels;
    } cases[] = {
        {"half-size geometry", decode_geometry(16, 8, 0, 0, 0, 0), true, true, true, 4},
        {"area past the frame's width", beyond, true, true, true, 4},
        {"negative origin", negative, true, true, true, 4},
        {"empty area", empty, true, true, true, 4},
        {"no look", good, false, true, true, 4},
        {"no frame", good, true, false, true, 4},
        {"no picture", good, true, true, false, 4},
        {"two channels", good, true, true, true, 2},
        {"five channels", good, true, true, true, 5},
    };
    for (const Case& c : cases) {
        FrameDecode d = full_decode(frame, c.geometry, 4, look);
        if (!c.look) d.look = nullptr;
        std::vector<uint16_t> out(16 * 8 * 4, 0x5A5A);
        const uint8_t* src = c.src ? frame.packed.data() : nullptr;
        uint16_t* dst = c.dst ? out.data() : nullptr;
        if (c.channels == 4) {
            EXPECT_FALSE(decode_frame_full(d, src, reinterpret_cast<uint8_t*>(dst))) << c.what;
        }
        EXPECT_FALSE(decode_frame_full16(d, src, dst, c.channels)) << c.what;
        EXPECT_EQ(out, std::vector<uint16_t>(16 * 8 * 4, 0x5A5A)) << c.what;
    }
}

// Every row kernel gives the portable rows' values: rows wider than a chunk, widths that
// leave tails, rows starting at every place in a 5-byte group, tiny and odd frames, frames
// whose bytes end inside a group or before the area does, one and two threads.
class FullKernels : public testing::TestWithParam<DecodeKernel> {
  protected:
    void SetUp() override {
        if (!decode_kernel_available(GetParam())) GTEST_SKIP() << "this processor lacks it";
    }
};

TEST_P(FullKernels, MatchPortable) {
    struct Case {
        const char* what;
        uint32_t w, h;
        int32_t vx, vy, vw, vh;
        int cfa;
        uint64_t cutBytes;  // bytes taken off the end of the frame
    } cases[] = {
        {"rows of two chunks and a tail", 1060, 6, 0, 0, 0, 0, 4, 0},
        {"cfa 3, width a multiple of 16", 512, 7, 0, 0, 0, 0, 3, 0},
        {"odd width 1001: rows start at every place in a group", 1001, 9, 0, 0, 0, 0, 4, 0},
        {"area inside the frame", 96, 20, 6, 2, 70, 13, 3, 0},
        {"width 6, odd height: the last group is cut short", 6, 7, 0, 0, 0, 0, 4, 0},
        {"5x5: 25 pixels", 5, 5, 0, 0, 0, 0, 3, 0},
        {"one pixel", 1, 1, 0, 0, 0, 0, 4, 0},
        {"one column", 1, 9, 0, 0, 0, 0, 3, 0},
        {"one row", 35, 1, 0, 0, 0, 0, 4, 0},
        {"two rows", 40, 2, 0, 0, 0, 0, 3, 0},
        {"frame bytes end before the area", 70, 12, 0, 0, 0, 0, 4, 300},
        {"monochrome", 77, 5, 0, 0, 0, 0, 0, 0},
    };
    for (const NamedLook& look : test_looks()) {
        for (const Case& c : cases) {
            RandomFrame frame(c.w, c.h, c.w * 7 + c.h);
            frame.packed.resize(frame.packed.size() - c.cutBytes);
            const DecodeGeometry g = decode_geometry_full(c.w, c.h, c.vx, c.vy, c.vw, c.vh);
            const std::string what = std::string(c.what) + ", " + look.name;
            const FrameDecode portable =
                full_decode(frame, g, c.cfa, look.look, DecodeKernel::Portable);
            const FrameDecode kernel = full_decode(frame, g, c.cfa, look.look, GetParam());
            const std::vector<uint8_t> expect8 = decode8(portable, frame);
            const std::vector<uint16_t> expect16 = decode16(portable, frame, 3);
            for (int threads : {1, 2}) {
                EXPECT_EQ(decode8(kernel, frame, threads), expect8)
                    << what << ", threads " << threads;
                EXPECT_EQ(decode16(kernel, frame, 3, threads), expect16)
                    << what << ", 16 bits, threads " << threads;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, FullKernels,
                         testing::Values(DecodeKernel::Best, DecodeKernel::Avx2,
                                         DecodeKernel::Avx512),
                         [](const testing::TestParamInfo<DecodeKernel>& info) {
                             switch (info.param) {
                                 case DecodeKernel::Best:
                                     return "Best";
                                 case DecodeKernel::Avx2:
                                     return "Avx2";
                                 case DecodeKernel::Avx512:
                                     return "Avx512";
                                 default:
                                     return "Portable";
                             }
                         });

}  // namespace
