// Continuing a take's part files from where an earlier run left them, and the checkpoints
// that make that possible: one take's download uses one PartResume.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cine/writer.h"
#include "transfer/resume_record.h"

struct TakeOutput;
struct TakeResume;

class PartResume {
  public:
    // identity: the take as the station describes it now.
    PartResume(ResumeIdentity identity, uint64_t frameBytes);

    // How many frames, from the first, every output's part holds as its record says and
    // as received: 0 when any part is new or cannot be continued (why says why, empty
    // for a new part).
    uint64_t continuable(std::vector<TakeOutput>& outputs, const TakeResume& resume,
                         std::string& why);
    // Continues after kept frames: the parts cut to them, the writers told, the chunk
    // hashes and each checksum fed from the first part's frames. feeder[w] == w for the
    // output whose writer feeds its checksum.
    bool resumeAt(std::vector<TakeOutput>& outputs,
                  std::vector<std::unique_ptr<cine::Writer>>& writers,
                  const std::vector<std::size_t>& feeder, uint64_t kept,
                  const std::vector<cine::FrameStamp>& stamps);
    // Every part starts empty after its headers; an old record goes.
    bool startOver(std::vector<TakeOutput>& outputs);

    // count frames as received, each stride bytes after the one before.
    void hash(const uint8_t* firstFrame, uint64_t stride, int count);
    // Whether a checkpoint is due: 256 MiB (see checkpoint_bytes) or 5 s since the last.
    bool due(uint64_t bytesDone) const;
    // Flushes every output's frames and records them beside its part.
    void checkpoint(std::vector<TakeOutput>& outputs,
                    std::vector<std::unique_ptr<cine::Writer>>& writers);

  private:
    ResumeIdentity identity_;
    uint64_t frameBytes_;
    uint32_t chunkFrames_;
    std::unique_ptr<ChunkHasher> hasher_;
    uint64_t lastBytes_ = 0;
    std::chrono::steady_clock::time_point lastTime_;
};
