// Per-frame times as the station delivers them in its "time" records, and their
// conversion to the .cine file's time and exposure words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FrameTime {
    uint32_t secs = 0;      // seconds since 1970-01-01 UTC
    uint32_t frac = 0;      // fraction of the second, units of 2^-32 s
    uint32_t exposure = 0;  // exposure, units of 2^-32 s
};

// Frames asked for per "time" request.
constexpr int64_t kTimeChunkFrames = 2000;
// Records are 8, 12 or 28 bytes; anything above this is not a time record we can use,
// and would make the station's number size our receive buffer.
constexpr int kMaxTimeRecordBytes = 256;
constexpr int kMinTimeRecordBytes = 8;

// Seconds since 1970 (UTC) of 00:00:00 on 1 January of the year holding triggerSecs.
uint32_t trigger_year_start(uint32_t triggerSecs);

// One record of recordBytes (>= 8) bytes, big-endian fields.
FrameTime convert_time_record(const uint8_t* record, int recordBytes, uint32_t yearStart);

// Appends count records laid end to end in data (count * recordBytes bytes) to out.
void convert_time_records(const uint8_t* data, size_t count, int recordBytes, uint32_t yearStart,
                          std::vector<FrameTime>& out);

// The record size of a usable "time" reply for requestedCount frames: the reply begins
// "Ok!", its "cnt" equals the request and its "size" lies within 8..kMaxTimeRecordBytes.
// Returns 0 when the reply is not usable.
int time_reply_record_size(const std::string& reply, int64_t requestedCount);
