/*
 * Turns frame times into the big-endian per-frame time records. Every time is held as seconds
 * since 1970 plus 1/65536 µs within that second. It is built either from a simulated take (trigger
 * plus frame over rate) or from .cine words. year_start gives the origin that encode_time_record
 * counts from, and encode_time_record then writes one record of 8, 12 or 28 bytes.
 */
#include "time_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace station {

namespace {

void put16(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v >> 8);
    out[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

// Folds whole seconds out of units and keeps the rest in 0 .. kStampUnitsPerSecond-1. C++ division
// truncates toward zero, so a negative remainder borrows a second: units -5 gives carry -1 and
// units 65536e6-5.
FrameStamp normalised(int64_t secs, int64_t units, int64_t exposureUnits) {
    int64_t carry = units / kStampUnitsPerSecond;
    units %= kStampUnitsPerSecond;
    if (units < 0) {
        units += kStampUnitsPerSecond;
        --carry;
    }
    return {secs + carry, units, exposureUnits};
}

}  // namespace

FrameStamp scene_frame_stamp(const TakeSpec& take, int64_t frame) {
    const long double offset =
        take.rate > 0 ? static_cast<long double>(frame) * kStampUnitsPerSecond / take.rate : 0;
    // The offset is frame / rate seconds in 1/65536 µs, rounded: frame 3 at rate 1000 adds
    // 196,608,000 units, which is 3 ms. A rate of 0 or less puts every frame at the trigger.
    const int64_t units = take.triggerFracUs * 65536 + std::llround(offset);
    return normalised(take.triggerSecs, units, take.exposureNs * 65536 / 1000);
}

FrameStamp stamp_from_cine_words(uint32_t secs, uint32_t frac, uint32_t exposure) {
    // 2^-32 s = 1e6 / 65536 units of 1/65536 µs.
    const int64_t units = static_cast<int64_t>((uint64_t{frac} * 1000000) >> 16);
    const int64_t exposureUnits = static_cast<int64_t>((uint64_t{exposure} * 1000000) >> 16);
    return {secs, units, exposureUnits};
}

int64_t year_start(int64_t secs) {
    const time_t t = static_cast<time_t>(secs);
    tm cal{};
    gmtime_r(&t, &cal);
    cal.tm_mon = 0;
    cal.tm_mday = 1;
    cal.tm_hour = cal.tm_min = cal.tm_sec = 0;
    return static_cast<int64_t>(timegm(&cal));
}

void encode_time_record(const FrameStamp& stamp, int64_t frame, int64_t yearStart, int size,
                        uint8_t* out) {
    // Zeroing first leaves the unused tail of a 28-byte record as zero.
    std::memset(out, 0, static_cast<size_t>(size));
    const int64_t since =
        std::max<int64_t>(0, (stamp.secs - yearStart) * kStampUnitsPerSecond + stamp.subUnits);
    const int64_t micros = since >> 16;
    // Worked example: a stamp 1 s and 2345.5 µs after yearStart gives micros 1,002,345, so 100
    // units of 10 ms and 2345 µs within (written as 9380), with a fraction of 32768. within never
    // exceeds 9999, so its shifted value fits in 16 bits.
    const uint32_t units10ms = static_cast<uint32_t>(std::min<int64_t>(micros / 10000, 0xFFFFFFFF));
    const uint32_t within = static_cast<uint32_t>(micros % 10000);
    int64_t exposure = std::clamp<int64_t>(stamp.exposureUnits, 0, 0xFFFFFFFFLL);
    put32(out, units10ms);
    put16(out + 4, static_cast<uint32_t>(exposure >> 16));
    put16(out + 6, within << 2);
    if (size >= 12) {
        put16(out + 8, static_cast<uint32_t>(exposure & 0xFFFF));
        put16(out + 10, static_cast<uint32_t>(since & 0xFFFF));
    }
    if (size >= 28) put32(out + 12, static_cast<uint32_t>(static_cast<int32_t>(frame)));
}

}  // namespace station
