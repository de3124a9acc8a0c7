/*
 * Small custom-painted widgets: a rounded card, a capsule with centred text, a status pill with a
 * glowing dot, a spinning ring and a single-line label that elides. Each keeps its colours and
 * text in members, calls update() when they change and draws everything in paintEvent. The pill
 * and the label rebuild their tooltip whenever the text changes or the widget is resized, so
 * shortened text can still be read in full. plainToolTip is what those tooltips go through.
 */
#include "shapes.h"

#include "app_style.h"

#include <QPainter>
#include <QRadialGradient>

// Empty text gives an empty tooltip, which shows none. Otherwise the text is HTML-escaped, so
// "<b>" shows literally, and wrapped in pre-wrap so its line breaks and spaces are kept.
QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

RoundedCard::RoundedCard(QWidget* parent)
    : QWidget(parent),
      fill_(appstyle::cardBackground()),
      border_(appstyle::withOpacity(appstyle::primaryText(), 0.06)) {
    // The widget fills its own background in paintEvent rather than leaving it to a style sheet.
    setAttribute(Qt::WA_StyledBackground, false);
}

void RoundedCard::setColours(const QColor& fill, const QColor& border) {
    fill_ = fill;
    border_ = border;
    update();
}

void RoundedCard::setRadius(qreal radius) {
    radius_ = radius;
    update();
}

void RoundedCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A fully transparent border colour means no pen at all, so only the fill is drawn.
    p.setPen(border_.alpha() ? QPen(border_, 1) : QPen(Qt::NoPen));
    p.setBrush(fill_);
    // The half-pixel inset puts the 1-pixel border on pixel centres inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

CapsuleBadge::CapsuleBadge(const QString& text, const QColor& textColour, const QColor& fill,
                           QWidget* parent)
    : QWidget(parent), text_(text), textColour_(textColour), fill_(fill) {
    setFont(appstyle::font(appstyle::kSmallestSize - 0.5, QFont::Bold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CapsuleBadge::sizeHint() const {
    const QFontMetrics m(font());
    // Adds 14 px of width (7 px on each side of the text) and 4 px of height.
    return QSize(m.horizontalAdvance(text_) + 14, m.height() + 4);
}

void CapsuleBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    const QRectF r = QRectF(rect());
    // A radius of half the height gives fully round ends.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(textColour_);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

namespace {
constexpr int kDot = 9;
constexpr int kPillPadding = 12;
}  // namespace

ConnectionPill::ConnectionPill(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFont(appstyle::font(appstyle::kSmallSize + 0.5, QFont::Medium));
}

void ConnectionPill::setState(const QColor& dotColour, const QString& text) {
    // An unchanged state returns early, before any layout or tooltip work.
    if (dot_ == dotColour && text_ == text) return;
    dot_ = dotColour;
    text_ = text;
    updateTooltip();
    updateGeometry();
    update();
}

QRect ConnectionPill::textRect() const {
    // The text starts after the left padding, the dot and an 8 px gap: 12 + 9 + 8 = 29 px. Another
    // 12 px is kept free on the right.
    return QRect(kPillPadding + kDot + 8, 0, width() - (kPillPadding + kDot + 8) - kPillPadding,
                 height());
}

bool ConnectionPill::isElided() const {
    return fontMetrics().horizontalAdvance(text_) > textRect().width();
}

void ConnectionPill::updateTooltip() { setToolTip(isElided() ? plainToolTip(text_) : QString()); }

void ConnectionPill::resizeEvent(QResizeEvent*) { updateTooltip(); }

QSize ConnectionPill::sizeHint() const {
    const QFontMetrics m(font());
    return QSize(kPillPadding + kDot + 8 + m.horizontalAdvance(text_) + kPillPadding + 2,
                 m.height() + 12);
}

QSize ConnectionPill::minimumSizeHint() const {
    const QFontMetrics m(font());
    // The minimum width fits "Searching..." in full, whatever the current text is.
    return QSize(kPillPadding + kDot + 8 + m.horizontalAdvance(QStringLiteral("Searching...")) +
                     kPillPadding,
                 m.height() + 12);
}

void ConnectionPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(appstyle::withOpacity(appstyle::primaryText(), 0.06));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);

    const QPointF centre(kPillPadding + kDot / 2.0, height() / 2.0);
    // The glow reaches 9.9 px from the dot's centre and fades from 70% to 0% opacity. The solid
    // dot, 4.5 px in radius, is painted over it.
    QRadialGradient glow(centre, kDot * 1.1);
    glow.setColorAt(0.0, appstyle::withOpacity(dot_, 0.7));
    glow.setColorAt(1.0, appstyle::withOpacity(dot_, 0.0));
    p.setBrush(glow);
    p.drawEllipse(centre, kDot * 1.1, kDot * 1.1);
    p.setBrush(dot_);
    p.drawEllipse(centre, kDot / 2.0, kDot / 2.0);

    const QRect box = textRect();
    p.setPen(appstyle::primaryText());
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(text_, Qt::ElideRight, box.width()));
}

BusySpinner::BusySpinner(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
    setFixedSize(diameter, diameter);
    // The ring turns 8 degrees every 16 ms tick, one full turn in 45 ticks, about 0.72 s.
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 8) % 360;
        update();
    });
}

// The timer runs only while the spinner is visible.
void BusySpinner::showEvent(QShowEvent*) { timer_.start(); }
void BusySpinner::hideEvent(QHideEvent*) { timer_.stop(); }

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen width is a ninth of the diameter and at least 2 px: 36 gives 4, and 18 gives 2. The
    // rectangle is inset by that width so the stroke stays inside the widget.
    const qreal width = qMax(2.0, diameter_ / 9.0);
    const QRectF r = QRectF(rect()).adjusted(width, width, -width, -width);
    p.setPen(QPen(appstyle::withOpacity(appstyle::primaryText(), 0.15), width));
    p.drawEllipse(r);
    p.setPen(QPen(appstyle::secondaryText(), width, Qt::SolidLine, Qt::RoundCap));
    // Qt arc angles are in sixteenths of a degree. The negative start turns the 100-degree arc
    // clockwise as angle_ grows.
    p.drawArc(r, -angle_ * 16, 100 * 16);
}

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent), colour_(appstyle::primaryText()) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateTooltip();
    updateGeometry();
    update();
}

void ElidedLabel::setTextColour(const QColor& colour) {
    colour_ = colour;
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
    elideMode_ = mode;
    update();
}

QSize ElidedLabel::sizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(text_) + 2, fontMetrics().height() + 2);
}

QSize ElidedLabel::minimumSizeHint() const {
    // Room for a few letters and the ellipsis; a shorter text needs no more than itself.
    return QSize(qMin(40, sizeHint().width()), fontMetrics().height() + 2);
}

void ElidedLabel::setDetails(const QString& details) {
    details_ = details;
    updateTooltip();
}

// Compares against the whole width, the same width paintEvent elides to.
bool ElidedLabel::isElided() const { return fontMetrics().horizontalAdvance(text_) > width(); }

void ElidedLabel::updateTooltip() {
    QStringList lines;
    // A shortened text is given whole, unless the details already begin with it.
    if (isElided() && !details_.startsWith(text_)) lines.append(text_);
    if (!details_.isEmpty()) lines.append(details_);
    setToolTip(lines.isEmpty() ? QString() : plainToolTip(lines.join(QLatin1Char('\n'))));
}

void ElidedLabel::resizeEvent(QResizeEvent*) { updateTooltip(); }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor colour = colour_;
    // When disabled, the text is drawn at 45% of its colour's alpha.
    if (!isEnabled()) colour.setAlphaF(colour.alphaF() * 0.45f);
    p.setPen(colour);
    p.drawText(rect(), int(alignment_) | Qt::TextSingleLine,
               fontMetrics().elidedText(text_, elideMode_, width()));
}
