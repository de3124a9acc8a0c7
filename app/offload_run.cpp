// The controller's run on the core's offload engine, the one the command line runs too:
// the engine streams each take into its destinations, reads each copy back while the next
// take downloads, and records the good ones; this side turns its events into the
// controller's progress, status lines and summary.
#include "offload_controller.h"

#include "main_thread.h"
#include "offload_run.h"
#include "report_document.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <map>
#include <set>

namespace {

// Receives the engine's events (one at a time, on the run's threads) and posts what the
// controller shows to the main thread.
class RunListener : public reelbay::OffloadListener {
  public:
    using Mark = std::function<void(OffloadController&, qint64 clipId, const TakeRunState&)>;

    RunListener(QPointer<OffloadController> self, std::shared_ptr<OffloadRunShared> shared,
                const OffloadRunSetup& run,
                std::function<void(OffloadController&, const OffloadProgress&)> apply,
                std::function<void(OffloadController&, const QString&)> say, Mark mark)
        : self_(std::move(self)),
          shared_(std::move(shared)),
          run_(run),
          apply_(std::move(apply)),
          say_(std::move(say)),
          mark_(std::move(mark)) {}

    // A take the engine queued under ID: its row, its size, and whether the run's figures
    // count it (not when every destination holds it already). Before the run starts.
    void queued(reelbay::OffloadTakeId id, const CineClip& clip,
                const reelbay::TakeRecord& record) {
        TakeFigures& take = takes_[id];
        take.clipId = clip.id;
        take.mb = double(record.totalBytes > 0 ? record.totalBytes : record.fileSizeMB * 1048576) /
                  1048576.0;
        take.counted = !run_.heldEverywhere.contains(clip.id);
        if (take.counted) now_.runTotalMB += take.mb;
    }
    // A take the run could not queue (no longer listed, or marks it refuses): failed at once.
    void refused(const CineClip& clip, const QString& reason) {
        markRow(clip.id, {TakeRunState::Phase::Failed, 0, reason});
    }

    void takeStarted(const reelbay::OffloadTakeStarted& e) override {
        copies_[e.id] = e.destinations.size();
        verifiedCopies_[e.id] = 0;
        if (!runClock_.isValid()) runClock_.start();
        TakeFigures& take = takes_[e.id];
        take.results = 0;
        take.failures.clear();
        count(take, true);
        setDone(take, 0);
        markRow(take.clipId, {TakeRunState::Phase::Copying, 0, {}});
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
        TakeFigures& take = takes_[e.id];
        setDone(take, take.mb * e.fraction);
        post();
        markRow(take.clipId, {TakeRunState::Phase::Copying, e.fraction, {}});
    }

    void skipped(const reelbay::OffloadSkipped& e) override {
        TakeFigures& take = takes_[e.id];
        count(take, false);
        post();
        markRow(take.clipId, {TakeRunState::Phase::Skipped, 0, {}});
    }

    void verifyStarted(const reelbay::OffloadVerifyStarted& e) override {
        verifying_[e.position][e.destination] = 0;
        now_.verifyingTake = int(e.position) + 1;
        now_.verifyFraction = verifyFraction();
        post();
        markRow(takes_[e.id].clipId,
                {TakeRunState::Phase::Verifying, takeVerifyFraction(e.position), {}});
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
        markRow(takes_[e.id].clipId,
                {TakeRunState::Phase::Verifying, takeVerifyFraction(e.position), {}});
    }

    void copyResult(const reelbay::OffloadCopyResult& e) override {
        if (!e.report.fastPath && e.report.started) outcome.slow = true;
        if (verifying_.erase(e.position) > 0) {
            now_.verifyingTake = verifying_.empty() ? 0 : int(verifying_.begin()->first) + 1;
            now_.verifyFraction = verifyFraction();
            post();
        }
        TakeFigures& take = takes_[e.id];
        ++take.results;
        const bool lastCopy = take.results >= copies_[e.id];
        if (e.status == reelbay::OffloadStatus::Saved) {
            if (e.verified && ++verifiedCopies_[e.id] == copies_[e.id]) ++outcome.verified;
            if (!e.verified) take.unverified = true;
            noteName(e);
            savedDestinations.insert(e.destination);
        } else if (e.status == reelbay::OffloadStatus::Stopped) {
            markRow(take.clipId, {});  // it did not happen
            return;
        } else if (e.willRetry) {
            setDone(take, 0);
            post();
            markRow(take.clipId, {TakeRunState::Phase::Queued, 0, {}});
            return;
        } else {
            // The window names the folder by its last part only.
            const QString folder = QFileInfo(QFile::decodeName(e.folder.c_str())).fileName();
            const QString why = QString::fromStdString(e.message);
            QString text = QString::fromStdString(e.file);
            if (run_.folders.size() > 1) text += QStringLiteral(" in ") + folder;
            outcome.failures.append(text + QStringLiteral(" (") + why + QLatin1Char(')'));
            take.failures.append(run_.folders.size() > 1
                                     ? QStringLiteral("in ") + folder + QStringLiteral(": ") + why
                                     : why);
        }
        // The take has ended once its last copy has (a copy that failed before the download
        // began ends it at once).
        if (!lastCopy && take.failures.isEmpty()) return;
        setDone(take, take.mb);
        post();
        if (!take.failures.isEmpty())
            markRow(take.clipId,
                    {TakeRunState::Phase::Failed, 0, take.failures.join(QLatin1Char('\n'))});
        else
            markRow(take.clipId, {take.unverified || !run_.readBack ? TakeRunState::Phase::Saved
                                                                    : TakeRunState::Phase::Verified,
                                  0,
                                  {}});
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
    std::set<size_t> savedDestinations;  // those that got a new copy

  private:
    struct TakeFigures {
        qint64 clipId = -1;
        double mb = 0;         // its bytes, in MiB
        double doneMB = 0;     // of those, done
        bool counted = false;  // in the run's total
        size_t results = 0;    // copies ended in this attempt
        bool unverified = false;
        QStringList failures;  // why each failed copy failed
    };
    // Puts the take in the run's total or takes it out.
    void count(TakeFigures& take, bool on) {
        if (take.counted == on) return;
        take.counted = on;
        now_.runTotalMB += on ? take.mb : -take.mb;
        now_.runDoneMB += on ? take.doneMB : -take.doneMB;
        runFigures();
    }
    void setDone(TakeFigures& take, double mb) {
        if (take.counted) now_.runDoneMB += mb - take.doneMB;
        take.doneMB = mb;
        runFigures();
    }
    // The time left at the run's average rate, once there is one to tell.
    void runFigures() {
        const double seconds = runClock_.isValid() ? runClock_.elapsed() / 1000.0 : 0;
        const double left = qMax(0.0, now_.runTotalMB - now_.runDoneMB);
        now_.runRemainingSeconds = seconds >= 1 && now_.runDoneMB > 0
                                       ? qint64(left / (now_.runDoneMB / seconds) + 0.5)
                                       : 0;
    }
    void noteName(const reelbay::OffloadCopyResult& e) {
        const QString meant =
            QString::fromStdString(reelbay::offload_file_name(e.take, e.position));
        const QString used = QString::fromStdString(e.file);
        if (meant == used) return;
        const QPair<QString, QString> pair(meant, used);
        if (!outcome.renamed.contains(pair)) outcome.renamed.append(pair);
    }
    double takeVerifyFraction(size_t position) const {
        const auto take = verifying_.find(position);
        if (take == verifying_.end() || take->second.empty()) return 0;
        double sum = 0;
        for (const auto& [destination, fraction] : take->second)
            sum += fraction;
        return sum / double(take->second.size());
    }
    void markRow(qint64 clipId, const TakeRunState& state) {
        if (clipId < 0) return;
        postToMain([self = self_, mark = mark_, clipId, state] {
            if (self) mark(*self, clipId, state);
        });
    }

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
    Mark mark_;
    std::map<reelbay::OffloadTakeId, TakeFigures> takes_;

    QElapsedTimer runClock_;  // from the first take's start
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
    settings.nameTemplate = run.nameTemplate;

    RunListener listener(
        self, shared, run, [](OffloadController& c, const OffloadProgress& p) { c.setProgress(p); },
        [](OffloadController& c, const QString& text) { emit c.statusLine(text); },
        [](OffloadController& c, qint64 clipId, const TakeRunState& state) {
            // A Stop's late events must not mark rows once the run has ended.
            if (c.running_) c.setTakeRunState(clipId, state);
        });
    OffloadRunOutcome out;
    out.count = int(run.takes.size());
    out.readBack = run.readBack;
    // The report of the run is collected as it goes and written once it has ended.
    reelbay::report::RunReportRecorder recorder(listener, settings);
    recorder.setMagazineTakes(reelbay::take_records());
    recorder.setRequiredCopies(run.copiesToErase);
    reelbay::OffloadRun engine(settings, recorder);
    QStringList missing;  // takes the catalogue no longer lists, or whose marks it refuses
    const auto refuse = [&](const CineClip& clip, const QString& why) {
        missing.append(clip.name + QStringLiteral(" (") + why + QLatin1Char(')'));
        listener.refused(clip, why);
    };
    for (const CineClip& clip : run.takes) {
        const auto record = reelbay::take_record(int32_t(clip.id));
        if (!record) {
            refuse(clip, QString::fromStdString(
                             reelbay::offload_status_text(reelbay::OffloadStatus::NotOnStation)));
            continue;
        }
        if (!clip.hasRange()) {
            listener.queued(engine.append(*record), clip, *record);
            continue;
        }
        // The engine checks the marks against the take as the station lists it now.
        std::string error;
        const auto range = reelbay::parse_frame_range(
            std::to_string(clip.savedFirst()) + ".." + std::to_string(clip.savedLast()), *record,
            error);
        if (range) {
            const reelbay::TakeRecord marked = reelbay::with_frame_range(*record, *range);
            listener.queued(engine.append(marked), clip, marked);
        } else {
            refuse(clip, QString::fromStdString(error));
        }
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
        else if (problem.kind == reelbay::OffloadProblem::Kind::BadNaming)
            out.abortMessage = QStringLiteral("Cannot name the files: ") +
                               QString::fromStdString(problem.message) +
                               QStringLiteral(" (Offload > Production Details…).");
        else
            out.abortMessage = QString::fromStdString(problem.message);
        return out;
    }
    out = listener.outcome;
    out.folders = run.folders;
    for (const size_t d : listener.savedDestinations)
        out.savedIn.append(run.folders.value(int(d)));
    out.count = int(run.takes.size());
    out.readBack = run.readBack;
    out.failures.append(missing);
    out.failedTakes += int(missing.size());
    writeReports(out);
    return out;
}
