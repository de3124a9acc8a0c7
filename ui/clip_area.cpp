/*
 * Builds the middle area as a stack of four pages (searching, reading, empty and list) and picks
 * one from the manager's state. The constructor connects six manager change signals to refresh.
 * refresh chooses the page and updates the select-all box, the selection summary and the stale
 * notice. The list page owns a TakeListModel built on the manager and a TakeListView. The filter
 * hides rows by text and is applied again when the model resets or gains rows. The manager is held
 * through a guarded pointer, and the slots check it before use.
 */
#include "clip_area.h"

#include "app_style.h"
#include "cine_manager.h"
#include "formatting.h"
#include "icons.h"
#include "shapes.h"
#include "take_list_model.h"
#include "take_list_view.h"
#include "texts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Like the About window's helper, but without centring: plain text and a colour set through the
// palette.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}  // namespace

ClipArea::ClipArea(CineManager* manager, QWidget* parent) : QWidget(parent), manager_(manager) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);
    searching_ = buildBusy(QStringLiteral("Looking for a CineStation..."));
    reading_ = buildBusy(QStringLiteral("Reading the take list..."));
    empty_ = buildEmpty();
    listPage_ = buildList();
    stack_->addWidget(searching_);
    stack_->addWidget(reading_);
    stack_->addWidget(empty_);
    stack_->addWidget(listPage_);

    // Any of these six signals triggers a full refresh. The call right after the loop makes the
    // first page match the manager's state at construction.
    for (auto signal : {&CineManager::clipsChanged, &CineManager::isConnectingChanged,
                        &CineManager::isReadingClipsChanged, &CineManager::isBusyChanged,
                        &CineManager::selectionChanged, &CineManager::isStationLostChanged})
        connect(manager, signal, this, &ClipArea::refresh);
    refresh();
}

// A centred spinner over TEXT: the search for the station, or the list being read.
QWidget* ClipArea::buildBusy(const QString& text) {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* spinner = new BusySpinner(28, page);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    column->addWidget(
        makeLabel(text, appstyle::font(appstyle::kBodySize), appstyle::secondaryText(), page), 0,
        Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget* ClipArea::buildEmpty() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(6);
    column->addStretch(1);
    auto* symbol = new QLabel(page);
    symbol->setPixmap(icons::pixmap(icons::Symbol::FilmStack, 52, appstyle::tertiaryText(),
                                    devicePixelRatioF()));
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(makeLabel(QStringLiteral("No clips yet"),
                                appstyle::font(appstyle::kBodySize + 3, QFont::DemiBold),
                                appstyle::primaryText(), page),
                      0, Qt::AlignHCenter);
    auto* hint = makeLabel(QStringLiteral("Connect a CineStation with a CineMag over 10GbE.\n") +
                               texts::kAppName + QStringLiteral(" finds it automatically."),
                           appstyle::font(appstyle::kBodySize), appstyle::secondaryText(), page);
    hint->setAlignment(Qt::AlignHCenter);
    column->addWidget(hint, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    emptyConnect_ = new QPushButton(QStringLiteral("Connect"), page);
    emptyConnect_->setObjectName(QStringLiteral("emptyConnectButton"));
    emptyConnect_->setMinimumWidth(110);
    column->addWidget(emptyConnect_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(emptyConnect_, &QPushButton::clicked, this, [this] {
        // This button is disabled by refresh while a connection is in progress.
        if (manager_) manager_->connectToStation(true, false);
    });
    return page;
}

QWidget* ClipArea::buildList() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(2);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(26, 0, 26, 0);
    selectAll_ = new QCheckBox(QStringLiteral("Select all"), page);
    selectAll_->setObjectName(QStringLiteral("selectAll"));
    header->addWidget(selectAll_);
    header->addSpacing(12);
    // Hidden at build time; refresh shows it whenever the manager reports the station lost.
    stale_ = makeLabel(QStringLiteral("Not up to date: the CineStation is not answering"),
                       appstyle::font(appstyle::kSmallSize, QFont::DemiBold),
                       appstyle::errorColour(), page);
    stale_->setObjectName(QStringLiteral("staleNotice"));
    stale_->hide();
    header->addWidget(stale_);
    header->addStretch(1);
    filter_ = new QLineEdit(page);
    filter_->setObjectName(QStringLiteral("takeFilter"));
    filter_->setPlaceholderText(QStringLiteral("Filter takes"));
    filter_->setAccessibleName(QStringLiteral("Filter takes"));
    filter_->setToolTip(
        QStringLiteral("Show the takes whose name, date, resolution (1280x800) or rate match"));
    filter_->setClearButtonEnabled(true);
    filter_->setFixedWidth(220);
    header->addWidget(filter_);
    header->addSpacing(12);
    selection_ = makeLabel(QString(), appstyle::font(appstyle::kSmallSize),
                           appstyle::secondaryText(), page);
    selection_->setObjectName(QStringLiteral("selectionSummary"));
    header->addWidget(selection_);
    column->addLayout(header);
    // The user's click only: refreshing the box's state when one row is cleared must not
    // clear every row.
    connect(selectAll_, &QCheckBox::clicked, this, [this](bool checked) {
        // Clicks are ignored while the manager is busy; refresh also disables the box then.
        if (manager_ && !manager_->isBusy()) manager_->selectAll(checked);
    });

    model_ = new TakeListModel(manager_, this);
    list_ = new TakeListView(page);
    list_->setObjectName(QStringLiteral("takeList"));
    list_->setAccessibleName(QStringLiteral("Takes on the CineMag"));
    list_->setTakeModel(model_);
    column->addWidget(list_, 1);
    connect(filter_, &QLineEdit::textChanged, this, &ClipArea::applyFilter);
    // A new list is filtered as the old one was.
    connect(model_, &QAbstractItemModel::modelReset, this, &ClipArea::applyFilter);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &ClipArea::applyFilter);
    return page;
}

void ClipArea::applyFilter() {
    // Splits on single spaces and drops empty parts. An empty field yields no words, so the loop
    // shows every row.
    const QStringList words = filter_->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Covers only the rows currently in the model, setting each row's hidden flag afresh.
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QModelIndex index = model_->index(row, 0);
        const QString text = index.data(TakeListModel::NameRole).toString() + QLatin1Char(' ') +
                             index.data(TakeListModel::TriggerDateRole).toString() +
                             QLatin1Char(' ') + index.data(TakeListModel::TechnicalRole).toString();
        bool shown = true;
        // Every word must match; "x" also finds the "×" of a resolution.
        for (const QString& word : words)
            shown = shown && (text.contains(word, Qt::CaseInsensitive) ||
                              text.contains(QString(word).replace(QLatin1Char('x'), QChar(0xd7)),
                                            Qt::CaseInsensitive));
        list_->setRowHidden(row, !shown);
    }
}

// Derived from the current stack widget; any widget other than the first three counts as the list.
ClipArea::Page ClipArea::page() const {
    if (stack_->currentWidget() == searching_) return Page::Searching;
    if (stack_->currentWidget() == reading_) return Page::Reading;
    if (stack_->currentWidget() == empty_) return Page::Empty;
    return Page::List;
}

void ClipArea::refresh() {
    if (!manager_) return;
    const QList<CineClip> clips = manager_->clips();
    const bool connecting = manager_->isConnecting();
    if (clips.isEmpty()) {
        // A station being read is not an empty magazine: "No clips yet" only after the read.
        stack_->setCurrentWidget(connecting                   ? searching_
                                 : manager_->isReadingClips() ? reading_
                                                              : empty_);
        // Disabled while connecting, so this button cannot start a second attempt.
        emptyConnect_->setEnabled(!connecting);
    } else {
        // With clips, the list stays shown even while connecting or after the station is lost.
        stack_->setCurrentWidget(listPage_);
    }
    const SelectionSummary selection = manager_->selection();
    selectAll_->setChecked(selection.all);
    // The box is disabled when there are no clips or the manager is busy.
    selectAll_->setEnabled(!clips.isEmpty() && !manager_->isBusy());
    selection_->setText(uitext::selectionText(selection.count, selection.totalMB));
    // Set on every refresh, whichever page is shown.
    stale_->setVisible(manager_->isStationLost());
}
