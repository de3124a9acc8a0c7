// Writing decoded pictures (4 bytes per pixel: R, G, B, padding) as 8-bit RGB PNG files.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// Writes width x height pixels from rgbx (rows of width * 4 bytes, top row first) to path.
// Returns an empty string on success, else the reason.
std::string write_png_rgbx(const std::string& path, const uint8_t* rgbx, uint32_t width,
                           uint32_t height);

}  // namespace cli
