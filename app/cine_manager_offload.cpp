// The offload settings (second destination, hash, read-back, skipping) and the marks that
// say which takes the chosen destinations already hold verified.
#include "cine_manager.h"

#include "cine_manager_p.h"

#include <QDir>
#include <QFileInfo>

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

void CineManagerPrivate::refreshMarks() {
    ++marksGeneration;
    // Computed from the destinations' records in a later step; until then nothing is marked.
    if (marks.isEmpty() && markDescriptions.isEmpty()) return;
    marks.clear();
    markDescriptions.clear();
    emit q->offloadMarksChanged();
}
