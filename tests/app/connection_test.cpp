// The connection flow against a real station on loopback: found by hint, the second try
// after 1.0 s, the not-found texts, the automatic triggers and the connect chain rules.
#include <gtest/gtest.h>

#include "cine_manager.h"
#include "support/app_test_support.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>

namespace {

using apptest::makeModel;
using apptest::waitUntil;

// A loopback address no station listens on.
std::string deadAddress() {
    // Each test that calls this gets its address from the test support, so a failed connect here
    // means nothing answered rather than a station refusing a request.
    return testsupport::next_loopback_address();
}

// A connect by typed address runs start to end: it searches, connects, stores the address, then
// reads the clip list and the station record.
TEST(Connection, FoundByHintThenListed) {
    auto station = apptest::startStation(apptest::smallTakes({"A", "B"}));
    ASSERT_TRUE(station->ready()) << station->error();
    const QString settingsFile = apptest::freshSettingsFile();
    auto model = makeModel({.settingsFile = settingsFile});
    QSignalSpy connecting(model.get(), &CineManager::isConnectingChanged);
    // The spaces and the tab around the address check that it is trimmed before use: the ipAddress
    // compared below is the bare address.
    model->setIpAddress(QStringLiteral("  ") + QString::fromStdString(station->address()) + "\t");
    model->connectToStation(true, false);
    // No event loop has run yet, so connectToStation must set the connecting state and its message
    // before it returns.
    EXPECT_TRUE(model->status().isConnecting());
    EXPECT_TRUE(model->isConnecting());
    EXPECT_EQ(model->statusMessage(),
              QStringLiteral("Searching for a CineStation (10GbE first)..."));
    ASSERT_TRUE(waitUntil([&] { return model->status().isConnected(); }));
    EXPECT_FALSE(model->isConnecting());
    EXPECT_EQ(model->ipAddress(), QString::fromStdString(station->address()));
    // A hint on no local subnet: no interface suffix.
    EXPECT_EQ(model->connectedInterface(), QString());
    // A separate QSettings on the same fresh INI file checks that the address was stored under
    // lastStationIP, not only kept in the model.
    EXPECT_EQ(QSettings(settingsFile, QSettings::IniFormat).value("lastStationIP").toString(),
              QString::fromStdString(station->address()));
    // Being connected comes before the list is published, so the clip count needs its own wait.
    ASSERT_TRUE(waitUntil(
        [&] { return model->statusMessage() == QStringLiteral("2 clips on the CineMag"); }));
    ASSERT_EQ(model->clips().size(), 2);
    EXPECT_TRUE(model->hasStation());
    EXPECT_EQ(model->station().magId, QStringLiteral("TESTMAG"));
}

// The fastTransfer setting alone decides which not-found text the search ends with.
struct NotFoundCase {
    const char* label;
    bool fastTransfer;
    const char* message;
};

class ConnectionNotFound : public ::testing::TestWithParam<NotFoundCase> {};

// A failed search tries twice, and the second try is flagged as retried. isConnecting must stay
// true through the pause between tries and fall exactly once.
TEST_P(ConnectionNotFound, SecondTryAfterOneSecondThenTheMessage) {
    const NotFoundCase& c = GetParam();
    auto model = makeModel({.fastTransfer = c.fastTransfer});
    model->setIpAddress(QString::fromStdString(deadAddress()));
    QElapsedTimer clock;
    // Each pair holds the retried flag and the milliseconds since the clock started. The first
    // signal argument is not used.
    std::vector<std::pair<bool, qint64>> attempts;  // (retried, ms)
    QObject::connect(model.get(), &CineManager::connectAttemptStarted, model.get(),
                     [&](bool, bool retried) {
                         attempts.push_back({retried, clock.elapsed()});
                     });
    // This counts only falls to not-connecting. A count of 2 would mean the flag dropped during
    // the pause and rose again.
    int becameIdle = 0;
    QObject::connect(model.get(), &CineManager::isConnectingChanged, model.get(), [&] {
        if (!model->isConnecting()) ++becameIdle;
    });
    clock.start();
    model->connectToStation(true, false);
    ASSERT_TRUE(waitUntil([&] { return model->status().isError(); }, 30000));
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_FALSE(attempts[0].first);
    EXPECT_TRUE(attempts[1].first);
    // The gap is measured between the starts of the two attempts, so it covers the first attempt's
    // failure plus the pause of at least 1000 ms.
    EXPECT_GE(attempts[1].second - attempts[0].second, 1000);
    // The search stays marked as running through the pause: it ends once.
    EXPECT_EQ(becameIdle, 1);
    EXPECT_FALSE(model->isConnecting());
    EXPECT_EQ(model->status().errorText(), QStringLiteral("CineStation not found"));
    EXPECT_EQ(model->statusMessage(), QString::fromUtf8(c.message));
}

// The lambda turns each case label into the test name suffix, giving
// FastTransfer/ConnectionNotFound.../off and .../on.
INSTANTIATE_TEST_SUITE_P(
    FastTransfer, ConnectionNotFound,
    ::testing::Values(NotFoundCase{"off", false,
                                   "CineStation not found. Enable fast 10G transfer (top bar) to "
                                   "also search other networks."},
                      // On: the other-network search runs, over no wired port at all here.
                      NotFoundCase{
                          "on", true,
                          "CineStation not found on any wired port. Check the cable and power."}),
    [](const auto& info) { return std::string(info.param.label); });

// With false as the first argument, only one attempt is made. Even with fastTransfer on there is
// no retry and no other-network search, and the status lists the interfaces instead.
TEST(Connection, DirectConnectFailureNeverSearchesFurther) {
    auto model = makeModel({.fastTransfer = true});
    model->setIpAddress(QString::fromStdString(deadAddress()));
    QSignalSpy attempts(model.get(), &CineManager::connectAttemptStarted);
    model->connectToStation(false, false);
    ASSERT_TRUE(waitUntil([&] { return model->status().isError(); }, 20000));
    EXPECT_EQ(attempts.count(), 1);
    // No interfaces in this test's inventory: the summary is empty.
    EXPECT_EQ(model->statusMessage(), QStringLiteral("CineStation not found. Interfaces: none"));
}

// A second connectToStation while the first chain is still pending must cancel it.
TEST(Connection, UserConnectSupersedesARunningChain) {
    auto station = apptest::startStation(apptest::smallTakes({"A"}));
    ASSERT_TRUE(station->ready()) << station->error();
    auto model = makeModel();
    model->setIpAddress(QString::fromStdString(deadAddress()));
    model->connectToStation(true, false);
    // The first chain is in its one-second pause now or soon; a new Connect replaces it.
    apptest::spin(300);
    model->setIpAddress(QString::fromStdString(station->address()));
    model->connectToStation(true, false);
    ASSERT_TRUE(waitUntil([&] { return model->status().isConnected(); }));
    // The old chain's second try and its failure never arrive.
    apptest::spin(2500);
    EXPECT_TRUE(model->status().isConnected());
    EXPECT_EQ(model->ipAddress(), QString::fromStdString(station->address()));
}

// configureNetwork sets its status line and connecting state synchronously. The test expects the
// port it names to yield no free address, and the failure to end the connecting state.
TEST(Connection, NoFreeAddressOnAPortWithoutOne) {
    auto model = makeModel();
    model->configureNetwork(QStringLiteral("192.168.77.20"),
                            {QStringLiteral("rbnoport0"), QStringLiteral("Test port")});
    EXPECT_EQ(
        model->statusMessage(),
        QStringLiteral(
            "Found CineStation at 192.168.77.20 (Test port). Choosing an address for this computer..."));
    EXPECT_TRUE(model->isConnecting());
    ASSERT_TRUE(waitUntil([&] { return model->status().isError(); }));
    EXPECT_FALSE(model->isConnecting());
    EXPECT_EQ(model->status().errorText(), QStringLiteral("No free address"));
    EXPECT_EQ(
        model->statusMessage(),
        QStringLiteral(
            "CineStation found at 192.168.77.20, but no free address was found for this computer."));
}

// Interface updates are debounced. Here the first update is at 0 ms, the second adds en2 at about
// 1000 ms, and the connect must start 2900 to 4500 ms after that second one. So the earlier
// update's pending connect was replaced, not run.
TEST(ConnectionTriggers, BurstOfInterfaceChangesGivesOneConnectAfterTheLast) {
    auto model = makeModel();
    model->setIpAddress(QString::fromStdString(deadAddress()));
    QElapsedTimer clock;
    std::vector<std::pair<bool, qint64>> attempts;
    QObject::connect(model.get(), &CineManager::connectAttemptStarted, model.get(),
                     [&](bool, bool retried) {
                         attempts.push_back({retried, clock.elapsed()});
                     });
    clock.start();
    model->handlePathUpdate({QStringLiteral("en1")});
    apptest::spin(1000);
    const qint64 second = clock.elapsed();
    model->handlePathUpdate({QStringLiteral("en1"), QStringLiteral("en2")});
    // The same set again adds no interface. It is sent right after the second update, so the
    // timing check cannot tell whether it restarts the wait.
    model->handlePathUpdate({QStringLiteral("en1"), QStringLiteral("en2")});  // nothing new
    ASSERT_TRUE(waitUntil([&] { return !attempts.empty(); }, 8000));
    EXPECT_GE(attempts[0].second - second, 2900);
    EXPECT_LT(attempts[0].second - second, 4500);
    ASSERT_TRUE(waitUntil([&] { return model->status().isError(); }, 20000));
    // The extra 500 ms lets any late second chain begin before the first tries are counted.
    apptest::spin(500);
    int firstTries = 0;
    for (const auto& a : attempts)
        firstTries += a.first ? 0 : 1;
    EXPECT_EQ(firstTries, 1);
}

TEST(ConnectionTriggers, LinkUpSchedulesAConnectUnlessConnected) {
    auto station = apptest::startStation(apptest::smallTakes({"A"}));
    ASSERT_TRUE(station->ready()) << station->error();
    // linkActive captures up by reference, so flipping up between checkLinks calls simulates the
    // link going down and coming back.
    bool up = false;
    auto model = makeModel({.wired = {{QStringLiteral("rbtest0"), QStringLiteral("Test port")}},
                            .linkActive = [&](const QString&) { return up; }});
    model->setIpAddress(QString::fromStdString(station->address()));
    QSignalSpy attempts(model.get(), &CineManager::connectAttemptStarted);
    model->checkLinks();  // down: nothing
    up = true;
    model->checkLinks();  // up: a connect 2.0 s later
    // At 1500 ms the 2.0 s delay after link-up has not passed, so no attempt may have started yet.
    apptest::spin(1500);
    EXPECT_EQ(attempts.count(), 0);
    ASSERT_TRUE(waitUntil([&] { return model->status().isConnected(); }, 10000));
    EXPECT_EQ(attempts.count(), 1);

    up = false;
    model->checkLinks();
    up = true;
    // A link coming back up while connected schedules nothing.
    model->checkLinks();  // up again while connected: nothing is scheduled
    model->handlePathUpdate({QStringLiteral("en9")});
    // 3500 ms is longer than the 2.0 s link delay and the roughly 3 s path-update delay. Either
    // trigger would have added an attempt by now.
    apptest::spin(3500);
    EXPECT_EQ(attempts.count(), 1);
}

// An automatic connect requested while a user search runs must not start a second chain.
TEST(ConnectionTriggers, AutomaticConnectWaitsForARunningSearch) {
    auto model = makeModel();
    model->setIpAddress(QString::fromStdString(deadAddress()));
    QSignalSpy attempts(model.get(), &CineManager::connectAttemptStarted);
    model->connectToStation(true, false);
    // Triggers during the search and its one-second pause start nothing beside it.
    model->scheduleAutoConnect(0.0);
    // Two attempts means the first try plus its retry. The second schedule call then lands during
    // the retry, and the count must still end at 2.
    ASSERT_TRUE(waitUntil([&] { return attempts.count() == 2; }, 10000));
    model->scheduleAutoConnect(0.0);
    ASSERT_TRUE(waitUntil([&] { return model->status().isError(); }, 20000));
    EXPECT_EQ(attempts.count(), 2);
}

// The network monitor's first report names interfaces that were already present. It must not start
// the roughly 3 s path-update wait over the 0.5 s auto-connect.
TEST(ConnectionTriggers, FirstNetworkReportDoesNotDelayTheConnect) {
    auto station = apptest::startStation(apptest::smallTakes({"A"}));
    ASSERT_TRUE(station->ready()) << station->error();
    auto model = makeModel();
    model->setIpAddress(QString::fromStdString(station->address()));
    QSignalSpy attempts(model.get(), &CineManager::connectAttemptStarted);
    QElapsedTimer clock;
    clock.start();
    model->scheduleAutoConnect(0.5);
    // The monitor's first report names the interfaces that were there all along.
    model->handlePathUpdate({QStringLiteral("en0"), QStringLiteral("en1"), QStringLiteral("lo")});
    ASSERT_TRUE(waitUntil([&] { return attempts.count() > 0; }, 5000));
    // 1500 ms leaves room for the 0.5 s delay but not for a 3 s debounce.
    EXPECT_LT(clock.elapsed(), 1500);
    ASSERT_TRUE(waitUntil([&] { return model->status().isConnected(); }));
}

// With a 300 ms liveness interval, a killed station is noticed within 3000 ms.
TEST(StationLiveness, ASilentStationIsNoticedAndTheListKept) {
    const std::string config = apptest::smallTakes({"A", "B"});
    auto station = apptest::startStation(config);
    ASSERT_TRUE(station->ready()) << station->error();
    auto model = makeModel({.livenessIntervalMs = 300});
    ASSERT_TRUE(apptest::connectAndList(*model, station->address()));
    const std::string address = station->address();
    model->setDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("live")));
    model->selectAll(true);
    // Answering: the checks change nothing.
    apptest::spin(1000);
    EXPECT_TRUE(model->status().isConnected());
    EXPECT_FALSE(model->isStationLost());

    QElapsedTimer clock;
    clock.start();
    station->kill();
    ASSERT_TRUE(waitUntil([&] { return model->status().isError(); }, 10000));
    // The budget allows one liveness period plus a refused connection, with a margin.
    EXPECT_LT(clock.elapsed(), 3000);  // a period and a refused connection
    EXPECT_EQ(model->status().errorText(),
              QStringLiteral("Lost contact with the CineStation at ") +
                  QString::fromStdString(address));
    EXPECT_TRUE(model->isStationLost());
    // The clips stay listed but are marked stale: isStationLost is set instead of the list being
    // cleared.
    EXPECT_EQ(model->clips().size(), 2);  // kept, marked stale

    // Download says once what is wrong, and starts nothing.
    QSignalSpy downloading(model.get(), &CineManager::isDownloadingChanged);
    model->startDownload();
    EXPECT_EQ(model->statusMessage(),
              QStringLiteral(
                  "The CineStation is not responding. Check the cable, then press Refresh."));
    // The wait gives a start that might be deferred time to emit isDownloadingChanged. It must
    // not.
    apptest::spin(300);
    EXPECT_EQ(downloading.count(), 0);

    // The station back on its address: Refresh finds it and the list is current again.
    auto back = apptest::startStationAt(address, config);
    ASSERT_TRUE(back->ready()) << back->error();
    ASSERT_TRUE(apptest::connectAndList(*model, address));
    EXPECT_FALSE(model->isStationLost());
    EXPECT_TRUE(model->status().isConnected());
}

// Even at a 200 ms liveness interval, checks are held back while a download runs.
TEST(StationLiveness, NoChecksWhileDownloading) {
    // A check during a run would compete with the data; a run notices a dead station itself.
    auto station = apptest::startStation(apptest::smallTakes({"A", "B", "C"}, 256, 128, 40),
                                         {"--fault", "data-stall-after=100000"});
    ASSERT_TRUE(station->ready()) << station->error();
    auto model = makeModel({.livenessIntervalMs = 200});
    ASSERT_TRUE(apptest::connectAndList(*model, station->address()));
    model->setDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("live")));
    model->selectAll(true);
    model->startDownload();
    ASSERT_TRUE(model->isDownloading());
    // The stalled take is shown as such within a few seconds: no speed, no time left.
    ASSERT_TRUE(waitUntil([&] { return model->offloadProgress().isStalled(); }, 5000));
    const OffloadProgress stalled = model->offloadProgress();
    EXPECT_GE(stalled.stalledSeconds, 2);
    EXPECT_EQ(stalled.speedMBps, 0.0);
    EXPECT_EQ(stalled.remainingSeconds, 0);
    // Waiting until stalledSeconds reaches 3 spans many 200 ms periods. Being still connected
    // afterwards shows that no liveness check ran during the stalled run.
    ASSERT_TRUE(waitUntil([&] { return model->offloadProgress().stalledSeconds >= 3; }, 3000));
    EXPECT_TRUE(model->status().isConnected());
    // stopAndWait must end the stalled run within 5000 ms and report success.
    EXPECT_TRUE(model->stopAndWait(5000));
}

// An empty problem text means the typed text is accepted.
struct AddressCase {
    const char* typed;
    const char* problem;
};

// addressProblem is static, so the checks need no model. Blank input is accepted, and so are
// surrounding spaces. Text with fewer than four dotted parts, such as 10 or 127.0.91, is
// incomplete. A trailing dot, a part over 255, a leading zero, a fifth part, a name or a minus
// sign makes the text not an IPv4 address.
TEST(TypedAddress, CheckedBeforeUse) {
    const AddressCase cases[] = {
        {"", ""},
        {"  192.168.1.20 ", ""},
        {"127.0.91", "127.0.91 is not a complete address"},
        {"10", "10 is not a complete address"},
        {"127.0.91.", "127.0.91. is not an IPv4 address"},
        {"127.0.91.256", "127.0.91.256 is not an IPv4 address"},
        {"127.0.091.9", "127.0.091.9 is not an IPv4 address"},
        {"1.2.3.4.5", "1.2.3.4.5 is not an IPv4 address"},
        {"station.local", "station.local is not an IPv4 address"},
        {"1.2.-3.4", "1.2.-3.4 is not an IPv4 address"},
    };
    for (const AddressCase& c : cases)
        EXPECT_EQ(CineManager::addressProblem(QString::fromUtf8(c.typed)),
                  QString::fromUtf8(c.problem))
            << c.typed;
}

// A text that fails addressProblem stops the connect before any attempt, and the problem is shown
// as the address note.
TEST(TypedAddress, AnUnusableOneIsRefusedWithANote) {
    auto model = makeModel();
    QSignalSpy attempts(model.get(), &CineManager::connectAttemptStarted);
    model->setIpAddress(QStringLiteral("127.0.91"));
    model->connectToStation(true, false);
    EXPECT_EQ(attempts.count(), 0);
    EXPECT_EQ(model->addressNote(), QStringLiteral("127.0.91 is not a complete address"));
    // Typing again clears the note.
    model->setIpAddress(QStringLiteral("127.0.91."));
    EXPECT_EQ(model->addressNote(), QString());
}

// After a failed connect, the note names the address that was tried. The status line keeps its own
// not-found text.
TEST(TypedAddress, OneThatDidNotAnswerIsNamed) {
    auto model = makeModel();
    const QString dead = QString::fromStdString(deadAddress());
    model->setIpAddress(dead);
    model->connectToStation(true, false);
    ASSERT_TRUE(waitUntil([&] { return model->status().isError(); }, 30000));
    EXPECT_EQ(model->addressNote(), QStringLiteral("No answer from ") + dead);
    // The status line keeps its own text.
    EXPECT_TRUE(model->statusMessage().startsWith(QStringLiteral("CineStation not found")));
}

}  // namespace
