// Small painted pieces the windows share: a rounded card, a capsule badge, the connection
// pill with its glowing dot, and a busy spinner.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// A tooltip that shows TEXT literally: Qt renders a tooltip that looks like markup as rich
// text, and texts from the station or the file system must never be read as markup.
QString plainToolTip(const QString& text);

// A container drawn as a rounded rectangle with a fill and a thin border.
class RoundedCard : public QWidget {
    Q_OBJECT
  public:
    explicit RoundedCard(QWidget* parent = nullptr);
    void setColours(const QColor& fill, const QColor& border);
    void setRadius(qreal radius);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor fill_;
    QColor border_;
    qreal radius_ = 10;
};

// A short text on a capsule ("BETA", "2× ANAMORPHIC").
class CapsuleBadge : public QWidget {
    Q_OBJECT
  public:
    CapsuleBadge(const QString& text, const QColor& textColour, const QColor& fill,
                 QWidget* parent = nullptr);
    QString text() const { return text_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    QColor textColour_;
    QColor fill_;
};

// The header's connection state: a dot in the state's colour with a glow, and one line of
// text on a faint capsule.
class ConnectionPill : public QWidget {
    Q_OBJECT
  public:
    explicit ConnectionPill(QWidget* parent = nullptr);
    void setState(const QColor& dotColour, const QString& text);
    QString text() const { return text_; }
    QColor dotColour() const { return dot_; }
    // Shortened for want of room: the whole text is the tooltip then.
    bool isElided() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QRect textRect() const;
    void updateTooltip();
    QColor dot_;
    QString text_;
};

// A small turning arc, shown while something runs.
class BusySpinner : public QWidget {
    Q_OBJECT
  public:
    explicit BusySpinner(int diameter, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(diameter_, diameter_); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    int diameter_;
    int angle_ = 0;
    QTimer timer_;
};

// One line of plain text, shortened with an ellipsis when it does not fit; the whole text
// is its tooltip then, above the details when there are any.
class ElidedLabel : public QWidget {
    Q_OBJECT
  public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    // A tooltip shown whether or not the text fits (below the whole text when it does not).
    void setDetails(const QString& details);
    QString details() const { return details_; }
    bool isElided() const;
    void setTextColour(const QColor& colour);
    void setAlignment(Qt::Alignment alignment);
    // Where the ellipsis goes (the end by default; the middle keeps a path's last part).
    void setElideMode(Qt::TextElideMode mode);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void updateTooltip();
    QString text_;
    QString details_;
    QColor colour_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    Qt::TextElideMode elideMode_ = Qt::ElideRight;
};
