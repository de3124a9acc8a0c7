// The main window following a whole run against a simulated station on loopback: the run's
// figures on the progress card, each row's state painted on the disabled row, the list
// that still scrolls, and the summary with its folders, "Open Folder" and the last run kept
// in the status line's tooltip after a Refresh.
#include <gtest/gtest.h>

#include "cine_manager.h"
#include "clip_area.h"
#include "footer_bar.h"
#include "formatting.h"
#include "main_window.h"
#include "offload_controller.h"
#include "platform/desktop_notifier.h"
#include "shapes.h"
#include "support/ui_test_support.h"
#include "take_delegate.h"
#include "take_list_model.h"
#include "take_list_view.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QUrl>
#include <QWheelEvent>

namespace {

using uitest::waitUntil;
using Phase = TakeRunState::Phase;

// Stands in for the desktop's file manager: the URLs "Open Folder" asked it to open.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class RunView : public ::testing::Test {
  protected:
    // A window over a station serving TAKES copies of a small take (ARGS further), listed.
    void start(int takes, std::vector<std::string> args = {}, int frames = 12) {
        model = uitest::makeModel({false, VolumeSpace{qint64(500) << 30, qint64(1000) << 30}});
        window = std::make_unique<MainWindow>(model.get());
        // Runs end with a desktop notification: never on the developer's own session bus.
        auto* notifier = new DesktopNotifier(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/reelbay-test"),
                                          QStringLiteral("reelbay-test-no-bus")),
            window.get());
        notifier->setObjectName(QStringLiteral("desktopNotifier"));
        window->resize(1100, 760);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        args.insert(args.end(), {"--takes", std::to_string(takes)});
        station = uitest::startStation(uitest::stationConfig({{"Drop", 256, 128, frames, 1000}}),
                                       std::move(args));
        ASSERT_TRUE(station->ready()) << station->error();
        ASSERT_TRUE(uitest::connectAndList(*model, station->address()));
        ASSERT_EQ(model->clips().size(), takes);
        folder = QString::fromStdString(testsupport::make_temp_dir("Offload"));
        model->setDestinationFolder(folder);
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        if (model && model->isDownloading()) model->stopAndWait(30000);
        window.reset();
        model.reset();
        station.reset();
    }
    void download(const QList<int>& rows) {
        model->selectAll(false);
        for (const int row : rows)
            model->setClipSelected(row, true);
        QCoreApplication::processEvents();
        QTest::mouseClick(footer()->downloadButton(), Qt::LeftButton);
        ASSERT_TRUE(model->isDownloading()) << model->statusMessage().toStdString();
    }
    bool waitDone() {
        const bool done = waitUntil([&] { return !model->isDownloading(); }, 120000);
        QCoreApplication::processEvents();
        return done;
    }

    FooterBar* footer() const { return window->footer(); }
    TakeListView* list() const { return window->clipArea()->listView(); }
    TakeListModel* rows() const { return window->clipArea()->listModel(); }
    OffloadController* offload() const { return model->offload(); }
    TakeDelegate::Geometry geometry(int row) const {
        const QModelIndex index = rows()->index(row);
        return TakeDelegate::geometry(list()->visualRect(index), index);
    }
    Phase phase(int row) const {
        return Phase(rows()->index(row).data(TakeListModel::RunStateRole).toInt());
    }
    // How many pixels of RECT in the list's picture pass TEST.
    int pixels(const QRect& rect, const std::function<bool(const QColor&)>& test) const {
        const QImage shot = list()->viewport()->grab().toImage();
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (test(QColor(shot.pixel(QPoint(x, y) * shot.devicePixelRatio())))) ++count;
        return count;
    }

    std::unique_ptr<testsupport::StationProcess> station;
    std::unique_ptr<CineManager> model;
    std::unique_ptr<MainWindow> window;
    QString folder;
};

// The accent orange and the error red as painted at full strength (the dimmed row's
// half-strength blend of them does not pass).
bool orange(const QColor& c) {
    return c.red() > 235 && c.green() > 130 && c.green() < 185 && c.blue() < 70;
}
bool reddish(const QColor& c) {
    return c.red() > 235 && c.green() < 130 && c.blue() < 120;
}

// During a run of many takes: the card carries the run's figures beside the take's, the rows
// are disabled with their states painted at full strength (the one copying with its bar),
// and the list itself stays enabled and scrolls.
TEST_F(RunView, CardRowsAndScrollingDuringALongRun) {
    // About two seconds a take: 80 frames of 40 KiB at 2 MB/s.
    start(40, {"--rate-limit", "2"}, 80);
    QList<int> all;
    for (int row = 0; row < 40; ++row)
        all << row;
    download(all);
    ASSERT_TRUE(waitUntil(
        [&] {
            return phase(0) == Phase::Copying &&
                   rows()->index(0).data(TakeListModel::RunFractionRole).toDouble() > 0.3;
        },
        30000));
    ElidedLabel* figures = footer()->runProgressLabel();
    ASSERT_TRUE(figures->isVisibleTo(window.get()));
    EXPECT_EQ(figures->text(),
              uitext::runProgressText(offload()->runFraction(), offload()->runDoneMB(),
                                      offload()->runTotalMB(), offload()->runRemainingSeconds()));
    EXPECT_TRUE(figures->text().startsWith("run 0 % · 0.0 of 0.1 GB"))
        << figures->text().toStdString();
    EXPECT_GT(offload()->runDoneMB(), 0);

    // The rows are disabled; each shows where it stands.
    EXPECT_FALSE(rows()->flags(rows()->index(0)) & Qt::ItemIsEnabled);
    EXPECT_EQ(rows()->index(0).data(TakeListModel::RunBadgeRole).toString(), "COPYING");
    EXPECT_EQ(rows()->index(1).data(TakeListModel::RunBadgeRole).toString(), "QUEUED");
    EXPECT_TRUE(rows()->index(0).data(Qt::AccessibleTextRole).toString().contains(", copying "));
    const TakeDelegate::Geometry copying = geometry(0);
    ASSERT_FALSE(copying.runBadge.isEmpty());
    ASSERT_FALSE(copying.runBar.isEmpty());
    EXPECT_FALSE(copying.runBadge.intersects(copying.name));
    EXPECT_TRUE(geometry(1).runBar.isEmpty());
    // Painted at full strength on the dimmed row: the accent orange reads as itself.
    EXPECT_GT(pixels(copying.runBadge, orange), 5);
    const QRect barStart = copying.runBar.adjusted(2, 0, -copying.runBar.width() * 4 / 5, 0);
    EXPECT_GT(pixels(barStart, orange), 5);

    // The list scrolls by the wheel while the rows take no clicks.
    EXPECT_TRUE(list()->isEnabled());
    QScrollBar* bar = list()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const int top = bar->value();
    const QPointF at = list()->viewport()->rect().center();
    QWheelEvent wheel(at, list()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120 * 5),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list()->viewport(), &wheel);
    EXPECT_GT(bar->value(), top);

    QTest::mouseClick(footer()->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitDone());
    EXPECT_FALSE(footer()->runProgressLabel()->isVisibleTo(window.get()));
    EXPECT_EQ(rows()->index(1).data(TakeListModel::RunBadgeRole).toString(), "");
}

// A failed take keeps its mark after the run, with why in its tooltip, until a Refresh.
// The summary names the folder; "Open Folder" opens it; the last run's summary stays in the
// status line's tooltip when a Refresh replaces the line.
TEST_F(RunView, FailedMarksSummaryAndOpenFolder) {
    std::vector<std::string> refuseSecond;  // every frame of the second take refused
    for (int f = 0; f < 12; ++f)
        refuseSecond.insert(refuseSecond.end(), {"--fault", "img-err=1:" + std::to_string(f)});
    start(3, refuseSecond);
    QPushButton* open = footer()->openFolderButton();
    EXPECT_FALSE(open->isVisibleTo(window.get()));
    download({0, 1, 2});
    EXPECT_FALSE(open->isVisibleTo(window.get()));
    ASSERT_TRUE(waitDone());

    const QString summary = model->statusMessage();
    EXPECT_TRUE(summary.startsWith("1 of 3 failed: ")) << summary.toStdString();
    EXPECT_TRUE(summary.endsWith(" Saved in " + QFileInfo(folder).fileName() + "."))
        << summary.toStdString();
    EXPECT_EQ(footer()->statusLabel()->text(), summary);
    EXPECT_EQ(QList<Phase>({phase(0), phase(1), phase(2)}),
              QList<Phase>({Phase::Verified, Phase::Failed, Phase::Verified}));
    // The failed row is enabled again and says why on its badge and on the rest of its card.
    EXPECT_TRUE(rows()->flags(rows()->index(1)) & Qt::ItemIsEnabled);
    const QString why = offload()->takeRunState(model->clips()[1].id).reason;
    ASSERT_FALSE(why.isEmpty());
    EXPECT_TRUE(summary.contains(" (" + why + ")"));
    const TakeDelegate::Geometry failed = geometry(1);
    ASSERT_FALSE(failed.runBadge.isEmpty());
    EXPECT_GT(pixels(failed.runBadge, reddish), 5);
    QStyleOptionViewItem option;
    option.rect = list()->visualRect(rows()->index(1));
    for (const QPoint& at : {failed.runBadge.center(), failed.name.center()}) {
        QHelpEvent help(QEvent::ToolTip, at, list()->viewport()->mapToGlobal(at));
        ASSERT_TRUE(list()->takeDelegate()->helpEvent(&help, list(), option, rows()->index(1)));
        EXPECT_TRUE(QToolTip::text().contains(why.toHtmlEscaped()))
            << QToolTip::text().toStdString();
        QToolTip::hideText();
    }
    EXPECT_TRUE(
        rows()->index(1).data(Qt::AccessibleTextRole).toString().contains(", failed: " + why));

    // "Open Folder" hands the destination to the desktop.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    ASSERT_TRUE(open->isVisibleTo(window.get()));
    EXPECT_EQ(open->menu(), nullptr);
    QTest::mouseClick(open, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(folder)});

    // A Refresh: the rows' marks go, the summary moves into the status line's tooltip, and
    // "Open Folder" stays for the last run.
    model->fetchClips();
    ASSERT_TRUE(waitUntil([&] { return !model->isReadingClips(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(footer()->statusLabel()->text(), QStringLiteral("3 clips on the CineMag"));
    EXPECT_TRUE(footer()->statusLabel()->toolTip().contains("Last run: " + summary.toHtmlEscaped()))
        << footer()->statusLabel()->toolTip().toStdString();
    EXPECT_EQ(QList<Phase>({phase(0), phase(1), phase(2)}),
              QList<Phase>({Phase::None, Phase::None, Phase::None}));
    EXPECT_TRUE(geometry(1).runBadge.isEmpty());
    EXPECT_TRUE(open->isVisibleTo(window.get()));
}

// With two destinations "Open Folder" offers both.
TEST_F(RunView, OpenFolderOffersBothDestinations) {
    start(1);
    const QString shuttle = QString::fromStdString(testsupport::make_temp_dir("Shuttle"));
    model->setSecondDestinationFolder(shuttle);
    download({0});
    ASSERT_TRUE(waitDone());
    EXPECT_TRUE(model->statusMessage().endsWith(" Saved in " + QFileInfo(folder).fileName() +
                                                " and " + QFileInfo(shuttle).fileName() + "."))
        << model->statusMessage().toStdString();
    QMenu* menu = footer()->openFolderButton()->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[1]->text(), "Open " + QFileInfo(shuttle).fileName());
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    menu->actions()[1]->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(shuttle)});
}

}  // namespace

#include "run_view_test.moc"
