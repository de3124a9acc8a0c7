// Building the segment form of the linearisation table.
#include "image/lin_segments.h"

#include <algorithm>
#include <bit>

#include "image/lin_lut.h"

namespace {

constexpr int kCodes = 1024;
constexpr int kWidth = kCodes / LinSegments::kSegments;  // codes a segment

bool fits16(int v) {
    return v >= INT16_MIN && v <= INT16_MAX;
}

LinSegments build() {
    LinSegments s{};
    const uint16_t* lin = kLinLUT10;
    // The saturated top: the first code holding the largest value.
    const int flatFrom = static_cast<int>(std::max_element(lin, lin + kCodes) - lin);
    s.flatFrom = static_cast<int16_t>(flatFrom);
    s.flatValue = static_cast<int16_t>(lin[flatFrom]);
    // The step from code c to the next, or -1 where the saturated top makes it irrelevant.
    const auto step = [&](int c) { return c + 1 < flatFrom ? lin[c + 1] - lin[c] : -1; };
    for (int seg = 0; seg < LinSegments::kSegments; ++seg) {
        const int first = kWidth * seg;
        int slope = -1;
        for (int c = first; c < first + kWidth - 1; ++c) {
            if (step(c) >= 0 && (slope < 0 || step(c) < slope)) slope = step(c);
        }
        slope = std::max(slope, 0);  // a wholly saturated segment
        unsigned ones = 0, twos = 0;
        for (int i = 0; i < kWidth - 1; ++i) {
            if (step(first + i) < 0) continue;
            const int extra = step(first + i) - slope;
            if (extra > 3) return s;  // not expressible: exact stays false
            ones |= static_cast<unsigned>(extra & 1) << i;
            twos |= static_cast<unsigned>(extra >> 1) << i;
        }
        const int intercept = lin[first] - slope * first;
        if (!fits16(intercept) || !fits16(slope * (kCodes - 1))) return s;
        s.intercept[seg] = static_cast<int16_t>(intercept);
        s.slope[seg] = static_cast<int16_t>(slope);
        s.ones[seg] = static_cast<uint16_t>(ones);
        s.twos[seg] = static_cast<uint16_t>(twos);
    }
    s.exact = true;
    for (uint32_t c = 0; c < kCodes; ++c)
        s.exact = s.exact && lin_from_segments(s, c) == lin[c];
    return s;
}

}  // namespace

const LinSegments& lin_segments() {
    static const LinSegments segments = build();
    return segments;
}

int32_t lin_from_segments(const LinSegments& s, uint32_t code) {
    if (code >= static_cast<uint32_t>(s.flatFrom)) return s.flatValue;
    const uint32_t seg = (code / kWidth) % LinSegments::kSegments;
    const uint32_t below = (1u << (code % kWidth)) - 1;
    return s.intercept[seg] + s.slope[seg] * static_cast<int32_t>(code) +
           std::popcount(s.ones[seg] & below) + 2 * std::popcount(s.twos[seg] & below);
}
