// The controller's state: destinations and settings, free space, the rules the window
// enables its controls by, and the start, stop and summary of a run.
#include "offload_controller.h"

#include "c_number.h"
#include "main_thread.h"
#include "offload_run.h"
#include "offload_take.h"
#include "production_details_model.h"

#include <PhantomBridge.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QStorageInfo>

namespace {
const QString kDestinationKey = QStringLiteral("destinationPath");
const QString kSecondDestinationKey = QStringLiteral("secondDestinationPath");
const QString kHashKey = QStringLiteral("hashAlgorithm");
const QString kReadBackKey = QStringLiteral("verifyByReadBack");
const QString kCopiesToEraseKey = QStringLiteral("copiesToErase");
const QString kSkipKey = QStringLiteral("skipOffloadedTakes");
constexpr qint64 kMiB = 1048576;
constexpr qint64 kMargin = 1000000000;  // one decimal gigabyte
constexpr int kFreeSpacePollMs = 5000;
const QString kDifferentFolder =
    QStringLiteral("The second destination must be a different folder.");
// A take without new data for this long is shown as stalled; the check runs every second.
constexpr int kStallNoticeSeconds = 2;

bool knownHash(const QString& name) {
    return name == QLatin1String("xxh64") || name == QLatin1String("xxh128") ||
           name == QLatin1String("md5");
}
}  // namespace

OffloadController::OffloadController(QSettings* settings, VolumeReader volumeSpace, QObject* parent)
    : QObject(parent), settings_(settings), volumeSpace_(std::move(volumeSpace)) {
    if (!volumeSpace_) volumeSpace_ = readVolumeSpace;
    runPool_.setMaxThreadCount(1);
    diskPool_.setMaxThreadCount(1);
    // Free space changes under us (our downloads, other programs): read it now and then.
    spacePoll_.setInterval(kFreeSpacePollMs);
    connect(&spacePoll_, &QTimer::timeout, this, &OffloadController::refreshFreeSpace);
    spacePoll_.start();
    stallWatch_.setInterval(1000);
    connect(&stallWatch_, &QTimer::timeout, this, &OffloadController::checkStall);
    connect(&destinationWatch_, &DestinationWatch::changed, this, [this] {
        if (!running_) refreshMarks();  // a run reads them again when it ends
    });
    loadSettings();
    refreshFreeSpace();
    updateRules();
}

OffloadController::~OffloadController() {
    // Nothing may outlive the controller blocked in the core for long.
    if (running_ && shared_) shared_->stop();
    runPool_.waitForDone();
    diskPool_.waitForDone();
}

void OffloadController::loadSettings() {
    const QString first = settings_->value(kDestinationKey).toString();
    if (!first.isEmpty() && QFileInfo::exists(first)) {
        destination_ = first;
        settings_->setValue(kDestinationKey, first);
    }
    const QString second = settings_->value(kSecondDestinationKey).toString();
    if (!second.isEmpty() && QFileInfo::exists(second) && !sameFolder(second, destination_))
        second_ = second;
    const QString hash = settings_->value(kHashKey).toString();
    if (knownHash(hash)) hash_ = hash;
    readBack_ = settings_->value(kReadBackKey, true).toBool();
    skip_ = settings_->value(kSkipKey, true).toBool();
    const int copies = settings_->value(kCopiesToEraseKey, copiesToErase_).toInt();
    if (copies >= reelbay::kMinVerifiedCopies && copies <= reelbay::kMaxVerifiedCopies)
        copiesToErase_ = copies;
}

// --- rules -------------------------------------------------------------------------------

bool OffloadController::canDownload() const {
    // Not while a search runs either: a refresh could renumber the takes under the run.
    return hasSelection_ && !running_ && !stationBusy_ && !destination_.isEmpty();
}

bool OffloadController::canChooseSecondDestination() const {
    return !running_ && (!destination_.isEmpty() || !second_.isEmpty());
}

bool OffloadController::canRetryFailed() const {
    return !failed_.isEmpty() && !running_ && !stationBusy_ && !destination_.isEmpty();
}

void OffloadController::updateRules() {
    const Rules now{canDownload(), canRetryFailed(), canChooseSecondDestination()};
    const Rules was = std::exchange(rules_, now);
    if (was.canDownload != now.canDownload) emit canDownloadChanged();
    if (was.canRetry != now.canRetry) emit canRetryFailedChanged();
    if (was.canChooseSecond != now.canChooseSecond) emit canChooseSecondDestinationChanged();
}

void OffloadController::setHasSelection(bool any) {
    hasSelection_ = any;
    updateRules();
}

void OffloadController::setStationBusy(bool busy) {
    stationBusy_ = busy;
    updateRules();
}

void OffloadController::setRunning(bool on) {
    if (running_ == on) return;
    running_ = on;
    if (on) {
        sinceData_.start();
        stallWatch_.start();
    } else {
        stallWatch_.stop();
    }
    emit isDownloadingChanged();
    updateRules();
}

void OffloadController::setProgress(const OffloadProgress& incoming) {
    OffloadProgress progress = incoming;
    if (progress.take != progress_.take || progress.doneMB != progress_.doneMB) {
        sinceData_.start();  // new data, or a new take: not stalled
    } else if (progress_.isStalled()) {
        // A report without new data (the read-back's) leaves the stall as it is.
        progress.stalledSeconds = progress_.stalledSeconds;
        clearRates(progress);
    }
    commitProgress(progress);
}

void OffloadController::clearRates(OffloadProgress& progress) {
    // No data: no rate to tell the speed or the time left by.
    progress.speedMBps = 0;
    progress.remainingSeconds = 0;
    progress.runRemainingSeconds = 0;
}

void OffloadController::commitProgress(const OffloadProgress& progress) {
    if (progress_ == progress) return;
    const OffloadProgress was = std::exchange(progress_, progress);
    emit progressChanged();
    if (was.isVerifying() != progress_.isVerifying()) emit isVerifyingChanged();
    if (was.runDoneMB != progress_.runDoneMB || was.runTotalMB != progress_.runTotalMB ||
        was.runRemainingSeconds != progress_.runRemainingSeconds)
        emit runProgressChanged();
}

void OffloadController::setLastReport(const QString& path) {
    if (lastReport_ == path) return;
    lastReport_ = path;
    emit lastReportPathChanged();
}

void OffloadController::checkStall() {
    if (!running_ || progress_.take == 0 || progress_.fraction >= 1.0) return;
    const qint64 quiet = sinceData_.elapsed() / 1000;
    if (quiet < kStallNoticeSeconds) return;
    OffloadProgress stalled = progress_;
    stalled.stalledSeconds = int(quiet);
    clearRates(stalled);
    commitProgress(stalled);
}

void OffloadController::setFailed(const QList<CineClip>& takes) {
    if (failed_ == takes) return;
    failed_ = takes;
    emit failedTakesChanged();
    updateRules();
}

// --- destinations and settings -----------------------------------------------------------

bool OffloadController::sameFolder(const QString& path, const QString& other) {
    if (path.isEmpty() || other.isEmpty()) return false;
    const QString a = QFileInfo(path).canonicalFilePath();
    const QString b = QFileInfo(other).canonicalFilePath();
    if (!a.isEmpty() && !b.isEmpty()) return a == b;
    return QDir::cleanPath(path) == QDir::cleanPath(other);
}

QStringList OffloadController::destinationFolders() const {
    QStringList folders;
    if (!destination_.isEmpty()) folders.append(destination_);
    if (!second_.isEmpty()) folders.append(second_);
    return folders;
}

bool OffloadController::storeFolder(const QString& key, QString& field, const QString& path,
                                    void (OffloadController::*changed)()) {
    if (running_) return false;
    const QString& other = &field == &destination_ ? second_ : destination_;
    if (sameFolder(path, other)) {
        emit statusLine(kDifferentFolder);
        return false;
    }
    // The refusal no longer applies once a folder is taken.
    emit statusLineWithdrawn(kDifferentFolder);
    if (path.isEmpty())
        settings_->remove(key);
    else
        settings_->setValue(key, path);
    settings_->sync();
    if (field == path) return true;
    field = path;
    emit(this->*changed)();
    updateRules();
    refreshMarks();
    refreshFreeSpace();
    warnOfOneDrive();
    return true;
}

void OffloadController::warnOfOneDrive() {
    if (destination_.isEmpty() || second_.isEmpty()) return;
    const QByteArray device = QStorageInfo(destination_).device();
    if (device.isEmpty() || device != QStorageInfo(second_).device()) return;
    // Once per drive: the user heard it and may have reasons.
    if (warnedDrives_.contains(device)) return;
    warnedDrives_.insert(device);
    emit statusLine(
        QStringLiteral("Both destinations are on the same drive: one failure loses both copies"));
}

bool OffloadController::setDestinationFolder(const QString& path) {
    return storeFolder(kDestinationKey, destination_, path,
                       &OffloadController::destinationFolderChanged);
}

bool OffloadController::setSecondDestinationFolder(const QString& path) {
    return storeFolder(kSecondDestinationKey, second_, path,
                       &OffloadController::secondDestinationFolderChanged);
}

template <typename T>
bool OffloadController::storeSetting(const QString& key, T& field, const T& value) {
    if (running_) return false;
    if (field == value) return true;
    field = value;
    settings_->setValue(key, value);
    settings_->sync();
    emit settingsChanged();
    return true;
}

bool OffloadController::setHashAlgorithm(const QString& name) {
    return knownHash(name) && storeSetting(kHashKey, hash_, name);
}

bool OffloadController::setVerifyByReadBack(bool on) {
    return storeSetting(kReadBackKey, readBack_, on);
}

bool OffloadController::setSkipOffloadedTakes(bool on) {
    return storeSetting(kSkipKey, skip_, on);
}

bool OffloadController::setCopiesToErase(int copies) {
    if (copies < reelbay::kMinVerifiedCopies || copies > reelbay::kMaxVerifiedCopies) return false;
    const bool changed = copies != copiesToErase_;
    if (!storeSetting(kCopiesToEraseKey, copiesToErase_, copies)) return false;
    if (changed) refreshMarks();  // the verdict is computed with the marks
    return true;
}

// --- free space ----------------------------------------------------------------------------

std::optional<double> OffloadController::destinationFreeGB() const {
    return destination_.isEmpty() ? std::nullopt : freeGiB(firstSpace_);
}

std::optional<double> OffloadController::secondDestinationFreeGB() const {
    return second_.isEmpty() ? std::nullopt : freeGiB(secondSpace_);
}

void OffloadController::refreshFreeSpace() {
    const quint64 g = ++spaceGeneration_;
    const QString first = destination_;
    const QString second = second_;
    QPointer<OffloadController> self(this);
    diskPool_.start([self, g, first, second, read = volumeSpace_] {
        const std::optional<VolumeSpace> a = first.isEmpty() ? std::nullopt : read(first);
        const std::optional<VolumeSpace> b = second.isEmpty() ? std::nullopt : read(second);
        postToMain([self, g, a, b] {
            // A newer reading (of other folders, maybe) owns the values.
            if (!self || self->spaceGeneration_ != g) return;
            const auto same = [](const std::optional<VolumeSpace>& x,
                                 const std::optional<VolumeSpace>& y) {
                return x.has_value() == y.has_value() &&
                       (!x ||
                        (x->bytesAvailable == y->bytesAvailable && x->bytesTotal == y->bytesTotal));
            };
            if (same(self->firstSpace_, a) && same(self->secondSpace_, b)) return;
            self->firstSpace_ = a;
            self->secondSpace_ = b;
            emit self->freeSpaceChanged();
        });
    });
}

// --- runs ----------------------------------------------------------------------------------

void OffloadController::startDownload(const QList<CineClip>& takes) {
    if (destination_.isEmpty()) {
        emit statusLine(QStringLiteral("Choose a destination folder first."));
        return;
    }
    if (running_) return;  // one run at a time
    if (takes.isEmpty()) {
        emit statusLine(QStringLiteral("No clips selected."));
        return;
    }
    const QStringList folders = destinationFolders();
    if (folders.size() > 1 && sameFolder(folders[0], folders[1])) {
        emit statusLine(QStringLiteral("The second destination must be a different folder."));
        return;
    }
    // Each folder needs room for what it is to get: with skipping on, not the takes it
    // already holds. Read at the press: the figures shown may be seconds old.
    for (int f = 0; f < folders.size(); ++f) {
        qint64 needed = 0;
        int count = 0;
        for (const CineClip& c : takes) {
            if (skip_ && marksSayHeld(f, c.id)) continue;
            needed += c.savedSizeMB() * kMiB;
            ++count;
        }
        if (count == 0) continue;
        // A volume that cannot be read, or one of unknown capacity, does not block the run;
        // one that says it is full does.
        const std::optional<VolumeSpace> space = volumeSpace_(folders[f]);
        if (space && space->bytesTotal > 0 && space->bytesAvailable < needed + kMargin) {
            const QString where =
                f == 0 ? QString() : QStringLiteral(" in ") + QFileInfo(folders[f]).fileName();
            emit statusLine(QStringLiteral("Not enough disk space") + where + QStringLiteral(": ") +
                            fixedText(double(needed) / 1e9, 1) + QStringLiteral(" GB needed, ") +
                            fixedText(double(qMax<qint64>(0, space->bytesAvailable)) / 1e9, 1) +
                            QStringLiteral(" GB free"));
            return;
        }
    }
    // A Stop pressed after the previous run's last take must not stop this run.
    phantom_forget_stop_requests();
    shared_ = std::make_shared<OffloadRunShared>();
    OffloadRunSetup run;
    run.takes = takes;
    run.folders = folders;
    run.kind = reelbay::hash_kind_from_name(hash_.toStdString()).value_or(reelbay::HashKind::Xxh64);
    run.readBack = readBack_;
    run.copiesToErase = copiesToErase_;
    run.skipOffloaded = skip_;
    run.station = station_;
    settings_->sync();  // the details form keeps them in the same store
    run.details = ProductionDetailsModel::read(*settings_);
    run.nameTemplate = ProductionDetailsModel::readNameTemplate(*settings_).toStdString();
    run.writeReports = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    OffloadProgress first;
    first.takeCount = int(takes.size());
    for (const CineClip& c : takes) {
        bool held = skip_;
        for (int f = 0; held && f < folders.size(); ++f)
            held = marksSayHeld(f, c.id);
        if (held)
            run.heldEverywhere.insert(c.id);
        else
            first.runTotalMB += double(c.savedBytes()) / kMiB;  // the marked frames only
    }
    setProgress(first);
    // The last run's marks give way to this one's: every take waits its turn.
    clearTakeRunStates(true);
    for (const CineClip& c : takes)
        setTakeRunState(c.id, {TakeRunState::Phase::Queued, 0, {}});
    setFailed({});  // the run's own failures are known when it ends
    setLastReport(QString());
    setRunning(true);

    QPointer<OffloadController> self(this);
    const std::shared_ptr<OffloadRunShared> shared = shared_;
    runPool_.start([self, shared, run] {
        const OffloadRunOutcome outcome = runOnWorker(self, shared, run);
        postToMain([self, shared, outcome] {
            if (!self || self->shared_ != shared) return;
            self->finishRun(outcome);
        });
    });
}

void OffloadController::retryFailed() {
    if (!canRetryFailed()) return;
    const QList<CineClip> takes = failed_;  // the run starts by clearing them
    startDownload(takes);
}

void OffloadController::finishRun(const OffloadRunOutcome& r) {
    OffloadProgress last = progress_;
    last.verifyingTake = 0;
    last.verifyFraction = 0;
    const bool cancelled = shared_->cancelRequested.load();
    if (r.abortMessage.isEmpty() && !cancelled && r.failures.isEmpty()) last.fraction = 1.0;
    setProgress(last);
    // A stopped run's failed takes are those it saw fail before the Stop.
    setFailed(r.failed);
    setLastReport(r.reportPath);
    // What was still waiting or going when the run ended did not happen.
    clearTakeRunStates(false);
    setRunning(false);
    const QString summary = summaryLine(r, cancelled);
    lastRunSummary_ = summary;
    lastRunFolders_ = r.abortMessage.isEmpty() ? r.folders : QStringList();
    emit lastRunChanged();
    emit statusLine(summary);
    for (const QString& error : r.reportErrors)
        qWarning("The run's report could not be written: %s", qUtf8Printable(error));
    emit runEnded(summary, r.reportPath);
    refreshMarks();
    refreshFreeSpace();
}

namespace {

// A folder as the status line names it: its last part (a root keeps its whole path).
QString shortFolderName(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    const QString name = QFileInfo(clean).fileName();
    return name.isEmpty() ? QDir::toNativeSeparators(clean) : name;
}

// " Saved in Offload and Shuttle; A.cine saved as A_1.cine beside an existing file.":
// where the run's new copies went and which of them took a new name. Empty when the run
// saved nothing.
QString whereSaved(const OffloadRunOutcome& r) {
    if (r.downloaded == 0 || r.savedIn.isEmpty()) return {};
    QStringList names;
    for (const QString& folder : r.savedIn)
        names.append(shortFolderName(folder));
    QString text = QStringLiteral(" Saved in ") + names.join(QStringLiteral(" and "));
    if (!r.renamed.isEmpty()) {
        const auto& [from, to] = r.renamed.front();
        text += QStringLiteral("; ") + from + QStringLiteral(" saved as ") + to +
                QStringLiteral(" beside an existing file");
        if (r.renamed.size() > 1)
            text += QStringLiteral(", and %1 more under new names").arg(r.renamed.size() - 1);
    }
    return text + QLatin1Char('.');
}

}  // namespace

QString OffloadController::summaryLine(const OffloadRunOutcome& r, bool cancelled) const {
    if (!r.abortMessage.isEmpty()) return r.abortMessage;
    const QString suffix =
        r.slow ? QStringLiteral(" (slow mode. Enable fast 10G transfer)") : QString();
    const QString verified = r.readBack && r.verified > 0
                                 ? QStringLiteral(" %1 verified by read-back.").arg(r.verified)
                                 : QString();
    const QString skipped = r.skipped > 0
                                ? QStringLiteral("; %1 skipped as already offloaded").arg(r.skipped)
                                : QString();
    const QString where = whereSaved(r);
    if (cancelled)
        return QStringLiteral("Stopped. Downloaded %1 of %2").arg(r.downloaded).arg(r.count) +
               skipped + QLatin1Char('.') + verified + where;
    if (r.failures.isEmpty()) {
        if (r.skipped == r.count)
            return r.count == 1
                       ? QStringLiteral("Done. The selected clip was already offloaded.")
                       : QStringLiteral("Done. All %1 selected clips were already offloaded.")
                             .arg(r.count);
        if (r.skipped > 0)
            return QStringLiteral("Done. Downloaded %1 of %2 selected clips; %3 already offloaded.")
                       .arg(r.downloaded)
                       .arg(r.count)
                       .arg(r.skipped) +
                   suffix + verified + where;
        return QStringLiteral("Done. Downloaded all %1 selected clips.").arg(r.count) + suffix +
               verified + where;
    }
    // The failure texts end in ")": what follows comes as sentences of their own.
    QString line = QStringLiteral("%1 of %2 failed: ").arg(r.failedTakes).arg(r.count) +
                   r.failures.join(QStringLiteral(", ")) + skipped;
    if (!verified.isEmpty() || !where.isEmpty() || !skipped.isEmpty()) line += QLatin1Char('.');
    return line + verified + where;
}

void OffloadController::stopDownload() {
    if (!running_) return;
    shared_->stop();
    emit statusLine(QStringLiteral("Stopping..."));
}

bool OffloadController::stopAndWait(int timeoutMs) {
    if (!running_) return true;
    stopDownload();
    // The run ends only after the core has returned, and the core has closed the part file
    // of a stopped take (kept, with its checkpoint, for resuming) before it returns.
    QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    connect(this, &OffloadController::isDownloadingChanged, &loop, &QEventLoop::quit);
    QTimer tick;
    connect(&tick, &QTimer::timeout, &loop, [&] {
        if (deadline.hasExpired()) loop.quit();
    });
    tick.start(20);
    while (running_ && !deadline.hasExpired())
        loop.exec();
    return !running_;
}

void OffloadController::discardPartialDownloads() {
    if (running_) return;
    const QStringList folders = destinationFolders();
    if (folders.isEmpty()) {
        emit statusLine(QStringLiteral("Choose a destination folder first."));
        return;
    }
    QPointer<OffloadController> self(this);
    diskPool_.start([self, folders] {
        size_t removed = 0;
        for (const QString& folder : folders)
            removed += reelbay::discard_partial_downloads(QFile::encodeName(folder).toStdString());
        postToMain([self, removed] {
            if (!self) return;
            emit self->statusLine(
                removed == 0   ? QStringLiteral("No partial downloads to discard.")
                : removed == 1 ? QStringLiteral("Discarded 1 partial download.")
                               : QStringLiteral("Discarded %1 partial downloads.").arg(removed));
        });
    });
}
