/*
 * Wraps the frame decoders for export. The constructor fills a FrameDecode with half-size or
 * full-size geometry for the take and its look. rgba8 and rgb16 then run the matching decoder over
 * one packed frame. Half-size 16-bit output is produced here by decode_half16; the other cases go
 * to the image decoders.
 */
#include "export/picture_source.h"

#include <vector>

#include "image/colour.h"
#include "image/decode_full.h"
#include "image/geometry.h"
#include "image/lin_lut.h"
#include "image/p10.h"
#include "image/row_jobs.h"

namespace {

// The player's picture at 16 bits a channel: each 2x2 block by the player's colour rule,
// through the 16-bit tone table at the index whose 8-bit entry the player shows.
void decode_half16(const FrameDecode& frame, const uint8_t* src, uint16_t* dst, int threads) {
    const DecodeGeometry& g = frame.geometry;
    const Look& look = *frame.look;
    const auto linear = [](uint16_t code) { return static_cast<float>(kLinLUT10[code]); };
    // Output rows are split into [first, last) ranges over threads; each job has its own top and
    // bottom row buffers.
    run_row_jobs(g.outH, threads, [&](int32_t first, int32_t last) {
        std::vector<float> top(static_cast<size_t>(g.srcW)), bottom(top.size());
        for (int32_t i = first; i < last; ++i) {
            // Output row i comes from source rows y0 + 2i and y0 + 2i + 1, unpacked from column x0
            // as linear values through kLinLUT10.
            const uint64_t row = static_cast<uint64_t>(g.y0) + 2 * static_cast<uint64_t>(i);
            p10_unpack_run(src, frame.frameBytes, row * frame.width + g.x0, top.size(), top.data(),
                           linear);
            p10_unpack_run(src, frame.frameBytes, (row + 1) * frame.width + g.x0, bottom.size(),
                           bottom.data(), linear);
            uint16_t* out = dst + static_cast<size_t>(i) * g.outW * 3;
            for (int32_t j = 0; j < g.outW; ++j) {
                int index[3];
                // Each output pixel j takes the 2x2 block at columns 2j and 2j + 1;
                // block_tone_indices gives one index per channel into toneLut16.
                block_tone_indices(look, frame.cfa, top[2 * j], top[2 * j + 1], bottom[2 * j],
                                   bottom[2 * j + 1], index);
                for (int c = 0; c < 3; ++c)
                    out[3 * j + c] = look.toneLut16[index[c]];
            }
        }
    });
}

}  // namespace

LookPictures::LookPictures(uint32_t width, uint32_t height, uint64_t frameBytes, int cfa,
                           const Look& look, bool half, int threads)
    : look_(look), half_(half), threads_(threads) {
    decode_.width = width;
    decode_.frameBytes = frameBytes;
    decode_.geometry = half ? decode_geometry(width, height, 0, 0, 0, 0)
                            : decode_geometry_full(width, height, 0, 0, 0, 0);
    decode_.cfa = cfa;
    // decode_ keeps a pointer to look_, so this object must stay at one address while it decodes.
    decode_.look = &look_;
    const DecodeGeometry& g = decode_.geometry;
    // An empty geometry leaves width_ at 0, and rgba8 and rgb16 then refuse every frame.
    if (g.outW <= 0 || g.outH <= 0) return;
    width_ = static_cast<uint32_t>(g.outW);
    height_ = static_cast<uint32_t>(g.outH);
}

bool LookPictures::rgba8(const uint8_t* frame, uint8_t* out) {
    if (width_ == 0) return false;
    if (half_) {
        // decode_frame returns nothing, so half-size decoding always reports success.
        decode_frame(decode_, frame, out, threads_);
        return true;
    }
    return decode_frame_full(decode_, frame, out, threads_);
}

bool LookPictures::rgb16(const uint8_t* frame, uint16_t* out) {
    if (width_ == 0) return false;
    if (half_) {
        decode_half16(decode_, frame, out, threads_);
        return true;
    }
    return decode_frame_full16(decode_, frame, out, 3, threads_);
}
