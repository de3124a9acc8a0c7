// Row-parallel P10 frame decoding.
#include "image/decode.h"

#include <omp.h>

#include <vector>

#include "image/colour.h"
#include "image/lin_lut.h"
#include "image/p10.h"

namespace {

// The linear values of `count` pixels of a frame row from column x0 on.
void linear_row(const FrameDecode& frame, const uint8_t* src, int64_t row, uint16_t* out) {
    const uint64_t first = static_cast<uint64_t>(row) * frame.width + frame.geometry.x0;
    p10_unpack_run(src, frame.frameBytes, first, static_cast<uint64_t>(frame.geometry.srcW), out,
                   [](uint16_t code) { return kLinLUT10[code]; });
}

template <int Cfa>
void colour_row(const Look& look, const uint16_t* top, const uint16_t* bottom, int32_t outW,
                uint8_t* dst) {
    for (int32_t j = 0; j < outW; ++j) {
        block_pixel(look, Cfa, top[2 * j], top[2 * j + 1], bottom[2 * j], bottom[2 * j + 1],
                    dst + 4 * static_cast<int64_t>(j));
    }
}

}  // namespace

void decode_row(const FrameDecode& frame, const uint8_t* src, int32_t i, uint16_t* top,
                uint16_t* bottom, uint8_t* dst) {
    const DecodeGeometry& g = frame.geometry;
    const int64_t row = g.y0 + 2 * static_cast<int64_t>(i);
    linear_row(frame, src, row, top);
    linear_row(frame, src, row + 1, bottom);
    uint8_t* out = dst + static_cast<int64_t>(i) * g.outW * 4;
    switch (frame.cfa) {
        case 4:
            colour_row<4>(*frame.look, top, bottom, g.outW, out);
            break;
        case 3:
            colour_row<3>(*frame.look, top, bottom, g.outW, out);
            break;
        default:
            colour_row<0>(*frame.look, top, bottom, g.outW, out);
            break;
    }
}

void decode_frame(const FrameDecode& frame, const uint8_t* src, uint8_t* dst, int threads) {
    const DecodeGeometry& g = frame.geometry;
    if (g.outW <= 0 || g.outH <= 0 || frame.look == nullptr) return;
    const int team = threads > 0 ? threads : omp_get_max_threads();
#pragma omp parallel num_threads(team)
    {
        // Each worker keeps its two scratch rows for all the rows it decodes.
        std::vector<uint16_t> top(static_cast<size_t>(g.srcW));
        std::vector<uint16_t> bottom(static_cast<size_t>(g.srcW));
#pragma omp for schedule(static)
        for (int32_t i = 0; i < g.outH; ++i) {
            decode_row(frame, src, i, top.data(), bottom.data(), dst);
        }
    }
}
