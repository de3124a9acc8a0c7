// Exports of saved takes: one at a time, on a worker thread, with its progress for the
// progress card and Stop. Lives on the main thread; the runner's feedback is posted here.
#pragma once

#include "export_request.h"

#include <QObject>
#include <QThreadPool>
#include <memory>

// How far the running export is.
struct ExportProgress {
    QString takeName;
    ExportFormat format = ExportFormat::Mp4;
    qint64 done = 0;   // frames written
    qint64 total = 0;  // frames to write
    bool stopping = false;

    double fraction() const { return total > 0 ? double(done) / double(total) : 0.0; }
    // "Exporting Burst_Take04 as MP4 video (H.264): frame 12 of 40", "Stopping…".
    QString text() const;
    bool operator==(const ExportProgress&) const = default;
};
Q_DECLARE_METATYPE(ExportProgress)

class ExportController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isExporting READ isExporting NOTIFY isExportingChanged)
    Q_PROPERTY(ExportProgress progress READ progress NOTIFY progressChanged)
    // The last export's line: "Exported 40 frames of Burst_Take04 ... into FOLDER", "Export
    // of Burst_Take04 stopped", "Export of Burst_Take04 failed: REASON"; empty before one.
    Q_PROPERTY(QString lastResult READ lastResult NOTIFY finished)

  public:
    explicit ExportController(ExportRunner runner = coreExportRunner(), QObject* parent = nullptr);
    // Stops a running export and waits for it.
    ~ExportController() override;

    bool isExporting() const { return running_; }
    ExportProgress progress() const { return progress_; }
    QString lastResult() const { return lastResult_; }

    // Starts REQUEST on the worker; false (nothing started) while another export runs.
    bool start(const ExportRequest& request);
    // The running export stops at its next frame and removes its unfinished file.
    void stop();
    // Stop, then wait (running the event loop) at most TIMEOUTMS for the end. True when
    // nothing runs any more.
    bool stopAndWait(int timeoutMs);

    // The result line for an outcome.
    static QString resultLine(const ExportRequest& request, const ExportOutcome& outcome);

  signals:
    void isExportingChanged();
    void progressChanged();
    // The export ended: its result line; OK when every file was written.
    void finished(const QString& line, bool ok);

  private:
    struct Shared;
    void setProgress(const ExportProgress& progress);
    void end(const ExportRequest& request, const ExportOutcome& outcome);

    ExportRunner runner_;
    bool running_ = false;
    ExportProgress progress_;
    QString lastResult_;
    std::shared_ptr<Shared> shared_;
    QThreadPool pool_;
};
