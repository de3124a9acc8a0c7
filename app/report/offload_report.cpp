/*
 * Builds offload reports in two ways. RunReportRecorder sits between an offload run and another
 * listener. It forwards every event, and under a mutex it records one report take per take
 * position, with each final copy or skip, its transport and a thumbnail. report() takes a snapshot
 * of that and adds a fresh erase verdict. folder_report rebuilds a report from one destination
 * folder's offload record alone, checking each copy against the hash list history and the latest
 * check. report_base_name gives a file stem from the start time and the magazine.
 */
#include "offload_report.h"

#include <QBuffer>
#include <QImage>
#include <QStorageInfo>
#include <QSysInfo>
#include <QString>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

namespace reelbay::report {
namespace {

constexpr int32_t kThumbnailWidth = 160;

// Fixed-size char fields may lack a terminating NUL, and strnlen stops at the field's size.
std::string station_text(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

std::string transport_text(const DownloadReport& r) {
    // Empty when nothing was sent, so the caller keeps any transport already recorded.
    if (!r.started || r.frames == 0) return {};
    if (!r.fastPath || r.tcp >= r.frames) return "TCP";
    std::string text = "fast path";
    // fastPath with 100 frames, 3 retried and 2 over TCP gives "fast path, 3 frames retried, 2
    // over TCP".
    if (r.retried > 0) text += ", " + std::to_string(r.retried) + " frames retried";
    if (r.tcp > 0) text += ", " + std::to_string(r.tcp) + " over TCP";
    return text;
}

ReportTake take_from_record(const TakeRecord& t) {
    ReportTake take;
    take.fileName = t.fileName;
    take.takeName = t.takeName;
    take.width = t.details.width;
    take.height = t.details.height;
    take.frameRate = t.details.frameRate;
    take.firstFrame = t.details.firstFrame;
    take.lastFrame = t.details.lastFrame;
    take.triggerSecs = t.details.triggerSecs;
    take.bytes = static_cast<uint64_t>(t.totalBytes);
    return take;
}

void apply_verdict(OffloadReport& report, const EraseVerdict& verdict) {
    report.verdict = verdict.summary;
    report.safe = verdict.safe;
    for (const TakeVerdict& v : verdict.takes) {
        // Matches on file name, first frame and trigger time. Each matching report take gets the
        // verdict, and takes with no match keep an empty one.
        for (ReportTake& t : report.takes) {
            if (t.fileName != v.take.fileName || t.firstFrame != v.take.details.firstFrame ||
                t.triggerSecs != v.take.details.triggerSecs)
                continue;
            t.verdict = v.text;
            t.safe = v.safe;
        }
    }
}

}  // namespace

size_t OffloadReport::saved() const {
    // A take with no copies counts as neither saved nor failed, and a skipped copy is not a
    // failure.
    return static_cast<size_t>(std::count_if(takes.begin(), takes.end(), [](const ReportTake& t) {
        return !t.copies.empty() && std::none_of(t.copies.begin(), t.copies.end(),
                                                 [](const ReportCopy& c) { return c.failed; });
    }));
}

size_t OffloadReport::failed() const {
    // One failed copy makes the take failed even if another copy was saved.
    return static_cast<size_t>(std::count_if(takes.begin(), takes.end(), [](const ReportTake& t) {
        return std::any_of(t.copies.begin(), t.copies.end(),
                           [](const ReportCopy& c) { return c.failed; });
    }));
}

uint64_t OffloadReport::totalBytes() const {
    uint64_t total = 0;
    for (const ReportTake& t : takes)
        total += t.bytes;
    return total;
}

ReportDestination describe_destination(const std::string& folder) {
    ReportDestination d;
    d.folder = folder;
    const QStorageInfo storage(QString::fromStdString(folder));
    if (storage.isValid()) {
        d.fileSystem = storage.fileSystemType().toStdString();
        // Stays at its default when the storage is invalid; a negative byte count is clamped to 0.
        d.freeBytes = static_cast<uint64_t>(std::max<qint64>(0, storage.bytesAvailable()));
    }
    d.drive = drive_id(folder);
    return d;
}

void set_thumbnail(ReportTake& take, const std::string& path, const PictureArea& area) {
    Picture picture;
    std::string error;
    // Any failure leaves the take without a thumbnail, so a later copy of it can try again.
    if (!cine_file_picture(path, kThumbnailWidth, area, picture, error)) return;
    // Wraps picture's RGBA buffer with a stride of width × 4; picture outlives image because both
    // are locals.
    const QImage image(picture.rgba.data(), static_cast<int>(picture.width),
                       static_cast<int>(picture.height), static_cast<int>(picture.width) * 4,
                       QImage::Format_RGBA8888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The alpha channel is dropped before encoding to PNG.
    if (!image.convertToFormat(QImage::Format_RGB888).save(&buffer, "PNG")) return;
    take.thumbnailPng.assign(bytes.begin(), bytes.end());
    take.thumbnailWidth = picture.width;
    take.thumbnailHeight = picture.height;
}

RunReportRecorder::RunReportRecorder(OffloadListener& inner, const OffloadSettings& settings)
    : inner_(inner), settings_(settings) {
    report_.details = settings.details;
    report_.toolVersion = settings.toolVersion;
    report_.host = QSysInfo::machineHostName().toStdString();
    report_.start = std::time(nullptr);
    if (settings.station) {
        report_.stationModel = station_text(settings.station->model, sizeof settings.station->model);
        report_.stationSerial = settings.station->serial;
        report_.magazine = station_text(settings.station->magId, sizeof settings.station->magId);
    }
    for (const std::string& folder : settings.folders)
        report_.destinations.push_back(describe_destination(folder));
}

// positions_, records_ and report_.takes are parallel: index i of each refers to the same take.
// Callers must hold mutex_. The first take recorded supplies the camera model and serial.
ReportTake& RunReportRecorder::take_for(const TakeRecord& take, size_t position) {
    for (size_t i = 0; i < positions_.size(); ++i) {
        if (positions_[i] == position) return report_.takes[i];
    }
    positions_.push_back(position);
    records_.push_back(take);
    if (report_.cameraModel.empty()) {
        report_.cameraModel = station_text(take.details.cameraModel, sizeof take.details.cameraModel);
        report_.cameraSerial = take.details.serial;
    }
    report_.takes.push_back(take_from_record(take));
    return report_.takes.back();
}

void RunReportRecorder::takeStarted(const OffloadTakeStarted& e) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        take_for(e.take, e.position);
    }
    // The lock is released before forwarding, so the inner listener never runs under mutex_.
    inner_.takeStarted(e);
}
void RunReportRecorder::progress(const OffloadTakeProgress& e) { inner_.progress(e); }
void RunReportRecorder::takeResumed(const OffloadTakeResumed& e) { inner_.takeResumed(e); }
void RunReportRecorder::verifyStarted(const OffloadVerifyStarted& e) { inner_.verifyStarted(e); }
void RunReportRecorder::verifyProgress(const OffloadVerifyProgress& e) { inner_.verifyProgress(e); }

void RunReportRecorder::copyResult(const OffloadCopyResult& e) {
    // Attempts that will be retried are not recorded; only the final result of a copy becomes a
    // ReportCopy.
    if (!e.willRetry) {
        std::lock_guard<std::mutex> lock(mutex_);
        ReportTake& take = take_for(e.take, e.position);
        ReportCopy c;
        c.destination = e.destination;
        c.file = e.file;
        c.hashKind = hash_name(e.kind);
        c.hash = e.hash;
        c.verified = e.verified;
        c.failed = e.status != OffloadStatus::Saved;
        c.reason = e.message;
        c.when = std::time(nullptr);
        // 2,000,000,000 bytes in 4 s gives 500 MB/s; with no duration the speed stays unset.
        if (e.seconds > 0) c.speedMBps = static_cast<double>(e.take.totalBytes) / 1e6 / e.seconds;
        const std::string transport = transport_text(e.report);
        if (!transport.empty()) take.transport = transport;
        // The thumbnail comes from the first successful copy's file.
        if (!c.failed && take.thumbnailPng.empty()) {
            const PhantomClipDetails& d = e.take.details;
            set_thumbnail(take, e.path, {d.squeeze, d.viewX, d.viewY, d.viewWidth, d.viewHeight});
        }
        take.copies.push_back(std::move(c));
    }
    inner_.copyResult(e);
}

void RunReportRecorder::skipped(const OffloadSkipped& e) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ReportTake& take = take_for(e.take, e.position);
        ReportCopy c;
        c.destination = e.destination;
        c.file = e.had.file;
        c.hashKind = hash_name(e.had.kind);
        c.hash = e.had.hash;
        c.verified = e.had.verified;
        c.skipped = true;
        c.reason = "already offloaded";
        // A skip takes its file, hash and time from the earlier offload, not from this run.
        c.when = e.had.when;
        if (take.thumbnailPng.empty()) {
            set_thumbnail(take, e.path,
                          {e.had.squeeze, e.had.viewX, e.had.viewY, e.had.viewWidth, e.had.viewHeight});
        }
        take.copies.push_back(std::move(c));
    }
    inner_.skipped(e);
}

void RunReportRecorder::runFinished(const OffloadSummary& e) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        report_.end = std::time(nullptr);
        report_.stopped = e.stopped;
    }
    inner_.runFinished(e);
}

void RunReportRecorder::setMagazineTakes(std::vector<TakeRecord> takes) {
    std::lock_guard<std::mutex> lock(mutex_);
    magazine_ = std::move(takes);
}

void RunReportRecorder::setRequiredCopies(int copies) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Out-of-range counts are clamped into the allowed range of verified copies.
    requiredCopies_ = std::clamp(copies, kMinVerifiedCopies, kMaxVerifiedCopies);
}

// Copies the state under the lock and does the slow work outside it: disk queries and the verdict.
OffloadReport RunReportRecorder::report() const {
    OffloadReport report;
    std::vector<TakeRecord> takes;
    int requiredCopies = 2;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        report = report_;
        // Judges the whole magazine when its list was given, otherwise only the takes this run
        // touched.
        takes = magazine_.empty() ? records_ : magazine_;
        requiredCopies = requiredCopies_;
    }
    // A run still going gets the present time as its end.
    if (report.end == 0) report.end = std::time(nullptr);
    // Free space and file system are read again, so they show the state at report time.
    for (ReportDestination& d : report.destinations)
        d = describe_destination(d.folder);
    apply_verdict(report, erase_verdict(takes, settings_.station ? &*settings_.station : nullptr,
                                        settings_.folders, requiredCopies));
    return report;
}

bool folder_report(const std::string& folder, OffloadReport& report, std::string& error) {
    // Reset first, so a false return leaves an empty report.
    report = OffloadReport{};
    namespace fs = std::filesystem;
    if (!fs::exists(fs::path(folder) / OffloadRecord::kFileName)) {
        error = folder + ": no offload record (" + OffloadRecord::kFileName + ")";
        return false;
    }
    OffloadRecord record;
    if (!record.load(folder, error)) return false;
    report.destinations.push_back(describe_destination(folder));
    report.runs = static_cast<int>(record.runs().size());
    if (!record.runs().empty()) {
        // The newest run names the station; the first and last give the times.
        const OffloadRunEntry& last = record.runs().back();
        report.details = last.details;
        report.stationModel = last.stationModel;
        report.stationSerial = last.stationSerial;
        report.magazine = last.magazine;
        report.toolVersion = last.toolVersion;
        report.host = last.host;
        report.start = record.runs().front().start;
    }
    // One report take per take identity, in the order first offloaded; the newest copy
    // of each file.
    std::vector<TakeIdentity> identities;
    for (const OffloadEntry& e : record.entries()) {
        report.end = std::max(report.end, e.when);
        // start ends up as the earliest of the first run's start and every entry's time, and end
        // as the latest entry time.
        if (report.start == 0 || e.when < report.start) report.start = e.when;
        size_t i = 0;
        // A linear search; i equal to the size means the identity is new.
        while (i < identities.size() && !(identities[i] == e.take))
            ++i;
        const std::string path = folder + "/" + e.file;
        if (i == identities.size()) {
            identities.push_back(e.take);
            TakeRecord t;
            t.fileName = e.take.takeName;
            t.totalBytes = e.take.bytes;
            t.details.firstFrame = e.take.firstFrame;
            t.details.lastFrame = e.take.lastFrame;
            t.details.triggerSecs = e.take.triggerSecs;
            t.details.serial = static_cast<int32_t>(e.take.stationSerial);
            const CineFileInfo info = read_cine_file(path);
            ReportTake take = take_from_record(t);
            // If the header cannot be read, size, rate and name keep the values taken from the
            // record.
            if (info.headerRead) {
                take.width = info.width;
                take.height = info.height;
                take.frameRate = info.frameRate;
                take.takeName = info.takeName;
                if (report.cameraModel.empty()) {
                    report.cameraModel = info.cameraModel;
                    report.cameraSerial = info.serial;
                }
            }
            take.range = e.range;
            report.takes.push_back(std::move(take));
        }
        ReportTake& take = report.takes[i];
        ReportCopy c;
        c.file = e.file;
        c.hashKind = hash_name(e.kind);
        c.hash = e.hash;
        c.verified = e.verified;
        c.when = e.when;
        const auto recorded = recorded_hash(path);
        // A copy fails when its file's hash is not in the hash list history, or when the newest
        // check at or after the entry found it bad.
        if (!recorded || recorded->hash != e.hash) {
            c.failed = true;
            c.reason = "not in the hash list history";
        } else if (const OffloadFileCheck* check = record.last_check(e.file, e.when);
                   check && !check->good) {
            c.failed = true;
            c.reason = "a check found it changed or missing";
        }
        // A later entry for the same file replaces the copy recorded earlier.
        take.copies.erase(std::remove_if(take.copies.begin(), take.copies.end(),
                                         [&](const ReportCopy& old) { return old.file == e.file; }),
                          take.copies.end());
        take.copies.push_back(std::move(c));
        if (take.thumbnailPng.empty()) {
            set_thumbnail(take, path, {e.squeeze, e.viewX, e.viewY, e.viewWidth, e.viewHeight});
        }
    }
    // The verdict this folder alone gives: one verified copy per take at most.
    bool safe = !identities.empty();
    for (size_t i = 0; i < identities.size(); ++i) {
        // Each take is judged on its own against this folder with one required copy.
        const EraseVerdict v = erase_verdict(std::vector<TakeIdentity>{identities[i]}, {folder}, 1);
        report.takes[i].verdict = v.takes.empty() ? std::string() : v.takes[0].text;
        report.takes[i].safe = v.safe;
        safe = safe && v.safe;
    }
    report.safe = safe;
    const size_t good = static_cast<size_t>(std::count_if(
        report.takes.begin(), report.takes.end(), [](const ReportTake& t) { return t.safe; }));
    // With 3 of 4 takes safe, the summary begins "This folder holds a verified copy of 3 of 4
    // takes".
    report.verdict = "This folder holds a verified copy of " + std::to_string(good) + " of " +
                     std::to_string(report.takes.size()) +
                     (report.takes.size() == 1 ? " take" : " takes") +
                     "; a magazine is safe to erase once every take has 2 verified copies on "
                     "separate drives (reelbay-cli status)";
    return true;
}

std::string report_base_name(const OffloadReport& report) {
    char stamp[32] = "0000-00-00_000000";
    const std::time_t when = report.start != 0 ? report.start : std::time(nullptr);
    std::tm tm{};
    // If localtime_r fails, the all-zero stamp stays in place.
    if (localtime_r(&when, &tm)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H%M%S", &tm);
    std::string magazine;
    for (char c : report.magazine) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        // Each byte outside A–Z, a–z, 0–9, '-' and '_' becomes '_', so "Mag 1/A" becomes "Mag_1_A"
        // and a multi-byte character becomes several underscores.
        magazine += plain ? c : '_';
    }
    // With no magazine name, "offload" is used.
    if (magazine.empty()) magazine = "offload";
    return std::string(stamp) + "_" + magazine;
}

}  // namespace reelbay::report
