// Saving one take as a .cine file: the part of the download that talks to the station.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "cine/checksum.h"
#include "link/station_wait.h"
#include "transfer/part_file.h"

// Frames fetched per request and appended per step.
constexpr int kBatchFrames = 16;
// Single-frame raw-Ethernet retry passes at most before the TCP path takes over a batch
// (fewer when retries stop paying, see LossyPathPolicy).
constexpr int kRetryPasses = 3;

// How the frames of the most recent download came in: how many took single-frame
// raw-Ethernet retries, and how many were read over TCP in the end. Written by each
// download as it goes; the offload tool reports it after a take.
struct DownloadStats {
    uint64_t frames = 0;   // frames fetched
    uint64_t retried = 0;  // frames that needed a single-frame "ximg" retry
    uint64_t tcp = 0;      // frames read over TCP ("img")
    uint64_t drops = 0;    // stream packets the capture had no room for
    bool tcpRest = false;  // the raw path stopped paying: the rest of the take came over TCP
};
DownloadStats last_download_stats();

// Where the frames of a batch are put together: in a buffer written to the file with one
// call per batch (the default), or straight in the file's pages, mapped batch by batch.
// For measuring the two side by side.
enum class FramePlacement { BatchBuffer, FilePages };
void set_frame_placement(FramePlacement placement);

// Progress of a take's transfer: fraction of its frame bytes done (0..1) and the average
// speed since the frames began in MiB/s. Called on the downloading thread.
using TransferProgress = std::function<void(float fraction, float speedMBps)>;

// Opens a data session, reads the take's settings and frame times, creates file and writes
// the take to it. Returns 0, -2 (no session), -5 (file error), -6 (take unreadable or
// transfer broken) or -8 (stopped). Leaves the file in place on failure: the caller
// discards it.
int download_cine(int takeNumber, PartFile& file, const TransferProgress& progress);

// One file a take is written to. With sum set, every byte of the finished file goes into it
// in file order while the take streams; streamed then says whether it covers the finished
// file exactly. result is that file's own outcome (0, -5).
struct TakeOutput {
    PartFile* file = nullptr;
    cine::Checksum* sum = nullptr;
    bool streamed = false;
    int result = 0;
    // A checkpoint of frames on disk stands beside the part: worth keeping when the take
    // ends early.
    bool checkpointed = false;
};

// A download that may continue part files left by an earlier run of the same take, and
// keeps checkpoints (the frames flushed, with their chunk hashes) beside its part files
// for a later run to continue from.
struct TakeResume {
    std::string stationSerial;
    std::string magazine;
    std::string takeName;
    bool allowed = true;  // false: every part starts over (checkpoints are still kept)
    // Only these frames (first, last) of the take, as the station numbers them.
    std::optional<std::pair<int64_t, int64_t>> range;
    // Continuing from frame records already in the part files: fraction of the take there.
    std::function<void(double fraction)> resumed;
    // A part file was there but is not continued, and why.
    std::function<void(const std::string& why)> startedOver;
};

// The same as download_cine into every output from the same received bytes: the station
// is read once. An output whose file fails stops being written and gets -5; the others go
// on. Returns 0 when at least one output is complete (check each result), -5 when none
// is, or the take's own failure (-2, -6, -8).
int download_cine_to(int takeNumber, std::vector<TakeOutput>& outputs,
                     const TransferProgress& progress, const TakeResume* resume = nullptr);

// Runs body with the take number of catalogue entry index the way every download runs:
// its stop requests settled, the camera lock taken (a stop ends the wait for it), stops
// watched in every wait on the station. Returns body's result (-2 and -6 become -8 when a
// stop came), or -1 for an index not in the catalogue, -8 when stopped while waiting.
int run_download(int32_t index, const std::function<int(int takeNumber)>& body);

// What ended the most recent download's last failed wait on the station: a time-out (with
// the wait and its length), a stop, a closed connection; Ready when none failed.
// describe_wait_failure() turns it into words ("timed out after 60 s waiting for ...").
WaitFailure last_download_wait();
