// The end of a run announced to the desktop by the real window, on a private desktop
// (scripts/desktop_session.sh: a session bus of its own, Xvfb with openbox, dunst as the
// notification server): while another window is active, a run ends; dunst shows the
// window's summary line with "Open report" as its action, choosing it opens the run's
// report, and the window asks for attention. While the window is active nothing is sent.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "footer_bar.h"
#include "main_window.h"
#include "support/ui_test_support.h"

namespace {

using uitest::waitUntil;

// What a dunstctl command prints (on the private bus the session script gave us).
QString dunstctl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("dunstctl"), args);
    if (!p.waitForFinished(10000)) return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Whether the window manager shows window as asking for attention.
bool demandsAttention(const QWidget& window) {
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                      QStringLiteral("_NET_WM_STATE")});
    if (!p.waitForFinished(10000)) return false;
    return p.readAllStandardOutput().contains("_NET_WM_STATE_DEMANDS_ATTENTION");
}

// Receives what the application asks the desktop to open.
class OpenedUrls : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    void open(const QUrl& url) { urls.append(url); }
};

class RunEndOnTheDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only inside the private desktop: never the developer's own session bus.
        if (qgetenv("REELBAY_DESKTOP_SESSION") != "1") {
            if (qgetenv("REELBAY_REQUIRE_TESTNET") == "1")
                GTEST_FAIL() << "run through scripts/desktop_session.sh";
            GTEST_SKIP() << "needs the private desktop of scripts/desktop_session.sh";
        }
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        dunstctl({QStringLiteral("history-clear")});
        settingsFile = uitest::freshSettingsFile();
        model = uitest::makeModel({}, settingsFile);
        window = std::make_unique<MainWindow>(model.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        station = uitest::startStation(uitest::stationConfig({{"Alpha"}, {"Bravo"}}));
        ASSERT_TRUE(station->ready()) << station->error();
        ASSERT_TRUE(uitest::connectAndList(*model, station->address()));
        model->setDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("desk")));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        if (model && model->isDownloading()) model->stopAndWait(30000);
        window.reset();
        model.reset();
        station.reset();
    }
    void download(int row) {
        model->selectAll(false);
        model->setClipSelected(row, true);
        QTest::mouseClick(window->footer()->downloadButton(), Qt::LeftButton);
        ASSERT_TRUE(model->isDownloading()) << model->statusMessage().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 60000));
    }

    QString settingsFile;
    std::unique_ptr<CineManager> model;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<testsupport::StationProcess> station;
    OpenedUrls opened;
};

TEST_F(RunEndOnTheDesktop, AnInactiveWindowAnnouncesTheRunsEnd) {
    // Active: the window says it itself.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_NO_FATAL_FAILURE(download(0));
    QTest::qWait(500);
    EXPECT_EQ(dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}), "0");
    EXPECT_FALSE(demandsAttention(*window));

    // Another window has the focus while the next run ends.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Another application"));
    other.resize(300, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_FALSE(window->isActiveWindow());
    ASSERT_NO_FATAL_FAILURE(download(1));
    const QString summary = model->statusMessage();
    ASSERT_TRUE(summary.startsWith(QStringLiteral("Done. Downloaded all 1 selected clips.")))
        << summary.toStdString();
    EXPECT_TRUE(waitUntil(
        [] { return dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}) == "1"; },
        10000));
    EXPECT_TRUE(waitUntil([&] { return demandsAttention(*window); }, 15000));  // slow under sanitizers

    // Choosing the notification opens the run's report.
    const QString report = model->lastReportPath();
    ASSERT_FALSE(report.isEmpty());
    dunstctl({QStringLiteral("action"), QStringLiteral("0")});
    EXPECT_TRUE(waitUntil([&] { return !opened.urls.isEmpty(); }, 10000));
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(report));

    // What dunst received, read from its history.
    dunstctl({QStringLiteral("close-all")});
    QString history;
    EXPECT_TRUE(waitUntil(
        [&] {
            history = dunstctl({QStringLiteral("history")});
            return history.contains(QStringLiteral("\"Reelbay\""));
        },
        5000))
        << history.toStdString();
    EXPECT_TRUE(history.contains(QLatin1Char('"') + summary + QLatin1Char('"')))
        << history.toStdString();
}

}  // namespace

#include "run_end_desktoptest.moc"
