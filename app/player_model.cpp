#include "player_model.h"

class PlayerModelPrivate {
public:
    CineClip clip;
    qint64 first = 0, last = 0, frame = 0;
    double fps = 25.0;
    bool loop = true;
};

PlayerModel::PlayerModel(const CineClip& clip, qint64 firstFrame, qint64 lastFrame, QObject* parent)
    : QObject(parent), d(std::make_unique<PlayerModelPrivate>()) {
    d->clip = clip;
    d->first = firstFrame;
    d->last = lastFrame;
    d->frame = firstFrame;
}
PlayerModel::~PlayerModel() = default;
const CineClip& PlayerModel::clip() const { return d->clip; }
qint64 PlayerModel::firstFrame() const { return d->first; }
qint64 PlayerModel::lastFrame() const { return d->last; }
QImage PlayerModel::image() const { return {}; }
qint64 PlayerModel::frame() const { return d->frame; }
bool PlayerModel::isPlaying() const { return false; }
double PlayerModel::fps() const { return d->fps; }
void PlayerModel::setFps(double fps) { d->fps = fps; emit fpsChanged(); }
bool PlayerModel::loop() const { return d->loop; }
void PlayerModel::setLoop(bool on) { d->loop = on; emit loopChanged(); }
QString PlayerModel::message() const { return QStringLiteral("Opening..."); }
int PlayerModel::bufferedAhead() const { return 0; }
bool PlayerModel::isOpened() const { return false; }
QString PlayerModel::timeFromTrigger() const { return {}; }
QString PlayerModel::speedText() const { return {}; }
int PlayerModel::timerIntervalMs() const { return 0; }
void PlayerModel::open() {}
void PlayerModel::close() {}
void PlayerModel::play() {}
void PlayerModel::pause() {}
void PlayerModel::togglePlay() {}
void PlayerModel::step(qint64) {}
void PlayerModel::seek(qint64) {}
QString PlayerModel::timeFromTriggerText(qint64, double) { return {}; }
QString PlayerModel::speedTextFor(double, double) { return {}; }
