// Feeds arbitrary "time" replies and record payloads through the checks and conversion a
// download applies. Input: a reply line, a NUL, then the payload bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "transfer/frame_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    if (!nul) return 0;
    const std::string reply(reinterpret_cast<const char*>(data), nul - data);
    const uint8_t* payload = nul + 1;
    const size_t payloadBytes = size - (payload - data);

    // The count a download would have asked for: the chunk the payload could fill.
    for (int64_t requested : {int64_t{1}, int64_t{2}, int64_t{7}, kTimeChunkFrames}) {
        const int recordBytes = time_reply_record_size(reply, requested);
        if (recordBytes == 0) continue;
        if (recordBytes < kMinTimeRecordBytes || recordBytes > kMaxTimeRecordBytes) {
            __builtin_trap();  // a usable reply must never announce an unsafe size
        }
        const size_t count = payloadBytes / static_cast<size_t>(recordBytes);
        std::vector<FrameTime> times;
        const uint32_t year = payloadBytes >= 4
                                  ? trigger_year_start(payload[0] << 24 | payload[1] << 16 |
                                                       payload[2] << 8 | payload[3])
                                  : 0;
        convert_time_records(payload, count, recordBytes, year, times);
        if (times.size() != count) __builtin_trap();
    }
    return 0;
}
