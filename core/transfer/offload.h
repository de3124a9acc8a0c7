// A verified offload of one take to one or two destinations: the take streams once, each
// file is hashed as it is written, read back from its storage and only then given its
// final name.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cine/checksum.h"
#include "transfer/download.h"
#include "transfer/part_file.h"

struct OffloadOutcome {
    int code = 0;           // 0, -5 (file error), -9 (read back differently), or the take's
    bool verified = false;  // the read-back matched
    std::string hash;       // of the file as written, lowercase hex
    std::string message;    // why it failed
    std::string keptAs;     // where a file that read back differently was kept
};

// How far a destination's read-back is: fraction of the file read (0..1) and its speed in
// MB/s of 1,048,576 bytes (see read_back).
using CopyCheckProgress = std::function<void(float fraction, float speedMBps)>;

// The files of one take, from its transfer to their final names, in three steps:
// download() streams the take into a part file per destination; check(i) hashes
// destination i (when the hash did not come with the bytes) and reads it back; finish()
// gives the good copies their names. check() of different destinations may run at the same
// time on different threads, and need not run on the thread holding the camera lock.
class TakeCopies {
  public:
    TakeCopies(std::vector<std::string> paths, cine::HashKind kind);
    // The same, continuing part files an earlier run left (see TakeResume); a take that
    // ends early keeps its part files and their checkpoints for the next run.
    TakeCopies(std::vector<std::string> paths, cine::HashKind kind, TakeResume resume);
    // Removes every part file not yet given its name.
    ~TakeCopies();
    TakeCopies(const TakeCopies&) = delete;
    TakeCopies& operator=(const TakeCopies&) = delete;

    size_t size() const { return paths_.size(); }
    const std::string& path(size_t i) const { return paths_[i]; }

    // Streams take takeNumber into every destination (download_cine_to). Returns 0 when at
    // least one destination got a complete file, else the first failure; a failure of the
    // take itself (-2, -6, -8) becomes every outcome's and the files are gone (kept for
    // continuing when made with a TakeResume).
    int download(int takeNumber, const TransferProgress& progress);
    // Whether destination i got a complete file that check(i) is to look at.
    bool written(size_t i) const;
    // Destination i's checksum and, with verify, its read-back (stop is asked between
    // steps; started is called as the read-back begins). False when stopped; the outcome
    // says how it went otherwise.
    bool check(size_t i, bool verify, const std::function<bool()>& stop,
               const std::function<void()>& started, const CopyCheckProgress& progress);
    // After the checks: when stopped, every file is removed and every outcome becomes -8.
    // Otherwise a copy that read back differently is kept as NAME.verify-failed, the good
    // ones get their names, the rest are removed. Returns 0 when at least one destination
    // holds a good copy, else the first failure.
    int finish(bool stopped);

    const std::vector<OffloadOutcome>& outcomes() const { return outcomes_; }

  private:
    std::vector<std::string> paths_;
    cine::HashKind kind_;
    cine::Checksum sum_;  // the destinations get the same bytes: one checksum
    std::vector<std::unique_ptr<PartFile>> files_;
    std::vector<TakeOutput> outputs_;
    std::vector<OffloadOutcome> outcomes_;
    std::vector<std::string> readHashes_;
    std::optional<TakeResume> resume_;
};

// Called when the read-back of destination starts.
using VerifyStarted = std::function<void(int destination)>;

// Saves take takeNumber to every path, each destination checked in turn on this thread.
// Returns 0 when at least one destination holds a good copy (see each outcome), otherwise
// the first failure. verifyProgress reports each destination's read-back (see read_back).
int offload_take(int takeNumber, const std::vector<std::string>& paths, cine::HashKind kind,
                 bool verify, std::vector<OffloadOutcome>& outcomes,
                 const TransferProgress& progress, const VerifyStarted& verifyStarted = {},
                 const CopyCheckProgress& verifyProgress = {});
