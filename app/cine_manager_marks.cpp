// The In and Out marks of the takes: which frames of a take a download saves. The marks
// belong to the connection's list of takes, so the player, the take list and the download
// all read them from the listed clip.
#include "cine_manager_p.h"

#include <algorithm>

namespace {
// The same take of the same station: its marks still mean the same frames.
bool sameTake(const CineClip& a, const CineClip& b) {
    return a.name == b.name && a.firstFrame == b.firstFrame && a.lastFrame == b.lastFrame &&
           a.triggerSecs == b.triggerSecs && a.totalBytes == b.totalBytes;
}
}  // namespace

void CineManagerPrivate::keepMarks(QList<CineClip>& list, const StationInfo& info) const {
    if (!station || station->serial != info.serial || station->magId != info.magId) return;
    for (CineClip& fresh : list) {
        for (const CineClip& shown : clips) {
            if (!sameTake(shown, fresh)) continue;
            fresh.markIn = shown.markIn;
            fresh.markOut = shown.markOut;
            break;
        }
    }
}

void CineManagerPrivate::setMarks(qint64 clipId, std::optional<qint64> in,
                                  std::optional<qint64> out) {
    const auto it = std::find_if(clips.begin(), clips.end(),
                                 [clipId](const CineClip& c) { return c.id == clipId; });
    if (it == clips.end()) return;
    if (it->markIn == in && it->markOut == out) return;
    it->markIn = in;
    it->markOut = out;
    const bool playingThis = playing && playing->id == clipId;
    if (playingThis) {
        playing->markIn = in;
        playing->markOut = out;
    }
    emit q->marksChanged(clipId);
    clipsUpdated();
    if (playingThis) emit q->playingClipChanged();
}

void CineManager::setMarkIn(qint64 clipId, qint64 frame) {
    const std::optional<CineClip> c = clip(clipId);
    if (!c || c->firstFrame > c->lastFrame) return;
    const qint64 in = std::clamp(frame, c->firstFrame, c->lastFrame);
    std::optional<qint64> out = c->markOut;
    if (out && *out < in) out.reset();
    d->setMarks(clipId, in, out);
}

void CineManager::setMarkOut(qint64 clipId, qint64 frame) {
    const std::optional<CineClip> c = clip(clipId);
    if (!c || c->firstFrame > c->lastFrame) return;
    const qint64 out = std::clamp(frame, c->firstFrame, c->lastFrame);
    std::optional<qint64> in = c->markIn;
    if (in && *in > out) in.reset();
    d->setMarks(clipId, in, out);
}

void CineManager::clearMarkIn(qint64 clipId) {
    if (const std::optional<CineClip> c = clip(clipId)) d->setMarks(clipId, std::nullopt, c->markOut);
}

void CineManager::clearMarkOut(qint64 clipId) {
    if (const std::optional<CineClip> c = clip(clipId)) d->setMarks(clipId, c->markIn, std::nullopt);
}

void CineManager::clearMarks(qint64 clipId) {
    d->setMarks(clipId, std::nullopt, std::nullopt);
}

std::optional<CineClip> CineManager::clip(qint64 clipId) const {
    for (const CineClip& c : d->clips)
        if (c.id == clipId) return c;
    return std::nullopt;
}
