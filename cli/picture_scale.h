// Resampling a decoded picture (4 bytes per pixel) to another size.
#pragma once

#include <cstdint>
#include <vector>

namespace cli {

// Bilinear resample of a width x height picture to outWidth x outHeight.
std::vector<uint8_t> scale_rgbx(const std::vector<uint8_t>& in, uint32_t width, uint32_t height,
                                uint32_t outWidth, uint32_t outHeight);

}  // namespace cli
