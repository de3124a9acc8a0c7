#include "transfer/download.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "cine/format.h"
#include "cine/take_fields.h"
#include "cine/writer.h"
#include "link/catalogue.h"
#include "link/interfaces.h"
#include "link/ph16.h"
#include "link/station_state.h"
#include "link/station_wait.h"
#include "transfer/batch_appender.h"
#include "transfer/download_report.h"
#include "transfer/frame_time.h"
#include "transfer/lossy_path_policy.h"
#include "transfer/part_resume.h"
#include "transfer/session.h"
#include "transfer/take_settings.h"
#include "transfer/time_request.h"
#include "transfer/transfer_state.h"
#include "transfer/ximg_capture.h"

namespace {

std::atomic<uint64_t> g_statFrames{0};
std::atomic<uint64_t> g_statRetried{0};
std::atomic<uint64_t> g_statTcp{0};
std::atomic<uint64_t> g_statDrops{0};
std::atomic<bool> g_statTcpRest{false};
std::atomic<FramePlacement> g_placement{FramePlacement::BatchBuffer};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

bool stop_requested() {
    return g_cancel.load(std::memory_order_acquire) != 0;
}

// Turns bytes done into progress reports: fraction of the take and average MiB/s since the
// frame transfer began, at most one report per 200 ms unless forced.
class ProgressReporter {
  public:
    ProgressReporter(const TransferProgress& callback, uint64_t totalBytes, uint64_t before = 0)
        : callback_(callback), totalBytes_(totalBytes), before_(before), t0_(Clock::now()),
          last_(t0_) {}

    void throttled(uint64_t doneBytes) {
        if (!callback_) return;
        const Clock::time_point now = Clock::now();
        if (now - last_ <= std::chrono::nanoseconds(199999999)) return;
        report(doneBytes, now);
    }

    void forced(uint64_t doneBytes) {
        if (callback_) report(doneBytes, Clock::now());
    }

    void complete() {
        if (callback_) callback_(1.0f, 0.0f);
    }

  private:
    void report(uint64_t doneBytes, Clock::time_point now) {
        const double done = static_cast<double>(doneBytes);
        const double fraction = std::min(done / static_cast<double>(totalBytes_), 1.0);
        const double seconds = std::chrono::duration<double>(now - t0_).count();
        const double fresh = done - static_cast<double>(std::min(before_, doneBytes));
        const double speed = seconds > 0 ? fresh / seconds / 1048576.0 : 0.0;
        last_ = now;
        callback_(static_cast<float>(fraction), static_cast<float>(speed));
    }

    const TransferProgress& callback_;
    uint64_t totalBytes_;
    uint64_t before_;  // bytes already there when the transfer began (a continued part)
    Clock::time_point t0_;
    Clock::time_point last_;
};

}  // namespace

void set_frame_placement(FramePlacement placement) {
    g_placement.store(placement, std::memory_order_relaxed);
}

DownloadStats last_download_stats() {
    DownloadStats stats;
    stats.frames = g_statFrames.load(std::memory_order_relaxed);
    stats.retried = g_statRetried.load(std::memory_order_relaxed);
    stats.tcp = g_statTcp.load(std::memory_order_relaxed);
    stats.drops = g_statDrops.load(std::memory_order_relaxed);
    stats.tcpRest = g_statTcpRest.load(std::memory_order_relaxed);
    return stats;
}

namespace {

// The free space was checked against the catalogue's sizes: a take served with larger or
// more frames than the catalogue listed is refused before its first byte. (Called with the
// camera lock held, under which the catalogue does not change.)
bool served_as_listed(const std::string& cineName, const TakeGeometry& geometry) {
    for (const RemoteClip& clip : g_realClips) {
        if (clip.cineName != cineName) continue;
        if (clip.totalBytes <= 0 || clip.totalFrames <= 0) return true;  // sizes not listed
        const uint64_t listedFrameBytes =
            static_cast<uint64_t>(clip.totalBytes) / static_cast<uint64_t>(clip.totalFrames);
        if (geometry.frameBytes > listedFrameBytes) {
            report_problem("the station serves frames of " + std::to_string(geometry.frameBytes) +
                           " bytes, larger than the " + std::to_string(listedFrameBytes) +
                           " bytes its catalogue listed; the take is refused");
            return false;
        }
        if (geometry.imageCount > static_cast<uint64_t>(clip.totalFrames)) {
            report_problem("the station serves " + std::to_string(geometry.imageCount) +
                           " frames, more than the " + std::to_string(clip.totalFrames) +
                           " its catalogue listed; the take is refused");
            return false;
        }
        return true;
    }
    return true;
}

// Bytes of the file a take becomes: headers, tables (time, exposure, offsets) and frames.
uint64_t file_bytes(const TakeGeometry& geometry) {
    return uint64_t{cine::kBlocksOffset} +
           uint64_t{geometry.imageCount} * (8 + 4 + 8 + cine::kAnnotationSize + geometry.frameBytes) +
           3 * cine::kBlockHeaderSize;
}

// The volume holding fd has room for bytes more.
bool room_for(int fd, uint64_t bytes) {
    struct statvfs st {};
    if (::fstatvfs(fd, &st) != 0) return true;  // cannot tell: the writes will
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize >= bytes;
}

}  // namespace

int download_cine(int takeNumber, PartFile& file, const TransferProgress& progress) {
    std::vector<TakeOutput> outputs(1);
    outputs[0].file = &file;
    return download_cine_to(takeNumber, outputs, progress);
}

int download_cine_to(int takeNumber, std::vector<TakeOutput>& outputs,
                     const TransferProgress& progress, const TakeResume* resume) {
    g_statFrames.store(0, std::memory_order_relaxed);
    g_statRetried.store(0, std::memory_order_relaxed);
    g_statTcp.store(0, std::memory_order_relaxed);
    g_statDrops.store(0, std::memory_order_relaxed);
    g_statTcpRest.store(false, std::memory_order_relaxed);
    report_download_start();
    auto session = std::make_unique<Session>();
    if (!session_open(*session)) {
        report_connect_failed(session->cmdSock >= 0 && session->dataSock >= 0);
        return -2;
    }

    const std::string prefix = "fc" + std::to_string(takeNumber);
    // Once an exchange has failed (station gone, link down) the command connection is of
    // no further use: the remaining settings are not asked for, each of them would only
    // wait out the time-out, and the take ends as broken.
    const LeafReader leaf = [&](const std::string& suffix) -> std::string {
        if (session->broken) return {};
        bool failed = false;
        std::string value = get_leaf(session->cmdSock, prefix + suffix, failed);
        if (failed) session->broken = true;
        return value;
    };

    TakeGeometry geometry;
    if (!read_take_geometry(leaf, geometry)) return -6;
    if (!served_as_listed(prefix, geometry)) return -6;
    if (resume && resume->range) {
        // A range is written as a take of its own frames, numbered as in the take.
        const auto [first, last] = *resume->range;
        if (first < geometry.first || last > geometry.last || first > last) return -1;
        geometry.first = first;
        geometry.last = last;
        geometry.imageCount = static_cast<uint32_t>(last - first + 1);
    }
    cine::Setup setup;
    read_take_setup(leaf, geometry, setup);

    const long long triggerSecs = std::atoll(leaf(".trigtime.secs").c_str());
    const long long triggerMicros = std::atoll(leaf(".trigtime.frac").c_str());
    if (session->broken) return -6;
    const uint32_t triggerSecs32 = static_cast<uint32_t>(static_cast<uint64_t>(triggerSecs));
    const uint32_t yearStart = trigger_year_start(triggerSecs32);

    std::vector<FrameTime> times;
    const FrameTimesResult timesResult =
        fetch_frame_times(*session, takeNumber, geometry.first, geometry.last, yearStart, times);
    const bool cameraTimes = timesResult == FrameTimesResult::Available;
    report_synthesised_times(!cameraTimes);
    if (timesResult == FrameTimesResult::Unsynced) {
        // Bytes of the failed time reply may still be on their way over the data
        // connection; a frame read there would come out shifted. Start afresh.
        session = std::make_unique<Session>();
        if (!session_open(*session)) {  // the station went away mid-take
            report_connect_failed(session->cmdSock >= 0 && session->dataSock >= 0);
            return -6;
        }
    }
    setup.description = cine::download_description(takeNumber, setup.cameraModel, cameraTimes);

    const auto stampOf = [&](int64_t frame) {
        cine::FrameStamp stamp;
        if (cameraTimes) {
            const FrameTime& t = times[static_cast<size_t>(frame - geometry.first)];
            stamp.secs = t.secs;
            stamp.frac = t.frac;
            stamp.exposure = t.exposure;
        } else {
            const cine::TimeWords t = cine::synthesized_frame_time(
                triggerSecs32, static_cast<uint32_t>(static_cast<uint64_t>(triggerMicros)),
                setup.frameRate, frame);
            stamp.secs = t.secs;
            stamp.frac = t.frac;
        }
        return stamp;
    };
    std::vector<cine::FrameStamp> stamps;
    for (const TakeOutput& output : outputs) {
        if (output.sum) {
            stamps.reserve(geometry.imageCount);
            for (int64_t frame = geometry.first; frame <= geometry.last; ++frame)
                stamps.push_back(stampOf(frame));
            break;
        }
    }

    // Outputs sharing one checksum get the same bytes: the first of them feeds it.
    std::vector<std::unique_ptr<cine::Writer>> writers;
    std::vector<std::size_t> feeder(outputs.size());
    for (TakeOutput& output : outputs) {
        const std::size_t w = writers.size();
        writers.push_back(std::make_unique<cine::Writer>());
        cine::Writer& writer = *writers.back();
        feeder[w] = w;
        for (std::size_t e = 0; e < w; ++e) {
            if (output.sum && outputs[e].sum == output.sum) {
                feeder[w] = feeder[e];
                break;
            }
        }
        if (output.sum && feeder[w] == w) {
            output.sum->reset();
            writer.streamTo([sum = output.sum](const uint8_t* data,
                                               std::size_t length) { sum->update(data, length); },
                            stamps);
        }
        output.streamed = false;
        output.result = 0;
        output.checkpointed = false;
        const bool created = resume ? output.file->createKeeping() : output.file->create();
        if (!created) {
            report_write_errno();
            output.result = -5;
        } else if (!room_for(output.file->fd(), file_bytes(geometry))) {
            // Against the size the station actually serves, not the catalogue's.
            report_write_errno(ENOSPC);
            output.result = -5;
        } else if (!writer.open(output.file->fd(), setup, setup.firstImage, geometry.imageCount,
                                triggerSecs32, cine::trigger_fraction(triggerMicros), true,
                                cameraTimes)) {
            report_write_errno();
            output.result = -5;
        }
    }
    const auto anyOutputLeft = [&] {
        return std::any_of(outputs.begin(), outputs.end(),
                           [](const TakeOutput& o) { return o.result == 0; });
    };
    if (!anyOutputLeft()) return -5;

    const uint64_t frameBytes = geometry.frameBytes;
    // Frames already in the part files from an earlier run, checked against its record.
    std::unique_ptr<PartResume> partResume;
    uint64_t kept = 0;
    if (resume) {
        ResumeIdentity identity;
        identity.stationSerial = resume->stationSerial;
        identity.magazine = resume->magazine;
        identity.takeName = resume->takeName;
        identity.triggerSecs = triggerSecs;
        identity.triggerMicros = triggerMicros;
        identity.first = geometry.first;
        identity.last = geometry.last;
        identity.frameBytes = frameBytes;
        identity.prefixBytes = writers[0]->offsetTableOffset() + 8 * geometry.imageCount;
        identity.recordBytes = writers[0]->recordSize();
        partResume = std::make_unique<PartResume>(identity, frameBytes);
        const std::vector<cine::FrameStamp> none;
        std::string why;
        kept = partResume->continuable(outputs, feeder, *resume, why);
        if (kept > 0) {
            std::vector<cine::FrameStamp> keptStamps;
            keptStamps.reserve(kept);
            for (uint64_t i = 0; i < kept; ++i)
                keptStamps.push_back(stampOf(geometry.first + static_cast<int64_t>(i)));
            if (!partResume->resumeAt(outputs, writers, kept, keptStamps)) {
                report_write_errno();
                return -5;
            }
            if (resume->resumed) resume->resumed(static_cast<double>(kept) / geometry.imageCount);
        } else {
            if (!why.empty() && resume->startedOver) resume->startedOver(why);
            if (!partResume->startOver(outputs)) {
                report_write_errno();
                return -5;
            }
        }
    }
    const int batchCapacity =
        static_cast<int>(std::min<uint64_t>(kBatchFrames, geometry.imageCount));
    XimgCapture capture;
    const std::string captureInterface = interface_for_station();
    const bool fast = capture.open(captureInterface, batchCapacity * frameBytes);
    report_fast_path(fast,
                     captureInterface.empty() ? reelbay::FastPathReason::NoWiredInterface
                     : phantom_fast_transfer_available() == 0
                         ? reelbay::FastPathReason::NoCapturePermission
                         : reelbay::FastPathReason::CaptureFailed,
                     captureInterface);
    g_lastTransferFast.store(fast ? 1 : 0, std::memory_order_release);

    // The batch buffers hold the frames as they stand in the file, each after its
    // annotation, so that the station's packets land where they are written from and a
    // batch goes to the file in one write.
    const uint64_t record = cine::kAnnotationSize + frameBytes;
    const uint64_t annotation = record - frameBytes;
    // Two batch buffers when the take has more than one batch: one streams in while the
    // other is written. Without memory for the second, batches simply take turns.
    // (Straight into the file's pages only with a single destination.)
    const bool inFilePages =
        g_placement.load(std::memory_order_relaxed) == FramePlacement::FilePages &&
        writers.size() == 1 && outputs[0].result == 0;
    std::unique_ptr<uint8_t[]> buffers[2];
    if (!inFilePages) buffers[0].reset(new (std::nothrow) uint8_t[batchCapacity * record]);
    if (!inFilePages && !buffers[0]) return -6;
    if (!inFilePages && geometry.imageCount > static_cast<uint64_t>(kBatchFrames)) {
        buffers[1].reset(new (std::nothrow) uint8_t[batchCapacity * record]);
    }

    const auto stampBatch = [&](int64_t first, int count, cine::FrameStamp* out) {
        for (int i = 0; i < count; ++i)
            out[i] = stampOf(first + i);
    };
    // A destination that fails is dropped; the batch fails only when none is left.
    const auto appendBatch = [&](uint8_t* records, int64_t first, int count) {
        if (partResume) partResume->hash(records + annotation, record, count);
        cine::FrameStamp batchStamps[kBatchFrames];
        stampBatch(first, count, batchStamps);
        for (std::size_t w = 0; w < writers.size(); ++w) {
            if (outputs[w].result != 0) continue;
            if (!writers[w]->appendRecords(records, static_cast<uint32_t>(count), batchStamps)) {
                report_write_errno();
                outputs[w].result = -5;
            }
        }
        return anyOutputLeft();
    };
    // Or the frames land straight in the file's pages, mapped batch by batch.
    struct Mapped {
        cine::Writer& writer;
        uint8_t* records = nullptr;
        uint32_t count = 0;
        ~Mapped() {
            if (records) writer.releaseRecords(records, count);
        }
    } mapped{*writers[0]};
    // Declared after the writer and the buffers: destroyed first, so a batch still being
    // written when the download ends finishes before they go.
    BatchAppender appender(appendBatch);
    // A take that ends early leaves a checkpoint of what it wrote, once the batches
    // handed over are on disk.
    struct LastCheckpoint {
        PartResume* resume;
        BatchAppender& appender;
        std::vector<TakeOutput>& outputs;
        std::vector<std::unique_ptr<cine::Writer>>& writers;
        bool done = false;
        ~LastCheckpoint() {
            if (!resume || done) return;
            appender.wait();
            resume->checkpoint(outputs, writers);
        }
    } lastCheckpoint{partResume.get(), appender, outputs, writers};
    int slot = 0;

    ProgressReporter reporter(progress, frameBytes * geometry.imageCount, kept * frameBytes);
    uint64_t bytesDone = kept * frameBytes;
    const XimgProgressHook hook = [&](uint64_t stored) { reporter.throttled(bytesDone + stored); };
    LossyPathPolicy policy(frameBytes);
    uint64_t chunkHint = 0;  // the stream's chunk size, once seen: it holds for the take

    for (int64_t cur = geometry.first + static_cast<int64_t>(kept); cur <= geometry.last;
         cur += kBatchFrames) {
        if (stop_requested()) return -8;
        const int batch =
            static_cast<int>(std::min<int64_t>(geometry.last - cur + 1, kBatchFrames));
        uint8_t* records = buffers[slot].get();
        if (inFilePages) {
            mapped.records = writers[0]->mapRecords(static_cast<uint32_t>(batch));
            if (!mapped.records) {
                report_write_errno();
                outputs[0].result = -5;
                return -5;
            }
            mapped.count = static_cast<uint32_t>(batch);
            records = mapped.records;
        }
        XimgBatch frames(batch, frameBytes, records + annotation, record);
        frames.chunkHint = chunkHint;
        const Clock::time_point batchStart = Clock::now();

        if (fast && policy.fastPathWorthIt()) {
            // What each request brings is kept: a retry only has to fill the pieces the
            // batch request and earlier retries missed.
            XimgEarlierAttempts requests;
            ximg_attempt(*session, capture, takeNumber, cur, frames, 0, batch,
                         progress ? hook : XimgProgressHook{}, &requests);
            for (int pass = 0; pass < kRetryPasses && frames.missing() > 0; ++pass) {
                if (stop_requested() || session->broken || !policy.retryPays(pass)) break;
                const Clock::time_point passStart = Clock::now();
                const int missingBefore = frames.missing();
                for (int i = 0; i < batch && !session->broken; ++i) {
                    if (frames.done(i)) continue;
                    if (pass == 0) g_statRetried.fetch_add(1, std::memory_order_relaxed);
                    ximg_attempt(*session, capture, takeNumber, cur + i, frames, i, 1, {},
                                 &requests);
                }
                policy.retryPass(missingBefore, missingBefore - frames.missing(),
                                 seconds_since(passStart));
            }
            chunkHint = frames.chunkHint;
            g_statDrops.store(capture.drops(), std::memory_order_relaxed);
        }
        if (stop_requested()) return -8;
        if (session->broken) return -6;

        const Clock::time_point tcpStart = Clock::now();
        int tcpFrames = 0;
        for (int i = 0; i < batch; ++i) {
            if (frames.done(i)) continue;
            if (!tcp_read_frames(*session, takeNumber, cur + i, 1, frames.frameData(i),
                                 frameBytes)) {
                if (!session->broken) report_frame_refused(cur + i);
                return -6;
            }
            g_statTcp.fetch_add(1, std::memory_order_relaxed);
            frames.markDone(i);
            ++tcpFrames;
            reporter.throttled(bytesDone + static_cast<uint64_t>(i + 1) * frameBytes);
        }
        if (tcpFrames > 0) policy.tcpRead(tcpFrames * frameBytes, seconds_since(tcpStart));
        if (fast && policy.fastPathWorthIt()) {
            policy.batchDone(batch * frameBytes, seconds_since(batchStart));
            if (!policy.fastPathWorthIt()) g_statTcpRest.store(true, std::memory_order_relaxed);
        }

        if (inFilePages) {
            cine::FrameStamp batchStamps[kBatchFrames];
            stampBatch(cur, batch, batchStamps);
            if (partResume) partResume->hash(records + annotation, record, batch);
            const bool committed = writers[0]->commitRecords(records, mapped.count, batchStamps);
            mapped.records = nullptr;
            if (!committed) {
                report_write_errno();
                outputs[0].result = -5;
                return -5;
            }
            g_statFrames.fetch_add(static_cast<uint64_t>(batch), std::memory_order_relaxed);
            bytesDone += static_cast<uint64_t>(batch) * frameBytes;
            reporter.forced(bytesDone);
            if (partResume && partResume->due(bytesDone)) partResume->checkpoint(outputs, writers);
            continue;
        }
        // The previous batch must be on disk before this one is handed over.
        if (!appender.wait()) return -5;
        if (partResume && partResume->due(bytesDone)) partResume->checkpoint(outputs, writers);
        appender.submit(records, cur, batch);
        if (buffers[1]) {
            slot ^= 1;
        } else if (!appender.wait()) {
            return -5;
        }
        g_statFrames.fetch_add(static_cast<uint64_t>(batch), std::memory_order_relaxed);
        bytesDone += static_cast<uint64_t>(batch) * frameBytes;
        reporter.forced(bytesDone);
    }

    if (!appender.wait()) return -5;
    lastCheckpoint.done = true;
    for (std::size_t w = 0; w < writers.size(); ++w) {
        if (outputs[w].result == 0 && !writers[w]->finish()) {
            report_write_errno();
            outputs[w].result = -5;
        }
        outputs[w].streamed = outputs[w].result == 0 && outputs[feeder[w]].result == 0 &&
                              writers[feeder[w]]->streamedAsFinished();
    }
    if (!anyOutputLeft()) return -5;
    reporter.complete();
    return 0;
}

namespace {

std::mutex g_lastWaitMutex;
WaitFailure g_lastWait;

bool download_stop_check() {
    return stop_requested();
}

// Every return of a download settles the stop requests made until then (see
// PhantomBridge.h) and records what ended its last failed wait.
class DownloadEnd {
  public:
    DownloadEnd() { clear_wait_end(); }
    ~DownloadEnd() {
        settle_stop_requests();
        std::lock_guard<std::mutex> lock(g_lastWaitMutex);
        g_lastWait = last_wait_failure();
    }
    DownloadEnd(const DownloadEnd&) = delete;
    DownloadEnd& operator=(const DownloadEnd&) = delete;
};

}  // namespace

WaitFailure last_download_wait() {
    std::lock_guard<std::mutex> lock(g_lastWaitMutex);
    return g_lastWait;
}

int run_download(int32_t index, const std::function<int(int takeNumber)>& body) {
    // Before the lock only the count may be read: a refresh may be rebuilding the list.
    if (index < 0 || index >= g_clipCount.load()) return -1;
    // Stops not settled yet are this download's: one may have landed just before the call.
    const uint64_t ticket = stop_ticket();
    const DownloadEnd end;

    // Wait for the lock in steps: a stop reaches a download queued behind a thumbnail too.
    // Against the system clock (a jump only changes one short step): the steady-clock form
    // uses pthread_mutex_clocklock, which ThreadSanitizer does not see.
    std::unique_lock<std::timed_mutex> lock(g_cameraMutex, std::defer_lock);
    while (!lock.try_lock_until(std::chrono::system_clock::now() +
                                std::chrono::milliseconds(kStopPollMs))) {
        if (stop_requested_since(ticket)) {
            note_wait_end(WaitEnd::Stopped, "the camera lock", 0);
            return -8;
        }
    }
    claim_stop_flag(&ticket);
    const StopScope stopScope(download_stop_check);
    // The catalogue may have been refreshed while we waited for the lock.
    if (static_cast<size_t>(index) >= g_realClips.size()) return -1;
    const int takeNumber = take_number_of(g_realClips[static_cast<size_t>(index)].cineName);

    int result = body(takeNumber);
    // A wait cut short by a stop looks like a lost station or a broken transfer.
    if ((result == -2 || result == -6) && stop_requested()) result = -8;
    return result;
}

extern "C" int32_t phantom_download_clip(int32_t index, const char* path,
                                         PhantomProgressCallback progress) {
    if (index < 0 || path == nullptr || *path == '\0') return -1;
    return run_download(index, [&](int takeNumber) {
        PartFile file(path);
        int32_t result;
        try {
            result = download_cine(takeNumber, file, progress);
        } catch (...) {
            result = -6;  // out of memory somewhere below: nothing usable was written
        }
        if (result == 0) {
            if (file.commit()) return 0;
            report_write_errno();
            result = -5;
        }
        file.discard();
        return result;
    });
}
