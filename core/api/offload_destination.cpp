// One destination folder of an offload run: which takes it holds, and recording each good
// copy in its hash list history and its offload record. The command line and the
// application both record through here.
#include <unistd.h>

#include <cstring>
#include <utility>

#include "ReelbayCore.hpp"

namespace reelbay {

TakeIdentity take_identity(const std::string& catalogueFileName, const PhantomClipDetails& details,
                           int64_t totalBytes, const PhantomStationInfo* station) {
    TakeIdentity take;
    // With station info the station's serial is used; without it the serial comes from the clip
    // details and the magazine stays empty.
    take.stationSerial = station ? station->serial : details.serial;
    // magId is a fixed-size array: strnlen bounds the copy, so a magazine filling the whole array
    // with no terminator still ends at its size.
    take.magazine =
        station ? std::string(station->magId, strnlen(station->magId, sizeof station->magId))
                : std::string();
    take.takeName = catalogueFileName;
    take.triggerSecs = details.triggerSecs;
    take.firstFrame = details.firstFrame;
    take.lastFrame = details.lastFrame;
    take.bytes = totalBytes;
    return take;
}

OffloadDestination::OffloadDestination(std::string folder, HashListCreator creator,
                                       std::time_t runStart)
    : folder_(std::move(folder)), creator_(std::move(creator)), runStart_(runStart) {}

OffloadDestination::~OffloadDestination() = default;
OffloadDestination::OffloadDestination(OffloadDestination&&) noexcept = default;
OffloadDestination& OffloadDestination::operator=(OffloadDestination&&) noexcept = default;

bool OffloadDestination::open(std::string& error) {
    // Loads the folder's offload record; a folder without one opens with no entries.
    return record_.load(folder_, error);
}

const OffloadEntry* OffloadDestination::find(const TakeIdentity& take) const {
    return record_.find(take);
}

bool OffloadDestination::holds_verified(const TakeIdentity& take) const {
    const OffloadEntry* had = record_.find(take);
    // find() already passes over entries whose file is gone or whose last check failed; this also
    // needs the copy to have been read back.
    return had && had->verified;
}

bool OffloadDestination::record_copy(const TakeIdentity& take, const PhantomClipDetails& details,
                                     const std::string& file, HashKind kind,
                                     const std::string& hash, bool verified, std::string& error,
                                     std::optional<std::pair<int64_t, int64_t>> range) {
    std::string why;
    // A history that could not be begun is tried again with the next copy.
    if (!history_) {
        auto history = std::make_unique<HashListRun>();
        // The history is begun on the first copy recorded, not when the destination is opened.
        if (history->begin(folder_, creator_, runStart_, why)) history_ = std::move(history);
    }
    // The checksum goes into the history first: when that fails neither a run line nor an entry is
    // written, so the record never lists a copy without it.
    if (!history_ || !history_->add(file, kind, hash, why)) {
        error = "saved, but its checksum could not be recorded: " + why;
        return false;
    }
    // One run line per destination object, written before its first entry; a failed write leaves
    // runRecorded_ false so the next copy tries again.
    if (!runRecorded_) {
        OffloadRunEntry run;
        run.start = runStart_;
        run.toolVersion = creator_.toolVersion;
        char host[256] = {};
        // The buffer is zeroed and one byte held back so the name stays terminated even when cut
        // short; on failure the host stays empty.
        if (::gethostname(host, sizeof host - 1) == 0) run.host = host;
        run.stationModel = creator_.stationModel;
        run.stationSerial = creator_.stationSerial;
        run.magazine = creator_.magazine;
        run.details = creator_.details;
        if (!record_.append_run(run, why)) {
            error = "saved, but the offload record could not be written: " + why;
            return false;
        }
        runRecorded_ = true;
    }
    OffloadEntry entry;
    entry.take = take;
    entry.file = file;
    entry.kind = kind;
    entry.hash = hash;
    entry.verified = verified;
    // The time of recording, which last_check() later compares with check lines to ignore checks
    // of older copies.
    entry.when = std::time(nullptr);
    entry.squeeze = details.squeeze;
    entry.displayAspect = details.displayAspect;
    entry.viewX = details.viewX;
    entry.viewY = details.viewY;
    entry.viewWidth = details.viewWidth;
    entry.viewHeight = details.viewHeight;
    entry.range = range;
    if (!record_.append(entry, why)) {
        error = "saved, but the offload record could not be written: " + why;
        return false;
    }
    return true;
}

}  // namespace reelbay
