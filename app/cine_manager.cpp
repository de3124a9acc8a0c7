#include "cine_manager.h"

#include "cine_manager_p.h"
#include "platform/network_monitor.h"

#include <PhantomBridge.h>
#include <ReelbayCore.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QThread>

void postToMain(std::function<void()> fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

namespace {
void fillDefaults(CineManagerServices& s) {
    if (!s.adminRunner) s.adminRunner = makePkexecAdminRunner();
    if (!s.wiredInterfaces) s.wiredInterfaces = [] { return ::wiredInterfaces(); };
    if (!s.linkActive)
        s.linkActive = [](const QString& name) {
            return phantom_interface_link_active(name.toUtf8().constData()) == 1;
        };
    if (!s.fastTransferAvailable)
        s.fastTransferAvailable = [] { return phantom_fast_transfer_available() == 1; };
    if (!s.volumeSpace)
        s.volumeSpace = [](const QString& folder) -> std::optional<VolumeSpace> {
            QStorageInfo info(folder);
            if (!info.isValid() || !info.isReady()) return std::nullopt;
            return VolumeSpace{info.bytesAvailable(), info.bytesTotal()};
        };
}
}  // namespace

CineManagerPrivate::CineManagerPrivate(CineManager* owner, CineManagerServices s)
    : q(owner), services(std::move(s)) {
    fillDefaults(services);
    settings =
        services.settingsFile.isEmpty()
            ? std::make_unique<QSettings>(QStringLiteral("Reelbay"), QStringLiteral("Reelbay"))
            : std::make_unique<QSettings>(services.settingsFile, QSettings::IniFormat);
    userPool.setMaxThreadCount(4);
    thumbPool.setMaxThreadCount(1);
    cataloguePool.setMaxThreadCount(1);
    thumbPool.setThreadPriority(QThread::LowPriority);
    autoConnectTimer.setSingleShot(true);
    autoConnectTimer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
    cancelRepeat.setInterval(100);
}

CineManagerPrivate::~CineManagerPrivate() {
    // Nothing may outlive the model blocked in the core for long: stop a running take,
    // stop thumbnail loops, then wait for the workers.
    if (isDownloading) {
        download->cancelRequested.store(true);
        phantom_cancel_download();
    }
    {
        QMutexLocker lock(&thumbShared->mutex);
        ++thumbShared->loopToken;
    }
    userPool.waitForDone();
    cataloguePool.waitForDone();
    thumbPool.waitForDone();
}

CineManager::CineManager(QObject* parent) : CineManager(CineManagerServices{}, parent) {}

CineManager::CineManager(CineManagerServices services, QObject* parent)
    : QObject(parent), d(std::make_unique<CineManagerPrivate>(this, std::move(services))) {
    d->ipAddress = d->settings->value(QStringLiteral("lastStationIP")).toString();
    d->fastTransfer = d->services.fastTransferAvailable();
    const QString stored = d->settings->value(QStringLiteral("destinationPath")).toString();
    if (!stored.isEmpty() && QFileInfo::exists(stored)) {
        d->destination = stored;
        d->settings->setValue(QStringLiteral("destinationPath"), stored);
    }
    d->loadOffloadSettings();
    QObject::connect(&d->autoConnectTimer, &QTimer::timeout, this, [this] { d->autoConnectDue(); });
    QObject::connect(&d->linkTimer, &QTimer::timeout, this, [this] { checkLinks(); });
    QObject::connect(&d->cancelRepeat, &QTimer::timeout, this, [this] {
        if (d->isDownloading && d->download->cancelRequested.load())
            phantom_cancel_download();
        else
            d->cancelRepeat.stop();
    });
    if (d->services.startNetworkMonitor) startNetworkMonitor();
}

CineManager::~CineManager() = default;

// --- setters -------------------------------------------------------------------------

#define REELBAY_SETTER(name, field, type, signal) \
    void CineManagerPrivate::name(type value) {   \
        if (field == value) return;               \
        field = value;                            \
        emit q->signal();                         \
    }
REELBAY_SETTER(setStatus, status, const ConnectionStatus&, statusChanged)
REELBAY_SETTER(setIsConnecting, isConnecting, bool, isConnectingChanged)
REELBAY_SETTER(setIsDownloading, isDownloading, bool, isDownloadingChanged)
REELBAY_SETTER(setStatusMessage, statusMessage, const QString&, statusMessageChanged)
REELBAY_SETTER(setIpAddress, ipAddress, const QString&, ipAddressChanged)
REELBAY_SETTER(setConnectedInterface, connectedInterface, const QString&, connectedInterfaceChanged)
REELBAY_SETTER(setFastTransfer, fastTransfer, bool, fastTransferEnabledChanged)
REELBAY_SETTER(setProgress, progress, double, currentDownloadProgressChanged)
REELBAY_SETTER(setSpeed, speed, double, currentSpeedMBpsChanged)
REELBAY_SETTER(setDownloadedMB, downloadedMB, double, downloadedMBChanged)
REELBAY_SETTER(setTotalMB, totalMB, double, totalMBToDownloadChanged)
REELBAY_SETTER(setRemaining, remaining, qint64, remainingTimeSecondsChanged)
REELBAY_SETTER(setIsVerifying, isVerifying, bool, isVerifyingChanged)
REELBAY_SETTER(setIsReadingClips, isReadingClips, bool, isReadingClipsChanged)
#undef REELBAY_SETTER

// --- published state -------------------------------------------------------------------

QString CineManager::ipAddress() const {
    return d->ipAddress;
}
void CineManager::setIpAddress(const QString& address) {
    d->setIpAddress(address);
}
ConnectionStatus CineManager::status() const {
    return d->status;
}
QList<CineClip> CineManager::clips() const {
    return d->clips;
}
bool CineManager::isDownloading() const {
    return d->isDownloading;
}
bool CineManager::isConnecting() const {
    return d->isConnecting;
}
bool CineManager::isReadingClips() const {
    return d->isReadingClips;
}
double CineManager::currentDownloadProgress() const {
    return d->progress;
}
double CineManager::currentSpeedMBps() const {
    return d->speed;
}
double CineManager::downloadedMB() const {
    return d->downloadedMB;
}
double CineManager::totalMBToDownload() const {
    return d->totalMB;
}
qint64 CineManager::remainingTimeSeconds() const {
    return d->remaining;
}
QString CineManager::formattedRemainingTime() const {
    return formatRemainingTime(d->remaining);
}
QString CineManager::statusMessage() const {
    return d->statusMessage;
}
QString CineManager::destinationFolder() const {
    return d->destination;
}

void CineManager::setDestinationFolder(const QString& path) {
    if (CineManagerPrivate::sameFolder(path, d->secondDestination)) {
        d->setStatusMessage(QStringLiteral("The second destination must be a different folder."));
        return;
    }
    if (path.isEmpty())
        d->settings->remove(QStringLiteral("destinationPath"));
    else
        d->settings->setValue(QStringLiteral("destinationPath"), path);
    d->settings->sync();
    if (d->destination == path) return;
    d->destination = path;
    emit destinationFolderChanged();
    d->refreshMarks();
}

bool CineManager::fastTransferEnabled() const {
    return d->fastTransfer;
}
QHash<qint64, QImage> CineManager::thumbnails() const {
    return d->thumbnails;
}
QImage CineManager::thumbnail(qint64 clipId) const {
    return d->thumbnails.value(clipId);
}
bool CineManager::hasPlayingClip() const {
    return d->playing.has_value();
}
CineClip CineManager::playingClip() const {
    return d->playing.value_or(CineClip{});
}
bool CineManager::hasStation() const {
    return d->station.has_value();
}
StationInfo CineManager::station() const {
    return d->station.value_or(StationInfo{});
}
QString CineManager::connectedInterface() const {
    return d->connectedInterface;
}
QSet<QString> CineManager::declinedNetworks() const {
    return d->declinedNetworks;
}

QList<CineClip> CineManager::selectedClips() const {
    QList<CineClip> out;
    for (const CineClip& c : d->clips)
        if (c.isSelected) out.append(c);
    return out;
}

std::optional<double> CineManager::destinationFreeGB() const {
    if (d->destination.isEmpty()) return std::nullopt;
    const std::optional<VolumeSpace> space = d->services.volumeSpace(d->destination);
    if (!space || space->bytesAvailable < 1) return std::nullopt;
    return static_cast<double>(space->bytesAvailable) / 1073741824.0;
}

// --- clip list -----------------------------------------------------------------------

void CineManager::fetchClips() {
    d->setStatusMessage(QStringLiteral("Reading clip list..."));
    const quint64 g = ++d->listGeneration;
    d->setIsReadingClips(true);
    {
        QMutexLocker lock(&d->thumbShared->mutex);
        d->thumbShared->generation = g;
        d->thumbShared->have.clear();
    }
    QPointer<CineManager> self(this);
    // One catalogue read at a time: the core rebuilds its list in place.
    d->cataloguePool.start([self, g] {
        const int32_t n = phantom_get_clip_count();
        const QString tooSlow = QString::fromStdString(reelbay::catalogue_too_slow());
        QList<CineClip> list;
        for (int32_t i = 0; i < n; ++i) {
            PhantomClipInfo info{};
            if (phantom_get_clip_info(i, &info) != 0) continue;
            CineClip clip = CineClip::fromInfo(info, i);
            PhantomClipDetails details{};
            if (phantom_get_clip_details(i, &details) == 0) clip.applyDetails(details);
            if (const auto record = reelbay::take_record(int32_t(clip.id)))
                clip.totalBytes = record->totalBytes;
            list.append(clip);
        }
        PhantomStationInfo summary{};
        phantom_get_station_info(&summary);
        const StationInfo info = StationInfo::fromCore(summary);
        // The core answers an unreachable station with an empty list and an empty summary;
        // a station that answered always names itself.
        const bool unreachable = n <= 0 && info == StationInfo{};
        postToMain([self, g, unreachable, list, info, tooSlow] {
            // A newer fetch owns the list and the reading flag.
            if (!self || self->d->listGeneration != g) return;
            if (unreachable) {
                // Not an empty magazine: keep what is shown.
                self->d->setStatusMessage(QStringLiteral("Could not read the clip list: ") +
                                          CineManager::errorText(-2));
            } else {
                self->d->publishList(list, info);
                // The takes read in time are listed; say why the rest are not.
                if (!tooSlow.isEmpty()) {
                    self->d->setStatusMessage(QStringLiteral("Could not read the whole clip list: ") +
                                              tooSlow);
                }
            }
            // Cleared after the list is in place, so no observer sees an empty list that
            // is no longer being read before the new one.
            self->d->setIsReadingClips(false);
        });
    });
}

void CineManagerPrivate::publishList(QList<CineClip> list, const StationInfo& info) {
    // The selection is kept by take across a refresh.
    QSet<QString> selected;
    for (const CineClip& c : clips)
        if (c.isSelected) selected.insert(c.name);
    for (CineClip& c : list)
        c.isSelected = selected.contains(c.name);
    dropMarksOfChangedTakes(list, info);
    clips = list;
    // The pictures go with the list they were made for (an older loop's late ones are
    // dropped by the generation).
    if (!thumbnails.isEmpty()) {
        thumbnails.clear();
        emit q->thumbnailsChanged();
    }
    emit q->clipsChanged();
    const bool stationChanged = !station || *station != info;
    station = info;
    if (stationChanged) emit q->stationChanged();
    setStatusMessage(QString::number(clips.size()) + QStringLiteral(" clips on the CineMag"));
    loadThumbnails(listGeneration);
    refreshMarks();
}

void CineManagerPrivate::updateThumbnailPause() {
    QMutexLocker lock(&thumbShared->mutex);
    thumbShared->paused = isDownloading || playing.has_value();
}

void CineManagerPrivate::loadThumbnails(quint64 g) {
    QList<qint64> ids;
    for (const CineClip& c : clips)
        if (!thumbnails.contains(c.id)) ids.append(c.id);
    quint64 token;
    {
        QMutexLocker lock(&thumbShared->mutex);
        token = ++thumbShared->loopToken;  // an older loop stops before its next clip
    }
    if (ids.isEmpty()) return;
    QPointer<CineManager> self(q);
    std::shared_ptr<ThumbnailShared> shared = thumbShared;
    thumbPool.start([self, shared, g, token, ids] {
        constexpr int32_t kMaxWidth = 320;
        constexpr int32_t kBytes = kMaxWidth * kMaxWidth * 4;
        std::vector<uint8_t> buffer(kBytes);
        for (const qint64 id : ids) {
            {
                QMutexLocker lock(&shared->mutex);
                if (shared->generation != g || shared->loopToken != token || shared->paused) return;
                if (shared->have.contains(id)) continue;
            }
            std::fill(buffer.begin(), buffer.end(), 0);
            uint32_t w = 0, h = 0;
            if (phantom_get_thumbnail(static_cast<int32_t>(id), kMaxWidth, buffer.data(), kBytes,
                                      &w, &h) != 0)
                continue;
            const QImage image = CineManager::makeImage(buffer.data(), kBytes, static_cast<int>(w),
                                                        static_cast<int>(h));
            if (image.isNull()) continue;
            {
                QMutexLocker lock(&shared->mutex);
                if (shared->generation != g) return;
                shared->have.insert(id);
            }
            postToMain([self, g, id, image] {
                if (!self || self->d->listGeneration != g) return;
                self->d->thumbnails.insert(id, image);
                emit self->thumbnailAdded(id);
                emit self->thumbnailsChanged();
            });
        }
    });
}

void CineManager::resumeThumbnails() {
    for (const CineClip& c : d->clips) {
        if (!d->thumbnails.contains(c.id)) {
            d->loadThumbnails(d->listGeneration);
            return;
        }
    }
}

void CineManager::play(const CineClip& clip) {
    if (d->isDownloading || clip.firstFrame > clip.lastFrame) return;
    d->playing = clip;
    d->updateThumbnailPause();
    emit playingClipChanged();
}

void CineManager::playerClosed() {
    if (d->playing) {
        d->playing.reset();
        emit playingClipChanged();
    }
    d->updateThumbnailPause();
    resumeThumbnails();
}

void CineManager::selectAll(bool on) {
    bool changed = false;
    for (CineClip& c : d->clips) {
        changed = changed || c.isSelected != on;
        c.isSelected = on;
    }
    if (changed) emit clipsChanged();
}

void CineManager::setClipSelected(int row, bool on) {
    if (row < 0 || row >= d->clips.size() || d->clips[row].isSelected == on) return;
    d->clips[row].isSelected = on;
    emit clipsChanged();
}

void CineManager::setClipSelectedById(qint64 clipId, bool on) {
    for (int row = 0; row < d->clips.size(); ++row)
        if (d->clips[row].id == clipId) setClipSelected(row, on);
}

// --- helpers ---------------------------------------------------------------------------

QImage CineManager::makeImage(const uchar* rgba, qsizetype length, int width, int height) {
    if (rgba == nullptr || width < 1 || height < 1) return {};
    const qint64 needed = qint64(width) * height * 4;
    if (needed > length || needed > (qint64(1) << 31)) return {};
    // Copied out of the core's buffer; the fourth byte is not alpha, and this format wants
    // it at 255.
    QImage image = QImage(rgba, width, height, width * 4, QImage::Format_RGBX8888).copy();
    if (image.isNull()) return {};
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x)
            row[x * 4 + 3] = 0xFF;
    }
    return image;
}

QString CineManager::uniqueURL(const QString& folder, const QString& name) {
    // The name comes from the station: it may not leave the folder or name a folder.
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    safe.replace(QLatin1Char('\\'), QLatin1Char('_'));
    safe.remove(QChar(0));
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        safe = QStringLiteral("CINE.cine");
    const QDir dir(folder);
    QString candidate = dir.filePath(safe);
    const int dot = safe.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? safe.left(dot) : safe;
    const QString ext = dot > 0 ? safe.mid(dot) : QString();
    for (qint64 n = 1; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = dir.filePath(base + QLatin1Char('_') + QString::number(n) + ext);
    return candidate;
}

QString CineManager::errorText(int code) {
    switch (code) {
        case -1:
            return QStringLiteral("clip not found");
        case -2:
            return QStringLiteral("could not connect to the CineStation");
        case -5:
            return QStringLiteral("could not write the file");
        case -6:
            return QStringLiteral("transfer interrupted");
        case -8:
            return QStringLiteral("stopped");
        case -9:
            return QStringLiteral("read back differently");
        default:
            return QStringLiteral("error ") + QString::number(code);
    }
}

QString CineManager::formatRemainingTime(qint64 r) {
    if (r < 1) return QStringLiteral("--:--");
    if (r < 60) return QString::number(r) + QLatin1Char('s');
    return QString::number(r / 60) + QStringLiteral("m ") + QString::number(r % 60) +
           QLatin1Char('s');
}
