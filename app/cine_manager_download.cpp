// Downloads of the selected takes, one after another, and fast-transfer enabling.
#include "cine_manager.h"

#include "c_number.h"
#include "cine_manager_p.h"

#include <PhantomBridge.h>

#include <ReelbayCore.hpp>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutex>

#include <ctime>

namespace {
// The core's callbacks carry no context: one process-wide slot per callback holds the
// running take's handler, and a fixed C function calls it.
template <typename... Args>
class SharedHandler {
  public:
    void set(std::function<void(Args...)> handler) {
        QMutexLocker lock(&mutex_);
        handler_ = std::move(handler);
    }
    void call(Args... args) {
        std::function<void(Args...)> handler;
        {
            QMutexLocker lock(&mutex_);
            handler = handler_;
        }
        if (handler) handler(args...);
    }

  private:
    QMutex mutex_;
    std::function<void(Args...)> handler_;
};

SharedHandler<float, float> g_progressHandler;        // the download's progress
SharedHandler<int32_t> g_verifyHandler;               // a destination's read-back begins
SharedHandler<float, float> g_verifyProgressHandler;  // how far that read-back is

extern "C" void progressTrampoline(float fraction, float speedMBps) {
    g_progressHandler.call(fraction, speedMBps);
}
extern "C" void verifyTrampoline(int32_t destination) {
    g_verifyHandler.call(destination);
}
extern "C" void verifyProgressTrampoline(float fraction, float speedMBps) {
    g_verifyProgressHandler.call(fraction, speedMBps);
}

constexpr qint64 kMiB = 1048576;
constexpr qint64 kMargin = 1000000000;  // one decimal gigabyte

// What a run copies from the model when it starts.
struct RunSetup {
    QList<CineClip> selected;
    QStringList folders;  // one or two
    reelbay::HashKind kind = reelbay::HashKind::Xxh64;
    bool readBack = true;
    bool skipOffloaded = true;
    StationInfo station;
};

// The text of one failed copy: the take's name, the folder's name when there are two, why.
QString failureText(const RunSetup& run, const CineClip& clip, int folder, int code,
                    const QString& path, const QString& why) {
    QString text = clip.name;
    if (run.folders.size() > 1)
        text += QStringLiteral(" in ") + QFileInfo(run.folders[folder]).fileName();
    QString reason = why.isEmpty() ? CineManager::errorText(code) : why;
    if (code == -9 && why.isEmpty() && QFileInfo::exists(path + QStringLiteral(".verify-failed")))
        reason += QStringLiteral(", kept as ") + QFileInfo(path).fileName() +
                  QStringLiteral(".verify-failed");
    return text + QStringLiteral(" (") + reason + QLatin1Char(')');
}

// The run on its worker thread: each take streamed into its destinations, every good copy
// recorded in that folder's history and offload record.
RunOutcome runDownloads(const QPointer<CineManager>& self,
                        const std::shared_ptr<DownloadShared>& shared, const RunSetup& run) {
    RunOutcome out;
    out.count = int(run.selected.size());
    out.readBack = run.readBack;
    reelbay::HashListCreator creator;
    creator.toolVersion = REELBAY_VERSION;
    creator.stationModel = run.station.model.toStdString();
    creator.stationSerial = run.station.serial;
    creator.magazine = run.station.magId.toStdString();
    const std::time_t runStart = std::time(nullptr);
    std::vector<reelbay::OffloadDestination> destinations;
    for (const QString& folder : run.folders) {
        destinations.emplace_back(QFile::encodeName(folder).toStdString(), creator, runStart);
        std::string error;
        if (!destinations.back().open(error)) {
            // Without it there is no telling what the folder holds, nor recording what it gets.
            out.abortMessage = QStringLiteral("Could not read the offload record in ") +
                               QFileInfo(folder).fileName() + QStringLiteral(": ") +
                               QString::fromStdString(error);
            return out;
        }
    }

    const int count = out.count;
    for (int k = 0; k < count; ++k) {
        if (shared->cancelRequested.load()) break;
        const CineClip& clip = run.selected[k];
        const reelbay::TakeIdentity identity = offloadIdentity(clip, run.station);
        // With skipping on, a take goes only to the folders that do not hold it yet.
        std::vector<int> targets;
        for (int d = 0; d < int(destinations.size()); ++d)
            if (!run.skipOffloaded || !destinations[size_t(d)].holds_verified(identity))
                targets.push_back(d);
        if (targets.empty()) {
            ++out.skipped;
            continue;
        }
        QStringList paths;
        std::vector<QByteArray> nativePaths;
        for (int d : targets) {
            paths.append(CineManager::uniqueURL(run.folders[d], clip.name));
            nativePaths.push_back(QFile::encodeName(paths.back()));
        }
        const double sizeMB = double(clip.fileSizeMB);
        const QString line = QStringLiteral("Downloading %1 of %2: %3")
                                 .arg(k + 1)
                                 .arg(count)
                                 .arg(QFileInfo(paths[0]).fileName());
        postToMain([self, sizeMB, line] {
            if (!self) return;
            CineManagerPrivate* d = CineManagerPrivate::of(self);
            d->setIsVerifying(false);
            d->setProgress(0);
            d->setDownloadedMB(0);
            d->setSpeed(0);
            d->setRemaining(0);
            d->setTotalMB(sizeMB);
            d->setStatusMessage(line);
        });
        // The download and each destination's read-back publish through the same
        // properties: the fraction, speed, MB done and time left of what runs now.
        const auto publish = [self, sizeMB](float p, float s) {
            postToMain([self, sizeMB, p, s] {
                if (!self) return;
                CineManagerPrivate* d = CineManagerPrivate::of(self);
                const double done = sizeMB * double(p);
                d->setProgress(double(p));
                d->setSpeed(double(s));
                d->setDownloadedMB(done);
                d->setRemaining(s > 0 ? qint64((sizeMB - done) / double(s)) : 0);
            });
        };
        g_progressHandler.set([shared, publish](float p, float s) {
            // A Stop that landed before the core cleared its flag for this take is
            // repeated here, on the downloading thread.
            if (shared->cancelRequested.load()) phantom_cancel_download();
            publish(p, s);
        });
        g_verifyProgressHandler.set(publish);
        g_verifyHandler.set([self, shared, k, count, paths](int32_t destination) {
            if (destination < 0 || destination >= paths.size()) return;
            const QString verifying = QStringLiteral("Verifying %1 of %2: %3")
                                          .arg(k + 1)
                                          .arg(count)
                                          .arg(QFileInfo(paths[destination]).fileName());
            postToMain([self, shared, verifying] {
                if (!self) return;
                CineManagerPrivate* d = CineManagerPrivate::of(self);
                // The bar starts over for each destination's read-back.
                d->setProgress(0);
                d->setDownloadedMB(0);
                d->setSpeed(0);
                d->setRemaining(0);
                d->setIsVerifying(true);
                // After a Stop the card keeps "Stopping..." until the take has ended.
                if (!shared->cancelRequested.load()) d->setStatusMessage(verifying);
            });
        });
        PhantomOffloadOptions options{};
        options.paths[0] = nativePaths[0].constData();
        options.paths[1] = nativePaths.size() > 1 ? nativePaths[1].constData() : nullptr;
        options.hash = static_cast<int32_t>(run.kind);
        options.verify = run.readBack ? 1 : 0;
        options.verifyStarted = verifyTrampoline;
        options.verifyProgress = verifyProgressTrampoline;
        PhantomOffloadResult results[2];
        const int32_t code = phantom_offload_clip(static_cast<int32_t>(clip.id), &options, results,
                                                  progressTrampoline);
        if (phantom_last_transfer_fast() == 0) out.slow = true;
        if (code == -8) break;

        bool takeOk = true;
        bool takeVerified = true;
        const PhantomClipDetails details = offloadDetails(clip);
        for (size_t j = 0; j < targets.size(); ++j) {
            const int d = targets[j];
            // A failure of the take itself is every copy's; otherwise each has its own.
            int destCode = code != 0 && code != -5 && code != -9 ? code : results[j].code;
            QString why;
            if (destCode == 0) {
                std::string error;
                const std::string file =
                    QFile::encodeName(QFileInfo(paths[j]).fileName()).toStdString();
                if (!destinations[size_t(d)].record_copy(identity, details, file, run.kind,
                                                         results[j].hash, results[j].verified != 0,
                                                         error)) {
                    destCode = -5;
                    why = QString::fromStdString(error);
                }
            }
            if (destCode == 0) {
                if (results[j].verified == 0) takeVerified = false;
            } else {
                takeOk = false;
                out.failures.append(failureText(run, clip, d, destCode, paths[j], why));
            }
        }
        if (takeOk) {
            ++out.downloaded;
            if (run.readBack && takeVerified) ++out.verified;
        } else {
            ++out.failedTakes;
        }
    }
    g_progressHandler.set({});
    g_verifyHandler.set({});
    g_verifyProgressHandler.set({});
    return out;
}
}  // namespace

void CineManager::startDownload() {
    if (d->destination.isEmpty()) {
        d->setStatusMessage(QStringLiteral("Choose a destination folder first."));
        return;
    }
    if (d->isDownloading) return;  // one run at a time: the progress slot is process-wide
    const QList<CineClip> selected = selectedClips();
    if (selected.isEmpty()) {
        d->setStatusMessage(QStringLiteral("No clips selected."));
        return;
    }
    const QStringList folders = d->destinationFolders();
    if (folders.size() > 1 && CineManagerPrivate::sameFolder(folders[0], folders[1])) {
        d->setStatusMessage(QStringLiteral("The second destination must be a different folder."));
        return;
    }
    // Each folder needs room for what it is to get: with skipping on, not the takes it
    // already holds.
    for (int f = 0; f < folders.size(); ++f) {
        qint64 needed = 0;
        int takes = 0;
        for (const CineClip& c : selected) {
            if (d->skipOffloadedTakes && d->marksSayHeld(f, c.id)) continue;
            needed += c.fileSizeMB * kMiB;
            ++takes;
        }
        if (takes == 0) continue;
        // A volume that cannot be read, or one of unknown capacity, does not block the run;
        // one that says it is full does.
        const std::optional<VolumeSpace> space = d->services.volumeSpace(folders[f]);
        if (space && space->bytesTotal > 0 && space->bytesAvailable < needed + kMargin) {
            const QString where =
                f == 0 ? QString() : QStringLiteral(" in ") + QFileInfo(folders[f]).fileName();
            d->setStatusMessage(QStringLiteral("Not enough disk space") + where +
                                QStringLiteral(": ") + fixedText(double(needed) / 1e9, 1) +
                                QStringLiteral(" GB needed, ") +
                                fixedText(double(qMax<qint64>(0, space->bytesAvailable)) / 1e9, 1) +
                                QStringLiteral(" GB free"));
            return;
        }
    }
    d->autoConnectTimer.stop();
    // A Stop pressed after the previous run's last take must not stop this run.
    phantom_forget_stop_requests();
    d->download = std::make_shared<DownloadShared>();
    d->setIsDownloading(true);
    d->updateThumbnailPause();

    RunSetup run;
    run.selected = selected;
    run.folders = folders;
    run.kind = reelbay::hash_kind_from_name(d->hashAlgorithm.toStdString())
                   .value_or(reelbay::HashKind::Xxh64);
    run.readBack = d->verifyByReadBack;
    run.skipOffloaded = d->skipOffloadedTakes;
    run.station = d->station.value_or(StationInfo{});
    QPointer<CineManager> self(this);
    const std::shared_ptr<DownloadShared> shared = d->download;
    d->userPool.start([self, shared, run] {
        const RunOutcome outcome = runDownloads(self, shared, run);
        postToMain([self, shared, outcome] {
            if (!self || self->d->download != shared) return;
            self->d->finishRun(outcome);
        });
    });
}

void CineManagerPrivate::finishRun(const RunOutcome& r) {
    cancelRepeat.stop();
    setIsVerifying(false);
    setIsDownloading(false);
    const QString suffix =
        r.slow ? QStringLiteral(" (slow mode. Enable fast 10G transfer)") : QString();
    const QString verified = r.readBack && r.verified > 0
                                 ? QStringLiteral(" %1 verified by read-back.").arg(r.verified)
                                 : QString();
    if (!r.abortMessage.isEmpty()) {
        setStatusMessage(r.abortMessage);
    } else if (download->cancelRequested.load()) {
        setStatusMessage(
            QStringLiteral("Stopped. Downloaded %1 of %2.").arg(r.downloaded).arg(r.count) +
            verified);
    } else if (r.failures.isEmpty()) {
        setProgress(1.0);
        if (r.skipped == r.count)
            setStatusMessage(
                r.count == 1 ? QStringLiteral("Done. The selected clip was already offloaded.")
                             : QStringLiteral("Done. All %1 selected clips were already offloaded.")
                                   .arg(r.count));
        else if (r.skipped > 0)
            setStatusMessage(
                QStringLiteral("Done. Downloaded %1 of %2 selected clips; %3 already offloaded.")
                    .arg(r.downloaded)
                    .arg(r.count)
                    .arg(r.skipped) +
                suffix + verified);
        else
            setStatusMessage(
                QStringLiteral("Done. Downloaded all %1 selected clips.").arg(r.count) + suffix +
                verified);
    } else {
        // The failure texts end in ")": the verified count follows as a sentence of its own.
        setStatusMessage(QStringLiteral("%1 of %2 failed: ").arg(r.failedTakes).arg(r.count) +
                         r.failures.join(QStringLiteral(", ")) +
                         (verified.isEmpty() ? QString() : QLatin1Char('.') + verified));
    }
    updateThumbnailPause();
    q->resumeThumbnails();
    refreshMarks();
}

void CineManager::stopDownload() {
    if (!d->isDownloading) return;
    d->download->cancelRequested.store(true);
    d->setStatusMessage(QStringLiteral("Stopping..."));
    phantom_cancel_download();
    d->cancelRepeat.start();
}

bool CineManager::stopAndWait(int timeoutMs) {
    if (!d->isDownloading) return true;
    stopDownload();
    // The run ends only after the core has returned, and the core removes the part file
    // of a stopped take before it returns.
    QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QObject::connect(this, &CineManager::isDownloadingChanged, &loop, &QEventLoop::quit);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (deadline.hasExpired()) loop.quit();
    });
    tick.start(20);
    while (d->isDownloading && !deadline.hasExpired())
        loop.exec();
    return !d->isDownloading;
}

void CineManager::enableFastTransfer() {
    QPointer<CineManager> self(this);
    d->services.adminRunner->run(enableFastTransferArguments(), [self](AdminOutcome outcome) {
        if (!self) return;
        CineManagerPrivate* d = self->d.get();
        d->setFastTransfer(d->services.fastTransferAvailable());
        if (outcome.cancelled)
            d->setStatusMessage(QStringLiteral("Cancelled"));
        else if (d->fastTransfer)
            d->setStatusMessage(QStringLiteral("Fast 10G transfer enabled"));
        else
            d->setStatusMessage(
                QStringLiteral("Could not enable fast transfer: ") +
                (outcome.error.isEmpty() ? QStringLiteral("Unknown error") : outcome.error));
    });
}
