// PNG output through libpng's simplified writing interface.
#include "png_file.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace cli {

std::string write_png_rgbx(const std::string& path, const uint8_t* rgbx, uint32_t width,
                           uint32_t height) {
    if (width == 0 || height == 0) return "empty picture";
    // The fourth byte of each pixel is padding: drop it.
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t p = 0, n = static_cast<size_t>(width) * height; p < n; ++p) {
        std::memcpy(&rgb[p * 3], &rgbx[p * 4], 3);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        std::string reason = image.message[0] ? image.message : "could not write the file";
        png_image_free(&image);
        return reason;
    }
    return "";
}

}  // namespace cli
