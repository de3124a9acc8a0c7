// The state behind the player window: the open take in the playback engine, a small
// read-ahead of decoded pictures, the frame timer, loop and single-frame seeks. Lives on
// the main thread; engine calls run on the process's one player worker thread.
#pragma once

#include "cine_clip.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <memory>

class PlayerModelPrivate;

class PlayerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    Q_PROPERTY(qint64 frame READ frame NOTIFY frameChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(double fps READ fps WRITE setFps NOTIFY fpsChanged)
    Q_PROPERTY(bool loop READ loop WRITE setLoop NOTIFY loopChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(int bufferedAhead READ bufferedAhead NOTIFY bufferedAheadChanged)
    Q_PROPERTY(bool isOpened READ isOpened NOTIFY isOpenedChanged)
    // A picture is on its way: the take is opening or open; false once the open failed.
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(QString timeFromTrigger READ timeFromTrigger NOTIFY frameChanged)
    Q_PROPERTY(QString speedText READ speedText NOTIFY fpsChanged)

  public:
    static constexpr int batch = 8;         // frames per read while playing
    static constexpr int maxBuffered = 32;  // no read starts while this many are buffered

    PlayerModel(const CineClip& clip, qint64 firstFrame, qint64 lastFrame,
                QObject* parent = nullptr);
    ~PlayerModel() override;  // closes the engine if still open

    const CineClip& clip() const;
    qint64 firstFrame() const;
    qint64 lastFrame() const;

    QImage image() const;  // null while there is no picture
    qint64 frame() const;
    bool isPlaying() const;
    double fps() const;
    void setFps(double fps);  // restarts the timer when playing
    bool loop() const;
    void setLoop(bool on);
    QString message() const;  // "Opening...", empty once open, or the open error
    int bufferedAhead() const;
    bool isOpened() const;
    bool isBusy() const;
    QString timeFromTrigger() const;  // "+0.500 s"; empty when the frame rate is unknown
    QString speedText() const;        // "40× slow motion", "1.2× speed"; empty likewise
    // The frame timer's interval in milliseconds (1000 / max(fps, 1)); 0 when stopped.
    int timerIntervalMs() const;

    Q_INVOKABLE void open();
    Q_INVOKABLE void close();  // the window disappeared; later results are dropped
    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void togglePlay();
    Q_INVOKABLE void step(qint64 delta);
    Q_INVOKABLE void seek(qint64 target);

    // Pure helpers behind timeFromTrigger and speedText.
    static QString timeFromTriggerText(qint64 frame, double frameRate);
    // The same in microseconds, for the read-out's tooltip: "+100 µs from trigger".
    static QString microsecondsFromTriggerText(qint64 frame, double frameRate);
    static QString speedTextFor(double fps, double frameRate);

  signals:
    void imageChanged();
    void frameChanged();
    void isPlayingChanged();
    void fpsChanged();
    void loopChanged();
    void messageChanged();
    void bufferedAheadChanged();
    void isOpenedChanged();
    void isBusyChanged();
    // A read was handed to the engine: COUNT frames from FROM (1 for a seek).
    void readStarted(qint64 from, int count);

  private:
    friend class PlayerModelPrivate;
    std::unique_ptr<PlayerModelPrivate> d;
};
