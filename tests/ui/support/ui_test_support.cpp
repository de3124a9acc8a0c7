/*
 * Builds the shared pieces of the window tests: a CineManager whose services are replaced with
 * stubs, a simulated station process started from generated configuration text, and a polling wait
 * that keeps the Qt event loop turning. The stubs report no wired interfaces and no active link,
 * give a chosen fast-transfer answer, and can fix the volume space. A test typically makes a
 * model, starts a station, then calls connectAndList. That call sets the address, starts a
 * connection, and waits until the status message shows the list has been read.
 */
#include "ui_test_support.h"

#include "platform/desktop_notifier.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <QWidget>
#include <sstream>

namespace uitest {

// Checks PRED before each pass, so a condition that already holds returns at once. Each pass
// processes events for up to 20 ms, then sleeps 5 ms. After the deadline, PRED is asked once more,
// so a condition that became true in the last pass still counts.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

QString freshSettingsFile() {
    return QString::fromStdString(testsupport::make_temp_dir("settings")) + "/reelbay.conf";
}

std::unique_ptr<CineManager> makeModel(const ModelOptions& options, const QString& settingsFile,
                                       ExportRunner exportRunner) {
    // Never look at this machine's own ports.
    qputenv("REELBAY_INTERFACES", "");
    CineManagerServices services;
    services.settingsFile = settingsFile.isEmpty() ? freshSettingsFile() : settingsFile;
    services.startNetworkMonitor = false;
    services.livenessIntervalMs = options.livenessIntervalMs;
    services.exportRunner = std::move(exportRunner);
    // No wired interfaces and a link that is never active: the model cannot find a station by
    // itself, so tests connect by address.
    services.wiredInterfaces = [] { return QList<WiredInterface>{}; };
    services.linkActive = [](const QString&) { return false; };
    const bool fast = options.fastTransfer;
    services.fastTransferAvailable = [fast] { return fast; };
    // Without a volume option, volumeSpace keeps its default and the model uses the real volume.
    if (options.volume) {
        const VolumeSpace volume = *options.volume;
        services.volumeSpace = [volume](const QString&) { return std::optional(volume); };
    }
    return std::make_unique<CineManager>(std::move(services));
}

std::string stationConfig(const std::vector<Take>& takes) {
    std::ostringstream out;
    out << "[station]\nmodel = Phantom CineStation IV\nserial = 4711\nmag.id = MAG-7\n"
           "mag.size = 268435456\nmag.used = 67108864\n";
    // An empty TAKES list writes "builtin-takes = no", giving an empty magazine instead of a
    // station with no [take] sections.
    if (takes.empty()) out << "builtin-takes = no\n";
    for (const Take& take : takes) {
        // Frames are numbered from 0: the default 12 frames gives firstfr 0 and lastfr 11.
        out << "[take]\nname = " << take.name << "\nres = " << take.width << " x " << take.height
            << "\nfirstfr = 0\nlastfr = " << take.frames - 1 << "\nrate = " << take.rate
            << "\nexp = 250000\ntrigtime.secs = 1714055527\n";
    }
    return out.str();
}

std::unique_ptr<testsupport::StationProcess> startStation(const std::string& config,
                                                          std::vector<std::string> args) {
    testsupport::StationOptions options;
    // The config is written to a temporary file, and the caller's extra arguments follow the
    // --config pair.
    options.args = {"--config", testsupport::write_temp_file("station.conf", config)};
    for (auto& arg : args) options.args.push_back(std::move(arg));
    return std::make_unique<testsupport::StationProcess>(std::move(options));
}

DesktopNotifier* attachQuietNotifier(QWidget* window) {
    // Connects to a bus path that does not exist, under a private connection name. Parenting to
    // WINDOW deletes the notifier with the window.
    auto* notifier = new DesktopNotifier(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/reelbay-test"),
                                      QStringLiteral("reelbay-test-no-bus")),
        window);
    notifier->setObjectName(QStringLiteral("desktopNotifier"));
    return notifier;
}

bool connectAndList(CineManager& model, const std::string& address, int timeoutMs) {
    model.setIpAddress(QString::fromStdString(address));
    model.connectToStation(true, false);
    return waitUntil(
        [&] {
            // The list counts as read only once the status message ends with " clips on the
            // CineMag", not merely when the connection is up.
            return model.status().isConnected() && model.hasStation() &&
                   model.statusMessage().endsWith(QStringLiteral(" clips on the CineMag"));
        },
        timeoutMs);
}

}  // namespace uitest
