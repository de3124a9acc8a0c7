// Thumbnail sizing and cell averaging.
#include "image/thumbnail_reduce.h"

#include <algorithm>
#include <cmath>

#include "image/colour.h"
#include "image/lin_lut.h"
#include "image/p10.h"

namespace {

// Sizes a thumbnail from the viewing area and squeeze. It then fills it by splitting the viewing
// area into one cell per output pixel and averaging the 2x2 sensor blocks in each cell into red,
// green and blue. Those pass through the look's black level, balance and tone table. Cells begin
// on even rows and columns, so every block lines up with the colour pattern. This height cap,
// times a width below 2^31, keeps width * height below 2^61.
constexpr double kMaxThumbnailSide = 1u << 30;

int64_t down_to_even(int64_t v) {
    // Clears the low bit, rounding toward minus infinity: 5 gives 4, -3 gives -4.
    return v & ~int64_t{1};
}

// Start and end (exclusive) of cell `index` of `cells` along one direction of the frame.
void cell_span(int64_t origin, uint64_t span, uint64_t index, uint64_t cells, uint32_t frame,
               int64_t& start, int64_t& end) {
    // A span of 100 in 3 cells from origin 0 gives cells [0,32), [32,66) and [66,100). The end is
    // at least start + 2, so a cell holds a block unless the frame edge cuts it.
    const int64_t from = origin + static_cast<int64_t>(index * span / cells);
    const int64_t to = origin + static_cast<int64_t>((index + 1) * span / cells);
    start = down_to_even(from);
    end = std::min<int64_t>(std::max(down_to_even(to), start + 2), frame);
    start = std::max<int64_t>(start, 0);  // an origin before the frame samples from its edge
}

}  // namespace

ThumbnailSize thumbnail_size(uint32_t width, uint32_t height, int32_t viewWidth, int32_t viewHeight,
                             double squeeze, int32_t maxWidth) {
    const double srcW = viewWidth > 0 ? viewWidth : width;
    const double srcH = viewHeight > 0 ? viewHeight : height;
    const double dispW = (squeeze > 0 ? squeeze : 1.0) * srcW;
    const double aspect = dispW / srcH;

    double tw = std::floor(dispW * 0.5);
    // The negated test also catches NaN, for example from a zero display width over a zero height.
    if (!(tw >= 16)) tw = 16;
    if (tw > maxWidth) tw = maxWidth;
    // A width of 1280, height 720, squeeze 1 and maxWidth 320 gives tw 320 and th floor(180.0 +
    // 0.5) = 180.
    double th = std::floor(tw / aspect + 0.5);
    if (!(th >= 1)) th = 1;
    th = std::min(th, kMaxThumbnailSide);

    ThumbnailSize size;
    // Keeps a negative maxWidth from reaching the unsigned conversion.
    size.width = static_cast<uint32_t>(std::max(tw, 0.0));
    size.height = static_cast<uint32_t>(th);
    return size;
}

void reduce_thumbnail(const ThumbnailSource& s, ThumbnailSize size, uint8_t* out) {
    const Look& look = *s.look;
    const uint64_t srcW = s.viewWidth > 0 ? static_cast<uint64_t>(s.viewWidth) : s.width;
    const uint64_t srcH = s.viewHeight > 0 ? static_cast<uint64_t>(s.viewHeight) : s.height;
    // Rounded down to even to stay on the colour pattern.
    const int64_t x0 = s.viewWidth > 0 ? down_to_even(s.viewX) : 0;
    const int64_t y0 = s.viewHeight > 0 ? down_to_even(s.viewY) : 0;
    const float k = look.gain / kWhiteSpan;
    const uint64_t w = s.width;

    auto sample = [&](int64_t x, int64_t y) {
        return static_cast<float>(
            kLinLUT10[p10_get(s.frame, s.frameBytes, static_cast<uint64_t>(y) * w + x)]);
    };

    for (uint32_t j = 0; j < size.height; ++j) {
        int64_t rowStart, rowEnd;
        cell_span(y0, srcH, j, size.height, s.height, rowStart, rowEnd);
        for (uint32_t i = 0; i < size.width; ++i) {
            int64_t colStart, colEnd;
            cell_span(x0, srcW, i, size.width, s.width, colStart, colEnd);

            float red = 0, green = 0, blue = 0;
            int blocks = 0;
            // r + 1 < rowEnd keeps both rows of a block inside the cell.
            for (int64_t r = rowStart; r + 1 < rowEnd; r += 2) {
                for (int64_t c = colStart; c + 1 < colEnd; c += 2) {
                    const float a = sample(c, r), b = sample(c + 1, r);
                    const float cc = sample(c, r + 1), d = sample(c + 1, r + 1);
                    // With cfa 4 the top-left sample is red and the bottom-right blue. With cfa 3
                    // the bottom-left is red and the top-right blue. Green averages the other
                    // diagonal, and any other cfa averages all four as grey.
                    if (s.cfa == 4) {
                        red += a, green += (b + cc) / 2, blue += d;
                    } else if (s.cfa == 3) {
                        red += cc, green += (a + d) / 2, blue += b;
                    } else {
                        const float grey = (a + b + cc + d) / 4;
                        red += grey, green += grey, blue += grey;
                    }
                    ++blocks;
                }
            }

            uint8_t* px = out + (static_cast<uint64_t>(j) * size.width + i) * 4;
            px[3] = 255;
            // A cell wholly outside the frame has no block and becomes opaque black.
            if (blocks == 0) {
                px[0] = px[1] = px[2] = 0;
                continue;
            }
            float R = above_black(red / blocks, k);
            float G = above_black(green / blocks, k);
            float B = above_black(blue / blocks, k);
            // For cfa 0 the balance is skipped, and the grey sum in green sets all three channels.
            if (s.cfa != 0) {
                balance(look, R, G, B);
            } else {
                R = B = G;
            }
            px[0] = look.toneLut[tone_index(R)];
            px[1] = look.toneLut[tone_index(G)];
            px[2] = look.toneLut[tone_index(B)];
        }
    }
}
