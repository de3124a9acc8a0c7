// AVX2 row kernel of the full-resolution demosaic: 8 pixels a step, each in a 32-bit
// lane. The five filters are computed for every lane with shifts and adds, the lane's
// place in the colour pattern picks three of them, and the look follows as in the
// half-size decoder's kernel, up to the tone indexes.
//
// Compiled for AVX2 on its own and chosen at run time.
#include "image/demosaic_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define REELBAY_AVX2 __attribute__((target("avx2")))

namespace {

constexpr int32_t kStep = 8;

// 8 linear samples from p on, in 16-bit lanes.
REELBAY_AVX2 inline __m128i samples(const uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The sum of two or four runs of samples: at most 4 * 4095, so 16-bit lanes hold it.
REELBAY_AVX2 inline __m128i sum(__m128i a, __m128i b) {
    return _mm_add_epi16(a, b);
}

// 16-bit lanes zero-extended to 32-bit ones.
REELBAY_AVX2 inline __m256i widen(__m128i a) {
    return _mm256_cvtepu16_epi32(a);
}

REELBAY_AVX2 inline __m256i add(__m256i a, __m256i b) {
    return _mm256_add_epi32(a, b);
}
REELBAY_AVX2 inline __m256i sub(__m256i a, __m256i b) {
    return _mm256_sub_epi32(a, b);
}
template <unsigned n>
REELBAY_AVX2 inline __m256i shl(__m256i a) {
    return _mm256_slli_epi32(a, n);
}

// above_black16, lane-wise.
REELBAY_AVX2 inline __m256 above_black(__m256i times16, __m256 kOver16) {
    const __m256i v =
        _mm256_max_epi32(sub(times16, _mm256_set1_epi32(16 * static_cast<int32_t>(kBlackLevel))),
                         _mm256_setzero_si256());
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), kOver16);
}

// Truncated and clamped to 0 ... 4095; not a number gives 0 (max takes the zero then).
REELBAY_AVX2 inline __m256i tone_index(__m256 v) {
    __m256 n = _mm256_mul_ps(v, _mm256_set1_ps(4095.0f));
    n = _mm256_max_ps(n, _mm256_setzero_ps());
    n = _mm256_min_ps(n, _mm256_set1_ps(4095.0f));
    return _mm256_cvttps_epi32(n);
}

struct MatrixRow {
    __m256 m0, m1, m2;
};

REELBAY_AVX2 inline MatrixRow matrix_row(const float* m) {
    return {_mm256_set1_ps(m[0]), _mm256_set1_ps(m[1]), _mm256_set1_ps(m[2])};
}

// m0 * r + m1 * g + m2 * b, added left to right.
REELBAY_AVX2 inline __m256 apply(const MatrixRow& m, __m256 r, __m256 g, __m256 b) {
    const __m256 sum = _mm256_add_ps(_mm256_mul_ps(m.m0, r), _mm256_mul_ps(m.m1, g));
    return _mm256_add_ps(sum, _mm256_mul_ps(m.m2, b));
}

// Stores the tone indexes (ToneIndexes, little-endian) of 8 pixels.
REELBAY_AVX2 inline void store_tone(ToneIndexes* at, __m256i r, __m256i g, __m256i b) {
    const __m256i rg = _mm256_or_si256(r, _mm256_slli_epi32(g, 16));
    const __m256i low = _mm256_unpacklo_epi32(rg, b);   // pixels 0 1 | 4 5
    const __m256i high = _mm256_unpackhi_epi32(rg, b);  // pixels 2 3 | 6 7
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 4),
                        _mm256_permute2x128_si256(low, high, 0x31));
}

template <ColourRule rule, bool redRow>
REELBAY_AVX2 void demosaic(const VectorLook& look, const uint16_t* const rows[5], int32_t n,
                           bool firstRedColumn, ToneIndexes* tone) {
    const uint16_t *above2 = rows[0], *above = rows[1], *row = rows[2], *below = rows[3],
                   *below2 = rows[4];
    // All ones in the lanes of red columns (on a blue row: of green pixels next to red).
    const __m256i redColumn = firstRedColumn ? _mm256_set_epi32(0, -1, 0, -1, 0, -1, 0, -1)
                                             : _mm256_set_epi32(-1, 0, -1, 0, -1, 0, -1, 0);
    const __m256 kOver16 = _mm256_set1_ps(look.k * 0.0625f);
    const MatrixRow toRed = matrix_row(look.matrix), toGreen = matrix_row(look.matrix + 3),
                    toBlue = matrix_row(look.matrix + 6);
    const __m256 wbRed = _mm256_set1_ps(look.wbRed), wbBlue = _mm256_set1_ps(look.wbBlue);
    for (int32_t j = 0; j < n; j += kStep) {
        // Neighbour sums in 16-bit lanes, then everything in 32-bit ones.
        const __m256i c = widen(samples(row + j));
        const __m256i h1 = widen(sum(samples(row + j - 1), samples(row + j + 1)));
        const __m256i h2 = widen(sum(samples(row + j - 2), samples(row + j + 2)));
        const __m256i v1 = widen(sum(samples(above + j), samples(below + j)));
        const __m256i v2 = widen(sum(samples(above2 + j), samples(below2 + j)));
        const __m256i diag = widen(sum(sum(samples(above + j - 1), samples(above + j + 1)),
                                       sum(samples(below + j - 1), samples(below + j + 1))));
        // The filters of demosaic_filters, times 16.
        const __m256i centre = shl<4>(c);
        const __m256i c8 = shl<3>(c);
        const __m256i s2 = add(h2, v2);
        const __m256i cross = sub(add(c8, shl<2>(add(h1, v1))), shl<1>(s2));
        const __m256i diagonal = sub(add(add(c8, shl<2>(c)), shl<2>(diag)), add(s2, shl<1>(s2)));
        const __m256i base = sub(add(c8, shl<1>(c)), shl<1>(diag));  // 10c - 2 diag
        const __m256i across = add(sub(add(base, shl<3>(h1)), shl<1>(h2)), v2);
        const __m256i down = add(sub(add(base, shl<3>(v1)), shl<1>(v2)), h2);
        // pick takes its second operand in the red columns.
        const auto pick = [&](__m256i other, __m256i inRed)
                              REELBAY_AVX2 { return _mm256_blendv_epi8(other, inRed, redColumn); };
        __m256i r16, g16, b16;
        if constexpr (redRow) {
            r16 = pick(across, centre), g16 = pick(centre, cross), b16 = pick(down, diagonal);
        } else {
            r16 = pick(diagonal, down), g16 = pick(cross, centre), b16 = pick(centre, across);
        }
        __m256 r = above_black(r16, kOver16), g = above_black(g16, kOver16),
               b = above_black(b16, kOver16);
        if constexpr (rule == ColourRule::Matrix) {
            const __m256 r2 = apply(toRed, r, g, b);
            const __m256 g2 = apply(toGreen, r, g, b);
            const __m256 b2 = apply(toBlue, r, g, b);
            r = r2, g = g2, b = b2;
        } else {
            r = _mm256_mul_ps(r, wbRed);
            b = _mm256_mul_ps(b, wbBlue);
        }
        store_tone(tone + j, tone_index(r), tone_index(g), tone_index(b));
    }
}

}  // namespace

bool avx2_demosaic_available() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

int32_t avx2_demosaic_row(const VectorLook& look, const uint16_t* const rows[5], int32_t count,
                          bool redRow, bool firstRedColumn, ToneIndexes* tone) {
    if (!avx2_demosaic_available()) return 0;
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

bool avx2_demosaic_available() {
    return false;
}

int32_t avx2_demosaic_row(const VectorLook&, const uint16_t* const[5], int32_t, bool, bool,
                          ToneIndexes*) {
    return 0;
}

#endif
