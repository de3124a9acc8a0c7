// An offload report as a self-contained HTML page (thumbnails inside it as PNG data, no
// scripts, laid out for printing) and as a PDF drawn by Qt from the same page.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "offload_report.h"

class QGuiApplication;

namespace reelbay::report {

// The page. Pictures are PNG data URIs.
std::string report_html(const OffloadReport& report);

// Writes the page to htmlPath and/or the PDF to pdfPath (an empty path is not written).
// The PDF needs a QGuiApplication (ReportGui makes one where none runs). False (error set)
// when a file could not be written.
bool write_report(const OffloadReport& report, const std::string& htmlPath,
                  const std::string& pdfPath, std::string& error);

// Writes DIR/reports/NAME.html and NAME.pdf into each of the report's destinations that
// holds a copy of a take (saved or found there); returns the HTML files written. Failures
// are added to errors (one per folder).
std::vector<std::string> write_destination_reports(const OffloadReport& report,
                                                   std::vector<std::string>& errors);

// A QGuiApplication on the offscreen platform for a process without one (the command
// line), for as long as it lives; nothing when one runs already.
class ReportGui {
  public:
    ReportGui();
    ~ReportGui();
    ReportGui(const ReportGui&) = delete;
    ReportGui& operator=(const ReportGui&) = delete;

  private:
    std::unique_ptr<QGuiApplication> app_;
};

}  // namespace reelbay::report
