/*
 * Turns export formats into dialog labels and builds the runner that drives the core's export. The
 * runner copies an ExportRequest into the core's options and relays frame progress and the Stop
 * flag through a listener during the blocking run. It then turns the core's result into an
 * ExportOutcome of Qt strings.
 */
#include "export_request.h"

#include <QFile>

QString exportFormatLabel(ExportFormat format) {
    switch (format) {
        case ExportFormat::Mp4:
            return QStringLiteral("MP4 video (H.264)");
        case ExportFormat::ProRes:
            return QStringLiteral("MOV video (ProRes 422 HQ)");
        case ExportFormat::Dng:
            return QStringLiteral("DNG sequence (raw sensor values)");
        case ExportFormat::Tiff16:
            return QStringLiteral("TIFF sequence (16-bit)");
        case ExportFormat::Png8:
            return QStringLiteral("PNG sequence (8-bit)");
        case ExportFormat::Png16:
            return QStringLiteral("PNG sequence (16-bit)");
        case ExportFormat::TimesOnly:
            return QStringLiteral("Frame times only (CSV)");
    }
    // Reached only for a value outside the listed enumerators; the label is then empty.
    return {};
}

bool exportFormatHasHalfSize(ExportFormat format) {
    return format != ExportFormat::Dng && format != ExportFormat::TimesOnly;
}

namespace {

// Passes the export's progress on and stops it once the user asked to.
class FeedbackListener : public reelbay::ExportListener {
  public:
    FeedbackListener(const ExportFeedback& feedback, reelbay::Export& exporter)
        : feedback_(feedback), exporter_(exporter) {}
    void progress(const reelbay::ExportProgress& p) override {
        if (feedback_.progress) feedback_.progress(qint64(p.done), qint64(p.total));
        // The stop flag is read once per progress report, so a Stop takes effect at the next
        // reported frame.
        if (feedback_.stop && feedback_.stop->load()) exporter_.stop();
    }

  private:
    // References only: the listener lives inside the runner's call, next to the feedback and the
    // exporter it points to.
    const ExportFeedback& feedback_;
    reelbay::Export& exporter_;
};

}  // namespace

ExportRunner coreExportRunner() {
    return [](const ExportRequest& request, const ExportFeedback& feedback) {
        reelbay::ExportOptions options;
        options.input = QFile::encodeName(request.cineFile).toStdString();
        options.folder = QFile::encodeName(request.folder).toStdString();
        options.format = request.format;
        options.range = reelbay::FrameRange{request.firstFrame, request.lastFrame};
        options.step = request.step;
        options.rate = request.rate;
        // Half size is dropped for DNG and the times CSV even when the request asks for it.
        options.half = request.half && exportFormatHasHalfSize(request.format);
        reelbay::Export exporter(options);
        // A Stop set before the run begins is passed on at once, before any frame is written.
        if (feedback.stop && feedback.stop->load()) exporter.stop();
        FeedbackListener listener(feedback, exporter);
        const reelbay::ExportResult result = exporter.run(&listener);
        ExportOutcome outcome;
        outcome.ok = result.ok;
        outcome.stopped = result.stopped;
        for (const std::string& file : result.files)
            outcome.files << QFile::decodeName(file.c_str());
        // The CSV of frame times, when the core writes one, is listed after the picture files.
        if (!result.timesFile.empty()) outcome.files << QFile::decodeName(result.timesFile.c_str());
        for (const std::string& note : result.notes)
            outcome.notes << QString::fromStdString(note);
        outcome.error = QString::fromStdString(result.error);
        return outcome;
    };
}
