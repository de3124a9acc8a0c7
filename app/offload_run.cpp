// The controller's run over the core's per-take offload call: each take streamed into its
// destinations, read back, and every good copy recorded in that folder's history and
// offload record.
#include "offload_controller.h"

#include "main_thread.h"
#include "offload_run.h"
#include "offload_take.h"

#include <PhantomBridge.h>

#include <QFile>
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

// The text of one failed copy: the take's name, the folder's name when there are two, why.
QString failureText(const OffloadRunSetup& run, const CineClip& clip, int folder, int code,
                    const QString& path, const QString& why) {
    QString text = clip.name;
    if (run.folders.size() > 1)
        text += QStringLiteral(" in ") + QFileInfo(run.folders[folder]).fileName();
    QString reason = why.isEmpty() ? downloadErrorText(code) : why;
    if (code == -9 && why.isEmpty() && QFileInfo::exists(path + QStringLiteral(".verify-failed")))
        reason += QStringLiteral(", kept as ") + QFileInfo(path).fileName() +
                  QStringLiteral(".verify-failed");
    return text + QStringLiteral(" (") + reason + QLatin1Char(')');
}
}  // namespace

OffloadRunOutcome OffloadController::runOnWorker(const QPointer<OffloadController>& self,
                                                 const std::shared_ptr<OffloadRunShared>& shared,
                                                 const OffloadRunSetup& run) {
    OffloadRunOutcome out;
    out.count = int(run.takes.size());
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
    // Progress goes to the main thread as whole values, each replacing the last.
    const auto post = [self](const OffloadProgress& progress) {
        postToMain([self, progress] {
            if (self) self->setProgress(progress);
        });
    };

    const int count = out.count;
    for (int k = 0; k < count; ++k) {
        if (shared->cancelRequested.load()) break;
        const CineClip& clip = run.takes[k];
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
            paths.append(uniqueOffloadPath(run.folders[d], clip.name));
            nativePaths.push_back(QFile::encodeName(paths.back()));
        }
        OffloadProgress start;
        start.takeCount = count;
        start.take = k + 1;
        start.totalMB = double(clip.fileSizeMB);
        const QString line = QStringLiteral("Downloading %1 of %2: %3")
                                 .arg(k + 1)
                                 .arg(count)
                                 .arg(QFileInfo(paths[0]).fileName());
        postToMain([self, start, line] {
            if (!self) return;
            self->setProgress(start);
            emit self->statusLine(line);
        });
        // The download and each destination's read-back measure the same figures: nothing
        // else runs while a take's copies are read back.
        const auto figures = [start](float p, float s, bool verifying) {
            OffloadProgress now = start;
            now.fraction = double(p);
            now.speedMBps = double(s);
            now.doneMB = start.totalMB * double(p);
            now.remainingSeconds = s > 0 ? qint64((start.totalMB - now.doneMB) / double(s)) : 0;
            now.verifyingTake = verifying ? start.take : 0;
            return now;
        };
        g_progressHandler.set([shared, post, figures](float p, float s) {
            // A Stop that landed before the core cleared its flag for this take is
            // repeated here, on the downloading thread.
            if (shared->cancelRequested.load()) phantom_cancel_download();
            post(figures(p, s, false));
        });
        g_verifyProgressHandler.set([post, figures](float p, float s) { post(figures(p, s, true)); });
        g_verifyHandler.set([self, shared, post, figures, k, count, paths](int32_t destination) {
            if (destination < 0 || destination >= paths.size()) return;
            const QString verifying = QStringLiteral("Verifying %1 of %2: %3")
                                          .arg(k + 1)
                                          .arg(count)
                                          .arg(QFileInfo(paths[destination]).fileName());
            // The bar starts over for each destination's read-back.
            post(figures(0, 0, true));
            postToMain([self, shared, verifying] {
                // After a Stop the card keeps "Stopping..." until the take has ended.
                if (self && !shared->cancelRequested.load()) emit self->statusLine(verifying);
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
            out.failed.append(clip);
        }
    }
    g_progressHandler.set({});
    g_verifyHandler.set({});
    g_verifyProgressHandler.set({});
    return out;
}
