/*
 * Runs one export at a time on a single-thread pool and reports its progress and result on the
 * main thread. start makes a fresh Shared block held by both the worker and the main thread. The
 * worker writes the frame counters into it, reads its stop flag, and keeps at most one progress
 * post in flight. The outcome is posted back and applied by end only while the controller exists
 * and that block is still the current one. stop only raises the flag; the run ends when the runner
 * returns.
 */
#include "export_controller.h"

#include "main_thread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>

// What the worker and the main thread share during one export.
struct ExportController::Shared {
    std::atomic<bool> stop{false};
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{0};
    // A progress post is on its way; later figures ride on it instead of posting again.
    std::atomic<bool> posted{false};
};

QString ExportProgress::text() const {
    if (stopping) return QStringLiteral("Stopping the export of ") + takeName + QStringLiteral("…");
    QString line = QStringLiteral("Exporting ") + takeName + QStringLiteral(" as ") +
                   exportFormatLabel(format);
    // done counts finished frames, so the frame being worked on is done + 1, capped at total: 100
    // of 100 frames done reads "frame 100 of 100". A total of 0 leaves the frame part out.
    if (total > 0) line += QStringLiteral(": frame %1 of %2").arg(qMin(done + 1, total)).arg(total);
    return line;
}

ExportController::ExportController(ExportRunner runner, QObject* parent)
    : QObject(parent), runner_(std::move(runner)) {
    pool_.setMaxThreadCount(1);
}

ExportController::~ExportController() {
    // The destructor raises the flag and blocks until the worker returns; posts still queued find
    // the guarded pointer null and do nothing.
    if (shared_) shared_->stop = true;
    pool_.waitForDone();
}

bool ExportController::start(const ExportRequest& request) {
    if (running_) return false;
    auto shared = std::make_shared<Shared>();
    // This is seeded from the request, and the runner's own reports may replace it.
    shared->total = request.frameCount();
    shared_ = shared;
    running_ = true;
    setProgress({request.takeName, request.format, 0, request.frameCount(), false});
    emit isExportingChanged();

    QPointer<ExportController> self(this);
    ExportRunner runner = runner_;
    pool_.start([self, shared, runner, request] {
        ExportFeedback feedback;
        feedback.stop = &shared->stop;
        feedback.progress = [self, shared](qint64 done, qint64 total) {
            shared->done = done;
            shared->total = total;
            // exchange returns the old flag, so while a post is pending the call only updates the
            // counters. Three reports of 10, 11 and 12 before the main thread runs give one post
            // showing 12.
            if (shared->posted.exchange(true)) return;
            postToMain([self, shared] {
                // The flag is cleared before the counters are read, so a report arriving meanwhile
                // posts again instead of being lost.
                shared->posted = false;
                if (!self || self->shared_ != shared) return;
                // Only the counts change; the take name, the format and the stopping state come
                // from the shown progress.
                ExportProgress p = self->progress_;
                p.done = shared->done;
                p.total = shared->total;
                self->setProgress(p);
            });
        };
        const ExportOutcome outcome = runner(request, feedback);
        postToMain([self, shared, request, outcome] {
            if (!self || self->shared_ != shared) return;
            self->end(request, outcome);
        });
    });
    return true;
}

void ExportController::stop() {
    // Does nothing when idle or already stopping, so repeated calls do not re-send progress.
    if (!running_ || !shared_ || shared_->stop) return;
    shared_->stop = true;
    ExportProgress p = progress_;
    p.stopping = true;
    setProgress(p);
}

bool ExportController::stopAndWait(int timeoutMs) {
    stop();
    QDeadlineTimer deadline(timeoutMs);
    // Events must be processed here: end arrives as a post to the main thread and is what clears
    // running_. The result is whether it did so before the deadline.
    while (running_ && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !running_;
}

QString ExportController::resultLine(const ExportRequest& request, const ExportOutcome& outcome) {
    if (outcome.stopped)
        return QStringLiteral("Export of ") + request.takeName +
               QStringLiteral(" stopped; no unfinished file is left");
    if (!outcome.ok)
        return QStringLiteral("Export of ") + request.takeName + QStringLiteral(" failed: ") +
               outcome.error;
    const QString what =
        request.format == ExportFormat::TimesOnly
            ? QStringLiteral("the frame times of %1 frames").arg(request.frameCount())
            : QStringLiteral("%1 frames").arg(request.frameCount());
    QString line = QStringLiteral("Exported ") + what + QStringLiteral(" of ") + request.takeName +
                   QStringLiteral(" as ") + exportFormatLabel(request.format) +
                   QStringLiteral(" into ") + QDir::toNativeSeparators(request.folder);
    for (const QString& note : outcome.notes)
        line += QStringLiteral(". ") + note;
    return line;
}

void ExportController::setProgress(const ExportProgress& progress) {
    if (progress_ == progress) return;
    progress_ = progress;
    emit progressChanged();
}

void ExportController::end(const ExportRequest& request, const ExportOutcome& outcome) {
    // shared_ is cleared first, so any progress post still queued for this run fails its check.
    // lastResult_ is set before finished is emitted, so its receivers can read it.
    shared_.reset();
    running_ = false;
    lastResult_ = resultLine(request, outcome);
    setProgress({});
    emit isExportingChanged();
    emit finished(lastResult_, outcome.ok);
}
