// What an offload report says: the production, the station and magazine, the destinations,
// each take with its copies, the totals and whether the magazine is safe to erase. Made
// from a run's events as it goes (RunReportRecorder) or afterwards from a folder's offload
// record and hash list history (folder_report), which merges every run into the folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ReelbayCore.hpp"

namespace reelbay::report {

// One copy of a take in one destination.
struct ReportCopy {
    size_t destination = 0;  // index into OffloadReport::destinations
    std::string file;
    std::string hashKind;  // "xxh64"
    std::string hash;
    bool verified = false;  // read back and compared
    bool skipped = false;   // the folder held it already: nothing written
    bool failed = false;
    std::string reason;       // why it failed or was skipped
    double speedMBps = 0;     // decimal MB/s of the download, 0 when unknown
    std::time_t when = 0;
};

struct ReportTake {
    std::string fileName;  // as the catalogue names it
    std::string takeName;
    uint32_t width = 0, height = 0;
    double frameRate = 0;
    int64_t firstFrame = 0, lastFrame = 0;
    std::optional<std::pair<int64_t, int64_t>> range;  // a part of the take only
    int64_t triggerSecs = 0;
    uint64_t bytes = 0;
    std::string transport;  // "fast path", "TCP", "fast path, 3 frames retried"; empty unknown
    std::vector<ReportCopy> copies;
    std::vector<uint8_t> thumbnailPng;  // empty when none could be made
    uint32_t thumbnailWidth = 0, thumbnailHeight = 0;
    std::string verdict;                // "2 verified copies on separate drives", ...
    bool safe = false;

    int64_t frames() const { return lastFrame - firstFrame + 1; }
    double seconds() const { return frameRate > 0 ? static_cast<double>(frames()) / frameRate : 0; }
};

struct ReportDestination {
    std::string folder;
    std::string fileSystem;  // "ext4", "tmpfs"
    uint64_t freeBytes = 0;
    std::string drive;  // drive_id
};

struct OffloadReport {
    ProductionDetails details;
    std::string stationModel;
    int64_t stationSerial = 0;
    std::string magazine;
    std::string cameraModel;
    int64_t cameraSerial = 0;
    std::string toolVersion;
    std::string host;
    std::time_t start = 0, end = 0;
    int runs = 1;  // runs merged into the report
    std::vector<ReportDestination> destinations;
    std::vector<ReportTake> takes;
    bool stopped = false;
    std::string verdict;  // "Safe to erase: ..." or "Not yet: ..."
    bool safe = false;

    size_t saved() const;      // takes with every copy saved or skipped
    size_t failed() const;     // takes with a failed copy
    uint64_t totalBytes() const;
};

// The file system, free space and drive of folder.
ReportDestination describe_destination(const std::string& folder);

// Sets take's thumbnail: a PNG of the middle frame of a saved file (none when it cannot be
// read).
void set_thumbnail(ReportTake& take, const std::string& path, const PictureArea& area);

// Collects a run's events into a report; forwards every event to inner (the front end's
// own listener). The engine sends the events one at a time.
class RunReportRecorder : public OffloadListener {
  public:
    RunReportRecorder(OffloadListener& inner, const OffloadSettings& settings);

    void takeStarted(const OffloadTakeStarted& e) override;
    void progress(const OffloadTakeProgress& e) override;
    void takeResumed(const OffloadTakeResumed& e) override;
    void verifyStarted(const OffloadVerifyStarted& e) override;
    void verifyProgress(const OffloadVerifyProgress& e) override;
    void copyResult(const OffloadCopyResult& e) override;
    void skipped(const OffloadSkipped& e) override;
    void runFinished(const OffloadSummary& e) override;

    // Every take on the magazine, for the verdict (without: the run's takes).
    void setMagazineTakes(std::vector<TakeRecord> takes);
    // Verified copies each take needs for the verdict (1..3, default 2).
    void setRequiredCopies(int copies);
    // The report as it stands, the verdict for the magazine and the run's folders included.
    OffloadReport report() const;

  private:
    ReportTake& take_for(const TakeRecord& take, size_t position);

    OffloadListener& inner_;
    OffloadSettings settings_;
    mutable std::mutex mutex_;
    OffloadReport report_;
    std::vector<size_t> positions_;  // run position of each report take
    std::vector<TakeRecord> records_;
    std::vector<TakeRecord> magazine_;
    int requiredCopies_ = 2;
};

// Every run a folder's offload record lists, with the hash list history's checksums, the
// thumbnails from the saved files and the verdict for the folder alone. False (error set)
// when the folder has no record.
bool folder_report(const std::string& folder, OffloadReport& report, std::string& error);

// "2026-12-13_164500_CM512-0042": the name (without extension) a report of this run gets.
std::string report_base_name(const OffloadReport& report);

}  // namespace reelbay::report
