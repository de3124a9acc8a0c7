// Which part of a frame the player decodes, and the size of its pictures.
#pragma once

#include <cstdint>

struct DecodeGeometry {
    int32_t x0 = 0, y0 = 0;      // top-left of the decoded area, both even
    int32_t srcW = 0, srcH = 0;  // size of the decoded area, both even at half size
    int32_t outW = 0, outH = 0;  // picture size: one pixel per 2x2 block (or per pixel)
};

// The take's viewing area (a size of 0 or less: none in that direction), rounded down to
// even origin and size. An area reaching beyond the frame is clamped to it, so the result
// always lies inside the frame; a frame of at least 2x2 pixels gives at least one pixel.
DecodeGeometry decode_geometry(uint32_t width, uint32_t height, int32_t viewX, int32_t viewY,
                               int32_t viewWidth, int32_t viewHeight);

// The same viewing area at full resolution: the origin as decode_geometry gives it (even,
// so the colour pattern keeps its phase), the size as the view asks (a size of 0 or less:
// up to the frame's edge) without rounding, clamped to the frame, and one picture pixel
// per frame pixel (outW = srcW, outH = srcH). A frame of at least 1x1 gives one pixel.
DecodeGeometry decode_geometry_full(uint32_t width, uint32_t height, int32_t viewX, int32_t viewY,
                                    int32_t viewWidth, int32_t viewHeight);
