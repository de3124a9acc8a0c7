// The other-network search and the network setup inside the private test network: the
// client port loses its address, so the station sits on a subnet this machine has no
// address in. The administrator runner is the one fake: cancel, failure, and a success
// that adds the address the way the administrator program does.
#include <gtest/gtest.h>

#include "cine_manager.h"
#include "support/app_test_support.h"
#include "support/testnet_env.h"

#include <QProcess>
#include <QSignalSpy>

namespace {

using apptest::waitUntil;

int ip(const QStringList& args) {
    return QProcess::execute(QStringLiteral("ip"), args);
}

class NetworkSetup : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::in_testnet()) GTEST_SKIP() << testsupport::kNeedsTestnet;
        net = testsupport::testnet_env();
        iface = QString::fromStdString(net.clientIface);
        testsupport::StationOptions where;
        where.bindAddress = net.stationIp;
        where.netns = net.stationNs;
        const std::string conf =
            testsupport::write_temp_file("setup.conf", apptest::smallTakes({"A"}));
        where.args = {"--config", conf};
        station = std::make_unique<testsupport::StationProcess>(where);
        ASSERT_TRUE(station->ready()) << station->error();
        // Our own namespace's port: no address on the station's subnet any more.
        ASSERT_EQ(ip({"addr", "flush", "dev", iface}), 0);
        model = apptest::makeModel({.fastTransfer = true,
                                    .wired = {{iface, QStringLiteral("Test port")}},
                                    .admin = &admin});
    }
    void TearDown() override {
        model.reset();
        if (!iface.isEmpty()) {
            ip({"addr", "flush", "dev", iface});
            ip({"addr", "add", QString::fromStdString(net.clientIp) + "/24", "dev", iface});
        }
    }
    // Runs a user Connect until it settles in an error or a connection.
    void connectAndSettle() {
        model->connectToStation(true, false);
        ASSERT_TRUE(waitUntil(
            [&] { return !model->isConnecting() && !model->status().isConnecting(); }, 90000))
            << model->statusMessage().toStdString();
    }

    testsupport::TestnetEnv net;
    QString iface;
    std::unique_ptr<testsupport::StationProcess> station;
    std::unique_ptr<CineManager> model;
    apptest::ScriptedAdminRunner* admin = nullptr;
};

TEST_F(NetworkSetup, CancelDeclineFailureThenSuccess) {
    const QString stationIp = QString::fromStdString(net.stationIp);
    const QString portText = stationIp + " (Test port)";

    // 1. Found on a foreign subnet; the password prompt is cancelled.
    admin->script.push_back({AdminOutcome{true, {}}, {}});
    connectAndSettle();
    ASSERT_EQ(admin->calls.size(), 1u) << model->statusMessage().toStdString();
    const QStringList& args = admin->calls[0];
    ASSERT_EQ(args.size(), 4);
    EXPECT_EQ(args, addAddressArguments(iface, args[2], stationIp));
    const QString local = args[2];
    EXPECT_TRUE(local.startsWith("172.16.18.")) << local.toStdString();
    EXPECT_NE(local, stationIp);
    EXPECT_EQ(model->status().errorText(), QStringLiteral("Cancelled"));
    EXPECT_EQ(model->statusMessage(), "Network setup cancelled. CineStation: " + portText + ".");
    EXPECT_TRUE(model->declinedNetworks().contains("172.16.18"));

    // 2. An automatic connect stops at "Other network" and never asks unasked.
    QSignalSpy attempts(model.get(), &CineManager::connectAttemptStarted);
    model->scheduleAutoConnect(0.0);
    ASSERT_TRUE(waitUntil([&] { return attempts.count() > 0; }, 5000));
    ASSERT_TRUE(waitUntil([&] { return !model->isConnecting(); }, 90000));
    EXPECT_EQ(admin->calls.size(), 1u);
    EXPECT_EQ(model->status().errorText(), QStringLiteral("Other network"));
    EXPECT_EQ(model->statusMessage(),
              "CineStation found at " + portText +
                  ", but this computer is not on that network. Click Connect to set it up.");
    EXPECT_TRUE(model->declinedNetworks().contains("172.16.18"));

    // 3. The user's Connect asks again; the setup fails.
    admin->script.push_back({AdminOutcome{false, QStringLiteral("ip: permission denied")}, {}});
    connectAndSettle();
    EXPECT_EQ(admin->calls.size(), 2u);
    EXPECT_FALSE(model->declinedNetworks().contains("172.16.18"));
    EXPECT_EQ(model->status().errorText(), QStringLiteral("Network setup failed"));
    EXPECT_EQ(model->statusMessage(),
              QStringLiteral("Network setup failed: ip: permission denied"));

    // 4. Success: the address comes up, the connect goes straight to the station.
    QStringList messages;
    QObject::connect(model.get(), &CineManager::statusMessageChanged, model.get(),
                     [&] { messages << model->statusMessage(); });
    admin->script.push_back({AdminOutcome{}, [this](const QStringList& a) {
                                 ip({"addr", "add", a[2] + "/24", "dev", a[1]});
                             }});
    model->connectToStation(true, false);
    ASSERT_TRUE(waitUntil([&] { return model->status().isConnected(); }, 90000))
        << model->statusMessage().toStdString();
    ASSERT_EQ(admin->calls.size(), 3u);
    EXPECT_TRUE(messages.contains("Added " + admin->calls[2][2] +
                                  " to this computer. Waiting for the network..."));
    EXPECT_EQ(model->ipAddress(), stationIp);
    EXPECT_EQ(model->connectedInterface(), iface);
    EXPECT_TRUE(
        waitUntil([&] { return model->statusMessage() == "1 clips on the CineMag"; }, 20000));
}

}  // namespace
