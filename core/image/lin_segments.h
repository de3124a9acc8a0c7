// The linearisation table in a form vector code evaluates without memory look-ups.
//
// The table rises in small steps. Cut into 32 segments of 32 codes, each segment's steps are
// its smallest step plus 0 ... 3, so within segment s = code / 32, with x = code % 32:
//
//   lin(code) = intercept[s] + slope[s] * code
//               + popcount(ones[s] & below(x)) + 2 * popcount(twos[s] & below(x))
//
// where below(x) has the bits 0 ... x-1 set, and bit i of ones / twos holds the extra step
// from code 32s + i to the next. Codes from `flatFrom` on all hold `flatValue` (the table
// saturates there after one large jump). The form is built from the table and checked
// against every code; `exact` says whether it matched.
#pragma once

#include <cstdint>

struct LinSegments {
    alignas(64) int32_t intercept[32];
    alignas(64) int32_t slope[32];
    alignas(64) int32_t ones[32];
    alignas(64) int32_t twos[32];
    int32_t flatFrom = 1024;
    int32_t flatValue = 0;
    bool exact = false;
};

const LinSegments& lin_segments();

// The form evaluated for one code, as the vector code does per lane.
int32_t lin_from_segments(const LinSegments& s, uint32_t code);
