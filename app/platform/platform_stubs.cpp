// Placeholders so the model links before the Linux services land; replaced by
// wired_interfaces.cpp, network_monitor.cpp and admin_runner.cpp.
#include "platform/admin_runner.h"
#include "platform/network_monitor.h"
#include "platform/wired_interfaces.h"

#include <QTimer>

QList<WiredInterface> wiredInterfaces() { return {}; }
bool isWiredInterface(const QString&) { return false; }

NetworkMonitor::NetworkMonitor(QObject* parent) : QObject(parent) {}
NetworkMonitor::~NetworkMonitor() = default;
bool NetworkMonitor::start() { return false; }
QString NetworkMonitor::errorString() const { return QStringLiteral("not available"); }

namespace {
class UnavailableAdminRunner : public AdminRunner {
public:
    void run(const QStringList&, std::function<void(AdminOutcome)> done) override {
        QTimer::singleShot(0, [done] { done({false, QStringLiteral("not available")}); });
    }
};
} // namespace

std::unique_ptr<AdminRunner> makePkexecAdminRunner() { return std::make_unique<UnavailableAdminRunner>(); }
QStringList addAddressArguments(const QString& iface, const QString& local, const QString& station) {
    return {QStringLiteral("add-address"), iface, local, station};
}
QStringList enableFastTransferArguments() { return {QStringLiteral("enable-fast-transfer")}; }
