/*
 * Implements the helpers the application-model tests share: waits that keep the event loop running
 * so timers, queued signals and process output still arrive, a model built from test services with
 * its own settings file and a scripted administrator runner, and stations started from
 * configuration files written to temporary paths. A test usually starts a station, builds a model
 * with makeModel, then calls connectAndList, which polls through waitUntil. Loading this file sets
 * REELBAY_INTERFACES to empty when it is unset, so no model built here sees the machine's own
 * ports.
 */
#include "app_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <atomic>

namespace {
// No search in these tests may touch the machine's interfaces; the test network sets its
// own confinement before the program starts.
const bool kConfined = [] {
    // A value already set, such as one the test network provides, is kept; set but empty confines
    // the application to no port at all.
    if (!qEnvironmentVariableIsSet("REELBAY_INTERFACES")) qputenv("REELBAY_INTERFACES", "");
    return true;
}();
}  // namespace

namespace apptest {

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        // After the deadline the predicate is checked once more, so a condition that became true
        // during the last slice still counts as success.
        if (t.elapsed() > timeoutMs) return pred();
        // A short nested loop rather than a sleep lets timers, queued signals and process output
        // be delivered between checks, in slices of about 5 ms.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString ipv4Addresses(const QString& iface) {
    QProcess ip;
    ip.start(QStringLiteral("ip"),
             {QStringLiteral("-4"), QStringLiteral("-o"), QStringLiteral("addr"),
              QStringLiteral("show"), QStringLiteral("dev"), iface});
    // Waits up to ten seconds; whatever standard output is there is returned, which may be empty
    // if ip failed or did not finish.
    ip.waitForFinished(10000);
    return QString::fromUtf8(ip.readAllStandardOutput());
}

void ScriptedAdminRunner::run(const QStringList& arguments,
                              std::function<void(AdminOutcome)> done) {
    // The call is recorded before a step is taken; with an empty script a default Step is used,
    // carrying a default-constructed AdminOutcome and no side effect.
    calls.push_back(arguments);
    Step step;
    if (!script.empty()) {
        step = script.front();
        script.erase(script.begin());
    }
    // Answers from the event loop, never inside run, so the model sees the same asynchronous order
    // as with a real runner; step, arguments and callback are captured by value because run has
    // returned by then.
    QTimer::singleShot(0, [step, arguments, done] {
        if (step.sideEffect) step.sideEffect(arguments);
        done(step.outcome);
    });
}

QString freshSettingsFile() {
    // The counter gives each call its own directory name in this process, e.g. settings0 then
    // settings1, so two models never share a settings file.
    static std::atomic<int> n{0};
    const std::string dir = testsupport::make_temp_dir("settings" + std::to_string(n++));
    return QDir(QString::fromStdString(dir)).filePath(QStringLiteral("Reelbay.ini"));
}

std::unique_ptr<CineManager> makeModel(ModelSetup setup) {
    (void)kConfined;
    CineManagerServices services;
    auto admin = std::make_unique<ScriptedAdminRunner>();
    // The test gets a raw pointer to the runner before ownership moves into the services below.
    if (setup.admin) *setup.admin = admin.get();
    services.adminRunner = std::move(admin);
    const QList<WiredInterface> wired = setup.wired;
    // The interface list is copied into the lambda, so the model keeps answering with the list
    // given at setup.
    services.wiredInterfaces = [wired] { return wired; };
    if (setup.linkActive) services.linkActive = setup.linkActive;
    // A probe function takes precedence over the fixed flag; otherwise the flag is wrapped so the
    // services always receive a callable.
    const bool fast = setup.fastTransfer;
    services.fastTransferAvailable = setup.fastTransferProbe
                                         ? setup.fastTransferProbe
                                         : std::function<bool()>([fast] { return fast; });
    if (setup.volumeSpace) services.volumeSpace = setup.volumeSpace;
    services.settingsFile = setup.settingsFile.isEmpty() ? freshSettingsFile() : setup.settingsFile;
    services.startNetworkMonitor = false;
    services.livenessIntervalMs = setup.livenessIntervalMs;
    auto model = std::make_unique<CineManager>(std::move(services));
    return model;
}

std::string smallTakes(const std::vector<std::string>& names, int width, int height, int frames) {
    // The station section is written once, ahead of every take; each take then spans frames 0 to
    // frames - 1, e.g. frames 12 gives lastfr = 11.
    std::string text = "[station]\nbuiltin-takes = no\nmag.id = TESTMAG\n";
    for (const std::string& name : names) {
        text += "[take]\nname = " + name + "\nres = " + std::to_string(width) + " x " +
                std::to_string(height) + "\nfirstfr = 0\nlastfr = " + std::to_string(frames - 1) +
                "\nrate = 1000\n";
    }
    return text;
}

std::unique_ptr<testsupport::StationProcess> startStation(const std::string& config,
                                                          std::vector<std::string> args) {
    // Each configuration gets its own file name (station0.conf, station1.conf, ...), and extra
    // arguments follow the --config pair.
    static std::atomic<int> n{0};
    testsupport::StationOptions options;
    const std::string file =
        testsupport::write_temp_file("station" + std::to_string(n++) + ".conf", config);
    options.args = {"--config", file};
    options.args.insert(options.args.end(), args.begin(), args.end());
    return std::make_unique<testsupport::StationProcess>(options);
}

std::unique_ptr<testsupport::StationProcess> startStationAt(const std::string& address,
                                                            const std::string& config) {
    testsupport::StationOptions options;
    options.bindAddress = address;
    // Always the same file name, so a later call in the same process overwrites the earlier
    // configuration file.
    options.args = {"--config", testsupport::write_temp_file("station-at.conf", config)};
    return std::make_unique<testsupport::StationProcess>(options);
}

bool connectAndList(CineManager& model, const std::string& address, int timeoutMs) {
    model.setIpAddress(QString::fromStdString(address));
    model.connectToStation(true, false);
    // Stops waiting on either the clip-count message or an error; success also needs a connected
    // status, and a timeout returns false without checking it.
    return waitUntil(
               [&] {
                   return model.statusMessage().endsWith(QStringLiteral(" clips on the CineMag")) ||
                          model.status().isError();
               },
               timeoutMs) &&
           model.status().isConnected();
}

}  // namespace apptest
