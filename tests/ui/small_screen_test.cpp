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
#include "shapes.h"
#include "main_window.h"
#include "support/ui_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>
#include <QAction>
#include <QStandardItemModel>
#include <QToolButton>

namespace {

// New sizes reach the cards, then the strip: two rounds of layout requests.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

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
    settle();
    EXPECT_TRUE(strip->isFolded());
    EXPECT_LT(strip->sizeHint().height(), tall * 2 / 3);
    // What the folded card no longer shows is in its tooltip.
    EXPECT_TRUE(strip->magazineCard()->toolTip().startsWith(QStringLiteral("CINEMAG: ")));
}

// A folded card keeps its value whole, with its title beside it while the line has room;
// the titles of long values go first, a bare count keeps its own. Only a line too narrow
// for every value shortens one, with the whole text in its tooltip. The header above keeps
// the station's state whole too.
TEST(WindowFit, FoldedCardsStayReadable) {
    auto model = uitest::makeModel();
    auto station = uitest::startStation(uitest::stationConfig({{"A.cine"}, {"B.cine"}}));
    ASSERT_TRUE(station->ready()) << station->error();
    ASSERT_TRUE(uitest::connectAndList(*model, station->address()));
    model->setDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("fold")));
    MainWindow window(model.get());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    DeviceStrip* strip = window.deviceStrip();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !strip->magazineCard()->note().isEmpty(); }));
    // Logical widths: 800 is a 1600 pixel wide screen at scale 2.
    for (const int width : {1400, 800, MainWindow::kMinimumWidth}) {
        SCOPED_TRACE(width);
        window.resize(width, MainWindow::kMinimumHeight);
        settle();
        ASSERT_TRUE(strip->isFolded());
        // The camera's model, the longest value, is the first to go without its title.
        EXPECT_EQ(strip->cameraCard()->isTitleShown(), width == 1400);
        for (InfoCard* card : {strip->magazineCard(), strip->cameraCard(), strip->clipsCard(),
                               strip->transferCard()}) {
            SCOPED_TRACE(card->title().toStdString());
            EXPECT_FALSE(card->isValueElided()) << card->value().toStdString();
            if (width == 1400 || card == strip->clipsCard()) EXPECT_TRUE(card->isTitleShown());
            EXPECT_TRUE(card->toolTip().startsWith(card->title() + ": " + card->value()));
        }
        // The header keeps the station's state whole; its tagline gives way first.
        ConnectionPill* pill = window.header()->pill();
        if (width >= 800) EXPECT_FALSE(pill->isElided()) << pill->text().toStdString();
        EXPECT_EQ(pill->toolTip().contains(pill->text()), pill->isElided());
        ElidedLabel* tagline = window.header()->tagline();
        EXPECT_EQ(tagline->isElided(), width < 1000);
        if (tagline->isElided()) EXPECT_TRUE(tagline->toolTip().contains(tagline->text()));
        // The magazine's verdict on a line of its own, whole, with the takes it lacks.
        ElidedLabel* note = strip->foldedNote();
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), strip->magazineCard()->note());
        EXPECT_FALSE(note->isElided());
        EXPECT_FALSE(note->details().isEmpty());
    }
    // Truly out of room: a value is shortened, and says itself whole in its tooltip.
    strip->setMaximumWidth(420);
    window.resize(MainWindow::kMinimumWidth, MainWindow::kMinimumHeight);
    settle();
    InfoCard* camera = strip->cameraCard();
    EXPECT_TRUE(camera->isValueElided());
    EXPECT_FALSE(camera->isTitleShown());
    // Unfolded again: titles above the values, the note back inside the magazine's card.
    strip->setMaximumWidth(QWIDGETSIZE_MAX);
    window.resize(1400, MainWindow::kFoldCardsBelowHeight + 100);
    settle();
    EXPECT_FALSE(strip->isFolded());
    EXPECT_FALSE(strip->foldedNote()->isVisible());
    EXPECT_TRUE(strip->clipsCard()->isTitleShown());
    EXPECT_TRUE(strip->cameraCard()->isTitleShown());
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

// The wheel scrolls by pixels: a notch moves one row (at the platform's usual three lines
// a notch), whether rows are tall or compact.
TEST(WindowFit, AWheelNotchMovesOneRow) {
    auto model = uitest::makeModel();
    std::vector<uitest::Take> takes;
    for (int i = 0; i < 40; ++i) takes.push_back({"T" + std::to_string(i) + ".cine"});
    auto station = uitest::startStation(uitest::stationConfig(takes));
    ASSERT_TRUE(station->ready()) << station->error();
    ASSERT_TRUE(uitest::connectAndList(*model, station->address()));
    MainWindow window(model.get());
    window.resize(1000, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    TakeListView* list = window.clipArea()->listView();
    EXPECT_EQ(list->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
    QScrollBar* bar = list->verticalScrollBar();
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact);
        window.compactRowsAction()->setChecked(compact);
        settle();
        bar->setValue(0);
        const int row = list->visualRect(list->model()->index(1, 0)).top() -
                        list->visualRect(list->model()->index(0, 0)).top();
        const QPoint at = list->viewport()->rect().center();
        for (int notch = 0; notch < 4; ++notch) {
            QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(list->viewport(), &wheel);
        }
        EXPECT_NEAR(bar->value(), 4 * row * QApplication::wheelScrollLines() / 3, 4 * 3);
    }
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
