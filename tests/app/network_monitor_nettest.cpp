// The netlink network monitor for real, inside the test network: a veth appearing, its
// link coming up and going down, an address, and notifications lost to a full socket.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

#include "platform/network_monitor.h"
#include "support/testnet_env.h"

namespace {

int ip(const QStringList& args) {
    return QProcess::execute(QStringLiteral("ip"), args);
}

class NetworkMonitorNet : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::in_testnet()) GTEST_SKIP() << testsupport::kNeedsTestnet;
        client_ = QString::fromStdString(testsupport::testnet_env().clientIface);
        saved_ = qgetenv("REELBAY_INTERFACES");
        // Our veth end and two of the burst's links count as wired ports; the veth's peer does not.
        qputenv("REELBAY_INTERFACES",
                (client_ + QStringLiteral(",rbmon0,rbdum7,rbdp3")).toLocal8Bit());
    }
    void TearDown() override {
        if (client_.isEmpty()) return;
        qputenv("REELBAY_INTERFACES", saved_);
        QProcess::execute(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("ip link del rbmon0 2>/dev/null; for i in $(seq 0 19); do "
                            "ip link del rbdum$i 2>/dev/null; done; true")});
    }

    static QStringList lastUpdate(const QSignalSpy& spy) {
        return spy.isEmpty() ? QStringList() : spy.last().at(0).toStringList();
    }

    QString client_;
    QByteArray saved_;
};

TEST_F(NetworkMonitorNet, ReportsAVethAppearingAndItsLinkComingUpAndDown) {
    NetworkMonitor monitor;
    QSignalSpy spy(&monitor, &NetworkMonitor::pathUpdated);
    ASSERT_TRUE(monitor.start()) << monitor.errorString().toStdString();
    EXPECT_EQ(spy.count(), 0) << "the first update comes from the event loop";
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(lastUpdate(spy), QStringList{client_});

    // Appearing (down): an update, but the port is not up.
    int before = spy.count();
    ASSERT_EQ(ip({"link", "add", "rbmon0", "type", "veth", "peer", "name", "rbmon1"}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() > before; }, 10000));
    EXPECT_EQ(lastUpdate(spy), QStringList{client_});

    // Up on one end only: no carrier yet, so still not up.
    ASSERT_EQ(ip({"link", "set", "rbmon0", "up"}), 0);
    QTest::qWait(300);
    EXPECT_EQ(lastUpdate(spy), QStringList{client_});

    // The peer up too: the link comes up and the port is reported, in name order.
    ASSERT_EQ(ip({"link", "set", "rbmon1", "up"}), 0);
    QStringList expected = {client_, QStringLiteral("rbmon0")};
    expected.sort();
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastUpdate(spy) == expected; }, 10000))
        << lastUpdate(spy).join(QLatin1Char(' ')).toStdString();

    // An address change alone gives an update as well.
    before = spy.count();
    ASSERT_EQ(ip({"addr", "add", "10.213.0.1/24", "dev", "rbmon0"}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() > before; }, 10000));
    EXPECT_EQ(lastUpdate(spy), expected);

    // The peer going down takes the carrier away.
    ASSERT_EQ(ip({"link", "set", "rbmon1", "down"}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastUpdate(spy) == QStringList{client_}; }, 10000));

    ASSERT_EQ(ip({"link", "set", "rbmon1", "up"}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastUpdate(spy) == expected; }, 10000));
    ASSERT_EQ(ip({"link", "del", "rbmon0"}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastUpdate(spy) == QStringList{client_}; }, 10000));
    EXPECT_EQ(monitor.resyncCount(), 0);
}

// A burst the socket cannot hold while the event loop is busy: the kernel drops
// notifications (ENOBUFS) and the monitor dumps afresh, ending with the true state.
TEST_F(NetworkMonitorNet, RecoversFromLostNotificationsWithAFreshDump) {
    NetworkMonitor monitor;
    monitor.setReceiveBufferBytes(1);  // the kernel's minimum
    QSignalSpy spy(&monitor, &NetworkMonitor::pathUpdated);
    ASSERT_TRUE(monitor.start()) << monitor.errorString().toStdString();
    ASSERT_TRUE(spy.wait(10000));

    QTemporaryFile batch;
    ASSERT_TRUE(batch.open());
    for (int i = 0; i < 20; ++i)
        batch.write(
            QStringLiteral("link add rbdum%1 type veth peer name rbdp%1\n").arg(i).toUtf8());
    for (int i = 0; i < 20; ++i)
        batch.write(QStringLiteral("link set rbdum%1 up\nlink set rbdp%1 up\n").arg(i).toUtf8());
    batch.flush();
    ASSERT_EQ(ip({"-batch", batch.fileName()}), 0);  // the event loop does not run meanwhile

    QStringList expected = {client_, QStringLiteral("rbdp3"), QStringLiteral("rbdum7")};
    expected.sort();
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastUpdate(spy) == expected; }, 15000))
        << lastUpdate(spy).join(QLatin1Char(' ')).toStdString();
    EXPECT_GE(monitor.resyncCount(), 1);

    // And it keeps watching afterwards.
    ASSERT_EQ(ip({"link", "set", "rbdum7", "down"}), 0);
    expected.removeOne(QStringLiteral("rbdum7"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastUpdate(spy) == expected; }, 10000));
}

}  // namespace
