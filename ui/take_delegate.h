// Paints one take of the list: check box, thumbnail box with its play button, name with
// the anamorphic badge, the offload badge at the right end of the name line, technical
// line, trigger time, size and duration, on a rounded card whose border shows the
// selection. Also answers where a point of a row lies (check box, play button, badges) for
// the view's clicks and tooltips.
#pragma once

#include <QStyledItemDelegate>

class TakeDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    static constexpr int kThumbWidth = 160;
    static constexpr int kThumbHeight = 72;
    static constexpr int kPlayDiameter = 38;
    static constexpr int kFadeMs = 250;
    static constexpr int kMaxCardWidth = 1280;

    struct Geometry {
        QRect card;        // the rounded row
        QRect checkBox;
        QRect thumbnail;
        QRect playButton;  // the round button over the thumbnail
        QRect name;        // the name as drawn (elided to its space)
        QRect badge;       // empty when the take is not anamorphic
        QRect offloadBadge;  // empty when no destination holds the take
        QRect runBadge;      // the take's state in a run; empty when it has none
        QRect runBar;        // the thin bar of a take being copied or verified
    };

    explicit TakeDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    // Clicks are the view's (TakeListView): the base class would toggle check boxes a
    // second time.
    bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&,
                     const QModelIndex&) override {
        return false;
    }

    static Geometry geometry(const QRect& rowRect, const QModelIndex& index);
    // The thumbnail's box: half height (and width) in compact rows.
    static QSize thumbSize(const QModelIndex& index);

    // The row whose play button shows, and how far it is faded in (0..1).
    void setHover(int row, qreal playOpacity);
    int hoverRow() const { return hoverRow_; }

  private:
    static void placeRunState(Geometry& g, const QModelIndex& index, int textRight, int badgeWidth);
    static void paintRunState(QPainter* painter, const Geometry& g, const QModelIndex& index);

    int hoverRow_ = -1;
    qreal playOpacity_ = 0;
};
