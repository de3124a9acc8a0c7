// The window in which the user plays one take: the picture with its information overlay,
// the scrubber, transport buttons, frame read-out, playback rate, Loop and Close, and the
// keys space / Return (play or pause), left / right (step) and Escape (close).
//
// The main window opens it with open() (window-modal over itself). It creates its own
// PlayerModel, opens the take when first shown, and on closing, by any means, closes the
// engine, tells the manager (playerClosed: no playing clip, thumbnails resume) and deletes
// itself.
#pragma once

#include "cine_clip.h"

#include <QDialog>
#include <QPointer>

class CineManager;
class PlayerModel;
class PlayerPictureView;
class MarkedScrubber;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

class PlayerWindow : public QDialog {
    Q_OBJECT
public:
    // Playback rates offered by the picker, in frames per second.
    static const QList<double>& playbackRates();

    PlayerWindow(CineManager* manager, const CineClip& clip, QWidget* parent);
    ~PlayerWindow() override;

    PlayerModel* model() const { return model_; }
    QPushButton* exportButton() const { return exportButton_; }
    // The overlay's information line: recorded rate, speed, and the anamorphic part when
    // the take is squeezed.
    static QString infoLine(const CineClip& clip, const QString& speedText);

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QToolButton* transportButton(const QString& objectName, const QString& icon,
                                 const QString& toolTip);
    QWidget* buildControls();
    void togglePlay();
    void jumpTo(qint64 frame);
    void seekToScrubber();
    void showFrame();
    void showPlaying();
    void showPicture();
    // The take's marks as the manager keeps them: on the scrubber and in the read-out.
    void showMarks();
    void markIn();
    void markOut();
    void clearMarkIn();
    void clearMarkOut();
    void clearMarks();

    QPointer<CineManager> manager_;
    CineClip clip_;
    bool fastTransfer_ = false;
    PlayerModel* model_ = nullptr;
    bool opened_ = false;
    bool finished_ = false;
    bool scrubbing_ = false;

    PlayerPictureView* picture_ = nullptr;
    MarkedScrubber* scrubber_ = nullptr;
    QToolButton* playButton_ = nullptr;
    QLabel* frameLabel_ = nullptr;
    QLabel* rangeLabel_ = nullptr;
    QLabel* marksLabel_ = nullptr;
    QToolButton* wholeTakeButton_ = nullptr;
    QComboBox* ratePicker_ = nullptr;
    QCheckBox* loopBox_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};
