// Frame pictures with the take's look, as exports write them: the one place that picks the
// decoder. Half size is the player's own decode (one pixel per 2x2 sensor block); full size
// is one pixel per sensor pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "image/decode.h"
#include "image/look.h"

class LookPictures {
  public:
    // The whole frame of a width x height take (the decoded area is rounded down to even
    // sizes). look is copied.
    LookPictures(uint32_t width, uint32_t height, uint64_t frameBytes, int cfa, const Look& look,
                 bool half, int threads);

    // Picture size; 0 when the frame is too small to give one.
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

    // R, G, B, 255 per pixel, rows top first (width * height * 4 bytes).
    void rgba8(const uint8_t* frame, uint8_t* out);
    // R, G, B at 16 bits per channel (width * height * 3 values).
    void rgb16(const uint8_t* frame, uint16_t* out);

  private:
    Look look_;
    FrameDecode decode_;
    bool half_ = false;
    int threads_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    std::vector<uint8_t> scratch_;  // a picture of 8-bit channels, for the 16-bit path
};
