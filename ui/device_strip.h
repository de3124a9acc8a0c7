// Four cards about the connected station: the magazine, the camera, the takes and the
// transfer path. Shown while a station is known and the list has takes.
#pragma once

#include "icons.h"
#include "shapes.h"

#include <QPointer>
#include <QWidget>

class CineManager;
class ElidedLabel;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QProgressBar;

// One summary card: icon, title in capitals, value, and a small extra line (with an
// optional thin bar above it).
class InfoCard : public RoundedCard {
    Q_OBJECT
  public:
    InfoCard(const QString& title, QWidget* parent = nullptr);
    void setIcon(icons::Symbol symbol);
    void setValue(const QString& value);
    // bar < 0 hides the bar; an empty extra hides the line.
    void setExtra(const QString& extra, double bar = -1);
    // A last line in colour with its own tooltip; empty hides it.
    void setNote(const QString& note, const QColor& colour, const QString& toolTip);
    QString note() const;
    QString noteToolTip() const;
    // Folded: the value on one line beside the icon, for short windows.
    void setFolded(bool folded);
    bool isFolded() const { return folded_; }

    QString title() const;
    QString value() const;
    // Whether the value is shortened (with an ellipsis) for want of room.
    bool isValueElided() const;
    // Folded: whether the title shows beside the value (the strip drops it when the line
    // is short of room), and the width the card's line asks for with or without it.
    void setFoldedTitleShown(bool shown);
    bool isTitleShown() const;
    int foldedWidth(bool withTitle) const;
    QString extra() const;
    bool barVisible() const;
    double barValue() const;

  private:
    QBoxLayout* head_;
    QLabel* icon_;
    QLabel* title_;
    ElidedLabel* value_;
    ElidedLabel* extra_;
    ElidedLabel* note_;
    QProgressBar* bar_;
    QString extraText_;
    double barValue_ = -1;
    bool folded_ = false;
    bool foldedTitleShown_ = true;
    void showExtra();
};

class DeviceStrip : public QWidget {
    Q_OBJECT
  public:
    explicit DeviceStrip(CineManager* manager, QWidget* parent = nullptr);
    InfoCard* magazineCard() const { return magazine_; }
    InfoCard* cameraCard() const { return camera_; }
    InfoCard* clipsCard() const { return clips_; }
    InfoCard* transferCard() const { return transfer_; }
    // The cards fold into one line each when the window is short.
    void setFolded(bool folded);
    bool isFolded() const { return folded_; }
    // Folded, the magazine's note on its own line under the cards.
    ElidedLabel* foldedNote() const { return foldedNote_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void refresh();
    void fitFoldedLine();
    QList<InfoCard*> cards() const { return {magazine_, camera_, clips_, transfer_}; }
    QPointer<CineManager> manager_;
    QHBoxLayout* row_;
    ElidedLabel* foldedNote_;
    bool folded_ = false;
    InfoCard* magazine_;
    InfoCard* camera_;
    InfoCard* clips_;
    InfoCard* transfer_;
};
