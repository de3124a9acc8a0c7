// The controller's run on the core's offload engine, the one the command line runs too:
// the engine streams each take into its destinations, reads each copy back while the next
// take downloads, and records the good ones; this side turns its events into the
// controller's progress, status lines and summary.
#include "offload_controller.h"

#include "main_thread.h"
#include "offload_run.h"
#include "report_document.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <map>

namespace {

// Receives the engine's events (one at a time, on the run's threads) and posts what the
// controller shows to the main thread.
class RunListener : public reelbay::OffloadListener {
  public:
    RunListener(QPointer<OffloadController> self, std::shared_ptr<OffloadRunShared> shared,
                const OffloadRunSetup& run,
                std::function<void(OffloadController&, const OffloadProgress&)> apply,
                std::function<void(OffloadController&, const QString&)> say)
        : self_(std::move(self)),
          shared_(std::move(shared)),
          run_(run),
          apply_(std::move(apply)),
          say_(std::move(say)) {}

    void takeStarted(const reelbay::OffloadTakeStarted& e) override {
        copies_[e.id] = e.destinations.size();
        verifiedCopies_[e.id] = 0;
        now_.takeCount = int(e.takes);
        now_.take = int(e.position) + 1;
        now_.fraction = now_.speedMBps = now_.doneMB = 0;
        now_.remainingSeconds = 0;
        now_.totalMB = double(e.take.fileSizeMB);
        post();
        const QString file = QFileInfo(QFile::decodeName(e.paths.front().c_str())).fileName();
        downloading_ =
            QStringLiteral("Downloading %1 of %2: %3").arg(now_.take).arg(now_.takeCount).arg(file);
        line(downloading_);
    }

    // A part file of an earlier run was found: the line says the take continues from it
    // ("Resuming at 63 %"), or why it starts over.
    void takeResumed(const reelbay::OffloadTakeResumed& e) override {
        if (int(e.position) + 1 != now_.take) return;
        QString message = QString::fromStdString(e.message);
        if (e.resumed) {
            line(downloading_ + QStringLiteral(" · ") + message);
            return;
        }
        if (!message.isEmpty()) message[0] = message[0].toUpper();
        line(message);
    }

    void progress(const reelbay::OffloadTakeProgress& e) override {
        if (!e.fastPath) outcome.slow = true;
        if (int(e.position) + 1 != now_.take) return;
        now_.fraction = e.fraction;
        now_.speedMBps = e.speedMiBps;
        now_.doneMB = now_.totalMB * e.fraction;
        now_.remainingSeconds =
            e.speedMiBps > 0 ? qint64((now_.totalMB - now_.doneMB) / e.speedMiBps) : 0;
        post();
    }

    void verifyStarted(const reelbay::OffloadVerifyStarted& e) override {
        verifying_[e.position][e.destination] = 0;
        now_.verifyingTake = int(e.position) + 1;
        now_.verifyFraction = verifyFraction();
        post();
        // While nothing downloads, the status line says whose copies are read back.
        if (now_.take == int(e.position) + 1) {
            const QString file = QFileInfo(QFile::decodeName(e.path.c_str())).fileName();
            line(QStringLiteral("Verifying %1 of %2: %3")
                     .arg(now_.verifyingTake)
                     .arg(now_.takeCount)
                     .arg(file));
        }
    }

    void verifyProgress(const reelbay::OffloadVerifyProgress& e) override {
        auto take = verifying_.find(e.position);
        if (take == verifying_.end()) return;
        take->second[e.destination] = e.fraction;
        now_.verifyFraction = verifyFraction();
        post();
    }

    void copyResult(const reelbay::OffloadCopyResult& e) override {
        if (!e.report.fastPath && e.report.started) outcome.slow = true;
        if (verifying_.erase(e.position) > 0) {
            now_.verifyingTake = verifying_.empty() ? 0 : int(verifying_.begin()->first) + 1;
            now_.verifyFraction = verifyFraction();
            post();
        }
        if (e.status == reelbay::OffloadStatus::Saved) {
            if (e.verified && ++verifiedCopies_[e.id] == copies_[e.id]) ++outcome.verified;
            return;
        }
        if (e.willRetry || e.status == reelbay::OffloadStatus::Stopped) return;
        // The window names the folder by its last part only.
        QString text = QString::fromStdString(e.file);
        if (run_.folders.size() > 1)
            text +=
                QStringLiteral(" in ") + QFileInfo(QFile::decodeName(e.folder.c_str())).fileName();
        outcome.failures.append(text + QStringLiteral(" (") + QString::fromStdString(e.message) +
                                QLatin1Char(')'));
    }

    void runFinished(const reelbay::OffloadSummary& s) override {
        outcome.count = int(s.takes);
        outcome.downloaded = int(s.saved - s.skipped);
        outcome.skipped = int(s.skipped);
        outcome.failedTakes = int(s.failed);
        for (const reelbay::TakeRecord& record : s.failedTakes)
            for (const CineClip& clip : run_.takes)
                if (clip.id == record.index) {
                    outcome.failed.append(clip);
                    break;
                }
    }

    OffloadRunOutcome outcome;

  private:
    double verifyFraction() const {
        const auto take = verifying_.find(size_t(now_.verifyingTake - 1));
        if (now_.verifyingTake == 0 || take == verifying_.end() || take->second.empty()) return 0;
        double sum = 0;
        for (const auto& [destination, fraction] : take->second)
            sum += fraction;
        return sum / double(take->second.size());
    }
    void post() {
        postToMain([self = self_, apply = apply_, progress = now_] {
            if (self) apply(*self, progress);
        });
    }
    void line(const QString& text) {
        // After a Stop the card keeps "Stopping..." until the run has ended.
        if (shared_->cancelRequested.load()) return;
        postToMain([self = self_, say = say_, text] {
            if (self) say(*self, text);
        });
    }

    QPointer<OffloadController> self_;
    std::shared_ptr<OffloadRunShared> shared_;
    const OffloadRunSetup& run_;
    std::function<void(OffloadController&, const OffloadProgress&)> apply_;
    std::function<void(OffloadController&, const QString&)> say_;
    OffloadProgress now_;
    QString downloading_;  // the status line of the take being downloaded
    std::map<size_t, std::map<size_t, double>> verifying_;     // position -> destination -> done
    std::map<reelbay::OffloadTakeId, size_t> copies_;          // copies each take goes to
    std::map<reelbay::OffloadTakeId, size_t> verifiedCopies_;  // of those, saved and read back
};

}  // namespace

OffloadRunOutcome OffloadController::runOnWorker(const QPointer<OffloadController>& self,
                                                 const std::shared_ptr<OffloadRunShared>& shared,
                                                 const OffloadRunSetup& run) {
    reelbay::OffloadSettings settings;
    for (const QString& folder : run.folders)
        settings.folders.push_back(QFile::encodeName(folder).toStdString());
    settings.hash = run.kind;
    settings.readBack = run.readBack;
    settings.skipVerified = run.skipOffloaded;
    settings.toolVersion = REELBAY_VERSION;
    PhantomStationInfo station{};
    std::snprintf(station.model, sizeof station.model, "%s",
                  run.station.model.toUtf8().constData());
    std::snprintf(station.magId, sizeof station.magId, "%s",
                  run.station.magId.toUtf8().constData());
    station.serial = static_cast<int32_t>(run.station.serial);
    settings.station = station;
    settings.details = run.details;

    RunListener listener(
        self, shared, run, [](OffloadController& c, const OffloadProgress& p) { c.setProgress(p); },
        [](OffloadController& c, const QString& text) { emit c.statusLine(text); });
    OffloadRunOutcome out;
    out.count = int(run.takes.size());
    out.readBack = run.readBack;
    // The report of the run is collected as it goes and written once it has ended.
    reelbay::report::RunReportRecorder recorder(listener, settings);
    recorder.setMagazineTakes(reelbay::take_records());
    reelbay::OffloadRun engine(settings, recorder);
    QStringList missing;  // takes the catalogue no longer lists, or whose marks it refuses
    for (const CineClip& clip : run.takes) {
        const auto record = reelbay::take_record(int32_t(clip.id));
        if (!record) {
            missing.append(clip.name + QStringLiteral(" (") +
                           QString::fromStdString(
                               reelbay::offload_status_text(reelbay::OffloadStatus::NotOnStation)) +
                           QLatin1Char(')'));
            continue;
        }
        if (!clip.hasRange()) {
            engine.append(*record);
            continue;
        }
        // The engine checks the marks against the take as the station lists it now.
        std::string error;
        const auto range = reelbay::parse_frame_range(
            std::to_string(clip.savedFirst()) + ".." + std::to_string(clip.savedLast()), *record,
            error);
        if (range)
            engine.append(reelbay::with_frame_range(*record, *range));
        else
            missing.append(clip.name + QStringLiteral(" (") + QString::fromStdString(error) +
                           QLatin1Char(')'));
    }
    {
        QMutexLocker lock(&shared->mutex);
        shared->run = &engine;
        if (shared->cancelRequested.load()) engine.stop();  // a Stop before the run began
    }
    reelbay::OffloadProblem problem;
    const bool ran = engine.run(problem);
    {
        QMutexLocker lock(&shared->mutex);
        shared->run = nullptr;
    }
    // On this worker thread: the page and its PDF are made by a QTextDocument and a
    // QPdfWriter of this thread's own, which Qt supports outside the GUI thread.
    const auto writeReports = [&](OffloadRunOutcome& outcome) {
        if (!run.writeReports) return;
        std::vector<std::string> errors;
        const std::vector<std::string> written =
            reelbay::report::write_destination_reports(recorder.report(), errors);
        if (!written.empty()) outcome.reportPath = QFile::decodeName(written.front().c_str());
        for (const std::string& e : errors)
            outcome.reportErrors.append(QFile::decodeName(e.c_str()));
    };
    if (!ran) {
        writeReports(out);  // nothing was copied: no folder gets one
        if (problem.kind == reelbay::OffloadProblem::Kind::RecordUnreadable)
            out.abortMessage = QStringLiteral("Could not read the offload record in ") +
                               QFileInfo(run.folders.value(int(problem.destination))).fileName() +
                               QStringLiteral(": ") + QString::fromStdString(problem.message);
        else
            out.abortMessage = QString::fromStdString(problem.message);
        return out;
    }
    out = listener.outcome;
    out.count = int(run.takes.size());
    out.readBack = run.readBack;
    out.failures.append(missing);
    out.failedTakes += int(missing.size());
    writeReports(out);
    return out;
}
