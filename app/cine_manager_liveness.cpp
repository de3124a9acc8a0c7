// Whether the connected station is really there: a light question while idle, the failures
// of real operations, and the note on the address the user typed.
#include "cine_manager.h"

#include "cine_manager_p.h"

#include <PhantomBridge.h>


namespace {
// The check's own time-out: with the 5-second period a silent station is noticed in 7 s.
constexpr int kLivenessTimeoutSeconds = 2;
}  // namespace

bool CineManager::isStationLost() const {
    return d->stationLost;
}

QString CineManager::addressNote() const {
    return d->addressNote;
}

QString CineManager::addressProblem(const QString& typed) {
    const QString text = typed.trimmed();
    if (text.isEmpty()) return {};
    const QStringList parts = text.split(QLatin1Char('.'));
    bool numeric = !parts.isEmpty();
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        // Plain decimal parts of 0 to 255 only: no signs, spaces, empty parts or leading
        // zeros (which the system's parser refuses).
        numeric = numeric && ok && value >= 0 && value <= 255 && part.size() <= 3 &&
                  part.front().isDigit() && (part.size() == 1 || part.front() != QLatin1Char('0'));
    }
    if (numeric && parts.size() < 4) return text + QStringLiteral(" is not a complete address");
    if (numeric && parts.size() == 4) return {};
    return text + QStringLiteral(" is not an IPv4 address");
}

void CineManagerPrivate::setStationLost(bool lost) {
    if (stationLost == lost) return;
    stationLost = lost;
    emit q->isStationLostChanged();
    updateLiveness();
}

void CineManagerPrivate::setAddressNote(const QString& text) {
    if (addressNote == text) return;
    addressNote = text;
    emit q->addressNoteChanged();
}

void CineManagerPrivate::updateLiveness() {
    const bool wanted = status.isConnected() && !offload->isDownloading() && !stationLost &&
                        services.livenessIntervalMs > 0;
    if (!wanted) {
        livenessTimer.stop();
    } else if (!livenessTimer.isActive()) {
        livenessTimer.start(services.livenessIntervalMs);
    }
}

void CineManagerPrivate::livenessDue() {
    if (livenessInFlight) return;
    livenessInFlight = true;
    const quint64 c = chain;
    QPointer<CineManager> self(q);
    userPool.start([self, c] {
        const bool answered = phantom_station_responds(kLivenessTimeoutSeconds) == 1;
        postToMain([self, c, answered] {
            if (!self) return;
            CineManagerPrivate* d = self->d.get();
            d->livenessInFlight = false;
            // A search begun since, or a run, makes the answer old news.
            if (answered || d->chain != c || !d->status.isConnected() ||
                d->offload->isDownloading())
                return;
            d->stationStoppedAnswering();
        });
    });
}

void CineManagerPrivate::stationStoppedAnswering() {
    setStatus(ConnectionStatus::error(QStringLiteral("Lost contact with the CineStation at ") +
                                      ipAddress.trimmed()));
    setStationLost(true);
}
