// The player's picture area: the current frame scaled to fit at the take's display
// aspect, a busy spinner with the model's message while there is no picture, and the
// information overlay in the top-left corner. A click anywhere toggles play and pause.
#pragma once

#include <QImage>
#include <QWidget>

class QFrame;
class QLabel;
class BusySpinner;

class PlayerPictureView : public QWidget {
    Q_OBJECT
public:
    explicit PlayerPictureView(QWidget* parent = nullptr);

    // ASPECT > 0: the picture is drawn at that width:height ratio (a desqueezed
    // anamorphic take); otherwise at the picture's own.
    void setDisplayAspect(double aspect);
    void setImage(const QImage& image);
    void setMessage(const QString& message);
    // The spinner turns while a picture is on its way (not after a failed open).
    void setBusy(bool busy);
    // The overlay's lines: the take's name, the information line and, when SLOWMODE, the
    // orange slow-mode hint. The name comes from the station and is shown as plain text.
    void setOverlay(const QString& name, const QString& info, bool slowMode);
    void setInfoLine(const QString& info);

    // Where the picture is drawn inside the widget (empty without a picture).
    QRect pictureRect() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updatePlaceholder();

    QImage image_;
    double displayAspect_ = 0;
    QFrame* overlay_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QLabel* infoLabel_ = nullptr;
    QWidget* slowRow_ = nullptr;
    QWidget* placeholder_ = nullptr;
    BusySpinner* spinner_ = nullptr;
    QLabel* messageLabel_ = nullptr;
};
