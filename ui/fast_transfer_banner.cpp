/*
 * Shows a banner while fast transfer is off, with an Enable button that asks the manager to turn
 * it on. The Enable button is disabled while a download runs. Dismissing the banner hides it only
 * in this instance's memory, so it returns when a new banner is built.
 */
#include "fast_transfer_banner.h"

#include "app_style.h"
#include "cine_manager.h"
#include "icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

FastTransferBanner::FastTransferBanner(CineManager* manager, QWidget* parent)
    : QWidget(parent), manager_(manager) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 9, 18, 9);
    row->setSpacing(12);
    auto* bolt = new QLabel(this);
    bolt->setPixmap(icons::pixmap(icons::Symbol::BoltSlash, 20, appstyle::accent(),
                                  devicePixelRatioF()));
    row->addWidget(bolt);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* title = new QLabel(QStringLiteral("Fast 10G transfer is off"), this);
    title->setFont(appstyle::font(appstyle::kBodySize, QFont::DemiBold));
    auto* detail = new QLabel(
        QStringLiteral("Downloads run at about 17 MB/s. Enable it once (admin password) for "
                       "about 350 MB/s."),
        this);
    detail->setFont(appstyle::font(appstyle::kSmallSize));
    QPalette secondary = detail->palette();
    secondary.setColor(QPalette::WindowText, appstyle::secondaryText());
    detail->setPalette(secondary);
    lines->addWidget(title);
    lines->addWidget(detail);
    row->addLayout(lines);
    row->addStretch(1);
    enable_ = new QPushButton(QStringLiteral("Enable"), this);
    enable_->setObjectName(QStringLiteral("enableFastTransfer"));
    enable_->setProperty("prominent", true);
    row->addWidget(enable_);
    dismiss_ = new QToolButton(this);
    dismiss_->setObjectName(QStringLiteral("dismissBanner"));
    dismiss_->setAutoRaise(true);
    dismiss_->setIcon(icons::icon(icons::Symbol::Clear, appstyle::secondaryText()));
    dismiss_->setIconSize(QSize(12, 12));
    dismiss_->setToolTip(QStringLiteral("Hide until the next start"));
    dismiss_->setAccessibleName(QStringLiteral("Hide the fast transfer note"));
    row->addWidget(dismiss_, 0, Qt::AlignVCenter);
    // Dismissal is kept in dismissed_ and checked on every refresh, so later manager signals keep
    // the banner hidden.
    connect(dismiss_, &QToolButton::clicked, this, [this] {
        dismissed_ = true;
        refresh();
    });
    connect(enable_, &QPushButton::clicked, this, [this] {
        if (manager_) manager_->enableFastTransfer();
    });
    connect(manager, &CineManager::fastTransferEnabledChanged, this, &FastTransferBanner::refresh);
    connect(manager, &CineManager::isDownloadingChanged, this, &FastTransferBanner::refresh);
    refresh();
}

// A manager that has been destroyed leaves the banner as it is.
void FastTransferBanner::refresh() {
    if (!manager_) return;
    setVisible(!manager_->fastTransferEnabled() && !dismissed_);
    enable_->setEnabled(!manager_->isDownloading());
}

// A plain QWidget paints no background of its own, so the translucent accent tint is drawn here.
void FastTransferBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), appstyle::withOpacity(appstyle::accent(), 0.10));
}
