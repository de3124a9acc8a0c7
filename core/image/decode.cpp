// Row-parallel P10 frame decoding.
//
// The colour rules of colour.h are applied through tables built once per frame: every
// quantity that depends on one sample (or on the sum of two or four linear samples) is
// computed ahead with exactly the float operations of block_pixel, so the tables give the
// same bytes as evaluating the rules pixel by pixel.
#include "image/decode.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "image/colour.h"
#include "image/decode_kernels.h"
#include "image/lin_lut.h"
#include "image/p10.h"
#include "image/row_jobs.h"

namespace {

constexpr int kCodes = 1024;
constexpr int kPairSums = 2 * 4095 + 1;  // lin + lin
constexpr int kQuadSums = 4 * 4095 + 1;  // lin + lin + lin + lin

using Path = ColourRule;

struct Tables {
    Path path = Path::Grey;
    // WhiteBalance: display bytes by red / blue code and by the green pair's linear sum.
    std::vector<uint8_t> red, green, blue;
    // Matrix: scaled values above black by code (red and blue) and by green pair sum.
    std::vector<float> single, pair;
    // Grey: display byte by the sum of the block's four linear samples.
    std::vector<uint8_t> grey;
};

Tables build_tables(const FrameDecode& frame) {
    const Look& look = *frame.look;
    const float k = look.gain / kWhiteSpan;
    Tables t;
    if (frame.cfa != 3 && frame.cfa != 4) {
        t.path = Path::Grey;
        t.grey.resize(kQuadSums);
        for (int s = 0; s < kQuadSums; ++s) {
            const float mean = static_cast<float>(s) * 0.25f;
            t.grey[s] = look.toneLut[tone_index(above_black(mean, k))];
        }
    } else if (look.useMatrix) {
        t.path = Path::Matrix;
        t.single.resize(kCodes);
        t.pair.resize(kPairSums);
        for (int c = 0; c < kCodes; ++c)
            t.single[c] = above_black(kLinLUT10[c], k);
        for (int s = 0; s < kPairSums; ++s)
            t.pair[s] = above_black(static_cast<float>(s) / 2, k);
    } else {
        t.path = Path::WhiteBalance;
        t.red.resize(kCodes);
        t.blue.resize(kCodes);
        t.green.resize(kPairSums);
        for (int c = 0; c < kCodes; ++c) {
            const float v = above_black(kLinLUT10[c], k);
            t.red[c] = look.toneLut[tone_index(v * look.wbRed)];
            t.blue[c] = look.toneLut[tone_index(v * look.wbBlue)];
        }
        for (int s = 0; s < kPairSums; ++s) {
            t.green[s] = look.toneLut[tone_index(above_black(static_cast<float>(s) / 2, k))];
        }
    }
    return t;
}

// Per-thread scratch: the two frame rows' codes and, for the matrix path, one output row
// of channel values and tone indices. Kept by each thread and grown when a wider picture
// comes, so that decoding a frame allocates nothing in the common case.
struct Scratch {
    void ensure(int32_t srcW, int32_t outW) {
        const auto rows = static_cast<size_t>(srcW), out = static_cast<size_t>(outW);
        if (top.size() < rows) top.resize(rows), bottom.resize(rows);
        if (r.size() < out) r.resize(out), g.resize(out), b.resize(out);
        if (ir.size() < out) ir.resize(out), ig.resize(out), ib.resize(out);
    }
    std::vector<uint16_t> top, bottom;
    std::vector<float> r, g, b;
    std::vector<int32_t> ir, ig, ib;
};

// The red, green-pair and blue codes of block j for the two colour layouts.
struct Layout {
    int redRow, redCol;    // 0: top / left, 1: bottom / right
    int blueRow, blueCol;  // green is the other diagonal
};
constexpr Layout kLayout4 = {0, 0, 1, 1};  // a red, d blue, b + c green
constexpr Layout kLayout3 = {1, 0, 0, 1};  // c red, b blue, a + d green

void row_white_balance(const Tables& t, const Layout& l, const uint16_t* rows[2], int32_t outW,
                       uint8_t* out) {
    const uint16_t* redRow = rows[l.redRow] + l.redCol;
    const uint16_t* blueRow = rows[l.blueRow] + l.blueCol;
    const uint16_t* g1 = rows[l.redRow] + (1 - l.redCol);
    const uint16_t* g2 = rows[l.blueRow] + (1 - l.blueCol);
    for (int32_t j = 0; j < outW; ++j) {
        out[4 * j + 0] = t.red[redRow[2 * j]];
        out[4 * j + 1] = t.green[kLinLUT10[g1[2 * j]] + kLinLUT10[g2[2 * j]]];
        out[4 * j + 2] = t.blue[blueRow[2 * j]];
        out[4 * j + 3] = 255;
    }
}

void row_matrix(const Tables& t, const Look& look, const Layout& l, const uint16_t* rows[2],
                int32_t outW, Scratch& s, uint8_t* out) {
    const uint16_t* redRow = rows[l.redRow] + l.redCol;
    const uint16_t* blueRow = rows[l.blueRow] + l.blueCol;
    const uint16_t* g1 = rows[l.redRow] + (1 - l.redCol);
    const uint16_t* g2 = rows[l.blueRow] + (1 - l.blueCol);
    float* r = s.r.data();
    float* g = s.g.data();
    float* b = s.b.data();
    for (int32_t j = 0; j < outW; ++j) {
        r[j] = t.single[redRow[2 * j]];
        g[j] = t.pair[kLinLUT10[g1[2 * j]] + kLinLUT10[g2[2 * j]]];
        b[j] = t.single[blueRow[2 * j]];
    }
    // The matrix and the tone index, branch-free so that the loop runs on vector units.
    const float* m = look.matrix;
    int32_t* ir = s.ir.data();
    int32_t* ig = s.ig.data();
    int32_t* ib = s.ib.data();
    const auto index = [](float v) {
        float n = v * 4095.0f;
        n = n > 0.0f ? n : 0.0f;  // also NaN
        n = n < 4095.0f ? n : 4095.0f;
        return static_cast<int32_t>(n);
    };
#pragma omp simd
    for (int32_t j = 0; j < outW; ++j) {
        const float r2 = m[0] * r[j] + m[1] * g[j] + m[2] * b[j];
        const float g2 = m[3] * r[j] + m[4] * g[j] + m[5] * b[j];
        const float b2 = m[6] * r[j] + m[7] * g[j] + m[8] * b[j];
        ir[j] = index(r2);
        ig[j] = index(g2);
        ib[j] = index(b2);
    }
    const uint8_t* tone = look.toneLut;
    for (int32_t j = 0; j < outW; ++j) {
        out[4 * j + 0] = tone[ir[j]];
        out[4 * j + 1] = tone[ig[j]];
        out[4 * j + 2] = tone[ib[j]];
        out[4 * j + 3] = 255;
    }
}

void row_grey(const Tables& t, const uint16_t* rows[2], int32_t outW, uint8_t* out) {
    const uint16_t* top = rows[0];
    const uint16_t* bottom = rows[1];
    for (int32_t j = 0; j < outW; ++j) {
        const int sum = kLinLUT10[top[2 * j]] + kLinLUT10[top[2 * j + 1]] +
                        kLinLUT10[bottom[2 * j]] + kLinLUT10[bottom[2 * j + 1]];
        const uint8_t v = t.grey[sum];
        out[4 * j + 0] = v;
        out[4 * j + 1] = v;
        out[4 * j + 2] = v;
        out[4 * j + 3] = 255;
    }
}

using VectorRow = int32_t (*)(const VectorLook&, const uint8_t*, uint64_t, uint64_t, uint64_t,
                              int32_t, uint8_t*);

VectorRow vector_row(DecodeKernel kernel) {
    if (kernel == DecodeKernel::Best) {
        kernel = avx512_decode_available() ? DecodeKernel::Avx512
                 : avx2_decode_available() ? DecodeKernel::Avx2
                                           : DecodeKernel::Portable;
    }
    if (!decode_kernel_available(kernel)) return nullptr;
    switch (kernel) {
        case DecodeKernel::Avx512:
            return avx512_decode_row;
        case DecodeKernel::Avx2:
            return avx2_decode_row;
        default:
            return nullptr;
    }
}

// Output row i from frame rows y0 + 2i and y0 + 2i + 1 only: the vector kernel where the
// processor has one, the portable rows for the pixels it leaves.
void decode_row(const FrameDecode& frame, const Tables& t, VectorRow vectorRow,
                const VectorLook* vector, const uint8_t* src, int32_t i, Scratch& s, uint8_t* dst) {
    const DecodeGeometry& g = frame.geometry;
    const uint64_t row = static_cast<uint64_t>(g.y0) + 2 * static_cast<uint64_t>(i);
    const uint64_t top = row * frame.width + static_cast<uint64_t>(g.x0);
    const uint64_t bottom = top + frame.width;
    uint8_t* out = dst + static_cast<uint64_t>(i) * static_cast<uint64_t>(g.outW) * 4;
    int32_t done = 0;
    if (vectorRow != nullptr) {
        done = vectorRow(*vector, src, frame.frameBytes, top, bottom, g.outW, out);
        if (done == g.outW) return;
    }
    const uint64_t skip = 2 * static_cast<uint64_t>(done);
    const uint64_t count = static_cast<uint64_t>(g.srcW) - skip;
    p10_unpack_codes(src, frame.frameBytes, top + skip, count, s.top.data());
    p10_unpack_codes(src, frame.frameBytes, bottom + skip, count, s.bottom.data());
    const uint16_t* rows[2] = {s.top.data(), s.bottom.data()};
    const int32_t outW = g.outW - done;
    out += 4 * static_cast<uint64_t>(done);
    const Layout& layout = frame.cfa == 4 ? kLayout4 : kLayout3;
    switch (t.path) {
        case Path::WhiteBalance:
            row_white_balance(t, layout, rows, outW, out);
            break;
        case Path::Matrix:
            row_matrix(t, *frame.look, layout, rows, outW, s, out);
            break;
        case Path::Grey:
            row_grey(t, rows, outW, out);
            break;
    }
}

}  // namespace

std::unique_ptr<VectorLook> vector_look(const FrameDecode& frame, ColourRule path) {
    const Look& look = *frame.look;
    auto made = std::make_unique<VectorLook>();
    VectorLook& v = *made;
    v.rule = path;
    v.cfa = frame.cfa;
    v.k = look.gain / kWhiteSpan;
    v.wbRed = look.wbRed;
    v.wbBlue = look.wbBlue;
    std::copy(look.matrix, look.matrix + 9, v.matrix);
    set_tone(v, look.toneLut);
    return made;
}

bool decode_kernel_available(DecodeKernel kernel) {
    switch (kernel) {
        case DecodeKernel::Avx512:
            return avx512_decode_available();
        case DecodeKernel::Avx2:
            return avx2_decode_available();
        default:
            return true;
    }
}

void decode_frame(const FrameDecode& frame, const uint8_t* src, uint8_t* dst, int threads) {
    const DecodeGeometry& g = frame.geometry;
    if (g.outW <= 0 || g.outH <= 0 || frame.look == nullptr) return;
    const Tables tables = build_tables(frame);
    const VectorRow vectorRow = vector_row(frame.kernel);
    const std::unique_ptr<VectorLook> vector =
        vectorRow ? vector_look(frame, tables.path) : nullptr;
    run_row_jobs(g.outH, threads, [&](int32_t first, int32_t last) {
        thread_local Scratch scratch;
        scratch.ensure(g.srcW, g.outW);
        for (int32_t i = first; i < last; ++i)
            decode_row(frame, tables, vectorRow, vector.get(), src, i, scratch, dst);
    });
}
