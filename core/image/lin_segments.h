// The linearisation table in a form vector code evaluates without memory look-ups.
//
// The table rises in small steps. Cut into 64 segments of 16 codes, each segment's steps
// are its smallest step plus 0 ... 3, so within segment s = code / 16, with x = code % 16:
//
//   lin(code) = intercept[s] + slope[s] * code
//               + popcount(ones[s] & below(x)) + 2 * popcount(twos[s] & below(x))
//
// where below(x) has the bits 0 ... x-1 set, and bit i of ones / twos holds the extra step
// from code 16s + i to the next. Codes from `flatFrom` on all hold `flatValue` (the table
// saturates there after one large jump). Every term and partial sum fits 16 bits, so the
// form runs in 16-bit lanes. It is built from the table and checked against every code;
// `exact` says whether it matched.
#pragma once

#include <cstdint>

struct LinSegments {
    static constexpr int kSegments = 64;
    alignas(64) int16_t intercept[kSegments];
    alignas(64) int16_t slope[kSegments];
    alignas(64) uint16_t ones[kSegments];
    alignas(64) uint16_t twos[kSegments];
    int16_t flatFrom = 1024;
    int16_t flatValue = 0;
    bool exact = false;
};

const LinSegments& lin_segments();

// The form evaluated for one code, as the vector code does per lane.
int32_t lin_from_segments(const LinSegments& s, uint32_t code);
