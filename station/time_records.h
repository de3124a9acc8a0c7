// The "time" request's per-frame records: big-endian, 8, 12 or 28 bytes each.
//
//   0-3   u32 time since 00:00:00 UTC on 1 January of the trigger's year, 10 ms units
//   4-5   u16 exposure, whole microseconds
//   6-7   u16 microseconds within the 10 ms unit, shifted left by 2
//   8-9   u16 exposure, fraction of a microsecond in 1/65536 (12- and 28-byte records)
//   10-11 u16 time, fraction of a microsecond in 1/65536 (12- and 28-byte records)
//   12-15 i32 frame number (28-byte records; the rest of those is zero)
#pragma once

#include <cstdint>

#include "take_definition.h"

namespace station {

// One frame's time and exposure, finer than any record holds.
struct FrameStamp {
    int64_t secs = 0;           // seconds since 1970-01-01 UTC
    int64_t subUnits = 0;       // within that second, 1/65536 µs (0 ... 65536e6 - 1)
    int64_t exposureUnits = 0;  // 1/65536 µs
};

constexpr int64_t kStampUnitsPerSecond = 65536LL * 1000000;

// The time of frame `frame` of a simulated take: trigger + frame / rate, and its exposure.
FrameStamp scene_frame_stamp(const TakeSpec& take, int64_t frame);

// A stamp from the .cine words: fraction and exposure in 2^-32 s.
FrameStamp stamp_from_cine_words(uint32_t secs, uint32_t frac, uint32_t exposure);

// 00:00:00 UTC on 1 January of the year that holds secs (seconds since 1970).
int64_t year_start(int64_t secs);

// Writes one record of `size` bytes (8, 12 or 28) for frame number `frame` stamped `stamp`,
// its time counted from yearStart. Times before yearStart are written as 0.
void encode_time_record(const FrameStamp& stamp, int64_t frame, int64_t yearStart, int size,
                        uint8_t* out);

}  // namespace station
