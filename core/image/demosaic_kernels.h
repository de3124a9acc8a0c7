// The full-resolution decoder's demosaic: Malvar-He-Cutler gradient-corrected bilinear
// interpolation, its portable form and the vector row kernels (AVX2 and AVX-512).
//
// Each filter is taken at 16 times its weights, so that every weight is an integer: a
// colour is the exact integer sum over the 5x5 neighbourhood of linear samples (at most
// 28 * 4095 in magnitude), then times 1/16 as a float, which is exact too. The kernels
// therefore give exactly the portable values, whatever their order of additions; the look
// after it uses the float operations of colour.h in the same order and no fused
// multiply-add, as the half-size decoder's kernels do.
#pragma once

#include <cstdint>

#include "image/colour.h"
#include "image/decode_kernels.h"

// Linear rows are held with this many mirrored samples before column 0 and after the last.
constexpr int32_t kDemosaicPad = 2;

// The five filters at one pixel, from the rows two above (rows[0]) to two below (rows[4]),
// each pointing at the row's column 0.
struct DemosaicFilters {
    int32_t centre;    // the pixel's own colour
    int32_t cross;     // green at a red or blue pixel
    int32_t diagonal;  // red at a blue pixel, blue at a red one
    int32_t across;    // at a green pixel, the colour of its left and right neighbours
    int32_t down;      // at a green pixel, the colour of its upper and lower neighbours
};

inline DemosaicFilters demosaic_filters(const uint16_t* const rows[5], int32_t j) {
    const int32_t c = rows[2][j];
    const int32_t h1 = rows[2][j - 1] + rows[2][j + 1];
    const int32_t v1 = rows[1][j] + rows[3][j];
    const int32_t h2 = rows[2][j - 2] + rows[2][j + 2];
    const int32_t v2 = rows[0][j] + rows[4][j];
    const int32_t diag = rows[1][j - 1] + rows[1][j + 1] + rows[3][j - 1] + rows[3][j + 1];
    return {16 * c, 8 * c + 4 * (h1 + v1) - 2 * (h2 + v2), 12 * c + 4 * diag - 3 * (h2 + v2),
            10 * c + 8 * h1 - 2 * h2 + v2 - 2 * diag, 10 * c + 8 * v1 - 2 * v2 + h2 - 2 * diag};
}

// A colour times 16 above black, scaled: above_black's max(v / 16 - black, 0) * k, computed
// as max(v - 16 * black, 0) * (k / 16) so that the first steps stay in integers. Equal to
// above_black of v / 16 (both products are exact scalings of the same rounded product).
inline float above_black16(int32_t times16, float kOver16) {
    const int32_t v = times16 - 16 * static_cast<int32_t>(kBlackLevel);
    return static_cast<float>(v > 0 ? v : 0) * kOver16;
}

// The three tone indexes of a pixel (each at most 4095), eight bytes a pixel: the vector
// kernels store them as 64-bit lanes (red in the low bits), the tone pass loads each.
struct ToneIndexes {
    uint16_t red, green, blue, unused;
};
static_assert(sizeof(ToneIndexes) == 8);

// Red, green and blue (times 16) at a pixel: on a row with red pixels or with blue ones,
// in a column with red (or, on a blue row, green) pixels or the other.
inline void demosaic_site(const DemosaicFilters& f, bool redRow, bool redColumn, int32_t& r,
                          int32_t& g, int32_t& b) {
    if (redRow) {
        if (redColumn)
            r = f.centre, g = f.cross, b = f.diagonal;
        else
            r = f.across, g = f.centre, b = f.down;
    } else {
        if (redColumn)
            r = f.down, g = f.centre, b = f.across;
        else
            r = f.diagonal, g = f.cross, b = f.centre;
    }
}

// Whether this processor runs the kernel.
bool avx2_demosaic_available();
bool avx512_demosaic_available();

// Tone indexes (look.rule WhiteBalance or Matrix) of pixels [0, n) of one row, n
// the largest multiple of 8 (AVX2) or 16 (AVX-512) up to count; returns n (0 without the
// kernel). rows as for demosaic_filters, readable from column -kDemosaicPad to
// count - 1 + kDemosaicPad. firstRedColumn: whether pixel 0 lies in a red column.
int32_t avx2_demosaic_row(const VectorLook& look, const uint16_t* const rows[5], int32_t count,
                          bool redRow, bool firstRedColumn, ToneIndexes* tone);
int32_t avx512_demosaic_row(const VectorLook& look, const uint16_t* const rows[5], int32_t count,
                            bool redRow, bool firstRedColumn, ToneIndexes* tone);
