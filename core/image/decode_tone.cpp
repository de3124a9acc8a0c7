// The vector kernels' tone pass. Scalar on purpose: four loads a pixel beat any gather.
#include <cstring>

#include "image/decode_kernels.h"

#if defined(__GNUC__) && !defined(__clang__)
// Vectorised, this loop would move every index between registers lane by lane.
__attribute__((optimize("no-tree-vectorize")))
#endif
void tone_pixels(const uint8_t* tone, const uint64_t* indexes, int32_t count, uint8_t* out) {
    for (int32_t j = 0; j < count; ++j) {
        const uint64_t index = indexes[j];
        const uint32_t pixel = tone[index & 0xFFFF] | tone[(index >> 16) & 0xFFFF] << 8 |
                               static_cast<uint32_t>(tone[index >> 32]) << 16 | 0xFF000000u;
        std::memcpy(out + 4 * static_cast<int64_t>(j), &pixel, 4);  // little-endian RGBA
    }
}
