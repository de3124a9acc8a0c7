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

class PartFile;
struct TakeOutput;
struct TakeResume;

class PartResume {
  public:
    // identity: the take as the station describes it now.
    PartResume(ResumeIdentity identity, uint64_t frameBytes);

    // How many frames, from the first, every output's part holds as its record says and
    // as received: 0 when any part is new or cannot be continued (why says why, empty
    // for a new part). The frames kept are read once: checked, and fed to the chunk
    // hashes and to each checksum from the first part's frames (feeder[w] == w for the
    // output whose writer feeds its checksum).
    uint64_t continuable(std::vector<TakeOutput>& outputs, const std::vector<std::size_t>& feeder,
                         const TakeResume& resume, std::string& why);
    // Continues after kept frames (as continuable() returned): the parts cut to them, the
    // writers told.
    bool resumeAt(std::vector<TakeOutput>& outputs,
                  std::vector<std::unique_ptr<cine::Writer>>& writers, uint64_t kept,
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
    // Why file's part cannot be continued (its record read into record); empty when it can
    // be or when the part is new.
    std::string notContinuableWhy(const PartFile& file, const TakeResume& resume,
                                  ResumeRecord& record) const;

    ResumeIdentity identity_;
    uint64_t frameBytes_;
    uint32_t chunkFrames_;
    std::unique_ptr<ChunkHasher> hasher_;
    uint64_t lastBytes_ = 0;
    std::chrono::steady_clock::time_point lastTime_;
};
