/*
 * Builds and updates the footer of the main window from a CineManager. DestinationButton is a push
 * button whose child labels show a folder symbol, a name and free space. FooterBar lays out a
 * progress card, two destination buttons, Stop and Download, and a status row. The constructor
 * sends button clicks to the manager and connects many manager, offload and exporter signals to
 * refresh or refreshProgress, so the display is rebuilt from the manager's state each time rather
 * than tracked step by step. refresh recomputes visibility and enabled states, then calls
 * refreshLastRun, the two destination refreshes and refreshProgress in that order.
 */
#include "footer_bar.h"

#include "app_info.h"
#include "app_style.h"
#include "cine_manager.h"
#include "export_controller.h"
#include "folder_chooser.h"
#include "formatting.h"
#include "icons.h"
#include "offload_controller.h"
#include "shapes.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <functional>

namespace {

// Creates a plain-text label in the given font and colour, so folder names and status messages are
// never read as rich-text markup. The colour goes into the label's palette as WindowText rather
// than into a style sheet.
QLabel* makeLabel(const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// Creates a square label holding a symbol pixmap drawn at the parent's device pixel ratio, fixed
// at size by size so rows line up; for example, 14 gives a 14×14 label.
QLabel* symbolLabel(icons::Symbol symbol, int size, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(icons::pixmap(symbol, size, colour, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

}  // namespace

// Lays out the symbol, a two-line text column (name over free space) and a hidden clear control in
// one row. The fixed 46 px height matches Stop and Download in the footer's action row.
DestinationButton::DestinationButton(QWidget* parent) : QPushButton(parent) {
    setObjectName(QStringLiteral("destinationButton"));
    setMinimumWidth(kMinimumWidth);
    setFixedHeight(46);
    // Shrinks to its minimum (names elide) when the footer is narrow.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 14, 4);
    row->setSpacing(10);
    symbol_ = symbolLabel(icons::Symbol::Folder, 20, appstyle::accent(), this);
    // Clicks pass through the symbol and both text labels to the button itself, so the whole face
    // triggers clicked. Only clear_ takes its own clicks.
    symbol_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    name_ = new ElidedLabel(this);
    name_->setFont(appstyle::font(appstyle::kBodySize, QFont::DemiBold));
    // Folders on set often share a long prefix ("Day 14 - Card A", "Day 14 - Card B").
    name_->setElideMode(Qt::ElideMiddle);
    free_ = new ElidedLabel(this);
    free_->setFont(appstyle::font(appstyle::kSmallestSize));
    free_->setTextColour(appstyle::secondaryText());
    for (QWidget* w : {static_cast<QWidget*>(name_), static_cast<QWidget*>(free_)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    lines->addWidget(name_);
    lines->addWidget(free_);
    row->addLayout(lines, 1);
    clear_ = new QToolButton(this);
    clear_->setObjectName(QStringLiteral("clearDestinationButton"));
    clear_->setAutoRaise(true);
    // Takes no focus, so keyboard tabbing stops on the destination button and not on its inner
    // remove control.
    clear_->setFocusPolicy(Qt::NoFocus);
    clear_->setIcon(icons::icon(icons::Symbol::Clear, appstyle::secondaryText()));
    clear_->setIconSize(QSize(12, 12));
    clear_->setFixedSize(20, 20);
    clear_->setCursor(Qt::ArrowCursor);
    clear_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 10px; background: transparent; }"
                       "QToolButton:hover { background: rgba(255,255,255,30); }"
                       "QToolButton:pressed { background: rgba(255,255,255,50); }"));
    // Stays hidden until setClearable(true). sizeHint adds its width only while it is visible.
    clear_->hide();
    row->addWidget(clear_, 0, Qt::AlignVCenter);
    // A click on the inner control is reported as clearRequested, separate from the button's own
    // clicked, so the footer can remove the folder instead of opening the chooser.
    connect(clear_, &QToolButton::clicked, this, &DestinationButton::clearRequested);
}

// Sets both text lines and derives the tooltip and accessible text from them. An empty freeSpace
// hides the second line so the name stands alone. With role "Destination" and name "Card A", the
// accessible name becomes "Destination: Card A".
void DestinationButton::setLines(const QString& name, const QString& freeSpace) {
    name_->setText(name);
    free_->setText(freeSpace);
    free_->setVisible(!freeSpace.isEmpty());
    setToolTip(plainToolTip(name));
    // The text is in child labels: the button names itself for screen readers.
    setAccessibleName(accessibleRole_.isEmpty() ? name
                                                : accessibleRole_ + QStringLiteral(": ") + name);
    setAccessibleDescription(freeSpace);
    // The text widths feed sizeHint, so the layout must be told to ask for the size again.
    updateGeometry();
}

void DestinationButton::setSymbol(icons::Symbol symbol, const QColor& colour) {
    symbol_->setPixmap(icons::pixmap(symbol, 20, colour, devicePixelRatioF()));
}

void DestinationButton::setPlaceholder(bool placeholder) {
    // The look is switched only when the state changes. refreshSecondDestination calls this on
    // every refresh, and this avoids resetting the font and relayouting each time.
    if (placeholder == placeholder_) return;
    placeholder_ = placeholder;
    name_->setFont(
        appstyle::font(appstyle::kBodySize, placeholder ? QFont::Normal : QFont::DemiBold));
    name_->setTextColour(placeholder ? appstyle::secondaryText() : appstyle::primaryText());
    updateGeometry();
}

void DestinationButton::setClearable(bool clearable, const QString& toolTip) {
    clear_->setVisible(clearable);
    clear_->setToolTip(toolTip);
    // Screen readers get the tooltip as the control's name, or "Remove" when no tooltip is given.
    clear_->setAccessibleName(toolTip.isEmpty() ? QStringLiteral("Remove") : toolTip);
    updateGeometry();
}

QString DestinationButton::nameText() const {
    return name_->text();
}
QString DestinationButton::freeText() const {
    // Reports what is on screen: empty while the free-space line is hidden.
    return free_->isHidden() ? QString() : free_->text();
}

// Width is the left margin (12), the symbol (20) and spacing (10), plus the wider text line, the
// clear control and its 10 px gap when shown, and 16 more at the right, clamped to 180..340. For a
// 150 px name with the control hidden, 12+20+10+150+16 = 208; a 400 px name gives 340. Height is
// at least 44.
QSize DestinationButton::sizeHint() const {
    const int text = qMax(name_->sizeHint().width(), free_->sizeHint().width());
    const int clear = clear_->isHidden() ? 0 : clear_->width() + 10;
    return QSize(qBound(kMinimumWidth, 12 + 20 + 10 + text + clear + 16, 340),
                 qMax(44, layout()->sizeHint().height()));
}

// Lets the layout squeeze the button down to kMinimumWidth at its normal height, with the labels
// eliding instead of the footer growing.
QSize DestinationButton::minimumSizeHint() const {
    return QSize(kMinimumWidth, sizeHint().height());
}

// Builds three rows from top to bottom: the progress card, the action row and the status row. It
// then connects signals and ends with refresh(), so the first paint shows the manager's current
// state rather than the defaults set here.
FooterBar::FooterBar(CineManager* manager, QWidget* parent) : QWidget(parent), manager_(manager) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 8);
    column->setSpacing(10);

    // Progress card.
    progressCard_ = new RoundedCard(this);
    progressCard_->setObjectName(QStringLiteral("progressCard"));
    progressCard_->setColours(appstyle::withOpacity(appstyle::accent(), 0.10), Qt::transparent);
    progressCard_->setRadius(10);
    progressCard_->setAccessibleName(QStringLiteral("Download progress"));
    auto* card = new QVBoxLayout(progressCard_);
    card->setContentsMargins(12, 12, 12, 12);
    card->setSpacing(7);
    auto* top = new QHBoxLayout;
    progressMessage_ = new ElidedLabel(progressCard_);
    progressMessage_->setFont(appstyle::font(appstyle::kBodySize, QFont::Medium));
    percent_ = makeLabel(appstyle::font(appstyle::kBodySize, QFont::DemiBold),
                         appstyle::primaryText(), progressCard_);
    top->addWidget(progressMessage_, 1);
    top->addWidget(percent_);
    card->addLayout(top);
    bar_ = new QProgressBar(progressCard_);
    // The bar counts in thousandths of the fraction, so 0.4237 shows as 423 and steps stay finer
    // than whole percents.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    bar_->setStyleSheet(
        QStringLiteral(
            "QProgressBar { border: none; border-radius: 3px; background: rgba(255,255,255,28); }"
            "QProgressBar::chunk { border-radius: 3px; background: %1; }")
            .arg(appstyle::accent().name()));
    card->addWidget(bar_);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(6);
    const QFont small = appstyle::font(appstyle::kSmallSize);
    transferred_ = makeLabel(small, appstyle::secondaryText(), progressCard_);
    bottom->addWidget(transferred_);
    stall_ = makeLabel(appstyle::font(appstyle::kSmallSize, QFont::DemiBold),
                       appstyle::connectingColour(), progressCard_);
    stall_->setObjectName(QStringLiteral("stallNotice"));
    // refreshProgress shows it only while the download progress reports a stall.
    stall_->hide();
    bottom->addSpacing(10);
    bottom->addWidget(stall_);
    runFigures_ = new ElidedLabel(progressCard_);
    runFigures_->setFont(small);
    runFigures_->setTextColour(appstyle::secondaryText());
    runFigures_->setObjectName(QStringLiteral("runProgress"));
    // refreshProgress shows it only when the offload reports a run total above zero.
    runFigures_->hide();
    bottom->addSpacing(10);
    bottom->addWidget(runFigures_);
    bottom->addStretch(1);
    rates_ = new QWidget(progressCard_);
    auto* rates = new QHBoxLayout(rates_);
    rates->setContentsMargins(0, 0, 0, 0);
    rates->setSpacing(6);
    rates->addWidget(
        symbolLabel(icons::Symbol::Speedometer, 14, appstyle::secondaryText(), rates_));
    speed_ = makeLabel(small, appstyle::secondaryText(), rates_);
    rates->addWidget(speed_);
    rates->addSpacing(12);
    rates->addWidget(symbolLabel(icons::Symbol::Clock, 14, appstyle::secondaryText(), rates_));
    remaining_ = makeLabel(small, appstyle::secondaryText(), rates_);
    rates->addWidget(remaining_);
    // While copies are read back the read-outs say which take's ("verifying 2 of 6").
    verifying_ = new QWidget(progressCard_);
    verifying_->setObjectName(QStringLiteral("verifyingReadout"));
    auto* verifying = new QHBoxLayout(verifying_);
    verifying->setContentsMargins(0, 0, 0, 0);
    verifying->setSpacing(6);
    verifying->addWidget(symbolLabel(icons::Symbol::Verify, 14, appstyle::accent(), verifying_));
    verifyingText_ = makeLabel(appstyle::font(appstyle::kSmallSize, QFont::DemiBold),
                               appstyle::primaryText(), verifying_);
    verifying->addWidget(verifyingText_);
    verifyPercent_ = makeLabel(small, appstyle::secondaryText(), verifying_);
    verifyPercent_->setObjectName(QStringLiteral("verifyPercent"));
    verifying->addWidget(verifyPercent_);
    verifying->addSpacing(12);
    // Starts hidden. refreshProgress shows it while a download is in its verifying phase and hides
    // it on the export and idle paths.
    verifying_->hide();
    bottom->addWidget(verifying_);
    // Added after the verifying read-out so it sits to its right; the stretch added earlier pushes
    // both to the card's right edge.
    bottom->addWidget(rates_);
    card->addLayout(bottom);
    column->addWidget(progressCard_);

    // Action row.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    destination_ = new DestinationButton(this);
    destination_->setAccessibleRole(QStringLiteral("Destination"));
    actions->addWidget(destination_);
    second_ = new DestinationButton(this);
    second_->setObjectName(QStringLiteral("secondDestinationButton"));
    // Its right-click menu comes from showSecondDestinationMenu through
    // customContextMenuRequested.
    second_->setContextMenuPolicy(Qt::CustomContextMenu);
    second_->setAccessibleRole(QStringLiteral("Second destination"));
    actions->addWidget(second_);
    // The stretch pushes Stop and Download to the right edge while the destination buttons stay on
    // the left.
    actions->addStretch(1);
    stop_ = new QPushButton(icons::icon(icons::Symbol::Stop, appstyle::primaryText()),
                            QStringLiteral("Stop"), this);
    stop_->setObjectName(QStringLiteral("stopButton"));
    stop_->setMinimumWidth(70);
    stop_->setFixedHeight(46);
    stop_->setIconSize(QSize(14, 14));
    actions->addWidget(stop_);
    download_ = new QPushButton(this);
    download_->setObjectName(QStringLiteral("downloadButton"));
    download_->setProperty("prominent", true);
    download_->setIcon(icons::icon(icons::Symbol::Download, QColor(0x1b, 0x14, 0x08)));
    download_->setIconSize(QSize(18, 18));
    download_->setMinimumWidth(160);
    download_->setFixedHeight(46);
    download_->setFont(appstyle::font(appstyle::kBodySize + 1, QFont::DemiBold));
    actions->addWidget(download_);
    column->addLayout(actions);

    // Status line.
    auto* status = new QHBoxLayout;
    status->setSpacing(6);
    status->addWidget(symbolLabel(icons::Symbol::Info, 14, appstyle::secondaryText(), this), 0,
                      Qt::AlignTop);
    status_ = makeLabel(appstyle::font(appstyle::kSmallSize), appstyle::secondaryText(), this);
    status_->setObjectName(QStringLiteral("statusLine"));
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Caps the status text at two lines; for example, a 16 px line spacing gives 34 px. The full
    // text remains in the tooltip that refreshLastRun builds.
    status_->setMaximumHeight(status_->fontMetrics().lineSpacing() * 2 + 2);
    // Ignored horizontally, so a long message wraps within the space it is given instead of
    // widening the footer.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->addWidget(status_, 1);
    // After a run that could not save every take: a run of just those.
    retry_ = new QPushButton(icons::icon(icons::Symbol::Download, appstyle::primaryText()),
                             QStringLiteral("Retry Failed"), this);
    retry_->setObjectName(QStringLiteral("retryFailedButton"));
    retry_->setIconSize(QSize(12, 12));
    retry_->setFont(appstyle::font(appstyle::kSmallSize));
    status->addWidget(retry_, 0, Qt::AlignTop);
    // The last run's report, opened with the desktop's handler for web pages.
    openReport_ = new QPushButton(QStringLiteral("Open report"), this);
    openReport_->setObjectName(QStringLiteral("openReportButton"));
    openReport_->setFont(appstyle::font(appstyle::kSmallSize));
    status->addWidget(openReport_, 0, Qt::AlignTop);
    // Where the last run saved its takes, opened with the desktop's file manager.
    openFolder_ = new QPushButton(QStringLiteral("Open Folder"), this);
    openFolder_->setObjectName(QStringLiteral("openFolderButton"));
    openFolder_->setFont(appstyle::font(appstyle::kSmallSize));
    openFolder_->hide();
    status->addWidget(openFolder_, 0, Qt::AlignTop);
    version_ = makeLabel(appstyle::font(appstyle::kSmallestSize), appstyle::tertiaryText(), this);
    version_->setObjectName(QStringLiteral("versionLabel"));
    version_->setText(AppInfo::version());
    status->addWidget(version_, 0, Qt::AlignTop);
    column->addLayout(status);

    connect(destination_, &QPushButton::clicked, this, &FooterBar::chooseFolder);
    connect(second_, &QPushButton::clicked, this, &FooterBar::chooseSecondFolder);
    connect(second_, &DestinationButton::clearRequested, this, &FooterBar::removeSecondFolder);
    connect(second_, &QWidget::customContextMenuRequested, this,
            &FooterBar::showSecondDestinationMenu);
    // Stop is shown for either a download or an export. A running download takes precedence;
    // otherwise the export is stopped.
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (!manager_) return;
        if (manager_->isDownloading())
            manager_->stopDownload();
        else
            manager_->exporter()->stop();
    });
    // The manager decides whether a download may start. refresh also disables the button while
    // canDownload is false.
    connect(download_, &QPushButton::clicked, this, [this] {
        if (manager_) manager_->startDownload();
    });
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (manager_) manager_->retryFailed();
    });
    connect(openReport_, &QPushButton::clicked, this, [this] {
        if (manager_ && !manager_->lastReportPath().isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(manager_->lastReportPath()));
    });

    // Each of these manager signals triggers a full refresh. refresh reads all state anew, so the
    // order in which the signals fire does not matter.
    for (auto signal :
         {&CineManager::selectionChanged, &CineManager::isDownloadingChanged,
          &CineManager::canDownloadChanged, &CineManager::canRetryFailedChanged,
          &CineManager::failedTakesChanged, &CineManager::canChooseSecondDestinationChanged,
          &CineManager::destinationFolderChanged, &CineManager::secondDestinationFolderChanged,
          &CineManager::statusMessageChanged, &CineManager::lastReportPathChanged})
        connect(manager, signal, this, &FooterBar::refresh);
    // Progress ticks update only the card through refreshProgress, not the whole footer.
    connect(manager, &CineManager::offloadProgressChanged, this, &FooterBar::refreshProgress);
    connect(openFolder_, &QPushButton::clicked, this, [this] {
        // With two folders the button opens its menu instead.
        if (manager_ && openFolder_->menu() == nullptr &&
            !manager_->offload()->lastRunFolders().isEmpty())
            QDesktopServices::openUrl(
                QUrl::fromLocalFile(manager_->offload()->lastRunFolders().constFirst()));
    });
    connect(manager->offload(), &OffloadController::lastRunChanged, this, &FooterBar::refresh);
    connect(manager->offload(), &OffloadController::runProgressChanged, this,
            &FooterBar::refreshProgress);
    connect(manager, &CineManager::isVerifyingChanged, this, &FooterBar::refreshProgress);
    // An export shows in the card while no download does.
    connect(manager->exporter(), &ExportController::isExportingChanged, this, &FooterBar::refresh);
    connect(manager->exporter(), &ExportController::progressChanged, this,
            &FooterBar::refreshProgress);
    // The model reads the free space off the main thread and says when it changed.
    connect(manager, &CineManager::freeSpaceChanged, this, [this] {
        // Only the two destination buttons show free space, so a change there redraws just them.
        refreshDestination();
        refreshSecondDestination();
    });
    refresh();
}

// Recomputes every visible and enabled state from the manager. Busy means a download or an export
// is running; the progress card and Stop appear only then.
void FooterBar::refresh() {
    if (!manager_) return;
    const bool downloading = manager_->isDownloading();
    const bool busy = downloading || manager_->exporter()->isExporting();
    progressCard_->setVisible(busy);
    stop_->setVisible(busy);
    destination_->setEnabled(manager_->canChangeSettings());
    second_->setEnabled(manager_->canChooseSecondDestination());
    // For example, 3 selected clips give "Download 3 clips". The minimum width below is then
    // raised to that text's width so the label is never cut.
    download_->setText(uitext::downloadTitle(manager_->selection().count));
    // Stop and Download keep their whole text; the destination buttons give way (their
    // names elide) when the window is narrow.
    download_->setMinimumWidth(qMax(160, download_->sizeHint().width()));
    stop_->setMinimumWidth(qMax(70, stop_->sizeHint().width()));
    download_->setEnabled(manager_->canDownload());
    // Retry is shown whenever failed takes exist, but stays disabled while the manager does not
    // allow a retry.
    retry_->setVisible(!manager_->failedTakes().isEmpty());
    retry_->setEnabled(manager_->canRetryFailed());
    // The report button stays hidden during a download, even when a report path from an earlier
    // run is set.
    openReport_->setVisible(!downloading && !manager_->lastReportPath().isEmpty());
    openReport_->setToolTip(QDir::toNativeSeparators(manager_->lastReportPath()));
    status_->setText(manager_->statusMessage());
    // refreshLastRun builds the status tooltip from the status message set just above and the last
    // run's summary.
    refreshLastRun();
    refreshDestination();
    refreshSecondDestination();
    refreshProgress();
}

namespace {

// The name a folder button shows: the last path component, or the whole path for a root.
QString folderName(const QString& folder) {
    QString name = QFileInfo(QDir::cleanPath(folder)).fileName();
    // A root has no last component: "/" cleans to "/", whose fileName is empty, so the whole
    // native path is shown instead.
    if (name.isEmpty()) name = QDir::toNativeSeparators(QDir::cleanPath(folder));
    return name;
}

}  // namespace

// With no folder, shows the placeholder prompt and keeps the tooltip setLines gave it. Otherwise
// shows the folder's last component and its free space, hides the free line while the size is
// unknown, and replaces the tooltip with the full native path.
void FooterBar::refreshDestination() {
    if (!manager_) return;
    const QString folder = manager_->destinationFolder();
    if (folder.isEmpty()) {
        destination_->setLines(QStringLiteral("Choose destination..."), QString());
        return;
    }
    const std::optional<double> free = manager_->destinationFreeGB();
    destination_->setLines(folderName(folder), free ? uitext::freeSpaceText(*free) : QString());
    destination_->setToolTip(plainToolTip(QDir::toNativeSeparators(folder)));
}

// Turns the second button into an add-placeholder with a muted symbol when no second folder is
// set; otherwise shows the folder the same way as the first button.
void FooterBar::refreshSecondDestination() {
    if (!manager_) return;
    const QString folder = manager_->secondDestinationFolder();
    const bool none = folder.isEmpty();
    second_->setPlaceholder(none);
    second_->setSymbol(none ? icons::Symbol::FolderAdd : icons::Symbol::FolderSecond,
                       none ? appstyle::secondaryText() : appstyle::accent());
    // Reads the enabled state that refresh set just before; when called from the free-space
    // signal, it uses the state left by the last refresh. The remove control shows only for a set
    // folder on an enabled button.
    second_->setClearable(!none && second_->isEnabled(),
                          QStringLiteral("Remove the second destination"));
    if (none) {
        second_->setLines(QStringLiteral("Add second destination..."), QString());
        second_->setToolTip(
            manager_->destinationFolder().isEmpty()
                ? QStringLiteral("Choose the destination first, then a second folder for a "
                                 "second copy of each take")
                : QStringLiteral("Keep a second copy of each take in another folder, "
                                 "ideally on another drive"));
        return;
    }
    const std::optional<double> free = manager_->secondDestinationFreeGB();
    second_->setLines(folderName(folder), free ? uitext::freeSpaceText(*free) : QString());
    second_->setToolTip(
        plainToolTip(QStringLiteral("Second copy: ") + QDir::toNativeSeparators(folder)));
}

// Reached only through refresh, after manager_ has been checked. Open Folder is hidden during a
// download and while the last run left no folders.
void FooterBar::refreshLastRun() {
    const OffloadController* offload = manager_->offload();
    const QStringList folders = offload->lastRunFolders();
    openFolder_->setVisible(!manager_->isDownloading() && !folders.isEmpty());
    QStringList shown;
    for (const QString& folder : folders)
        shown.append(QDir::toNativeSeparators(folder));
    openFolder_->setToolTip(plainToolTip(shown.join(QLatin1Char('\n'))));
    // Two folders: a menu of both.
    const bool both = folders.size() > 1;
    // The menu is rebuilt only when the folder list differs from the one stored on the existing
    // menu, so repeated refreshes keep the same menu object.
    if (both && (!openFolder_->menu() ||
                 openFolder_->menu()->property("folders").toStringList() != folders)) {
        // The old menu, a child of the button, is deleted before a new one takes its place;
        // deleting a null pointer does nothing.
        delete openFolder_->menu();
        auto* menu = new QMenu(openFolder_);
        menu->setObjectName(QStringLiteral("openFolderMenu"));
        menu->setProperty("folders", folders);
        for (const QString& folder : folders)
            menu->addAction(QStringLiteral("Open ") + folderName(folder), this,
                            [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
        openFolder_->setMenu(menu);
    } else if (!both && openFolder_->menu()) {
        delete openFolder_->menu();
        openFolder_->setMenu(nullptr);
    }
    // Once the status line has moved on (a Refresh, a new message), the last run's summary
    // stays in its tooltip.
    const QString status = manager_->statusMessage();
    const QString summary = offload->lastRunSummary();
    // For example, status "Ready" and summary "6 takes saved" give "Ready", a blank line, then
    // "Last run: 6 takes saved". When the summary equals the status, it is not repeated.
    QString tip = status;
    if (!summary.isEmpty() && summary != status)
        tip += (tip.isEmpty() ? QString() : QStringLiteral("\n\n")) + QStringLiteral("Last run: ") +
               summary;
    status_->setToolTip(plainToolTip(tip));
}

// Decides what fills the card. An export with no download goes to refreshExportProgress. With no
// download at all, the read-outs are reset for the next run and nothing else changes. Otherwise
// the download's figures are written.
void FooterBar::refreshProgress() {
    if (manager_ && !manager_->isDownloading() && manager_->exporter()->isExporting())
        return refreshExportProgress();
    if (!manager_ || !manager_->isDownloading()) {
        // The next run starts with its read-outs, not a leftover verifying phase.
        verifying_->hide();
        rates_->show();
        bar_->setRange(0, 1000);
        return;
    }
    const OffloadProgress progress = manager_->offloadProgress();
    progressCard_->setAccessibleName(QStringLiteral("Download progress"));
    progressMessage_->setText(manager_->statusMessage());
    percent_->setText(uitext::percentText(progress.fraction));
    bar_->setRange(0, 1000);
    // The fraction is clamped first, so 1.2 shows as a full bar (1000) and a negative value as
    // empty.
    bar_->setValue(static_cast<int>(qBound(0.0, progress.fraction, 1.0) * 1000));
    verifying_->setVisible(progress.isVerifying());
    // The verifying texts are set on every tick even while the read-out is hidden, so it shows
    // current numbers as soon as verification begins.
    verifyingText_->setText(uitext::verifyingText(progress.verifyingTake, progress.takeCount));
    verifyPercent_->setText(uitext::percentText(progress.verifyFraction));
    transferred_->setText(uitext::transferredText(progress.doneMB, progress.totalMB));
    stall_->setVisible(progress.isStalled());
    stall_->setText(uitext::stallText(progress.stalledSeconds));
    const OffloadController* offload = manager_->offload();
    // The run line appears only when the run has a total size above zero.
    runFigures_->setVisible(offload->runTotalMB() > 0);
    runFigures_->setText(uitext::runProgressText(offload->runFraction(), offload->runDoneMB(),
                                                 offload->runTotalMB(),
                                                 offload->runRemainingSeconds()));
    speed_->setText(uitext::speedText(progress.speedMBps));
    remaining_->setText(CineManager::formatRemainingTime(progress.remainingSeconds));
}

// Fills the shared card with export figures: the exporter's own text and a frame count such as
// "120 of 480 frames". The rates, verifying and stall read-outs are hidden, because this path sets
// none of them.
void FooterBar::refreshExportProgress() {
    const ExportProgress progress = manager_->exporter()->progress();
    progressCard_->setAccessibleName(QStringLiteral("Export progress"));
    progressMessage_->setText(progress.text());
    percent_->setText(uitext::percentText(progress.fraction()));
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(qBound(0.0, progress.fraction(), 1.0) * 1000));
    transferred_->setText(QStringLiteral("%1 of %2 frames").arg(progress.done).arg(progress.total));
    verifying_->hide();
    rates_->hide();
    stall_->hide();
}

void FooterBar::chooseFolder() {
    // Ignored while the manager refuses setting changes. The chooser's callback holds a QPointer,
    // so it does nothing if the manager has been destroyed before a folder is picked.
    if (!manager_ || !manager_->canChangeSettings()) return;
    QPointer<CineManager> manager = manager_;
    openFolderChooser(
        window(), QString(),
        QStringLiteral("Choose where to save the clips. Use “New Folder” to create one here."),
        manager_->destinationFolder(), this, [manager](const QString& folder) {
            if (manager) manager->setDestinationFolder(folder);  // refused during a run
        });
}

void FooterBar::chooseSecondFolder() {
    if (!manager_ || !manager_->canChooseSecondDestination()) return;
    // Start where the second copy is, else beside the first one's folder.
    const QString second = manager_->secondDestinationFolder();
    const QString first = manager_->destinationFolder();
    // For example, with no second folder and a first folder at /Volumes/SSD/Day14, the chooser
    // starts in /Volumes/SSD, its parent. With neither folder set, the chooser gets an empty
    // start.
    const QString startIn = !second.isEmpty()  ? second
                            : !first.isEmpty() ? QFileInfo(QDir::cleanPath(first)).absolutePath()
                                               : QString();
    QPointer<CineManager> manager = manager_;
    // The model refuses the first destination's own folder and says so in the status line.
    openFolderChooser(
        window(), QStringLiteral("secondDestinationDialog"),
        QStringLiteral("Choose a second folder, on another drive, for a second copy of each take."),
        startIn, this, [manager](const QString& folder) {
            if (manager) manager->setSecondDestinationFolder(folder);  // refused during a run
        });
}

void FooterBar::removeSecondFolder() {
    // An empty folder means no second destination, which is how refreshSecondDestination reads it.
    if (manager_) manager_->setSecondDestinationFolder(QString());  // refused during a run
}

// The menu lives on the stack, and exec blocks until it closes. Remove is disabled while no second
// folder is set. pos arrives in the button's coordinates and is mapped to the screen.
void FooterBar::showSecondDestinationMenu(const QPoint& pos) {
    if (!manager_ || !second_->isEnabled()) return;
    QMenu menu(this);
    menu.addAction(QStringLiteral("Choose Second Destination…"), this,
                   &FooterBar::chooseSecondFolder);
    QAction* remove = menu.addAction(QStringLiteral("Remove Second Destination"), this,
                                     &FooterBar::removeSecondFolder);
    remove->setEnabled(!manager_->secondDestinationFolder().isEmpty());
    menu.exec(second_->mapToGlobal(pos));
}
