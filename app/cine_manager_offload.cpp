// The model's download, destination and offload properties: forwards to its
// OffloadController, which does the work, and the connections that keep the model's own
// signals, the thumbnail pause and the automatic connect in step with the run.
#include "cine_manager.h"

#include "cine_manager_p.h"

// Each call adds another copy of every connection, so this belongs to one-time setup. The model is
// the context object, so all of them end when the model is destroyed.
void CineManagerPrivate::connectOffload() {
    OffloadController* o = offload;
    QObject::connect(o, &OffloadController::statusLine, q,
                     [this](const QString& text) { setStatusMessage(text); });
    // Only the controller's own line is taken back; a newer message set by anything else stays.
    // The replacement is the clip count when a station is known (12 clips gives "12 clips on the
    // CineMag"); with no station it is the idle text.
    QObject::connect(o, &OffloadController::statusLineWithdrawn, q, [this](const QString& text) {
        if (statusMessage != text) return;
        setStatusMessage(station ? QString::number(clips.size()) +
                                       QStringLiteral(" clips on the CineMag")
                                 : QStringLiteral("Ready to connect"));
    });
    QObject::connect(o, &OffloadController::isDownloadingChanged, q,
                     [this] { downloadingChanged(); });
    // Progress goes through forwardProgress so each single-value signal fires only when its own
    // figure moved. The connections below pass signals straight on, with no filtering.
    QObject::connect(o, &OffloadController::progressChanged, q, [this] { forwardProgress(); });
    QObject::connect(o, &OffloadController::isVerifyingChanged, q,
                     &CineManager::isVerifyingChanged);
    QObject::connect(o, &OffloadController::canDownloadChanged, q,
                     &CineManager::canDownloadChanged);
    QObject::connect(o, &OffloadController::canChooseSecondDestinationChanged, q,
                     &CineManager::canChooseSecondDestinationChanged);
    QObject::connect(o, &OffloadController::failedTakesChanged, q,
                     &CineManager::failedTakesChanged);
    QObject::connect(o, &OffloadController::canRetryFailedChanged, q,
                     &CineManager::canRetryFailedChanged);
    QObject::connect(o, &OffloadController::lastReportPathChanged, q,
                     &CineManager::lastReportPathChanged);
    QObject::connect(o, &OffloadController::runEnded, q, &CineManager::runEnded);
    QObject::connect(o, &OffloadController::destinationFolderChanged, q,
                     &CineManager::destinationFolderChanged);
    QObject::connect(o, &OffloadController::secondDestinationFolderChanged, q,
                     &CineManager::secondDestinationFolderChanged);
    QObject::connect(o, &OffloadController::settingsChanged, q,
                     &CineManager::offloadSettingsChanged);
    QObject::connect(o, &OffloadController::freeSpaceChanged, q, &CineManager::freeSpaceChanged);
    QObject::connect(o, &OffloadController::offloadMarksChanged, q,
                     &CineManager::offloadMarksChanged);
}

void CineManagerPrivate::downloadingChanged() {
    // A starting run stops the automatic connect and pauses thumbnails before anyone hears of it.
    // An ending run first announces itself and the busy state, then updates the pause and resumes
    // thumbnails.
    if (offload->isDownloading()) {
        autoConnectTimer.stop();  // no automatic connect while a run lasts
        updateThumbnailPause();
        emit q->isDownloadingChanged();
        updateBusy();
        return;
    }
    emit q->isDownloadingChanged();
    updateBusy();
    // The pause is recomputed before resuming, so it no longer counts the finished run, and the
    // player alone can keep it paused.
    updateThumbnailPause();
    q->resumeThumbnails();
}

void CineManagerPrivate::forwardProgress() {
    const OffloadProgress now = offload->progress();
    // std::exchange keeps the new figures as shownProgress and returns the ones last announced, so
    // each comparison is against what listeners last saw. If only the fraction moves from 0.4 to
    // 0.5, just offloadProgressChanged and currentDownloadProgressChanged are sent.
    const OffloadProgress was = std::exchange(shownProgress, now);
    // This is sent for every controller progress signal, even when no figure differs.
    emit q->offloadProgressChanged();
    if (was.fraction != now.fraction) emit q->currentDownloadProgressChanged();
    if (was.speedMBps != now.speedMBps) emit q->currentSpeedMBpsChanged();
    if (was.doneMB != now.doneMB) emit q->downloadedMBChanged();
    if (was.totalMB != now.totalMB) emit q->totalMBToDownloadChanged();
    if (was.remainingSeconds != now.remainingSeconds) emit q->remainingTimeSecondsChanged();
}

OffloadController* CineManager::offload() const {
    return d->offload;
}

ExportController* CineManager::exporter() const {
    return d->exporter;
}

QString CineManager::savedFile(qint64 clipId) const {
    return d->offload->savedFile(clipId);
}

// The QSettings stays owned by the model; the pointer is valid only while the model lives.
QSettings* CineManager::settingsStore() const {
    return d->settings.get();
}

bool CineManager::isDownloading() const {
    return d->offload->isDownloading();
}
// These getters read the controller's live progress, not shownProgress, so they can be newer than
// the last signal sent.
double CineManager::currentDownloadProgress() const {
    return d->offload->progress().fraction;
}
double CineManager::currentSpeedMBps() const {
    return d->offload->progress().speedMBps;
}
double CineManager::downloadedMB() const {
    return d->offload->progress().doneMB;
}
double CineManager::totalMBToDownload() const {
    return d->offload->progress().totalMB;
}
qint64 CineManager::remainingTimeSeconds() const {
    return d->offload->progress().remainingSeconds;
}
QString CineManager::formattedRemainingTime() const {
    return formatRemainingTime(remainingTimeSeconds());
}
bool CineManager::isVerifying() const {
    return d->offload->isVerifying();
}
OffloadProgress CineManager::offloadProgress() const {
    return d->offload->progress();
}
bool CineManager::canDownload() const {
    return d->offload->canDownload();
}
bool CineManager::canChangeSettings() const {
    return d->offload->canChangeSettings();
}
bool CineManager::canChooseSecondDestination() const {
    return d->offload->canChooseSecondDestination();
}
QList<CineClip> CineManager::failedTakes() const {
    return d->offload->failedTakes();
}
bool CineManager::canRetryFailed() const {
    return d->offload->canRetryFailed();
}
QString CineManager::lastReportPath() const {
    return d->offload->lastReportPath();
}
// This is the path from the services the model was built with, not one read from the QSettings
// object.
QString CineManager::settingsFile() const {
    return d->services.settingsFile;
}

QString CineManager::destinationFolder() const {
    return d->offload->destinationFolder();
}
void CineManager::setDestinationFolder(const QString& path) {
    d->offload->setDestinationFolder(path);
}
QString CineManager::secondDestinationFolder() const {
    return d->offload->secondDestinationFolder();
}
void CineManager::setSecondDestinationFolder(const QString& path) {
    d->offload->setSecondDestinationFolder(path);
}
std::optional<double> CineManager::destinationFreeGB() const {
    return d->offload->destinationFreeGB();
}
std::optional<double> CineManager::secondDestinationFreeGB() const {
    return d->offload->secondDestinationFreeGB();
}
QString CineManager::hashAlgorithm() const {
    return d->offload->hashAlgorithm();
}
void CineManager::setHashAlgorithm(const QString& name) {
    d->offload->setHashAlgorithm(name);
}
int CineManager::copiesToErase() const {
    return d->offload->copiesToErase();
}
void CineManager::setCopiesToErase(int copies) {
    d->offload->setCopiesToErase(copies);
}
bool CineManager::verifyByReadBack() const {
    return d->offload->verifyByReadBack();
}
void CineManager::setVerifyByReadBack(bool on) {
    d->offload->setVerifyByReadBack(on);
}
bool CineManager::skipOffloadedTakes() const {
    return d->offload->skipOffloadedTakes();
}
void CineManager::setSkipOffloadedTakes(bool on) {
    d->offload->setSkipOffloadedTakes(on);
}
OffloadMark CineManager::offloadMark(qint64 clipId) const {
    return d->offload->offloadMark(clipId);
}
QString CineManager::offloadDescription(qint64 clipId) const {
    return d->offload->offloadDescription(clipId);
}

namespace {
// One message shared by startDownload and retryFailed.
const QString kNotResponding =
    QStringLiteral("The CineStation is not responding. Check the cable, then press Refresh.");
}  // namespace

void CineManager::startDownload() {
    // One clear line instead of a failure for every take.
    if (d->stationLost) {
        d->setStatusMessage(kNotResponding);
        return;
    }
    // The selection is read at the moment of this call.
    d->offload->startDownload(selectedClips());
}
void CineManager::retryFailed() {
    // The same lost-station guard as startDownload; the controller is not called at all.
    if (d->stationLost) {
        d->setStatusMessage(kNotResponding);
        return;
    }
    d->offload->retryFailed();
}
void CineManager::stopDownload() {
    d->offload->stopDownload();
}
bool CineManager::stopAndWait(int timeoutMs) {
    return d->offload->stopAndWait(timeoutMs);
}

void CineManager::discardPartialDownloads() {
    d->offload->discardPartialDownloads();
}

// Each of the three verdict getters asks the controller for the verdict anew and keeps one field
// of it.
QString CineManager::eraseVerdict() const {
    return d->offload->eraseVerdict().summary;
}

bool CineManager::safeToErase() const {
    return d->offload->eraseVerdict().safe;
}

QString CineManager::eraseVerdictDetails() const {
    return d->offload->eraseVerdict().details;
}
