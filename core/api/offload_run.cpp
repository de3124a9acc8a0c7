// One offload run: the queue of takes, which folders each goes to, its download, the
// read-back of its copies beside the next take's download, and recording what was saved.
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "ReelbayCore.hpp"
#include "transfer/download.h"
#include "transfer/offload.h"
#include "transfer/transfer_state.h"

namespace reelbay {

namespace {

using Clock = std::chrono::steady_clock;

// What a destination's record says of a copy of take: the frames, when only part was saved.
std::optional<std::pair<int64_t, int64_t>> recorded_range(const TakeRecord& take) {
    if (!take.range) return std::nullopt;
    return std::pair<int64_t, int64_t>(take.range->first, take.range->last);
}

// Free bytes of the volume holding folder; nullopt when it cannot be read or its size is
// unknown (neither blocks a run: the writes then tell).
std::optional<uint64_t> free_bytes(const std::string& folder) {
    struct statvfs st {};
    // A volume reporting no blocks is taken as one whose size is unknown.
    if (::statvfs(folder.c_str(), &st) != 0 || st.f_blocks == 0) return std::nullopt;
    // Blocks free to unprivileged users times the fragment size: 1000 blocks of 4096 bytes give
    // 4,096,000.
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

uint64_t take_bytes(const TakeRecord& take) {
    // A negative total counts as 0 bytes.
    return static_cast<uint64_t>(std::max<int64_t>(take.totalBytes, 0));
}

// "Resuming at 63 %": the share of the take already there, rounded down.
std::string resuming_text(double fraction) {
    // 0.637 gives "Resuming at 63 %"; values outside 0..1 are clamped first.
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
    return "Resuming at " + std::to_string(percent) + " %";
}

// Failures worth another attempt: the station, the link or the drive may do better.
bool retry_helps(OffloadStatus status) {
    // NoSpace, NotRecorded and Stopped are not among these, so any one of them ends the take
    // without another attempt.
    return status == OffloadStatus::NoConnection || status == OffloadStatus::WriteFailed ||
           status == OffloadStatus::TransferBroken || status == OffloadStatus::ReadBackDiffers;
}

}  // namespace

// A take of the queue and what became of it so far.
struct QueuedTake {
    OffloadTakeId id = 0;
    TakeRecord record;
    bool spaceChecked = false;  // counted in prepare()'s space check
    bool started = false;
    // Given on the take's first start and kept by its retries, which are copies of it.
    size_t position = 0;
    // 0 for the first try; each retry copy has one more.
    int attempt = 0;
    std::vector<size_t> only;  // a retry goes to these folders only
    // Both are carried into retry copies, so they add up over all attempts of the take.
    bool savedSomewhere = false;
    size_t verifiedCopies = 0;
};

// The copies of one downloaded take while they are read back and named.
struct CopyCheck {
    std::shared_ptr<QueuedTake> take;
    std::unique_ptr<TakeCopies> copies;
    // targets[i] and paths[i] belong to copy i of copies.
    std::vector<size_t> targets;
    std::vector<std::string> paths;
    DownloadReport report;
    double seconds = 0;
    std::vector<std::thread> threads;
    // Counts the read-backs still running; the thread that brings it to zero finishes the check.
    std::atomic<size_t> left{0};
    // Set when any copy's read-back does not complete, which makes the others stop too.
    std::atomic<bool> stopped{false};
};

struct OffloadRun::Impl {
    OffloadSettings settings;
    OffloadListener& listener;

    // The listener is called from the download thread and from read-back threads; this keeps its
    // calls one at a time.
    std::mutex eventMutex;  // one event at a time

    // Guards the queue, ids, positions, known, prepared, running, ended and reserved.
    mutable std::mutex queueMutex;
    std::deque<std::shared_ptr<QueuedTake>> queue;
    OffloadTakeId nextId = 1;
    // Raised by append(), lowered by remove().
    size_t known = 0;  // takes of the run: queued, started and done
    size_t nextPosition = 0;
    bool prepared = false;
    bool running = false;
    // Set when run()'s loop ends; append() refuses takes from then on.
    bool ended = false;
    std::condition_variable endedChanged;
    std::set<std::string> reserved;  // final paths of copies not named yet

    std::atomic<bool> stopFlag{false};
    // Stop requests counted after this (phantom_cancel_download) stop the run too.
    std::atomic<uint64_t> stopTicket{0};
    // False until run() takes its ticket, so before that only stopFlag counts.
    std::atomic<bool> ticketTaken{false};

    FileNaming naming;  // from settings, checked by prepare()

    std::mutex recordMutex;  // destinations and summary
    std::vector<OffloadDestination> destinations;
    OffloadSummary summary;
    uint64_t needed = 0;

    Impl(OffloadSettings s, OffloadListener& l) : settings(std::move(s)), listener(l) {}

    bool stopping() const {
        // Either this run's own stop, or a cancel request counted after the run began.
        return stopFlag.load() || (ticketTaken.load() && stop_requested_since(stopTicket.load()));
    }

    template <typename Event, typename Handler>
    void emit(Handler handler, const Event& event) {
        std::lock_guard<std::mutex> lock(eventMutex);
        (listener.*handler)(event);
    }

    // A range is its own take in the records: its frames and bytes.
    TakeIdentity identity(const TakeRecord& take) const {
        TakeIdentity id = take_identity(take.fileName, take.details, take.totalBytes,
                                        settings.station ? &*settings.station : nullptr);
        // The range's frames replace the take's; the bytes stay totalBytes as given for the range.
        if (take.range) {
            id.firstFrame = take.range->first;
            id.lastFrame = take.range->last;
        }
        return id;
    }
    // The whole take a range is cut from.
    TakeIdentity whole_identity(const TakeRecord& take) const {
        // Frames are inclusive: firstFrame 0 and lastFrame 499 give 500.
        const int64_t frames = take.details.lastFrame - take.details.firstFrame + 1;
        // Scales the range's bytes up to the whole take: 1,000,000 bytes for 100 frames give
        // 10,000 per frame, and 5,000,000 for 500 frames; the division is whole-number.
        const int64_t bytes =
            take.range && take.range->count() > 0 ? take.totalBytes / take.range->count() * frames
                                                  : take.totalBytes;
        return take_identity(take.fileName, take.details, bytes,
                             settings.station ? &*settings.station : nullptr);
    }
    // What folder d holds, read back, of the take: the take itself, or for a range the
    // whole take it is cut from. Null: nothing. Hold recordMutex.
    const OffloadEntry* held(size_t d, const TakeRecord& take) {
        const TakeIdentity id = identity(take);
        // The take's own identity is looked for first; for a range, a read-back whole take in the
        // folder also counts.
        if (destinations[d].holds_verified(id)) return destinations[d].find(id);
        const TakeIdentity whole = whole_identity(take);
        if (take.range && destinations[d].holds_verified(whole)) return destinations[d].find(whole);
        return nullptr;
    }

    // The skip decision: the folders a take goes to.
    std::vector<size_t> targets(const QueuedTake& take) {
        // A retry's folders were fixed when it was queued; the records are not consulted again.
        if (!take.only.empty()) return take.only;
        std::vector<size_t> out;
        std::lock_guard<std::mutex> lock(recordMutex);
        for (size_t d = 0; d < destinations.size(); ++d)
            if (!settings.skipVerified || !held(d, take.record)) out.push_back(d);
        return out;
    }

    // A free name in folder d for the take, also among the names copies still being read
    // back are to get.
    std::string free_path(size_t d, const std::string& name) {
        std::lock_guard<std::mutex> lock(queueMutex);
        const std::filesystem::path file(name);
        const std::string& folder = settings.folders[d];
        // A name already reserved by a copy still being read back gets _1, _2, ... after its stem
        // until one is free.
        std::string path = unique_offload_path(folder, name);
        for (int n = 1; reserved.count(path) != 0; ++n) {
            path = unique_offload_path(
                folder, file.stem().string() + "_" + std::to_string(n) + file.extension().string());
        }
        // Reserved until release_paths() runs, once the copy's result is known.
        reserved.insert(path);
        return path;
    }

    void release_paths(const std::vector<std::string>& paths) {
        std::lock_guard<std::mutex> lock(queueMutex);
        for (const std::string& p : paths)
            reserved.erase(p);
    }

    std::shared_ptr<QueuedTake> next_take() {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (queue.empty()) return nullptr;
        // Retries are pushed to the front, so they run before takes queued earlier.
        std::shared_ptr<QueuedTake> take = queue.front();
        queue.pop_front();
        // A retry already has started set and keeps its position.
        if (!take->started) {
            take->started = true;
            take->position = nextPosition++;
        }
        return take;
    }

    bool prepare(OffloadProblem& problem);
    void run_take(const std::shared_ptr<QueuedTake>& take, std::unique_ptr<CopyCheck>& pending);
    void start_check(CopyCheck& check);
    void check_copy(CopyCheck& check, size_t i);
    void finish_check(CopyCheck& check);
    void end_copies(const std::shared_ptr<QueuedTake>& take,
                    std::vector<OffloadCopyResult> results);
    void wait_check(std::unique_ptr<CopyCheck>& pending) {
        if (!pending) return;
        // Joining every thread also waits for finish_check(), which the last of them runs.
        for (std::thread& t : pending->threads)
            t.join();
        pending.reset();
    }
};

bool OffloadRun::Impl::prepare(OffloadProblem& problem) {
    problem = OffloadProblem{};
    // The naming is checked first, so a bad template fails before any record is opened.
    naming = FileNaming{settings.nameTemplate, settings.details, settings.station};
    problem.message = file_naming_problem(naming);
    if (!problem.message.empty()) {
        problem.kind = OffloadProblem::Kind::BadNaming;
        return false;
    }
    HashListCreator creator;
    creator.toolVersion = settings.toolVersion;
    creator.details = settings.details;
    if (settings.station) {
        creator.stationModel = settings.station->model;
        creator.stationSerial = settings.station->serial;
        creator.magazine = settings.station->magId;
    }
    // One start time for every destination of the run.
    const std::time_t runStart = std::time(nullptr);
    {
        std::lock_guard<std::mutex> lock(recordMutex);
        destinations.clear();
        for (size_t d = 0; d < settings.folders.size(); ++d) {
            // Destinations are rebuilt on each prepare(), so a failed one can be repeated.
            destinations.emplace_back(settings.folders[d], creator, runStart);
            std::string error;
            if (!destinations.back().open(error)) {
                problem.kind = OffloadProblem::Kind::RecordUnreadable;
                problem.destination = d;
                problem.message = error;
                return false;
            }
        }
    }
    std::vector<std::shared_ptr<QueuedTake>> takes;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // A snapshot, so targets() runs without queueMutex held.
        takes.assign(queue.begin(), queue.end());
    }
    std::vector<uint64_t> perFolder(settings.folders.size(), 0);
    needed = 0;
    for (const auto& take : takes) {
        const std::vector<size_t> to = targets(*take);
        // Each folder counts the take's full size; needed counts it once, so a 10 GB take to two
        // folders needs 10 GB in each and adds 10 GB to needed.
        for (size_t d : to)
            perFolder[d] += take_bytes(take->record);
        if (!to.empty()) needed += take_bytes(take->record);
        // Marks the take so run_take() does not check space for it again.
        take->spaceChecked = true;
    }
    for (size_t d = 0; d < settings.folders.size(); ++d) {
        const std::optional<uint64_t> free = free_bytes(settings.folders[d]);
        // A folder passes when nothing goes to it, when its free space is unknown, or when it
        // covers the need plus kOffloadSpaceReserve.
        if (perFolder[d] == 0 || !free || *free >= perFolder[d] + kOffloadSpaceReserve) continue;
        problem.kind = OffloadProblem::Kind::NotEnoughSpace;
        problem.destination = d;
        problem.needed = perFolder[d];
        problem.free = *free;
        problem.message = "Not enough disk space" +
                          (settings.folders.size() > 1 ? " in " + settings.folders[d] : "") + ": " +
                          decimal_size(double(perFolder[d])) + " needed, " +
                          decimal_size(double(*free)) + " free (1 GB is kept in reserve)";
        return false;
    }
    std::lock_guard<std::mutex> lock(queueMutex);
    // Set under queueMutex, where run() reads it.
    prepared = true;
    return true;
}

void OffloadRun::Impl::run_take(const std::shared_ptr<QueuedTake>& take,
                                std::unique_ptr<CopyCheck>& pending) {
    const std::vector<size_t> to = targets(*take);
    const std::string name = offload_file_name(take->record, take->position, naming);
    // Empty only when no retry list applies and every folder holds the take, read back.
    if (to.empty()) {
        // Every folder holds the take, read back: nothing to do.
        for (size_t d = 0; d < settings.folders.size(); ++d) {
            OffloadSkipped s;
            s.id = take->id;
            s.position = take->position;
            s.take = take->record;
            s.destination = d;
            {
                std::lock_guard<std::mutex> lock(recordMutex);
                // s.had stays default when held() finds nothing now.
                if (const OffloadEntry* had = held(d, take->record)) s.had = *had;
            }
            s.path = (std::filesystem::path(settings.folders[d]) / s.had.file).string();
            s.message = "skipped " + name + ": already offloaded to " + s.path + " (" +
                        hash_name(s.had.kind) + " " + s.had.hash +
                        (s.had.verified ? ", verified)" : ")");
            emit(&OffloadListener::skipped, s);
        }
        // A skipped take counts once as saved and once as skipped, not once per folder.
        std::lock_guard<std::mutex> lock(recordMutex);
        ++summary.saved;
        ++summary.skipped;
        return;
    }

    std::vector<std::string> paths;
    // One reserved path per target, in the order of to.
    for (size_t d : to)
        paths.push_back(free_path(d, name));
    const auto fail_all = [&](OffloadStatus status, const std::string& message,
                              const DownloadReport& report, double seconds) {
        std::vector<OffloadCopyResult> results;
        for (size_t j = 0; j < to.size(); ++j) {
            OffloadCopyResult r;
            r.destination = to[j];
            r.path = paths[j];
            r.status = status;
            // An empty message means the text is made from the status and the report.
            r.message = message.empty() ? offload_failure_text(status, report) : message;
            r.report = report;
            r.seconds = seconds;
            results.push_back(std::move(r));
        }
        release_paths(paths);
        end_copies(take, std::move(results));
    };

    // A take appended after the space check is checked on its own.
    if (!take->spaceChecked) {
        take->spaceChecked = true;
        for (size_t j = 0; j < to.size(); ++j) {
            const std::optional<uint64_t> free = free_bytes(settings.folders[to[j]]);
            // The first folder short of space fails the take at every target; NoSpace is not
            // retried.
            if (free && *free < take_bytes(take->record) + kOffloadSpaceReserve) {
                fail_all(OffloadStatus::NoSpace,
                         "not enough disk space in " + settings.folders[to[j]] + ": " +
                             decimal_size(double(take_bytes(take->record))) + " needed, " +
                             decimal_size(double(*free)) + " free (1 GB is kept in reserve)",
                         DownloadReport{}, 0);
                return;
            }
        }
    }

    OffloadTakeStarted started;
    started.id = take->id;
    started.position = take->position;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // The count of takes known at this moment; appends may raise it later.
        started.takes = known;
    }
    started.take = take->record;
    started.attempt = take->attempt;
    started.destinations = to;
    started.paths = paths;
    started.bytes = take_bytes(take->record);
    emit(&OffloadListener::takeStarted, started);

    TakeResume resume;
    if (settings.station) {
        resume.stationSerial = std::to_string(settings.station->serial);
        resume.magazine = settings.station->magId;
    }
    resume.takeName = take->record.fileName;
    resume.allowed = settings.resume;
    resume.resumed = [&](double fraction) {
        OffloadTakeResumed r;
        r.id = take->id;
        r.position = take->position;
        r.resumed = true;
        r.fraction = fraction;
        r.message = resuming_text(fraction);
        emit(&OffloadListener::takeResumed, r);
    };
    resume.startedOver = [&](const std::string& why) {
        OffloadTakeResumed r;
        r.id = take->id;
        r.position = take->position;
        r.message = "starting " + name + " over: " + why;
        emit(&OffloadListener::takeResumed, r);
    };
    if (take->record.range) resume.range = {take->record.range->first, take->record.range->last};
    auto copies = std::make_unique<TakeCopies>(paths, settings.hash, std::move(resume));
    const Clock::time_point start = Clock::now();
    const TransferProgress progress = [&](float fraction, float speed) {
        OffloadTakeProgress p;
        p.id = take->id;
        p.position = take->position;
        p.fraction = fraction;
        p.speedMiBps = speed;
        p.fastPath = phantom_last_transfer_fast() != 0;
        emit(&OffloadListener::progress, p);
    };
    // Any exception from the copies' download comes back as -6.
    int code = run_download(take->record.index, [&](int takeNumber) {
        try {
            return copies->download(takeNumber, progress);
        } catch (...) {
            return -6;  // out of memory somewhere below: nothing usable was written
        }
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const DownloadReport report = last_download_report();
    // Both 0 and -5 go on to the read-back; any other code fails every copy with the status made
    // from it.
    if (code != 0 && code != -5) {
        copies.reset();  // the part files go before the names are free again
        fail_all(offload_status_from_code(code), {}, report, seconds);
        return;
    }

    auto check = std::make_unique<CopyCheck>();
    check->take = take;
    check->copies = std::move(copies);
    check->targets = to;
    check->paths = paths;
    check->report = report;
    check->seconds = seconds;
    if (settings.overlapVerify) {
        // The previous take's read-back has had this download's time; this take's starts
        // once that one has ended, and runs beside the next download.
        wait_check(pending);
        pending = std::move(check);
        start_check(*pending);
    } else {
        // Without overlap, a copy whose read-back ended early makes the later ones be skipped;
        // finish_check() still reports them all.
        for (size_t i = 0; i < check->copies->size(); ++i)
            if (!check->stopped.load()) check_copy(*check, i);
        finish_check(*check);
    }
}

void OffloadRun::Impl::start_check(CopyCheck& check) {
    std::vector<size_t> written;
    // Only copies that were written get a read-back; the others are reported from their outcome by
    // finish_check().
    for (size_t i = 0; i < check.copies->size(); ++i)
        if (check.copies->written(i)) written.push_back(i);
    if (written.empty()) {
        finish_check(check);
        return;
    }
    // The last read-back to end names the copies: both are read back before either is.
    check.left = written.size();
    for (size_t i : written) {
        // The threads hold check by reference; it stays alive in pending until wait_check() joins
        // them.
        check.threads.emplace_back([this, &check, i] {
            check_copy(check, i);
            if (--check.left == 0) finish_check(check);
        });
    }
}

void OffloadRun::Impl::check_copy(CopyCheck& check, size_t i) {
    const size_t destination = check.targets[i];
    const auto started = [&] {
        OffloadVerifyStarted v;
        v.id = check.take->id;
        v.position = check.take->position;
        v.take = check.take->record;
        v.destination = destination;
        v.path = check.paths[i];
        v.bytes = take_bytes(check.take->record);
        emit(&OffloadListener::verifyStarted, v);
    };
    const auto progress = [&](float fraction, float speed) {
        OffloadVerifyProgress v;
        v.id = check.take->id;
        v.position = check.take->position;
        v.destination = destination;
        v.fraction = fraction;
        v.speedMiBps = speed;
        emit(&OffloadListener::verifyProgress, v);
    };
    // A stop, or the other destination's read-back stopped, ends this one.
    const auto stop = [&] { return check.stopped.load() || stopping(); };
    // A read-back that does not complete sets stopped, which the other copies' stop test sees.
    if (!check.copies->check(i, settings.readBack, stop, started, progress)) check.stopped = true;
}

void OffloadRun::Impl::finish_check(CopyCheck& check) {
    TakeCopies& copies = *check.copies;
    // Told whether the run or a sibling read-back stopped, before the outcomes are read.
    copies.finish(check.stopped.load() || stopping());
    std::vector<OffloadCopyResult> results;
    for (size_t j = 0; j < copies.size(); ++j) {
        const OffloadOutcome& out = copies.outcomes()[j];
        OffloadCopyResult r;
        r.destination = check.targets[j];
        r.path = check.paths[j];
        r.status = offload_status_from_code(out.code);
        r.hash = out.hash;
        r.verified = out.verified;
        r.report = check.report;
        r.seconds = check.seconds;
        if (r.status == OffloadStatus::ReadBackDiffers) {
            r.message = offload_status_text(r.status) + ": " + out.message;
        } else if (r.status == OffloadStatus::Saved) {
            std::string why;
            const std::string file = std::filesystem::path(r.path).filename().string();
            std::lock_guard<std::mutex> lock(recordMutex);
            // Records under recordMutex as read-back threads of one take may finish together; a
            // failure turns the copy into NotRecorded, which is not retried.
            if (!destinations[r.destination].record_copy(
                    identity(check.take->record), check.take->record.details, file, settings.hash,
                    out.hash, out.verified, why, recorded_range(check.take->record))) {
                r.status = OffloadStatus::NotRecorded;
                r.message = why;
            }
        } else {
            r.message = offload_failure_text(r.status, r.report);
        }
        results.push_back(std::move(r));
    }
    // The names are released only after recording, so no other take can be given them in between.
    release_paths(check.paths);
    end_copies(check.take, std::move(results));
}

// The copies of one attempt at a take have ended: they are announced, the failed ones
// tried again while attempts are left, and the take counted once it is done.
void OffloadRun::Impl::end_copies(const std::shared_ptr<QueuedTake>& take,
                                  std::vector<OffloadCopyResult> results) {
    std::vector<size_t> again;
    // With retries 2 a take gets attempts 0, 1 and 2; a stop allows no further attempt.
    bool retry = take->attempt < settings.retries && !stopping();
    for (const OffloadCopyResult& r : results) {
        if (r.status == OffloadStatus::Saved) continue;
        // One failure that a retry cannot help cancels the retry for every failed copy of the
        // take.
        if (!retry_helps(r.status)) retry = false;
        again.push_back(r.destination);
    }
    if (again.empty()) retry = false;
    for (OffloadCopyResult& r : results) {
        r.id = take->id;
        r.position = take->position;
        r.take = take->record;
        r.folder = settings.folders[r.destination];
        r.file = std::filesystem::path(r.path).filename().string();
        r.kind = settings.hash;
        r.willRetry = retry && r.status != OffloadStatus::Saved;
        if (r.status == OffloadStatus::Saved) {
            take->savedSomewhere = true;
            if (r.verified) ++take->verifiedCopies;
        }
    }
    if (retry) {
        // A copy of the take keeps its id, position, started and counts, and goes only to the
        // folders that failed.
        auto next = std::make_shared<QueuedTake>(*take);
        next->attempt = take->attempt + 1;
        next->only = again;
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.push_front(next);
    } else {
        std::lock_guard<std::mutex> lock(recordMutex);
        const bool stopped = std::any_of(results.begin(), results.end(), [](const auto& r) {
            return r.status == OffloadStatus::Stopped;
        });
        // Counted saved when this attempt left nothing to redo; verified copies are summed over
        // all attempts.
        if (again.empty()) {
            ++summary.saved;
            summary.verifiedCopies += take->verifiedCopies;
        } else if (!stopped) {
            ++summary.failed;
            summary.failedTakes.push_back(take->record);
            for (const OffloadCopyResult& r : results) {
                if (r.status == OffloadStatus::Saved) continue;
                summary.failures.push_back(r.file +
                                           (settings.folders.size() > 1 ? " in " + r.folder : "") +
                                           " (" + r.message + ")");
            }
        }
    }
    // Results are announced after the queue and summary are updated, so a listener reading them
    // sees the retry or the count already.
    for (const OffloadCopyResult& r : results)
        emit(&OffloadListener::copyResult, r);
}

OffloadRun::OffloadRun(OffloadSettings settings, OffloadListener& listener)
    : impl_(std::make_unique<Impl>(std::move(settings), listener)) {}

OffloadRun::~OffloadRun() {
    std::unique_lock<std::mutex> lock(impl_->queueMutex);
    // Nothing to wait for when no run() is going.
    if (!impl_->running) return;
    lock.unlock();
    stop();
    lock.lock();
    // Waits until run() clears running, after its runFinished event.
    impl_->endedChanged.wait(lock, [&] { return !impl_->running; });
}

OffloadTakeId OffloadRun::append(const TakeRecord& take) {
    auto queued = std::make_shared<QueuedTake>();
    queued->record = take;
    std::lock_guard<std::mutex> lock(impl_->queueMutex);
    // 0 is never a valid id, since ids start at 1.
    if (impl_->ended) return 0;
    queued->id = impl_->nextId++;
    impl_->queue.push_back(queued);
    ++impl_->known;
    return queued->id;
}

bool OffloadRun::remove(OffloadTakeId id) {
    std::lock_guard<std::mutex> lock(impl_->queueMutex);
    auto& queue = impl_->queue;
    // Only a take not yet started can be removed; retry copies are always started.
    const auto it = std::find_if(queue.begin(), queue.end(),
                                 [&](const auto& t) { return t->id == id && !t->started; });
    if (it == queue.end()) return false;
    queue.erase(it);
    --impl_->known;
    return true;
}

std::vector<OffloadTakeId> OffloadRun::waiting() const {
    std::lock_guard<std::mutex> lock(impl_->queueMutex);
    std::vector<OffloadTakeId> ids;
    for (const auto& t : impl_->queue)
        ids.push_back(t->id);
    return ids;
}

bool OffloadRun::prepare(OffloadProblem& problem) {
    return impl_->prepare(problem);
}

uint64_t OffloadRun::bytesNeeded() const {
    // 0 until prepare() has run.
    return impl_->needed;
}

bool OffloadRun::run(OffloadProblem& problem) {
    Impl& d = *impl_;
    {
        std::lock_guard<std::mutex> lock(d.queueMutex);
        // Only one run at a time, and none after a run has ended.
        if (d.running || d.ended) return false;
        d.running = true;
    }
    // Stop requests made since the last settled download are this run's.
    d.stopTicket = stop_ticket();
    d.ticketTaken = true;
    bool prepared;
    {
        std::lock_guard<std::mutex> lock(d.queueMutex);
        prepared = d.prepared;
    }
    // A failed prepare leaves ended false, so run() may be called again once the problem is fixed.
    if (!prepared && !d.prepare(problem)) {
        std::lock_guard<std::mutex> lock(d.queueMutex);
        d.running = false;
        d.endedChanged.notify_all();
        return false;
    }

    std::unique_ptr<CopyCheck> pending;
    for (;;) {
        // While stopping no new take is started; the loop only drains the read-back in progress.
        std::shared_ptr<QueuedTake> take = d.stopping() ? nullptr : d.next_take();
        if (!take) {
            // A read-back still going may yet queue a retry, and takes may be appended
            // until it ends.
            if (pending) {
                // A read-back still going may queue a retry, so the queue is looked at again
                // afterwards.
                d.wait_check(pending);
                continue;
            }
            std::lock_guard<std::mutex> lock(d.queueMutex);
            // Checked under queueMutex with ended set in the same lock, so a take appended now is
            // either run or refused by append().
            if (!d.queue.empty() && !d.stopping()) continue;
            d.ended = true;
            break;
        }
        d.run_take(take, pending);
    }

    OffloadSummary summary;
    {
        std::lock_guard<std::mutex> lock(d.recordMutex);
        // Whether the run was stopped is fixed here, once no take is left running.
        d.summary.stopped = d.stopping();
        std::lock_guard<std::mutex> queueLock(d.queueMutex);
        d.summary.takes = d.known;
        summary = d.summary;
    }
    // A stop that came while no download ran must not reach a later one.
    if (summary.stopped) settle_stop_requests();
    // Announced before running is cleared, so the destructor returns only after it.
    d.emit(&OffloadListener::runFinished, summary);
    std::lock_guard<std::mutex> lock(d.queueMutex);
    d.running = false;
    d.endedChanged.notify_all();
    return true;
}

void OffloadRun::stop() {
    impl_->stopFlag.store(true);
    // Also cancels a download in progress, which stopFlag alone would not reach.
    phantom_cancel_download();
}

bool OffloadRun::stopRequested() const {
    return impl_->stopping();
}

}  // namespace reelbay
