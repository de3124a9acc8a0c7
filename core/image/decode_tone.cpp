// The vector kernels' tone tables.
#include "image/decode_kernels.h"

// Spreads a 4096-entry tone table into three tables whose entries OR together into one RGBA pixel
// word, with blue carrying the opaque alpha.
void set_tone(VectorLook& look, const uint8_t* tone) {
    for (int i = 0; i < 4096; ++i) {
        look.toneRed[i] = tone[i];
        look.toneGreen[i] = static_cast<uint32_t>(tone[i]) << 8;
        look.toneBlue[i] = static_cast<uint32_t>(tone[i]) << 16 | 0xFF000000u;
    }
}
