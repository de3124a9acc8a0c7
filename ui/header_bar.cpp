/*
 * Builds the header row and keeps it in step with one CineManager. The constructor lays out the
 * icon, title, BETA badge, tagline, connection pill, address field, error note and Connect/Refresh
 * button, and wires user input to the manager: each edit of the address goes to setIpAddress, and
 * the button starts connectToStation. Every listed manager signal leads to refresh, which reads
 * the whole state again and rewrites the pill, the address, the note, the enabling and the
 * button's face, so the order in which signals arrive does not matter.
 */
#include "header_bar.h"

#include "app_style.h"
#include "cine_manager.h"
#include "formatting.h"
#include "icons.h"
#include "shapes.h"
#include "texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Maps each status kind to its colour; the return after the switch covers a value outside the four
// named kinds.
QColor colourOf(ConnectionStatus::Kind kind) {
    switch (kind) {
    case ConnectionStatus::Kind::Disconnected: return appstyle::disconnectedColour();
    case ConnectionStatus::Kind::Connecting: return appstyle::connectingColour();
    case ConnectionStatus::Kind::Connected: return appstyle::connectedColour();
    case ConnectionStatus::Kind::Error: return appstyle::errorColour();
    }
    return appstyle::disconnectedColour();
}

// Translates the manager's status kind into the formatting module's own enum, so that
// connectionText does not depend on CineManager's types.
uitext::Connection connectionOf(ConnectionStatus::Kind kind) {
    switch (kind) {
    case ConnectionStatus::Kind::Disconnected: return uitext::Connection::Disconnected;
    case ConnectionStatus::Kind::Connecting: return uitext::Connection::Connecting;
    case ConnectionStatus::Kind::Connected: return uitext::Connection::Connected;
    case ConnectionStatus::Kind::Error: return uitext::Connection::Error;
    }
    return uitext::Connection::Disconnected;
}

}  // namespace

HeaderBar::HeaderBar(CineManager* manager, QWidget* parent)
    : QWidget(parent), manager_(manager) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 14, 18, 14);
    outer->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    outer->addLayout(row);

    auto* appIcon = new QLabel(this);
    appIcon->setPixmap(icons::appIcon().pixmap(34, 34));
    appIcon->setFixedSize(34, 34);
    row->addWidget(appIcon);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* title = new QLabel(texts::kAppName, this);
    title->setObjectName(QStringLiteral("appTitle"));
    title->setFont(appstyle::font(appstyle::kTitleSize, QFont::DemiBold));
    titleRow->addWidget(title);
    titleRow->addWidget(new CapsuleBadge(QStringLiteral("BETA"), appstyle::accent(),
                                         appstyle::withOpacity(appstyle::accent(), 0.2), this),
                        0, Qt::AlignVCenter);
    titleRow->addStretch();
    titles->addLayout(titleRow);
    // The tagline gives way first on a narrow window: the station's state keeps its room.
    subtitle_ = new ElidedLabel(this);
    subtitle_->setObjectName(QStringLiteral("tagline"));
    subtitle_->setText(texts::kTagline);
    subtitle_->setFont(appstyle::font(appstyle::kSmallSize));
    subtitle_->setTextColour(appstyle::secondaryText());
    // An Ignored horizontal policy lets the layout shrink the tagline below its text width, which
    // ElidedLabel then shortens.
    subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    titles->addWidget(subtitle_);
    row->addLayout(titles, 1);

    pill_ = new ConnectionPill(this);
    row->addWidget(pill_, 0, Qt::AlignVCenter);

    address_ = new QLineEdit(this);
    address_->setObjectName(QStringLiteral("addressField"));
    address_->setPlaceholderText(QStringLiteral("Auto"));
    address_->setAccessibleName(QStringLiteral("CineStation address"));
    address_->setFixedWidth(130);
    address_->setFixedHeight(30);
    address_->setToolTip(
        QStringLiteral("Leave empty to find the CineStation automatically, or type its IP address"));
    address_->setClearButtonEnabled(false);
    row->addWidget(address_, 0, Qt::AlignVCenter);
    // textEdited fires only for user edits, not for setText, so the address that refresh writes
    // back is not sent to the manager again.
    connect(address_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (manager_) manager_->setIpAddress(text);
    });
    connect(address_, &QLineEdit::returnPressed, this, [this] {
        // Return acts like a click only while the button is enabled, so the field cannot start a
        // connection during a download or a connection attempt.
        if (connect_->isEnabled()) connect_->click();
    });

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("addressNote"));
    note_->setTextFormat(Qt::PlainText);
    note_->setFont(appstyle::font(appstyle::kSmallSize));
    QPalette notePalette = note_->palette();
    notePalette.setColor(QPalette::WindowText, appstyle::errorColour());
    note_->setPalette(notePalette);
    note_->hide();
    outer->addWidget(note_, 0, Qt::AlignRight);

    connect_ = new QPushButton(this);
    connect_->setObjectName(QStringLiteral("connectButton"));
    const QFontMetrics metrics(connect_->font());
    // The width fits the wider of the two labels plus 28 pixels of padding, and is at least 60;
    // for example, a Refresh advance of 52 gives 80. The button therefore keeps its size when its
    // text switches or is cleared for the spinner.
    connect_->setFixedWidth(qMax(60, qMax(metrics.horizontalAdvance(QStringLiteral("Connect")),
                                          metrics.horizontalAdvance(QStringLiteral("Refresh"))) +
                                         28));
    connect_->setFixedHeight(30);
    row->addWidget(connect_, 0, Qt::AlignVCenter);
    // The spinner is a child of the button, centred by a layout set on the button itself, so it
    // sits where the label was while the text is empty.
    spinner_ = new BusySpinner(14, connect_);
    auto* spinnerLayout = new QHBoxLayout(connect_);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    spinner_->hide();
    connect(connect_, &QPushButton::clicked, this, [this] {
        if (manager_) manager_->connectToStation(true, false);
    });

    // Each of these manager signals triggers the same full refresh.
    for (auto signal : {&CineManager::statusChanged, &CineManager::stationChanged,
                        &CineManager::ipAddressChanged, &CineManager::connectedInterfaceChanged,
                        &CineManager::isConnectingChanged, &CineManager::isReadingClipsChanged,
                        &CineManager::isDownloadingChanged, &CineManager::isStationLostChanged,
                        &CineManager::addressNoteChanged})
        connect(manager, signal, this, &HeaderBar::refresh);
    // Fills every widget from the manager's current state before any signal arrives.
    refresh();
}

void HeaderBar::refresh() {
    // manager_ is a QPointer, so once the manager is destroyed, refresh leaves the widgets as they
    // are.
    if (!manager_) return;
    const ConnectionStatus status = manager_->status();
    // The model is passed only once a station exists; the absent value tells connectionText that
    // no station was read yet.
    const std::optional<QString> model =
        manager_->hasStation() ? std::optional<QString>(manager_->station().model) : std::nullopt;
    pill_->setState(colourOf(status.kind()),
                    uitext::connectionText(connectionOf(status.kind()), model,
                                           manager_->ipAddress(), manager_->connectedInterface(),
                                           status.errorText()));

    // The field is rewritten only when it differs from the manager's address, so a field that
    // already holds it keeps the user's cursor and selection.
    if (!address_->hasFocus() || address_->text() != manager_->ipAddress()) {
        if (address_->text() != manager_->ipAddress()) address_->setText(manager_->ipAddress());
    }
    note_->setText(manager_->addressNote());
    note_->setVisible(!manager_->addressNote().isEmpty());
    // A download or a connection attempt locks the address and the button; reading clips alone
    // does not.
    const bool busy = manager_->isDownloading() || manager_->isConnecting();
    address_->setEnabled(!busy);
    connect_->setEnabled(!busy);
    // A refresh stays busy until its list is read; the enabling above stays as it is.
    if (manager_->isConnecting() || manager_->isReadingClips()) {
        connect_->setText(QString());
        spinner_->show();
    } else {
        spinner_->hide();
        // A lost station's list is still shown: the button reads it again.
        connect_->setText(status.isConnected() || manager_->isStationLost()
                              ? QStringLiteral("Refresh")
                              : QStringLiteral("Connect"));
    }
}
