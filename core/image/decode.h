// The frame decoder: one packed P10 frame to one RGBA picture, one pixel per 2x2 block.
#pragma once

#include <cstdint>

#include "image/geometry.h"
#include "image/look.h"

// Which row code decodes: the fastest this processor runs, or one named (for comparisons).
enum class DecodeKernel { Best, Portable, Avx2, Avx512 };

// Whether this processor runs the kernel (Best and Portable always run).
bool decode_kernel_available(DecodeKernel kernel);

struct FrameDecode {
    uint32_t width = 0;       // frame width W: the row stride of the packed frame
    uint64_t frameBytes = 0;  // bytes of the packed frame; nothing past them is read
    DecodeGeometry geometry;  // must lie inside the frame (see decode_geometry)
    int cfa = 0;
    const Look* look = nullptr;
    DecodeKernel kernel = DecodeKernel::Best;  // one not available decodes with Portable
};

// Decodes src into dst (geometry.outW * geometry.outH * 4 bytes: R, G, B, 255, rows top
// first, no padding). Each output row is an independent job that reads frame rows y0 + 2i
// and y0 + 2i + 1 and writes output row i only; the jobs run in parallel on up to
// `threads` threads (0: all available), and every row is written when the call returns.
void decode_frame(const FrameDecode& frame, const uint8_t* src, uint8_t* dst, int threads = 0);
