// One export the user asked for: which saved take, what to write and where, and how an
// export runs (the runner that does the work on a worker thread, its feedback and outcome).
#pragma once

#include <ReelbayCore.hpp>

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

using ExportFormat = reelbay::ExportFormat;

// Every format in the order the dialog offers them: the videos first.
inline constexpr ExportFormat kExportFormats[] = {
    ExportFormat::Mp4,  ExportFormat::ProRes, ExportFormat::Dng,      ExportFormat::Tiff16,
    ExportFormat::Png8, ExportFormat::Png16,  ExportFormat::TimesOnly};

// "MP4 video (H.264)", "DNG sequence (raw sensor values)", ...
QString exportFormatLabel(ExportFormat format);
// Pictures can be written at half size (one pixel per 2x2 block), for speed.
bool exportFormatHasHalfSize(ExportFormat format);

struct ExportRequest {
    QString cineFile;  // the saved .cine file
    QString takeName;  // its name as the list shows it, for the texts
    ExportFormat format = ExportFormat::Mp4;
    qint64 firstFrame = 0;  // frames as the take numbers them (trigger = 0), both included
    qint64 lastFrame = 0;
    int step = 1;       // every Nth frame
    double rate = 25;   // playback rate of a video, frames per second
    bool half = false;  // half-size pictures
    QString folder;     // where the files go

    // Frames the export writes: the range's frames at the step.
    qint64 frameCount() const {
        return lastFrame < firstFrame || step < 1 ? 0 : (lastFrame - firstFrame) / step + 1;
    }
    bool operator==(const ExportRequest&) const = default;
};

// What the runner hears while it works (called on the worker thread).
struct ExportFeedback {
    std::function<void(qint64 done, qint64 total)> progress;  // frames written so far
    const std::atomic<bool>* stop = nullptr;                  // set when the user stops
};

struct ExportOutcome {
    bool ok = false;
    bool stopped = false;  // the user stopped it; no file is left under a final name
    QStringList files;     // files written under their final names
    QStringList notes;     // what was adapted ("H.264 needs even sizes: ...")
    QString error;         // why it failed (empty when ok or stopped)
};

// Does one export, blocking, on a worker thread.
using ExportRunner = std::function<ExportOutcome(const ExportRequest&, const ExportFeedback&)>;

// The runner over the core's export.
ExportRunner coreExportRunner();

Q_DECLARE_METATYPE(ExportRequest)
