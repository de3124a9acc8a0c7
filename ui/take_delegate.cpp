/*
 * Paints each take as a rounded card and works out where its parts lie. geometry() is static and
 * depends only on the row rectangle and the model's data, so paint() and helpEvent() each call it
 * and agree on where the check box, thumbnail, play button and badges are; placeRunState()
 * finishes that layout with the run badge and bar. paint() draws the card, check box, thumbnail
 * and hover play button, then the text column and the size and duration column, and
 * paintRunState() last, on top. The only state is hoverRow_ and playOpacity_, which setHover()
 * stores and paint() reads.
 */
#include "take_delegate.h"

#include "app_style.h"
#include "icons.h"
#include "shapes.h"
#include "take_list_model.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {

// These spacings are shared by geometry(), paint(), sizeColumn() and sizeHint(), so a change moves
// the drawing and the hit areas together.
constexpr int kRowGap = 4;         // above and below each card
constexpr int kSideMargin = 12;    // left and right of each card
constexpr int kPadding = 10;       // inside the card
constexpr int kRightColumn = 120;  // size and duration

// Each call builds a new font; geometry() measures with the same functions that paint() draws
// with, so measured widths match the painted text.
QFont nameFont() { return appstyle::font(appstyle::kBodySize + 0.5, QFont::DemiBold); }
QFont lineFont() { return appstyle::font(appstyle::kSmallSize); }
QFont dateFont() { return appstyle::font(appstyle::kSmallestSize); }
QFont badgeFont() { return appstyle::font(appstyle::kSmallestSize - 0.5, QFont::Bold); }
QFont sizeFont() { return appstyle::font(appstyle::kBodySize, QFont::DemiBold); }

constexpr int kCheckSize = 9;  // the offloaded badge's check symbol
constexpr int kCheckGap = 3;

// Zero for an empty text, so callers use 0 to mean there is no badge. Otherwise the width is the
// text's advance plus 14 pixels of padding, plus room for the check symbol when offloaded: an
// advance of 60 gives 74, or 60 + 14 + 9 + 3 = 86 with the check.
int offloadBadgeWidth(const QString& text, bool offloaded) {
    if (text.isEmpty()) return 0;
    return QFontMetrics(badgeFont()).horizontalAdvance(text) + 14 +
           (offloaded ? kCheckSize + kCheckGap : 0);
}

// The capsule of a badge: its fill, then its text centred (after a symbol, when given).
void paintBadge(QPainter* painter, const QRect& rect, const QString& text, const QColor& fill,
                const QColor& textColour, const QPixmap& symbol = QPixmap()) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    const QRectF capsule = QRectF(rect);
    // A corner radius of half the height turns the rounded rectangle into a capsule with round
    // ends.
    painter->drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter->setFont(badgeFont());
    painter->setPen(textColour);
    QRect textRect = rect;
    if (!symbol.isNull()) {
        // The symbol sits 7 pixels in from the left edge and is centred vertically.
        const QRect symbolRect(rect.left() + 7, rect.center().y() - kCheckSize / 2, kCheckSize,
                               kCheckSize);
        painter->drawPixmap(symbolRect, symbol);
        // With a 9-pixel symbol at left + 7, the text area starts at left + 12. Because the badge
        // was widened by 12 for the symbol, the text is still centred in a span that is its
        // advance plus 14, exactly as in a badge without a symbol.
        textRect.setLeft(symbolRect.right() + 1 + kCheckGap - 7);
    }
    painter->drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, text);
}

// The size and duration column at the card's right end.
QRect sizeColumn(const QRect& card) {
    // Must match sizeRect in paint(): helpEvent() uses this rectangle, over the card's full
    // height, to decide when the exact size is the tooltip.
    return QRect(card.right() - kPadding - kRightColumn - 4, card.top(), kRightColumn,
                 card.height());
}

// Top of the text column, centred on the card as a block.
int textBlockTop(const QRect& card, bool hasDate) {
    // The gaps of 4 and 3 match the offsets paint() uses (name.bottom() + 5 and technical.bottom()
    // + 4), because QRect::bottom() is one less than top plus height.
    const int height = QFontMetrics(nameFont()).height() + 4 + QFontMetrics(lineFont()).height() +
                       (hasDate ? 3 + QFontMetrics(dateFont()).height() : 0);
    // Integer halving, so an odd leftover puts the block one pixel nearer the top.
    return card.top() + (card.height() - height) / 2;
}

}  // namespace

TakeDelegate::TakeDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// --- a take's state in a run: its badge on the name line and its thin bar -----------------

namespace {

// The same 14 pixels of padding as the other badges, with no symbol; zero for an empty text means
// there is no run badge.
int runBadgeWidth(const QString& text) {
    return text.isEmpty() ? 0 : QFontMetrics(badgeFont()).horizontalAdvance(text) + 14;
}

}  // namespace

void TakeDelegate::placeRunState(Geometry& g, const QModelIndex& index, int textRight,
                                 int badgeWidth) {
    // With no badge, runBadge and runBar stay empty, and paintRunState() treats that as nothing to
    // draw.
    if (badgeWidth == 0) return;
    const int badgeHeight = QFontMetrics(badgeFont()).height() + 4;
    // Left of the offload badge, so both columns read down the list.
    const int right = g.offloadBadge.isEmpty() ? textRight : g.offloadBadge.left() - 6;
    // Centred on the name line and nudged down one pixel, the same way the other badges are
    // placed.
    g.runBadge = QRect(right - badgeWidth, g.name.center().y() - badgeHeight / 2 + 1, badgeWidth,
                       badgeHeight);
    using P = TakeRunState::Phase;
    const auto phase = P(index.data(TakeListModel::RunStateRole).toInt());
    // Only a take that is copying or verifying gets the bar: 3 pixels high, starting 5 pixels
    // above the card's bottom edge and inset 14 pixels on each side.
    if (phase == P::Copying || phase == P::Verifying)
        g.runBar = QRect(g.card.left() + 14, g.card.bottom() - 5, g.card.width() - 28, 3);
}

void TakeDelegate::paintRunState(QPainter* painter, const Geometry& g, const QModelIndex& index) {
    // An empty runBadge means placeRunState() found no run text for this take.
    if (g.runBadge.isEmpty()) return;
    using P = TakeRunState::Phase;
    const auto phase = P(index.data(TakeListModel::RunStateRole).toInt());
    // Queued, Skipped and the remaining phases keep this neutral fill and secondary text; the
    // switch below recolours only active, successful and failed phases.
    QColor fill = appstyle::withOpacity(appstyle::primaryText(), 0.09);
    QColor text = appstyle::secondaryText();
    switch (phase) {
    case P::Copying:
    case P::Verifying:
        fill = appstyle::withOpacity(appstyle::accent(), 0.22);
        text = appstyle::accent();
        break;
    case P::Verified:
    case P::Saved:
        fill = appstyle::withOpacity(appstyle::offloadedColour(), 0.18);
        text = appstyle::offloadedColour();
        break;
    case P::Failed:
        fill = appstyle::withOpacity(appstyle::errorColour(), 0.25);
        text = appstyle::errorColour().lighter(125);
        break;
    default:
        break;
    }
    // The save and restore keep the colours and opacity set here from leaking into paint(), which
    // calls this before its own restore.
    painter->save();
    // Readable on a row the run has disabled (and dimmed).
    painter->setOpacity(1.0);
    paintBadge(painter, g.runBadge, index.data(TakeListModel::RunBadgeRole).toString(), fill, text);
    if (!g.runBar.isEmpty()) {
        // Clamped so the fill never leaves the track: on a 400-pixel track, 0.25 fills 100 pixels,
        // and 1.7 fills 400.
        const double fraction =
            qBound(0.0, index.data(TakeListModel::RunFractionRole).toDouble(), 1.0);
        const QRectF track(g.runBar);
        painter->setPen(Qt::NoPen);
        painter->setBrush(appstyle::withOpacity(appstyle::primaryText(), 0.12));
        painter->drawRoundedRect(track, 1.5, 1.5);
        // Verifying fills in the offloaded colour and copying in the accent, so the same bar tells
        // the two phases apart.
        painter->setBrush(phase == P::Verifying ? appstyle::offloadedColour() : appstyle::accent());
        painter->drawRoundedRect(
            QRectF(track.left(), track.top(), track.width() * fraction, track.height()), 1.5, 1.5);
    }
    painter->restore();
}

// Only stores the values for paint() to read; nothing here repaints, so the caller has to update
// the row for a change to show.
void TakeDelegate::setHover(int row, qreal playOpacity) {
    hoverRow_ = row;
    playOpacity_ = playOpacity;
}

QSize TakeDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // The width is nominal; the height is the thumbnail's height plus padding and gaps: 72 + 20 +
    // 8 = 100 for a full row, 36 + 28 = 64 for a compact one.
    return QSize(600, thumbSize(index).height() + 2 * kPadding + 2 * kRowGap);
}

QSize TakeDelegate::thumbSize(const QModelIndex& index) {
    const bool compact = index.data(TakeListModel::CompactRole).toBool();
    // Compact rows halve both sides of the thumbnail, 160 × 72 becoming 80 × 36.
    return compact ? QSize(kThumbWidth / 2, kThumbHeight / 2) : QSize(kThumbWidth, kThumbHeight);
}

TakeDelegate::Geometry TakeDelegate::geometry(const QRect& rowRect, const QModelIndex& index) {
    Geometry g;
    // The card is inset by the side margin and the row gap, so neighbouring cards stand 8 pixels
    // apart.
    g.card = rowRect.adjusted(kSideMargin, kRowGap, -kSideMargin, -kRowGap);
    // On a very wide window the row keeps a readable width, centred, rather than a name at
    // one end and its size a screen away at the other.
    if (g.card.width() > kMaxCardWidth) {
        // For example, a 1500-pixel card moves right by 110 pixels and shrinks to 1280.
        g.card.setLeft(g.card.left() + (g.card.width() - kMaxCardWidth) / 2);
        g.card.setWidth(kMaxCardWidth);
    }
    // An 18-pixel box, 14 pixels in from the card's left edge; the -9 centres it vertically.
    g.checkBox = QRect(g.card.left() + 14, g.card.center().y() - 9, 18, 18);
    const QSize thumb = thumbSize(index);
    g.thumbnail = QRect(g.checkBox.right() + 13, g.card.top() + kPadding, thumb.width(),
                        thumb.height());
    // The play button shrinks to fit small thumbnails: 38 on a full row, but 36 - 4 = 32 on a
    // compact one.
    const int play = qMin(kPlayDiameter, thumb.height() - 4);
    g.playButton = QRect(0, 0, play, play);
    g.playButton.moveCenter(g.thumbnail.center());

    const int textLeft = g.thumbnail.right() + 17;
    // Must stay equal to the textRight that paint() recomputes: it leaves the right column plus a
    // 12-pixel gap before the size text.
    const int textRight = g.card.right() - kPadding - kRightColumn - 12;
    // Whether the take has a date changes the height of the text block, and so where it is
    // centred.
    const bool hasDate = !index.data(TakeListModel::TriggerDateRole).toString().isEmpty();
    const int top = textBlockTop(g.card, hasDate);
    const QFontMetrics nameMetrics(nameFont());
    const QString badge = index.data(TakeListModel::AnamorphicBadgeRole).toString();
    int badgeWidth = 0;
    if (!badge.isEmpty())
        badgeWidth = QFontMetrics(badgeFont()).horizontalAdvance(badge) + 14;
    const int offloadWidth = offloadBadgeWidth(
        index.data(TakeListModel::OffloadBadgeRole).toString(),
        index.data(TakeListModel::OffloadMarkRole).toInt() == int(OffloadMark::Offloaded));
    const int runWidth = runBadgeWidth(index.data(TakeListModel::RunBadgeRole).toString());
    // Each badge present takes its width plus a gap out of the name's room; qMax keeps a narrow
    // row from getting a negative width.
    const int nameRoom =
        qMax(0, textRight - textLeft - (badgeWidth ? badgeWidth + 8 : 0) -
                    (offloadWidth ? offloadWidth + 12 : 0) - (runWidth ? runWidth + 8 : 0));
    // A little slack: painting may measure a synthesised bold a few pixels wider.
    const int nameWidth = qMin(
        nameRoom,
        nameMetrics.horizontalAdvance(index.data(TakeListModel::NameRole).toString()) + 6);
    g.name = QRect(textLeft, top, nameWidth, nameMetrics.height());
    if (badgeWidth) {
        const int badgeHeight = QFontMetrics(badgeFont()).height() + 4;
        g.badge = QRect(g.name.right() + 9, g.name.center().y() - badgeHeight / 2 + 1, badgeWidth,
                        badgeHeight);
    }
    // A column of its own at the right end of the name line, so marks read down the list.
    if (offloadWidth) {
        const int badgeHeight = QFontMetrics(badgeFont()).height() + 4;
        // Anchored to textRight whatever the length of the name, so this badge lines up in one
        // column from row to row.
        g.offloadBadge = QRect(textRight - offloadWidth,
                               g.name.center().y() - badgeHeight / 2 + 1, offloadWidth,
                               badgeHeight);
    }
    // Must run after offloadBadge is set: placeRunState() places the run badge to the left of it.
    placeRunState(g, index, textRight, runWidth);
    return g;
}

void TakeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    // The same geometry as the hit tests, so what is drawn and what responds to the pointer cannot
    // drift apart.
    const Geometry g = geometry(option.rect, index);
    const bool selected = index.data(TakeListModel::SelectedRole).toBool();
    const bool enabled = index.flags() & Qt::ItemIsEnabled;
    // A disabled row never shows hover, even when the pointer is over it.
    const bool hovered = enabled && (option.state & QStyle::State_MouseOver);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Everything painted after this inherits half opacity, including the thumbnail's fade, which
    // multiplies the current opacity.
    if (!enabled) painter->setOpacity(0.5);

    // Card.
    QColor background = appstyle::cardBackground();
    if (hovered) background = background.lighter(112);
    // The half-pixel inset puts a 1-pixel stroke on pixel centres so it stays sharp.
    const QRectF card = QRectF(g.card).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->setPen(Qt::NoPen);
    painter->setBrush(background);
    painter->drawRoundedRect(card, 10, 10);
    // A faint accent tint is laid over the background, then a 2-pixel border is drawn inset by one
    // pixel so its stroke stays inside the card.
    if (selected) {
        painter->setBrush(appstyle::withOpacity(appstyle::accent(), 0.07));
        painter->drawRoundedRect(card, 10, 10);
        painter->setPen(QPen(appstyle::accent(), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(g.card).adjusted(1, 1, -1, -1), 9.5, 9.5);
    } else {
        painter->setPen(QPen(appstyle::withOpacity(appstyle::primaryText(), 0.10), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(card, 10, 10);
    }
    if (option.state & QStyle::State_HasFocus) {
        // The keyboard's current row: a frame outside the selection's.
        painter->setPen(QPen(appstyle::primaryText(), 1.5, Qt::DashLine));
        painter->setBrush(Qt::NoBrush);
        // Inset by 3, inside the selection border, so a row that is both focused and selected
        // shows both frames.
        painter->drawRoundedRect(QRectF(g.card).adjusted(3, 3, -3, -3), 8, 8);
    }

    // Check box.
    const QRectF box = QRectF(g.checkBox).adjusted(0.5, 0.5, -0.5, -0.5);
    // A checked box is filled with the accent and a tick; an unchecked one is an outline. The
    // tick's points are offsets from the box's top-left, sized for the 18-pixel box.
    if (selected) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(appstyle::accent());
        painter->drawRoundedRect(box, 4, 4);
        QPen tick(QColor(0x1b, 0x14, 0x08), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(tick);
        const QPointF o = box.topLeft();
        painter->drawPolyline(QPolygonF({o + QPointF(4.5, 9.2), o + QPointF(7.6, 12.3),
                                         o + QPointF(13.2, 5.6)}));
    } else {
        painter->setPen(QPen(appstyle::secondaryText(), 1.4));
        painter->setBrush(QColor(0x1a, 0x1b, 0x1f));
        painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

    // Thumbnail box.
    QPainterPath thumbPath;
    // The path is both the black backing and, below, the clip for the image, so the picture gets
    // the same rounded corners.
    thumbPath.addRoundedRect(QRectF(g.thumbnail), 6, 6);
    painter->setPen(Qt::NoPen);
    painter->setBrush(appstyle::withOpacity(Qt::black, 0.85));
    painter->drawPath(thumbPath);
    const QImage thumbnail = index.data(TakeListModel::ThumbnailRole).value<QImage>();
    if (!thumbnail.isNull()) {
        const qint64 age = index.data(TakeListModel::ThumbnailAgeRole).toLongLong();
        // The fade is age divided by kFadeMs: a thumbnail 125 ms old draws at half opacity, and
        // from 250 ms on it is fully opaque. The model reports a large age for pictures that were
        // already there, so those show at once.
        const qreal fade = age < 0 ? 1.0 : qMin<qreal>(1.0, qreal(age) / kFadeMs);
        // Scaled to fit while keeping its aspect ratio, then centred, so the black backing shows
        // as bars on the short sides.
        QSizeF fitted = QSizeF(thumbnail.size()).scaled(QSizeF(g.thumbnail.size()),
                                                        Qt::KeepAspectRatio);
        QRectF target(QPointF(), fitted);
        target.moveCenter(QRectF(g.thumbnail).center());
        painter->save();
        painter->setClipPath(thumbPath);
        painter->setOpacity(painter->opacity() * fade);
        painter->drawImage(target, thumbnail);
        painter->restore();
    } else {
        const int size = 30;
        // The icon is rendered at the device's pixel ratio to stay crisp, falling back to 1 when
        // the painter has no device.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap film = icons::pixmap(icons::Symbol::Film, size,
                                           appstyle::withOpacity(Qt::white, 0.35), dpr);
        QRect filmRect(0, 0, size, size);
        filmRect.moveCenter(g.thumbnail.center());
        painter->drawPixmap(filmRect, film);
    }
    // Only the row that setHover() named gets the button, only when enabled and faded in above
    // zero, and its opacity multiplies the row's own.
    if (enabled && index.row() == hoverRow_ && playOpacity_ > 0) {
        painter->save();
        painter->setOpacity(painter->opacity() * playOpacity_);
        painter->setBrush(appstyle::withOpacity(Qt::black, 0.55));
        painter->setPen(QPen(appstyle::withOpacity(Qt::white, 0.7), 1.5));
        painter->drawEllipse(QRectF(g.playButton).adjusted(0.75, 0.75, -0.75, -0.75));
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap play = icons::pixmap(icons::Symbol::Play, 18, Qt::white, dpr);
        QRect playRect(0, 0, 18, 18);
        playRect.moveCenter(g.playButton.center() + QPoint(1, 0));
        painter->drawPixmap(playRect, play);
        painter->restore();
    }

    // Text column.
    const QString name = index.data(TakeListModel::NameRole).toString();
    painter->setFont(nameFont());
    painter->setPen(appstyle::primaryText());
    // Elided in the middle to the name rectangle, which geometry() may already have narrowed to
    // make room for badges.
    painter->drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      painter->fontMetrics().elidedText(name, Qt::ElideMiddle, g.name.width()));
    if (!g.badge.isEmpty()) {
        paintBadge(painter, g.badge, index.data(TakeListModel::AnamorphicBadgeRole).toString(),
                   appstyle::withOpacity(appstyle::accent(), 0.2), appstyle::accent());
    }
    if (!g.offloadBadge.isEmpty()) {
        const QString text = index.data(TakeListModel::OffloadBadgeRole).toString();
        // Only the offloaded mark gets the check symbol; this matches the extra width
        // offloadBadgeWidth() reserved for it.
        if (index.data(TakeListModel::OffloadMarkRole).toInt() == int(OffloadMark::Offloaded)) {
            const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
            paintBadge(painter, g.offloadBadge, text,
                       appstyle::withOpacity(appstyle::offloadedColour(), 0.18),
                       appstyle::offloadedColour(),
                       icons::pixmap(icons::Symbol::Check, kCheckSize,
                                     appstyle::offloadedColour(), dpr));
        } else {
            // On one destination of two: quieter, the take is not safe twice yet.
            paintBadge(painter, g.offloadBadge, text,
                       appstyle::withOpacity(appstyle::primaryText(), 0.09),
                       appstyle::secondaryText());
        }
    }
    // Recomputed with the same formula as in geometry(); the offload badge and this line share
    // that right edge.
    const int textRight = g.card.right() - kPadding - kRightColumn - 12;
    // Starts 5 pixels below name.bottom(), which is a 4-pixel gap, matching textBlockTop().
    const QRect technical(g.name.left(), g.name.bottom() + 5, textRight - g.name.left(),
                          QFontMetrics(lineFont()).height());
    painter->setFont(lineFont());
    painter->setPen(appstyle::secondaryText());
    painter->drawText(technical, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(lineFont()).elidedText(
                          index.data(TakeListModel::TechnicalRole).toString(), Qt::ElideRight,
                          technical.width()));
    const QString date = index.data(TakeListModel::TriggerDateRole).toString();
    // The date line is optional; when it is absent, textBlockTop() centred only two lines.
    if (!date.isEmpty()) {
        const QRect dateRect(g.name.left(), technical.bottom() + 4, technical.width(),
                             QFontMetrics(dateFont()).height());
        painter->setFont(dateFont());
        painter->setPen(appstyle::tertiaryText());
        painter->drawText(dateRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetrics(dateFont()).elidedText(date, Qt::ElideRight,
                                                              dateRect.width()));
    }

    // Size and duration, right-aligned.
    const QFontMetrics sizeMetrics(sizeFont());
    const QFontMetrics durationMetrics(lineFont());
    const int blockHeight = sizeMetrics.height() + 4 + durationMetrics.height();
    // The same left edge as sizeColumn(), so the size tooltip's area is where the size and
    // duration are drawn.
    const QRect sizeRect(g.card.right() - kPadding - kRightColumn - 4,
                         g.card.top() + (g.card.height() - blockHeight) / 2, kRightColumn,
                         sizeMetrics.height());
    painter->setFont(sizeFont());
    painter->setPen(appstyle::primaryText());
    painter->drawText(sizeRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                      index.data(TakeListModel::SizeRole).toString());
    const QRect durationRect(sizeRect.left(), sizeRect.bottom() + 5, kRightColumn,
                             durationMetrics.height());
    painter->setFont(lineFont());
    painter->setPen(appstyle::secondaryText());
    painter->drawText(durationRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                      index.data(TakeListModel::DurationRole).toString());
    // Painted last, so the run badge and bar sit above everything else, and at full opacity even
    // on a dimmed row.
    paintRunState(painter, g, index);
    painter->restore();
}

bool TakeDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                             const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Only tooltips are handled here; every other help event goes to the base class.
    if (!event || !view || event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    // Recomputed from option.rect, which is in the same viewport coordinates as event->pos().
    const Geometry g = geometry(option.rect, index);
    QString tip;
    // First match wins: the anamorphic badge, then the offload badge, then the play button (on
    // enabled rows only), then the size column.
    if (!g.badge.isEmpty() && g.badge.contains(event->pos()))
        tip = index.data(TakeListModel::AnamorphicTooltipRole).toString();
    else if (!g.offloadBadge.isEmpty() && g.offloadBadge.contains(event->pos()))
        tip = plainToolTip(index.data(TakeListModel::OffloadTooltipRole).toString());
    else if (g.playButton.contains(event->pos()) && (index.flags() & Qt::ItemIsEnabled))
        tip = QStringLiteral("Play (or double-click the clip)");
    else if (sizeColumn(g.card).contains(event->pos()))
        tip = index.data(TakeListModel::ExactSizeRole).toString();  // "%.1f GB" hides small takes
    // Why a take failed: on its badge, and anywhere else on the row that has no tip of its own.
    if (tip.isEmpty()) tip = plainToolTip(index.data(TakeListModel::RunToolTipRole).toString());
    // Hiding the text and ignoring the event clears a tooltip left from another row.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    // Passing the card rectangle keeps the tip up while the pointer stays on the card.
    QToolTip::showText(event->globalPos(), tip, view->viewport(), g.card);
    return true;
}
