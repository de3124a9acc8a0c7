/*
 * Collects the per-frame times of frames first..last by sending one "time" request per chunk on
 * the command connection and reading that chunk's binary records from the data connection.
 * time_reply_record_size derives the record size from each reply, and convert_time_records turns
 * the records into FrameTime entries in times. The first failing chunk ends the call with times
 * empty.
 */
#include "transfer/time_request.h"

#include <algorithm>
#include <string>

#include "link/ph16.h"
#include "transfer/session.h"

FrameTimesResult fetch_frame_times(Session& session, int takeNumber, int64_t first, int64_t last,
                                   uint32_t yearStart, std::vector<FrameTime>& times) {
    times.clear();
    std::vector<uint8_t> records;
    // The last chunk takes the remainder: first 10 and last 14 make a single chunk of 5 whenever
    // kTimeChunkFrames is at least 5.
    for (int64_t start = first; start <= last; start += kTimeChunkFrames) {
        const int64_t count = std::min(last + 1 - start, kTimeChunkFrames);
        const std::string request = "time {cine:" + std::to_string(takeNumber) +
                                    ", start:" + std::to_string(start) +
                                    ", cnt:" + std::to_string(count) + ", from:mag}";
        std::string reply;
        // Stays Unsynced unless the reply was not "Ok!" and yielded no record size, which is a
        // clean Refused.
        FrameTimesResult failure = FrameTimesResult::Unsynced;
        if (ph16_command(session.cmdSock, request, reply)) {
            if (reply.rfind("Ok!", 0) != 0) failure = FrameTimesResult::Refused;
            // Zero means this reply announces nothing to read from the data connection.
            const int recordBytes = time_reply_record_size(reply, count);
            if (recordBytes != 0) {
                // Bounded: count <= 2000 and recordBytes <= kMaxTimeRecordBytes.
                records.resize(static_cast<size_t>(count) * recordBytes);
                if (recv_exact(session.dataSock, records.data(), records.size())) {
                    convert_time_records(records.data(), static_cast<size_t>(count), recordBytes,
                                         yearStart, times);
                    continue;
                }
                // A short or failed read leaves an unknown number of record bytes on the data
                // connection.
                failure = FrameTimesResult::Unsynced;
            }
        }
        // Chunks already converted are dropped too, so a failure never leaves a partial list.
        times.clear();
        return failure;
    }
    return FrameTimesResult::Available;
}
