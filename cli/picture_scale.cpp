/*
 * Resamples a four-byte-per-pixel picture bilinearly: each output channel blends the four nearest
 * input pixels, weighted by distance. The result is always outWidth x outHeight x 4 bytes, and it
 * is left zero-filled when the input has no rows or columns.
 */
#include "picture_scale.h"

#include <algorithm>
#include <cmath>

namespace cli {

std::vector<uint8_t> scale_rgbx(const std::vector<uint8_t>& in, uint32_t width, uint32_t height,
                                uint32_t outWidth, uint32_t outHeight) {
    std::vector<uint8_t> out(static_cast<size_t>(outWidth) * outHeight * 4);
    if (width == 0 || height == 0) return out;
    const double sx = static_cast<double>(width) / outWidth;
    const double sy = static_cast<double>(height) / outHeight;
    for (uint32_t y = 0; y < outHeight; ++y) {
        // Pixel centres are aligned: output row y maps to (y + 0.5) * sy - 0.5 in the input,
        // clamped to the edge rows. Example: height 4 to 2 gives sy 2, so row 0 maps to 0.5 and
        // blends rows 0 and 1 equally.
        const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, static_cast<double>(height - 1));
        const auto y0 = static_cast<uint32_t>(fy);
        // On the last row y1 stays on that row, so no read goes past the picture; the same holds
        // for x1 below.
        const uint32_t y1 = std::min(y0 + 1, height - 1);
        const double wy = fy - y0;
        for (uint32_t x = 0; x < outWidth; ++x) {
            const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, static_cast<double>(width - 1));
            const auto x0 = static_cast<uint32_t>(fx);
            const uint32_t x1 = std::min(x0 + 1, width - 1);
            const double wx = fx - x0;
            for (int c = 0; c < 4; ++c) {
                auto at = [&](uint32_t px, uint32_t py) {
                    return static_cast<double>(in[(static_cast<size_t>(py) * width + px) * 4 + c]);
                };
                const double top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx;
                const double bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
                out[(static_cast<size_t>(y) * outWidth + x) * 4 + c] =
                    static_cast<uint8_t>(std::lround(top * (1 - wy) + bottom * wy));
            }
        }
    }
    return out;
}

}  // namespace cli
