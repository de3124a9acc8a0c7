// The window on small and scaled screens: it fits the available area, its controls stay
// inside it at the smallest size, and the fast-transfer note can be put away.
#include <gtest/gtest.h>

#include "cine_manager.h"
#include "clip_area.h"
#include "take_delegate.h"
#include "take_list_view.h"
#include "device_strip.h"
#include "fast_transfer_banner.h"
#include "footer_bar.h"
#include "header_bar.h"
#include "main_window.h"
#include "support/ui_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QAction>
#include <QStandardItemModel>
#include <QToolButton>

namespace {

struct FitCase {
    const char* label;
    QSize available;  // logical pixels
};

TEST(WindowFit, FirstAndMinimumSizesFitTheScreen) {
    const FitCase cases[] = {
        {"1600x1000 at scale 2", QSize(800, 472)},
        {"1024x640", QSize(1024, 608)},
        {"1600x700", QSize(1600, 672)},
        {"tiny", QSize(640, 400)},
        {"large", QSize(2560, 1400)},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.label);
        const QSize minimum = MainWindow::minimumSizeOn(c.available);
        const QSize first = MainWindow::firstSizeOn(c.available);
        EXPECT_LE(minimum.width(), c.available.width());
        EXPECT_LE(minimum.height(), c.available.height());
        EXPECT_LE(first.width(), c.available.width());
        EXPECT_LE(first.height(), c.available.height());
        EXPECT_GE(first.width(), minimum.width());
        EXPECT_GE(first.height(), minimum.height());
    }
    // Where there is room, the usual size.
    EXPECT_EQ(MainWindow::firstSizeOn(QSize(2560, 1400)),
              QSize(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight));
}

TEST(WindowFit, TheRealWindowFitsItsScreen) {
    auto model = uitest::makeModel();
    MainWindow window(model.get());
    const QSize available = window.screen()->availableGeometry().size();
    EXPECT_LE(window.width(), available.width());
    EXPECT_LE(window.height(), available.height());
    EXPECT_LE(window.minimumWidth(), available.width());
    EXPECT_LE(window.minimumHeight(), available.height());
}

TEST(WindowFit, ControlsStayInsideAtTheSmallestSize) {
    auto model = uitest::makeModel();
    MainWindow window(model.get());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.resize(MainWindow::kMinimumWidth, MainWindow::kMinimumHeight);
    QCoreApplication::processEvents();
    const QRect inside = window.rect();
    for (QWidget* w : QList<QWidget*>{window.header()->connectButton(),
                                      window.header()->addressField(),
                                      window.footer()->downloadButton(),
                                      window.footer()->statusLabel()}) {
        const QRect r(w->mapTo(&window, QPoint(0, 0)), w->size());
        EXPECT_TRUE(inside.contains(r)) << w->objectName().toStdString();
    }
}

TEST(WindowFit, CardsFoldWhenTheWindowIsShort) {
    auto model = uitest::makeModel();
    auto station = uitest::startStation(uitest::stationConfig({{"A.cine"}}));
    ASSERT_TRUE(station->ready()) << station->error();
    ASSERT_TRUE(uitest::connectAndList(*model, station->address()));
    MainWindow window(model.get());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    DeviceStrip* strip = window.deviceStrip();
    window.resize(1000, MainWindow::kFoldCardsBelowHeight + 100);
    QCoreApplication::processEvents();
    EXPECT_FALSE(strip->isFolded());
    const int tall = strip->sizeHint().height();
    window.resize(1000, MainWindow::kMinimumHeight);
    QCoreApplication::processEvents();
    EXPECT_TRUE(strip->isFolded());
    EXPECT_LT(strip->sizeHint().height(), tall * 2 / 3);
    // What the folded card no longer shows is in its tooltip.
    EXPECT_TRUE(strip->magazineCard()->toolTip().startsWith(QStringLiteral("CINEMAG: ")));
}

TEST(WindowFit, CompactRowsAreAboutHalfAsTall) {
    auto model = uitest::makeModel();
    auto station = uitest::startStation(uitest::stationConfig({{"A.cine"}, {"B.cine"}}));
    ASSERT_TRUE(station->ready()) << station->error();
    ASSERT_TRUE(uitest::connectAndList(*model, station->address()));
    MainWindow window(model.get());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    TakeListView* list = window.clipArea()->listView();
    const QModelIndex row = list->model()->index(1, 0);
    const int tall = list->visualRect(row).height();
    window.compactRowsAction()->trigger();
    QCoreApplication::processEvents();
    const int compact = list->visualRect(row).height();
    EXPECT_LT(compact, tall * 3 / 4);
    EXPECT_EQ(TakeDelegate::geometry(list->visualRect(row), row).thumbnail.height(),
              TakeDelegate::kThumbHeight / 2);
    window.compactRowsAction()->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(list->visualRect(row).height(), tall);
}

TEST(WindowFit, RowsKeepAReadableWidthOnWideWindows) {
    QStandardItemModel rows(1, 1);
    const QModelIndex row = rows.index(0, 0);
    struct Case {
        int width;
        int card;
    };
    for (const Case& c : {Case{900, 900 - 24}, Case{1304, 1280}, Case{3000, 1280}}) {
        SCOPED_TRACE(c.width);
        const QRect card = TakeDelegate::geometry(QRect(0, 0, c.width, 100), row).card;
        EXPECT_EQ(card.width(), c.card);
        EXPECT_NEAR(card.center().x(), c.width / 2, 1);  // centred
    }
}

TEST(Banner, DismissedUntilTheNextStart) {
    auto model = uitest::makeModel({.fastTransfer = false});
    MainWindow window(model.get());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    FastTransferBanner* banner = window.banner();
    ASSERT_TRUE(banner->isVisible());
    QTest::mouseClick(banner->dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(banner->isVisible());
    // A new window (the next start) shows it again while fast transfer is off.
    MainWindow next(model.get());
    next.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&next));
    EXPECT_TRUE(next.banner()->isVisible());
}

}  // namespace
