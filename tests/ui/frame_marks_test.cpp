// Frame ranges and resumable takes in the windows, over a real CineManager and a simulated
// station on loopback: the player's In and Out marks (keys, buttons, read-out, scrubber,
// kept on the take), a marked take's row and the list header's total, a Stop then a
// Download that continues the take with the card saying so, and discarding part files.
#include <gtest/gtest.h>

#include "cine_manager.h"
#include "clip_area.h"
#include "footer_bar.h"
#include "main_window.h"
#include "marked_scrubber.h"
#include "offload_menu.h"
#include "player_model.h"
#include "player_window.h"
#include "shapes.h"
#include "support/ui_test_support.h"
#include "take_list_model.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <sstream>

// The macros put PrintTo inside Qt's namespace when Qt is built with one, where argument-dependent
// lookup on QString finds it; otherwise they expand to nothing.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

using uitest::waitUntil;

// One take, Burst, of FRAMES frames from FIRST at 1000 fps, 1024 x 512 (655,360 bytes a
// frame).
std::string burstTake(int first, int frames) {
    // The range is inclusive, so lastfr is first + frames - 1: burstTake(-20, 100) gives frames
    // -20 to 79.
    std::ostringstream out;
    out << "[station]\nmodel = Phantom CineStation IV\nserial = 4711\nmag.id = MAG-7\n"
           "mag.size = 268435456\nmag.used = 67108864\n"
           "[take]\nname = Burst\nres = 1024 x 512\nfirstfr = "
        << first << "\nlastfr = " << first + frames - 1
        << "\nrate = 1000\ntrigtime.secs = 1714055527\n";
    return out.str();
}

// Each test calls open with its own station text; the fixture then holds the id of the one listed
// take in take.
class FrameRangeWindow : public ::testing::Test {
  protected:
    // The window is built and shown before the simulated station starts; the model then connects
    // and lists, and the list must hold exactly the one take the text describes.
    void open(const std::string& config, std::vector<std::string> stationArgs = {}) {
        model = uitest::makeModel();
        window = std::make_unique<MainWindow>(model.get());
        uitest::attachQuietNotifier(window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        station = uitest::startStation(config, std::move(stationArgs));
        ASSERT_TRUE(station->ready()) << station->error();
        ASSERT_TRUE(uitest::connectAndList(*model, station->address()))
            << model->statusMessage().toStdString();
        ASSERT_EQ(model->clips().size(), 1);
        take = model->clips()[0].id;
    }
    // A running download is stopped first, waiting up to 30 s, then the window goes before the
    // model it was built on, and the station last.
    void TearDown() override {
        if (model && model->isDownloading()) model->stopAndWait(30000);
        window.reset();
        model.reset();
        station.reset();
    }

    // Opens the player on the take as a double click does, and waits for its first picture.
    PlayerWindow* openPlayer() {
        // play opens the player asynchronously, so each stage is polled: the dialog appearing, its
        // exposure, then a decoded picture, allowing 20 s for that. Any timeout returns nullptr,
        // which callers assert against.
        model->play(model->clips()[0]);
        if (!waitUntil([&] { return window->playerWindow() != nullptr; }, 5000)) return nullptr;
        auto* player = qobject_cast<PlayerWindow*>(window->playerWindow());
        if (!QTest::qWaitForWindowExposed(player)) return nullptr;
        if (!waitUntil([&] { return !player->model()->image().isNull(); }, 20000)) return nullptr;
        return player;
    }
    // Seeks through the player's model and polls until it reports that frame; false after 5 s.
    static bool showFrame(PlayerWindow* player, qint64 frame) {
        player->model()->seek(frame);
        return waitUntil([&] { return player->model()->frame() == frame; }, 5000);
    }
    static QString readout(PlayerWindow* player) {
        return player->findChild<QLabel*>(QStringLiteral("marksLabel"))->text();
    }
    // The marks come from the manager's copy of the take, not from the player, so they show what
    // is stored on the take.
    std::pair<std::optional<qint64>, std::optional<qint64>> marks() const {
        const CineClip c = *model->clip(take);
        return {c.markIn, c.markOut};
    }
    // Reads a role of the list model's first row; every test here lists one take.
    QVariant row(int role) const {
        return window->clipArea()->listModel()->index(0).data(role);
    }

    std::unique_ptr<testsupport::StationProcess> station;
    std::unique_ptr<CineManager> model;
    std::unique_ptr<MainWindow> window;
    qint64 take = 0;
};

// --- the player's marks --------------------------------------------------------------------

TEST_F(FrameRangeWindow, PlayerMarksByKeysAndButtons) {
    open(burstTake(-20, 100));
    PlayerWindow* player = openPlayer();
    ASSERT_NE(player, nullptr);
    auto* markOut = player->findChild<QToolButton*>(QStringLiteral("markOutButton"));
    auto* whole = player->findChild<QToolButton*>(QStringLiteral("wholeTakeButton"));
    ASSERT_TRUE(markOut && whole);
    // key returns a closure rather than pressing at once, so each press runs at its step's turn in
    // the loop below.
    const auto key = [player](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        return [=] { QTest::keyClick(player, k, m); };
    };
    using M = std::optional<qint64>;
    // Each step seeks to its frame, runs its action, then checks both marks, the read-out and
    // whether Whole take is enabled.
    struct Step {
        const char* what;
        qint64 frame;  // shown before the action
        std::function<void()> action;
        M in, out;
        QString readout;
        bool wholeEnabled;
    } steps[] = {
        {"nothing marked", -20, [] {}, {}, {}, "Whole take · 100 frames · 0.10 s", false},
        {"I", -10, key(Qt::Key_I), -10, {}, "In −10 · Out 79 · 90 frames · 0.09 s", true},
        {"the Out button", 40, [=] { markOut->click(); }, -10, 40,
         "In −10 · Out 40 · 51 frames · 0.05 s", true},
        {"Alt+I", 40, key(Qt::Key_I, Qt::AltModifier), {}, 40,
         "In −20 · Out 40 · 61 frames · 0.06 s", true},
        {"O at an earlier frame", 9, key(Qt::Key_O), {}, 9, "In −20 · Out 9 · 30 frames · 0.03 s",
         true},
        {"I after the Out drops the Out", 12, key(Qt::Key_I), 12, {},
         "In 12 · Out 79 · 68 frames · 0.07 s", true},
        {"O on the In's frame", 12, key(Qt::Key_O), 12, 12, "In 12 · Out 12 · 1 frame · 1.0 ms",
         true},
        {"Alt+O", 12, key(Qt::Key_O, Qt::AltModifier), 12, {},
         "In 12 · Out 79 · 68 frames · 0.07 s", true},
        {"Whole take", 12, [=] { whole->click(); }, {}, {}, "Whole take · 100 frames · 0.10 s",
         false},
    };
    for (const Step& s : steps) {
        // SCOPED_TRACE adds the step's name to every failure inside this iteration.
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(showFrame(player, s.frame));
        s.action();
        EXPECT_EQ(marks(), std::pair(s.in, s.out));
        EXPECT_EQ(readout(player), s.readout);
        EXPECT_EQ(whole->isEnabled(), s.wholeEnabled);
    }
    // The mark buttons are named for screen readers and say their keys.
    auto* markIn = player->findChild<QToolButton*>(QStringLiteral("markInButton"));
    // The In button's name is checked through its accessibility interface, the Out button's key
    // through its tooltip.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(markIn)->text(QAccessible::Name),
              QStringLiteral("Mark In"));
    EXPECT_EQ(markOut->toolTip(), QStringLiteral("Mark Out (O)"));
}

TEST_F(FrameRangeWindow, MarksStayOnTheTakeAndAreDrawnOnTheScrubber) {
    // Marks at -10 and 40 are set, the player closes with Escape and is opened again; the new one
    // must show them.
    open(burstTake(-20, 100));
    PlayerWindow* player = openPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(showFrame(player, -10));
    QTest::keyClick(player, Qt::Key_I);
    ASSERT_TRUE(showFrame(player, 40));
    QTest::keyClick(player, Qt::Key_O);
    // The QPointer goes null only once the dialog is deleted, so the wait shows Escape destroyed
    // the player, not just hid it.
    QPointer<QDialog> closing = player;
    QTest::keyClick(player, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return closing.isNull(); }, 5000));

    player = openPlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(readout(player), QStringLiteral("In −10 · Out 40 · 51 frames · 0.05 s"));
    auto* scrubber = player->findChild<MarkedScrubber*>(QStringLiteral("scrubber"));
    ASSERT_NE(scrubber, nullptr);
    // The ticks are drawn where the marks are, across the groove; between them (and
    // outside the band) the groove has no mark colour.
    const QImage picture = scrubber->grab().toImage();
    const int top = 2;
    EXPECT_EQ(picture.pixelColor(scrubber->positionOf(-10), top), MarkedScrubber::markColour());
    EXPECT_EQ(picture.pixelColor(scrubber->positionOf(40), top), MarkedScrubber::markColour());
    EXPECT_NE(picture.pixelColor(scrubber->positionOf(15), top), MarkedScrubber::markColour());
    EXPECT_NE(picture.pixelColor(scrubber->positionOf(70), top), MarkedScrubber::markColour());
}

// --- the take list ---------------------------------------------------------------------------

TEST_F(FrameRangeWindow, RowShowsTheRangeAndTheHeaderTotalFollows) {
    open(burstTake(-20, 100));
    model->setClipSelected(0, true);
    QCoreApplication::processEvents();
    // With no marks the take is 100 frames of 655,360 bytes, 65,536,000 bytes or 0.061 GB at 1024³
    // a gigabyte, which the label's one decimal rounds to 0.1.
    EXPECT_EQ(window->clipArea()->selectionLabel()->text(), QStringLiteral("1 selected · 0.1 GB"));
    TakeListModel* list = window->clipArea()->listModel();
    // The spies tell a full reset of the list from a change to its rows.
    QSignalSpy reset(list, &QAbstractItemModel::modelReset);
    QSignalSpy changed(list, &QAbstractItemModel::dataChanged);
    // Marks at -10 and 40 keep 51 of the 100 frames.
    model->setMarkIn(take, -10);
    model->setMarkOut(take, 40);
    QCoreApplication::processEvents();
    EXPECT_TRUE(row(TakeListModel::TechnicalRole)
                    .toString()
                    .contains(QStringLiteral("frames −10…40 of −20…79")))
        << row(TakeListModel::TechnicalRole).toString().toStdString();
    // 51 frames of 655,360 bytes: 31.9 MiB, 0.051 s.
    EXPECT_EQ(row(TakeListModel::SizeRole).toString(), QStringLiteral("0.03 GB"));
    // The exact size is 51 × 655,360 = 33,423,360 bytes, 31.875 MB at 1,048,576 each, shown as
    // 31.9, while the size role's two decimals give 0.03 GB.
    EXPECT_EQ(row(TakeListModel::ExactSizeRole).toString(), QStringLiteral("31.9 MB"));
    EXPECT_EQ(row(TakeListModel::DurationRole).toString(), QStringLiteral("0.05 s rec"));
    // The header's one decimal turns the same 0.031 GB into 0.0.
    EXPECT_EQ(window->clipArea()->selectionLabel()->text(), QStringLiteral("1 selected · 0.0 GB"));
    // Only the row repaints: the list keeps its place.
    EXPECT_EQ(reset.count(), 0);
    EXPECT_GT(changed.count(), 0);
    // Clearing both marks brings back the whole take's 100 frames and 0.10 s.
    model->clearMarks(take);
    QCoreApplication::processEvents();
    EXPECT_TRUE(row(TakeListModel::TechnicalRole).toString().contains(QStringLiteral("100 frames")));
    EXPECT_EQ(row(TakeListModel::DurationRole).toString(), QStringLiteral("0.10 s rec"));
}

// --- resuming --------------------------------------------------------------------------------

TEST_F(FrameRangeWindow, StopThenDownloadResumesAndTheCardSaysSo) {
    // 100 frames of 655,360 bytes at 20 MB/s: about three seconds a take.
    open(burstTake(0, 100), {"--rate-limit", "20"});
    // Two fresh folders: one for a download that is stopped and resumed, one for an uninterrupted
    // download to compare it with.
    const QString stopped = QString::fromStdString(testsupport::make_temp_dir("resumed"));
    const QString straight = QString::fromStdString(testsupport::make_temp_dir("straight"));
    const QString name = model->clips()[0].name;
    model->setClipSelected(0, true);
    model->setDestinationFolder(stopped);
    model->startDownload();
    ASSERT_TRUE(model->isDownloading()) << model->statusMessage().toStdString();
    // Waiting past 30% makes the stop land mid-take, so a part file with data is there to resume
    // from.
    ASSERT_TRUE(waitUntil([&] { return model->offloadProgress().fraction > 0.3; }, 30000));
    // The stop goes through the footer's button, as a user would stop.
    window->footer()->stopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 15000));
    // The stopped take stays as its name plus .part.
    ASSERT_TRUE(QFile::exists(stopped + "/" + name + ".part"));

    // Every status line of the second run, with the card's message as it showed it.
    QStringList lines, cards;
    // Each status change appends the manager's line and the card's text at that moment, so the two
    // lists match index by index; with the window as context object, Qt drops the connection when
    // the window is destroyed.
    QObject::connect(model.get(), &CineManager::statusMessageChanged, window.get(), [&] {
        lines << model->statusMessage();
        cards << window->footer()->progressMessage()->text();
    });
    window->footer()->downloadButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 60000));
    ASSERT_TRUE(model->statusMessage().startsWith("Done.")) << model->statusMessage().toStdString();
    // indexOf takes the first line ending in the resume note with a whole percent.
    const qsizetype at = lines.indexOf(QRegularExpression(".* · Resuming at [0-9]+ %"));
    ASSERT_GE(at, 0) << lines.join(" | ").toStdString();
    EXPECT_TRUE(lines[at].startsWith("Downloading 1 of 1: " + name)) << lines[at].toStdString();
    // The card showed the resume note at the same moment as the status line.
    EXPECT_EQ(cards[at], lines[at]);
    // With -2 as both bounds, section picks the second-to-last word split on spaces, the number
    // before the % sign: "Resuming at 37 %" gives 37.
    const int percent = lines[at].section(' ', -2, -2).toInt();
    EXPECT_GT(percent, 0);
    EXPECT_LT(percent, 100);
    // Once done, neither the part file nor its .part.resume record is left.
    EXPECT_FALSE(QFile::exists(stopped + "/" + name + ".part"));
    EXPECT_FALSE(QFile::exists(stopped + "/" + name + ".part.resume"));

    // The same take downloaded without a stop: the same bytes.
    model->setDestinationFolder(straight);
    model->startDownload();
    ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 60000));
    ASSERT_TRUE(model->statusMessage().startsWith("Done.")) << model->statusMessage().toStdString();
    QFile a(stopped + "/" + name), b(straight + "/" + name);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.size(), b.size());
    // The resumed file must equal the straight one in size and in every byte.
    EXPECT_TRUE(a.readAll() == b.readAll());
}

// A part file with no resume record beside it is not resumed: the take starts over, a status line
// says why, and only the finished file is left.
TEST_F(FrameRangeWindow, PartWithoutItsRecordStartsOverAndTheLineSaysWhy) {
    open(burstTake(0, 10));
    const QString folder = QString::fromStdString(testsupport::make_temp_dir("over"));
    const QString name = model->clips()[0].name;
    {
        QFile part(folder + "/" + name + ".part");
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        ASSERT_EQ(part.write(QByteArray(4096, 'x')), 4096);
    }
    model->setClipSelected(0, true);
    model->setDestinationFolder(folder);
    QStringList lines;
    QObject::connect(model.get(), &CineManager::statusMessageChanged, window.get(),
                     [&] { lines << model->statusMessage(); });
    model->startDownload();
    ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 30000));
    EXPECT_TRUE(lines.contains("Starting " + name + " over: its part file has no resume record"))
        << lines.join(" | ").toStdString();
    EXPECT_TRUE(model->statusMessage().startsWith("Done.")) << model->statusMessage().toStdString();
    // The folder's only file is the finished take; no part or resume file remains.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{name});
}

// Discarding searches both destination folders and asks first; cancelling keeps everything,
// confirming removes partial files but leaves finished ones.
TEST_F(FrameRangeWindow, DiscardingPartialDownloadsAsksFirst) {
    open(burstTake(0, 10));
    const QString first = QString::fromStdString(testsupport::make_temp_dir("discard1"));
    const QString second = QString::fromStdString(testsupport::make_temp_dir("discard2"));
    // Both destinations are set, so partial files in either folder count.
    model->setDestinationFolder(first);
    model->setSecondDestinationFolder(second);
    // Returns false if the file cannot be opened or not all six bytes are written.
    const auto write = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("frames") == 6;
    };
    // A's part and its resume record, B's part in the second folder, and a finished Kept.cine that
    // must survive every answer.
    for (const QString& path : {first + "/A.cine.part", first + "/A.cine.part.resume",
                                second + "/B.cine.part", first + "/Kept.cine"})
        ASSERT_TRUE(write(path));
    const auto files = [](const QString& folder) {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    };
    QAction* discard = window->offloadMenu()->discardPartialAction();
    ASSERT_TRUE(discard->isEnabled());
    // Confirming removes three files but reports 2 partial downloads: A's part and its record
    // count as one, B's part as another. A second confirm finds nothing and says so.
    struct Answer {
        const char* what;
        bool confirm;
        QString status;
        QStringList firstHolds, secondHolds;
    } answers[] = {
        {"cancelled", false, {}, {"A.cine.part", "A.cine.part.resume", "Kept.cine"},
         {"B.cine.part"}},
        {"confirmed", true, "Discarded 2 partial downloads.", {"Kept.cine"}, {}},
        {"nothing left", true, "No partial downloads to discard.", {"Kept.cine"}, {}},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.what);
        const QString before = model->statusMessage();
        discard->trigger();
        // The question box is found by its object name.
        auto* box = window->findChild<QMessageBox*>(QStringLiteral("discardPartialQuestion"));
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        // Return would keep them.
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->buttonRole(box->defaultButton()), QMessageBox::RejectRole);
        // The round waits for this QPointer to go null, so the next round's findChild cannot
        // return the old box.
        QPointer<QMessageBox> gone = box;
        if (a.confirm) {
            // Only the button with the destructive role is clicked, whatever its text.
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == QMessageBox::DestructiveRole) b->click();
            ASSERT_TRUE(waitUntil([&] { return model->statusMessage() == a.status; }, 10000))
                << model->statusMessage().toStdString();
        } else {
            // After Escape the test waits 200 ms, and a cancel must leave the status line as it
            // was.
            QTest::keyClick(box, Qt::Key_Escape);
            QTest::qWait(200);
            EXPECT_EQ(model->statusMessage(), before);
        }
        ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }, 5000));
        EXPECT_EQ(files(first), a.firstHolds);
        EXPECT_EQ(files(second), a.secondHolds);
    }
}

}  // namespace
