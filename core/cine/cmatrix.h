// Reading the station's colour-matrix text.
#pragma once

#include <array>
#include <string>

#include "cine/setup.h"

namespace cine {

// Reads up to 9 numbers from text: skips to the first '-', '.' or digit, then reads numbers
// with strtof separated by blanks (spaces, tabs) and stops at the end, at anything that is
// not a number, or after the ninth. Stores them from values[0] on (elements not read keep
// their value) and returns how many were read. A matrix is usable only when that is 9.
int parse_cmatrix_values(const std::string& text, std::array<float, 9>& values);

}  // namespace cine

// Fills setup.cmatrix from the station's ".adj.cmatrix" text; cmatrixValid = exactly 9
// numbers were read.
void parse_cmatrix(const std::string& text, cine::Setup& setup);
