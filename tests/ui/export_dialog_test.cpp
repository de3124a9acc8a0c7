// Export… over a real CineManager and a simulated station: the row menu and the player
// offer it only for a take the destination holds verified; the dialog shows the model's
// choices and rules and starts the export; the progress card shows the export and Stop
// ends it.
#include <gtest/gtest.h>

#include "app/support/paced_export_runner.h"
#include "cine_manager.h"
#include "clip_area.h"
#include "export_controller.h"
#include "export_dialog.h"
#include "export_settings.h"
#include "footer_bar.h"
#include "main_window.h"
#include "player_window.h"
#include "shapes.h"
#include "support/ui_test_support.h"
#include "take_list_model.h"
#include "take_list_view.h"

#include <sys/wait.h>
#include <unistd.h>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>

// Gives GoogleTest a readable form for QString values in failed expectations: the text converted
// with toStdString and put in double quotes. It sits at global scope, beside QString, so
// GoogleTest's printer lookup can find it.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using uitest::waitUntil;

// Returns the Name text of the widget's accessibility interface, or an empty string when Qt has no
// interface for it. The dialog test compares these with the labels a screen reader would announce.
QString accessibleName(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

// Builds the smallest clip the export settings need: id 0, the name shown in the dialog title, the
// take's first and last frame, and optional marks. For example, clipOf(-10, 89, -5, 5) is a take
// of frames -10…89 marked -5…5. Omitted marks stay unset.
CineClip clipOf(qint64 first, qint64 last, std::optional<qint64> markIn = {},
                std::optional<qint64> markOut = {}) {
    CineClip clip;
    clip.markIn = markIn;
    clip.markOut = markOut;
    clip.id = 0;
    clip.name = QStringLiteral("Splash_Take01.cine");
    clip.firstFrame = first;
    clip.lastFrame = last;
    return clip;
}

// The dialog shows the model's state, passes edits to it, shows its problem and keeps
// Export off until the choices can be exported; Export starts the controller with them.
TEST(ExportDialog, FormFollowsTheModelAndStartsTheExport) {
    QTemporaryDir dir;
    const QString cine = dir.filePath(QStringLiteral("Splash_Take01.cine"));
    // The file only has to exist at this path. The checks below show the folder field defaulting
    // to its directory and the request carrying this path.
    QFile(cine).open(QIODevice::WriteOnly);
    apptest::PacedExportRunner paced;
    // The paced runner lets an export advance only as far as allow() permits. So the export
    // started below is still running while the second dialog is checked, until allow(1 << 30) lets
    // it finish.
    ExportController controller(paced.runner());
    // The settings span the take's frames -10…89 with marks -5…5. The same -10…89 range is also
    // passed as the file's frames.
    auto* settings = new ExportSettings(clipOf(-10, 89, -5, 5), cine, {-10, 89}, nullptr);
    ExportDialog dialog(settings, &controller);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Export Splash_Take01.cine"));
    EXPECT_EQ(dialog.formatBox()->currentText(), QStringLiteral("MP4 video (H.264)"));
    EXPECT_EQ(dialog.firstFrameBox()->value(), -5) << "the player's marks";
    EXPECT_EQ(dialog.lastFrameBox()->value(), 5);
    EXPECT_TRUE(dialog.marksButton()->isVisible());
    EXPECT_EQ(dialog.rateBox()->value(), 25.0);
    EXPECT_EQ(dialog.folderEdit()->text(), dir.path());
    // With the marks -5…5 the range holds 5 - (-5) + 1 = 11 frames, and 11 / 25 fps = 0.44 s.
    EXPECT_EQ(dialog.summaryLabel()->text(), QStringLiteral("11 frames, 0.44 s at 25 fps"));
    EXPECT_FALSE(dialog.problemLabel()->isVisible());
    EXPECT_TRUE(dialog.exportButton()->isEnabled());
    // (A combo box's accessible name is its current text.)
    for (auto [widget, name] :
         {std::pair<QWidget*, const char*>{dialog.firstFrameBox(), "First frame"},
          {dialog.lastFrameBox(), "Last frame"},
          {dialog.rateBox(), "Playback rate"},
          {dialog.folderEdit(), "Folder"}})
        EXPECT_EQ(accessibleName(widget), QString::fromLatin1(name));

    // Whole Take, then a DNG sequence: no rate and no half size for raw frames.
    QTest::mouseClick(dialog.wholeTakeButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.firstFrameBox()->value(), -10);
    EXPECT_EQ(dialog.lastFrameBox()->value(), 89);
    // Format indices as this file uses them: 0 is MP4 (H.264), the default; 1 is ProRes; 2 is the
    // DNG sequence.
    dialog.formatBox()->setCurrentIndex(2);
    EXPECT_EQ(settings->format(), ExportFormat::Dng);
    EXPECT_FALSE(dialog.rateBox()->isEnabled());
    EXPECT_FALSE(dialog.halfBox()->isEnabled());
    // A step of 10 over the whole take, -10…89 (100 frames), keeps every tenth frame (-10, 0, …,
    // 80), so 10 frames. A DNG export has no duration, so the summary gives only the count.
    dialog.stepBox()->setValue(10);
    EXPECT_EQ(dialog.summaryLabel()->text(), QStringLiteral("10 frames"));

    // A last frame before the first: said, and Export is off until it is mended.
    dialog.lastFrameBox()->setValue(-20);
    EXPECT_TRUE(dialog.problemLabel()->isVisible());
    EXPECT_EQ(dialog.problemLabel()->text(),
              QStringLiteral("The first frame (-10) comes after the last (-20)"));
    EXPECT_FALSE(dialog.exportButton()->isEnabled());
    // accept() is called directly to show that an invalid form refuses it: the dialog stays open
    // and the controller starts nothing.
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(controller.isExporting());
    // Marks restores -5…5, which also mends the reversed range.
    QTest::mouseClick(dialog.marksButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.lastFrameBox()->value(), 5);
    EXPECT_TRUE(dialog.exportButton()->isEnabled());

    // Back to a video at 50 fps, exported.
    dialog.formatBox()->setCurrentIndex(1);
    dialog.rateBox()->setValue(50);
    // The step goes back to 1 so the request covers every frame from -5 to 5.
    dialog.stepBox()->setValue(1);
    QTest::mouseClick(dialog.exportButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(controller.isExporting());
    // The request reaches the runner some time after the click, so the test polls rather than
    // reading it at once.
    ASSERT_TRUE(waitUntil([&] { return paced.requests().size() == 1; }));
    const ExportRequest r = paced.requests().front();
    EXPECT_EQ(r.format, ExportFormat::ProRes);
    EXPECT_EQ(r.firstFrame, -5);
    EXPECT_EQ(r.lastFrame, 5);
    EXPECT_EQ(r.rate, 50);
    EXPECT_EQ(r.cineFile, cine);
    EXPECT_EQ(r.folder, dir.path());

    // A second dialog while it runs cannot start another.
    auto* other = new ExportSettings(clipOf(-10, 89), cine, {-10, 89}, nullptr);
    ExportDialog second(other, &controller);
    EXPECT_FALSE(second.exportButton()->isEnabled());
    EXPECT_EQ(second.problemLabel()->text(),
              QStringLiteral("Another export is running; it must end first"));
    // Letting every frame through ends the export. The second dialog's Export button then turns on
    // without any edit.
    paced.allow(1 << 30);
    ASSERT_TRUE(waitUntil([&] { return !controller.isExporting(); }));
    EXPECT_TRUE(second.exportButton()->isEnabled());
}

// Each test gets a window over a real model, a simulated station with two 12-frame, 256×128 takes,
// and a paced runner that the tests release by hand.
class ExportInTheWindow : public ::testing::Test {
  protected:
    // A window whose model exports through RUNNER (empty: the core's export), with the
    // first of two takes offloaded for real.
    void offloadFirstTake(ExportRunner runner) {
        model = uitest::makeModel({}, QString(), std::move(runner));
        window = std::make_unique<MainWindow>(model.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        station = uitest::startStation(uitest::stationConfig(
            {{"Alpha.cine", 256, 128, 12, 1000}, {"Bravo.cine", 256, 128, 12, 1000}}));
        ASSERT_TRUE(station->ready()) << station->error();
        ASSERT_TRUE(uitest::connectAndList(*model, station->address()));
        model->setDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("exported")));
        // The first take offloaded for real.
        model->selectAll(false);
        model->setClipSelected(0, true);
        // Only row 0 is selected, so only the first take is downloaded. The second take stays
        // un-offloaded for the tests that compare the two.
        model->startDownload();
        ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 120000));
        // Downloading can stop before the saved copy is recorded, so there is a second wait of up
        // to 30 s for savedFile.
        ASSERT_TRUE(
            waitUntil([&] { return !model->savedFile(model->clips()[0].id).isEmpty(); }, 30000));
        // Lets the queued signals from the finished download reach the list and its model before
        // the test reads rows.
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        // Any export still waiting on the paced runner is released first. The window is then
        // destroyed before the model it points to, and the station last.
        paced.allow(1 << 30);
        window.reset();
        model.reset();
        station.reset();
    }
    TakeListView* list() const { return window->clipArea()->listView(); }
    QAction* exportAction(int row) {
        // The menu is kept in a member so the returned action stays alive. Each call deletes the
        // previous menu, so an action taken from an earlier call must not be used after the next
        // one.
        menu.reset(list()->rowMenu(list()->model()->index(row, 0), nullptr));
        return menu->findChild<QAction*>(QStringLiteral("exportAction"));
    }

    apptest::PacedExportRunner paced;
    std::unique_ptr<testsupport::StationProcess> station;
    std::unique_ptr<CineManager> model;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QMenu> menu;
};

// Only the offloaded take offers Export…; it opens the dialog on the verified copy; the
// export's progress and Stop live in the progress card; its end goes to the status line.
TEST_F(ExportInTheWindow, RowMenuDialogAndProgressCard) {
    ASSERT_NO_FATAL_FAILURE(offloadFirstTake(paced.runner()));
    const QString saved = model->savedFile(model->clips()[0].id);
    EXPECT_TRUE(QFileInfo(saved).isFile()) << saved.toStdString();
    EXPECT_TRUE(saved.endsWith(QStringLiteral(".cine")));
    EXPECT_TRUE(model->savedFile(model->clips()[1].id).isEmpty());
    EXPECT_EQ(list()->model()->index(0, 0).data(TakeListModel::SavedFileRole).toString(), saved);

    QAction* other = exportAction(1);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->text(), QStringLiteral("Export…"));
    EXPECT_FALSE(other->isEnabled());
    QAction* action = exportAction(0);
    ASSERT_TRUE(action->isEnabled());
    // The Menu key opens the current row's menu.
    list()->setCurrentIndex(list()->model()->index(1, 0));
    // This is a keyboard context-menu event at point (1, 1). The check below shows the menu is
    // placed over the current row (row 1), not at the event's point.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(1, 1),
                          list()->mapToGlobal(QPoint(1, 1)));
    QCoreApplication::sendEvent(list(), &key);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(popup->actions().size(), 1);
    EXPECT_FALSE(popup->actions().front()->isEnabled()) << "the current row is not offloaded";
    EXPECT_TRUE(popup->geometry().contains(list()->viewport()->mapToGlobal(
        list()->visualRect(list()->model()->index(1, 0)).center())));
    popup->close();
    QSignalSpy requested(list(), &TakeListView::exportRequested);
    action->trigger();
    ASSERT_EQ(requested.count(), 1);
    ExportDialog* dialog = nullptr;
    // The dialog is looked for by polling, because it need not exist as soon as trigger() returns.
    ASSERT_TRUE(
        waitUntil([&] { return (dialog = window->findChild<ExportDialog*>()) != nullptr; }));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->settings()->cineFile(), saved);
    EXPECT_EQ(dialog->firstFrameBox()->value(), 0);
    // The take has 12 frames and no marks, so the dialog offers 0…11.
    EXPECT_EQ(dialog->lastFrameBox()->value(), 11);

    FooterBar* footer = window->footer();
    EXPECT_FALSE(footer->progressCard()->isVisibleTo(window.get()));
    QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(model->exporter()->isExporting());
    EXPECT_TRUE(footer->progressCard()->isVisibleTo(window.get()));
    EXPECT_TRUE(footer->stopButton()->isVisibleTo(window.get()));
    // After three frames have passed, the message names the frame in work, "frame 4 of 12". The
    // bar reads 250, which is 3/12 of 1000.
    paced.allow(3);
    ASSERT_TRUE(waitUntil([&] { return footer->transferredLabel()->text() == "3 of 12 frames"; }));
    EXPECT_EQ(footer->progressMessage()->text(),
              QStringLiteral("Exporting ") + QFileInfo(saved).completeBaseName() +
                  QStringLiteral(" as MP4 video (H.264): frame 4 of 12"));
    EXPECT_EQ(footer->progressBar()->value(), 250);
    // The transfer rates belong to downloads and stay hidden while an export runs.
    EXPECT_FALSE(footer->ratesReadout()->isVisibleTo(window.get()));
    EXPECT_EQ(footer->progressCard()->accessibleName(), QStringLiteral("Export progress"));

    // Stop ends the export. The card and the button then go, and the outcome moves to the status
    // line.
    QTest::mouseClick(footer->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model->exporter()->isExporting(); }));
    EXPECT_FALSE(footer->progressCard()->isVisibleTo(window.get()));
    EXPECT_FALSE(footer->stopButton()->isVisibleTo(window.get()));
    EXPECT_EQ(footer->statusLabel()->text(),
              QStringLiteral("Export of ") + QFileInfo(saved).completeBaseName() +
                  QStringLiteral(" stopped; no unfinished file is left"));
}

// The player offers Export… for the offloaded take only.
TEST_F(ExportInTheWindow, PlayerOffersExportForTheSavedTake) {
    ASSERT_NO_FATAL_FAILURE(offloadFirstTake(paced.runner()));
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        // Each player is built for one row and closed before the next one. Its Export button shows
        // only for row 0, the offloaded take.
        PlayerWindow player(model.get(), model->clips()[row], window.get());
        player.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
        EXPECT_EQ(player.exportButton()->isVisible(), row == 0);
        if (row == 0) {
            QTest::mouseClick(player.exportButton(), Qt::LeftButton);
            ExportDialog* dialog = nullptr;
            ASSERT_TRUE(
                waitUntil([&] { return (dialog = player.findChild<ExportDialog*>()) != nullptr; }));
            EXPECT_EQ(dialog->settings()->cineFile(), model->savedFile(model->clips()[0].id));
            dialog->reject();
        }
        player.reject();
    }
}

// The whole way with the core's export: the dialog's MP4 of the offloaded take is there
// with every frame as FFmpeg reads it, the frame times beside it, the line in the status.
TEST_F(ExportInTheWindow, ExportsTheSavedTakeAsVideo) {
    // An empty runner makes the model use the core's own export, so a real MP4 is written.
    ASSERT_NO_FATAL_FAILURE(offloadFirstTake({}));
    exportAction(0)->trigger();
    ExportDialog* dialog = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (dialog = window->findChild<ExportDialog*>()) != nullptr; }));
    const QString folder = QString::fromStdString(testsupport::make_temp_dir("videos"));
    dialog->formatBox()->setCurrentIndex(0);
    dialog->folderEdit()->setText(folder);
    // setText does not emit textEdited, which Qt sends only for user edits. It is emitted by hand
    // so the dialog passes the new folder to its settings.
    emit dialog->folderEdit()->textEdited(folder);
    QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(model->exporter()->isExporting());
    ASSERT_TRUE(waitUntil([&] { return !model->exporter()->isExporting(); }, 60000));
    EXPECT_TRUE(window->footer()->statusLabel()->text().startsWith(
        QStringLiteral("Exported 12 frames of ")))
        << window->footer()->statusLabel()->text().toStdString();

    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    // The folder should hold exactly two files: the video and the CSV of frame times.
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
    EXPECT_TRUE(files.filter(QStringLiteral(".csv")).size() == 1);
    const QStringList videos = files.filter(QStringLiteral(".mp4"));
    ASSERT_EQ(videos.size(), 1);
    // ffprobe counts the decoded frames of the first video stream. With csv=p=0 it prints one
    // line: codec, display aspect ratio, frame count. A 256×128 take gives 2:1, and the 12 frames
    // give "h264,2:1,12".
    const testsupport::PipedChild probe = testsupport::spawn_piped(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,nb_read_frames,display_aspect_ratio", "-of", "csv=p=0",
         QDir(folder).filePath(videos.front()).toStdString()});
    ASSERT_GE(probe.pid, 0);
    std::string out;
    char buffer[4096];
    ssize_t n;
    // Reads ffprobe's output until end of file. waitpid then reaps the child.
    while ((n = read(probe.outFd, buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    close(probe.outFd);
    waitpid(probe.pid, nullptr, 0);
    EXPECT_EQ(out, "h264,2:1,12\n");
}

// Marks set on a saved take are where the dialog's frames start (Whole Take: all of
// them). A copy of part of a take (saved with marks) does not stand for the take: no
// Export for it.
TEST_F(ExportInTheWindow, MarksStartTheFramesAndPartialCopiesAreNotExported) {
    ASSERT_NO_FATAL_FAILURE(offloadFirstTake(paced.runner()));
    const qint64 alpha = model->clips()[0].id, bravo = model->clips()[1].id;
    model->setMarkIn(alpha, 4);
    model->setMarkOut(alpha, 6);
    // With marks 4…6 on the saved take, openFor starts the dialog's range at the marks.
    ExportDialog* dialog = ExportDialog::openFor(model.get(), alpha, window.get());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->firstFrameBox()->value(), 4);
    EXPECT_EQ(dialog->lastFrameBox()->value(), 6);
    QTest::mouseClick(dialog->wholeTakeButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->firstFrameBox()->value(), 0);
    EXPECT_EQ(dialog->lastFrameBox()->value(), 11);
    // Frame 12 is one past the saved file's last frame, 11, so the range is refused with the
    // file's actual bounds.
    dialog->lastFrameBox()->setValue(12);
    EXPECT_EQ(dialog->problemLabel()->text(),
              QStringLiteral("Frames 0…12 are outside the saved file's frames 0…11"));
    dialog->reject();

    // With marks 2…8 set, this download saves only part of the take. Its name carries "2-8", as
    // the glob below checks.
    model->setMarkIn(bravo, 2);
    model->setMarkOut(bravo, 8);
    model->selectAll(false);
    model->setClipSelected(1, true);
    model->startDownload();
    ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 120000));
    QCoreApplication::processEvents();
    ASSERT_EQ(QDir(model->destinationFolder()).entryList({QStringLiteral("*2-8*.cine")}).size(), 1)
        << "the partial copy was saved";
    // A partial copy is not recorded as the take's saved file. So the row menu disables Export…,
    // and openFor returns null instead of a dialog.
    EXPECT_TRUE(model->savedFile(bravo).isEmpty());
    EXPECT_FALSE(exportAction(1)->isEnabled());
    EXPECT_EQ(ExportDialog::openFor(model.get(), bravo, window.get()), nullptr);
}

}  // namespace
