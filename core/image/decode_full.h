// The full-resolution frame decoder: one packed P10 frame to a picture with one pixel per
// frame pixel, in the same look as decode_frame (black level, gain, white balance or colour
// matrix, tone curve).
//
// Colour takes (cfa 4 and 3) are demosaiced with Malvar-He-Cutler gradient-corrected
// bilinear interpolation on the linear samples; every other cfa code is monochrome and
// each pixel is its own sample through the look. At the area's edges the missing
// neighbours are mirrored from inside the area (without repeating the edge pixel, so the
// colour pattern's phase holds).
//
// The geometry must be a full-resolution one (decode_geometry_full, or any area inside the
// frame with outW = srcW and outH = srcH). Bands of rows are independent jobs run on up to
// `threads` threads (0: all available) with the same choice of kernel and fall-back as
// decode_frame; every kernel gives the same values. Samples past frameBytes read as 0.
// Pictures of 4 MiB and more are written with non-temporal stores (past the caches).
#pragma once

#include <cstdint>

#include "image/decode.h"

// Decodes src into dst: outW * outH RGBA pixels of 4 bytes (R, G, B, 255), rows top first,
// no padding. Returns false, writing nothing, when the decode has no look, the geometry is
// not a full-resolution area inside the frame's width, or a pointer is null.
bool decode_frame_full(const FrameDecode& frame, const uint8_t* src, uint8_t* dst, int threads = 0);

// The same with 16 bits a channel through the look's 16-bit tone table (toneLut16):
// `channels` 3 (R, G, B) or 4 (R, G, B, 65535) values of the processor's byte order a pixel.
// Returns false, writing nothing, for the cases above and for another channel count.
bool decode_frame_full16(const FrameDecode& frame, const uint8_t* src, uint16_t* dst, int channels,
                         int threads = 0);
