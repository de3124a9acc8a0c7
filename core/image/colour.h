// Colour arithmetic shared by the frame decoder and the thumbnails: black level, gain,
// white balance or matrix, and the tone table.
#pragma once

#include <cstdint>

#include "image/look.h"

constexpr float kBlackLevel = 64.0f;   // linear value of black
constexpr float kWhiteSpan = 4000.0f;  // linear span from black to white

// Index into the tone table for a normalised value: truncated, clamped to 0 ... 4095.
// A value that is not a number counts as 0.
inline int tone_index(float v) {
    const float n = v * 4095.0f;
    if (!(n > 0.0f)) return 0;
    if (n >= 4095.0f) return 4095;
    return static_cast<int>(n);
}

// Linear sample above black, scaled by the look's gain to 0 ... 1 for white.
inline float above_black(float linear, float k) {
    const float v = linear - kBlackLevel;
    return (v > 0.0f ? v : 0.0f) * k;
}

// R, G, B (already above black and scaled) through the matrix or the white balance.
inline void balance(const Look& look, float& r, float& g, float& b) {
    if (look.useMatrix) {
        const float* m = look.matrix;
        const float r2 = m[0] * r + m[1] * g + m[2] * b;
        const float g2 = m[3] * r + m[4] * g + m[5] * b;
        const float b2 = m[6] * r + m[7] * g + m[8] * b;
        r = r2;
        g = g2;
        b = b2;
    } else {
        r *= look.wbRed;
        b *= look.wbBlue;
    }
}

// The tone-table indices (red, green, blue) of one output pixel from a 2x2 block of linear
// samples: a top-left, b top-right, c bottom-left, d bottom-right. cfa 4 and 3 are the two
// colour layouts; every other code is shown as grey without white balance or matrix.
inline void block_tone_indices(const Look& look, int cfa, float a, float b, float c, float d,
                               int* index) {
    const float k = look.gain / kWhiteSpan;
    if (cfa == 4 || cfa == 3) {
        float r, g, bl;
        if (cfa == 4) {
            r = a, g = (b + c) / 2, bl = d;
        } else {
            r = c, g = (a + d) / 2, bl = b;
        }
        r = above_black(r, k);
        g = above_black(g, k);
        bl = above_black(bl, k);
        balance(look, r, g, bl);
        index[0] = tone_index(r);
        index[1] = tone_index(g);
        index[2] = tone_index(bl);
    } else {
        const float s = (a + b + c + d) * 0.25f;
        index[0] = index[1] = index[2] = tone_index(above_black(s, k));
    }
}

// One output pixel (R, G, B, 255) from a 2x2 block by block_tone_indices.
inline void block_pixel(const Look& look, int cfa, float a, float b, float c, float d,
                        uint8_t* out) {
    int index[3];
    block_tone_indices(look, cfa, a, b, c, d, index);
    out[0] = look.toneLut[index[0]];
    out[1] = look.toneLut[index[1]];
    out[2] = look.toneLut[index[2]];
    out[3] = 255;
}
