// AVX-512 row kernel of the full-resolution demosaic: 16 pixels a step, each in a 32-bit
// lane. The five filters are computed for every lane with shifts and adds, the lane's
// place in the colour pattern picks three of them, and the look follows as in the
// half-size decoder's kernel, up to the tone indexes.
//
// Compiled for AVX-512 on its own and chosen at run time.
#include "image/demosaic_kernels.h"

#if defined(__x86_64__)

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 headers start results from _mm512_undefined_*, which its own
// uninitialised-use analysis then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define REELBAY_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace {

constexpr int32_t kStep = 16;

// 16 linear samples from p on, in 16-bit lanes.
REELBAY_AVX512 inline __m256i samples(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The sum of two or four runs of samples: at most 4 * 4095, so 16-bit lanes hold it.
REELBAY_AVX512 inline __m256i sum(__m256i a, __m256i b) {
    return _mm256_add_epi16(a, b);
}

// 16-bit lanes zero-extended to 32-bit ones.
REELBAY_AVX512 inline __m512i widen(__m256i a) {
    return _mm512_cvtepu16_epi32(a);
}

REELBAY_AVX512 inline __m512i add(__m512i a, __m512i b) {
    return _mm512_add_epi32(a, b);
}
REELBAY_AVX512 inline __m512i sub(__m512i a, __m512i b) {
    return _mm512_sub_epi32(a, b);
}
template <unsigned n>
REELBAY_AVX512 inline __m512i shl(__m512i a) {
    return _mm512_slli_epi32(a, n);
}

// above_black16, lane-wise.
REELBAY_AVX512 inline __m512 above_black(__m512i times16, __m512 kOver16) {
    const __m512i v =
        _mm512_max_epi32(sub(times16, _mm512_set1_epi32(16 * static_cast<int32_t>(kBlackLevel))),
                         _mm512_setzero_si512());
    return _mm512_mul_ps(_mm512_cvtepi32_ps(v), kOver16);
}

// Truncated and clamped to 0 ... 4095; not a number gives 0 (max takes the zero then).
REELBAY_AVX512 inline __m512i tone_index(__m512 v) {
    __m512 n = _mm512_mul_ps(v, _mm512_set1_ps(4095.0f));
    n = _mm512_max_ps(n, _mm512_setzero_ps());
    n = _mm512_min_ps(n, _mm512_set1_ps(4095.0f));
    return _mm512_cvttps_epi32(n);
}

struct MatrixRow {
    __m512 m0, m1, m2;
};

REELBAY_AVX512 inline MatrixRow matrix_row(const float* m) {
    return {_mm512_set1_ps(m[0]), _mm512_set1_ps(m[1]), _mm512_set1_ps(m[2])};
}

// m0 * r + m1 * g + m2 * b, added left to right.
REELBAY_AVX512 inline __m512 apply(const MatrixRow& m, __m512 r, __m512 g, __m512 b) {
    const __m512 sum = _mm512_add_ps(_mm512_mul_ps(m.m0, r), _mm512_mul_ps(m.m1, g));
    return _mm512_add_ps(sum, _mm512_mul_ps(m.m2, b));
}

// Stores the tone indexes (ToneIndexes, little-endian) of 16 pixels.
REELBAY_AVX512 inline void store_tone(ToneIndexes* at, __m512i r, __m512i g, __m512i b) {
    const __m512i rg = _mm512_or_si512(r, _mm512_slli_epi32(g, 16));
    const __m512i low = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
    const __m512i high =
        _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
    _mm512_storeu_si512(at, _mm512_permutex2var_epi32(rg, low, b));
    _mm512_storeu_si512(at + 8, _mm512_permutex2var_epi32(rg, high, b));
}

template <ColourRule rule, bool redRow>
REELBAY_AVX512 void demosaic(const VectorLook& look, const uint16_t* const rows[5], int32_t n,
                             bool firstRedColumn, ToneIndexes* tone) {
    const uint16_t *above2 = rows[0], *above = rows[1], *row = rows[2], *below = rows[3],
                   *below2 = rows[4];
    const __mmask16 redColumn = firstRedColumn ? 0x5555 : 0xAAAA;
    const __m512 kOver16 = _mm512_set1_ps(look.k * 0.0625f);
    const MatrixRow toRed = matrix_row(look.matrix), toGreen = matrix_row(look.matrix + 3),
                    toBlue = matrix_row(look.matrix + 6);
    const __m512 wbRed = _mm512_set1_ps(look.wbRed), wbBlue = _mm512_set1_ps(look.wbBlue);
    for (int32_t j = 0; j < n; j += kStep) {
        // Neighbour sums in 16-bit lanes, then everything in 32-bit ones.
        const __m512i c = widen(samples(row + j));
        const __m512i h1 = widen(sum(samples(row + j - 1), samples(row + j + 1)));
        const __m512i h2 = widen(sum(samples(row + j - 2), samples(row + j + 2)));
        const __m512i v1 = widen(sum(samples(above + j), samples(below + j)));
        const __m512i v2 = widen(sum(samples(above2 + j), samples(below2 + j)));
        const __m512i diag = widen(sum(sum(samples(above + j - 1), samples(above + j + 1)),
                                       sum(samples(below + j - 1), samples(below + j + 1))));
        // The filters of demosaic_filters, times 16.
        const __m512i centre = shl<4>(c);
        const __m512i c8 = shl<3>(c);
        const __m512i s2 = add(h2, v2);
        const __m512i cross = sub(add(c8, shl<2>(add(h1, v1))), shl<1>(s2));
        const __m512i diagonal = sub(add(add(c8, shl<2>(c)), shl<2>(diag)), add(s2, shl<1>(s2)));
        const __m512i base = sub(add(c8, shl<1>(c)), shl<1>(diag));  // 10c - 2 diag
        const __m512i across = add(sub(add(base, shl<3>(h1)), shl<1>(h2)), v2);
        const __m512i down = add(sub(add(base, shl<3>(v1)), shl<1>(v2)), h2);
        // mask_blend takes its second operand in the red columns.
        __m512i r16, g16, b16;
        if constexpr (redRow) {
            r16 = _mm512_mask_blend_epi32(redColumn, across, centre);
            g16 = _mm512_mask_blend_epi32(redColumn, centre, cross);
            b16 = _mm512_mask_blend_epi32(redColumn, down, diagonal);
        } else {
            r16 = _mm512_mask_blend_epi32(redColumn, diagonal, down);
            g16 = _mm512_mask_blend_epi32(redColumn, cross, centre);
            b16 = _mm512_mask_blend_epi32(redColumn, centre, across);
        }
        __m512 r = above_black(r16, kOver16), g = above_black(g16, kOver16),
               b = above_black(b16, kOver16);
        if constexpr (rule == ColourRule::Matrix) {
            const __m512 r2 = apply(toRed, r, g, b);
            const __m512 g2 = apply(toGreen, r, g, b);
            const __m512 b2 = apply(toBlue, r, g, b);
            r = r2, g = g2, b = b2;
        } else {
            r = _mm512_mul_ps(r, wbRed);
            b = _mm512_mul_ps(b, wbBlue);
        }
        store_tone(tone + j, tone_index(r), tone_index(g), tone_index(b));
    }
}

}  // namespace

bool avx512_demosaic_available() {
    static const bool available =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return available;
}

int32_t avx512_demosaic_row(const VectorLook& look, const uint16_t* const rows[5], int32_t count,
                            bool redRow, bool firstRedColumn, ToneIndexes* tone) {
    if (!avx512_demosaic_available()) return 0;
    const int32_t n = count / kStep * kStep;
    if (n == 0) return 0;
    using R = ColourRule;
    const bool matrix = look.rule == R::Matrix;
    if (redRow) {
        (matrix ? demosaic<R::Matrix, true>
                : demosaic<R::WhiteBalance, true>)(look, rows, n, firstRedColumn, tone);
    } else {
        (matrix ? demosaic<R::Matrix, false>
                : demosaic<R::WhiteBalance, false>)(look, rows, n, firstRedColumn, tone);
    }
    return n;
}

#else

bool avx512_demosaic_available() {
    return false;
}

int32_t avx512_demosaic_row(const VectorLook&, const uint16_t* const[5], int32_t, bool, bool,
                            ToneIndexes*) {
    return 0;
}

#endif
