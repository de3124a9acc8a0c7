// Downloads of the selected takes, one after another, and fast-transfer enabling.
#include "cine_manager.h"

#include "c_number.h"
#include "cine_manager_p.h"

#include <PhantomBridge.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutex>

namespace {
// The core's progress callback carries no context: one process-wide slot holds the
// running download's handler and a fixed C function calls it.
QMutex g_progressMutex;
std::function<void(float, float)> g_sharedProgressHandler;

void setSharedProgressHandler(std::function<void(float, float)> handler) {
    QMutexLocker lock(&g_progressMutex);
    g_sharedProgressHandler = std::move(handler);
}

extern "C" void progressTrampoline(float fraction, float speedMBps) {
    std::function<void(float, float)> handler;
    {
        QMutexLocker lock(&g_progressMutex);
        handler = g_sharedProgressHandler;
    }
    if (handler) handler(fraction, speedMBps);
}

constexpr qint64 kMiB = 1048576;
constexpr qint64 kMargin = 1000000000;  // one decimal gigabyte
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
    qint64 needed = 0;
    for (const CineClip& c : selected)
        needed += c.fileSizeMB * kMiB;
    // A volume that cannot be read, or one of unknown capacity, does not block the run;
    // one that says it is full does.
    const std::optional<VolumeSpace> space = d->services.volumeSpace(d->destination);
    if (space && space->bytesTotal > 0 && space->bytesAvailable < needed + kMargin) {
        d->setStatusMessage(QStringLiteral("Not enough disk space: ") +
                            fixedText(double(needed) / 1e9, 1) + QStringLiteral(" GB needed, ") +
                            fixedText(double(qMax<qint64>(0, space->bytesAvailable)) / 1e9, 1) +
                            QStringLiteral(" GB free"));
        return;
    }
    d->autoConnectTimer.stop();
    // A Stop pressed after the previous run's last take must not stop this run.
    phantom_forget_stop_requests();
    d->download = std::make_shared<DownloadShared>();
    d->setIsDownloading(true);
    d->updateThumbnailPause();

    QPointer<CineManager> self(this);
    const std::shared_ptr<DownloadShared> shared = d->download;
    const QString folder = d->destination;
    d->userPool.start([self, shared, selected, folder] {
        const int count = int(selected.size());
        int ok = 0;
        bool slow = false;
        QStringList failures;
        for (int k = 0; k < count; ++k) {
            if (shared->cancelRequested.load()) break;
            const CineClip& clip = selected[k];
            const QString path = CineManager::uniqueURL(folder, clip.name);
            const double sizeMB = double(clip.fileSizeMB);
            const QString line = QStringLiteral("Downloading %1 of %2: %3")
                                     .arg(k + 1)
                                     .arg(count)
                                     .arg(QFileInfo(path).fileName());
            postToMain([self, sizeMB, line] {
                if (!self) return;
                CineManagerPrivate* d = self->d.get();
                d->setProgress(0);
                d->setDownloadedMB(0);
                d->setSpeed(0);
                d->setRemaining(0);
                d->setTotalMB(sizeMB);
                d->setStatusMessage(line);
            });
            setSharedProgressHandler([self, shared, sizeMB](float p, float s) {
                // A Stop that landed before the core cleared its flag for this take is
                // repeated here, on the downloading thread.
                if (shared->cancelRequested.load()) phantom_cancel_download();
                postToMain([self, sizeMB, p, s] {
                    if (!self) return;
                    CineManagerPrivate* d = self->d.get();
                    const double done = sizeMB * double(p);
                    d->setProgress(double(p));
                    d->setSpeed(double(s));
                    d->setDownloadedMB(done);
                    d->setRemaining(s > 0 ? qint64((sizeMB - done) / double(s)) : 0);
                });
            });
            const QByteArray nativePath = QFile::encodeName(path);
            const int32_t code = phantom_download_clip(static_cast<int32_t>(clip.id),
                                                       nativePath.constData(), progressTrampoline);
            if (phantom_last_transfer_fast() == 0) slow = true;
            if (code == 0) {
                ++ok;
            } else if (code == -8) {
                break;
            } else {
                failures.append(clip.name + QStringLiteral(" (") + CineManager::errorText(code) +
                                QLatin1Char(')'));
            }
        }
        setSharedProgressHandler({});
        postToMain([self, shared, ok, count, slow, failures] {
            if (!self || self->d->download != shared) return;
            self->d->finishRun(ok, count, slow, failures);
        });
    });
}

void CineManagerPrivate::finishRun(int ok, int count, bool slow, const QStringList& failures) {
    cancelRepeat.stop();
    setIsDownloading(false);
    const QString suffix =
        slow ? QStringLiteral(" (slow mode. Enable fast 10G transfer)") : QString();
    if (download->cancelRequested.load()) {
        setStatusMessage(QStringLiteral("Stopped. Downloaded %1 of %2.").arg(ok).arg(count));
    } else if (failures.isEmpty()) {
        setProgress(1.0);
        setStatusMessage(QStringLiteral("Done. Downloaded all %1 selected clips.").arg(count) +
                         suffix);
    } else {
        setStatusMessage(QStringLiteral("%1 of %2 failed: ").arg(failures.size()).arg(count) +
                         failures.join(QStringLiteral(", ")));
    }
    updateThumbnailPause();
    q->resumeThumbnails();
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
