/*
 * Turns an OffloadReport into one HTML page and writes it out. report_html builds the page in
 * order: a style sheet, a two-column heading table, the destinations, one row per take, the totals
 * and the verdict, with every report text escaped first. write_report saves that page as HTML
 * and/or renders the same string through QTextDocument into a QPdfWriter.
 * write_destination_reports calls write_report once for each destination folder that holds a copy.
 * ReportGui supplies the QGuiApplication that the PDF path needs when the process has none.
 */
#include "report_document.h"

#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QScreen>
#include <QSysInfo>
#include <QString>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace reelbay::report {
namespace {

// Qt's toHtmlEscaped turns &, <, > and " into entities, so a folder name or failure reason
// containing markup shows as text rather than breaking the page.
std::string esc(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

// A time of 0 means unknown and prints "-"; if localtime_r fails, the buffer's initial "-" is
// returned unchanged.
std::string local_time(std::time_t t) {
    if (t == 0) return "-";
    std::tm tm{};
    char text[64] = "-";
    if (localtime_r(&t, &tm)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &tm);
    return text;
}

// Fixed decimals with rounding: number(48.26, 1) gives "48.3" and number(23.976, 0) gives "24".
std::string number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The bytes are wrapped in a QByteArray only to use its base64 encoder for the data URI.
std::string base64(const std::vector<uint8_t>& bytes) {
    const QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<qsizetype>(bytes.size()));
    return data.toBase64().toStdString();
}

// One "label: value" row of the heading table; nothing for an empty value.
void row(std::string& html, const char* label, const std::string& value) {
    // An empty value leaves out the whole row, so an unset production field prints no blank label.
    if (value.empty()) return;
    html += "<tr><td class=\"label\">" + std::string(label) + ":&nbsp;</td><td>" + esc(value) +
            "</td></tr>\n";
}

// Joins the non-empty parts with ", " and adds no leading separator: an empty name with role
// "Loader" gives just "Loader".
std::string operator_text(const ProductionDetails& d) {
    std::string text = d.operatorName;
    if (!d.operatorRole.empty()) text += (text.empty() ? "" : ", ") + d.operatorRole;
    if (!d.operatorEmail.empty()) text += (text.empty() ? "" : ", ") + d.operatorEmail;
    return text;
}

// One line per copy: destination, file name when it differs from the take's, checksum,
// speed and read-back.
std::string copy_text(const OffloadReport& report, const ReportTake& take, const ReportCopy& c) {
    std::string text;
    // The number is shown only when there are several destinations; c.destination + 1 matches the
    // 1-based # column of the destinations table.
    if (report.destinations.size() > 1) text += "<b>" + std::to_string(c.destination + 1) + ":</b> ";
    if (c.file != take.fileName) text += esc(c.file) + " ";
    // A failed copy stops here, so it shows no checksum, speed or read-back state.
    if (c.failed) return text + "<span class=\"bad\">failed: " + esc(c.reason) + "</span>";
    text += esc(c.hashKind) + " <span class=\"hash\">" + esc(c.hash) + "</span>";
    if (c.skipped) text += ", skipped: " + esc(c.reason);
    if (c.speedMBps > 0) text += ", " + number(c.speedMBps, 1) + " MB/s";
    // This runs for skipped copies too, so a copy found already in place still says whether it was
    // read back.
    text += c.verified ? ", <span class=\"good\">read back: identical</span>"
                       : ", <span class=\"bad\">not read back</span>";
    return text;
}

}  // namespace

std::string report_html(const OffloadReport& r) {
    std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"/>\n<title>Offload report " +
        esc(r.magazine) +
        "</title>\n<style>\n"
        "@page { size: A4 landscape; margin: 10mm; }\n"
        "body { font-family: sans-serif; font-size: 8pt; color: #000; }\n"
        "h1 { font-size: 13pt; margin: 0 0 4pt 0; }\n"
        "h2 { font-size: 10pt; margin: 8pt 0 3pt 0; }\n"
        "table { border-collapse: collapse; }\n"
        "td, th { vertical-align: top; text-align: left; padding: 2pt 4pt; }\n"
        "table.takes td, table.takes th, table.dest td, table.dest th { border: 1px solid #999; }\n"
        "th { background-color: #e6e6e6; }\n"
        "td.label { color: #444; }\n"
        ".hash { font-family: monospace; }\n"
        ".good { color: #17612a; }\n"
        ".bad { color: #a01010; }\n"
        ".verdict-safe { background-color: #d9f2dd; color: #17612a; font-weight: bold; }\n"
        ".verdict-not { background-color: #f8dcdc; color: #a01010; font-weight: bold; }\n"
        "tr { page-break-inside: avoid; }\n"
        "</style></head><body>\n";
    // With no magazine name, the heading shows "-".
    html += "<h1>Offload report: magazine " + esc(r.magazine.empty() ? "-" : r.magazine) + "</h1>\n";
    html += "<table class=\"head\" width=\"100%\"><tr><td width=\"50%\"><table cellpadding=\"1\" cellspacing=\"2\">\n";
    row(html, "Production", r.details.production);
    row(html, "Operator", operator_text(r.details));
    row(html, "Location", r.details.location);
    row(html, "Reel", r.details.reel);
    row(html, "Notes", r.details.note);
    // An empty station model drops the whole row, so a serial without a model is never printed.
    row(html, "Station",
        r.stationModel.empty() ? std::string()
                               : r.stationModel + ", serial " + std::to_string(r.stationSerial));
    row(html, "Magazine", r.magazine);
    row(html, "Camera",
        r.cameraModel.empty() ? std::string()
                              : r.cameraModel + ", serial " + std::to_string(r.cameraSerial));
    html += "</table></td><td width=\"50%\"><table cellpadding=\"1\" cellspacing=\"2\">\n";
    row(html, "Reelbay", r.toolVersion);
    row(html, "Computer", r.host);
    row(html, "Started", local_time(r.start));
    row(html, "Ended", local_time(r.end));
    // The runs count appears only for a report merged from more than one run.
    if (r.runs > 1) row(html, "Runs", std::to_string(r.runs));
    if (r.stopped) row(html, "Run", "stopped before its end");
    html += "</table></td></tr></table>\n";

    html += "<h2>Destinations</h2>\n<table class=\"dest\"><tr><th>#</th><th>Folder</th>"
            "<th>File system</th><th>Free</th></tr>\n";
    // Numbered from 1 so copy_text's "N:" prefixes point at these rows.
    for (size_t i = 0; i < r.destinations.size(); ++i) {
        const ReportDestination& d = r.destinations[i];
        html += "<tr><td>" + std::to_string(i + 1) + "</td><td>" + esc(d.folder) + "</td><td>" +
                esc(d.fileSystem) + " (" + esc(d.drive) + ")</td><td>" +
                esc(decimal_size(static_cast<double>(d.freeBytes))) + "</td></tr>\n";
    }
    html += "</table>\n";

    html += "<h2>Takes</h2>\n<table class=\"takes\" width=\"100%\"><tr><th width=\"8%\"></th>"
            "<th width=\"15%\">Take</th><th width=\"7%\">Picture</th><th width=\"7%\">Frames</th>"
            "<th width=\"10%\">Trigger</th><th width=\"6%\">Size</th>"
            "<th width=\"7%\">Transport</th><th width=\"27%\">Copies</th>"
            "<th width=\"13%\">Verdict</th></tr>\n";
    for (const ReportTake& t : r.takes) {
        html += "<tr><td>";
        // Height = thumbnailHeight * 80 / thumbnailWidth; a 1920 x 1080 thumbnail gives 45. An
        // unknown width also falls back to 45, and max keeps a very wide picture from getting
        // height 0.
        if (!t.thumbnailPng.empty()) {
            // 80 pixels wide, the height following the picture's aspect.
            const uint32_t height =
                t.thumbnailWidth > 0 ? std::max<uint32_t>(1, t.thumbnailHeight * 80 / t.thumbnailWidth)
                                     : 45;
            html += "<img width=\"80\" height=\"" + std::to_string(height) + "\" alt=\"" +
                    esc(t.fileName) + "\" src=\"data:image/png;base64," + base64(t.thumbnailPng) +
                    "\"/>";
        }
        html += "</td><td><b>" + esc(t.fileName) + "</b>";
        if (!t.takeName.empty()) html += "<br/>" + esc(t.takeName);
        html += "</td><td>";
        if (t.width > 0) html += std::to_string(t.width) + " x " + std::to_string(t.height) + "<br/>";
        if (t.frameRate > 0) html += number(t.frameRate, 0) + " fps";
        // frames() counts both ends: first 0, last 239 gives 240.
        html += "</td><td>" + std::to_string(t.frames()) + "<br/>" + std::to_string(t.firstFrame) +
                " to " + std::to_string(t.lastFrame);
        if (t.range) {
            html += "<br/>part: " + std::to_string(t.range->first) + " to " +
                    std::to_string(t.range->second);
        }
        // A trigger time of 0 prints "-" through local_time.
        html += "</td><td>" + esc(local_time(static_cast<std::time_t>(t.triggerSecs)));
        // 240 frames at 24 fps prints "10.000 s recorded"; without a frame rate the line is left
        // out.
        if (t.seconds() > 0) html += "<br/>" + number(t.seconds(), 3) + " s recorded";
        html += "</td><td>" + esc(decimal_size(static_cast<double>(t.bytes))) + "</td><td>" +
                esc(t.transport.empty() ? "-" : t.transport) + "</td><td>";
        for (size_t i = 0; i < t.copies.size(); ++i)
            html += (i ? "<br/>" : "") + copy_text(r, t, t.copies[i]);
        // The cell's colour follows the take's safe flag, independent of the verdict's wording.
        html += "</td><td class=\"" + std::string(t.safe ? "good" : "bad") + "\">" + esc(t.verdict) +
                "</td></tr>\n";
    }
    html += "</table>\n";

    // Counts every copy that did not fail and was read back, across all takes and destinations.
    size_t verified = 0;
    for (const ReportTake& t : r.takes) {
        for (const ReportCopy& c : t.copies)
            verified += !c.failed && c.verified ? 1 : 0;
    }
    html += "<h2>Totals</h2>\n<p>" + std::to_string(r.takes.size()) +
            (r.takes.size() == 1 ? " take, " : " takes, ") +
            esc(decimal_size(static_cast<double>(r.totalBytes()))) + "; " +
            std::to_string(r.saved()) + " saved, " + std::to_string(r.failed()) + " failed; " +
            std::to_string(verified) + (verified == 1 ? " verified copy" : " verified copies") +
            ".</p>\n";
    // The colour of the whole-report verdict follows r.safe, just as the take rows follow t.safe.
    html += "<table width=\"100%\"><tr><td class=\"" +
            std::string(r.safe ? "verdict-safe" : "verdict-not") + "\">" + esc(r.verdict) +
            "</td></tr></table>\n";
    html += "<p>Reelbay never erases anything on the station.</p>\n</body></html>\n";
    return html;
}

bool write_report(const OffloadReport& report, const std::string& htmlPath,
                  const std::string& pdfPath, std::string& error) {
    // One HTML string feeds both files, so the PDF shows the same content as the page.
    const std::string html = report_html(report);
    if (!htmlPath.empty()) {
        QFile file(QString::fromStdString(htmlPath));
        // An open, a short write or a failed flush all return at once with Qt's message, and the
        // PDF is not attempted.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(html.data(), static_cast<qint64>(html.size())) !=
                static_cast<qint64>(html.size()) ||
            !file.flush()) {
            error = htmlPath + ": " + file.errorString().toStdString();
            return false;
        }
    }
    if (!pdfPath.empty()) {
        // A4 landscape with 10 mm margins, the same page the style sheet's @page rule asks for.
        QPdfWriter pdf(QString::fromStdString(pdfPath));
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                      QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
        pdf.setResolution(150);
        pdf.setTitle(QStringLiteral("Offload report ") + QString::fromStdString(report.magazine));
        pdf.setCreator(QStringLiteral("Reelbay ") + QString::fromStdString(report.toolVersion));
        QTextDocument doc;
        // 8 pt matches the body font-size in the style sheet.
        QFont font = doc.defaultFont();
        font.setPointSizeF(8);
        doc.setDefaultFont(font);
        // The page's own margins are enough: none of the document's own around them.
        doc.setDocumentMargin(0);
        doc.setHtml(QString::fromStdString(html));
        // Paginated to the writer's own page area (unpaginated, print() adds 2 cm margins).
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
        // QTextDocument measures its page in device-independent pixels: the writer's area in
        // points times dpi/72, a factor of 1.333 at the 96 dpi fallback.
        doc.setPageSize(pdf.pageLayout().paintRectPoints().size() * (dpi / 72.0));
        doc.print(&pdf);
        // The only check made after printing is whether the file now exists.
        if (!QFile::exists(QString::fromStdString(pdfPath))) {
            error = pdfPath + ": could not be written";
            return false;
        }
    }
    return true;
}

std::vector<std::string> write_destination_reports(const OffloadReport& report,
                                                   std::vector<std::string>& errors) {
    std::vector<std::string> written;
    // Every destination gets the same base name, so the reports in all folders match.
    const std::string name = report_base_name(report);
    for (size_t i = 0; i < report.destinations.size(); ++i) {
        const ReportDestination& d = report.destinations[i];
        // Only a folder the run left a copy in gets its report.
        const bool holdsCopy = std::any_of(report.takes.begin(), report.takes.end(), [&](const ReportTake& t) {
            return std::any_of(t.copies.begin(), t.copies.end(),
                               [&](const ReportCopy& c) { return c.destination == i && !c.failed; });
        });
        if (!holdsCopy) continue;
        const std::filesystem::path folder = std::filesystem::path(d.folder) / "reports";
        std::error_code ec;
        // The error_code overload reports a failure here without throwing, so one unwritable
        // folder does not stop the others.
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            errors.push_back(folder.string() + ": " + ec.message());
            continue;
        }
        const std::string base = (folder / name).string();
        std::string error;
        // Only the HTML path is returned even though a PDF is written beside it; write_report
        // stops at its first failure, giving at most one error per folder.
        if (write_report(report, base + ".html", base + ".pdf", error))
            written.push_back(base + ".html");
        else
            errors.push_back(error);
    }
    return written;
}

ReportGui::ReportGui() {
    // When an application already exists, app_ stays empty and the destructor leaves it alone.
    if (QGuiApplication::instance()) return;
    // A platform already chosen in the environment is kept; otherwise offscreen lets the PDF be
    // drawn without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The command line says what went wrong in its own words; Qt's notes about the
    // session (no runtime folder, ...) are not for its users.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // Static because QGuiApplication keeps referring to argc and argv, which must stay valid for
    // as long as it lives.
    static int argc = 1;
    static char name[] = "reelbay";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
}

// Defined here, where QGuiApplication is a complete type, so the unique_ptr can delete it; the
// header only forward-declares it.
ReportGui::~ReportGui() = default;

}  // namespace reelbay::report
