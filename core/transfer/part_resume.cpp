/*
 * Decides whether a take's part files can go on from an earlier run, and writes the checkpoints
 * that make that possible. continuable() reads each active part's record, verifies the other
 * parts, then reads the first continuable part once and feeds its good chunks to hasher_ and the
 * checksums. The caller follows with resumeAt() for the frames kept, or with startOver(). While
 * receiving, hash() feeds hasher_, and due() and checkpoint() share lastBytes_ and lastTime_ to
 * decide when to write records.
 */
#include "transfer/part_resume.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

#include "cine/format.h"
#include "platform/io_pacing.h"
#include "transfer/download.h"

namespace {

constexpr auto kCheckpointInterval = std::chrono::seconds(5);

// Called only once the identities differ, so checks go from broadest to narrowest; the fallback
// covers what remains: frameBytes, prefixBytes or recordBytes.
std::string identity_differs(const ResumeIdentity& had, const ResumeIdentity& now) {
    if (had.stationSerial != now.stationSerial || had.magazine != now.magazine) {
        return "it was written from another station or magazine";
    }
    if (had.takeName != now.takeName) return "it holds another take";
    if (had.triggerSecs != now.triggerSecs || had.triggerMicros != now.triggerMicros) {
        return "the take's trigger time has changed";
    }
    if (had.first != now.first || had.last != now.last) return "it holds other frames";
    return "the take's frame size or layout has changed";
}

}  // namespace

std::string PartResume::notContinuableWhy(const PartFile& file, const TakeResume& resume,
                                          ResumeRecord& record) const {
    // A part not held before has nothing to continue; its reason is empty unless notKeptWhy()
    // gives one.
    if (!file.heldBefore()) {
        return file.notKeptWhy().empty() ? std::string() : "its part file was " + file.notKeptWhy();
    }
    if (!resume.allowed) return "continuing was turned off";
    // record is filled only on Ok, and it is compared with the identity the station gives now, so
    // any change to the take refuses the part.
    switch (read_resume_record(resume_record_path(file.path()), record)) {
        case ResumeRecordRead::Missing:
            return "its part file has no resume record";
        case ResumeRecordRead::Damaged:
            return "its part file's resume record is damaged";
        case ResumeRecordRead::Ok:
            break;
    }
    if (!(record.identity == identity_)) {
        return "its part file does not match the take: " +
               identity_differs(record.identity, identity_);
    }
    return {};
}

// The number of frames that fill resume_chunk_bytes(), kept within 1 and the uint32_t maximum: 64
// MiB of 8 MiB frames gives 8, a 100 MiB frame still gives 1, and frameBytes 0 divides by 1.
PartResume::PartResume(ResumeIdentity identity, uint64_t frameBytes)
    : identity_(std::move(identity)),
      frameBytes_(frameBytes),
      chunkFrames_(static_cast<uint32_t>(
          std::clamp<uint64_t>(resume_chunk_bytes() / std::max<uint64_t>(frameBytes, 1), 1,
                               std::numeric_limits<uint32_t>::max()))),
      lastTime_(std::chrono::steady_clock::now()) {}

uint64_t PartResume::continuable(std::vector<TakeOutput>& outputs,
                                 const std::vector<std::size_t>& feeder, const TakeResume& resume,
                                 std::string& why) {
    why.clear();
    // First what the records say of every part; then the frames.
    std::vector<ResumeRecord> records(outputs.size());
    std::size_t source = outputs.size();
    bool startOver = false;
    for (std::size_t w = 0; w < outputs.size(); ++w) {
        if (outputs[w].result != 0) continue;
        // Why the part cannot be continued; empty when it can be, or when it is new.
        const std::string partWhy = notContinuableWhy(*outputs[w].file, resume, records[w]);
        // All parts must go on from one frame count, so one refused or new part sends every part
        // back to the start.
        if (!partWhy.empty() || !outputs[w].file->heldBefore()) {
            if (!partWhy.empty()) why = partWhy;  // the last part's reason is told
            startOver = true;
        } else if (source == outputs.size()) {
            source = w;
        }
    }
    // This also returns 0 when no output is active.
    if (startOver || source == outputs.size()) return 0;
    // Every other part is checked on its own; the first is checked last, no further than
    // the others hold, and its frames, read once, go into the chunk hashes and the
    // checksums as if just received.
    uint64_t limit = std::numeric_limits<uint64_t>::max();
    // The source keeps no chunk beyond the fewest frames any other part verifies; with no other
    // active part, limit stays at the maximum.
    for (std::size_t w = source + 1; w < outputs.size(); ++w) {
        if (outputs[w].result == 0)
            limit = std::min(limit, verified_frames(outputs[w].file->fd(), records[w]));
    }
    // New hashes must line up with the recorded chunks, so the record's chunk size replaces the
    // constructor's, also for later checkpoints and startOver().
    chunkFrames_ = records[source].chunkFrames;
    hasher_ = std::make_unique<ChunkHasher>(chunkFrames_);
    const uint64_t recordBytes = identity_.recordBytes;
    const GoodChunk feed = [&](const uint8_t* frameRecords, uint64_t count, uint64_t digest) {
        // A whole chunk's hash is the one just checked; the last chunk may be cut short
        // and continues to fill.
        if (count == chunkFrames_) {
            // With chunkFrames_ 8 and 20 frames kept, chunks of 8 and 8 go in by digest; the last
            // 4 are rehashed one by one so the next frame received continues that chunk.
            hasher_->addChunk(digest);
        } else {
            hash(frameRecords + cine::kAnnotationSize, recordBytes, static_cast<int>(count));
        }
        for (std::size_t w = 0; w < outputs.size(); ++w) {
            if (outputs[w].result == 0 && outputs[w].sum && feeder[w] == w)
                outputs[w].sum->update(frameRecords, count * recordBytes);
        }
    };
    const uint64_t kept =
        limit == 0 ? 0 : verified_frames(outputs[source].file->fd(), records[source], limit, feed);
    if (kept == 0) why = "its part file's frames do not match what was received";
    return kept;
}

bool PartResume::resumeAt(std::vector<TakeOutput>& outputs,
                          std::vector<std::unique_ptr<cine::Writer>>& writers, uint64_t kept,
                          const std::vector<cine::FrameStamp>& stamps) {
    for (std::size_t w = 0; w < outputs.size(); ++w) {
        if (outputs[w].result != 0) continue;
        // Each part is cut to its header plus kept whole records: prefixBytes 4096, recordBytes
        // 1000 and kept 3 give 7096. The first failure returns with later parts untouched.
        if (::ftruncate(outputs[w].file->fd(),
                        static_cast<off_t>(identity_.prefixBytes + kept * identity_.recordBytes)) !=
                0 ||
            !writers[w]->resumeAt(static_cast<uint32_t>(kept), stamps.data())) {
            return false;
        }
    }
    lastBytes_ = kept * frameBytes_;
    lastTime_ = std::chrono::steady_clock::now();
    for (TakeOutput& output : outputs)
        output.checkpointed = output.result == 0;  // its record still holds
    return true;
}

bool PartResume::startOver(std::vector<TakeOutput>& outputs) {
    hasher_ = std::make_unique<ChunkHasher>(chunkFrames_);
    for (TakeOutput& output : outputs) {
        if (output.result != 0) continue;
        ::unlink(resume_record_path(output.file->path()).c_str());
        if (::ftruncate(output.file->fd(), static_cast<off_t>(identity_.prefixBytes)) != 0) {
            return false;
        }
    }
    return true;
}

void PartResume::hash(const uint8_t* firstFrame, uint64_t stride, int count) {
    if (!hasher_) return;
    for (int i = 0; i < count; ++i)
        hasher_->add(firstFrame + static_cast<uint64_t>(i) * stride, frameBytes_);
}

bool PartResume::due(uint64_t bytesDone) const {
    // The byte difference saturates at 0. With lastBytes_ 512 MiB and bytesDone 700 MiB it is 188
    // MiB, under the default 256 MiB, so only the 5 s bound applies.
    return bytesDone - std::min(bytesDone, lastBytes_) >= checkpoint_bytes() ||
           std::chrono::steady_clock::now() - lastTime_ >= kCheckpointInterval;
}

void PartResume::checkpoint(std::vector<TakeOutput>& outputs,
                            std::vector<std::unique_ptr<cine::Writer>>& writers) {
    if (!hasher_) return;
    const uint64_t frames = hasher_->frames();
    if (frames == 0) return;  // nothing to continue from
    ResumeRecord record;
    record.identity = identity_;
    record.chunkFrames = chunkFrames_;
    record.framesOnDisk = frames;
    record.chunks = hasher_->hashes();
    for (std::size_t w = 0; w < outputs.size(); ++w) {
        // A part whose writer holds other than the hashed frames, or that fails to flush, keeps
        // its previous record and checkpointed flag.
        if (outputs[w].result != 0 || writers[w]->written() != frames) continue;
        // The frames first, then the record that vouches for them.
        if (!writers[w]->flush() || ::fdatasync(outputs[w].file->fd()) != 0) continue;
        pace_flush(outputs[w].file->fd());
        if (write_resume_record(resume_record_path(outputs[w].file->path()), record))
            outputs[w].checkpointed = true;
    }
    // The interval restarts even when no record was written, so failing parts are retried next
    // interval, not on every call.
    lastBytes_ = frames * frameBytes_;
    lastTime_ = std::chrono::steady_clock::now();
}
