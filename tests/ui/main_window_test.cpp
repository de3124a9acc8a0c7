// The main window over a real CineManager talking to a simulated station on loopback: the
// texts and enabling rules in each state, the list's clicks, the footer's free space and
// second destination, offload marks on the rows, the read-back phase, the Offload menu,
// quitting during a download and the About window.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include "about_window.h"
#include "app_info.h"
#include "app_style.h"
#include "cine_manager.h"
#include "clip_area.h"
#include "device_strip.h"
#include "fast_transfer_banner.h"
#include "footer_bar.h"
#include "header_bar.h"
#include "main_window.h"
#include "offload_menu.h"
#include "platform/desktop_notifier.h"
#include "production_details_model.h"
#include "shapes.h"
#include "support/ui_test_support.h"
#include "take_delegate.h"
#include "take_list_model.h"
#include "take_list_view.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QDir>
#include <QUrl>
#include <QMessageBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using uitest::waitUntil;

class MainWindowTest : public ::testing::Test {
  protected:
    void makeWindow(const uitest::ModelOptions& options = {}) {
        settingsFile = uitest::freshSettingsFile();
        model = uitest::makeModel(options, settingsFile);
        window = std::make_unique<MainWindow>(model.get());
        notifier = uitest::attachQuietNotifier(window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void connectTo(const std::vector<uitest::Take>& takes, std::vector<std::string> args = {}) {
        station = uitest::startStation(uitest::stationConfig(takes), std::move(args));
        ASSERT_TRUE(station->ready()) << station->error();
        ASSERT_TRUE(uitest::connectAndList(*model, station->address())) << model->statusMessage().toStdString();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        if (window && model && model->isDownloading()) model->stopAndWait(30000);
        window.reset();
        model.reset();
        station.reset();
    }

    HeaderBar* header() const { return window->header(); }
    FooterBar* footer() const { return window->footer(); }
    ClipArea* area() const { return window->clipArea(); }
    TakeListView* list() const { return area()->listView(); }
    TakeDelegate::Geometry rowGeometry(int row) const {
        const QModelIndex index = list()->model()->index(row, 0);
        return TakeDelegate::geometry(list()->visualRect(index), index);
    }
    QList<bool> selection() const {
        QList<bool> out;
        for (const CineClip& clip : model->clips()) out << clip.isSelected;
        return out;
    }
    bool visible(QWidget* w) const { return w->isVisibleTo(window.get()); }
    static QString tempFolder(const char* name) {
        return QString::fromStdString(testsupport::make_temp_dir(name));
    }
    DestinationButton* second() const { return footer()->secondDestinationButton(); }
    OffloadMenu* offloadMenu() const { return window->offloadMenu(); }
    // Selects ROWS, downloads them and waits for the run's end and the marks it leaves.
    void downloadRows(const QList<int>& rows) {
        model->selectAll(false);
        for (int row : rows) model->setClipSelected(row, true);
        QSignalSpy marks(model.get(), &CineManager::offloadMarksChanged);
        model->startDownload();
        ASSERT_TRUE(model->isDownloading()) << model->statusMessage().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 120000));
        ASSERT_TRUE(waitUntil([&] { return marks.count() > 0; }, 30000));
        QCoreApplication::processEvents();
    }
    QString badge(int row) const {
        return area()->listModel()->index(row).data(TakeListModel::OffloadBadgeRole).toString();
    }
    QStringList badges() const {
        QStringList out;
        for (int row = 0; row < area()->listModel()->rowCount(); ++row) out << badge(row);
        return out;
    }

    // From now on, the clip area's page after every model change it redraws from (it
    // redraws first: it connected first), without repeats.
    void recordPages() {
        pages = {area()->page()};
        for (auto signal : {&CineManager::clipsChanged, &CineManager::isConnectingChanged,
                            &CineManager::isReadingClipsChanged, &CineManager::statusChanged})
            QObject::connect(model.get(), signal, window.get(), [this] {
                if (pages.last() != area()->page()) pages << area()->page();
            });
    }
    // The texts of the clip area's labels that are visible now.
    QStringList clipAreaTexts() const {
        QStringList out;
        for (const QLabel* label : area()->findChildren<QLabel*>())
            if (label->isVisibleTo(window.get()) && !label->text().isEmpty()) out << label->text();
        return out;
    }

    QList<ClipArea::Page> pages;
    DesktopNotifier* notifier = nullptr;
    QString settingsFile;
    std::unique_ptr<testsupport::StationProcess> station;
    std::unique_ptr<CineManager> model;
    std::unique_ptr<MainWindow> window;
};

const std::vector<uitest::Take> kThreeTakes = {
    {"Alpha.cine", 256, 128, 12, 1000},
    {"Bravo.cine", 256, 128, 12, 1000},
    {"Charlie.cine", 256, 128, 12, 1000},
};

TEST_F(MainWindowTest, NoStation) {
    makeWindow();
    EXPECT_EQ(window->windowTitle(), "Reelbay");
    // Sized from the screen it opens on (the offscreen one is small).
    const QSize available = window->screen()->availableGeometry().size();
    EXPECT_EQ(window->size(), MainWindow::firstSizeOn(available));
    EXPECT_EQ(window->minimumSize(), MainWindow::minimumSizeOn(available));
    EXPECT_EQ(header()->pill()->text(), "Not connected");
    EXPECT_EQ(header()->pill()->dotColour(), appstyle::disconnectedColour());
    EXPECT_EQ(header()->connectButton()->text(), "Connect");
    EXPECT_TRUE(header()->connectButton()->isEnabled());
    EXPECT_TRUE(header()->addressField()->isEnabled());
    EXPECT_EQ(header()->addressField()->placeholderText(), "Auto");
    // Fast transfer is off: the banner with its Enable button.
    EXPECT_TRUE(visible(window->banner()));
    EXPECT_TRUE(window->banner()->enableButton()->isEnabled());
    EXPECT_FALSE(visible(window->deviceStrip()));
    EXPECT_EQ(area()->page(), ClipArea::Page::Empty);
    EXPECT_TRUE(area()->emptyConnectButton()->isEnabled());
    EXPECT_FALSE(visible(footer()->progressCard()));
    EXPECT_FALSE(visible(footer()->stopButton()));
    EXPECT_EQ(footer()->downloadButton()->text(), "Download");
    EXPECT_FALSE(footer()->downloadButton()->isEnabled());
    EXPECT_EQ(footer()->destinationButton()->nameText(), "Choose destination...");
    EXPECT_EQ(footer()->destinationButton()->freeText(), "");
    // A second copy needs a first destination.
    EXPECT_EQ(second()->nameText(), "Add second destination...");
    EXPECT_TRUE(second()->isPlaceholder());
    EXPECT_FALSE(second()->isEnabled());
    EXPECT_FALSE(offloadMenu()->chooseSecondAction()->isEnabled());
    EXPECT_EQ(footer()->statusLabel()->text(), "Ready to connect");
    EXPECT_EQ(footer()->versionLabel()->text(), AppInfo::version());
    EXPECT_TRUE(AppInfo::version().contains(" beta ("));
}

TEST_F(MainWindowTest, SearchingThenError) {
    makeWindow();
    // Nothing answers at this address.
    model->setIpAddress(QString::fromStdString(testsupport::next_loopback_address()));
    model->connectToStation(true, false);
    ASSERT_TRUE(model->isConnecting());
    QCoreApplication::processEvents();
    EXPECT_EQ(header()->pill()->text(), "Searching...");
    EXPECT_EQ(header()->pill()->dotColour(), appstyle::connectingColour());
    EXPECT_FALSE(header()->connectButton()->isEnabled());
    EXPECT_FALSE(header()->addressField()->isEnabled());
    EXPECT_TRUE(visible(header()->spinner()));
    EXPECT_EQ(header()->connectButton()->text(), "");
    EXPECT_EQ(area()->page(), ClipArea::Page::Searching);

    ASSERT_TRUE(waitUntil([&] { return model->status().isError(); }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(header()->pill()->text(), model->status().errorText());
    EXPECT_EQ(header()->pill()->text(), "CineStation not found");
    EXPECT_EQ(header()->pill()->dotColour(), appstyle::errorColour());
    EXPECT_TRUE(header()->connectButton()->isEnabled());
    EXPECT_EQ(header()->connectButton()->text(), "Connect");
    EXPECT_FALSE(visible(header()->spinner()));
    EXPECT_EQ(area()->page(), ClipArea::Page::Empty);
    EXPECT_EQ(footer()->statusLabel()->text(), model->statusMessage());
    EXPECT_FALSE(model->statusMessage().isEmpty());
}

TEST_F(MainWindowTest, EmptyMagazine) {
    makeWindow();
    // A magazine that reports no takes.
    connectTo(kThreeTakes, {"--fault", "err-path=mag.takes"});
    EXPECT_TRUE(model->clips().isEmpty());
    EXPECT_TRUE(model->hasStation());
    // The strip stays hidden with no takes; the empty state shows.
    EXPECT_FALSE(visible(window->deviceStrip()));
    EXPECT_EQ(area()->page(), ClipArea::Page::Empty);
    EXPECT_EQ(header()->connectButton()->text(), "Refresh");
    EXPECT_EQ(header()->pill()->dotColour(), appstyle::connectedColour());
    EXPECT_EQ(header()->pill()->text(),
              QString::fromUtf8("Phantom CineStation IV · ") + model->ipAddress());
    EXPECT_EQ(footer()->statusLabel()->text(), "0 clips on the CineMag");
}

TEST_F(MainWindowTest, TakesAllSelectedThenOneCleared) {
    makeWindow();
    connectTo(kThreeTakes);
    const QString folder = QString::fromStdString(testsupport::make_temp_dir("dest"));
    model->setDestinationFolder(folder);
    QCoreApplication::processEvents();
    ASSERT_EQ(model->clips().size(), 3);
    EXPECT_EQ(area()->page(), ClipArea::Page::List);
    EXPECT_TRUE(visible(window->deviceStrip()));
    DeviceStrip* strip = window->deviceStrip();
    EXPECT_EQ(strip->magazineCard()->value(), "MAG-7");
    EXPECT_EQ(strip->clipsCard()->value(), "3");
    EXPECT_EQ(strip->cameraCard()->extra(), "Phantom CineStation IV #4711");
    EXPECT_EQ(strip->transferCard()->value(), "Slow");
    EXPECT_EQ(strip->transferCard()->extra(), "~17 MB/s");
    EXPECT_EQ(area()->selectionLabel()->text(), "Nothing selected");
    EXPECT_FALSE(area()->selectAllBox()->isChecked());
    EXPECT_EQ(footer()->downloadButton()->text(), "Download");
    EXPECT_FALSE(footer()->downloadButton()->isEnabled());

    // The user's click on "Select all".
    QTest::mouseClick(area()->selectAllBox(), Qt::LeftButton);
    ASSERT_EQ(selection(), QList<bool>({true, true, true}));
    qint64 totalMB = 0;
    for (const CineClip& clip : model->clips()) totalMB += clip.fileSizeMB;
    EXPECT_TRUE(area()->selectAllBox()->isChecked());
    EXPECT_EQ(area()->selectionLabel()->text(),
              QString::asprintf("3 selected · %.1f GB", totalMB / 1024.0));
    EXPECT_EQ(footer()->downloadButton()->text(), "Download 3 clips");
    EXPECT_TRUE(footer()->downloadButton()->isEnabled());

    // Clearing one row unchecks "Select all" and leaves the others selected.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowGeometry(1).checkBox.center());
    EXPECT_EQ(selection(), QList<bool>({true, false, true}));
    EXPECT_FALSE(area()->selectAllBox()->isChecked());
    const qint64 restMB = model->clips()[0].fileSizeMB + model->clips()[2].fileSizeMB;
    EXPECT_EQ(area()->selectionLabel()->text(),
              QString::asprintf("2 selected · %.1f GB", restMB / 1024.0));
    EXPECT_EQ(footer()->downloadButton()->text(), "Download 2 clips");

    // Without a destination there is nothing to download into.
    model->setDestinationFolder(QString());
    QCoreApplication::processEvents();
    EXPECT_FALSE(footer()->downloadButton()->isEnabled());
    EXPECT_EQ(footer()->destinationButton()->nameText(), "Choose destination...");
}

TEST_F(MainWindowTest, ClicksToggleOnceAndDoubleClickPlaysWithoutToggling) {
    makeWindow();
    connectTo(kThreeTakes);
    const QList<bool> none = {false, false, false};
    // A click on the check box toggles once; one on the row's text toggles too.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowGeometry(0).checkBox.center());
    EXPECT_EQ(selection(), QList<bool>({true, false, false}));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowGeometry(0).checkBox.center());
    EXPECT_EQ(selection(), none);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowGeometry(2).name.center());
    EXPECT_EQ(selection(), QList<bool>({false, false, true}));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowGeometry(2).name.center());
    EXPECT_EQ(selection(), none);

    // A double click plays and leaves the selection as it was.
    QSignalSpy playing(model.get(), &CineManager::playingClipChanged);
    const QPoint name = rowGeometry(1).name.center();
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, name);
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, name);
    EXPECT_EQ(selection(), none);
    EXPECT_GE(playing.count(), 1);
    if (window->playerWindow()) window->playerWindow()->close();
    ASSERT_TRUE(waitUntil([&] { return !model->hasPlayingClip(); }, 5000));
}

// The player closed with Escape (a synthetic key on the dialog, as a test tool sends it)
// opens again in the same session, by a double click or by Return on the list; the
// selection is left as it was, and the list takes the next click.
TEST_F(MainWindowTest, ThePlayerReopensAfterEscape) {
    makeWindow();
    connectTo(kThreeTakes);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    enum class Open { DoubleClick, Return };
    for (const Open way : {Open::DoubleClick, Open::Return, Open::DoubleClick, Open::Return}) {
        SCOPED_TRACE(int(way));
        const int row = way == Open::DoubleClick ? 1 : 2;
        if (way == Open::DoubleClick) {
            const QPoint name = rowGeometry(row).name.center();
            QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, name);
            QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, name);
        } else {
            list()->setFocus();
            list()->setCurrentIndex(list()->model()->index(row, 0));
            QTest::keyClick(list(), Qt::Key_Return);
        }
        ASSERT_TRUE(waitUntil([&] { return window->playerWindow() != nullptr; }, 5000));
        QPointer<QDialog> player = window->playerWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(player.data()));
        EXPECT_EQ(player->windowTitle(), model->clips()[row].name);
        EXPECT_EQ(selection(), QList<bool>({false, false, false}));
        QTest::keyClick(player.data(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return player.isNull() && !model->hasPlayingClip(); }, 5000));
        EXPECT_EQ(window->playerWindow(), nullptr);
        // The double click's release went to the player: the next click still selects.
        const QPoint first = rowGeometry(0).name.center();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, first);
        EXPECT_EQ(selection(), QList<bool>({true, false, false}));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, first);
        EXPECT_EQ(selection(), QList<bool>({false, false, false}));
    }
}

TEST_F(MainWindowTest, PlayButtonOverTheThumbnailPlaysWithoutToggling) {
    makeWindow();
    connectTo(kThreeTakes);
    const TakeDelegate::Geometry row = rowGeometry(2);
    QTest::mouseMove(list()->viewport(), row.thumbnail.center());
    QTest::qWait(350);  // the button fades in
    EXPECT_EQ(list()->takeDelegate()->hoverRow(), 2);
    QSignalSpy playing(model.get(), &CineManager::playingClipChanged);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, row.playButton.center());
    EXPECT_EQ(selection(), QList<bool>({false, false, false}));
    ASSERT_GE(playing.count(), 1);
    if (window->playerWindow()) window->playerWindow()->close();
    ASSERT_TRUE(waitUntil([&] { return !model->hasPlayingClip(); }, 5000));
    // Away from the thumbnail the button goes, and a click there selects again.
    QTest::mouseMove(list()->viewport(), row.name.center());
    QTest::qWait(350);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, row.thumbnail.topLeft() + QPoint(4, 4));
    EXPECT_EQ(selection(), QList<bool>({false, false, true}));
}

TEST_F(MainWindowTest, RowsPaintSelectionAndThumbnails) {
    makeWindow();
    connectTo(kThreeTakes);
    ASSERT_TRUE(waitUntil([&] { return model->thumbnails().size() == 3; }, 30000));
    model->setClipSelected(0, true);
    QTest::qWait(400);  // thumbnails fade in
    const QImage shot = list()->viewport()->grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    auto pixel = [&](const QPoint& p) { return QColor(shot.pixel(p * dpr)); };
    // The selected row's check box and border are the accent; the other's are not.
    EXPECT_EQ(pixel(rowGeometry(0).checkBox.center() + QPoint(-6, 0)), appstyle::accent());
    EXPECT_NE(pixel(rowGeometry(1).checkBox.center() + QPoint(-6, 0)), appstyle::accent());
    EXPECT_EQ(pixel(QPoint(rowGeometry(0).card.center().x(), rowGeometry(0).card.top() + 1)),
              appstyle::accent());
    // The thumbnail box shows the picture, not an empty black box.
    const QRect box = rowGeometry(1).thumbnail;
    int lit = 0;
    for (int y = box.top() + 4; y < box.bottom() - 4; y += 4)
        for (int x = box.center().x() - 20; x < box.center().x() + 20; x += 4)
            lit += pixel(QPoint(x, y)).lightness() > 40 ? 1 : 0;
    EXPECT_GT(lit, 20);
}

TEST_F(MainWindowTest, Downloading) {
    makeWindow({false, VolumeSpace{qint64(500) << 30, qint64(1000) << 30}});
    // Bigger takes on a slow station, so the run lasts while we look.
    connectTo({{"Long1.cine", 1024, 512, 400, 1000}, {"Long2.cine", 1024, 512, 400, 1000}},
              {"--rate-limit", "20"});
    const QString folder = QString::fromStdString(testsupport::make_temp_dir("dest"));
    model->setDestinationFolder(folder);
    model->setSecondDestinationFolder(tempFolder("copy"));
    model->selectAll(true);
    QCoreApplication::processEvents();
    ASSERT_TRUE(visible(second()->clearButton()));
    QTest::mouseClick(footer()->downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(model->isDownloading());
    QCoreApplication::processEvents();

    EXPECT_TRUE(visible(footer()->progressCard()));
    EXPECT_TRUE(visible(footer()->stopButton()));
    EXPECT_TRUE(footer()->stopButton()->isEnabled());
    EXPECT_FALSE(footer()->downloadButton()->isEnabled());
    EXPECT_FALSE(footer()->destinationButton()->isEnabled());
    EXPECT_FALSE(second()->isEnabled());
    EXPECT_FALSE(visible(second()->clearButton()));
    for (QAction* action :
         {offloadMenu()->verifyAction(), offloadMenu()->skipOffloadedAction(),
          offloadMenu()->checksumAction("xxh128"), offloadMenu()->chooseSecondAction(),
          offloadMenu()->removeSecondAction()})
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    EXPECT_FALSE(offloadMenu()->checksumMenu()->isEnabled());
    EXPECT_FALSE(header()->addressField()->isEnabled());
    EXPECT_FALSE(header()->connectButton()->isEnabled());
    EXPECT_FALSE(window->banner()->enableButton()->isEnabled());
    EXPECT_FALSE(area()->selectAllBox()->isEnabled());
    EXPECT_FALSE(area()->listModel()->isInteractive());
    EXPECT_FALSE(area()->listModel()->flags(area()->listModel()->index(0)) & Qt::ItemIsEnabled);

    ASSERT_TRUE(waitUntil([&] { return model->currentDownloadProgress() > 0; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(footer()->progressMessage()->text(), model->statusMessage());
    EXPECT_TRUE(model->statusMessage().startsWith("Downloading 1 of 2: "));
    EXPECT_EQ(footer()->percentLabel()->text(),
              QString::number(int(model->currentDownloadProgress() * 100)) + "%");
    EXPECT_TRUE(footer()->transferredLabel()->text().endsWith(" GB"));
    EXPECT_TRUE(footer()->speedLabel()->text().endsWith(" MB/s"));
    EXPECT_EQ(footer()->remainingLabel()->text(), model->formattedRemainingTime());

    // Clicks and double clicks on a row do nothing while the run lasts.
    const QList<bool> before = selection();
    QSignalSpy playing(model.get(), &CineManager::playingClipChanged);
    const QPoint name = rowGeometry(0).name.center();
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, name);
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, name);
    QTest::mouseClick(area()->selectAllBox(), Qt::LeftButton);
    EXPECT_EQ(selection(), before);
    EXPECT_EQ(playing.count(), 0);
    EXPECT_FALSE(model->hasPlayingClip());

    QTest::mouseClick(footer()->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 30000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(visible(footer()->progressCard()));
    EXPECT_FALSE(visible(footer()->stopButton()));
    EXPECT_TRUE(footer()->downloadButton()->isEnabled());
    EXPECT_TRUE(second()->isEnabled());
    EXPECT_TRUE(offloadMenu()->verifyAction()->isEnabled());
    EXPECT_TRUE(offloadMenu()->removeSecondAction()->isEnabled());
    EXPECT_TRUE(model->statusMessage().startsWith("Stopped. Downloaded "));
    EXPECT_EQ(footer()->statusLabel()->text(), model->statusMessage());
}

// After a run with failures the summary offers "Retry Failed", which runs just those takes
// with the rows, Select all and Download disabled as for any run.
TEST_F(MainWindowTest, RetryFailedAfterARunWithFailures) {
    makeWindow({false, VolumeSpace{qint64(500) << 30, qint64(1000) << 30}});
    std::vector<std::string> refuseBravo;  // every frame of the second take refused
    for (int f = 0; f < 12; ++f)
        refuseBravo.insert(refuseBravo.end(), {"--fault", "img-err=1:" + std::to_string(f)});
    connectTo(kThreeTakes, refuseBravo);
    model->setDestinationFolder(tempFolder("dest"));
    model->selectAll(true);
    QCoreApplication::processEvents();
    QPushButton* retry = footer()->retryFailedButton();
    EXPECT_FALSE(visible(retry));
    QTest::mouseClick(footer()->downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 60000));
    QCoreApplication::processEvents();
    const QString bravo = model->clips()[1].name;
    EXPECT_TRUE(footer()->statusLabel()->text().startsWith("1 of 3 failed: " + bravo + " ("))
        << footer()->statusLabel()->text().toStdString();
    ASSERT_TRUE(visible(retry));
    EXPECT_TRUE(retry->isEnabled());

    model->selectAll(false);
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(model->isDownloading());
    QCoreApplication::processEvents();
    EXPECT_FALSE(visible(retry));
    EXPECT_FALSE(footer()->downloadButton()->isEnabled());
    EXPECT_FALSE(area()->selectAllBox()->isEnabled());
    EXPECT_FALSE(area()->listModel()->flags(area()->listModel()->index(0)) & Qt::ItemIsEnabled);
    ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 60000));
    QCoreApplication::processEvents();
    // The fault is still there: the take failed again and can be retried again.
    EXPECT_TRUE(footer()->statusLabel()->text().startsWith("1 of 1 failed: " + bravo + " ("));
    EXPECT_TRUE(visible(retry));
    EXPECT_TRUE(area()->selectAllBox()->isEnabled());
}

// After a run the status line offers its report; the next run hides it until it has its own.
TEST_F(MainWindowTest, OpenReportAfterARun) {
    makeWindow({false, VolumeSpace{qint64(500) << 30, qint64(1000) << 30}});
    connectTo(kThreeTakes);
    const QString dest = tempFolder("dest");
    model->setDestinationFolder(dest);
    QPushButton* open = footer()->openReportButton();
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(visible(open));
    // The details the window's form keeps go into the run's report.
    auto* details = window->findChild<ProductionDetailsModel*>(QStringLiteral("productionDetails"));
    ASSERT_NE(details, nullptr);
    reelbay::ProductionDetails production;
    production.production = "Night Harbour";
    ASSERT_TRUE(details->setDetails(production));
    QSignalSpy tried(notifier, &DesktopNotifier::failed);
    QSignalSpy sent(notifier, &DesktopNotifier::sent);
    // Download runs: no report offered while it lasts, the run's own once it has ended.
    const auto run = [&] {
        QTest::mouseClick(footer()->downloadButton(), Qt::LeftButton);
        ASSERT_TRUE(model->isDownloading());
        QCoreApplication::processEvents();
        EXPECT_FALSE(visible(open));
        ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 60000));
        QCoreApplication::processEvents();
        ASSERT_TRUE(visible(open));
    };
    model->setClipSelected(0, true);
    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(open->text(), QStringLiteral("Open report"));
    const QString html = QDir::fromNativeSeparators(open->toolTip());
    EXPECT_TRUE(html.startsWith(QDir(dest).filePath("reports") + '/')) << html.toStdString();
    EXPECT_TRUE(html.endsWith(".html"));
    QFile page(html);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_TRUE(page.readAll().contains("Night Harbour"));
    // An inactive window tells the desktop (here a bus that does not answer).
    const int told = int(tried.count() + sent.count());
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_FALSE(window->isActiveWindow());

    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(tried.count() + sent.count(), told + 1);
}

// Both destinations read their free space with the same rules.
TEST_F(MainWindowTest, FreeSpaceOfTheDestinations) {
    const struct {
        qint64 gib;
        const char* expected;
    } cases[] = {{2048, "2.0 TB free"}, {1023, "1023 GB free"}};
    for (const auto& c : cases) {
        makeWindow({false, VolumeSpace{c.gib << 30, qint64(4096) << 30}});
        const QString folder = QString::fromStdString(testsupport::make_temp_dir("Offload"));
        model->setDestinationFolder(folder);
        const QString copy = tempFolder("Shuttle");
        model->setSecondDestinationFolder(copy);
        // Read off the main thread: the buttons show it once it is announced.
        EXPECT_TRUE(waitUntil([&] { return !second()->freeText().isEmpty(); }));
        EXPECT_EQ(footer()->destinationButton()->nameText(), QDir(folder).dirName());
        EXPECT_EQ(footer()->destinationButton()->freeText(), c.expected);
        EXPECT_EQ(second()->nameText(), QDir(copy).dirName());
        EXPECT_EQ(second()->freeText(), c.expected);
        window.reset();
        model.reset();
    }
}

TEST_F(MainWindowTest, SecondDestinationButton) {
    makeWindow({false, VolumeSpace{qint64(700) << 30, qint64(1000) << 30}});
    const QString first = tempFolder("Offload");
    model->setDestinationFolder(first);
    QCoreApplication::processEvents();
    EXPECT_EQ(second()->nameText(), "Add second destination...");
    EXPECT_EQ(second()->freeText(), "");
    EXPECT_TRUE(second()->isPlaceholder());
    EXPECT_TRUE(second()->isEnabled());
    EXPECT_FALSE(visible(second()->clearButton()));
    EXPECT_TRUE(offloadMenu()->chooseSecondAction()->isEnabled());
    EXPECT_FALSE(offloadMenu()->removeSecondAction()->isEnabled());

    const QString copy = tempFolder("Shuttle");
    model->setSecondDestinationFolder(copy);
    QCoreApplication::processEvents();
    EXPECT_EQ(second()->nameText(), QDir(copy).dirName());
    // Read off the main thread, shown once announced.
    EXPECT_TRUE(waitUntil([&] { return second()->freeText() == "700 GB free"; }));
    EXPECT_FALSE(second()->isPlaceholder());
    EXPECT_TRUE(visible(second()->clearButton()));
    EXPECT_TRUE(offloadMenu()->removeSecondAction()->isEnabled());
    // The first destination's own folder is refused; the model says why.
    model->setSecondDestinationFolder(first);
    QCoreApplication::processEvents();
    EXPECT_EQ(model->secondDestinationFolder(), copy);
    EXPECT_EQ(second()->nameText(), QDir(copy).dirName());
    EXPECT_EQ(footer()->statusLabel()->text(),
              "The second destination must be a different folder.");

    // The small clear control removes it, for good.
    QTest::mouseClick(second()->clearButton(), Qt::LeftButton);
    EXPECT_EQ(model->secondDestinationFolder(), "");
    EXPECT_EQ(second()->nameText(), "Add second destination...");
    EXPECT_FALSE(visible(second()->clearButton()));
    EXPECT_EQ(uitest::makeModel({}, settingsFile)->secondDestinationFolder(), "");

    // Set again, it is still there for the next start.
    model->setSecondDestinationFolder(copy);
    EXPECT_EQ(uitest::makeModel({}, settingsFile)->secondDestinationFolder(), copy);
}

// The folder chooser and the button's context menu, driven as the user would.
TEST_F(MainWindowTest, ChoosingAndRemovingTheSecondDestination) {
    makeWindow();
    const QString first = tempFolder("Offload");
    model->setDestinationFolder(first);
    QCoreApplication::processEvents();

    auto chooserShows = [&](const QString& folder) {
        QTest::mouseClick(second(), Qt::LeftButton);
        auto* dialog = window->findChild<QFileDialog*>("secondDestinationDialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(),
                  "Choose a second folder, on another drive, for a second copy of each take.");
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Choose");
        dialog->selectFile(folder);
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept is protected
        QCoreApplication::processEvents();
    };
    // It opens beside the first destination; choosing the first's folder is refused.
    {
        QTest::mouseClick(second(), Qt::LeftButton);
        auto* dialog = window->findChild<QFileDialog*>("secondDestinationDialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(),
                  QDir(QFileInfo(first).absolutePath()).canonicalPath());
        dialog->reject();
        QCoreApplication::processEvents();
    }
    chooserShows(first);
    EXPECT_EQ(model->secondDestinationFolder(), "");
    EXPECT_EQ(footer()->statusLabel()->text(),
              "The second destination must be a different folder.");
    const QString copy = tempFolder("Shuttle");
    chooserShows(copy);
    EXPECT_EQ(QDir(model->secondDestinationFolder()).canonicalPath(), QDir(copy).canonicalPath());
    EXPECT_EQ(second()->nameText(), QDir(copy).dirName());

    // Right click: the context menu's remove item.
    QStringList items;
    QTimer::singleShot(200, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* action : menu->actions()) {
            items << action->text();
            if (action->text() == "Remove Second Destination" && action->isEnabled())
                action->trigger();
        }
        menu->close();
    });
    emit second()->customContextMenuRequested(QPoint(20, 20));
    EXPECT_EQ(items, QStringList({"Choose Second Destination…", "Remove Second Destination"}));
    EXPECT_EQ(model->secondDestinationFolder(), "");
    EXPECT_TRUE(second()->isPlaceholder());
}

// Real offloads leave real marks: both destinations hold the takes verified ("OFFLOADED"),
// a fresh second destination holds none of them ("ON 1 OF 2").
TEST_F(MainWindowTest, OffloadMarksOnTheRows) {
    makeWindow({false, VolumeSpace{qint64(500) << 30, qint64(1000) << 30}});
    connectTo(kThreeTakes);
    model->setDestinationFolder(tempFolder("Offload"));
    // A folder name that looks like markup: the tooltip shows it as typed.
    model->setSecondDestinationFolder(tempFolder("Shuttle <b>B</b>"));
    ASSERT_TRUE(model->verifyByReadBack());
    EXPECT_EQ(badges(), QStringList({"", "", ""}));
    EXPECT_TRUE(rowGeometry(0).offloadBadge.isEmpty());

    TakeListModel* takes = area()->listModel();
    QSignalSpy changed(takes, &QAbstractItemModel::dataChanged);
    downloadRows({0, 2});
    EXPECT_EQ(badges(), QStringList({"OFFLOADED", "", "OFFLOADED"}));
    // The CineMag card says what is missing before the magazine may be erased: both
    // folders are on one drive, and the middle take is on none.
    InfoCard* mag = window->deviceStrip()->magazineCard();
    EXPECT_EQ(mag->note(), QStringLiteral("Not yet: 2 takes have 1 verified copy; 1 take has none "
                                          "(both copies are on the same drive)"));
    EXPECT_TRUE(mag->noteToolTip().contains(model->clips()[1].name + ": no verified copy"))
        << mag->noteToolTip().toStdString();
    EXPECT_TRUE(mag->noteToolTip().contains("both copies are on the same drive"));
    EXPECT_TRUE(model->statusMessage().contains(" 2 verified by read-back. Saved in "))
        << model->statusMessage().toStdString();
    EXPECT_EQ(footer()->statusLabel()->text(), model->statusMessage());
    // Only the marked rows repainted for their mark.
    QList<int> markedRows;
    for (const QList<QVariant>& args : changed)
        if (args.at(2).value<QList<int>>().contains(TakeListModel::OffloadBadgeRole))
            markedRows << args.at(0).value<QModelIndex>().row();
    std::sort(markedRows.begin(), markedRows.end());
    EXPECT_EQ(markedRows, QList<int>({0, 2}));

    // The badge's tooltip names the copies; it is painted in the offloaded green.
    const qint64 id0 = model->clips()[0].id;
    EXPECT_EQ(takes->index(0).data(TakeListModel::OffloadTooltipRole).toString(),
              model->offloadDescription(id0));
    EXPECT_TRUE(model->offloadDescription(id0).contains("Alpha"))
        << model->offloadDescription(id0).toStdString();
    const TakeDelegate::Geometry row0 = rowGeometry(0);
    ASSERT_FALSE(row0.offloadBadge.isEmpty());
    EXPECT_FALSE(row0.offloadBadge.intersects(row0.name));
    EXPECT_LE(row0.offloadBadge.right(), row0.card.right());
    QHelpEvent help(QEvent::ToolTip, row0.offloadBadge.center(),
                    list()->viewport()->mapToGlobal(row0.offloadBadge.center()));
    QStyleOptionViewItem option;
    option.rect = list()->visualRect(takes->index(0));
    ASSERT_TRUE(list()->takeDelegate()->helpEvent(&help, list(), option, takes->index(0)));
    EXPECT_TRUE(QToolTip::text().contains(model->offloadDescription(id0).left(20).toHtmlEscaped()))
        << QToolTip::text().toStdString();
    ASSERT_TRUE(model->offloadDescription(id0).contains("Shuttle <b>B</b>"));
    EXPECT_TRUE(QToolTip::text().contains("Shuttle &lt;b&gt;B&lt;/b&gt;"));
    EXPECT_FALSE(QToolTip::text().contains("<b>B</b>"));
    QToolTip::hideText();
    const QImage shot = list()->viewport()->grab().toImage();
    int green = 0;
    for (int x = row0.offloadBadge.left(); x <= row0.offloadBadge.right(); ++x) {
        const QColor c(
            shot.pixel(QPoint(x, row0.offloadBadge.center().y()) * shot.devicePixelRatio()));
        if (c.green() > 150 && c.red() < 140 && c.blue() < 160) ++green;
    }
    EXPECT_GT(green, 3);

    // A fresh second destination holds none of them: on one of two.
    changed.clear();
    QSignalSpy marks(model.get(), &CineManager::offloadMarksChanged);
    model->setSecondDestinationFolder(tempFolder("Spare"));
    ASSERT_TRUE(waitUntil([&] { return badge(0) == "ON 1 OF 2"; }, 30000));
    EXPECT_EQ(badges(), QStringList({"ON 1 OF 2", "", "ON 1 OF 2"}));
    EXPECT_EQ(takes->index(0).data(TakeListModel::OffloadMarkRole).toInt(),
              int(OffloadMark::Partial));
    // Without it the first destination holds them all.
    model->setSecondDestinationFolder(QString());
    ASSERT_TRUE(waitUntil([&] { return badge(0) == "OFFLOADED"; }, 30000));
    EXPECT_EQ(badges(), QStringList({"OFFLOADED", "", "OFFLOADED"}));
    // Another destination: none.
    model->setDestinationFolder(tempFolder("Empty"));
    ASSERT_TRUE(waitUntil([&] { return badge(0).isEmpty(); }, 30000));
    EXPECT_EQ(badges(), QStringList({"", "", ""}));
    EXPECT_TRUE(rowGeometry(0).offloadBadge.isEmpty());
}

// While copies are read back, "verifying 1 of 2" and its percent show beside the figures,
// which stay the download's; after the run the card goes.
TEST_F(MainWindowTest, VerifyingReadoutDuringReadBack) {
    makeWindow({false, VolumeSpace{qint64(500) << 30, qint64(1000) << 30}});
    connectTo({{"Big1", 1024, 512, 120, 1000}, {"Big2", 1024, 512, 120, 1000}},
              {"--rate-limit", "60"});
    model->setDestinationFolder(tempFolder("Offload"));
    model->setSecondDestinationFolder(tempFolder("Shuttle"));
    model->setVerifyByReadBack(true);
    model->selectAll(true);

    struct Seen {
        OffloadProgress progress;
        bool downloading, readout, rates, card;
        QString message, label, verifyPercent, percent;
        int bar;
    };
    QList<Seen> seen;
    // After the footer's own handlers: what the user sees at each change.
    auto look = [&] {
        seen << Seen{model->offloadProgress(),
                     model->isDownloading(),
                     visible(footer()->verifyingReadout()),
                     visible(footer()->ratesReadout()),
                     visible(footer()->progressCard()),
                     footer()->progressMessage()->text(),
                     footer()->verifyingLabel()->text(),
                     footer()->verifyPercentLabel()->text(),
                     footer()->percentLabel()->text(),
                     footer()->progressBar()->value()};
    };
    QObject::connect(model.get(), &CineManager::isVerifyingChanged, window.get(), look);
    QObject::connect(model.get(), &CineManager::offloadProgressChanged, window.get(), look);
    QObject::connect(model.get(), &CineManager::statusMessageChanged, window.get(), look);
    model->startDownload();
    ASSERT_TRUE(model->isDownloading());
    ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 180000));
    QCoreApplication::processEvents();

    QStringList labels;  // the read-out beside the figures, in order
    bool fullVerify = false;
    for (const Seen& s : seen) {
        if (!s.downloading) continue;
        EXPECT_TRUE(s.card);
        EXPECT_TRUE(s.rates);  // the download's figures stay
        EXPECT_EQ(s.readout, s.progress.isVerifying());
        EXPECT_EQ(s.bar, int(s.progress.fraction * 1000));
        EXPECT_EQ(s.percent, QString::number(int(s.progress.fraction * 100)) + "%");
        if (!s.progress.isVerifying()) continue;
        if (!labels.contains(s.label)) labels << s.label;
        EXPECT_EQ(s.verifyPercent, QString::number(int(s.progress.verifyFraction * 100)) + "%");
        fullVerify = fullVerify || s.verifyPercent == "100%";
    }
    EXPECT_EQ(labels, QStringList({"verifying 1 of 2", "verifying 2 of 2"}));
    EXPECT_TRUE(fullVerify);
    // The last take's read-back, beside no download, has the status line.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Seen& s) {
        return s.message == "Verifying 2 of 2: Big2_Take02.cine";
    }));
    EXPECT_FALSE(visible(footer()->progressCard()));
    EXPECT_FALSE(visible(footer()->verifyingReadout()));
    EXPECT_TRUE(model->statusMessage().startsWith("Done. Downloaded all 2 selected clips."))
        << model->statusMessage().toStdString();
    EXPECT_TRUE(model->statusMessage().contains(" 2 verified by read-back. Saved in "));
}

// The Offload menu mirrors the model both ways, and what it sets is there at the next start.
TEST_F(MainWindowTest, OffloadMenuWritesTheSettings) {
    makeWindow();
    OffloadMenu* menu = offloadMenu();
    bool inMenuBar = false;
    for (QAction* action : window->menuBar()->actions())
        inMenuBar = inMenuBar || (action->menu() == menu && action->text() == "&Offload");
    EXPECT_TRUE(inMenuBar);
    QStringList items;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) items << action->text();
    EXPECT_EQ(items, QStringList({"Verify Copies by Read-Back", "Checksum",
                                  "Skip Takes Already Offloaded", "Safe to Erase After",
                                  "Choose Second Destination…", "Remove Second Destination",
                                  "Discard partial downloads",
                                  "Production Details…", "Make Report for Destination…"}));
    QStringList algorithms;
    for (QAction* action : menu->checksumMenu()->actions()) algorithms << action->text();
    EXPECT_EQ(algorithms, QStringList({"xxh64", "xxh128", "MD5"}));

    // The defaults.
    EXPECT_TRUE(menu->verifyAction()->isChecked());
    EXPECT_TRUE(menu->skipOffloadedAction()->isChecked());
    EXPECT_TRUE(menu->checksumAction("xxh64")->isChecked());

    // The user's choices reach the model...
    menu->verifyAction()->trigger();
    EXPECT_FALSE(model->verifyByReadBack());
    menu->skipOffloadedAction()->trigger();
    EXPECT_FALSE(model->skipOffloadedTakes());
    menu->checksumAction("md5")->trigger();
    EXPECT_EQ(model->hashAlgorithm(), "md5");
    EXPECT_FALSE(menu->checksumAction("xxh64")->isChecked());
    // ...and the model's changes reach the menu.
    model->setHashAlgorithm("xxh128");
    EXPECT_TRUE(menu->checksumAction("xxh128")->isChecked());
    EXPECT_FALSE(menu->checksumAction("md5")->isChecked());
    model->setSkipOffloadedTakes(true);
    EXPECT_TRUE(menu->skipOffloadedAction()->isChecked());
    model->setHashAlgorithm("sha1");  // not one of ours: nothing changes
    EXPECT_TRUE(menu->checksumAction("xxh128")->isChecked());

    // Stored: a model started on the same settings has them.
    auto next = uitest::makeModel({}, settingsFile);
    EXPECT_FALSE(next->verifyByReadBack());
    EXPECT_TRUE(next->skipOffloadedTakes());
    EXPECT_EQ(next->hashAlgorithm(), "xxh128");
    next.reset();

    // The second destination through the menu.
    EXPECT_FALSE(menu->chooseSecondAction()->isEnabled());
    model->setDestinationFolder(tempFolder("Offload"));
    EXPECT_TRUE(menu->chooseSecondAction()->isEnabled());
    menu->chooseSecondAction()->trigger();
    auto* dialog = window->findChild<QFileDialog*>("secondDestinationDialog");
    ASSERT_NE(dialog, nullptr);
    const QString copy = tempFolder("Shuttle");
    dialog->selectFile(copy);
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept is protected
    QCoreApplication::processEvents();
    EXPECT_EQ(QDir(model->secondDestinationFolder()).canonicalPath(), QDir(copy).canonicalPath());
    ASSERT_TRUE(menu->removeSecondAction()->isEnabled());
    menu->removeSecondAction()->trigger();
    EXPECT_EQ(model->secondDestinationFolder(), "");
    EXPECT_FALSE(menu->removeSecondAction()->isEnabled());
    EXPECT_EQ(uitest::makeModel({}, settingsFile)->secondDestinationFolder(), "");
}

// At the minimum width, with long folder names on both buttons and a download running,
// nothing in the footer's action row overlaps or leaves the window.
TEST_F(MainWindowTest, FooterFitsTheMinimumWidthWithTwoDestinations) {
    makeWindow({false, VolumeSpace{qint64(500) << 30, qint64(1000) << 30}});
    connectTo({{"Long1.cine", 1024, 512, 400, 1000}}, {"--rate-limit", "20"});
    const QString root = tempFolder("fit");
    const QString first = root + "/Day 14 - Stage B - Splash sequence - camera A offload";
    const QString copy = root + "/Day 14 - Stage B - Splash sequence - shuttle drive copy";
    ASSERT_TRUE(QDir().mkpath(first) && QDir().mkpath(copy));
    model->setDestinationFolder(first);
    model->setSecondDestinationFolder(copy);
    model->selectAll(true);
    window->resize(MainWindow::kMinimumWidth, MainWindow::kMinimumHeight);
    model->startDownload();
    ASSERT_TRUE(model->isDownloading());
    QTest::qWait(100);
    ASSERT_EQ(window->width(), MainWindow::kMinimumWidth);

    auto placed = [&](QWidget* w) { return QRect(w->mapTo(footer(), QPoint(0, 0)), w->size()); };
    const QRect a = placed(footer()->destinationButton());
    const QRect b = placed(second());
    const QRect stop = placed(footer()->stopButton());
    const QRect download = placed(footer()->downloadButton());
    EXPECT_GE(a.width(), DestinationButton::kMinimumWidth);
    EXPECT_GE(b.width(), DestinationButton::kMinimumWidth);
    EXPECT_LT(a.right(), b.left());
    EXPECT_LT(b.right(), stop.left());
    EXPECT_LT(stop.right(), download.left());
    EXPECT_LE(download.right(), footer()->width());
    EXPECT_GE(download.width(), footer()->downloadButton()->sizeHint().width());
    EXPECT_GE(stop.width(), footer()->stopButton()->sizeHint().width());
    // The names are whole in the model and elided on the buttons.
    EXPECT_EQ(second()->nameText(), QDir(copy).dirName());
}

// (A take without a frame rate, which the simulated station does not serve, is covered by
// the text tests: no fps part and "0.00 s rec".)
TEST_F(MainWindowTest, RowTextsAndThumbnailsRepaintTheirRowOnly) {
    makeWindow();
    station = uitest::startStation(uitest::stationConfig(
        {{"Still", 256, 128, 12, 4000}, {"Moving", 256, 128, 12, 500}}));
    ASSERT_TRUE(station->ready()) << station->error();
    TakeListModel* takes = area()->listModel();
    QSignalSpy changed(takes, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(uitest::connectAndList(*model, station->address()));
    ASSERT_EQ(takes->rowCount(), 2);
    const QModelIndex still = takes->index(0);
    EXPECT_EQ(still.data(TakeListModel::DurationRole).toString(), "0.00 s rec");  // 3 ms
    EXPECT_EQ(still.data(TakeListModel::NameRole).toString(), "Still_Take01.cine");
    EXPECT_TRUE(still.data(TakeListModel::TechnicalRole).toString().startsWith(
        QString::fromUtf8("256×128 · ")));
    EXPECT_TRUE(still.data(TakeListModel::TechnicalRole).toString().contains("4000 fps · 12 frames"));
    EXPECT_EQ(takes->index(1).data(TakeListModel::DurationRole).toString(), "0.02 s rec");
    EXPECT_TRUE(takes->index(1).data(TakeListModel::TechnicalRole).toString().contains("500 fps"));

    ASSERT_TRUE(waitUntil([&] { return model->thumbnails().size() == 2; }, 30000));
    QCoreApplication::processEvents();
    int thumbnailChanges = 0;
    for (const QList<QVariant>& args : changed) {
        const QList<int> roles = args.at(2).value<QList<int>>();
        if (!roles.contains(TakeListModel::ThumbnailRole)) continue;
        ++thumbnailChanges;
        EXPECT_EQ(args.at(0).value<QModelIndex>().row(), args.at(1).value<QModelIndex>().row());
    }
    EXPECT_EQ(thumbnailChanges, 2);
    EXPECT_FALSE(takes->index(0).data(TakeListModel::ThumbnailRole).value<QImage>().isNull());
}

TEST_F(MainWindowTest, QuittingDuringADownloadAsksThenStopsCleanly) {
    makeWindow({false, VolumeSpace{qint64(500) << 30, qint64(1000) << 30}});
    connectTo({{"Long1.cine", 1024, 512, 400, 1000}}, {"--rate-limit", "20"});
    const QString folder = QString::fromStdString(testsupport::make_temp_dir("dest"));
    model->setDestinationFolder(folder);
    model->selectAll(true);
    model->startDownload();
    ASSERT_TRUE(model->isDownloading());
    ASSERT_TRUE(waitUntil([&] { return model->currentDownloadProgress() > 0; }, 30000));

    int asked = 0;
    window->setQuitConfirmation([&] { ++asked; return false; });
    EXPECT_FALSE(window->close());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(model->isDownloading());
    EXPECT_TRUE(window->isVisible());

    window->setQuitConfirmation([&] { ++asked; return true; });
    EXPECT_TRUE(window->close());
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(model->isDownloading());
    // Nothing half-written is left behind.
    EXPECT_TRUE(QDir(folder).entryList({"*.part"}, QDir::Files).isEmpty());
}

TEST_F(MainWindowTest, AboutIsOneWindowThatDoesNotKeepTheApplicationAlive) {
    makeWindow();
    window->showAbout();
    AboutWindow* first = AboutWindow::current();
    ASSERT_NE(first, nullptr);
    window->showAbout();
    EXPECT_EQ(AboutWindow::current(), first);
    int abouts = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<AboutWindow*>(w) && w->isVisible()) ++abouts;
    EXPECT_EQ(abouts, 1);
    EXPECT_EQ(first->windowTitle(), "About Reelbay");
    EXPECT_FALSE(first->testAttribute(Qt::WA_QuitOnClose));
    auto* version = first->findChild<QLabel*>("aboutVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "Version " + AppInfo::version());
    // Closing the main window takes the About window with it.
    window->close();
    ASSERT_TRUE(waitUntil([] { return AboutWindow::current() == nullptr; }, 5000));
}

TEST_F(MainWindowTest, StationTextsArePlainText) {
    makeWindow();
    for (QLabel* label : {footer()->statusLabel(), area()->selectionLabel()})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Tooltips of such texts show the markup as typed.
    const QString markup = QStringLiteral("<b>Take</b> & <img src=x>");
    const QString tip = plainToolTip(markup);
    EXPECT_FALSE(tip.contains("<b>"));
    EXPECT_TRUE(tip.contains("&lt;b&gt;Take&lt;/b&gt; &amp; &lt;img src=x&gt;"));
    EXPECT_EQ(plainToolTip(QString()), QString());
}

// A refresh renumbers the takes: while its search runs, nothing may be selected, played or
// downloaded.
TEST_F(MainWindowTest, RefreshDisablesDownloadSelectionAndPlay) {
    makeWindow();
    connectTo(kThreeTakes);
    model->setDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("dest")));
    model->selectAll(true);
    QCoreApplication::processEvents();
    ASSERT_TRUE(footer()->downloadButton()->isEnabled());

    // The station is gone from its address: the search lasts a while, the list stays.
    station->stop();
    QTest::mouseClick(header()->connectButton(), Qt::LeftButton);
    ASSERT_TRUE(model->isConnecting());
    EXPECT_EQ(area()->page(), ClipArea::Page::List);  // the list stays while searching
    EXPECT_FALSE(footer()->downloadButton()->isEnabled());
    EXPECT_FALSE(area()->selectAllBox()->isEnabled());
    EXPECT_FALSE(area()->listModel()->isInteractive());
    const QList<bool> before = selection();
    QSignalSpy playing(model.get(), &CineManager::playingClipChanged);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowGeometry(0).name.center());
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, rowGeometry(1).name.center());
    EXPECT_EQ(selection(), before);
    EXPECT_EQ(playing.count(), 0);

    // Between the two attempts of the search.
    ASSERT_TRUE(waitUntil([&] { return !model->isConnecting(); }, 30000));
    if (model->status().isConnecting()) {
        EXPECT_FALSE(area()->listModel()->isInteractive());
        EXPECT_FALSE(footer()->downloadButton()->isEnabled());
    }
    ASSERT_TRUE(waitUntil([&] { return model->status().isError(); }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(model->clips().size(), 3);
    EXPECT_TRUE(area()->listModel()->isInteractive());
    EXPECT_TRUE(area()->selectAllBox()->isEnabled());
    EXPECT_TRUE(footer()->downloadButton()->isEnabled());
}

// Replies written a byte at a time: reading eight takes lasts about a second.
const std::vector<std::string> kSlowReplies = {"--fault", "split=1"};

std::vector<uitest::Take> eightTakes() {
    std::vector<uitest::Take> takes;
    for (int i = 0; i < 8; ++i)
        takes.push_back({"Take" + std::to_string(i) + ".cine"});
    return takes;
}

// A station being read is not an empty magazine: the spinner and "Reading the take list..."
// until the list arrives, and a refresh keeps the list usable while the header spins.
TEST_F(MainWindowTest, ReadingTheTakeListNeverShowsTheEmptyState) {
    makeWindow();
    recordPages();
    station = uitest::startStation(uitest::stationConfig(eightTakes()), kSlowReplies);
    ASSERT_TRUE(station->ready()) << station->error();
    model->setIpAddress(QString::fromStdString(station->address()));
    model->connectToStation(true, false);
    ASSERT_TRUE(waitUntil(
        [&] { return model->status().isConnected() || model->status().isError(); }, 30000));
    ASSERT_TRUE(model->isReadingClips());
    QCoreApplication::processEvents();
    EXPECT_EQ(area()->page(), ClipArea::Page::Reading);
    EXPECT_TRUE(clipAreaTexts().contains("Reading the take list..."))
        << clipAreaTexts().join("|").toStdString();
    EXPECT_FALSE(clipAreaTexts().contains("No clips yet"));
    EXPECT_FALSE(visible(area()->emptyConnectButton()));
    EXPECT_FALSE(visible(window->deviceStrip()));
    EXPECT_TRUE(visible(header()->spinner()));
    EXPECT_EQ(header()->connectButton()->text(), "");
    EXPECT_EQ(footer()->statusLabel()->text(), "Reading clip list...");

    ASSERT_TRUE(waitUntil([&] { return !model->isReadingClips(); }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(model->clips().size(), 8);
    EXPECT_EQ(area()->page(), ClipArea::Page::List);
    EXPECT_EQ(pages, (QList<ClipArea::Page>{ClipArea::Page::Empty, ClipArea::Page::Searching,
                                            ClipArea::Page::Reading, ClipArea::Page::List}));
    EXPECT_FALSE(visible(header()->spinner()));
    EXPECT_EQ(header()->connectButton()->text(), "Refresh");

    // Refresh: once the search is over, the list stays and stays usable while it is read
    // again; the header's button spins until then.
    QTest::mouseClick(header()->connectButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] {
            return (model->isReadingClips() && !model->isConnecting()) || model->status().isError();
        },
        30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(area()->page(), ClipArea::Page::List);
    EXPECT_TRUE(area()->listModel()->isInteractive());
    EXPECT_TRUE(area()->selectAllBox()->isEnabled());
    EXPECT_TRUE(visible(header()->spinner()));
    EXPECT_EQ(header()->connectButton()->text(), "");
    EXPECT_TRUE(header()->connectButton()->isEnabled());  // disabled only while searching
    ASSERT_TRUE(waitUntil([&] { return !model->isReadingClips(); }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(pages.last(), ClipArea::Page::List);
    EXPECT_EQ(pages.size(), 4);  // the list never left
    EXPECT_FALSE(visible(header()->spinner()));
    EXPECT_EQ(header()->connectButton()->text(), "Refresh");
}

TEST_F(MainWindowTest, EmptyMagazineShowsNoClipsYetAfterTheRead) {
    makeWindow();
    recordPages();
    std::vector<std::string> args = kSlowReplies;
    args.insert(args.end(), {"--fault", "err-path=mag.takes"});
    connectTo(kThreeTakes, args);
    ASSERT_FALSE(model->isReadingClips());
    EXPECT_TRUE(model->clips().isEmpty());
    EXPECT_EQ(area()->page(), ClipArea::Page::Empty);
    EXPECT_EQ(pages, (QList<ClipArea::Page>{ClipArea::Page::Empty, ClipArea::Page::Searching,
                                            ClipArea::Page::Reading, ClipArea::Page::Empty}));
    EXPECT_TRUE(clipAreaTexts().contains("No clips yet"));
    EXPECT_FALSE(clipAreaTexts().contains("Reading the take list..."));
    EXPECT_TRUE(visible(area()->emptyConnectButton()));
    EXPECT_FALSE(visible(header()->spinner()));
    EXPECT_EQ(header()->connectButton()->text(), "Refresh");
}

// A tmpfs of its own: a drive other than the one the temporary folders sit on.
class TmpfsDrive {
  public:
    TmpfsDrive() : dir_(testsupport::make_temp_dir("drive")) {
        // Room for the takes and the reserve a run keeps free; tmpfs only uses what it holds.
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=4g") == 0;
    }
    ~TmpfsDrive() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    QString folder(const char* name) const {
        const QString path = QDir(QString::fromStdString(dir_)).filePath(QLatin1String(name));
        QDir().mkpath(path);
        return path;
    }

  private:
    std::string dir_;
    bool mounted_ = false;
};

// The CineMag card says whether the magazine may be erased: what is missing while copies
// share a drive, then safe in green once a second drive holds them; the Offload menu's
// count of copies moves the verdict.
TEST_F(MainWindowTest, MagazineCardShowsWhetherItIsSafeToErase) {
    TmpfsDrive drive;
    if (!drive.mounted()) {
        if (qgetenv("REELBAY_REQUIRE_TESTNET") == "1") GTEST_FAIL() << "cannot mount a tmpfs";
        GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
    }
    makeWindow({false, VolumeSpace{qint64(500) << 30, qint64(1000) << 30}});
    connectTo({{"Alpha"}, {"Bravo"}});
    InfoCard* card = window->deviceStrip()->magazineCard();
    model->setDestinationFolder(tempFolder("first"));
    model->setSecondDestinationFolder(tempFolder("beside"));
    ASSERT_NO_FATAL_FAILURE(downloadRows({0, 1}));
    ASSERT_TRUE(waitUntil([&] { return card->note().startsWith("Not yet"); }));
    EXPECT_EQ(card->note(),
              "Not yet: 2 takes have 1 verified copy (both copies are on the same "
              "drive)");
    // The whole verdict first (the card may shorten it), then the takes lacking copies.
    EXPECT_TRUE(card->noteToolTip().startsWith(card->note() + "\n"));
    EXPECT_TRUE(card->noteToolTip().contains(model->clips()[0].name));
    EXPECT_TRUE(card->noteToolTip().contains(model->clips()[1].name));

    model->setSecondDestinationFolder(drive.folder("shuttle"));
    ASSERT_NO_FATAL_FAILURE(downloadRows({0, 1}));
    const QString safe = "Safe to erase: every take has 2 verified copies on separate drives";
    ASSERT_TRUE(waitUntil([&] { return card->note() == safe; })) << card->note().toStdString();
    EXPECT_EQ(card->noteToolTip(), safe);

    // The menu's count of copies: three are not there yet, one is.
    const struct {
        int copies;
        const char* note;
    } counts[] = {{3, "Not yet: 2 takes have 2 verified copies"},
                  {1, "Safe to erase: every take has 1 verified copy"},
                  {2, "Safe to erase: every take has 2 verified copies on separate drives"}};
    for (const auto& c : counts) {
        QAction* item = nullptr;
        for (QAction* a : offloadMenu()->copiesToEraseMenu()->actions())
            if (a->data().toInt() == c.copies) item = a;
        ASSERT_NE(item, nullptr);
        item->trigger();
        EXPECT_EQ(model->copiesToErase(), c.copies);
        EXPECT_TRUE(waitUntil([&] { return card->note() == c.note; }))
            << card->note().toStdString();
        EXPECT_TRUE(item->isChecked());
    }
    auto stored = uitest::makeModel({}, settingsFile);
    EXPECT_EQ(stored->copiesToErase(), 2) << "kept for the next start";
}

// Receives what the window asks the desktop to open.
class OpenedUrls : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// Offload > Make Report for Destination… writes the report of a chosen folder from its
// record and opens it; a folder without a record says so.
TEST_F(MainWindowTest, MakeReportForDestination) {
    makeWindow({false, VolumeSpace{qint64(500) << 30, qint64(1000) << 30}});
    connectTo(kThreeTakes);
    const QString dest = tempFolder("made");
    model->setDestinationFolder(dest);
    ASSERT_NO_FATAL_FAILURE(downloadRows({1}));
    ASSERT_TRUE(QDir(QDir(dest).filePath("reports")).removeRecursively());
    OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    auto* make = window->findChild<QAction*>(QStringLiteral("makeReportAction"));
    ASSERT_NE(make, nullptr);
    // Answers the message that may follow the chooser.
    QTimer answerer;
    QString message;
    answerer.setInterval(20);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            message = box->text();
            box->accept();
        }
    });
    answerer.start();
    // Chooses FOLDER in the window's chooser, as a user confirming it would.
    auto chooseForReport = [&](const QString& folder) {
        make->trigger();
        auto* chooser = window->findChild<QFileDialog*>(QStringLiteral("makeReportDialog"));
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
        emit chooser->fileSelected(folder);
        chooser->close();
        QCoreApplication::processEvents();
    };
    ASSERT_NO_FATAL_FAILURE(chooseForReport(dest));
    ASSERT_EQ(opened.urls.size(), 1) << message.toStdString();
    const QString html = opened.urls[0].toLocalFile();
    EXPECT_EQ(QFileInfo(html).absolutePath(), QDir(dest).absoluteFilePath("reports"));
    QFile page(html);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_TRUE(page.readAll().contains(model->clips()[1].name.toUtf8()));
    EXPECT_EQ(QDir(QDir(dest).filePath("reports")).entryList({"*.pdf"}, QDir::Files).size(), 1);

    // The reason is said, nothing opened (it starts with the folder's path too).
    ASSERT_NO_FATAL_FAILURE(chooseForReport(tempFolder("empty")));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_TRUE(message.contains("no offload record")) << message.toStdString();
    EXPECT_EQ(opened.urls.size(), 1);
}

}  // namespace

#include "main_window_test.moc"
