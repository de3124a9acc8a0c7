// The frame decoder's vector row kernels (AVX2 and AVX-512 on x86-64).
//
// Each gives exactly the bytes of the portable rows: the same float operations in the same
// order and no fused multiply-add. A kernel decodes a row from its start for as many whole
// steps as it can without reading past the frame (it reads a little ahead); the portable
// rows finish the rest.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

enum class ColourRule { WhiteBalance, Matrix, Grey };

struct VectorLook {
    ColourRule rule = ColourRule::Grey;
    int cfa = 4;  // 4 or 3 for the colour rules
    float k = 0;  // gain / white span
    float wbRed = 1, wbBlue = 1;
    float matrix[9] = {};
    // The tone table three ways, so that a pixel is three loads and two ORs: red as is,
    // green moved to bits 8-15, blue to bits 16-23 together with the opaque alpha.
    uint8_t toneRed[4096] = {};
    uint32_t toneGreen[4096] = {};
    uint32_t toneBlue[4096] = {};
};

// Fills the three tone tables from a tone table of 4096 entries.
void set_tone(VectorLook& look, const uint8_t* tone);

struct FrameDecode;
// The vector kernels' look for FRAME (its gain, white balance, matrix and tone) under RULE.
std::unique_ptr<VectorLook> vector_look(const FrameDecode& frame, ColourRule rule);

// Whether this processor runs the kernel (and, for AVX-512, whether the linearisation
// table has the form the kernel computes).
bool avx2_decode_available();
bool avx512_decode_available();

// Decodes output pixels [0, n) of one output row whose top and bottom frame rows start at
// pixel indexes topFirst and bottomFirst. Returns n: a multiple of 8 (AVX2) or 16
// (AVX-512), at most outW, 0 when the processor lacks the kernel.
int32_t avx2_decode_row(const VectorLook& look, const uint8_t* frame, uint64_t frameBytes,
                        uint64_t topFirst, uint64_t bottomFirst, int32_t outW, uint8_t* out);
int32_t avx512_decode_row(const VectorLook& look, const uint8_t* frame, uint64_t frameBytes,
                          uint64_t topFirst, uint64_t bottomFirst, int32_t outW, uint8_t* out);

// Linear values of samples [first, first + n) of a frame into out, n the largest multiple
// of 32 up to count whose loads stay inside the frame; returns n (0 without the kernel).
int32_t avx512_linear_run(const uint8_t* frame, uint64_t frameBytes, uint64_t first, int32_t count,
                          uint16_t* out);

// The kernels' last pass, scalar on purpose (three loads a pixel beat any gather): count
// RGBA pixels from their tone indexes. Inline, so that a kernel can interleave it with its
// vector work.
inline void tone_pixels(const VectorLook& look, const uint16_t* red, const uint16_t* green,
                        const uint16_t* blue, int32_t count, uint8_t* out) {
#pragma GCC unroll 8
    for (int32_t j = 0; j < count; ++j) {
        const uint32_t pixel =
            look.toneRed[red[j]] | look.toneGreen[green[j]] | look.toneBlue[blue[j]];
        std::memcpy(out + 4 * static_cast<int64_t>(j), &pixel, 4);  // little-endian RGBA
    }
}
