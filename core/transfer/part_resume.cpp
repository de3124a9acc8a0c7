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
// Frames are read back for a continued part in runs of about this many bytes.
constexpr uint64_t kReadRun = 8u << 20;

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

bool read_all(int fd, uint8_t* out, uint64_t length, uint64_t offset) {
    uint64_t got = 0;
    while (got < length) {
        const ssize_t n =
            ::pread(fd, out + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pace_read(fd, static_cast<uint64_t>(n));
        got += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

PartResume::PartResume(ResumeIdentity identity, uint64_t frameBytes)
    : identity_(std::move(identity)),
      frameBytes_(frameBytes),
      chunkFrames_(static_cast<uint32_t>(std::clamp<uint64_t>(
          resume_chunk_bytes() / std::max<uint64_t>(frameBytes, 1), 1,
          std::numeric_limits<uint32_t>::max()))),
      lastTime_(std::chrono::steady_clock::now()) {}

uint64_t PartResume::continuable(std::vector<TakeOutput>& outputs, const TakeResume& resume,
                                 std::string& why) {
    why.clear();
    uint64_t kept = std::numeric_limits<uint64_t>::max();
    for (TakeOutput& output : outputs) {
        if (output.result != 0) continue;
        PartFile& file = *output.file;
        if (!file.heldBefore()) {
            if (!file.notKeptWhy().empty()) why = "its part file was " + file.notKeptWhy();
            kept = 0;
            continue;
        }
        if (!resume.allowed) {
            why = "continuing was turned off";
            kept = 0;
            continue;
        }
        ResumeRecord record;
        switch (read_resume_record(resume_record_path(file.path()), record)) {
            case ResumeRecordRead::Missing:
                why = "its part file has no resume record";
                kept = 0;
                continue;
            case ResumeRecordRead::Damaged:
                why = "its part file's resume record is damaged";
                kept = 0;
                continue;
            case ResumeRecordRead::Ok:
                break;
        }
        if (!(record.identity == identity_)) {
            why = "its part file does not match the take: " +
                  identity_differs(record.identity, identity_);
            kept = 0;
            continue;
        }
        const uint64_t good = verified_frames(file.fd(), record);
        if (good == 0) why = "its part file's frames do not match what was received";
        chunkFrames_ = record.chunkFrames;
        kept = std::min(kept, good);
    }
    return kept == std::numeric_limits<uint64_t>::max() ? 0 : kept;
}

bool PartResume::resumeAt(std::vector<TakeOutput>& outputs,
                          std::vector<std::unique_ptr<cine::Writer>>& writers,
                          const std::vector<std::size_t>& feeder, uint64_t kept,
                          const std::vector<cine::FrameStamp>& stamps) {
    hasher_ = std::make_unique<ChunkHasher>(chunkFrames_);
    const uint64_t record = identity_.recordBytes;
    int source = -1;
    for (std::size_t w = 0; w < outputs.size(); ++w) {
        if (outputs[w].result != 0) continue;
        if (::ftruncate(outputs[w].file->fd(), static_cast<off_t>(identity_.prefixBytes +
                                                                  kept * record)) != 0 ||
            !writers[w]->resumeAt(static_cast<uint32_t>(kept), stamps.data())) {
            return false;
        }
        if (source < 0) source = outputs[w].file->fd();
    }
    if (source < 0) return false;
    // The frames kept go into the chunk hashes and the checksums as if just received.
    const uint64_t perRun = std::max<uint64_t>(1, kReadRun / record);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[perRun * record]);
    if (!buffer) return false;
    for (uint64_t at = 0; at < kept; at += perRun) {
        const uint64_t n = std::min(perRun, kept - at);
        if (!read_all(source, buffer.get(), n * record, identity_.prefixBytes + at * record)) {
            return false;
        }
        hash(buffer.get() + cine::kAnnotationSize, record, static_cast<int>(n));
        for (std::size_t w = 0; w < outputs.size(); ++w) {
            if (outputs[w].result == 0 && outputs[w].sum && feeder[w] == w)
                outputs[w].sum->update(buffer.get(), n * record);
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
        if (outputs[w].result != 0 || writers[w]->written() != frames) continue;
        // The frames first, then the record that vouches for them.
        if (!writers[w]->flush() || ::fdatasync(outputs[w].file->fd()) != 0) continue;
        pace_flush(outputs[w].file->fd());
        if (write_resume_record(resume_record_path(outputs[w].file->path()), record))
            outputs[w].checkpointed = true;
    }
    lastBytes_ = frames * frameBytes_;
    lastTime_ = std::chrono::steady_clock::now();
}
