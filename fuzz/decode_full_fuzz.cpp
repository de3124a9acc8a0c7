// The full-resolution decoder on frames of any size, viewing area, colour layout and look,
// with frame bytes that may end anywhere: the first bytes choose the decode, the rest is
// the packed frame. Every decode either refuses or fills its picture without reading past
// the frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/decode_full.h"
#include "image/geometry.h"
#include "image/look.h"

namespace {

constexpr size_t kHeader = 16;

int32_t signed_byte(uint8_t b) {
    return static_cast<int8_t>(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const uint32_t width = 1 + (data[0] | data[1] << 8) % 700;
    const uint32_t height = 1 + data[2] % 24;
    const DecodeGeometry geometry =
        decode_geometry_full(width, height, signed_byte(data[3]) * 4, signed_byte(data[4]),
                             signed_byte(data[5]) * 8, signed_byte(data[6]));

    Look look;
    fill_tone_lut(look, "", data[7] % 2 ? "2.2" : "1");
    look.gain = static_cast<float>(data[8]) / 16.0f;
    look.wbRed = static_cast<float>(data[9]) / 64.0f;
    look.wbBlue = static_cast<float>(data[10]) / 64.0f;
    look.useMatrix = data[11] % 2 != 0;
    for (int i = 0; i < 9; ++i)
        look.matrix[i] = static_cast<float>(signed_byte(data[12] + i * 37)) / 32.0f;

    FrameDecode frame;
    frame.width = width;
    frame.geometry = geometry;
    frame.cfa = data[13] % 6;
    frame.look = &look;
    frame.kernel = static_cast<DecodeKernel>(data[14] % 4);
    const int channels = data[15] % 3 == 0 ? 3 : 4;
    const bool sixteen = data[15] % 2 != 0;
    // The frame in a buffer of exactly its length, so that a read past it is caught.
    std::vector<uint8_t> packed(data + kHeader, data + size);
    frame.frameBytes = packed.size();
    const uint8_t* src = packed.empty() ? data : packed.data();

    const size_t pixels = static_cast<size_t>(geometry.outW) * static_cast<size_t>(geometry.outH);
    const int threads = 1 + data[14] / 128;
    bool done;
    if (sixteen) {
        std::vector<uint16_t> out(pixels * channels);
        done = decode_frame_full16(frame, src, out.data(), channels, threads);
    } else {
        std::vector<uint8_t> out(pixels * 4);
        done = decode_frame_full(frame, src, out.data(), threads);
    }
    if (done != (pixels > 0)) __builtin_trap();  // a valid area always decodes
    return 0;
}
