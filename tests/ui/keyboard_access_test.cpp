// The main window from the keyboard and through a screen reader: tab order, focus on the
// rows, range selection, menu mnemonics and F10, names on every control that can take the
// focus, checkable rows, the quit question's default, and reopening the player.
#include <gtest/gtest.h>

#include "app_style.h"
#include "cine_manager.h"
#include "clip_area.h"
#include "footer_bar.h"
#include "header_bar.h"
#include "main_window.h"
#include "offload_menu.h"
#include "shapes.h"
#include "support/ui_test_support.h"
#include "take_list_model.h"
#include "take_list_view.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

using uitest::waitUntil;

// Each test gets a fresh manager and a shown, active main window; tests that need takes call
// connectTo, which starts a simulated station with its own arguments.
class KeyboardAccess : public ::testing::Test {
  protected:
    void SetUp() override {
        // The volume given to the model is two sizes, 500 GiB and 1000 GiB, written as shifts by
        // 30 bits.
        model = uitest::makeModel({.volume = VolumeSpace{qint64(500) << 30, qint64(1000) << 30}});
        window = std::make_unique<MainWindow>(model.get());
        window->show();
        // Activating the window lets keyboard events and focus reach it.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void connectTo(const std::vector<uitest::Take>& takes, std::vector<std::string> args = {}) {
        station = uitest::startStation(uitest::stationConfig(takes), std::move(args));
        ASSERT_TRUE(station->ready()) << station->error();
        ASSERT_TRUE(uitest::connectAndList(*model, station->address()));
        // Pending events are handled so the window shows the new list before the test looks.
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        if (model && model->isDownloading()) model->stopAndWait(30000);
        window.reset();
        model.reset();
        station.reset();
    }
    TakeListView* list() const { return window->clipArea()->listView(); }
    // One flag per take in the manager's order, so whole selections compare at once.
    QList<bool> selection() const {
        QList<bool> out;
        for (const CineClip& clip : model->clips()) out << clip.isSelected;
        return out;
    }
    // The centre of a row in viewport coordinates, where the mouse clicks land.
    QPoint rowCentre(int row) const {
        return list()->visualRect(list()->model()->index(row, 0)).center();
    }

    std::unique_ptr<testsupport::StationProcess> station;
    std::unique_ptr<CineManager> model;
    std::unique_ptr<MainWindow> window;
};

// n takes named T0.cine, T1.cine and so on, other fields at their defaults.
std::vector<uitest::Take> takes(int n) {
    std::vector<uitest::Take> out;
    for (int i = 0; i < n; ++i) out.push_back({"T" + std::to_string(i) + ".cine"});
    return out;
}

// The walk starts at the address field and follows nextInFocusChain, keeping visible, enabled
// widgets that take Tab focus; widgets outside the expected list are dropped, so only their
// relative order is checked.
TEST_F(KeyboardAccess, TabGoesFromTopToBottom) {
    connectTo(takes(3));
    // A destination and a full selection are set first, as the walk keeps enabled widgets only.
    model->setDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("tab")));
    model->selectAll(true);
    QCoreApplication::processEvents();
    const QList<QWidget*> expected{window->header()->addressField(),
                                   window->header()->connectButton(),
                                   window->clipArea()->selectAllBox(),
                                   window->clipArea()->filterField(),
                                   list(),
                                   window->footer()->destinationButton(),
                                   window->footer()->secondDestinationButton(),
                                   window->footer()->downloadButton()};
    QList<QWidget*> seen;
    QWidget* w = expected.first();
    // At most 40 steps and 30 kept widgets bound the walk if the chain never comes back round.
    for (int i = 0; i < 40 && seen.size() < 30; ++i) {
        if (w->isVisibleTo(window.get()) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            seen << w;
        w = w->nextInFocusChain();
        // Reaching the start again means the whole chain has been walked.
        if (w == expected.first()) break;
    }
    QList<QWidget*> order;
    for (QWidget* s : seen)
        if (expected.contains(s)) order << s;
    EXPECT_EQ(order, expected);
}

TEST_F(KeyboardAccess, RowsAreCheckableAndRangesSelect) {
    connectTo(takes(6));
    const QModelIndex first = list()->model()->index(0, 0);
    EXPECT_TRUE(first.flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(first.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    QAccessibleInterface* listA = QAccessible::queryAccessibleInterface(list());
    ASSERT_NE(listA, nullptr);

    // Click, then Shift-click: the rows between are selected.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowCentre(1));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCentre(3));
    // Shift-click selects from the clicked row 1 through row 3.
    EXPECT_EQ(selection(), (QList<bool>{false, true, true, true, false, false}));
    EXPECT_EQ(list()->model()->index(2, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(),
              Qt::Checked);
    // A screen reader hears each row as a check box, checked or not.
    for (int row : {0, 2}) {
        // Rows 0 and 2 cover the unselected and the selected case.
        QAccessibleInterface* cell = listA->child(row);
        ASSERT_NE(cell, nullptr);
        EXPECT_TRUE(cell->state().checkable);
        EXPECT_EQ(bool(cell->state().checked), row == 2);
    }

    // Shift+Down from the current row extends to the next ones.
    model->selectAll(false);
    list()->setFocus();
    // Row 3 becomes current; Space selects it, and each Shift+Down adds the next row, ending at
    // row 5.
    list()->setCurrentIndex(list()->model()->index(3, 0));
    QTest::keyClick(list(), Qt::Key_Space);
    QTest::keyClick(list(), Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(list(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(selection(), (QList<bool>{false, false, false, true, true, true}));

    // Ctrl+A with the list focused selects every take.
    QTest::keyClick(list(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selection(), QList<bool>(6, true));
}

TEST_F(KeyboardAccess, FilterShowsMatchingTakesOnly) {
    // Bravo alone runs at 2000 fps and Charlie at 500; Alpha and Charlie share 256×128.
    connectTo({{"Alpha.cine", 256, 128, 12, 1000},
               {"Bravo.cine", 320, 240, 12, 2000},
               {"Charlie.cine", 256, 128, 12, 500}});
    QLineEdit* filter = window->clipArea()->filterField();
    const auto shown = [&] {
        QList<bool> out;
        for (int row = 0; row < 3; ++row) out << !list()->isRowHidden(row);
        return out;
    };
    struct Case {
        const char* text;
        QList<bool> shown;
    };
    // Every word must match the same take: "alpha 500" finds none, as Alpha runs at 1000 fps and
    // 500 belongs to Charlie. Case is ignored, so "bra" finds Bravo.
    const Case cases[] = {
        {"", {true, true, true}},
        {"bra", {false, true, false}},
        {"256x128", {true, false, true}},   // an x finds the resolution's ×
        {"2000 fps", {false, true, false}},  // every word must match
        {"alpha 500", {false, false, false}},
        {"zzz", {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The rows are read right after setText with no event processing, so the filter has to
        // apply as the text changes.
        filter->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(shown(), c.shown);
    }
}

// Row 1's picture while the list has focus must differ from the same row after focus moves to the
// address field.
TEST_F(KeyboardAccess, CurrentRowAndButtonsShowTheFocus) {
    connectTo(takes(2));
    list()->setFocus();
    list()->setCurrentIndex(list()->model()->index(1, 0));
    QCoreApplication::processEvents();
    const QRect row1 = list()->visualRect(list()->model()->index(1, 0));
    const QImage focused = list()->viewport()->grab(row1).toImage();
    window->header()->addressField()->setFocus();
    QCoreApplication::processEvents();
    const QImage unfocused = list()->viewport()->grab(row1).toImage();
    EXPECT_NE(focused, unfocused);
    // Buttons show a ring while they have the focus, in the application's dark style.
    appstyle::apply(*qApp);
    // Each button is grabbed while focused and again after focus leaves; the two pictures must
    // differ.
    for (QWidget* button : QList<QWidget*>{window->header()->connectButton(),
                                           window->footer()->destinationButton()}) {
        SCOPED_TRACE(button->metaObject()->className());
        // Focus is given with the Tab reason, as a keyboard user would give it.
        button->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        ASSERT_TRUE(button->hasFocus());
        const QImage ring = button->grab().toImage();
        window->header()->addressField()->setFocus();
        QCoreApplication::processEvents();
        EXPECT_NE(ring, button->grab().toImage());
    }
}

// Each menu title carries an & mnemonic, and F10 with focus in the address field must activate the
// first menu.
TEST_F(KeyboardAccess, MenusHaveMnemonicsAndF10OpensThem) {
    QStringList titles;
    for (QAction* action : window->menuBar()->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("&Reelbay"), QStringLiteral("&Offload"),
                                   QStringLiteral("&View")}));
    window->header()->addressField()->setFocus();
    QTest::keyClick(window.get(), Qt::Key_F10);
    ASSERT_TRUE(waitUntil([&] { return window->menuBar()->activeAction() != nullptr; }, 2000));
    EXPECT_EQ(window->menuBar()->activeAction()->text(), QStringLiteral("&Reelbay"));
    // Escape closes the menu so it is not left open.
    QTest::keyClick(window->menuBar(), Qt::Key_Escape);
}

// Every visible widget that takes Tab focus must have a non-blank accessible name; requiring at
// least 6 checked keeps an empty walk from passing.
TEST_F(KeyboardAccess, EveryFocusableControlHasAName) {
    connectTo(takes(2));
    // Both destinations are set, so both destination buttons have a folder to name.
    model->setDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("names")));
    model->setSecondDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("names2")));
    QCoreApplication::processEvents();
    int checked = 0;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window.get()) || !(w->focusPolicy() & Qt::TabFocus)) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty())
            << w->metaObject()->className() << " " << w->objectName().toStdString();
        ++checked;
    }
    EXPECT_GE(checked, 6);
    // The destination buttons say what they are for and which folder.
    QAccessibleInterface* second =
        QAccessible::queryAccessibleInterface(window->footer()->secondDestinationButton());
    EXPECT_TRUE(second->text(QAccessible::Name).startsWith(QStringLiteral("Second destination: ")));
    EXPECT_FALSE(second->text(QAccessible::Description).isEmpty());  // the free space
    // The remove control and the cards, which show no text of their own.
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(
                     window->footer()->secondDestinationButton()->clearButton())
                     ->text(QAccessible::Name)
                     .isEmpty());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(window->footer()->progressCard())
                  ->text(QAccessible::Name),
              QStringLiteral("Download progress"));
}

TEST_F(KeyboardAccess, ReturnInTheQuitQuestionKeepsDownloading) {
    // A 400-frame take at the station's rate limit of 20 keeps the download running while the quit
    // question is open.
    connectTo({{"Long.cine", 1024, 512, 400, 1000}}, {"--rate-limit", "20"});
    model->setDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("quit")));
    model->selectAll(true);
    model->startDownload();
    ASSERT_TRUE(model->isDownloading());
    QString defaultText, informative;
    // close() below opens the question as a modal box and waits in its event loop, so the answer
    // comes from this timer: after 300 ms it reads the default button and the informative text,
    // then presses Return. With no modal box active it does nothing and the checks below fail.
    QTimer::singleShot(300, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (box->defaultButton()) defaultText = box->defaultButton()->text();
        informative = box->informativeText();
        QTest::keyClick(box, Qt::Key_Return);
    });
    window->close();
    // Return takes the default button, which must be Keep Downloading.
    EXPECT_EQ(defaultText, QStringLiteral("Keep Downloading"));
    // A stopped take is kept for resuming: the question says so.
    EXPECT_TRUE(informative.contains(QStringLiteral("can be resumed"))) << informative.toStdString();
    // That answer keeps the window open and the download running.
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(model->isDownloading());
}

TEST_F(KeyboardAccess, PlayerOpensAgainAfterEscape) {
    connectTo(takes(2));
    // Three rounds alternate the two takes (0, 1, 0), each opened, exposed and closed with Escape.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        model->play(model->clips().at(round % 2));
        ASSERT_TRUE(waitUntil([&] { return window->playerWindow() != nullptr; }, 3000));
        QPointer<QDialog> player = window->playerWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(player.data()));
        QTest::keyClick(player.data(), Qt::Key_Escape);
        // The QPointer going null shows the dialog was deleted; after that the manager must report
        // no playing take.
        ASSERT_TRUE(waitUntil([&] { return player.isNull(); }, 5000));
        EXPECT_FALSE(model->hasPlayingClip());
    }
}

}  // namespace
