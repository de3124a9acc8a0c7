/*
 * Turns the station's per-frame "time" records into FrameTime values in the .cine file's units.
 * time_reply_record_size first checks the reply that announces the records and gives their size.
 * trigger_year_start supplies the year base, because a record only counts hundredths of a second
 * from the start of the trigger's year. convert_time_records then decodes each record in turn.
 */
#include "transfer/frame_time.h"

#include <cstdlib>
#include <ctime>

#include "link/ph16.h"

namespace {

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t be16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}

}  // namespace

uint32_t trigger_year_start(uint32_t triggerSecs) {
    const time_t t = static_cast<time_t>(triggerSecs);
    tm cal{};
    // When the trigger time cannot be broken into calendar fields, 0 is returned, so records are
    // counted from 1970.
    if (gmtime_r(&t, &cal) == nullptr) return 0;
    cal.tm_mon = 0;
    cal.tm_mday = 1;
    cal.tm_hour = 0;
    cal.tm_min = 0;
    cal.tm_sec = 0;
    // Resetting month, day and clock while keeping the year, then converting back as UTC, gives
    // that year's first second.
    return static_cast<uint32_t>(timegm(&cal));
}

FrameTime convert_time_record(const uint8_t* record, int recordBytes, uint32_t yearStart) {
    const uint32_t t = be32(record);
    const uint64_t exposureMicros = be16(record + 4);
    const uint64_t microsInUnit = be16(record + 6) >> 2;
    // Only 12- and 28-byte records carry the two sub-microsecond fractions; 8-byte and other sizes
    // get zero fractions.
    const bool extended = recordBytes == 12 || recordBytes == 28;
    const uint64_t exposureFraction = extended ? be16(record + 8) : 0;
    const uint64_t timeFraction = extended ? be16(record + 10) : 0;

    // The field should stay below 10000; a larger one reaches past the unit, and past the
    // second it belongs in the seconds word, not in a fraction that would wrap.
    const uint64_t unitMicros = uint64_t{t % 100} * 10000 + microsInUnit;
    // Example: t=12399 and a 16383 field give 990000+16383=1006383 µs, so 1 second is carried into
    // secs and micros becomes 6383.
    const uint64_t micros = unitMicros % 1000000;
    const uint64_t e = exposureMicros * 65536 + exposureFraction;

    FrameTime out;
    out.secs = t / 100 + yearStart + static_cast<uint32_t>(unitMicros / 1000000);
    // micros·2^32/10^6 turns microseconds into 2^-32 s, so 500000 µs gives 2^31; the time fraction
    // in 1/65536 µs adds its own share.
    out.frac = static_cast<uint32_t>(((micros << 32) + (timeFraction << 16)) / 1000000);
    // e is in 1/65536 µs, so e·65536/10^6 gives 2^-32 s.
    out.exposure = static_cast<uint32_t>((e << 16) / 1000000);
    return out;
}

void convert_time_records(const uint8_t* data, size_t count, int recordBytes, uint32_t yearStart,
                          std::vector<FrameTime>& out) {
    out.reserve(out.size() + count);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(convert_time_record(data + i * static_cast<size_t>(recordBytes), recordBytes,
                                          yearStart));
    }
}

int time_reply_record_size(const std::string& reply, int64_t requestedCount) {
    // A prefix test: a reply that does not begin "Ok!" is refused.
    if (reply.rfind("Ok!", 0) != 0) return 0;
    // strtoll rather than atoi: the same reading, but a huge number saturates instead of
    // being undefined.
    const long long size = std::strtoll(ph16_value(reply, "size").c_str(), nullptr, 10);
    const long long cnt = std::strtoll(ph16_value(reply, "cnt").c_str(), nullptr, 10);
    if (cnt != requestedCount) return 0;
    if (size < kMinTimeRecordBytes || size > kMaxTimeRecordBytes) return 0;
    return static_cast<int>(size);
}
