/*
 * Builds the application's CineClip from the bridge's two per-take records and works out what a
 * marked range would save. fromInfo fills the catalogue fields first, and applyDetails then copies
 * the detail record on top. The saved-size methods hand the clip's sizes and frame bounds to the
 * core's with_frame_range rule whenever the marks leave frames out.
 */
#include "cine_clip.h"

#include <PhantomBridge.h>
#include <ReelbayCore.hpp>

#include <cstring>

namespace {
// The record's text up to its first NUL (the whole field when there is none).
QString fieldText(const char* field, size_t size) {
    return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, size)));
}
}  // namespace

CineClip CineClip::fromInfo(const PhantomClipInfo& info, int position) {
    CineClip clip;
    clip.id = info.index;
    clip.name = fieldText(info.fileName, sizeof info.fileName);
    // The name uses the list position, not the catalogue index: the third record (position 2) with
    // an empty name becomes "CINE_3.cine".
    if (clip.name.isEmpty()) clip.name = QStringLiteral("CINE_%1.cine").arg(position + 1);
    clip.totalFrames = info.totalFrames;
    clip.fileSizeMB = info.fileSizeMB;
    // 1048576 is 2^20 bytes, so a 12 MB take starts at 12,582,912 bytes until fetchClips replaces
    // it from a take record.
    clip.totalBytes = info.fileSizeMB * 1048576;
    return clip;
}

void CineClip::applyDetails(const PhantomClipDetails& details) {
    width = details.width;
    height = details.height;
    frameRate = details.frameRate;
    exposureNs = details.exposureNs;
    // A trigger of 0 or less leaves the date invalid, while triggerSecs below keeps the raw value
    // either way.
    triggerDate = details.triggerSecs >= 1
                      ? QDateTime::fromSecsSinceEpoch(details.triggerSecs, Qt::UTC)
                      : QDateTime();
    cameraModel = fieldText(details.cameraModel, sizeof details.cameraModel);
    squeeze = details.squeeze;
    displayAspect = details.displayAspect;
    firstFrame = details.firstFrame;
    lastFrame = details.lastFrame;
    viewWidth = details.viewWidth;
    viewHeight = details.viewHeight;
    triggerSecs = details.triggerSecs;
    viewX = details.viewX;
    viewY = details.viewY;
}

namespace {
reelbay::TakeRecord savedPart(const CineClip& clip) {
    reelbay::TakeRecord take;
    take.totalFrames = clip.totalFrames;
    take.fileSizeMB = clip.fileSizeMB;
    take.totalBytes = clip.totalBytes;
    take.details.firstFrame = clip.firstFrame;
    take.details.lastFrame = clip.lastFrame;
    // Without a range the clip's own sizes come back unchanged and the core is not asked.
    if (!clip.hasRange()) return take;
    // The core derives the range's size from the take's sizes and frame bounds copied above.
    return reelbay::with_frame_range(take, {clip.savedFirst(), clip.savedLast()});
}
}  // namespace

qint64 CineClip::savedBytes() const {
    return savedPart(*this).totalBytes;
}

qint64 CineClip::savedSizeMB() const {
    return savedPart(*this).fileSizeMB;
}
