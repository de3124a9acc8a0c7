// Helpers for the window tests: a real CineManager on its own settings file and confined
// to no interface of this machine, a simulated station on loopback, and waiting inside the
// real event loop.
#pragma once

#include "cine_manager.h"
#include "support/station_process.h"

class DesktopNotifier;
class QWidget;

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace uitest {

// Runs the event loop until PRED holds or TIMEOUTMS pass; returns PRED's last value.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 15000);

struct ModelOptions {
    bool fastTransfer = false;
    // Free space the destination volume reports; absent: the real volume.
    std::optional<VolumeSpace> volume;
    int livenessIntervalMs = 5000;  // how often an idle station is asked
};

// A path for a settings file of its own, not created yet.
QString freshSettingsFile();

// A model with a settings file of its own (or SETTINGSFILE, to read what another model
// stored) and no network monitor (tests connect by hand). EXPORTRUNNER does its exports
// (empty: the core's export).
std::unique_ptr<CineManager> makeModel(const ModelOptions& options = {},
                                       const QString& settingsFile = QString(),
                                       ExportRunner exportRunner = {});

struct Take {
    std::string name;
    int width = 256;
    int height = 128;
    int frames = 12;
    double rate = 1000;
};

// Station configuration text: the identity below and TAKES (none: an empty magazine).
std::string stationConfig(const std::vector<Take>& takes);

// A station on a fresh loopback address serving CONFIG.
std::unique_ptr<testsupport::StationProcess> startStation(const std::string& config,
                                                          std::vector<std::string> args = {});

// Gives WINDOW the desktop notifier it looks for, on a bus that does not exist: runs end
// with a notification, never on the developer's own session bus.
DesktopNotifier* attachQuietNotifier(QWidget* window);

// Types ADDRESS into the model, connects and waits until the list is read.
bool connectAndList(CineManager& model, const std::string& address, int timeoutMs = 30000);

}  // namespace uitest
