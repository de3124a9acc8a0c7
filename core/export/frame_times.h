// The frame times CSV an export writes beside its files: one row per exported frame with
// its number, its UTC time, its offset from the trigger and its exposure.
#pragma once

#include <cstdint>
#include <string>

#include "cine/reader.h"

struct FrameTimeRow {
    int64_t frame = 0;            // relative to the trigger (the trigger frame is 0)
    int64_t utcMicroseconds = 0;  // since 1970-01-01 UTC, rounded to the microsecond
    int64_t fromTriggerNs = 0;    // nanoseconds after the trigger (negative before it)
    int64_t exposureNs = 0;
    bool synthesised = false;  // computed from the trigger time and the frame rate
};

// The row of the file's frame index (0 = its first frame). A file without camera times (no
// exposure table) has times synthesised from its rate when it was downloaded, or none at
// all: those are computed here the same way; both are marked synthesised.
FrameTimeRow frame_time_row(const cine::Reader& reader, uint32_t index);

// "frame,utc,seconds_from_trigger,exposure_us,time_source"
std::string frame_times_header();
// "-5,2023-11-14T22:13:20.245000Z,-0.005000000,990.000,camera"
std::string frame_times_line(const FrameTimeRow& row);
// "2023-11-14T22:13:20.245000Z"
std::string iso_utc_microseconds(int64_t utcMicroseconds);
