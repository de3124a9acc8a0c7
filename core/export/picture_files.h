// Pictures with the take's look as image files: 16-bit RGB TIFF (libtiff) and 8- or 16-bit
// RGB PNG (libpng). Each returns false with error set on failure; the caller removes the file.
#pragma once

#include <cstdint>
#include <string>

// rgb: width * height * 3 values, rows top first.
bool write_tiff16(const std::string& path, const uint16_t* rgb, uint32_t width, uint32_t height,
                  const std::string& description, std::string& error);
// rgba: width * height * 4 bytes (the fourth ignored), rows top first.
bool write_png8(const std::string& path, const uint8_t* rgba, uint32_t width, uint32_t height,
                std::string& error);
// rgb: width * height * 3 values, rows top first.
bool write_png16(const std::string& path, const uint16_t* rgb, uint32_t width, uint32_t height,
                 std::string& error);
