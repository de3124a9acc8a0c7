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
    bool colour = false;                  // a CFA image (cfa 3 or 4); else monochrome linear raw
    std::array<uint8_t, 4> cfaPattern{};  // 0 red, 1 green, 2 blue; top-left, top-right, ...
    uint16_t blackLevel = 64;             // in linear values (after the LinearizationTable)
    uint32_t whiteLevel = 4064;
    std::array<float, 9> colorMatrix{};  // XYZ (D65) to camera, row by row
    std::array<float, 3> asShotNeutral{};
    std::string make, model, serial, uniqueModel;
    std::string name;  // the take's file name without .cine, for the description
    double squeeze = 1.0;
};

DngTake dng_take(const cine::Setup& setup, const std::string& name, double squeeze);

// One frame to write.
struct DngFrame {
    int64_t number = 0;      // relative to the trigger
    int64_t utcSeconds = 0;  // its time
    uint64_t size = 0;       // bytes of the packed frame
    // The packed frame in memory, or (when bytes is null) at offset in the file fd: then
    // the kernel copies it into the DNG. Only a frame whose rows fill whole bytes
    // (dng_copies_frames) can be written from a file.
    const uint8_t* bytes = nullptr;
    int fd = -1;
    uint64_t offset = 0;
};

// Whether the take's packed frames are the DNG's image data as they are (rows of whole
// bytes): they can then be written straight from the .cine file.
bool dng_copies_frames(const DngTake& take);

// Writes frame as path. scratch is reused across calls. False, error set, on failure (the
// caller removes the file).
bool write_dng(const std::string& path, const DngTake& take, const DngFrame& frame,
               std::vector<uint8_t>& scratch, std::string& error);
