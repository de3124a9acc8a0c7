// What a download puts into a .cine file's free-text, trigger and time fields, so that
// every file written from a station take is the same.
#pragma once

#include <cstdint>
#include <string>

namespace cine {

// Appended to the description when the station gave no frame times.
inline constexpr const char kSynthesizedTimesNote[] =
    " Frame times synthesized from frame rate (camera gave none).";

// "Downloaded by Reelbay from CineMag take <takeNumber + 1>[ (<cameraModel>)], P10 as
// stored on the mag." plus kSynthesizedTimesNote when !cameraTimes. takeNumber is the
// number in the take's PH16 name (0 for "fc0").
std::string download_description(int takeNumber, const std::string& cameraModel, bool cameraTimes);

// Trigger fraction word (units of 2^-32 s) from the station's microsecond part:
// (microseconds * 2^32) / 1000000 in unsigned 64-bit arithmetic, low 32 bits.
uint32_t trigger_fraction(int64_t microseconds);

// A time as stored in the time block.
struct TimeWords {
    uint32_t secs = 0;  // seconds since 1970-01-01 UTC
    uint32_t frac = 0;  // fraction of a second, units of 2^-32 s
};

// Time of frame frameNumber (absolute, negative before the trigger) when the station gave
// none: trigger + frameNumber / frameRate (no offset when frameRate <= 0). Times before
// 1970 or after 2106 are clamped to the ends of the 32-bit range.
TimeWords synthesized_frame_time(uint32_t triggerSecs, uint32_t triggerMicroseconds,
                                 double frameRate, int64_t frameNumber);

}  // namespace cine
