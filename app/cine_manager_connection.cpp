// Connection management: when to look for the station, the searches, and the network
// setup for a station on a subnet this machine has no address in.
#include "cine_manager.h"

#include "cine_manager_p.h"
#include "platform/network_monitor.h"

#include <PhantomBridge.h>

#include <QRegularExpression>
#include <utility>

namespace {
const QString kSearching = QStringLiteral("Searching for a CineStation (10GbE first)...");

QString cString(const char* text, size_t size) {
    return QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, size)));
}
}  // namespace

bool summaryHasAddress(const QString& summary, const QString& local) {
    if (local.isEmpty()) return false;
    const QString wanted = local + QLatin1Char('/');
    // Compiled once on first use and reused by every later call.
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const QString& token : summary.split(space, Qt::SkipEmptyParts))
        if (token.startsWith(wanted)) return true;
    return false;
}

QString networkPrefix(const QString& address) {
    return address.split(QLatin1Char('.'), Qt::SkipEmptyParts).mid(0, 3).join(QLatin1Char('.'));
}

// Creates and connects the monitor only on the first call, so repeated calls never add a second
// connection to handlePathUpdate.
void CineManager::startNetworkMonitor() {
    if (!d->monitor) {
        d->monitor = new NetworkMonitor(this);
        QObject::connect(d->monitor, &NetworkMonitor::pathUpdated, this,
                         [this](const QStringList& names) { handlePathUpdate(names); });
        d->monitor->start();  // without it the link poll still notices cables
    }
    // Restarted on every call with a 3000 ms period.
    d->linkTimer.start(3000);
    // A saved address is tried at once; without one the network gets a moment to settle.
    scheduleAutoConnect(d->ipAddress.trimmed().isEmpty() ? 0.5 : 0.0);
}

// Only names missing from the previous report count as added. An interface disappearing never
// triggers a connect, but the stored list still forgets it.
void CineManager::handlePathUpdate(const QStringList& names) {
    int added = 0;
    for (const QString& n : names)
        if (!d->lastInterfaceNames.contains(n)) ++added;
    d->lastInterfaceNames = names;
    // The first report lists the interfaces that were there all along: none of them is new.
    const bool first = !std::exchange(d->pathSeen, true);
    if (added > 0 && !first) scheduleAutoConnect(3.0);
}

// Builds the set of wired interfaces whose link is up and counts those not up at the previous
// poll. A link going down only shrinks the set. While activeLinks is empty, every active link
// counts as new.
void CineManager::checkLinks() {
    QSet<QString> active;
    for (const WiredInterface& w : d->services.wiredInterfaces())
        if (d->services.linkActive(w.bsdName)) active.insert(w.bsdName);
    int newly = 0;
    for (const QString& n : active)
        if (!d->activeLinks.contains(n)) ++newly;
    d->activeLinks = active;
    if (newly > 0) scheduleAutoConnect(2.0);
}

// Does nothing while connected or downloading. Otherwise it restarts the one timer, so a later
// call replaces any pending delay. Seconds are rounded to milliseconds and negatives clamp to 0,
// for example 0.5 becomes 500 ms.
void CineManager::scheduleAutoConnect(double delaySeconds) {
    if (d->status.isConnected() || d->offload->isDownloading()) return;
    d->autoConnectTimer.start(qMax(0, qRound(delaySeconds * 1000)));
}

void CineManagerPrivate::autoConnectDue() {
    // State may have changed since the timer was scheduled, and a connect already running must not
    // be doubled.
    if (isConnecting || offload->isDownloading() || status.isConnected()) return;
    beginChain(true);
    runConnect(true, false);
}

// Rejects a malformed typed address with a note and nothing else. Otherwise it cancels any pending
// automatic attempt and starts a user chain.
void CineManager::connectToStation(bool allowNetworkSearch, bool retried) {
    // A typed address is checked before it is used; empty means "find it".
    const QString problem = addressProblem(d->ipAddress);
    if (!problem.isEmpty()) {
        d->setAddressNote(problem);
        return;
    }
    d->setAddressNote(QString());
    d->autoConnectTimer.stop();
    d->beginChain(false);
    // Must follow beginChain, which clears typedHint.
    d->typedHint = d->ipAddress.trimmed();
    d->runConnect(allowNetworkSearch, retried);
}

void CineManagerPrivate::beginChain(bool automatic) {
    // Every asynchronous step captures this number and discards its result when it no longer
    // matches.
    ++chain;  // results of any earlier chain are dropped from now on
    chainAutomatic = automatic;
    typedHint.clear();
}

// Marks the manager as connecting. Discovery, the last-interface query and the interface summary
// then run on the pool thread, using the trimmed address as the hint, and the results are posted
// back tagged with the chain number.
void CineManagerPrivate::runConnect(bool allowNetworkSearch, bool retried) {
    setStatus(ConnectionStatus::connecting());
    setIsConnecting(true);
    setStatusMessage(kSearching);
    emit q->connectAttemptStarted(allowNetworkSearch, retried);
    const QByteArray hint = ipAddress.trimmed().toUtf8();
    const quint64 c = chain;
    // Lets the posted callback notice that the manager was destroyed while the pool thread ran.
    QPointer<CineManager> self(q);
    userPool.start([self, c, hint, allowNetworkSearch, retried] {
        PhantomDevice device{};
        const int32_t rc = phantom_auto_discover(hint.constData(), &device);
        const QString iface = QString::fromUtf8(phantom_last_interface());
        char buffer[1024] = {};
        phantom_describe_interfaces(buffer, sizeof buffer);
        const QString summary = cString(buffer, sizeof buffer);
        // An address is taken only when the call succeeded and the device reports isFound as 1.
        // Otherwise it stays empty, which connectFinished treats as not found.
        const QString address = (rc == 0 && device.isFound == 1)
                                    ? cString(device.ipAddress, sizeof device.ipAddress)
                                    : QString();
        postToMain([self, c, allowNetworkSearch, retried, rc, address, iface, summary] {
            if (!self) return;
            self->d->connectFinished(c, allowNetworkSearch, retried, rc, address, iface, summary);
        });
    });
}

// Drops results from an older chain. A failed attempt that allowed a network search is retried
// once after 1 s with retried set. If that retry fails and fast transfer is on, the other-networks
// search follows; in every other case the chain ends with an error. A chain started with
// allowNetworkSearch false fails on its first miss.
void CineManagerPrivate::connectFinished(quint64 c, bool allowNetworkSearch, bool retried, int rc,
                                         const QString& address, const QString& iface,
                                         const QString& summary) {
    if (c != chain) return;
    const bool found = rc == 0 && !address.isEmpty();
    if (found) {
        // Found, but somewhere else than the typed address: that address did not answer.
        if (!typedHint.isEmpty() && typedHint != address)
            setAddressNote(QStringLiteral("No answer from ") + typedHint);
        setStationLost(false);
        setIpAddress(address);
        // Stored and synced at once, so the address survives a crash.
        settings->setValue(QStringLiteral("lastStationIP"), address);
        settings->sync();
        setStatus(ConnectionStatus::connected());
        setConnectedInterface(iface);
        QString text = QStringLiteral("Found CineStation at ") + address;
        if (!iface.isEmpty()) text += QStringLiteral(" (") + iface + QLatin1Char(')');
        setStatusMessage(text);
        // The read is marked first, so an empty list never shows as an empty magazine
        // between the search and the read.
        q->fetchClips();
        setIsConnecting(false);
        return;
    }
    if (allowNetworkSearch && !retried) {
        // The search stays marked as running through the pause, so no automatic connect
        // starts beside it.
        QPointer<CineManager> self(q);
        // The timer is parented to q, so it dies with the manager, and the chain check drops it if
        // a newer chain began during the pause.
        QTimer::singleShot(1000, q, [self, c] {
            if (self && self->d->chain == c) self->d->runConnect(true, true);
        });
        return;
    }
    if (allowNetworkSearch && fastTransfer) {
        runSearchOtherNetworks();
        return;
    }
    setIsConnecting(false);
    // The typed address is named only for a user chain, because beginChain cleared it for
    // automatic ones.
    if (!typedHint.isEmpty()) setAddressNote(QStringLiteral("No answer from ") + typedHint);
    setStatus(ConnectionStatus::error(QStringLiteral("CineStation not found")));
    if (!fastTransfer)
        setStatusMessage(
            QStringLiteral("CineStation not found. Enable fast 10G transfer (top bar) to also "
                           "search other networks."));
    else if (summary.contains(QStringLiteral("169.254.")))
        setStatusMessage(
            QStringLiteral(
                "Not found. The Mac has no IP on the 10GbE port (169.254.x.x). Interfaces: ") +
            summary);
    else
        setStatusMessage(QStringLiteral("CineStation not found. Interfaces: ") +
                         (summary.isEmpty() ? QStringLiteral("none") : summary));
}

void CineManager::searchOtherNetworks() {
    // A new chain starts only when none has ever run or no connect is in progress. Called during a
    // running chain, the search continues that chain and keeps its automatic flag and typed hint.
    if (d->chain == 0 || !d->isConnecting) d->beginChain(false);
    d->runSearchOtherNetworks();
}

void CineManagerPrivate::runSearchOtherNetworks() {
    setStatus(ConnectionStatus::connecting());
    setIsConnecting(true);
    setStatusMessage(QStringLiteral("Searching other networks (a few seconds)..."));
    const quint64 c = chain;
    QPointer<CineManager> self(q);
    // Copies of the two service functions are captured, so the pool thread calls its own copies
    // rather than reaching into services.
    const auto wired = services.wiredInterfaces;
    const auto linkActive = services.linkActive;
    userPool.start([self, c, wired, linkActive] {
        std::optional<WiredInterface> hitIface;
        QString hitAddress;
        bool hitLocal = false;
        // Wired interfaces are tried in order, skipping those without a link. The first one where
        // the bridge finds the station wins and ends the loop.
        for (const WiredInterface& w : wired()) {
            if (!linkActive(w.bsdName)) continue;
            char buffer[64] = {};
            uint32_t local = 0;
            if (phantom_find_on_link(w.bsdName.toUtf8().constData(), buffer, sizeof buffer,
                                     &local) == 0) {
                hitIface = w;
                hitAddress = cString(buffer, sizeof buffer);
                hitLocal = local == 1;
                break;
            }
        }
        postToMain([self, c, hitIface, hitAddress, hitLocal] {
            if (!self || self->d->chain != c) return;
            CineManagerPrivate* d = self->d.get();
            // Cleared before the next step, which sets it again itself, or left cleared on the
            // error path.
            d->setIsConnecting(false);
            // When the bridge reports local as 1, the found address is connected to directly;
            // otherwise network setup runs for that interface.
            if (hitIface && hitLocal) {
                d->setIpAddress(hitAddress);
                d->runConnect(false, false);
            } else if (hitIface) {
                d->runConfigureNetwork(hitAddress, *hitIface);
            } else {
                d->setStatus(ConnectionStatus::error(QStringLiteral("CineStation not found")));
                d->setStatusMessage(QStringLiteral(
                    "CineStation not found on any wired port. Check the cable and power."));
            }
        });
    });
}

void CineManager::configureNetwork(const QString& station, const WiredInterface& iface) {
    // Same chain rule as searchOtherNetworks.
    if (d->chain == 0 || !d->isConnecting) d->beginChain(false);
    d->runConfigureNetwork(station, iface);
}

void CineManagerPrivate::runConfigureNetwork(const QString& station, const WiredInterface& iface) {
    const QString prefix = networkPrefix(station);
    // A prefix lands here after the user cancels the password prompt. An automatic chain stops and
    // leaves the prefix declined. A user chain removes it and asks again.
    if (declinedNetworks.contains(prefix)) {
        if (chainAutomatic) {
            // Only the user's Connect asks for the password again after a Cancel.
            setIsConnecting(false);
            setStatus(ConnectionStatus::error(QStringLiteral("Other network")));
            setStatusMessage(
                QStringLiteral("CineStation found at ") + station + QStringLiteral(" (") +
                iface.portName +
                QStringLiteral(
                    "), but this computer is not on that network. Click Connect to set it up."));
            return;
        }
        declinedNetworks.remove(prefix);
    }
    setStatus(ConnectionStatus::connecting());
    setIsConnecting(true);
    setStatusMessage(QStringLiteral("Found CineStation at ") + station + QStringLiteral(" (") +
                     iface.portName + QStringLiteral("). Choosing an address for this computer..."));
    const quint64 c = chain;
    QPointer<CineManager> self(q);
    // The local address is picked on the pool thread. The privileged add then runs through
    // adminRunner, and each callback is checked against the chain number again.
    userPool.start([self, c, station, iface, prefix] {
        char buffer[64] = {};
        const int32_t rc =
            phantom_pick_local_ip(iface.bsdName.toUtf8().constData(), station.toUtf8().constData(),
                                  buffer, sizeof buffer);
        const QString local = cString(buffer, sizeof buffer);
        postToMain([self, c, station, iface, prefix, rc, local] {
            if (!self || self->d->chain != c) return;
            CineManagerPrivate* d = self->d.get();
            if (rc != 0 || local.isEmpty()) {
                d->setIsConnecting(false);
                d->setStatus(ConnectionStatus::error(QStringLiteral("No free address")));
                d->setStatusMessage(
                    QStringLiteral("CineStation found at ") + station +
                    QStringLiteral(", but no free address was found for this computer."));
                return;
            }
            d->services.adminRunner->run(
                addAddressArguments(iface.bsdName, local, station),
                [self, c, station, iface, prefix, local](AdminOutcome outcome) {
                    if (!self || self->d->chain != c) return;
                    CineManagerPrivate* d = self->d.get();
                    if (outcome.cancelled) {
                        d->setIsConnecting(false);
                        // Recorded so later automatic chains stop without prompting for this
                        // network.
                        d->declinedNetworks.insert(prefix);
                        d->setStatus(ConnectionStatus::error(QStringLiteral("Cancelled")));
                        d->setStatusMessage(
                            QStringLiteral("Network setup cancelled. CineStation: ") + station +
                            QStringLiteral(" (") + iface.portName + QStringLiteral(")."));
                    } else if (!outcome.error.isEmpty()) {
                        d->setIsConnecting(false);
                        d->setStatus(
                            ConnectionStatus::error(QStringLiteral("Network setup failed")));
                        d->setStatusMessage(QStringLiteral("Network setup failed: ") +
                                            outcome.error);
                    } else {
                        d->setStatusMessage(
                            QStringLiteral("Added ") + local +
                            QStringLiteral(" to this computer. Waiting for the network..."));
                        // Up to 31 checks with 500 ms between them, about 15 s, because the first
                        // check happens before any wait.
                        d->runWaitForAddress(local, station, 30);
                    }
                });
        });
    });
}

void CineManager::waitForAddress(const QString& local, const QString& station, int attempts) {
    // Same chain rule as searchOtherNetworks.
    if (d->chain == 0 || !d->isConnecting) d->beginChain(false);
    d->runWaitForAddress(local, station, attempts);
}

void CineManagerPrivate::runWaitForAddress(const QString& local, const QString& station,
                                           int attempts) {
    char buffer[1024] = {};
    // Runs synchronously on the calling thread, not on the pool.
    phantom_describe_interfaces(buffer, sizeof buffer);
    const QString summary = cString(buffer, sizeof buffer);
    // When attempts reaches 0, the wait ends and the connect runs even though the address never
    // appeared.
    if (!summaryHasAddress(summary, local) && attempts >= 1) {
        const quint64 c = chain;
        QPointer<CineManager> self(q);
        QTimer::singleShot(500, q, [self, c, local, station, attempts] {
            if (self && self->d->chain == c)
                self->d->runWaitForAddress(local, station, attempts - 1);
        });
        return;
    }
    // runConnect sets connecting again. The station address becomes the discovery hint, while
    // typedHint is left as it was.
    setIsConnecting(false);
    setIpAddress(station);
    runConnect(false, false);
}
