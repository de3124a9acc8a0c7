// Four cards about the connected station: the magazine, the camera, the takes and the
// transfer path. Shown while a station is known and the list has takes.
#pragma once

#include "icons.h"
#include "shapes.h"

#include <QPointer>
#include <QWidget>

class CineManager;
class ElidedLabel;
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
    QString extra() const;
    bool barVisible() const;
    double barValue() const;

  private:
    QLabel* icon_;
    QLabel* title_;
    ElidedLabel* value_;
    ElidedLabel* extra_;
    ElidedLabel* note_;
    QProgressBar* bar_;
    QString extraText_;
    double barValue_ = -1;
    bool folded_ = false;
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
    bool isFolded() const { return magazine_->isFolded(); }

  private:
    void refresh();
    QPointer<CineManager> manager_;
    InfoCard* magazine_;
    InfoCard* camera_;
    InfoCard* clips_;
    InfoCard* transfer_;
};
