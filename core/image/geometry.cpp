// Decode geometry from a take's viewing area.
#include "image/geometry.h"

#include <algorithm>

namespace {

int64_t down_to_even(int64_t v) {
    return v & ~int64_t{1};
}  // also for negative values

// One direction: origin and size inside a frame extent of `frame` pixels.
void axis(uint32_t frame, int32_t viewOrigin, int32_t viewSize, int32_t& origin, int32_t& size) {
    const int64_t extent = down_to_even(std::min<int64_t>(frame, INT32_MAX));
    int64_t o = viewSize > 0 ? down_to_even(viewOrigin) : 0;
    int64_t s = down_to_even(viewSize > 0 ? viewSize : extent);
    // Keep the area inside the frame: the origin on the frame's last block at most, the
    // size up to the frame's edge.
    o = std::clamp<int64_t>(o, 0, std::max<int64_t>(extent - 2, 0));
    s = std::min(s, extent - o);
    origin = static_cast<int32_t>(o);
    size = static_cast<int32_t>(std::max<int64_t>(s, 0));
}

// One direction at full resolution: the origin even as above, the size not rounded.
void axis_full(uint32_t frame, int32_t viewOrigin, int32_t viewSize, int32_t& origin,
               int32_t& size) {
    const int64_t extent = std::min<int64_t>(frame, INT32_MAX);
    int64_t o = viewSize > 0 ? down_to_even(viewOrigin) : 0;
    o = std::clamp<int64_t>(o, 0, std::max<int64_t>(down_to_even(extent - 1), 0));
    const int64_t s = std::min<int64_t>(viewSize > 0 ? viewSize : extent, extent - o);
    origin = static_cast<int32_t>(o);
    size = static_cast<int32_t>(std::max<int64_t>(s, 0));
}

}  // namespace

DecodeGeometry decode_geometry(uint32_t width, uint32_t height, int32_t viewX, int32_t viewY,
                               int32_t viewWidth, int32_t viewHeight) {
    DecodeGeometry g;
    axis(width, viewX, viewWidth, g.x0, g.srcW);
    axis(height, viewY, viewHeight, g.y0, g.srcH);
    g.outW = g.srcW / 2;
    g.outH = g.srcH / 2;
    return g;
}

DecodeGeometry decode_geometry_full(uint32_t width, uint32_t height, int32_t viewX, int32_t viewY,
                                    int32_t viewWidth, int32_t viewHeight) {
    DecodeGeometry g;
    axis_full(width, viewX, viewWidth, g.x0, g.srcW);
    axis_full(height, viewY, viewHeight, g.y0, g.srcH);
    g.outW = g.srcW;
    g.outH = g.srcH;
    return g;
}
