// Frame pictures with the take's look, as exports write them: the one place that picks the
// decoder. Half size is the player's own decode (one pixel per 2x2 sensor block); full size
// is the image layer's full-resolution decode (one pixel per sensor pixel, demosaiced).
#pragma once

#include <cstdint>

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
    bool rgba8(const uint8_t* frame, uint8_t* out);
    // R, G, B at 16 bits per channel through the look's 16-bit tone table (width * height
    // * 3 values).
    bool rgb16(const uint8_t* frame, uint16_t* out);

  private:
    Look look_;
    FrameDecode decode_;
    bool half_ = false;
    int threads_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};
