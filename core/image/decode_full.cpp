// Row-parallel full-resolution decoding.
//
// A row job keeps the linear samples of the five frame rows around its current output row
// in a ring (each row unpacked once per job, mirrored at the area's edges), and produces
// a row in chunks: tone indexes from the demosaic and the look (a vector kernel, the
// portable code for what it leaves), then the output pixels from the tone tables.
#include "image/decode_full.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "image/colour.h"
#include "image/decode_kernels.h"
#include "image/demosaic_kernels.h"
#include "image/lin_lut.h"
#include "image/p10.h"
#include "image/row_jobs.h"

namespace {

constexpr int32_t kChunk = 512;  // output pixels a pass; even, so chunks keep the column phase
constexpr int kRing = 5;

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
                                uint16_t*, uint16_t*, uint16_t*);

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
    std::unique_ptr<VectorLook> vector;      // the kernels' look and 8-bit tone tables
    std::array<uint16_t, 1024> monoIndex{};  // monochrome: tone index by code
};

// Per-thread scratch, kept and grown like the half-size decoder's.
struct Scratch {
    void ensure(int32_t srcW) {
        stride = srcW + 2 * kDemosaicPad;
        const size_t ringSize = static_cast<size_t>(stride) * kRing;
        if (ring.size() < ringSize) ring.resize(ringSize);
        if (codes.size() < static_cast<size_t>(srcW)) codes.resize(srcW);
        tags.fill(-1);
    }
    uint16_t* slot(int32_t row) { return ring.data() + (row % kRing) * stride + kDemosaicPad; }

    int32_t stride = 0;
    std::vector<uint16_t> ring;         // five padded rows of linear samples
    std::array<int32_t, kRing> tags{};  // which area row each ring slot holds
    std::vector<uint16_t> codes;        // monochrome: one row's tone indexes
    alignas(64) uint16_t red[kChunk], green[kChunk], blue[kChunk];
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
    p10_unpack_run(job.src, f.frameBytes, first, static_cast<uint64_t>(g.srcW), at,
                   [](uint16_t code) { return kLinLUT10[code]; });
    for (int32_t d = 1; d <= kDemosaicPad; ++d) {
        at[-d] = at[mirror(-d, g.srcW)];
        at[g.srcW - 1 + d] = at[mirror(g.srcW - 1 + d, g.srcW)];
    }
    return at;
}

// The portable demosaic and look: tone indexes of pixels [from, count).
void demosaic_portable(const Look& look, const uint16_t* const rows[5], int32_t from, int32_t count,
                       bool redRow, bool firstRedColumn, uint16_t* red, uint16_t* green,
                       uint16_t* blue) {
    const float k = look.gain / kWhiteSpan;
    for (int32_t j = from; j < count; ++j) {
        int32_t r16, g16, b16;
        demosaic_site(demosaic_filters(rows, j), redRow, ((j & 1) == 0) == firstRedColumn, r16, g16,
                      b16);
        float r = above_black(static_cast<float>(r16) * 0.0625f, k);
        float g = above_black(static_cast<float>(g16) * 0.0625f, k);
        float b = above_black(static_cast<float>(b16) * 0.0625f, k);
        balance(look, r, g, b);
        red[j] = static_cast<uint16_t>(tone_index(r));
        green[j] = static_cast<uint16_t>(tone_index(g));
        blue[j] = static_cast<uint16_t>(tone_index(b));
    }
}

// Output pixels [0, count) from their tone indexes.
void tone_pass(const Job& job, const uint16_t* red, const uint16_t* green, const uint16_t* blue,
               int32_t count, uint64_t firstPixel) {
    const Look& look = *job.frame->look;
    if (job.out.bytes != nullptr) {
        uint8_t* out = job.out.bytes + 4 * firstPixel;
        if (job.kernel != nullptr) {
            tone_pixels(*job.vector, red, green, blue, count, out);
            return;
        }
        for (int32_t j = 0; j < count; ++j) {
            out[4 * j + 0] = look.toneLut[red[j]];
            out[4 * j + 1] = look.toneLut[green[j]];
            out[4 * j + 2] = look.toneLut[blue[j]];
            out[4 * j + 3] = 255;
        }
        return;
    }
    const int c = job.out.channels;
    uint16_t* out = job.out.words + static_cast<uint64_t>(c) * firstPixel;
    const uint16_t* tone = look.toneLut16;
    for (int32_t j = 0; j < count; ++j) {
        out[c * j + 0] = tone[red[j]];
        out[c * j + 1] = tone[green[j]];
        out[c * j + 2] = tone[blue[j]];
        if (c == 4) out[c * j + 3] = 65535;
    }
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
            done = job.kernel(*job.vector, rows, count, redRow, redColumn, s.red, s.green, s.blue);
        demosaic_portable(*job.frame->look, rows, done, count, redRow, redColumn, s.red, s.green,
                          s.blue);
        tone_pass(job, s.red, s.green, s.blue, count, rowStart + static_cast<uint64_t>(x));
    }
}

void mono_row(const Job& job, Scratch& s, int32_t y) {
    const FrameDecode& f = *job.frame;
    const DecodeGeometry& g = f.geometry;
    const uint64_t first = (static_cast<uint64_t>(g.y0) + static_cast<uint64_t>(y)) * f.width +
                           static_cast<uint64_t>(g.x0);
    p10_unpack_run(job.src, f.frameBytes, first, static_cast<uint64_t>(g.srcW), s.codes.data(),
                   [&](uint16_t code) { return job.monoIndex[code]; });
    const uint16_t* index = s.codes.data();
    tone_pass(job, index, index, index, g.srcW,
              static_cast<uint64_t>(y) * static_cast<uint64_t>(g.outW));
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
    if (job.colour) {
        job.kernel = demosaic_kernel(frame.kernel);
        if (job.kernel != nullptr) {
            job.vector = std::make_unique<VectorLook>();
            VectorLook& v = *job.vector;
            v.rule = look.useMatrix ? ColourRule::Matrix : ColourRule::WhiteBalance;
            v.cfa = frame.cfa;
            v.k = look.gain / kWhiteSpan;
            v.wbRed = look.wbRed;
            v.wbBlue = look.wbBlue;
            std::copy(look.matrix, look.matrix + 9, v.matrix);
            if (out.bytes != nullptr) set_tone(v, look.toneLut);
        }
    } else {
        const float k = look.gain / kWhiteSpan;
        for (int code = 0; code < 1024; ++code)
            job.monoIndex[code] =
                static_cast<uint16_t>(tone_index(above_black(kLinLUT10[code], k)));
    }
    const int32_t srcW = frame.geometry.srcW;
    run_row_jobs(frame.geometry.outH, threads, [&](int32_t first, int32_t last) {
        thread_local Scratch scratch;
        scratch.ensure(srcW);
        for (int32_t y = first; y < last; ++y) {
            if (job.colour)
                colour_row(job, scratch, y);
            else
                mono_row(job, scratch, y);
        }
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
