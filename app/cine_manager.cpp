#include "cine_manager.h"

class CineManagerPrivate {
public:
    QString ipAddress;
    ConnectionStatus status;
    QList<CineClip> clips;
    bool isDownloading = false, isConnecting = false;
    double progress = 0, speed = 0, downloaded = 0, total = 0;
    qint64 remaining = 0;
    QString statusMessage = QStringLiteral("Ready to connect");
    QString destination;
    bool fast = false;
    QHash<qint64, QImage> thumbnails;
    std::optional<CineClip> playing;
    std::optional<StationInfo> station;
    QString connectedInterface;
    QSet<QString> declined;
};

CineManager::CineManager(QObject* parent) : CineManager(CineManagerServices{}, parent) {}
CineManager::CineManager(CineManagerServices, QObject* parent)
    : QObject(parent), d(std::make_unique<CineManagerPrivate>()) {}
CineManager::~CineManager() = default;

QString CineManager::ipAddress() const { return d->ipAddress; }
void CineManager::setIpAddress(const QString& a) { d->ipAddress = a; emit ipAddressChanged(); }
ConnectionStatus CineManager::status() const { return d->status; }
QList<CineClip> CineManager::clips() const { return d->clips; }
bool CineManager::isDownloading() const { return d->isDownloading; }
bool CineManager::isConnecting() const { return d->isConnecting; }
double CineManager::currentDownloadProgress() const { return d->progress; }
double CineManager::currentSpeedMBps() const { return d->speed; }
double CineManager::downloadedMB() const { return d->downloaded; }
double CineManager::totalMBToDownload() const { return d->total; }
qint64 CineManager::remainingTimeSeconds() const { return d->remaining; }
QString CineManager::formattedRemainingTime() const { return formatRemainingTime(d->remaining); }
QString CineManager::statusMessage() const { return d->statusMessage; }
QString CineManager::destinationFolder() const { return d->destination; }
void CineManager::setDestinationFolder(const QString& p) { d->destination = p; emit destinationFolderChanged(); }
bool CineManager::fastTransferEnabled() const { return d->fast; }
QHash<qint64, QImage> CineManager::thumbnails() const { return d->thumbnails; }
QImage CineManager::thumbnail(qint64 id) const { return d->thumbnails.value(id); }
bool CineManager::hasPlayingClip() const { return d->playing.has_value(); }
CineClip CineManager::playingClip() const { return d->playing.value_or(CineClip{}); }
bool CineManager::hasStation() const { return d->station.has_value(); }
StationInfo CineManager::station() const { return d->station.value_or(StationInfo{}); }
QString CineManager::connectedInterface() const { return d->connectedInterface; }
QList<CineClip> CineManager::selectedClips() const {
    QList<CineClip> out;
    for (const auto& c : d->clips)
        if (c.isSelected) out.append(c);
    return out;
}
std::optional<double> CineManager::destinationFreeGB() const { return std::nullopt; }
QSet<QString> CineManager::declinedNetworks() const { return d->declined; }

void CineManager::fetchClips() {}
void CineManager::resumeThumbnails() {}
void CineManager::play(const CineClip&) {}
void CineManager::playerClosed() {}
void CineManager::selectAll(bool) {}
void CineManager::setClipSelected(int, bool) {}
void CineManager::setClipSelectedById(qint64, bool) {}
void CineManager::connectToStation(bool, bool) {}
void CineManager::scheduleAutoConnect(double) {}
void CineManager::checkLinks() {}
void CineManager::searchOtherNetworks() {}
void CineManager::configureNetwork(const QString&, const WiredInterface&) {}
void CineManager::waitForAddress(const QString&, const QString&, int) {}
void CineManager::startNetworkMonitor() {}
void CineManager::startDownload() {}
void CineManager::stopDownload() {}
bool CineManager::stopAndWait(int) { return true; }
void CineManager::enableFastTransfer() {}
QImage CineManager::makeImage(const uchar*, qsizetype, int, int) { return {}; }
QString CineManager::uniqueURL(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }
QString CineManager::errorText(int code) { return QStringLiteral("error %1").arg(code); }
QString CineManager::formatRemainingTime(qint64) { return QStringLiteral("--:--"); }
void CineManager::handlePathUpdate(const QStringList&) {}
