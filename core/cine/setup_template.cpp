// Default contents of the setup block.
#include <array>

#include "cine/format.h"
#include "cine/setup.h"

namespace cine {
namespace {

using Block = std::array<uint8_t, kSetupSize>;

// Writes each element of values little-endian, back to back from byte at, so N items of type T
// fill N * sizeof(T) bytes.
template <typename T, std::size_t N>
constexpr void put_all(Block& b, std::size_t at, const T (&values)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        put_le<T>(b.data() + at + i * sizeof(T), values[i]);
}

// Writes count copies of value in the same way; 8 floats fill 32 bytes.
template <typename T>
constexpr void put_repeated(Block& b, std::size_t at, std::size_t count, T value) {
    for (std::size_t i = 0; i < count; ++i)
        put_le<T>(b.data() + at + i * sizeof(T), value);
}

// Runs at compile time, so every write here must be constexpr and must stay inside kSetupSize.
constexpr Block make_template() {
    // Starts all zero, and every byte not set below stays zero; buildSetup relies on those zeros
    // to end text it copies without clearing, such as the camera model.
    Block b{};
    put_le<uint16_t>(&b[8], 1);
    b[150] = 1;
    put_repeated<int16_t>(b, 245, 8, 1);
    put_repeated<float>(b, 261, 8, 1.0f);
    put_le<uint16_t>(&b[437], 2);
    put_le<uint16_t>(&b[439], 32768);
    put_le<uint32_t>(&b[800], 800);
    put_all<uint32_t>(b, 828, {38, 5, 127, 15, 127, 15});
    put_repeated<float>(b, 860, 6, 1.0f);
    put_repeated<float>(b, 888, 2, 1.0f);
    put_le<uint32_t>(&b[904], 4095);
    put_le<uint32_t>(&b[944], 1);
    put_repeated<uint32_t>(b, 1116, 16, 1000);
    put_repeated<uint32_t>(b, 1180, 16, 900000);
    put_le<uint32_t>(&b[1244], 1);
    put_le<float>(&b[1248], 100.0f);
    put_le<uint32_t>(&b[1504], 1);
    put_le<uint32_t>(&b[1528], 36);
    put_le<uint32_t>(&b[1556], 1);
    put_all<uint32_t>(b, 5692, {1, 12});
    put_le<uint32_t>(&b[5724], 1);
    put_all<float>(b, 6832, {1.0f, 0, 0, 0, 1.0f, 0, 0, 0, 1.0f});
    put_le<uint32_t>(&b[6876], 64);
    put_le<uint32_t>(&b[6884], 63);
    put_all<uint32_t>(b, 6892, {128, 128});
    put_le<float>(&b[6900], 1.0f);
    put_all<uint8_t>(b, 6968, {0x24, 0x58, 0x40, 0x18});
    put_all<float>(b, 6976, {60.0f, 30.0f});
    put_repeated<float>(b, 7240, 3, 1.0f);
    // buildSetup writes the take's nine floats over these only when cmatrixValid is set; otherwise
    // these stay in the file.
    put_all<float>(b, 7252,
                   {1.5373f, 0.119326f, -0.947188f, -0.337268f, 1.78173f, -1.08719f, -0.111677f,
                    -0.102658f, 2.63589f});
    put_all<uint8_t>(b, 9856, {'P', 'C', 'C'});
    put_le<uint32_t>(&b[10112], 12);
    put_all<uint8_t>(b, 10116, {0x0A, 0x00, 0x00, 0x01});
    put_le<uint32_t>(&b[10384], 3);
    put_le<float>(&b[10388], 1.0f);
    put_le<uint32_t>(&b[10396], 18156);
    return b;
}

}  // namespace

// constinit makes the table constant-initialized, so it is ready before any dynamic initializer
// could read it.
constinit const std::array<uint8_t, kSetupSize> kCineSetupTemplate = make_template();

}  // namespace cine
