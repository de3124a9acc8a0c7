/*
 * Builds one frame-times CSV row per frame from the reader's trigger time, per-frame camera times
 * and exposures. When those tables do not reach a frame, it falls back to a time derived from the
 * trigger and frame rate, and to the setup's exposure. Times are carried as 32.32 fixed-point
 * seconds and converted with integer rounding. Text is formatted with integer arithmetic, so the
 * output does not depend on the locale.
 */
#include "export/frame_times.h"

#include <cstdio>
#include <ctime>

#include "cine/take_fields.h"

namespace {

// A time word pair as 2^-32 s units since 1970.
__int128 units(cine::TimeWords t) {
    return (static_cast<__int128>(t.secs) << 32) | t.frac;
}

// value / 2^32 * scale, rounded to the nearest integer (halves away from zero).
int64_t scaled(__int128 value, int64_t scale) {
    const __int128 v = value * scale;
    const __int128 half = __int128{1} << 31;
    // Rounds the magnitude and puts the sign back, so halves move away from zero: value 2^31 (half
    // a second) with scale 1000000 gives 500000.
    return static_cast<int64_t>(v >= 0 ? (v + half) >> 32 : -((-v + half) >> 32));
}

// "-0.005000000" from nanoseconds; "990.000" from nanoseconds as microseconds: fixed
// decimals with integer arithmetic, whatever the process locale.
std::string fixed(int64_t value, int64_t unit, int decimals) {
    const bool negative = value < 0;
    // Negated as unsigned so the most negative int64 still has a magnitude.
    const uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char text[48];
    std::snprintf(text, sizeof text, "%s%llu.%0*llu", negative ? "-" : "",
                  static_cast<unsigned long long>(v / static_cast<uint64_t>(unit)), decimals,
                  static_cast<unsigned long long>(v % static_cast<uint64_t>(unit)));
    return text;
}

}  // namespace

FrameTimeRow frame_time_row(const cine::Reader& reader, uint32_t index) {
    FrameTimeRow row;
    row.frame = int64_t{reader.firstImage()} + index;
    const cine::TimeWords trigger{reader.triggerSecs(), reader.triggerFrac()};
    cine::TimeWords time;
    // A camera time is used only when index is below half the times table's size. Otherwise the
    // time comes from the trigger, the frame rate and the frame number.
    if (reader.hasTimes() && index < reader.times().size() / 2) {
        time = reader.frameTime(index);
    } else {
        // Fraction to whole microseconds, truncated: frac 2^31 gives 500000.
        const auto micros = static_cast<uint32_t>((uint64_t{trigger.frac} * 1000000) >> 32);
        time = cine::synthesized_frame_time(trigger.secs, micros, reader.frameRate(), row.frame);
    }
    // Exposure is judged apart from time, so a frame with a camera time is still marked
    // synthesised when the exposures table does not reach it.
    row.synthesised = !reader.hasExposures() || index >= reader.exposures().size();
    row.utcMicroseconds = scaled(units(time), 1000000);
    row.fromTriggerNs = scaled(units(time) - units(trigger), 1000000000);
    row.exposureNs = row.synthesised ? int64_t{reader.exposureNs()}
                                     : scaled(reader.exposures()[index], 1000000000);
    return row;
}

std::string frame_times_header() {
    return "frame,utc,seconds_from_trigger,exposure_us,time_source";
}

std::string iso_utc_microseconds(int64_t utcMicroseconds) {
    int64_t secs = utcMicroseconds / 1000000;
    int64_t micros = utcMicroseconds % 1000000;
    // Floor division for times before 1970: -1 µs becomes second -1 and 999999 µs, printed as
    // 1969-12-31T23:59:59.999999Z.
    if (micros < 0) micros += 1000000, secs -= 1;
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long long>(micros));
    return text;
}

std::string frame_times_line(const FrameTimeRow& row) {
    return std::to_string(row.frame) + "," + iso_utc_microseconds(row.utcMicroseconds) + "," +
           fixed(row.fromTriggerNs, 1000000000, 9) + "," + fixed(row.exposureNs, 1000, 3) + "," +
           (row.synthesised ? "synthesised" : "camera");
}
