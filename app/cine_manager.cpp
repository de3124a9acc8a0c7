/*
 * Implements the model. The private part builds the services, settings store, worker pools and
 * timers, and the constructor wires the offload and export controllers and the timers to it. The
 * clip list is read on a single-thread catalogue pool and handed back to the main thread through
 * postToMain. Each list read bumps listGeneration, and results from an older read or thumbnail
 * loop are dropped by comparing it (and loopToken in the shared thumbnail state). Published state
 * changes only through setters that emit when the value differs, while clipsUpdated and updateBusy
 * derive the selection summary and isBusy from it.
 */
#include "cine_manager.h"

#include "cine_manager_p.h"
#include "export_controller.h"
#include "image_copy.h"
#include "offload_take.h"
#include "platform/network_monitor.h"

#include <PhantomBridge.h>
#include <ReelbayCore.hpp>

#include <QThread>

namespace {
// Runs before anything reads services, so every later call can invoke them without checking for an
// empty member, and members a caller set stay as given.
void fillDefaults(CineManagerServices& s) {
    if (!s.adminRunner) s.adminRunner = makePkexecAdminRunner();
    if (!s.wiredInterfaces) s.wiredInterfaces = [] { return ::wiredInterfaces(); };
    if (!s.linkActive)
        s.linkActive = [](const QString& name) {
            // Only a bridge answer of exactly 1 counts as an active link; any other value, errors
            // included, counts as down.
            return phantom_interface_link_active(name.toUtf8().constData()) == 1;
        };
    if (!s.fastTransferAvailable)
        s.fastTransferAvailable = [] { return phantom_fast_transfer_available() == 1; };
    if (!s.volumeSpace) s.volumeSpace = readVolumeSpace;
    if (!s.exportRunner) s.exportRunner = coreExportRunner();
}
}  // namespace

CineManagerPrivate::CineManagerPrivate(CineManager* owner, CineManagerServices s)
    : q(owner), services(std::move(s)) {
    fillDefaults(services);
    settings =
        services.settingsFile.isEmpty()
            ? std::make_unique<QSettings>(QStringLiteral("Reelbay"), QStringLiteral("Reelbay"))
            : std::make_unique<QSettings>(services.settingsFile, QSettings::IniFormat);
    // Up to four user tasks run at once; thumbnails and catalogue reads go one at a time,
    // thumbnails at low thread priority.
    userPool.setMaxThreadCount(4);
    thumbPool.setMaxThreadCount(1);
    cataloguePool.setMaxThreadCount(1);
    thumbPool.setThreadPriority(QThread::LowPriority);
    autoConnectTimer.setSingleShot(true);
    autoConnectTimer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
}

CineManagerPrivate::~CineManagerPrivate() {
    // Nothing may outlive the model blocked in the core for long: stop a running take,
    // stop thumbnail loops, then wait for the workers.
    delete offload;
    {
        QMutexLocker lock(&thumbShared->mutex);
        // Raising the token under the lock makes a running thumbnail loop return before its next
        // clip, so waiting for the pool below does not sit through the whole list.
        ++thumbShared->loopToken;
    }
    // Tasks posted back after this point check their guarded pointer and find the model gone.
    userPool.waitForDone();
    cataloguePool.waitForDone();
    thumbPool.waitForDone();
}

CineManager::CineManager(QObject* parent) : CineManager(CineManagerServices{}, parent) {}

CineManager::CineManager(CineManagerServices services, QObject* parent)
    : QObject(parent), d(std::make_unique<CineManagerPrivate>(this, std::move(services))) {
    // The last address used is restored before any connect; an empty one means find the station
    // automatically.
    d->ipAddress = d->settings->value(QStringLiteral("lastStationIP")).toString();
    d->fastTransfer = d->services.fastTransferAvailable();
    // The offload controller has to exist before the hookups below, since updateBusy and the
    // liveness update call into it.
    d->offload = new OffloadController(d->settings.get(), d->services.volumeSpace, this);
    d->connectOffload();
    d->exporter = new ExportController(d->services.exportRunner, this);
    QObject::connect(d->exporter, &ExportController::finished, this,
                     [this](const QString& line) { d->setStatusMessage(line); });
    QObject::connect(&d->autoConnectTimer, &QTimer::timeout, this, [this] { d->autoConnectDue(); });
    QObject::connect(&d->linkTimer, &QTimer::timeout, this, [this] { checkLinks(); });
    QObject::connect(&d->livenessTimer, &QTimer::timeout, this, [this] { d->livenessDue(); });
    // Liveness is recomputed on every status or download change, and busy on every connecting or
    // status change, without callers having to ask.
    for (auto signal : {&CineManager::statusChanged, &CineManager::isDownloadingChanged})
        QObject::connect(this, signal, this, [this] { d->updateLiveness(); });
    for (auto signal : {&CineManager::isConnectingChanged, &CineManager::statusChanged})
        QObject::connect(this, signal, this, [this] { d->updateBusy(); });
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
// Each generated setter returns silently when the value is unchanged, so repeated writes never
// emit.
REELBAY_SETTER(setStatus, status, const ConnectionStatus&, statusChanged)
REELBAY_SETTER(setIsConnecting, isConnecting, bool, isConnectingChanged)
REELBAY_SETTER(setStatusMessage, statusMessage, const QString&, statusMessageChanged)
REELBAY_SETTER(setIpAddress, ipAddress, const QString&, ipAddressChanged)
REELBAY_SETTER(setConnectedInterface, connectedInterface, const QString&, connectedInterfaceChanged)
REELBAY_SETTER(setFastTransfer, fastTransfer, bool, fastTransferEnabledChanged)
REELBAY_SETTER(setIsReadingClips, isReadingClips, bool, isReadingClipsChanged)
#undef REELBAY_SETTER

// --- published state -------------------------------------------------------------------

QString CineManager::ipAddress() const {
    return d->ipAddress;
}
void CineManager::setIpAddress(const QString& address) {
    // A note on the previous text says nothing about the new one.
    if (address != d->ipAddress) d->setAddressNote(QString());
    d->setIpAddress(address);
}
ConnectionStatus CineManager::status() const {
    return d->status;
}
QList<CineClip> CineManager::clips() const {
    return d->clips;
}
bool CineManager::isConnecting() const {
    return d->isConnecting;
}
bool CineManager::isReadingClips() const {
    return d->isReadingClips;
}
QString CineManager::statusMessage() const {
    return d->statusMessage;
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

SelectionSummary CineManager::selection() const {
    return d->selection;
}

bool CineManager::isBusy() const {
    return d->busy;
}

void CineManagerPrivate::updateBusy() {
    // The status stays "connecting" in the pause between two search attempts too.
    const bool searching = isConnecting || status.isConnecting();
    // The offload controller hears about a search on every call, even when isBusy stays the same.
    offload->setStationBusy(searching);
    const bool now = searching || offload->isDownloading();
    // Example: no search but a running download keeps busy true, and nothing is emitted when it
    // already was.
    if (now == busy) return;
    busy = now;
    emit q->isBusyChanged();
}

void CineManagerPrivate::clipsUpdated() {
    // clipsChanged fires on every call, while selectionChanged fires only when the summary really
    // differs.
    emit q->clipsChanged();
    const SelectionSummary now = SelectionSummary::of(clips);
    // The offload controller is told whether anything is selected before the summary is compared,
    // so it stays current even without a change.
    offload->setHasSelection(now.count > 0);
    if (now == selection) return;
    selection = now;
    emit q->selectionChanged();
}

// --- clip list -----------------------------------------------------------------------

void CineManager::fetchClips() {
    d->setStatusMessage(QStringLiteral("Reading clip list..."));
    // Each call takes a new generation; the worker's callback and every thumbnail loop compare
    // against it, so the newest fetch wins.
    const quint64 g = ++d->listGeneration;
    d->setIsReadingClips(true);
    {
        QMutexLocker lock(&d->thumbShared->mutex);
        // Moving the shared generation and clearing the have-set under the lock makes a running
        // thumbnail loop stop before its next clip.
        d->thumbShared->generation = g;
        d->thumbShared->have.clear();
    }
    // The worker and its posted callback hold only a guarded pointer, so a model destroyed
    // meanwhile shows up as null.
    QPointer<CineManager> self(this);
    // One catalogue read at a time: the core rebuilds its list in place.
    d->cataloguePool.start([self, g] {
        const int32_t n = phantom_get_clip_count();
        const QString tooSlow = QString::fromStdString(reelbay::catalogue_too_slow());
        QList<CineClip> list;
        for (int32_t i = 0; i < n; ++i) {
            PhantomClipInfo info{};
            // A take whose info read fails is skipped, but names still use i, so with take 1
            // failing a nameless take at position 2 is still "CINE_3.cine".
            if (phantom_get_clip_info(i, &info) != 0) continue;
            CineClip clip = CineClip::fromInfo(info, i);
            PhantomClipDetails details{};
            // A failed detail read keeps the clip with its default details.
            if (phantom_get_clip_details(i, &details) == 0) clip.applyDetails(details);
            // A stored take record replaces the megabyte-based size estimate with its exact byte
            // count.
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
                // Only a connected station is treated as having stopped answering; otherwise just
                // the message changes.
                if (self->d->status.isConnected()) self->d->stationStoppedAnswering();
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
    // The selection is matched by name, so takes sharing a name share it, and a take renamed
    // between reads loses it.
    for (const CineClip& c : clips)
        if (c.isSelected) selected.insert(c.name);
    for (CineClip& c : list)
        c.isSelected = selected.contains(c.name);
    keepMarks(list, info);
    // The marks of takes that stayed the same stay; the others go before the list shows.
    offload->setTakes(list, info);
    clips = list;
    // The pictures go with the list they were made for (an older loop's late ones are
    // dropped by the generation).
    if (!thumbnails.isEmpty()) {
        thumbnails.clear();
        emit q->thumbnailsChanged();
    }
    clipsUpdated();
    // stationChanged fires for the first station or a different summary, not when the same one is
    // read again.
    const bool stationChanged = !station || *station != info;
    station = info;
    if (stationChanged) emit q->stationChanged();
    // A list that arrived means the station answers, so any lost state is cleared.
    setStationLost(false);
    setStatusMessage(QString::number(clips.size()) + QStringLiteral(" clips on the CineMag"));
    // The pictures were cleared above, so the new loop requests every listed clip.
    loadThumbnails(listGeneration);
}

void CineManagerPrivate::updateThumbnailPause() {
    QMutexLocker lock(&thumbShared->mutex);
    // A set pause makes the running loop return at its next clip; playerClosed or a new list
    // starts a fresh loop.
    thumbShared->paused = offload->isDownloading() || playing.has_value();
}

void CineManagerPrivate::loadThumbnails(quint64 g) {
    // Only clips without a picture are requested, so a resumed loop carries on where a paused one
    // stopped.
    QList<qint64> ids;
    for (const CineClip& c : clips)
        if (!thumbnails.contains(c.id)) ids.append(c.id);
    quint64 token;
    {
        QMutexLocker lock(&thumbShared->mutex);
        token = ++thumbShared->loopToken;  // an older loop stops before its next clip
    }
    // The token is raised even with nothing to load, so an older loop still stops.
    if (ids.isEmpty()) return;
    QPointer<CineManager> self(q);
    // The shared state is held by shared_ptr so the worker can lock it whatever happens to the
    // model.
    std::shared_ptr<ThumbnailShared> shared = thumbShared;
    thumbPool.start([self, shared, g, token, ids] {
        constexpr int32_t kMaxWidth = 320;
        // The buffer holds a 320 by 320 RGBA picture: 320 * 320 * 4 = 409,600 bytes.
        constexpr int32_t kBytes = kMaxWidth * kMaxWidth * 4;
        std::vector<uint8_t> buffer(kBytes);
        for (const qint64 id : ids) {
            {
                QMutexLocker lock(&shared->mutex);
                // Checked under the lock before each clip: a new list, a newer loop or a pause
                // ends the loop, and have skips clips already loaded for this list.
                if (shared->generation != g || shared->loopToken != token || shared->paused) return;
                if (shared->have.contains(id)) continue;
            }
            // Cleared so nothing of the previous clip remains in the buffer.
            std::fill(buffer.begin(), buffer.end(), 0);
            uint32_t w = 0, h = 0;
            if (phantom_get_thumbnail(static_cast<int32_t>(id), kMaxWidth, buffer.data(), kBytes,
                                      &w, &h) != 0)
                continue;
            const QImage image = rgbaImageCopy(buffer.data(), kBytes, static_cast<int>(w),
                                                        static_cast<int>(h));
            // A failed read or a null image leaves the clip out of have, so a later loop tries it
            // again.
            if (image.isNull()) continue;
            {
                QMutexLocker lock(&shared->mutex);
                // Checked again after the slow core call, since a fetch during it makes this
                // picture stale.
                if (shared->generation != g) return;
                shared->have.insert(id);
            }
            postToMain([self, g, id, image] {
                // The main thread checks once more, because a fetch may start after the post and
                // before it runs.
                if (!self || self->d->listGeneration != g) return;
                self->d->thumbnails.insert(id, image);
                emit self->thumbnailAdded(id);
                emit self->thumbnailsChanged();
            });
        }
    });
}

// Starts a loop only when some listed clip still lacks a picture; loadThumbnails then requests
// just those.
void CineManager::resumeThumbnails() {
    for (const CineClip& c : d->clips) {
        if (!d->thumbnails.contains(c.id)) {
            d->loadThumbnails(d->listGeneration);
            return;
        }
    }
}

void CineManager::play(const CineClip& clip) {
    // Refused during a download or for a clip whose frame range is empty (first frame after the
    // last).
    if (d->offload->isDownloading() || clip.firstFrame > clip.lastFrame) return;
    d->playing = clip;
    d->updateThumbnailPause();
    emit playingClipChanged();
}

void CineManager::playerClosed() {
    if (d->playing) {
        d->playing.reset();
        emit playingClipChanged();
    }
    // The pause is recomputed and loading resumes even when nothing was playing.
    d->updateThumbnailPause();
    resumeThumbnails();
}

void CineManager::selectAll(bool on) {
    bool changed = false;
    for (CineClip& c : d->clips) {
        // changed remembers whether any clip flipped, so clipsUpdated runs only then.
        changed = changed || c.isSelected != on;
        c.isSelected = on;
    }
    if (changed) d->clipsUpdated();
}

void CineManager::setClipSelected(int row, bool on) {
    // A row already in the requested state also returns early, so no signals fire.
    if (row < 0 || row >= d->clips.size() || d->clips[row].isSelected == on) return;
    d->clips[row].isSelected = on;
    d->clipsUpdated();
}

// --- helpers ---------------------------------------------------------------------------

QImage CineManager::makeImage(const uchar* rgba, qsizetype length, int width, int height) {
    return rgbaImageCopy(rgba, length, width, height);
}

QString CineManager::uniqueURL(const QString& folder, const QString& name) {
    return uniqueOffloadPath(folder, name);
}

QString CineManager::errorText(int code) {
    return downloadErrorText(code);
}

QString CineManager::formatRemainingTime(qint64 r) {
    if (r < 1) return QStringLiteral("--:--");
    if (r < 60) return QString::number(r) + QLatin1Char('s');
    // Minutes are not capped: 3725 seconds gives "62m 5s".
    return QString::number(r / 60) + QStringLiteral("m ") + QString::number(r % 60) +
           QLatin1Char('s');
}
