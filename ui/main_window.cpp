/*
 * Assembles the main window around one CineManager. That is the manager passed in, or one created
 * and owned by the window. It stacks the header, the fast transfer banner, the device strip, the
 * clip area and the footer with thin dividers, builds the menus, and sets the tab order and
 * shortcuts. Manager signals drive the rest: station and clip changes show or hide the strip, a
 * playing clip opens the player, and a run's end may send a desktop notification. Closing while a
 * download runs asks first and stops the download before the window goes away.
 */
#include "main_window.h"

#include "folder_chooser.h"

#include "about_window.h"
#include "app_style.h"
#include "cine_manager.h"
#include "clip_area.h"
#include "device_strip.h"
#include "export_dialog.h"
#include "fast_transfer_banner.h"
#include "footer_bar.h"
#include "header_bar.h"
#include "icons.h"
#include "offload_controller.h"
#include "offload_menu.h"
#include "platform/desktop_notifier.h"
#include "production_details_dialog.h"
#include "production_details_model.h"
#include "report_document.h"
#include "take_list_model.h"
#include "take_list_view.h"
#include "texts.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QUrl>
#include <QDialog>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QMessageBox>
#include <QShortcut>
#include <QVBoxLayout>

#if __has_include("player_window.h")
#include "player_window.h"
// The macro is set only when player_window.h can be included; openPlayerIfNeeded picks its branch
// on it.
#define REELBAY_HAS_PLAYER_WINDOW 1
#endif

namespace {

// A 1-pixel line filled with a fixed colour through the palette's Window role, which
// autoFillBackground paints.
QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, QColor(0x2c, 0x2d, 0x33));
    line->setPalette(palette);
    return line;
}

}  // namespace

MainWindow::MainWindow(CineManager* manager, QWidget* parent)
    : QMainWindow(parent), manager_(manager ? manager : new CineManager(this)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(texts::kAppName);
    setWindowIcon(icons::appIcon());
    // screen() can be null, for example before the window is placed; the default size then stands
    // in for the available area.
    const QSize available = screen() ? screen()->availableGeometry().size()
                                     : QSize(kDefaultWidth, kDefaultHeight);
    setMinimumSize(minimumSizeOn(available));
    resize(firstSizeOn(available));

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new HeaderBar(manager_, central);
    banner_ = new FastTransferBanner(manager_, central);
    topDivider_ = divider(central);
    strip_ = new DeviceStrip(manager_, central);
    stripDivider_ = divider(central);
    clipArea_ = new ClipArea(manager_, central);
    footer_ = new FooterBar(manager_, central);
    column->addWidget(header_);
    column->addWidget(banner_);
    column->addWidget(topDivider_);
    column->addWidget(strip_);
    column->addWidget(stripDivider_);
    column->addWidget(clipArea_, 1);
    // This divider is never hidden, so no member keeps it.
    column->addWidget(divider(central));
    column->addWidget(footer_);
    setCentralWidget(central);
    buildMenus();

    // The strip depends on both the station and its clip list, so either change rechecks it.
    connect(manager_, &CineManager::stationChanged, this, &MainWindow::refreshStrip);
    connect(manager_, &CineManager::clipsChanged, this, &MainWindow::refreshStrip);
    connect(manager_, &CineManager::playingClipChanged, this, &MainWindow::openPlayerIfNeeded);
    connect(manager_, &CineManager::runEnded, this, &MainWindow::announceRunEnd);
    connect(clipArea_->listView(), &TakeListView::exportRequested, this,
            [this](qint64 clipId) { ExportDialog::openFor(manager_, clipId, this); });
    // Sets the strip's visibility for the state the manager already holds.
    refreshStrip();

    // Tab order follows the window from top to bottom.
    QWidget::setTabOrder(header_->addressField(), header_->connectButton());
    QWidget::setTabOrder(header_->connectButton(), clipArea_->selectAllBox());
    QWidget::setTabOrder(clipArea_->selectAllBox(), clipArea_->filterField());
    QWidget::setTabOrder(clipArea_->filterField(), clipArea_->listView());
    QWidget::setTabOrder(clipArea_->listView(), footer_->destinationButton());
    QWidget::setTabOrder(footer_->destinationButton(), footer_->secondDestinationButton());
    QWidget::setTabOrder(footer_->secondDestinationButton(), footer_->stopButton());
    QWidget::setTabOrder(footer_->stopButton(), footer_->downloadButton());

    // Keyboard: select every take, and start the download.
    auto* selectAll = new QShortcut(QKeySequence::SelectAll, this);
    connect(selectAll, &QShortcut::activated, this, [this] {
        // Select All is ignored while the manager is busy, matching the list's own locking.
        if (!manager_->isBusy()) manager_->selectAll(true);
    });
    auto* download = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_D), this);
    connect(download, &QShortcut::activated, this, [this] {
        // Ctrl+D clicks the footer's button only when it is enabled, so the shortcut obeys the
        // same rules as the button.
        if (footer_->downloadButton()->isEnabled()) footer_->downloadButton()->click();
    });
}

MainWindow::~MainWindow() = default;

namespace {
// Writes the report of folder into folder/reports. True with the web page's path in
// result, or false with why not (which may start with a path too).
bool make_folder_report(const QString& folder, QString& result) {
    // folder_report takes the folder as bytes in the file system's encoding, and the written path
    // is decoded back the same way.
    reelbay::report::OffloadReport report;
    std::string error;
    if (!reelbay::report::folder_report(QFile::encodeName(folder).toStdString(), report, error)) {
        result = QString::fromStdString(error);
        return false;
    }
    std::vector<std::string> errors;
    const auto written = reelbay::report::write_destination_reports(report, errors);
    // With no report written, the first collected error explains why; if none was collected, the
    // folder held no offloaded take.
    if (written.empty()) {
        result = errors.empty() ? QStringLiteral("The folder holds no offloaded take.")
                                : QString::fromStdString(errors.front());
        return false;
    }
    // Only the first written path is returned, even when several reports were written.
    result = QFile::decodeName(written.front().c_str());
    return true;
}
}  // namespace

QSize MainWindow::minimumSizeOn(const QSize& available) {
    // The minimum is capped at the available area, so it never asks for more than the screen has.
    return QSize(kMinimumWidth, kMinimumHeight).boundedTo(available);
}

QSize MainWindow::firstSizeOn(const QSize& available) {
    // Room for the window's frame and title bar, which the available area does not leave.
    const QSize room = (available - QSize(16, 48)).expandedTo(minimumSizeOn(available));
    return QSize(kDefaultWidth, kDefaultHeight).boundedTo(room);
}

void MainWindow::buildMenus() {
    QMenu* app = menuBar()->addMenu(QLatin1Char('&') + texts::kAppName);
    QAction* about = app->addAction(QStringLiteral("About ") + texts::kAppName);
    // The menu roles let Qt move About and Quit to the platform's application menu where there is
    // one.
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &MainWindow::showAbout);
    app->addSeparator();
    QAction* quit = app->addAction(QStringLiteral("Quit ") + texts::kAppName);
    quit->setMenuRole(QAction::QuitRole);
    quit->setShortcut(QKeySequence::Quit);
    // Quit goes through close, so closeEvent's download question applies to it too.
    connect(quit, &QAction::triggered, this, &QWidget::close);

    // The menu receives a callback to the footer's second-folder chooser, so both places open the
    // same dialog.
    offloadMenu_ = new OffloadMenu(manager_, [this] { footer_->chooseSecondFolder(); }, this);
    offloadMenu_->setTitle(QStringLiteral("&Offload"));
    menuBar()->addMenu(offloadMenu_);
    addProofItems(offloadMenu_);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    compactRows_ = view->addAction(QStringLiteral("&Compact Rows"));
    compactRows_->setObjectName(QStringLiteral("compactRowsAction"));
    compactRows_->setCheckable(true);
    connect(compactRows_, &QAction::toggled, this,
            [this](bool on) { clipArea_->listModel()->setCompact(on); });
    // F10 opens the menu bar, as desktops expect.
    auto* openMenus = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(openMenus, &QShortcut::activated, this, [this] {
        // With no menus there is no action to activate, so F10 does nothing.
        if (menuBar()->actions().isEmpty()) return;
        menuBar()->setFocus(Qt::MenuBarFocusReason);
        menuBar()->setActiveAction(menuBar()->actions().first());
    });
}

void MainWindow::announceRunEnd(const QString& summaryLine, const QString& reportPath) {
    // Nothing is announced while the window is active, since the user sees the result there.
    if (isActiveWindow()) return;
    // The notifier is created on the first announcement and found again by its object name
    // afterwards, so its report-opening connection is made once.
    auto* notifier = findChild<DesktopNotifier*>(QStringLiteral("desktopNotifier"));
    if (!notifier) {
        notifier = new DesktopNotifier(QDBusConnection::sessionBus(), this);
        notifier->setObjectName(QStringLiteral("desktopNotifier"));
        connect(notifier, &DesktopNotifier::openReportRequested, this, [](const QString& path) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        });
    }
    notifier->notify(texts::kAppName, summaryLine, reportPath);
    // alert draws attention to the inactive window, in addition to the desktop notification.
    QApplication::alert(this);
}

// The production details every offload records, and a report of a destination made from
// what it holds.
void MainWindow::addProofItems(QMenu* menu) {
    // The details model is created once here and read from the manager's settings file; the edit
    // dialog works on that same instance each time.
    auto* details = new ProductionDetailsModel(manager_->settingsFile(), this);
    details->setObjectName(QStringLiteral("productionDetails"));
    menu->addSeparator();
    QAction* edit = menu->addAction(QStringLiteral("Production Details…"));
    edit->setObjectName(QStringLiteral("productionDetailsAction"));
    connect(edit, &QAction::triggered, this, [this, details] {
        ProductionDetailsDialog dialog(details, this);
        dialog.exec();
    });
    QAction* report = menu->addAction(QStringLiteral("Make Report for Destination…"));
    report->setObjectName(QStringLiteral("makeReportAction"));
    // The chooser starts at the current destination; a made report opens in the default viewer,
    // and otherwise the reason is shown as a warning.
    connect(report, &QAction::triggered, this, [this] {
        openFolderChooser(this, QStringLiteral("makeReportDialog"),
                          QStringLiteral("Make Report for Destination"),
                          manager_->destinationFolder(), this, [this](const QString& folder) {
                              QString result;
                              if (make_folder_report(folder, result))
                                  QDesktopServices::openUrl(QUrl::fromLocalFile(result));
                              else
                                  QMessageBox::warning(this, QStringLiteral("No Report"), result);
                          });
    });
}

void MainWindow::showAbout() { AboutWindow::showSingle(this); }

void MainWindow::refreshStrip() {
    // The strip shows only with a station that has at least one clip, and its divider follows it.
    const bool show = manager_->hasStation() && !manager_->clips().isEmpty();
    strip_->setVisible(show);
    stripDivider_->setVisible(show);
}

void MainWindow::openPlayerIfNeeded() {
    // Only one player window exists at a time; a new playing clip while one is open does not open
    // another.
    if (!manager_->hasPlayingClip() || player_) return;
#ifdef REELBAY_HAS_PLAYER_WINDOW
    auto* player = new PlayerWindow(manager_, manager_->playingClip(), this);
    // The player deletes itself when closed, and player_ is then checked again here before opening
    // the next one.
    player->setAttribute(Qt::WA_DeleteOnClose);
    player_ = player;
    player->open();
#else
    // Built without the player window: nothing can play, so give the take back.
    manager_->playerClosed();
#endif
}

bool MainWindow::askToStopDownload() {
    // A set confirmQuit_ callback answers in place of the dialog.
    if (confirmQuit_) return confirmQuit_();
    QMessageBox box(QMessageBox::Question, texts::kAppName,
                    QStringLiteral("A download is running."), QMessageBox::NoButton, this);
    box.setInformativeText(
        QStringLiteral("Stop it and quit? The take being downloaded can be resumed: download "
                       "it again into the same folder and it continues where it stopped."));
    QPushButton* stop = box.addButton(QStringLiteral("Stop and Quit"), QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(QStringLiteral("Keep Downloading"), QMessageBox::RejectRole);
    // Return and Escape keep the download: a stopped take has to be resumed later.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    keep->setFocus();
    box.exec();
    // Only the Stop button returns true; Escape or closing the box counts as keeping the download.
    return box.clickedButton() == stop;
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Short windows keep their room for the takes.
    strip_->setFolded(height() < kFoldCardsBelowHeight);
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Back in the window: a copy may have been deleted meanwhile, so the marks are read again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() &&
        !manager_->isDownloading())
        manager_->offload()->recheckMarks();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Without a running download the window closes at once; with one, a refused question ignores
    // the close event and the window stays open.
    if (manager_->isDownloading()) {
        if (!askToStopDownload()) {
            event->ignore();
            return;
        }
        // Stop cleanly: the running take ends and its part file is closed, kept for
        // resuming, before the model goes away.
        manager_->stopAndWait(30000);
    }
    // Open player and About windows are closed too, so that none outlives the main window.
    if (player_) player_->close();
    if (AboutWindow* about = AboutWindow::current()) about->close();
    event->accept();
}
