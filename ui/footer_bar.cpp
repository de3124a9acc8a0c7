#include "footer_bar.h"

#include "app_info.h"
#include "app_style.h"
#include "cine_manager.h"
#include "formatting.h"
#include "icons.h"
#include "shapes.h"
#include "take_list_model.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QLabel* makeLabel(const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QLabel* symbolLabel(icons::Symbol symbol, int size, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(icons::pixmap(symbol, size, colour, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

}  // namespace

DestinationButton::DestinationButton(QWidget* parent) : QPushButton(parent) {
    setObjectName(QStringLiteral("destinationButton"));
    setMinimumWidth(180);
    setFixedHeight(46);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 14, 4);
    row->setSpacing(10);
    auto* folder = symbolLabel(icons::Symbol::Folder, 20, appstyle::accent(), this);
    folder->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(folder, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    name_ = new ElidedLabel(this);
    name_->setFont(appstyle::font(appstyle::kBodySize, QFont::DemiBold));
    free_ = new ElidedLabel(this);
    free_->setFont(appstyle::font(appstyle::kSmallestSize));
    free_->setTextColour(appstyle::secondaryText());
    for (QWidget* w : {static_cast<QWidget*>(name_), static_cast<QWidget*>(free_)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    lines->addWidget(name_);
    lines->addWidget(free_);
    row->addLayout(lines, 1);
}

void DestinationButton::setLines(const QString& name, const QString& freeSpace) {
    name_->setText(name);
    free_->setText(freeSpace);
    free_->setVisible(!freeSpace.isEmpty());
    setToolTip(plainToolTip(name));
    updateGeometry();
}

QString DestinationButton::nameText() const { return name_->text(); }
QString DestinationButton::freeText() const { return free_->isHidden() ? QString() : free_->text(); }

QSize DestinationButton::sizeHint() const {
    const int text = qMax(name_->sizeHint().width(), free_->sizeHint().width());
    return QSize(qBound(180, 12 + 20 + 10 + text + 16, 340),
                 qMax(44, layout()->sizeHint().height()));
}

FooterBar::FooterBar(CineManager* manager, QWidget* parent) : QWidget(parent), manager_(manager) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 8);
    column->setSpacing(10);

    // Progress card.
    progressCard_ = new RoundedCard(this);
    progressCard_->setObjectName(QStringLiteral("progressCard"));
    progressCard_->setColours(appstyle::withOpacity(appstyle::accent(), 0.10), Qt::transparent);
    progressCard_->setRadius(10);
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
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    bar_->setStyleSheet(QStringLiteral(
        "QProgressBar { border: none; border-radius: 3px; background: rgba(255,255,255,28); }"
        "QProgressBar::chunk { border-radius: 3px; background: %1; }")
                            .arg(appstyle::accent().name()));
    card->addWidget(bar_);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(6);
    const QFont small = appstyle::font(appstyle::kSmallSize);
    transferred_ = makeLabel(small, appstyle::secondaryText(), progressCard_);
    bottom->addWidget(transferred_);
    bottom->addStretch(1);
    bottom->addWidget(
        symbolLabel(icons::Symbol::Speedometer, 14, appstyle::secondaryText(), progressCard_));
    speed_ = makeLabel(small, appstyle::secondaryText(), progressCard_);
    bottom->addWidget(speed_);
    bottom->addSpacing(12);
    bottom->addWidget(
        symbolLabel(icons::Symbol::Clock, 14, appstyle::secondaryText(), progressCard_));
    remaining_ = makeLabel(small, appstyle::secondaryText(), progressCard_);
    bottom->addWidget(remaining_);
    card->addLayout(bottom);
    column->addWidget(progressCard_);

    // Action row.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    destination_ = new DestinationButton(this);
    actions->addWidget(destination_);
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
    status_->setMaximumHeight(status_->fontMetrics().lineSpacing() * 2 + 2);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->addWidget(status_, 1);
    version_ = makeLabel(appstyle::font(appstyle::kSmallestSize), appstyle::tertiaryText(), this);
    version_->setObjectName(QStringLiteral("versionLabel"));
    version_->setText(AppInfo::version());
    status->addWidget(version_, 0, Qt::AlignTop);
    column->addLayout(status);

    connect(destination_, &QPushButton::clicked, this, &FooterBar::chooseFolder);
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (manager_) manager_->stopDownload();
    });
    connect(download_, &QPushButton::clicked, this, [this] {
        if (manager_ && download_->isEnabled()) manager_->startDownload();
    });

    for (auto signal : {&CineManager::clipsChanged, &CineManager::isDownloadingChanged,
                        &CineManager::isConnectingChanged, &CineManager::statusChanged,
                        &CineManager::destinationFolderChanged,
                        &CineManager::statusMessageChanged})
        connect(manager, signal, this, &FooterBar::refresh);
    for (auto signal :
         {&CineManager::currentDownloadProgressChanged, &CineManager::currentSpeedMBpsChanged,
          &CineManager::downloadedMBChanged, &CineManager::totalMBToDownloadChanged,
          &CineManager::remainingTimeSecondsChanged})
        connect(manager, signal, this, &FooterBar::refreshProgress);
    // Free space changes under us (our downloads, other programs): read it now and then.
    auto* freeSpacePoll = new QTimer(this);
    freeSpacePoll->setInterval(5000);
    connect(freeSpacePoll, &QTimer::timeout, this, &FooterBar::refreshDestination);
    freeSpacePoll->start();
    refresh();
}

void FooterBar::refresh() {
    if (!manager_) return;
    const bool downloading = manager_->isDownloading();
    const bool searching = TakeListModel::searching(*manager_);
    qsizetype selected = 0;
    for (const CineClip& clip : manager_->clips()) selected += clip.isSelected ? 1 : 0;

    progressCard_->setVisible(downloading);
    stop_->setVisible(downloading);
    destination_->setEnabled(!downloading);
    download_->setText(uitext::downloadTitle(selected));
    // Not while a search runs either: a refresh could renumber the takes under the run.
    download_->setEnabled(selected > 0 && !downloading && !searching &&
                          !manager_->destinationFolder().isEmpty());
    status_->setText(manager_->statusMessage());
    status_->setToolTip(plainToolTip(manager_->statusMessage()));
    refreshDestination();
    refreshProgress();
}

void FooterBar::refreshDestination() {
    if (!manager_) return;
    const QString folder = manager_->destinationFolder();
    if (folder.isEmpty()) {
        destination_->setLines(QStringLiteral("Choose destination..."), QString());
        return;
    }
    QString name = QFileInfo(QDir::cleanPath(folder)).fileName();
    if (name.isEmpty()) name = QDir::toNativeSeparators(QDir::cleanPath(folder));
    const std::optional<double> free = manager_->destinationFreeGB();
    destination_->setLines(name, free ? uitext::freeSpaceText(*free) : QString());
    destination_->setToolTip(plainToolTip(QDir::toNativeSeparators(folder)));
}

void FooterBar::refreshProgress() {
    if (!manager_ || !manager_->isDownloading()) return;
    const double progress = manager_->currentDownloadProgress();
    progressMessage_->setText(manager_->statusMessage());
    percent_->setText(uitext::percentText(progress));
    bar_->setValue(static_cast<int>(qBound(0.0, progress, 1.0) * 1000));
    transferred_->setText(
        uitext::transferredText(manager_->downloadedMB(), manager_->totalMBToDownload()));
    speed_->setText(uitext::speedText(manager_->currentSpeedMBps()));
    remaining_->setText(manager_->formattedRemainingTime());
}

void FooterBar::chooseFolder() {
    if (!manager_ || manager_->isDownloading()) return;
    auto* dialog = new QFileDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(
        QStringLiteral("Choose where to save the clips. Use “New Folder” to create one here."));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    if (!manager_->destinationFolder().isEmpty())
        dialog->setDirectory(manager_->destinationFolder());
    QPointer<CineManager> manager = manager_;
    connect(dialog, &QFileDialog::fileSelected, this, [manager](const QString& folder) {
        if (manager && !manager->isDownloading() && !folder.isEmpty())
            manager->setDestinationFolder(folder);
    });
    dialog->open();
}
