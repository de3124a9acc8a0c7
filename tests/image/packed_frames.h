// Packed test frames and the looks the frame decoders are tested with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/look.h"
#include "image/p10.h"

namespace imagetest {

// A frame of random codes, packed into a buffer exactly as long as the frame.
struct RandomFrame {
    RandomFrame(uint32_t w, uint32_t h, uint32_t seed) : width(w), height(h) {
        std::mt19937 rng(seed);
        codes.resize(static_cast<size_t>(w) * h);
        for (auto& c : codes)
            c = static_cast<uint16_t>(rng() % 1024);
        packed.resize(p10_frame_bytes(w, h));
        repack();
    }
    // Packs the codes again after a test has set them.
    void repack() {
        for (size_t p = 0; p < codes.size(); ++p)
            p10_put(packed.data(), packed.size(), p, codes[p]);
    }
    // What the packed frame holds for pixel (x, y): the last pixel of a frame whose pixel
    // count is not a multiple of 4 keeps only the bits stored before the frame ends.
    uint16_t code(uint32_t x, uint32_t y) const {
        const size_t p = static_cast<size_t>(y) * width + x;
        if (p + 1 == codes.size() && codes.size() % 4 != 0) {
            const unsigned kept = 8 - 2 * (p % 4);
            return codes[p] & (0x3FF & ~((1u << (10 - kept)) - 1));
        }
        return codes[p];
    }
    uint32_t width, height;
    std::vector<uint16_t> codes;
    std::vector<uint8_t> packed;
};

// The looks a frame is decoded with: each colour rule, and values that drive the float
// arithmetic to its edges (clamping, infinities, not-a-number).
struct NamedLook {
    const char* name;
    Look look;
};

inline std::vector<NamedLook> test_looks() {
    std::vector<NamedLook> looks;
    Look balanced;
    fill_tone_lut(balanced, "", "2.2");
    balanced.wbRed = 1.4f;
    balanced.wbBlue = 1.8f;
    looks.push_back({"white balance, gamma 2.2", balanced});

    Look matrix = balanced;
    const float skew[9] = {1.6f, -0.45f, -0.15f, -0.2f, 1.4f, -0.2f, 0.05f, -0.6f, 1.55f};
    std::copy(skew, skew + 9, matrix.matrix);
    matrix.useMatrix = true;
    looks.push_back({"colour matrix", matrix});

    Look curve = matrix;
    fill_tone_lut(curve, "tone 0.1 0.3 0.5 0.2 0.9 0.95", "");  // not monotonic
    curve.gain = 40.0f;                                         // most values clamp
    looks.push_back({"tone curve, gain 40", curve});

    Look extreme = matrix;
    extreme.matrix[1] = NAN;
    extreme.matrix[3] = INFINITY;
    extreme.matrix[8] = -INFINITY;
    extreme.wbBlue = 1e30f;
    looks.push_back({"not-a-number and infinite matrix entries", extreme});
    return looks;
}

inline Look test_look(const char* name) {
    for (const NamedLook& l : test_looks())
        if (std::string(l.name) == name) return l.look;
    ADD_FAILURE() << "no look " << name;
    return Look{};
}

}  // namespace imagetest
