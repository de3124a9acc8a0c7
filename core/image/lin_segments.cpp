// Building the segment form of the linearisation table.
#include "image/lin_segments.h"

#include <algorithm>
#include <bit>

#include "image/lin_lut.h"

namespace {

LinSegments build() {
    LinSegments s{};
    const uint16_t* lin = kLinLUT10;
    // The saturated top: the first code holding the largest value.
    s.flatFrom = static_cast<int32_t>(std::max_element(lin, lin + 1024) - lin);
    s.flatValue = lin[s.flatFrom];
    const auto step = [&](int c) { return c + 1 < s.flatFrom ? lin[c + 1] - lin[c] : -1; };
    for (int seg = 0; seg < 32; ++seg) {
        const int first = 32 * seg;
        int slope = 1 << 20;
        for (int c = first; c < first + 31; ++c) {
            if (step(c) >= 0) slope = std::min(slope, step(c));
        }
        if (slope == 1 << 20) slope = 0;  // wholly saturated
        uint32_t ones = 0, twos = 0;
        for (int i = 0; i < 31; ++i) {
            const int extra = step(first + i) - slope;
            if (extra < 0) continue;  // past the saturation point
            if (extra > 3) return s;  // not expressible: exact stays false
            ones |= static_cast<uint32_t>(extra & 1) << i;
            twos |= static_cast<uint32_t>(extra >> 1) << i;
        }
        s.intercept[seg] = lin[first] - slope * first;
        s.slope[seg] = slope;
        s.ones[seg] = static_cast<int32_t>(ones);
        s.twos[seg] = static_cast<int32_t>(twos);
    }
    s.exact = true;
    for (uint32_t c = 0; c < 1024; ++c)
        s.exact = s.exact && lin_from_segments(s, c) == lin[c];
    return s;
}

}  // namespace

const LinSegments& lin_segments() {
    static const LinSegments segments = build();
    return segments;
}

int32_t lin_from_segments(const LinSegments& s, uint32_t code) {
    if (static_cast<int32_t>(code) >= s.flatFrom) return s.flatValue;
    const uint32_t seg = (code >> 5) & 31, below = (1u << (code & 31)) - 1;
    return s.intercept[seg] + s.slope[seg] * static_cast<int32_t>(code) +
           std::popcount(static_cast<uint32_t>(s.ones[seg]) & below) +
           2 * std::popcount(static_cast<uint32_t>(s.twos[seg]) & below);
}
