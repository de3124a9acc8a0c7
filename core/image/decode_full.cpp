// Row-parallel full-resolution decoding.
//
// A row job keeps the linear samples of the five frame rows around its current output row
// in a ring (each row unpacked once per job, mirrored at the area's edges), and produces
// a row in chunks: tone indexes from the demosaic and the look (a vector kernel, the
// portable code for what it leaves), then the output pixels from the tone tables.
#include "image/decode_full.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "image/colour.h"
#include "image/decode_kernels.h"
#include "image/demosaic_kernels.h"
#include "image/lin_lut.h"
#include "image/p10.h"
#include "image/row_jobs.h"
#include "image/stream_store.h"

namespace {

constexpr int32_t kChunk = 512;  // output pixels a pass; even, so chunks keep the column phase
// Pictures from this size on are written past the caches (see stream_store.h).
constexpr uint64_t kStreamBytes = uint64_t{4} << 20;
constexpr int kRing = 5;
constexpr int32_t kBandRows = 4;  // output rows a row job counts as one

// Index i (at most a few places outside [0, n)) reflected into [0, n) about the first and
// last sample without repeating them; keeps the parity for n >= 2.
int32_t mirror(int32_t i, int32_t n) {
    if (n <= 1) return 0;
    const int32_t period = 2 * (n - 1);
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - i;
}

using DemosaicRow = int32_t (*)(const VectorLook&, const uint16_t* const[5], int32_t, bool, bool,
                                ToneIndexes*);

DemosaicRow demosaic_kernel(DecodeKernel kernel) {
    if (kernel == DecodeKernel::Best) {
        kernel = avx512_demosaic_available() ? DecodeKernel::Avx512
                 : avx2_demosaic_available() ? DecodeKernel::Avx2
                                             : DecodeKernel::Portable;
    }
    if (kernel == DecodeKernel::Avx512 && avx512_demosaic_available()) return avx512_demosaic_row;
    if (kernel == DecodeKernel::Avx2 && avx2_demosaic_available()) return avx2_demosaic_row;
    return nullptr;
}

// Where the output goes: 8-bit RGBA, or 16-bit with 3 or 4 channels.
struct Output {
    uint8_t* bytes = nullptr;
    uint16_t* words = nullptr;
    int channels = 4;
    bool stream = false;  // through stream_store
};

// What every row job shares: the frame, its look in the forms the passes use.
struct Job {
    const FrameDecode* frame = nullptr;
    const uint8_t* src = nullptr;
    Output out;
    bool colour = false;
    bool redRowParity = false;     // frame rows with red pixels: even (false) or odd (true)
    bool redColumnParity = false;  // likewise for columns
    DemosaicRow kernel = nullptr;
    bool vectorLinear = false;                 // frame rows linearised by the AVX-512 kernel
    std::unique_ptr<VectorLook> vector;        // the kernels' look and the 8-bit tone tables
    std::array<ToneIndexes, 1024> monoTone{};  // monochrome: tone indexes by code
};

// Per-thread scratch, kept and grown like the half-size decoder's.
struct Scratch {
    void ensure(int32_t srcW) {
        stride = srcW + 2 * kDemosaicPad;
        const size_t ringSize = static_cast<size_t>(stride) * kRing;
        if (ring.size() < ringSize) ring.resize(ringSize);
        tags.fill(-1);
    }
    uint16_t* slot(int32_t row) { return ring.data() + (row % kRing) * stride + kDemosaicPad; }

    int32_t stride = 0;
    std::vector<uint16_t> ring;              // five padded rows of linear samples
    std::array<int32_t, kRing> tags{};       // which area row each ring slot holds
    alignas(64) ToneIndexes tone[kChunk];    // one chunk's tone indexes
    alignas(64) uint8_t pixels[kChunk * 4];  // one chunk's 8-bit output
    alignas(64) uint16_t words[kChunk * 4];  // one chunk's 16-bit output
};

// Area row `row` (already mirrored into the area) in its ring slot, padded by mirroring.
const uint16_t* linear_row(const Job& job, Scratch& s, int32_t row) {
    uint16_t* at = s.slot(row);
    if (s.tags[row % kRing] == row) return at;
    s.tags[row % kRing] = row;
    const FrameDecode& f = *job.frame;
    const DecodeGeometry& g = f.geometry;
    const uint64_t first = (static_cast<uint64_t>(g.y0) + static_cast<uint64_t>(row)) * f.width +
                           static_cast<uint64_t>(g.x0);
    int32_t done = 0;
    if (job.vectorLinear) done = avx512_linear_run(job.src, f.frameBytes, first, g.srcW, at);
    p10_unpack_run(job.src, f.frameBytes, first + static_cast<uint64_t>(done),
                   static_cast<uint64_t>(g.srcW - done), at + done,
                   [](uint16_t code) { return kLinLUT10[code]; });
    for (int32_t d = 1; d <= kDemosaicPad; ++d) {
        at[-d] = at[mirror(-d, g.srcW)];
        at[g.srcW - 1 + d] = at[mirror(g.srcW - 1 + d, g.srcW)];
    }
    return at;
}

// The portable demosaic and look: tone indexes of pixels [from, count).
void demosaic_portable(const Look& look, const uint16_t* const rows[5], int32_t from, int32_t count,
                       bool redRow, bool firstRedColumn, ToneIndexes* tone) {
    const float kOver16 = look.gain / kWhiteSpan * 0.0625f;
    for (int32_t j = from; j < count; ++j) {
        int32_t r16, g16, b16;
        demosaic_site(demosaic_filters(rows, j), redRow, ((j & 1) == 0) == firstRedColumn, r16, g16,
                      b16);
        float r = above_black16(r16, kOver16);
        float g = above_black16(g16, kOver16);
        float b = above_black16(b16, kOver16);
        balance(look, r, g, b);
        tone[j] = {static_cast<uint16_t>(tone_index(r)), static_cast<uint16_t>(tone_index(g)),
                   static_cast<uint16_t>(tone_index(b)), 0};
    }
}

// Output pixels [0, count) of the picture from pixel firstPixel on, from their tone
// indexes: scalar, three table loads a pixel, straight into the picture; a picture written
// past the caches goes through the chunk's output (aligned 8-bit pixels stream directly).
void tone_pass(const Job& job, const ToneIndexes* tone, int32_t count, uint64_t firstPixel,
               Scratch& s) {
    size_t bytes;
    uint8_t* to;
    const uint8_t* pixels = s.pixels;
    if (job.out.bytes != nullptr) {
        const VectorLook& v = *job.vector;
        const uint8_t* __restrict red = v.toneRed;
        const uint32_t* __restrict green = v.toneGreen;
        const uint32_t* __restrict blue = v.toneBlue;
        to = job.out.bytes + 4 * firstPixel;
        if (job.out.stream && reinterpret_cast<uintptr_t>(to) % 4 == 0) {
            // Straight into the picture: no copy through the chunk's output.
            uint32_t* __restrict direct = reinterpret_cast<uint32_t*>(to);
#pragma GCC unroll 8
            for (int32_t j = 0; j < count; ++j)
                stream_store32(direct + j,
                               red[tone[j].red] | green[tone[j].green] | blue[tone[j].blue]);
            return;
        }
        // Through the chunk's output only when it goes on past the caches; otherwise straight
        // into the picture.
        uint8_t* __restrict chunk = job.out.stream ? s.pixels : to;
#pragma GCC unroll 8
        for (int32_t j = 0; j < count; ++j) {
            const uint32_t pixel = red[tone[j].red] | green[tone[j].green] | blue[tone[j].blue];
            std::memcpy(chunk + 4 * static_cast<int64_t>(j), &pixel, 4);  // little-endian RGBA
        }
        if (!job.out.stream) return;
        bytes = 4 * static_cast<size_t>(count);
    } else {
        const int c = job.out.channels;
        const uint16_t* __restrict lut = job.frame->look->toneLut16;
        uint16_t* const picture = job.out.words + static_cast<uint64_t>(c) * firstPixel;
        uint16_t* __restrict words = job.out.stream ? s.words : picture;
        const auto put = [&](auto channels) {
            constexpr int n = decltype(channels)::value;
            for (int32_t j = 0; j < count; ++j) {
                words[n * j + 0] = lut[tone[j].red];
                words[n * j + 1] = lut[tone[j].green];
                words[n * j + 2] = lut[tone[j].blue];
                if constexpr (n == 4) words[n * j + 3] = 65535;
            }
        };
        if (c == 4)
            put(std::integral_constant<int, 4>{});
        else
            put(std::integral_constant<int, 3>{});
        if (!job.out.stream) return;
        pixels = reinterpret_cast<uint8_t*>(words);
        bytes = sizeof(uint16_t) * static_cast<size_t>(c) * static_cast<size_t>(count);
        to = reinterpret_cast<uint8_t*>(picture);
    }
    stream_store(to, pixels, bytes);
}

void colour_row(const Job& job, Scratch& s, int32_t y) {
    const DecodeGeometry& g = job.frame->geometry;
    const uint16_t* at[5];
    for (int d = 0; d < kRing; ++d)
        at[d] = linear_row(job, s, mirror(y + d - 2, g.srcH));
    const bool redRow = ((g.y0 + y) & 1) == static_cast<int>(job.redRowParity);
    const bool redColumn = (g.x0 & 1) == static_cast<int>(job.redColumnParity);
    const uint64_t rowStart = static_cast<uint64_t>(y) * static_cast<uint64_t>(g.outW);
    for (int32_t x = 0; x < g.srcW; x += kChunk) {
        const int32_t count = std::min(kChunk, g.srcW - x);
        const uint16_t* rows[5];
        for (int d = 0; d < kRing; ++d)
            rows[d] = at[d] + x;
        int32_t done = 0;
        if (job.kernel != nullptr)
            done = job.kernel(*job.vector, rows, count, redRow, redColumn, s.tone);
        demosaic_portable(*job.frame->look, rows, done, count, redRow, redColumn, s.tone);
        tone_pass(job, s.tone, count, rowStart + static_cast<uint64_t>(x), s);
    }
}

void mono_row(const Job& job, Scratch& s, int32_t y) {
    const FrameDecode& f = *job.frame;
    const DecodeGeometry& g = f.geometry;
    const uint64_t first = (static_cast<uint64_t>(g.y0) + static_cast<uint64_t>(y)) * f.width +
                           static_cast<uint64_t>(g.x0);
    const uint64_t rowStart = static_cast<uint64_t>(y) * static_cast<uint64_t>(g.outW);
    for (int32_t x = 0; x < g.srcW; x += kChunk) {
        const int32_t count = std::min(kChunk, g.srcW - x);
        p10_unpack_run(job.src, f.frameBytes, first + static_cast<uint64_t>(x),
                       static_cast<uint64_t>(count), s.tone,
                       [&](uint16_t code) { return job.monoTone[code]; });
        tone_pass(job, s.tone, count, rowStart + static_cast<uint64_t>(x), s);
    }
}

bool valid(const FrameDecode& frame, const uint8_t* src, const void* dst) {
    const DecodeGeometry& g = frame.geometry;
    return frame.look != nullptr && src != nullptr && dst != nullptr && g.srcW > 0 && g.srcH > 0 &&
           g.outW == g.srcW && g.outH == g.srcH && g.x0 >= 0 && g.y0 >= 0 &&
           static_cast<uint64_t>(g.x0) + static_cast<uint64_t>(g.srcW) <= frame.width;
}

void run(const FrameDecode& frame, const uint8_t* src, const Output& out, int threads) {
    const Look& look = *frame.look;
    Job job;
    job.frame = &frame;
    job.src = src;
    job.out = out;
    job.colour = frame.cfa == 4 || frame.cfa == 3;
    // cfa 4: red at the top left of each 2x2 block; cfa 3: red at its bottom left.
    job.redRowParity = frame.cfa == 3;
    job.redColumnParity = false;
    const DecodeGeometry& g = frame.geometry;
    const uint64_t pixelBytes = out.bytes != nullptr ? 4 : 2 * static_cast<uint64_t>(out.channels);
    job.out.stream =
        static_cast<uint64_t>(g.outW) * static_cast<uint64_t>(g.outH) * pixelBytes >= kStreamBytes;
    job.vector = vector_look(frame, look.useMatrix ? ColourRule::Matrix : ColourRule::WhiteBalance);
    const VectorLook& v = *job.vector;
    if (job.colour) {
        job.kernel = demosaic_kernel(frame.kernel);
        job.vectorLinear = job.kernel == avx512_demosaic_row && avx512_decode_available();
    } else {
        for (int code = 0; code < 1024; ++code) {
            const auto index = static_cast<uint16_t>(tone_index(above_black(kLinLUT10[code], v.k)));
            job.monoTone[code] = {index, index, index, 0};
        }
    }
    // The jobs take bands of rows, so that a run of them shares more of its frame rows.
    const int32_t rows = g.outH;
    const int32_t bands = rows / kBandRows + (rows % kBandRows != 0);
    run_row_jobs(bands, threads, [&](int32_t first, int32_t last) {
        thread_local Scratch scratch;
        scratch.ensure(g.srcW);
        const int32_t end = std::min<int64_t>(int64_t{last} * kBandRows, rows);
        for (int32_t y = static_cast<int32_t>(int64_t{first} * kBandRows); y < end; ++y) {
            if (job.colour)
                colour_row(job, scratch, y);
            else
                mono_row(job, scratch, y);
        }
        if (job.out.stream) stream_fence();
    });
}

}  // namespace

bool decode_frame_full(const FrameDecode& frame, const uint8_t* src, uint8_t* dst, int threads) {
    if (!valid(frame, src, dst)) return false;
    Output out;
    out.bytes = dst;
    run(frame, src, out, threads);
    return true;
}

bool decode_frame_full16(const FrameDecode& frame, const uint8_t* src, uint16_t* dst, int channels,
                         int threads) {
    if (!valid(frame, src, dst) || (channels != 3 && channels != 4)) return false;
    Output out;
    out.words = dst;
    out.channels = channels;
    run(frame, src, out, threads);
    return true;
}
