// The colour look a take is shown with: white balance, colour matrix and tone curve.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct Look {
    float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row by row, replaces white balance
    bool useMatrix = false;
    float wbRed = 1.0f;
    float wbBlue = 1.0f;
    float gain = 3.0f;              // linear gain after black subtraction
    uint8_t toneLut[4096] = {};     // 12-bit normalised value -> display byte
    uint16_t toneLut16[4096] = {};  // the same curve -> 16-bit display value
};

// Returns the value of one ".adj." setting of the take (empty when unavailable).
using LookSettingReader = std::function<std::string(const char* name)>;

// Fills look from the take's settings "wbred", "wbblue", "cmatrix", "matrix" (read only
// when "cmatrix" holds a full matrix), "tone" and "gamma", in that order. look must hold
// its defaults; every unusable setting leaves the default in place.
void read_look(Look& look, const LookSettingReader& read);

// The same, reading each setting as the PH16 leaf prefix + ".adj." + name on sock.
void build_look(int sock, const std::string& prefix, Look& look);

// Fills toneLut and toneLut16 from a "tone" text (pairs of x y points after leading words) or, when
// it has no point, from a "gamma" text.
void fill_tone_lut(Look& look, const std::string& tone, const std::string& gamma);
