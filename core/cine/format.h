// Layout constants of the .cine container and little-endian field access.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace cine {

constexpr uint32_t kFileHeaderSize = 44;
constexpr uint32_t kBitmapHeaderSize = 40;
constexpr uint32_t kBitmapOffset = kFileHeaderSize;
constexpr uint32_t kSetupOffset = kBitmapOffset + kBitmapHeaderSize;  // 84
constexpr uint32_t kBlocksOffset = kSetupOffset + 10416;              // 10500
constexpr uint32_t kBlockHeaderSize = 8;
constexpr uint16_t kTimeBlockType = 1002;
constexpr uint16_t kExposureBlockType = 1003;
constexpr uint32_t kPackedP10 = 256;  // bitmap compression code of packed 10-bit frames
constexpr uint32_t kAnnotationSize = 8;

// Writes value at p as little-endian bytes.
template <typename T>
constexpr void put_le(uint8_t* p, T value) {
    using U = std::make_unsigned_t<std::conditional_t<
        std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>, T>>;
    U bits = std::bit_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Reads a little-endian T at p.
template <typename T>
constexpr T get_le(const uint8_t* p) {
    using U = std::make_unsigned_t<std::conditional_t<
        std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>, T>>;
    U bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bits |= static_cast<U>(U(p[i]) << (8 * i));
    return std::bit_cast<T>(bits);
}

}  // namespace cine
