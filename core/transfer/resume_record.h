// What lets a take that stopped part-way continue later: a small record beside its part
// file (NAME.cine.part.resume) naming the take, the frames safely on disk and a hash of
// every chunk of frames as received, so a later run can check the part's frames against
// it and fetch only what is missing or does not match.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <xxhash.h>

// The take a part file holds, as the station described it when the part was written.
struct ResumeIdentity {
    std::string stationSerial;
    std::string magazine;
    std::string takeName;
    int64_t triggerSecs = 0;
    int64_t triggerMicros = 0;
    int64_t first = 0;  // first and last frame written, as the station numbers them
    int64_t last = 0;
    uint64_t frameBytes = 0;
    uint64_t prefixBytes = 0;  // file bytes before the first frame record
    uint64_t recordBytes = 0;  // file bytes per frame record
    bool operator==(const ResumeIdentity&) const = default;
};

struct ResumeRecord {
    ResumeIdentity identity;
    uint32_t chunkFrames = 1;      // frames hashed together
    uint64_t framesOnDisk = 0;     // frames flushed to the part file
    std::vector<uint64_t> chunks;  // xxh64 of each chunk's frame data; the last may be partial
};

std::string resume_record_path(const std::string& partPath);

// Written to a temporary file, flushed and renamed over the record, the folder flushed.
bool write_resume_record(const std::string& path, const ResumeRecord& record);

enum class ResumeRecordRead { Ok, Missing, Damaged };
ResumeRecordRead read_resume_record(const std::string& path, ResumeRecord& record);

// The chunk hashes of frames in the order they are received.
class ChunkHasher {
  public:
    explicit ChunkHasher(uint32_t chunkFrames);
    ~ChunkHasher();
    ChunkHasher(const ChunkHasher&) = delete;
    ChunkHasher& operator=(const ChunkHasher&) = delete;

    void add(const uint8_t* frame, uint64_t frameBytes);
    // A whole chunk whose frames hashed to digest, between whole chunks.
    void addChunk(uint64_t digest);
    uint64_t frames() const { return frames_; }
    // Every finished chunk's hash, then the unfinished chunk's so far (if it has frames).
    std::vector<uint64_t> hashes() const;

  private:
    uint32_t chunkFrames_;
    uint64_t frames_ = 0;
    uint32_t inChunk_ = 0;
    std::vector<uint64_t> done_;
    XXH64_state_t* state_;
};

// The frames of the part open as fd that match record, counted from the first: whole
// chunks up to the first that differs (or cannot be read), and no chunk that ends past
// limit frames. Every frame record's annotation is checked too. The part is read once,
// in order, each frame hashed as soon as it is in: each chunk found good is handed to
// good (its frame records, annotation and frame data, back to back, and their hash)
// before the next is read.
using GoodChunk = std::function<void(const uint8_t* records, uint64_t count, uint64_t digest)>;
uint64_t verified_frames(int fd, const ResumeRecord& record,
                         uint64_t limit = std::numeric_limits<uint64_t>::max(),
                         const GoodChunk& good = {});

// Chunk and checkpoint sizes: 64 MiB and 256 MiB unless REELBAY_RESUME_CHUNK_BYTES /
// REELBAY_CHECKPOINT_BYTES say otherwise (tests keep their takes small).
uint64_t resume_chunk_bytes();
uint64_t checkpoint_bytes();
