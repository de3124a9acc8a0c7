/*
 * Builds the strip of four summary cards about the connected station and keeps them current from
 * the manager. Each InfoCard is a rounded panel with an icon, a title, a value, an optional bar,
 * an extra line and a coloured note. DeviceStrip fills the cards in refresh, which runs whenever
 * the manager reports a station, clip, transfer or mark change. When folded, each card shrinks to
 * one line, and fitFoldedLine decides which titles still fit across the strip's width. A resize or
 * a refresh reruns fitFoldedLine, because either can change the room or the value lengths.
 */
#include "device_strip.h"

#include "app_style.h"
#include "cine_manager.h"
#include "formatting.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSet>
#include <QVBoxLayout>

namespace {

// Shown in place of a value the station or clips do not supply.
const QString kNone = QStringLiteral("—");
// Shared by the folded head spacing and by foldedWidth, so the width estimate matches what the
// layout draws.
constexpr int kFoldedTitleGap = 8;

// QLabel draws its text in the WindowText role, so changing only that role recolours the label
// without a style sheet.
void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

}  // namespace

// The title doubles as the accessible name, and the value set later becomes the accessible
// description.
InfoCard::InfoCard(const QString& title, QWidget* parent) : RoundedCard(parent) {
    setAccessibleName(title);
    setColours(appstyle::cardBackground(), appstyle::withOpacity(appstyle::primaryText(), 0.06));
    setRadius(10);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    icon_ = new QLabel(this);
    icon_->setFixedWidth(24);
    icon_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    // The title above the value; folded, beside it on one line.
    head_ = new QBoxLayout(QBoxLayout::TopToBottom);
    head_->setSpacing(2);
    // The title is stored upper-cased, so title() and the folded tooltip return it in capitals.
    title_ = new QLabel(title.toUpper(), this);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(appstyle::font(appstyle::kSmallestSize, QFont::DemiBold));
    setTextColour(title_, appstyle::secondaryText());
    value_ = new ElidedLabel(this);
    value_->setFont(appstyle::font(appstyle::kBodySize + 1, QFont::DemiBold));
    bar_ = new QProgressBar(this);
    // A range of 0 to 1000 gives steps of 0.1%. setExtra scales the 0–1 fraction into it, and
    // barValue divides it back.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(4);
    bar_->setStyleSheet(QStringLiteral(
        "QProgressBar { border: none; border-radius: 2px; background: rgba(255,255,255,24); }"
        "QProgressBar::chunk { border-radius: 2px; background: %1; }")
                            .arg(appstyle::accent().name()));
    extra_ = new ElidedLabel(this);
    extra_->setFont(appstyle::font(appstyle::kSmallestSize));
    extra_->setTextColour(appstyle::secondaryText());
    extra_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    head_->addWidget(title_);
    head_->addWidget(value_, 1);
    column->addLayout(head_);
    column->addSpacing(2);
    column->addWidget(bar_);
    column->addWidget(extra_);
    note_ = new ElidedLabel(this);
    note_->setObjectName(QStringLiteral("note"));
    note_->setFont(appstyle::font(appstyle::kSmallestSize, QFont::DemiBold));
    note_->hide();
    // Ignored horizontal policies let the labels shrink to nothing, so the unfolded cards share
    // the row equally whatever their text length. setFolded switches these policies when the card
    // folds.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    note_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(note_);
    column->addStretch(1);
    row->addLayout(column, 1);
    // Unfolded cards keep at least this height. setFolded drops it to 0 and restores it.
    setMinimumHeight(84);
}

void InfoCard::setIcon(icons::Symbol symbol) {
    icon_->setPixmap(icons::pixmap(symbol, 22, appstyle::accent(), devicePixelRatioF()));
}

void InfoCard::setValue(const QString& value) {
    setAccessibleDescription(value);
    value_->setText(value);
}

// A negative bar leaves the bar's last value in place but hides it, because showExtra tests
// barValue_. For example, 0.4235 sets 423, and 1.7 is bounded to 1000.
void InfoCard::setExtra(const QString& extra, double bar) {
    extraText_ = extra;
    barValue_ = bar;
    extra_->setText(extra);
    if (bar >= 0) bar_->setValue(static_cast<int>(qBound(0.0, bar, 1.0) * 1000));
    showExtra();
}

// Each part is shown only while unfolded and non-empty. The title hides only when the card is
// folded and the strip has dropped it.
void InfoCard::showExtra() {
    extra_->setVisible(!folded_ && !extraText_.isEmpty());
    bar_->setVisible(!folded_ && barValue_ >= 0);
    note_->setVisible(!folded_ && !note_->text().isEmpty());
    title_->setVisible(!folded_ || foldedTitleShown_);
    // Folded, the extra line still reaches the user as the card's tooltip.
    setToolTip(folded_ ? title_->text() + QStringLiteral(": ") + value_->text() +
                             (extraText_.isEmpty() ? QString() : QStringLiteral(" \u00b7 ") + extraText_)
                       : QString());
}

// Returns early when the state is unchanged, so repeated calls do not reset margins or policies.
void InfoCard::setFolded(bool folded) {
    if (folded_ == folded) return;
    folded_ = folded;
    layout()->setContentsMargins(12, folded ? 6 : 10, 12, folded ? 6 : 10);
    setMinimumHeight(folded ? 0 : 84);
    // Folded: one line, the title beside the value; the card as wide as that line asks.
    head_->setDirection(folded ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    head_->setSpacing(folded ? kFoldedTitleGap : 2);
    // When folded, a Fixed title and a Preferred value make the card ask for the width of its one
    // line. The strip zeroes the stretch factors so that this width is what each card gets.
    title_->setSizePolicy(folded ? QSizePolicy::Fixed : QSizePolicy::Ignored,
                          QSizePolicy::Preferred);
    value_->setSizePolicy(folded ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                          QSizePolicy::Fixed);
    showExtra();
}

void InfoCard::setFoldedTitleShown(bool shown) {
    foldedTitleShown_ = shown;
    showExtra();
}

// Estimates the folded line from margins, icon, spacing and the value's size hint, plus the
// title's text width and gap when asked. The result is only meaningful while folded, since the
// margins and head direction differ when unfolded.
int InfoCard::foldedWidth(bool withTitle) const {
    const QMargins m = layout()->contentsMargins();
    int width =
        m.left() + m.right() + icon_->width() + layout()->spacing() + value_->sizeHint().width();
    if (withTitle)
        width += title_->fontMetrics().horizontalAdvance(title_->text()) + kFoldedTitleGap;
    return width;
}

void InfoCard::setNote(const QString& note, const QColor& colour, const QString& toolTip) {
    note_->setText(note);
    note_->setTextColour(colour);
    note_->setDetails(toolTip);
    showExtra();
}

QString InfoCard::note() const { return note_->text(); }
QString InfoCard::noteToolTip() const { return note_->details(); }
bool InfoCard::isValueElided() const { return value_->isElided(); }
// isHidden reports the label's own flag, so the answer holds even before the card is on screen.
bool InfoCard::isTitleShown() const { return !title_->isHidden(); }

QString InfoCard::title() const { return title_->text(); }
QString InfoCard::value() const { return value_->text(); }
// Empty whenever the line is hidden, whether because the card is folded or because it has no text.
QString InfoCard::extra() const { return extra_->isHidden() ? QString() : extra_->text(); }
bool InfoCard::barVisible() const { return !bar_->isHidden(); }
double InfoCard::barValue() const { return bar_->value() / 1000.0; }

// The transfer card gets no icon here, because refresh picks the bolt or the tortoise from the
// transfer state.
DeviceStrip::DeviceStrip(CineManager* manager, QWidget* parent)
    : QWidget(parent), manager_(manager) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(4);
    row_ = new QHBoxLayout;
    row_->setSpacing(10);
    column->addLayout(row_);
    magazine_ = new InfoCard(QStringLiteral("CineMag"), this);
    magazine_->setIcon(icons::Symbol::InternalDrive);
    camera_ = new InfoCard(QStringLiteral("Camera"), this);
    camera_->setIcon(icons::Symbol::Camera);
    clips_ = new InfoCard(QStringLiteral("Clips"), this);
    clips_->setIcon(icons::Symbol::FilmStack);
    transfer_ = new InfoCard(QStringLiteral("Transfer"), this);
    for (InfoCard* card : cards())
        row_->addWidget(card, 1);
    // Folded, the magazine's note gets a line of its own under the cards.
    foldedNote_ = new ElidedLabel(this);
    foldedNote_->setObjectName(QStringLiteral("foldedNote"));
    foldedNote_->setFont(appstyle::font(appstyle::kSmallestSize, QFont::DemiBold));
    foldedNote_->setContentsMargins(12, 0, 12, 0);
    foldedNote_->hide();
    column->addWidget(foldedNote_);
    // The four change signals all lead to the same full refresh. The refresh call below fills the
    // cards before the first show.
    for (auto signal :
         {&CineManager::stationChanged, &CineManager::clipsChanged,
          &CineManager::fastTransferEnabledChanged, &CineManager::offloadMarksChanged})
        connect(manager, signal, this, &DeviceStrip::refresh);
    refresh();
}

void DeviceStrip::setFolded(bool folded) {
    if (folded == folded_) return;
    folded_ = folded;
    // Unfolded, equal shares; folded, shares by what each card has to say.
    for (InfoCard* card : cards()) {
        card->setFolded(folded);
        row_->setStretchFactor(card, folded ? 0 : 1);
    }
    layout()->setContentsMargins(16, folded ? 6 : 12, 16, folded ? 6 : 12);
    fitFoldedLine();
}

// A new width changes the room left for titles, so the fit is recomputed.
void DeviceStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitFoldedLine();
}

// The folded note appears only while folded and while the magazine has a verdict. Unfolded, the
// magazine card shows that verdict itself.
void DeviceStrip::fitFoldedLine() {
    foldedNote_->setVisible(folded_ && !magazine_->note().isEmpty());
    if (!folded_) return;
    // Each card's title beside its value while the line has room; short of room, the
    // titles of the longest values go first (a model name or an identifier speaks for
    // itself, a bare count does not). Only a line too narrow even then is shortened.
    const QMargins m = layout()->contentsMargins();
    // Three spacings separate the four cards.
    const int room = width() - m.left() - m.right() - row_->spacing() * 3;
    QList<InfoCard*> byValue = cards();
    // Longest values first. The stable sort keeps cards with equal lengths in the strip's order.
    std::stable_sort(byValue.begin(), byValue.end(), [](InfoCard* a, InfoCard* b) {
        return a->value().size() > b->value().size();
    });
    QSet<InfoCard*> untitled;
    const auto needed = [&] {
        int sum = 0;
        for (InfoCard* card : cards())
            sum += card->foldedWidth(!untitled.contains(card));
        return sum;
    };
    // Example: values "Fast 10G" (8 chars), a 7-char model, a 6-char magazine id and "12". The
    // titles drop in that order until the sum fits. "12" keeps its title because values of 3
    // characters or fewer never lose it. If the line is still too wide, the labels elide.
    for (InfoCard* card : byValue) {
        if (needed() <= room) break;
        if (card->value().size() > 3) untitled.insert(card);
    }
    for (InfoCard* card : cards())
        card->setFoldedTitleShown(!untitled.contains(card));
}

void DeviceStrip::refresh() {
    if (!manager_) return;
    const StationInfo station = manager_->station();
    const QList<CineClip> clips = manager_->clips();

    magazine_->setValue(station.magId.isEmpty() ? kNone : station.magId);
    // A positive size guards the division. The fraction is capped at 1.0, so 560 GB used of 512 GB
    // shows a full bar.
    if (station.magSizeGB > 0)
        magazine_->setExtra(uitext::magazineUsageText(station.magUsedGB, station.magSizeGB),
                            qMin(station.magUsedGB / station.magSizeGB, 1.0));
    else
        magazine_->setExtra(QString());
    // Whether the magazine may be erased: the model's verdict (whole in the tooltip, as the
    // narrow card may shorten it), then the takes lacking copies.
    const QString verdict = manager_->eraseVerdict();
    const QString lacking = manager_->eraseVerdictDetails();
    const QString verdictToolTip =
        lacking.isEmpty() ? verdict : verdict + QLatin1Char('\n') + lacking;
    const QColor verdictColour =
        manager_->safeToErase() ? appstyle::offloadedColour() : appstyle::connectingColour();
    magazine_->setNote(verdict, verdictColour, verdictToolTip);
    // The folded note mirrors the magazine note in text, colour and tooltip, so both views say the
    // same thing.
    foldedNote_->setText(verdict);
    foldedNote_->setTextColour(verdictColour);
    foldedNote_->setDetails(verdictToolTip);

    // The camera card reads only the first clip. With no clips it falls back to the dash and to
    // the station's model and serial.
    const CineClip first = clips.isEmpty() ? CineClip{} : clips.first();
    camera_->setValue(clips.isEmpty() || first.cameraModel.isEmpty() ? kNone : first.cameraModel);
    if (!clips.isEmpty() && uitext::isAnamorphic(first.squeeze))
        camera_->setExtra(uitext::anamorphicCameraText(first.squeeze, first.displayAspect));
    else
        camera_->setExtra(uitext::stationModelText(station.model, station.serial));

    qint64 totalMB = 0;
    // The sizes are summed in qint64 so that many large takes do not overflow.
    for (const CineClip& clip : clips) totalMB += clip.fileSizeMB;
    clips_->setValue(QString::number(clips.size()));
    clips_->setExtra(uitext::clipsTotalText(totalMB));

    const bool fast = manager_->fastTransferEnabled();
    transfer_->setIcon(fast ? icons::Symbol::Bolt : icons::Symbol::Tortoise);
    transfer_->setValue(fast ? QStringLiteral("Fast 10G") : QStringLiteral("Slow"));
    transfer_->setExtra(fast ? QStringLiteral("~350 MB/s") : QStringLiteral("~17 MB/s"));
    // New values change their lengths, so the folded titles are fitted again.
    fitFoldedLine();
}
