// Linearisation of P10 codes.
#pragma once

#include <cstdint>

// Indexed by a 10-bit P10 code; each entry is the 12-bit linear sample value (2 ... 4095,
// never decreasing). Code 64 is the black level (64), code 1014 the white point (4064).
extern const uint16_t kLinLUT10[1024];

// Inverse lookup: the 10-bit code whose linear value is nearest to linear (ties go to the
// lower code; among codes sharing that value, the smallest). Values above 4095 give 1015.
uint16_t lin_to_code10(uint16_t linear);
