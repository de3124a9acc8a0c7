// Fetching a take's per-frame times over a data session ("time" requests).
#pragma once

#include <cstdint>
#include <vector>

#include "transfer/frame_time.h"

struct Session;

enum class FrameTimesResult {
    Available,  // every chunk arrived; times hold one entry per frame
    Refused,    // the station refused cleanly; the session is still in step
    // The station answered in a way that may leave bytes on the data connection (an "Ok!"
    // reply we cannot use, a payload cut short, a failed exchange): the session is out of
    // step and must not be used for frames.
    Unsynced,
};

// Asks for the times of frames first..last in chunks of kTimeChunkFrames and converts
// them. On anything but Available, times is left empty.
FrameTimesResult fetch_frame_times(Session& session, int takeNumber, int64_t first, int64_t last,
                                   uint32_t yearStart, std::vector<FrameTime>& times);
