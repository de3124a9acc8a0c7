// AVX2 row kernel of the frame decoder.
//
// Table look-ups are scalar loads: on the processors at hand an 8-lane gather costs more
// than eight loads. A row therefore goes in chunks through three passes over small
// buffers that stay in the first-level cache:
//   1. scalar: unpack the codes of both frame rows and look up their linear values;
//   2. vector: black level, gain, white balance or matrix, tone index;
//   3. scalar: tone look-up and the RGBA pixel (tone_pixels).
//
// The kernel is compiled for AVX2 on its own and chosen at run time, so the rest of the
// program still runs on any x86-64 processor.
#include "image/decode_kernels.h"

#include <algorithm>
#include <cstring>

#include "image/lin_lut.h"
#include "image/p10.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define REELBAY_AVX2 __attribute__((target("avx2,bmi2")))

#if defined(__GNUC__) && !defined(__clang__)
// The look-up loops are meant as scalar loads; vectorised, they extract lanes one by one.
#define REELBAY_SCALAR_LOOP __attribute__((optimize("no-tree-vectorize")))
#else
#define REELBAY_SCALAR_LOOP
#endif

namespace {

constexpr int32_t kChunk = 64;  // output pixels, a multiple of 8

struct ChunkBuffers {
    // Linear values: red, the green pair's sum and blue (grey: the sum of all four).
    alignas(32) int32_t red[kChunk], green[kChunk], blue[kChunk];
    // Tone indexes.
    alignas(32) uint16_t toneRed[kChunk], toneGreen[kChunk], toneBlue[kChunk];
};

// One 64-bit big-endian load holds four consecutive samples: sample s starts 10*s bits
// into the frame, that is 2*(s%4) bits into byte 10*s/8, and each next group of four
// starts five bytes on.
constexpr uint64_t kLoadBytes = 8;

struct PackedRow {
    const uint8_t* at;  // byte holding the first sample's top bits
    unsigned shift;     // right shift of a load that brings the first sample to the bottom
};

PackedRow packed_row(const uint8_t* frame, uint64_t firstSample) {
    return {frame + firstSample * 10 / 8, 54 - 2 * static_cast<unsigned>(firstSample % 4)};
}

// Which linear values of a 2x2 block go where: red, green pair and blue for the colour
// layouts, the sum of all four for grey.
enum class Block { Layout4, Layout3, Grey };

// Per output pixel: a top-left, b top-right, c bottom-left, d bottom-right; pixels 2m and
// 2m + 1 come from the m-th load of each row.
template <Block block>
REELBAY_AVX2 REELBAY_SCALAR_LOOP void linearise_chunk(const PackedRow& top, const PackedRow& bottom,
                                                      int32_t count, ChunkBuffers& buf) {
    const uint16_t* lin = kLinLUT10;
    const unsigned st = top.shift, sb = bottom.shift;
    const auto put = [&](int32_t j, int32_t a, int32_t b, int32_t c, int32_t d) {
        if constexpr (block == Block::Grey) {
            buf.green[j] = a + b + c + d;
        } else if constexpr (block == Block::Layout4) {  // a red, b + c green, d blue
            buf.red[j] = a, buf.green[j] = b + c, buf.blue[j] = d;
        } else {  // c red, a + d green, b blue
            buf.red[j] = c, buf.green[j] = a + d, buf.blue[j] = b;
        }
    };
    for (int32_t m = 0; m < count / 2; ++m) {
        uint64_t t, u;
        std::memcpy(&t, top.at + 5 * static_cast<int64_t>(m), kLoadBytes);
        std::memcpy(&u, bottom.at + 5 * static_cast<int64_t>(m), kLoadBytes);
        t = p10_big_endian(t), u = p10_big_endian(u);
        put(2 * m, lin[(t >> st) & 0x3FF], lin[(t >> (st - 10)) & 0x3FF], lin[(u >> sb) & 0x3FF],
            lin[(u >> (sb - 10)) & 0x3FF]);
        put(2 * m + 1, lin[(t >> (st - 20)) & 0x3FF], lin[(t >> (st - 30)) & 0x3FF],
            lin[(u >> (sb - 20)) & 0x3FF], lin[(u >> (sb - 30)) & 0x3FF]);
    }
}

// Linear value above black, scaled: max(linear - black, 0) * k.
REELBAY_AVX2 inline __m256 above_black(__m256 linear, __m256 k) {
    const __m256 v = _mm256_sub_ps(linear, _mm256_set1_ps(64.0f));
    return _mm256_mul_ps(_mm256_max_ps(v, _mm256_setzero_ps()), k);
}

// Tone table index for a normalised value: truncated, clamped to 0 ... 4095; a value that
// is not a number gives 0.
REELBAY_AVX2 inline __m256i tone_index(__m256 v) {
    __m256 n = _mm256_mul_ps(v, _mm256_set1_ps(4095.0f));
    n = _mm256_max_ps(n, _mm256_setzero_ps());  // takes the zero for NaN
    n = _mm256_min_ps(n, _mm256_set1_ps(4095.0f));
    return _mm256_cvttps_epi32(n);
}

// One row of the colour matrix: m0 * r + m1 * g + m2 * b, added left to right.
struct MatrixRow {
    __m256 m0, m1, m2;
};

REELBAY_AVX2 inline MatrixRow matrix_row(const float* m) {
    return {_mm256_set1_ps(m[0]), _mm256_set1_ps(m[1]), _mm256_set1_ps(m[2])};
}

REELBAY_AVX2 inline __m256 apply(const MatrixRow& m, __m256 r, __m256 g, __m256 b) {
    const __m256 sum = _mm256_add_ps(_mm256_mul_ps(m.m0, r), _mm256_mul_ps(m.m1, g));
    return _mm256_add_ps(sum, _mm256_mul_ps(m.m2, b));
}

REELBAY_AVX2 inline __m256 load_linear(const int32_t* at) {
    return _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(at)));
}

// Stores eight tone indexes (each at most 4095) as 16-bit values.
REELBAY_AVX2 inline void store_plane(uint16_t* at, __m256i index) {
    const __m256i packed = _mm256_packus_epi32(index, index);        // 0-3 0-3 | 4-7 4-7
    const __m256i ordered = _mm256_permute4x64_epi64(packed, 0x08);  // 0-3 4-7 | ...
    _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(ordered));
}

template <ColourRule rule>
REELBAY_AVX2 void colour_chunk(const VectorLook& look, int32_t count, ChunkBuffers& buf) {
    // Every constant in a register: the index stores would otherwise make the compiler
    // read the look again each step.
    const __m256 k = _mm256_set1_ps(look.k);
    const MatrixRow toRed = matrix_row(look.matrix), toGreen = matrix_row(look.matrix + 3),
                    toBlue = matrix_row(look.matrix + 6);
    const __m256 wbRed = _mm256_set1_ps(look.wbRed), wbBlue = _mm256_set1_ps(look.wbBlue);
    for (int32_t j = 0; j < count; j += 8) {
        if constexpr (rule == ColourRule::Grey) {
            const __m256 mean = _mm256_mul_ps(load_linear(buf.green + j), _mm256_set1_ps(0.25f));
            const __m256i v = tone_index(above_black(mean, k));
            store_plane(buf.toneRed + j, v);
            store_plane(buf.toneGreen + j, v);
            store_plane(buf.toneBlue + j, v);
        } else {
            __m256 r = above_black(load_linear(buf.red + j), k);
            __m256 g =
                above_black(_mm256_mul_ps(load_linear(buf.green + j), _mm256_set1_ps(0.5f)), k);
            __m256 b = above_black(load_linear(buf.blue + j), k);
            if constexpr (rule == ColourRule::Matrix) {
                const __m256 r2 = apply(toRed, r, g, b);
                const __m256 g2 = apply(toGreen, r, g, b);
                const __m256 b2 = apply(toBlue, r, g, b);
                r = r2, g = g2, b = b2;
            } else {
                r = _mm256_mul_ps(r, wbRed);
                b = _mm256_mul_ps(b, wbBlue);
            }
            store_plane(buf.toneRed + j, tone_index(r));
            store_plane(buf.toneGreen + j, tone_index(g));
            store_plane(buf.toneBlue + j, tone_index(b));
        }
    }
}

template <ColourRule rule, Block block>
REELBAY_AVX2 void decode_pixels(const VectorLook& look, const uint8_t* frame, uint64_t top,
                                uint64_t bottom, int32_t pixels, uint8_t* out) {
    ChunkBuffers buf;
    for (int32_t done = 0; done < pixels; done += kChunk) {
        const int32_t count = std::min(kChunk, pixels - done);
        const uint64_t skip = 2 * static_cast<uint64_t>(done);
        linearise_chunk<block>(packed_row(frame, top + skip), packed_row(frame, bottom + skip),
                               count, buf);
        colour_chunk<rule>(look, count, buf);
        tone_pixels(look, buf.toneRed, buf.toneGreen, buf.toneBlue, count,
                    out + 4 * static_cast<int64_t>(done));
    }
}

// Output pixels, a multiple of 8, whose loads from the row starting at sample `first` stay
// inside the frame.
int32_t pixels_inside(uint64_t frameBytes, uint64_t first, int32_t outW) {
    const uint64_t start = first * 10 / 8;
    if (start + kLoadBytes > frameBytes) return 0;
    const uint64_t loads = (frameBytes - kLoadBytes - start) / 5 + 1;  // two pixels a load
    return static_cast<int32_t>(std::min<uint64_t>(2 * loads, static_cast<uint64_t>(outW)) & ~7u);
}

}  // namespace

bool avx2_decode_available() {
    static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return available;
}

int32_t avx2_decode_row(const VectorLook& look, const uint8_t* frame, uint64_t frameBytes,
                        uint64_t topFirst, uint64_t bottomFirst, int32_t outW, uint8_t* out) {
    if (!avx2_decode_available() || outW < 8) return 0;
    const int32_t pixels = std::min(pixels_inside(frameBytes, topFirst, outW),
                                    pixels_inside(frameBytes, bottomFirst, outW));
    using R = ColourRule;
    const auto run = [&](auto decode) { decode(look, frame, topFirst, bottomFirst, pixels, out); };
    const bool layout4 = look.cfa == 4;
    switch (look.rule) {
        case R::WhiteBalance:
            layout4 ? run(decode_pixels<R::WhiteBalance, Block::Layout4>)
                    : run(decode_pixels<R::WhiteBalance, Block::Layout3>);
            break;
        case R::Matrix:
            layout4 ? run(decode_pixels<R::Matrix, Block::Layout4>)
                    : run(decode_pixels<R::Matrix, Block::Layout3>);
            break;
        case R::Grey:
            run(decode_pixels<R::Grey, Block::Grey>);
            break;
    }
    return pixels;
}

#else

bool avx2_decode_available() {
    return false;
}

int32_t avx2_decode_row(const VectorLook&, const uint8_t*, uint64_t, uint64_t, uint64_t, int32_t,
                        uint8_t*) {
    return 0;
}

#endif
