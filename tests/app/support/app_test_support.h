// Helpers for the application-model tests: waiting inside the real event loop, a model
// with its own settings file, a scripted administrator runner, stations with small takes.
#pragma once

#include "cine_manager.h"
#include "support/station_process.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Tests name only the ModelSetup fields they change (designated initialisers); GCC 12
// warns about the rest although every field has a default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace apptest {

// Runs the event loop until PRED holds or TIMEOUTMS pass; returns PRED's last value.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);
// Runs the event loop for MS milliseconds.
void spin(int ms);

// The IPv4 addresses on IFACE, one line each as `ip -4 -o addr show dev IFACE` lists them.
QString ipv4Addresses(const QString& iface);

// The administrator runner's one fake: answers each run with the next scripted outcome
// from the event loop, and records the argument lists it was given.
class ScriptedAdminRunner : public AdminRunner {
  public:
    struct Step {
        AdminOutcome outcome;
        std::function<void(const QStringList&)> sideEffect;  // runs before the answer
    };
    void run(const QStringList& arguments, std::function<void(AdminOutcome)> done) override;

    std::vector<Step> script;        // consumed front to back; empty: succeed
    std::vector<QStringList> calls;  // what the model asked for
};

struct ModelSetup {
    bool fastTransfer = false;
    std::function<bool()> fastTransferProbe;  // overrides fastTransfer when set
    QList<WiredInterface> wired;
    std::function<bool(const QString&)> linkActive;                         // default: real
    std::function<std::optional<VolumeSpace>(const QString&)> volumeSpace;  // default: real
    ScriptedAdminRunner** admin = nullptr;  // receives the model's runner
    QString settingsFile;                   // default: a fresh file
    int livenessIntervalMs = 5000;          // how often an idle station is asked
};

// A model on its own settings file, no network monitor (the tests drive the triggers).
std::unique_ptr<CineManager> makeModel(ModelSetup setup = {});
// A fresh settings file path for one test.
QString freshSettingsFile();

// Station configuration with takes named NAMES, each W x H with FRAMES frames from 0.
std::string smallTakes(const std::vector<std::string>& names, int width = 256, int height = 128,
                       int frames = 12);

// A station on a fresh loopback address with CONFIG and further arguments.
std::unique_ptr<testsupport::StationProcess> startStation(const std::string& config,
                                                          std::vector<std::string> args = {});

// Connects MODEL to ADDRESS by hint and waits for the clip list. True on success.
// A station serving CONFIG on ADDRESS (one a stopped station used before).
std::unique_ptr<testsupport::StationProcess> startStationAt(const std::string& address,
                                                            const std::string& config);

bool connectAndList(CineManager& model, const std::string& address, int timeoutMs = 20000);

}  // namespace apptest
