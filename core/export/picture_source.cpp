#include "export/picture_source.h"

#include <cstring>

#include "image/geometry.h"
#include "image/row_jobs.h"

LookPictures::LookPictures(uint32_t width, uint32_t height, uint64_t frameBytes, int cfa,
                           const Look& look, bool half, int threads)
    : look_(look), half_(half), threads_(threads) {
    decode_.width = width;
    decode_.frameBytes = frameBytes;
    decode_.geometry = decode_geometry(width, height, 0, 0, 0, 0);
    decode_.cfa = cfa;
    decode_.look = &look_;
    const DecodeGeometry& g = decode_.geometry;
    if (g.outW <= 0 || g.outH <= 0) return;
    width_ = static_cast<uint32_t>(half ? g.outW : g.srcW);
    height_ = static_cast<uint32_t>(half ? g.outH : g.srcH);
}

void LookPictures::rgba8(const uint8_t* frame, uint8_t* out) {
    if (width_ == 0) return;
    if (half_) {
        decode_frame(decode_, frame, out, threads_);
        return;
    }
    // Until the full-resolution decode is in the image layer, each half-size pixel stands
    // for its 2x2 block.
    const DecodeGeometry& g = decode_.geometry;
    scratch_.resize(static_cast<size_t>(g.outW) * g.outH * 4);
    decode_frame(decode_, frame, scratch_.data(), threads_);
    const size_t outRow = size_t{width_} * 4;
    run_row_jobs(g.outH, threads_, [&](int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y) {
            const uint8_t* from = scratch_.data() + static_cast<size_t>(y) * g.outW * 4;
            uint8_t* to = out + static_cast<size_t>(2 * y) * outRow;
            for (int32_t x = 0; x < g.outW; ++x) {
                std::memcpy(to + 8 * x, from + 4 * x, 4);
                std::memcpy(to + 8 * x + 4, from + 4 * x, 4);
            }
            std::memcpy(to + outRow, to, outRow);
        }
    });
}

void LookPictures::rgb16(const uint8_t* frame, uint16_t* out) {
    if (width_ == 0) return;
    // Until the image layer has a 16-bit look decode, the 8-bit look is widened (x 257, so
    // that 255 becomes 65535).
    std::vector<uint8_t> picture(size_t{width_} * height_ * 4);
    rgba8(frame, picture.data());
    const size_t pixels = size_t{width_} * height_;
    for (size_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < 3; ++c)
            out[3 * i + c] = static_cast<uint16_t>(picture[4 * i + c] * 257);
    }
}
