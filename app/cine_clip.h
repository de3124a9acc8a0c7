// One take on the magazine as the application sees it.
#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

struct PhantomClipInfo;
struct PhantomClipDetails;

struct CineClip {
    qint64 id = 0;  // catalogue index: the index every core call about this take uses
    QString name;   // file name, "CINE_<n>.cine" when the station gives none
    qint64 totalFrames = 0;
    qint64 fileSizeMB = 0;  // units of 1,048,576 bytes
    qint64 width = 0;
    qint64 height = 0;
    double frameRate = 0;
    qint64 exposureNs = 0;
    QDateTime triggerDate;  // invalid (absent) unless the station gave a time after 1970
    QString cameraModel;
    double squeeze = 1.0;
    double displayAspect = 0;
    qint64 firstFrame = 0;
    qint64 lastFrame = 0;
    qint64 viewWidth = 0;
    qint64 viewHeight = 0;
    bool isSelected = false;
    // What the offload records keep to know a take again.
    qint64 triggerSecs = 0;  // as the station gave it (triggerDate keeps only times after 1970)
    qint64 totalBytes = 0;   // exact size of the frame data; fileSizeMB x 1,048,576 until known
    qint64 viewX = 0;
    qint64 viewY = 0;

    // The user's In and Out marks (frames of the take, In <= Out when both are set), kept
    // by the model for this connection; absent: the take's own first or last frame.
    std::optional<qint64> markIn;
    std::optional<qint64> markOut;

    bool hasTriggerDate() const { return triggerDate.isValid(); }

    // The frames a download saves: from the In mark (or the first frame) to the Out mark
    // (or the last), both included.
    qint64 savedFirst() const { return markIn.value_or(firstFrame); }
    qint64 savedLast() const { return markOut.value_or(lastFrame); }
    qint64 savedFrames() const { return hasRange() ? savedLast() - savedFirst() + 1 : totalFrames; }
    // The marks leave out some of the take's frames.
    bool hasRange() const { return savedFirst() != firstFrame || savedLast() != lastFrame; }
    // The size of the saved frames (the engine's rule for a range); the take's own without
    // a range.
    qint64 savedBytes() const;
    qint64 savedSizeMB() const;

    // A clip from the catalogue's leading record; POSITION (0-based) names it when the
    // record's file name is empty. The detail fields keep their defaults.
    static CineClip fromInfo(const PhantomClipInfo& info, int position);
    // Copies the trailing record's fields in.
    void applyDetails(const PhantomClipDetails& details);

    bool operator==(const CineClip&) const = default;
};

Q_DECLARE_METATYPE(CineClip)
