// AVX-512 row kernel of the frame decoder: 16 output pixels a step, everything up to the
// tone index in vector registers.
//
//   - Unpacking: one 64-byte load per frame row holds the 32 samples of a step; a byte
//     permute puts each sample's two bytes into a 16-bit lane, big end high, and a
//     per-lane shift and mask leave the code. Even and odd samples are then the low and
//     high halves of each 32-bit lane.
//   - Linearisation without memory look-ups, on all 32 codes of a row at once: the segment
//     form of lin_segments.h, its four 64-entry tables held in registers.
//   - Colour: as the portable rows, lane-wise.
// Then the tone indexes go to the scalar tone_pixels, one step behind.
//
// Compiled for AVX-512 on its own and chosen at run time.
#include <algorithm>
#include <array>

#include "image/decode_kernels.h"
#include "image/lin_segments.h"

#if defined(__x86_64__)

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 headers start results from _mm512_undefined_*, which its own
// uninitialised-use analysis then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define REELBAY_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512bitalg")))

namespace {

constexpr int32_t kStep = 16;  // output pixels a step
constexpr uint64_t kLoadBytes = 64;
constexpr uint64_t kStepBytes = 40;  // 32 samples of 10 bits

// Byte permute and shifts for a row whose first sample lies `offset` samples into its 5-byte
// group: sample s = offset + i (i = 0 ... 31) has its high bits in byte 5*(s/4) + s%4 of
// the load and its low bits in the next, 6 - 2*(s%4) bits up.
struct Unpacker {
    alignas(64) uint8_t permute[64];
    alignas(64) uint16_t shift[32];
};

constexpr std::array<Unpacker, 4> make_unpackers() {
    std::array<Unpacker, 4> all{};
    for (int offset = 0; offset < 4; ++offset) {
        for (int i = 0; i < 32; ++i) {
            const int s = offset + i;
            const int at = 5 * (s / 4) + s % 4;
            all[offset].permute[2 * i] = static_cast<uint8_t>(at + 1);
            all[offset].permute[2 * i + 1] = static_cast<uint8_t>(at);
            all[offset].shift[i] = static_cast<uint16_t>(6 - 2 * (s % 4));
        }
    }
    return all;
}
constexpr std::array<Unpacker, 4> kUnpackers = make_unpackers();

struct RowUnpack {
    __m512i permute, shift;
};

REELBAY_AVX512 inline RowUnpack row_unpack(uint64_t firstSample) {
    const Unpacker& u = kUnpackers[firstSample % 4];
    return {_mm512_load_si512(u.permute), _mm512_load_si512(u.shift)};
}

// The 32 codes of one step as 16-bit lanes.
REELBAY_AVX512 inline __m512i unpack32(const uint8_t* at, const RowUnpack& u) {
    const __m512i bytes = _mm512_loadu_si512(at);
    const __m512i pairs = _mm512_permutexvar_epi8(u.permute, bytes);
    return _mm512_and_si512(_mm512_srlv_epi16(pairs, u.shift), _mm512_set1_epi16(0x3FF));
}

// The segment form of the linearisation table, in registers (64 16-bit entries a table).
struct LinRegisters {
    __m512i intercept[2], slope[2], ones[2], twos[2];
    __m512i flatFrom, flatValue;
};

REELBAY_AVX512 inline LinRegisters lin_registers(const LinSegments& s) {
    LinRegisters r;
    for (int h = 0; h < 2; ++h) {
        r.intercept[h] = _mm512_load_si512(s.intercept + 32 * h);
        r.slope[h] = _mm512_load_si512(s.slope + 32 * h);
        r.ones[h] = _mm512_load_si512(s.ones + 32 * h);
        r.twos[h] = _mm512_load_si512(s.twos + 32 * h);
    }
    r.flatFrom = _mm512_set1_epi16(s.flatFrom);
    r.flatValue = _mm512_set1_epi16(s.flatValue);
    return r;
}

// Linear values of 32 codes in 16-bit lanes.
REELBAY_AVX512 inline __m512i lin(const LinRegisters& t, __m512i code) {
    const __m512i seg = _mm512_srli_epi16(code, 4);
    const __m512i at = _mm512_and_si512(code, _mm512_set1_epi16(15));
    const __m512i intercept = _mm512_permutex2var_epi16(t.intercept[0], seg, t.intercept[1]);
    const __m512i slope = _mm512_permutex2var_epi16(t.slope[0], seg, t.slope[1]);
    const __m512i ones = _mm512_permutex2var_epi16(t.ones[0], seg, t.ones[1]);
    const __m512i twos = _mm512_permutex2var_epi16(t.twos[0], seg, t.twos[1]);
    const __m512i above = _mm512_sllv_epi16(_mm512_set1_epi16(-1), at);  // bits x and up
    const __m512i extraOnes = _mm512_popcnt_epi16(_mm512_andnot_si512(above, ones));
    const __m512i extraTwos = _mm512_popcnt_epi16(_mm512_andnot_si512(above, twos));
    __m512i v = _mm512_add_epi16(intercept, _mm512_mullo_epi16(slope, code));
    v = _mm512_add_epi16(v, _mm512_add_epi16(extraOnes, _mm512_add_epi16(extraTwos, extraTwos)));
    const __mmask32 flat = _mm512_cmpge_epu16_mask(code, t.flatFrom);
    return _mm512_mask_mov_epi16(v, flat, t.flatValue);
}

REELBAY_AVX512 inline __m512 above_black(__m512 linear, __m512 k) {
    const __m512 v = _mm512_sub_ps(linear, _mm512_set1_ps(64.0f));
    return _mm512_mul_ps(_mm512_max_ps(v, _mm512_setzero_ps()), k);
}

// Truncated and clamped to 0 ... 4095; not a number gives 0 (max takes the zero then).
REELBAY_AVX512 inline __m512i tone_index(__m512 v) {
    __m512 n = _mm512_mul_ps(v, _mm512_set1_ps(4095.0f));
    n = _mm512_max_ps(n, _mm512_setzero_ps());
    n = _mm512_min_ps(n, _mm512_set1_ps(4095.0f));
    return _mm512_cvttps_epi32(n);
}

struct MatrixRow {
    __m512 m0, m1, m2;
};

REELBAY_AVX512 inline MatrixRow matrix_row(const float* m) {
    return {_mm512_set1_ps(m[0]), _mm512_set1_ps(m[1]), _mm512_set1_ps(m[2])};
}

// m0 * r + m1 * g + m2 * b, added left to right.
REELBAY_AVX512 inline __m512 apply(const MatrixRow& m, __m512 r, __m512 g, __m512 b) {
    const __m512 sum = _mm512_add_ps(_mm512_mul_ps(m.m0, r), _mm512_mul_ps(m.m1, g));
    return _mm512_add_ps(sum, _mm512_mul_ps(m.m2, b));
}

// Tone indexes of one step, as 16-bit planes; two steps' worth, so that the scalar tone
// pass of one step runs while the vector work of the next is under way.
struct ToneSteps {
    alignas(32) uint16_t red[2][kStep], green[2][kStep], blue[2][kStep];
};

REELBAY_AVX512 inline void store_plane(uint16_t* at, __m512i index) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm512_cvtepi32_epi16(index));
}

template <ColourRule rule>
REELBAY_AVX512 void decode_pixels(const VectorLook& look, const uint8_t* frame, uint64_t topFirst,
                                  uint64_t bottomFirst, int32_t pixels, uint8_t* out) {
    const LinRegisters linTable = lin_registers(lin_segments());
    const RowUnpack topUnpack = row_unpack(topFirst), bottomUnpack = row_unpack(bottomFirst);
    const uint8_t* top = frame + 5 * (topFirst / 4);
    const uint8_t* bottom = frame + 5 * (bottomFirst / 4);
    const __m512i low16 = _mm512_set1_epi32(0xFFFF);
    const __m512 k = _mm512_set1_ps(look.k);
    const MatrixRow toRed = matrix_row(look.matrix), toGreen = matrix_row(look.matrix + 3),
                    toBlue = matrix_row(look.matrix + 6);
    const __m512 wbRed = _mm512_set1_ps(look.wbRed), wbBlue = _mm512_set1_ps(look.wbBlue);
    const bool layout4 = look.cfa == 4;

    ToneSteps tone;
    const auto tone_pass = [&](int32_t step) {
        const int h = step & 1;
        tone_pixels(look, tone.red[h], tone.green[h], tone.blue[h], kStep,
                    out + 4 * kStep * static_cast<int64_t>(step));
    };
    const int32_t steps = pixels / kStep;
    for (int32_t step = 0; step < steps; ++step) {
        // Linear values of both rows' samples; then per output pixel a top-left, b top-right,
        // c bottom-left, d bottom-right, each in a 32-bit lane.
        const __m512i t = lin(linTable, unpack32(top + kStepBytes * step, topUnpack));
        const __m512i u = lin(linTable, unpack32(bottom + kStepBytes * step, bottomUnpack));
        const __m512i a = _mm512_and_si512(t, low16), b = _mm512_srli_epi32(t, 16);
        const __m512i c = _mm512_and_si512(u, low16), d = _mm512_srli_epi32(u, 16);
        const int h = step & 1;
        if constexpr (rule == ColourRule::Grey) {
            const __m512i sum = _mm512_add_epi32(_mm512_add_epi32(a, b), _mm512_add_epi32(c, d));
            const __m512 mean = _mm512_mul_ps(_mm512_cvtepi32_ps(sum), _mm512_set1_ps(0.25f));
            const __m512i v = tone_index(above_black(mean, k));
            store_plane(tone.red[h], v);
            store_plane(tone.green[h], v);
            store_plane(tone.blue[h], v);
        } else {
            const __m512i red = layout4 ? a : c;
            const __m512i blue = layout4 ? d : b;
            const __m512i pair = layout4 ? _mm512_add_epi32(b, c) : _mm512_add_epi32(a, d);
            __m512 r = above_black(_mm512_cvtepi32_ps(red), k);
            __m512 g =
                above_black(_mm512_mul_ps(_mm512_cvtepi32_ps(pair), _mm512_set1_ps(0.5f)), k);
            __m512 bl = above_black(_mm512_cvtepi32_ps(blue), k);
            if constexpr (rule == ColourRule::Matrix) {
                const __m512 r2 = apply(toRed, r, g, bl);
                const __m512 g2 = apply(toGreen, r, g, bl);
                const __m512 b2 = apply(toBlue, r, g, bl);
                r = r2, g = g2, bl = b2;
            } else {
                r = _mm512_mul_ps(r, wbRed);
                bl = _mm512_mul_ps(bl, wbBlue);
            }
            store_plane(tone.red[h], tone_index(r));
            store_plane(tone.green[h], tone_index(g));
            store_plane(tone.blue[h], tone_index(bl));
        }
        if (step > 0) tone_pass(step - 1);
    }
    if (steps > 0) tone_pass(steps - 1);
}

// Output pixels, a multiple of kStep, whose loads from the row starting at sample `first`
// stay inside the frame.
int32_t pixels_inside(uint64_t frameBytes, uint64_t first, int32_t outW) {
    const uint64_t start = 5 * (first / 4);
    if (start + kLoadBytes > frameBytes) return 0;
    const uint64_t steps = (frameBytes - kLoadBytes - start) / kStepBytes + 1;
    return static_cast<int32_t>(
        std::min<uint64_t>(steps * kStep, static_cast<uint64_t>(outW) / kStep * kStep));
}

// Linear values of `steps` runs of 32 samples from sample `first` on.
REELBAY_AVX512 void linear_steps(const uint8_t* frame, uint64_t first, int32_t steps,
                                 uint16_t* out) {
    const LinRegisters linTable = lin_registers(lin_segments());
    const RowUnpack unpack = row_unpack(first);
    const uint8_t* at = frame + 5 * (first / 4);
    for (int32_t step = 0; step < steps; ++step) {
        const __m512i codes = unpack32(at + kStepBytes * step, unpack);
        _mm512_storeu_si512(out + 32 * step, lin(linTable, codes));
    }
}

}  // namespace

int32_t avx512_linear_run(const uint8_t* frame, uint64_t frameBytes, uint64_t first, int32_t count,
                          uint16_t* out) {
    if (!avx512_decode_available() || count < 32) return 0;
    // One step is kStep output pixels of the half-size decode: 32 samples.
    const int32_t steps = pixels_inside(frameBytes, first, count / 2) / kStep;
    linear_steps(frame, first, steps, out);
    return 32 * steps;
}

bool avx512_decode_available() {
    static const bool available = __builtin_cpu_supports("avx512f") &&
                                  __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vbmi") &&
                                  __builtin_cpu_supports("avx512bitalg") && lin_segments().exact;
    return available;
}

int32_t avx512_decode_row(const VectorLook& look, const uint8_t* frame, uint64_t frameBytes,
                          uint64_t topFirst, uint64_t bottomFirst, int32_t outW, uint8_t* out) {
    if (!avx512_decode_available()) return 0;
    const int32_t pixels = std::min(pixels_inside(frameBytes, topFirst, outW),
                                    pixels_inside(frameBytes, bottomFirst, outW));
    if (pixels <= 0) return 0;
    switch (look.rule) {
        case ColourRule::WhiteBalance:
            decode_pixels<ColourRule::WhiteBalance>(look, frame, topFirst, bottomFirst, pixels,
                                                    out);
            break;
        case ColourRule::Matrix:
            decode_pixels<ColourRule::Matrix>(look, frame, topFirst, bottomFirst, pixels, out);
            break;
        case ColourRule::Grey:
            decode_pixels<ColourRule::Grey>(look, frame, topFirst, bottomFirst, pixels, out);
            break;
    }
    return pixels;
}

#else

bool avx512_decode_available() {
    return false;
}

int32_t avx512_decode_row(const VectorLook&, const uint8_t*, uint64_t, uint64_t, uint64_t, int32_t,
                          uint8_t*) {
    return 0;
}

int32_t avx512_linear_run(const uint8_t*, uint64_t, uint64_t, int32_t, uint16_t*) {
    return 0;
}

#endif
