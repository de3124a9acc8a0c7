// reelbay-cli report: an offload report of a destination folder made afterwards from its
// offload record and hash list history, every run into the folder in one report.
#include <cstdio>
#include <string>

#include "ReelbayCore.hpp"
#include "args.h"
#include "report_document.h"

namespace {

const char kUsage[] =
    "usage: reelbay-cli report DIR [--html FILE] [--pdf FILE]\n"
    "\n"
    "Makes the offload report of a destination folder from its offload record\n"
    "(DIR/.reelbay-offloads) and hash list history, merging every run into the folder\n"
    "(a day's or a production's report): the production details, the station and\n"
    "magazine, each take with a picture from its saved file, its data, checksum and\n"
    "read-back, and whether the folder holds a verified copy of it. Without --html or\n"
    "--pdf both are written to DIR/reports/YYYY-MM-DD_HHMMSS_MAGAZINE.html and .pdf.\n"
    "\n"
    "  --html FILE  write the web page (self-contained, printable) to FILE\n"
    "  --pdf FILE   write the PDF to FILE\n"
    "  -h, --help   this text\n"
    "\n"
    "Exit status: 0 when the report was written, 1 when it could not be, 2 for a usage\n"
    "error.\n";

// Rebuilds the report from the folder's offload record and hash list history, then writes it
// either to the default report files or to the paths given.
int run_report(const cli::Args& args) {
    const cli::Options options(args, {"html", "pdf"}, {});
    // Exactly one folder is accepted; more or none is a usage error.
    if (const auto status = cli::check_options(options, "report", kUsage, 1)) return *status;
    if (options.positional().size() != 1)
        return cli::usage_error("report", "give the destination folder DIR");
    const std::string folder = options.positional()[0];
    const reelbay::report::ReportGui gui;
    reelbay::report::OffloadReport report;
    std::string error;
    // folder_report fills report and returns false with error set when the folder cannot be read
    // into a report.
    if (!reelbay::report::folder_report(folder, report, error)) return cli::fail("report", error);
    const auto html = options.value("html");
    const auto pdf = options.value("pdf");
    // With neither --html nor --pdf both default files are written and each written path is
    // printed, one per line.
    if (!html && !pdf) {
        std::vector<std::string> errors;
        const auto written = reelbay::report::write_destination_reports(report, errors);
        for (const std::string& e : errors)
            return cli::fail("report", e);
        for (const std::string& w : written)
            std::printf("%s\n", cli::printable(w).c_str());
        return cli::kExitOk;
    }
    // The option that was not given is passed as an empty string.
    if (!reelbay::report::write_report(report, html.value_or(""), pdf.value_or(""), error))
        return cli::fail("report", error);
    return cli::kExitOk;
}

}  // namespace

REELBAY_CLI_COMMAND(report, "make the offload report of a destination folder", run_report);
