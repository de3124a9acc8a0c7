// The offload settings (second destination, hash, read-back, skipping) and the marks that
// say which takes the chosen destinations already hold verified.
#include "cine_manager.h"

#include "cine_manager_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {
const QString kSecondDestinationKey = QStringLiteral("secondDestinationPath");
const QString kHashKey = QStringLiteral("hashAlgorithm");
const QString kReadBackKey = QStringLiteral("verifyByReadBack");
const QString kSkipKey = QStringLiteral("skipOffloadedTakes");

bool knownHash(const QString& name) {
    return name == QLatin1String("xxh64") || name == QLatin1String("xxh128") ||
           name == QLatin1String("md5");
}
}  // namespace

void CineManagerPrivate::loadOffloadSettings() {
    const QString second = settings->value(kSecondDestinationKey).toString();
    if (!second.isEmpty() && QFileInfo::exists(second) && !sameFolder(second, destination))
        secondDestination = second;
    const QString hash = settings->value(kHashKey).toString();
    if (knownHash(hash)) hashAlgorithm = hash;
    verifyByReadBack = settings->value(kReadBackKey, true).toBool();
    skipOffloadedTakes = settings->value(kSkipKey, true).toBool();
}

bool CineManagerPrivate::sameFolder(const QString& path, const QString& other) {
    if (path.isEmpty() || other.isEmpty()) return false;
    const QString a = QFileInfo(path).canonicalFilePath();
    const QString b = QFileInfo(other).canonicalFilePath();
    if (!a.isEmpty() && !b.isEmpty()) return a == b;
    return QDir::cleanPath(path) == QDir::cleanPath(other);
}

QString CineManager::secondDestinationFolder() const {
    return d->secondDestination;
}

void CineManager::setSecondDestinationFolder(const QString& path) {
    if (CineManagerPrivate::sameFolder(path, d->destination)) {
        d->setStatusMessage(QStringLiteral("The second destination must be a different folder."));
        return;
    }
    if (path.isEmpty())
        d->settings->remove(kSecondDestinationKey);
    else
        d->settings->setValue(kSecondDestinationKey, path);
    d->settings->sync();
    if (d->secondDestination == path) return;
    d->secondDestination = path;
    emit secondDestinationFolderChanged();
    d->refreshMarks();
}

std::optional<double> CineManager::secondDestinationFreeGB() const {
    if (d->secondDestination.isEmpty()) return std::nullopt;
    const std::optional<VolumeSpace> space = d->services.volumeSpace(d->secondDestination);
    if (!space || space->bytesAvailable < 1) return std::nullopt;
    return static_cast<double>(space->bytesAvailable) / 1073741824.0;
}

QString CineManager::hashAlgorithm() const {
    return d->hashAlgorithm;
}

void CineManager::setHashAlgorithm(const QString& name) {
    if (!knownHash(name) || name == d->hashAlgorithm) return;
    d->hashAlgorithm = name;
    d->settings->setValue(kHashKey, name);
    d->settings->sync();
    emit offloadSettingsChanged();
}

bool CineManager::verifyByReadBack() const {
    return d->verifyByReadBack;
}

void CineManager::setVerifyByReadBack(bool on) {
    if (on == d->verifyByReadBack) return;
    d->verifyByReadBack = on;
    d->settings->setValue(kReadBackKey, on);
    d->settings->sync();
    emit offloadSettingsChanged();
}

bool CineManager::skipOffloadedTakes() const {
    return d->skipOffloadedTakes;
}

void CineManager::setSkipOffloadedTakes(bool on) {
    if (on == d->skipOffloadedTakes) return;
    d->skipOffloadedTakes = on;
    d->settings->setValue(kSkipKey, on);
    d->settings->sync();
    emit offloadSettingsChanged();
}

bool CineManager::isVerifying() const {
    return d->isVerifying;
}

OffloadMark CineManager::offloadMark(qint64 clipId) const {
    return d->marks.value(clipId, OffloadMark::None);
}

QString CineManager::offloadDescription(qint64 clipId) const {
    return d->markDescriptions.value(clipId);
}

QStringList CineManagerPrivate::destinationFolders() const {
    QStringList folders;
    if (!destination.isEmpty()) folders.append(destination);
    if (!secondDestination.isEmpty()) folders.append(secondDestination);
    return folders;
}

reelbay::TakeIdentity offloadIdentity(const CineClip& clip, const StationInfo& station) {
    PhantomStationInfo summary{};
    summary.serial = static_cast<int32_t>(station.serial);
    const QByteArray magazine = station.magId.toUtf8();
    std::snprintf(summary.magId, sizeof summary.magId, "%s", magazine.constData());
    return reelbay::take_identity(clip.name.toStdString(), offloadDetails(clip), clip.totalBytes,
                                  &summary);
}

PhantomClipDetails offloadDetails(const CineClip& clip) {
    PhantomClipDetails details{};
    details.width = static_cast<uint32_t>(clip.width);
    details.height = static_cast<uint32_t>(clip.height);
    details.frameRate = clip.frameRate;
    details.firstFrame = clip.firstFrame;
    details.lastFrame = clip.lastFrame;
    details.triggerSecs = clip.triggerSecs;
    details.exposureNs = clip.exposureNs;
    details.viewX = static_cast<int32_t>(clip.viewX);
    details.viewY = static_cast<int32_t>(clip.viewY);
    details.viewWidth = static_cast<int32_t>(clip.viewWidth);
    details.viewHeight = static_cast<int32_t>(clip.viewHeight);
    details.squeeze = clip.squeeze;
    details.displayAspect = clip.displayAspect;
    return details;
}

bool CineManagerPrivate::marksSayHeld(int d, qint64 clipId) const {
    return marksFolders == destinationFolders() && (markHolders.value(clipId) & (1u << d)) != 0;
}

void CineManagerPrivate::dropMarksOfChangedTakes(const QList<CineClip>& list,
                                                 const StationInfo& info) {
    if (marks.isEmpty()) return;
    const StationInfo before = station.value_or(StationInfo{});
    QHash<qint64, reelbay::TakeIdentity> was;
    for (const CineClip& c : clips)
        was.insert(c.id, offloadIdentity(c, before));
    QHash<qint64, reelbay::TakeIdentity> now;
    for (const CineClip& c : list)
        now.insert(c.id, offloadIdentity(c, info));
    bool dropped = false;
    for (auto it = marks.begin(); it != marks.end();) {
        const auto then = was.constFind(it.key());
        const auto here = now.constFind(it.key());
        if (then != was.cend() && here != now.cend() && *then == *here) {
            ++it;
            continue;
        }
        markDescriptions.remove(it.key());
        markHolders.remove(it.key());
        it = marks.erase(it);
        dropped = true;
    }
    if (dropped) emit q->offloadMarksChanged();
}

void CineManagerPrivate::refreshMarks() {
    const quint64 g = ++marksGeneration;
    const QStringList folders = destinationFolders();
    if (marksFolders != folders && !(marks.isEmpty() && markDescriptions.isEmpty())) {
        // Marks of other folders say nothing about these: gone until the new ones land.
        marks.clear();
        markDescriptions.clear();
        markHolders.clear();
        emit q->offloadMarksChanged();
    }
    struct Take {
        qint64 id;
        reelbay::TakeIdentity identity;
    };
    std::vector<Take> takes;
    const StationInfo info = station.value_or(StationInfo{});
    if (!folders.isEmpty())
        for (const CineClip& c : clips)
            takes.push_back({c.id, offloadIdentity(c, info)});
    QPointer<CineManager> self(q);
    // Serial with the catalogue reads; the records are read from the folders each time, so
    // a copy deleted or written by another program since shows.
    cataloguePool.start([self, g, folders, takes = std::move(takes)] {
        QHash<qint64, OffloadMark> marks;
        QHash<qint64, QString> descriptions;
        QHash<qint64, quint8> holders;
        std::vector<reelbay::OffloadRecord> records(size_t(folders.size()));
        for (qsizetype d = 0; d < folders.size(); ++d) {
            std::string error;  // an unreadable record holds nothing
            records[size_t(d)].load(QFile::encodeName(folders[d]).toStdString(), error);
        }
        for (const Take& take : takes) {
            QStringList lines;
            quint8 held = 0;
            for (qsizetype d = 0; d < folders.size(); ++d) {
                const reelbay::OffloadEntry* had = records[size_t(d)].find(take.identity);
                if (!had || !had->verified) continue;
                held |= quint8(1u << d);
                lines.append(
                    QStringLiteral("Offloaded and verified: ") +
                    QDir(folders[d]).filePath(QFile::decodeName(had->file.c_str())) +
                    QStringLiteral(" (") + QString::fromStdString(reelbay::hash_name(had->kind)) +
                    QLatin1Char(' ') + QString::fromStdString(had->hash) + QLatin1Char(')'));
            }
            if (held == 0) continue;
            holders.insert(take.id, held);
            marks.insert(take.id, lines.size() == folders.size() ? OffloadMark::Offloaded
                                                                 : OffloadMark::Partial);
            descriptions.insert(take.id, lines.join(QLatin1Char('\n')));
        }
        // Safe to erase: every take in enough verified places on separate drives.
        QString verdict, verdictDetails;
        bool safe = false;
        if (!takes.empty()) {
            std::vector<reelbay::TakeIdentity> identities;
            std::vector<std::string> folderPaths;
            for (const Take& take : takes)
                identities.push_back(take.identity);
            for (const QString& f : folders)
                folderPaths.push_back(QFile::encodeName(f).toStdString());
            const reelbay::EraseVerdict v = reelbay::erase_verdict(identities, folderPaths);
            verdict = QString::fromStdString(v.summary);
            safe = v.safe;
            QStringList lines;
            for (const reelbay::TakeVerdict& t : v.takes) {
                if (!t.safe)
                    lines.append(QString::fromStdString(t.take.fileName + ": " + t.text));
            }
            verdictDetails = lines.join(QLatin1Char('\n'));
        }
        postToMain([self, g, folders, marks, descriptions, holders, verdict, verdictDetails, safe] {
            if (!self || self->d->marksGeneration != g) return;  // a newer recompute owns them
            CineManagerPrivate* d = self->d.get();
            d->eraseVerdict = verdict;
            d->eraseVerdictDetails = verdictDetails;
            d->safeToErase = safe;
            d->marks = marks;
            d->markDescriptions = descriptions;
            d->markHolders = holders;
            d->marksFolders = folders;
            emit self->offloadMarksChanged();
        });
    });
}

QString CineManager::eraseVerdict() const {
    return d->eraseVerdict;
}

bool CineManager::safeToErase() const {
    return d->safeToErase;
}

QString CineManager::eraseVerdictDetails() const {
    return d->eraseVerdictDetails;
}
