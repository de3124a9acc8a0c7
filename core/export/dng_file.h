// A take's raw frames as DNG files: the packed 10-bit sensor codes exactly as the .cine file
// holds them (no look), a LinearizationTable that expands them to the linear values the
// player starts from, black and white levels, the CFA layout of colour takes, the colour
// matrix and white balance from the take's settings, and the camera's make, model and serial.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cine/setup.h"

// What every DNG of one take shares.
struct DngTake {
    uint32_t width = 0;
    uint32_t height = 0;
    bool colour = false;              // a CFA image (cfa 3 or 4); else monochrome linear raw
    std::array<uint8_t, 4> cfaPattern{};  // 0 red, 1 green, 2 blue; top-left, top-right, ...
    uint16_t blackLevel = 64;         // in linear values (after the LinearizationTable)
    uint32_t whiteLevel = 4064;
    std::array<float, 9> colorMatrix{};   // XYZ (D65) to camera, row by row
    std::array<float, 3> asShotNeutral{};
    std::string make, model, serial, uniqueModel;
    std::string name;  // the take's file name without .cine, for the description
    double squeeze = 1.0;
};

DngTake dng_take(const cine::Setup& setup, const std::string& name, double squeeze);

// Writes frame (frameBytes packed P10 bytes) as path. frame: its number relative to the
// trigger; utcSeconds its time. scratch is reused across calls. False, error set, on failure
// (the caller removes the file).
bool write_dng(const std::string& path, const DngTake& take, const uint8_t* frame,
               uint64_t frameBytes, int64_t frameNumber, int64_t utcSeconds,
               std::vector<uint8_t>& scratch, std::string& error);
