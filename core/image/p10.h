// P10: the camera's packed 10-bit raw frame format.
//
// A W x H frame is (W*H*5) >> 2 bytes with no header and no row padding. Pixels are
// numbered row-major over the whole frame (p = y*W + x) and packed four to a 5-byte group:
// group p/4 occupies bytes 5*(p/4) ... 5*(p/4)+4, big-endian, the first pixel in the most
// significant bits. A row therefore begins inside a group when W is not a multiple of 4.
//
// When W*H is not a multiple of 4 the last group is cut short. Every helper here is given
// the frame's length and treats bytes at or past it as 0: samples beyond the frame read
// as 0, and the cut-short last sample keeps only the bits that were stored.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Length in bytes of a width x height P10 frame.
constexpr uint64_t p10_frame_bytes(uint64_t width, uint64_t height) {
    return (width * height * 5) >> 2;
}

// The 10-bit code of pixel p of a frame of frameBytes bytes.
inline uint16_t p10_get(const uint8_t* frame, uint64_t frameBytes, uint64_t p) {
    const uint64_t at = (p >> 2) * 5 + (p & 3);  // first of the two bytes holding the sample
    if (at >= frameBytes) return 0;
    const unsigned hi = frame[at];
    const unsigned lo = at + 1 < frameBytes ? frame[at + 1] : 0u;
    const unsigned shift = 6 - 2 * static_cast<unsigned>(p & 3);  // 6, 4, 2, 0
    return static_cast<uint16_t>((((hi << 8) | lo) >> shift) & 0x3FF);
}

// Stores the low 10 bits of code as pixel p; bits that would land past the frame are dropped.
inline void p10_put(uint8_t* frame, uint64_t frameBytes, uint64_t p, uint16_t code) {
    const uint64_t at = (p >> 2) * 5 + (p & 3);
    const unsigned shift = 6 - 2 * static_cast<unsigned>(p & 3);
    const unsigned bits = (static_cast<unsigned>(code) & 0x3FF) << shift;
    const unsigned mask = 0x3FFu << shift;
    if (at < frameBytes) {
        frame[at] = static_cast<uint8_t>((frame[at] & ~(mask >> 8)) | (bits >> 8));
    }
    if (at + 1 < frameBytes) {
        frame[at + 1] = static_cast<uint8_t>((frame[at + 1] & ~mask) | bits);
    }
}

// A 64-bit value loaded from memory, read in big-endian byte order.
inline uint64_t p10_big_endian(uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
    return v;
}

// Unpacks count consecutive pixels from pixel p on, passing each code through map (for
// example a table lookup) into out[0 ... count-1]. Whole groups inside the frame take the
// fast path; the rest go sample by sample with the frame bound.
template <typename Out, typename Map>
inline void p10_unpack_run(const uint8_t* frame, uint64_t frameBytes, uint64_t p, uint64_t count,
                           Out* out, Map map) {
    uint64_t i = 0;
    for (; i < count && ((p + i) & 3) != 0; ++i)
        out[i] = map(p10_get(frame, frameBytes, p + i));
    // Whole groups: eight bytes read at once where they lie inside the frame, five bytes
    // one by one at the frame's end.
    const uint64_t wideGroups = frameBytes >= 8 ? (frameBytes - 8) / 5 + 1 : 0;
    uint64_t g = (p + i) >> 2;
    for (; i + 4 <= count && g < wideGroups; ++g, i += 4) {
        uint64_t v;
        std::memcpy(&v, frame + g * 5, 8);
        v = p10_big_endian(v);
        out[i + 0] = map(static_cast<uint16_t>((v >> 54) & 0x3FF));
        out[i + 1] = map(static_cast<uint16_t>((v >> 44) & 0x3FF));
        out[i + 2] = map(static_cast<uint16_t>((v >> 34) & 0x3FF));
        out[i + 3] = map(static_cast<uint16_t>((v >> 24) & 0x3FF));
    }
    const uint64_t wholeGroups = frameBytes / 5;
    for (; i + 4 <= count && g < wholeGroups; ++g, i += 4) {
        const uint8_t* b = frame + g * 5;
        out[i + 0] = map(static_cast<uint16_t>((b[0] << 2) | (b[1] >> 6)));
        out[i + 1] = map(static_cast<uint16_t>(((b[1] & 0x3F) << 4) | (b[2] >> 4)));
        out[i + 2] = map(static_cast<uint16_t>(((b[2] & 0x0F) << 6) | (b[3] >> 2)));
        out[i + 3] = map(static_cast<uint16_t>(((b[3] & 0x03) << 8) | b[4]));
    }
    for (; i < count; ++i)
        out[i] = map(p10_get(frame, frameBytes, p + i));
}

// Unpacks count raw 10-bit codes from pixel p on.
inline void p10_unpack_codes(const uint8_t* frame, uint64_t frameBytes, uint64_t p, uint64_t count,
                             uint16_t* out) {
    p10_unpack_run(frame, frameBytes, p, count, out, [](uint16_t c) { return c; });
}
