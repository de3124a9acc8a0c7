// The window tells when the station is not really there: the header turns red and the
// list is marked stale when it stops answering, a stalled take says so on the card, and a
// typed address that cannot be used or did not answer gets a note under the field.
#include <gtest/gtest.h>

#include "app_style.h"
#include "cine_manager.h"
#include "clip_area.h"
#include "footer_bar.h"
#include "header_bar.h"
#include "main_window.h"
#include "shapes.h"
#include "support/ui_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

using uitest::waitUntil;

// Each test builds its own model and window through makeWindow. TearDown stops any download still
// running, then releases the window before the model it was built on.
class StationPresence : public ::testing::Test {
  protected:
    void makeWindow(const uitest::ModelOptions& options = {}) {
        model = uitest::makeModel(options);
        window = std::make_unique<MainWindow>(model.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        // Waits up to 30 s for the transfer to stop, so no download is still running when the
        // model is destroyed.
        if (model && model->isDownloading()) model->stopAndWait(30000);
        window.reset();
        model.reset();
    }
    // Checks visibility relative to the window: true when the widget and every ancestor up to the
    // window are not hidden, even if the window itself is not on screen.
    bool visible(QWidget* w) const { return w->isVisibleTo(window.get()); }
    HeaderBar* header() const { return window->header(); }
    FooterBar* footer() const { return window->footer(); }

    std::unique_ptr<CineManager> model;
    std::unique_ptr<MainWindow> window;
};

TEST_F(StationPresence, LostStationTurnsTheHeaderRedAndMarksTheList) {
    // A 300 ms liveness interval, instead of the default 5000 ms, makes the loss show up well
    // inside the 10 s wait below.
    makeWindow({.livenessIntervalMs = 300});
    auto station = uitest::startStation(uitest::stationConfig({{"A.cine"}, {"B.cine"}}));
    ASSERT_TRUE(station->ready()) << station->error();
    ASSERT_TRUE(uitest::connectAndList(*model, station->address()));
    // Lets ClipArea's refresh slot run before the stale notice is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(visible(window->clipArea()->staleNotice()));
    // The model only learns of the loss through its next liveness query, hence the wait that
    // follows.
    station->kill();
    ASSERT_TRUE(waitUntil([&] { return model->isStationLost(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(header()->pill()->text(), QStringLiteral("Lost contact with the CineStation at ") +
                                            QString::fromStdString(station->address()));
    EXPECT_EQ(header()->pill()->dotColour(), appstyle::errorColour());
    EXPECT_EQ(header()->connectButton()->text(), QStringLiteral("Refresh"));
    // The page stays on the list: the takes last read remain shown, marked by the stale notice.
    EXPECT_EQ(window->clipArea()->page(), ClipArea::Page::List);
    EXPECT_TRUE(visible(window->clipArea()->staleNotice()));
}

TEST_F(StationPresence, StalledTakeShowsNoDataOnTheCard) {
    // Shifting by 30 gives 500 GiB and 1000 GiB of reported volume space, so the download is not
    // held back by the real disk.
    makeWindow({.volume = VolumeSpace{qint64(500) << 30, qint64(1000) << 30}});
    // The take is 1024 × 512 with 100 frames; the --fault arguments are passed straight to the
    // station process after its config file.
    auto station = uitest::startStation(uitest::stationConfig({{"Long.cine", 1024, 512, 100}}),
                                        {"--fault", "data-stall-after=3000000"});
    ASSERT_TRUE(station->ready()) << station->error();
    ASSERT_TRUE(uitest::connectAndList(*model, station->address()));
    model->setDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("stall")));
    model->selectAll(true);
    QCoreApplication::processEvents();
    QTest::mouseClick(footer()->downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(model->isDownloading());
    // Times from the click, so the stall note must appear within 5 s, not just before the 8 s wait
    // ends.
    QElapsedTimer clock;
    clock.start();
    const bool shown = waitUntil([&] { return visible(footer()->stallLabel()); }, 8000);
    const OffloadProgress p = model->offloadProgress();
    // On failure, prints the progress fields and the status message to show where the transfer
    // stood.
    ASSERT_TRUE(shown) << p.take << " " << p.fraction << " " << p.stalledSeconds << " " << model->statusMessage().toStdString();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(footer()->stallLabel()->text().startsWith(QStringLiteral("No data for ")));
    EXPECT_TRUE(footer()->stallLabel()->text().endsWith(QStringLiteral(" s")));
    EXPECT_EQ(footer()->speedLabel()->text(), QStringLiteral("0 MB/s"));
    EXPECT_EQ(footer()->remainingLabel()->text(), QStringLiteral("--:--"));
    // Stops the transfer here, so TearDown finds nothing running.
    model->stopAndWait(5000);
}

TEST_F(StationPresence, AddressNotesUnderTheField) {
    makeWindow();
    EXPECT_FALSE(visible(header()->addressNote()));
    QLineEdit* field = header()->addressField();
    field->setFocus();
    // A three-part address is rejected before any connection starts, which the isConnecting check
    // below confirms.
    QTest::keyClicks(field, QStringLiteral("127.0.91"));
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(visible(header()->addressNote()));
    EXPECT_EQ(header()->addressNote()->text(), QStringLiteral("127.0.91 is not a complete address"));
    EXPECT_FALSE(model->isConnecting());
    // Typing on clears it; an address nobody answers on is named.
    const QString dead = QString::fromStdString(testsupport::next_loopback_address());
    field->selectAll();
    QTest::keyClicks(field, dead);
    // The note disappears as soon as the text changes, before Return is pressed.
    EXPECT_FALSE(visible(header()->addressNote()));
    QTest::keyClick(field, Qt::Key_Return);
    // Allows up to 30 s for the connection attempt to the silent address to end in an error
    // status.
    ASSERT_TRUE(waitUntil([&] { return model->status().isError(); }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(header()->addressNote()->text(), QStringLiteral("No answer from ") + dead);
}

}  // namespace
