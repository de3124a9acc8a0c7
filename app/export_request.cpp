#include "export_request.h"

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
        case ExportFormat::Times:
            return QStringLiteral("Frame times only (CSV)");
    }
    return {};
}

bool exportFormatIsVideo(ExportFormat format) {
    return format == ExportFormat::Mp4 || format == ExportFormat::ProRes;
}

bool exportFormatHasHalfSize(ExportFormat format) {
    return format != ExportFormat::Dng && format != ExportFormat::Times;
}

ExportRunner coreExportRunner() {
    return [](const ExportRequest&, const ExportFeedback&) {
        ExportOutcome outcome;
        outcome.error = QStringLiteral("exporting is not available in this build");
        return outcome;
    };
}
