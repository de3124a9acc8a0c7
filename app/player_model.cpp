/*
 * Runs playback of one take. open posts the engine open to the shared worker, and its result,
 * handled on the main thread, stores the picture size and seeks to the first frame. While playing,
 * fillBuffer reads batches into a deque of decoded pictures, and each timer tick shows one of
 * them. A seek reads a single frame, and rapid seeks collapse into the newest target. Each worker
 * result comes back through postToMain and is dropped if the model is gone or closed; a batch
 * result is also dropped when the generation has changed since it was posted.
 */
#include "player_model.h"

#include "c_number.h"
#include "image_copy.h"
#include "main_thread.h"
#include "player_worker.h"

#include <PhantomBridge.h>

#include <QPointer>
#include <QTimer>
#include <deque>
#include <vector>

namespace {
using Picture = std::pair<qint64, QImage>;

// Reads COUNT frames from FROM through the engine (on the player worker).
QList<Picture> readFrames(qint64 from, int count, int width, int height) {
    QList<Picture> out;
    // Gives an empty list when the size or count is unusable, and the caller then gets no
    // pictures.
    if (width < 1 || height < 1 || count < 1) return out;
    // RGBA takes four bytes per pixel: 1280×800 gives 4,096,000 bytes per frame, and a batch of 8
    // about 32.8 MB.
    const qint64 frameBytes = qint64(width) * height * 4;
    std::vector<uint8_t> buffer;
    try {
        // A failed allocation gives an empty result instead of throwing out of the worker job.
        buffer.assign(size_t(frameBytes) * size_t(count), 0);
    } catch (const std::bad_alloc&) {
        return out;
    }
    const int32_t r = phantom_player_read(from, count, buffer.data(), qint64(buffer.size()));
    // r is the engine's count of frames read. It is capped at count, and a negative r runs no
    // iterations.
    for (int32_t k = 0; k < qMin(r, count); ++k) {
        QImage picture = rgbaImageCopy(buffer.data() + k * frameBytes, frameBytes, width, height);
        // Null pictures are skipped, so the list can have gaps; each picture keeps its own frame
        // number, from + k.
        if (!picture.isNull()) out.append({from + k, picture});
    }
    return out;
}
}  // namespace

class PlayerModelPrivate {
  public:
    PlayerModel* q;
    CineClip clip;
    // Inclusive frame range of the take.
    qint64 firstFrame = 0, lastFrame = 0;
    std::shared_ptr<PlayerWorker> worker = PlayerWorker::shared();

    QImage image;
    qint64 frame = 0;
    bool isPlaying = false;
    double fps = 25.0;
    bool loop = true;
    QString message = QStringLiteral("Opening...");

    int width = 0, height = 0;
    bool opened = false;
    bool openFailed = false;
    bool closed = false;
    std::deque<Picture> buffer;
    // First frame of the next batch read.
    qint64 nextFetch = 0;
    // At most one batch read is in flight at a time.
    bool fetching = false;
    // Bumped by resetBuffer and close; a batch result posted under an older value is discarded.
    quint64 generation = 0;
    QTimer timer;
    // Bumped on every start and stop, so a stale immediate first tick from startTimer does
    // nothing.
    quint64 timerEpoch = 0;
    // The newest seek target not yet read; seeking is true while a seek read is on the worker.
    std::optional<qint64> pendingSeek;
    bool seeking = false;

    void setFrame(qint64 f) {
        if (frame == f) return;
        frame = f;
        emit q->frameChanged();
    }
    void setImage(const QImage& picture) {
        image = picture;
        emit q->imageChanged();
    }
    void setPlaying(bool on) {
        if (isPlaying == on) return;
        isPlaying = on;
        emit q->isPlayingChanged();
    }
    void setMessage(const QString& text) {
        if (message == text) return;
        message = text;
        emit q->messageChanged();
    }
    void setBuffered() { emit q->bufferedAheadChanged(); }

    // Clearing fetching lets a new read start at once. The old read still runs, but the worker is
    // in order, so the new one queues behind it and the old result fails the generation check.
    void resetBuffer(qint64 from) {
        ++generation;
        buffer.clear();
        setBuffered();
        nextFetch = from;
        fetching = false;
    }

    void fillBuffer() {
        // The size check comes before the read, so with 31 pictures buffered one more batch of 8
        // can bring it to 39.
        if (!opened || closed || fetching || buffer.size() >= size_t(PlayerModel::maxBuffered))
            return;
        const qint64 s = nextFetch;
        if (s > lastFrame) return;
        fetching = true;
        // The last batch is shortened: lastFrame 100 and s 97 gives min(4, 8) = 4, which leaves
        // nextFetch at 101.
        const int count = int(qMin<qint64>(lastFrame - s + 1, PlayerModel::batch));
        nextFetch = s + count;
        const quint64 g = generation;
        const int w = width, h = height;
        QPointer<PlayerModel> self(q);
        emit q->readStarted(s, count);
        worker->post([self, g, s, count, w, h] {
            const QList<Picture> pictures = readFrames(s, count, w, h);
            postToMain([self, g, pictures] {
                if (!self) return;
                PlayerModelPrivate* d = self->d.get();
                if (d->closed || d->generation != g) return;  // stale: its reset cleared fetching
                for (const Picture& p : pictures)
                    d->buffer.push_back(p);
                d->setBuffered();
                d->fetching = false;
                // Chains reads until the buffer reaches its limit or the take ends.
                d->fillBuffer();
            });
        });
    }

    // Only the newest target is read. Seeks that arrive during a read overwrite pendingSeek, so
    // the targets in between are never fetched.
    void fetchPendingSeek() {
        if (!pendingSeek || closed) {
            seeking = false;
            return;
        }
        const qint64 target = *pendingSeek;
        pendingSeek.reset();
        const int w = width, h = height;
        QPointer<PlayerModel> self(q);
        emit q->readStarted(target, 1);
        worker->post([self, target, w, h] {
            const QList<Picture> pictures = readFrames(target, 1, w, h);
            postToMain([self, pictures] {
                if (!self) return;
                PlayerModelPrivate* d = self->d.get();
                if (d->closed) return;
                // The picture is shown only if no newer seek is waiting and playback is not
                // already showing buffered pictures.
                if (!pictures.isEmpty() && !d->pendingSeek && !(d->isPlaying && !d->buffer.empty()))
                    d->setImage(pictures.first().second);
                d->fetchPendingSeek();
                // The seek reset the buffer, so filling restarts after the seek read has gone
                // ahead on the worker.
                if (d->isPlaying) d->fillBuffer();
            });
        });
    }

    // fps is floored at 1: 25 gives 40 ms, 60 gives 17 ms, and 0.5 gives 1000 ms.
    int intervalMs() const { return qRound(1000.0 / qMax(fps, 1.0)); }

    void startTimer() {
        timer.start(intervalMs());
        // The first tick comes at once.
        const quint64 epoch = ++timerEpoch;
        QPointer<PlayerModel> self(q);
        // The epoch check drops this tick if stopTimer or another startTimer ran before it fired.
        QTimer::singleShot(0, q, [self, epoch] {
            if (self && self->d->timerEpoch == epoch && self->d->timer.isActive()) self->d->tick();
        });
    }

    void stopTimer() {
        timer.stop();
        ++timerEpoch;
    }

    void tick() {
        if (!isPlaying) return;
        if (!buffer.empty()) {
            Picture p = buffer.front();
            buffer.pop_front();
            setBuffered();
            setFrame(p.first);
            setImage(p.second);
        } else if (frame < lastFrame && (nextFetch <= lastFrame || fetching)) {
            fillBuffer();
            return;
        } else if (loop) {
            // frame jumps back at once, but the first frame's picture only appears on a later
            // tick, after the refilled buffer delivers it.
            setFrame(firstFrame);
            resetBuffer(firstFrame);
        } else {
            q->pause();
        }
        fillBuffer();
    }
};

PlayerModel::PlayerModel(const CineClip& clip, qint64 firstFrame, qint64 lastFrame, QObject* parent)
    : QObject(parent), d(std::make_unique<PlayerModelPrivate>()) {
    d->q = this;
    d->clip = clip;
    d->firstFrame = firstFrame;
    d->lastFrame = lastFrame;
    d->frame = firstFrame;
    d->nextFetch = firstFrame;
    d->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&d->timer, &QTimer::timeout, this, [this] { d->tick(); });
}

PlayerModel::~PlayerModel() {
    // Makes sure the engine close is posted even when the window never called close.
    if (!d->closed) close();
}

const CineClip& PlayerModel::clip() const {
    return d->clip;
}
qint64 PlayerModel::firstFrame() const {
    return d->firstFrame;
}
qint64 PlayerModel::lastFrame() const {
    return d->lastFrame;
}
QImage PlayerModel::image() const {
    return d->image;
}
qint64 PlayerModel::frame() const {
    return d->frame;
}
bool PlayerModel::isPlaying() const {
    return d->isPlaying;
}
double PlayerModel::fps() const {
    return d->fps;
}

void PlayerModel::setFps(double fps) {
    if (d->fps == fps) return;
    d->fps = fps;
    emit fpsChanged();
    if (d->isPlaying) d->startTimer();
}

bool PlayerModel::loop() const {
    return d->loop;
}
void PlayerModel::setLoop(bool on) {
    if (d->loop == on) return;
    d->loop = on;
    emit loopChanged();
}
QString PlayerModel::message() const {
    return d->message;
}
int PlayerModel::bufferedAhead() const {
    return int(d->buffer.size());
}
bool PlayerModel::isOpened() const {
    return d->opened;
}
bool PlayerModel::isBusy() const {
    // True while opening or open; it turns false only on a failed open.
    return !d->openFailed;
}
QString PlayerModel::timeFromTrigger() const {
    return timeFromTriggerText(d->frame, d->clip.frameRate);
}
QString PlayerModel::speedText() const {
    return speedTextFor(d->fps, d->clip.frameRate);
}
int PlayerModel::timerIntervalMs() const {
    return d->timer.isActive() ? d->timer.interval() : 0;
}

void PlayerModel::open() {
    // The open happens at most once; once close has run, open does nothing.
    if (d->closed || d->opened) return;
    const int32_t index = static_cast<int32_t>(d->clip.id);
    QPointer<PlayerModel> self(this);
    d->worker->post([self, index] {
        uint32_t w = 0, h = 0;
        const int32_t rc = phantom_player_open(index, &w, &h);
        postToMain([self, rc, w, h] {
            if (!self || self->d->closed) return;
            PlayerModelPrivate* d = self->d.get();
            // On failure the engine's return code goes into the message and isBusy turns false.
            // opened stays false, so play and seek stay inert.
            if (rc != 0) {
                d->openFailed = true;
                d->setMessage(QStringLiteral("Could not open the clip (error %1)").arg(rc));
                emit self->isBusyChanged();
                return;
            }
            d->width = int(w);
            d->height = int(h);
            d->opened = true;
            emit self->isOpenedChanged();
            d->setMessage(QString());
            self->seek(d->firstFrame);
        });
    });
}

// generation and closed make both batch and seek results be dropped. The engine close is queued
// behind any reads already posted, and opened is not cleared.
void PlayerModel::close() {
    if (d->closed) return;
    d->stopTimer();
    d->setPlaying(false);
    ++d->generation;
    d->closed = true;
    d->pendingSeek.reset();
    d->worker->post([] { phantom_player_close(); });
}

void PlayerModel::play() {
    if (!d->opened || d->closed) return;
    // At or past the last frame, play starts over from the first frame.
    if (d->frame >= d->lastFrame) seek(d->firstFrame);
    d->setPlaying(true);
    if (d->buffer.empty()) d->resetBuffer(d->frame + 1);
    d->startTimer();
    d->fillBuffer();
}

void PlayerModel::pause() {
    d->setPlaying(false);
    d->stopTimer();
}

void PlayerModel::togglePlay() {
    if (d->isPlaying)
        pause();
    else
        play();
}

void PlayerModel::step(qint64 delta) {
    pause();
    // Clamped to the take: frame 10 with delta -20 and firstFrame 0 gives 0.
    const qint64 target = qBound(d->firstFrame, d->frame + delta, d->lastFrame);
    if (d->opened) seek(target);
}

void PlayerModel::seek(qint64 target) {
    if (!d->opened || d->closed) return;
    // The frame number updates at once, so the read-out moves before the picture arrives.
    d->setFrame(target);
    d->resetBuffer(target + 1);
    d->pendingSeek = target;
    if (!d->seeking) {
        d->seeking = true;
        d->fetchPendingSeek();
    }
}

QString PlayerModel::timeFromTriggerText(qint64 frame, double frameRate) {
    // !(x > 0) also rejects NaN. Frame 500 at 1000 fps gives "+0.500 s".
    if (!(frameRate > 0)) return {};
    return fixedText(double(frame) / frameRate, 3, true) + QStringLiteral(" s");
}

QString PlayerModel::microsecondsFromTriggerText(qint64 frame, double frameRate) {
    // Frame 1 at 10000 fps gives 100 µs.
    if (!(frameRate > 0)) return {};
    return fixedText(double(frame) * 1e6 / frameRate, 0, true) +
           QStringLiteral(" \u00b5s from trigger");
}

QString PlayerModel::speedTextFor(double fps, double frameRate) {
    if (!(frameRate > 0)) return {};
    // 25 fps on a 1000 fps take gives a ratio of 0.025, shown as "40× slow motion"; 30 on 25 gives
    // "1.2× speed".
    const double ratio = fps / frameRate;
    if (ratio < 1) return fixedText(1 / ratio, 0) + QStringLiteral("× slow motion");
    return fixedText(ratio, 1) + QStringLiteral("× speed");
}
