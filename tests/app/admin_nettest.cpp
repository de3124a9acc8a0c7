// reelbay-admin for real (no scratch root) inside the test network's client namespace:
// the address lands on the port, and only there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>

#include "platform/admin_runner.h"
#include "support/app_test_support.h"
#include "support/testnet_env.h"

namespace {

TEST(AdminNet, AddsATemporaryAddressWithoutNetworkManager) {
    if (!testsupport::in_testnet()) GTEST_SKIP() << testsupport::kNeedsTestnet;
    if (getuid() != 0) GTEST_SKIP() << "needs root";
    // With NetworkManager running on this machine the job would (rightly) ask it to keep
    // the address, and it would make a profile on the host for a port it cannot see.
    // (Installed but not running, as for the private instances the polkit tests start, is
    // what the job sees as no NetworkManager.)
    QProcess nmcli;
    nmcli.start(QStringLiteral("nmcli"), {QStringLiteral("-t"), QStringLiteral("-f"),
                                          QStringLiteral("RUNNING"), QStringLiteral("general")});
    if (nmcli.waitForFinished(10000) && nmcli.readAllStandardOutput().trimmed() == "running")
        GTEST_SKIP() << "NetworkManager runs here";

    const testsupport::TestnetEnv net = testsupport::testnet_env();
    const QString iface = QString::fromStdString(net.clientIface);
    const QString station = QString::fromStdString(net.stationIp);
    const QString local = station.section(QLatin1Char('.'), 0, 2) + QStringLiteral(".77");
    ASSERT_FALSE(apptest::ipv4Addresses(iface).contains(local + QLatin1Char('/')));

    QProcess admin;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("REELBAY_ADMIN_ROOT"));
    admin.setProcessEnvironment(env);
    admin.start(adminProgramPath(), addAddressArguments(iface, local, station));
    ASSERT_TRUE(admin.waitForFinished(30000));
    const QString out = QString::fromUtf8(admin.readAllStandardOutput()).trimmed();
    EXPECT_EQ(admin.exitCode(), 0) << admin.readAllStandardError().toStdString();
    EXPECT_EQ(out, QStringLiteral("Added %1/24 to %2 until the next restart").arg(local, iface));
    EXPECT_TRUE(apptest::ipv4Addresses(iface).contains(QStringLiteral("inet %1/24").arg(local)))
        << apptest::ipv4Addresses(iface).toStdString();

    // Again: the address is already there, which is no failure.
    admin.start(adminProgramPath(), addAddressArguments(iface, local, station));
    ASSERT_TRUE(admin.waitForFinished(30000));
    EXPECT_EQ(admin.exitCode(), 0) << admin.readAllStandardError().toStdString();

    QProcess::execute(QStringLiteral("ip"),
                      {QStringLiteral("addr"), QStringLiteral("del"), local + QStringLiteral("/24"),
                       QStringLiteral("dev"), iface});
}

}  // namespace
