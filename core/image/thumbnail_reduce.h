// Thumbnail sizing and the reduction of one packed frame to a small RGBA picture.
#pragma once

#include <cstdint>

#include "image/look.h"

struct ThumbnailSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Half the desqueezed display width of the take's viewing area (or the whole frame), at
// least 16 and at most maxWidth, with the height following the display aspect (at least
// 1). A size of 0 or less means no viewing area in that direction; squeeze 0 or less
// counts as 1. Absurd aspects are capped so that width * height stays far below 2^62.
ThumbnailSize thumbnail_size(uint32_t width, uint32_t height, int32_t viewWidth, int32_t viewHeight,
                             double squeeze, int32_t maxWidth);

struct ThumbnailSource {
    const uint8_t* frame = nullptr;  // packed P10 frame
    uint64_t frameBytes = 0;         // its length; nothing past it is read
    uint32_t width = 0, height = 0;  // frame size W x H
    int32_t viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
    int cfa = 0;
    const Look* look = nullptr;
};

// Writes size.width * size.height RGBA pixels to out: each pixel averages the 2x2 blocks
// of its cell of the viewing area; a cell holding no block inside the frame is black.
void reduce_thumbnail(const ThumbnailSource& source, ThumbnailSize size, uint8_t* out);
