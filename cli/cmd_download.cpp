// reelbay-cli download: offloads takes one after another into a folder, never overwriting
// a file, with a live progress line and one summary line at the end.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "PhantomBridge.h"
#include "ReelbayCore.hpp"
#include "args.h"
#include "command.h"
#include "download_progress.h"
#include "json_writer.h"
#include "production_details.h"
#include "report_document.h"
#include "stop_signals.h"

namespace {

// The help, before and after the naming template's fields.
const char kUsageStart[] =
    "usage: reelbay-cli download [--station ADDR] (--take T ... | --all) --to DIR [--to DIR2]\n"
    "                            [--hash xxh64|xxh128|md5] [--no-verify] [--force]\n"
    "                            [--frames A..B] [--retry N] [--no-resume]\n"
    "                            [--discard-partial] [--no-report]\n"
    "                            [--production TEXT] [--operator NAME] [--role TEXT]\n"
    "                            [--email ADDR] [--location TEXT] [--reel NAME]\n"
    "                            [--note TEXT] [--details FILE] [--name-template T]\n"
    "                            [--quiet | --progress=json]\n"
    "\n"
    "Downloads takes one after another into DIR as .cine files. T is a take's number as\n"
    "'list' prints it, its station name (fc3), its file name (Burst_Take04.cine) or its\n"
    "name (Burst); repeat --take for several. Existing files are never overwritten:\n"
    "A.cine becomes A_1.cine, A_2.cine, ... The destination is checked before the first\n"
    "byte: it must be writable and keep 1 GB free beyond the takes. Ctrl-C (or SIGTERM)\n"
    "stops, keeping the unfinished NAME.cine.part and a checkpoint beside it: the next\n"
    "download of that take into the folder continues from there (\"Resuming at 63 %\").\n"
    "\n"
    "Each file is hashed as it is written, read back from the drive (its cached pages\n"
    "dropped) while the next take downloads, two destinations side by side, and\n"
    "compared; only then does it get its name. A copy that reads back differently\n"
    "fails the take and is kept as NAME.cine.verify-failed. Every saved file\n"
    "is recorded with its size, time and checksum in the folder's hash list history\n"
    "(DIR/ascmhl/: one manifest per run and ascmhl_chain.xml); 'reelbay-cli verify DIR'\n"
    "checks the folder against it later. A second --to writes every take to a second\n"
    "folder from the same transfer, each copy read back and recorded on its own.\n"
    "Each destination keeps a record (DIR/.reelbay-offloads) of the takes written there\n"
    "(station, magazine, take, trigger time, frames, size, file, checksum, and the\n"
    "squeeze and viewing area a .cine file has no room for); a take it lists whose file\n"
    "is still there is skipped.\n"
    "\n"
    "After the run each destination it saved a take in (or found one in) gets a report\n"
    "in DIR/reports/: a web page and a PDF named YYYY-MM-DD_HHMMSS_MAGAZINE, with the\n"
    "production details, the station, each take's picture, data, transport, checksums\n"
    "and read-back, and whether the magazine is safe to erase (see 'reelbay-cli status').\n"
    "The production details also go into each manifest's creator info and the folder's\n"
    "record.\n"
    "\n"
    "  --station ADDR     the CineStation's address (default: search the wired interfaces)\n"
    "  --take T           a take to download (repeatable)\n"
    "  --all              every take on the magazine\n"
    "  --to DIR           destination folder (created when missing); give it twice for\n"
    "                     a second destination\n"
    "  --hash ALG         checksum: xxh64 (default), xxh128 or md5\n"
    "  --no-verify        do not read the files back (they are still hashed and recorded)\n"
    "  --force            offload takes the destination's record lists as done already\n"
    "  --frames A..B      save only frames A to B of each --take, numbered as the station\n"
    "                     numbers them (the trigger frame is 0; A.. and ..B leave an end\n"
    "                     open); saved as NAME_fA-B.cine\n"
    "  --retry N          try a failed take again up to N times before going on\n"
    "  --no-resume        start takes over instead of continuing the part files an\n"
    "                     earlier, unfinished run left (stopped, cut off or killed)\n"
    "  --discard-partial  remove the part files of unfinished downloads first (alone:\n"
    "                     only that)\n"
    "  --no-report        write no report into the destinations\n"
    "  --production TEXT  the production's name\n"
    "  --operator NAME    who offloads; --role TEXT and --email ADDR describe them\n"
    "  --role TEXT        the operator's role (DIT, loader, ...)\n"
    "  --email ADDR       the operator's e-mail address\n"
    "  --location TEXT    where the offload happens\n"
    "  --reel NAME        the reel or roll name\n"
    "  --note TEXT        a note kept with the run\n"
    "  --details FILE     the details from an INI file: production =, operator =, role =,\n"
    "                     email =, location =, reel =, note =, name-template = (options\n"
    "                     given beside win)\n"
    "  --name-template T  names the files by T instead of NAME_TakeNN: T is text with\n"
    "                     fields in braces, filled for each take (.cine is added), such\n"
    "                     as {reel}_{take} or {date}_{camera}_{name}. Names are made\n"
    "                     safe as take names are, and shortened to fit. The fields:\n";

const char kUsageEnd[] =
    "  --quiet            print only the result lines\n"
    "  --progress=json    progress as one JSON object a line on standard output:\n"
    "                     {\"event\":\"progress\", \"phase\":\"download\", \"position\",\n"
    "                     \"takes\", \"index\", \"file\", \"path\", \"bytesDone\",\n"
    "                     \"bytesTotal\", \"rateMiBps\", \"transport\", \"runBytesDone\",\n"
    "                     \"runBytesTotal\", \"runSecondsLeft\"}; while a copy is read\n"
    "                     back {\"event\":\"progress\", \"phase\":\"verify\",\n"
    "                     \"destination\", ...}; then\n"
    "                     {\"event\":\"saved\"|\"failed\", ...} for each take and\n"
    "                     {\"event\":\"done\", \"message\"} at the end (see the README)\n"
    "  -h, --help         this text\n"
    "\n"
    "Exit status: 0 when every take was saved, 1 when any failed, 2 for a usage error,\n"
    "130 (SIGINT) or 143 (SIGTERM) when stopped.\n";

// Bytes per mebibyte; the saved line divides the take's size by it, and also divides that result
// by the seconds to give the rate.
constexpr double kMiB = 1048576.0;

// Why a take came over TCP alone: the reason's text and how to get the fast path (empty
// when it can do nothing). Nothing when the fast path carried frames.
struct SlowNote {
    // Text from the core that explains why the fast path carried no frames.
    std::string reason;
    // How to get the fast path next time; empty when the core has no remedy to offer.
    std::string remedy;
};
// Returns nothing only when the fast path was used and fewer frames came over TCP than in the
// take. With 100 frames, fastPath true and tcp 100, the fast path carried nothing; with no
// recorded reason this gives the fixed raw-Ethernet wording and no remedy. When fastPath is false,
// the reason and remedy come from the core.
std::optional<SlowNote> slow_note(const reelbay::DownloadReport& report) {
    if (report.fastPath && report.tcp < report.frames) return std::nullopt;
    if (report.fastPath && report.fastPathReason == reelbay::FastPathReason::None) {
        return SlowNote{"no frame arrived over the raw-Ethernet stream", {}};
    }
    return SlowNote{reelbay::fast_path_reason_text(report.fastPathReason),
                    reelbay::fast_path_remedy(report.fastPathReason)};
}

// Prints the run's events.
class DownloadPrinter : public reelbay::OffloadListener {
  public:
    // The folder count decides whether result lines name the folder. The retry count is only used
    // to print "attempt X of Y".
    DownloadPrinter(RunProgress& progress, ProgressStyle style, size_t folders, int retries)
        : progress_(progress), style_(style), folders_(folders), retries_(retries) {}

    // The attempt is counted from zero, so attempt 1 with 2 retries prints "attempt 2 of 3". The
    // shown file name comes from the first destination's path.
    void takeStarted(const reelbay::OffloadTakeStarted& t) override {
        const std::string file =
            cli::printable(std::filesystem::path(t.paths[0]).filename().string());
        if (t.attempt > 0) {
            progress_.note("trying " + file + " again (attempt " + std::to_string(t.attempt + 1) +
                           " of " + std::to_string(retries_ + 1) + ")");
        }
        // Remembers which position holds the live download line, so that the verify and result
        // events for other takes do not close it.
        current_ = t.position;
        progress_.set_range(t.take.range);
        progress_.begin_take(t.position, t.take.index, file, t.paths[0], t.bytes);
    }
    // The core's fraction and rate are narrowed to float for the progress display.
    void progress(const reelbay::OffloadTakeProgress& p) override {
        progress_.update(static_cast<float>(p.fraction), static_cast<float>(p.speedMiBps),
                         p.fastPath);
    }
    void takeResumed(const reelbay::OffloadTakeResumed& r) override {
        progress_.resumed(r.resumed, r.fraction, cli::printable(r.message));
    }
    // The read-back of a take can begin while a later take downloads, so the download line is
    // ended only when the verify belongs to the take still shown.
    void verifyStarted(const reelbay::OffloadVerifyStarted& v) override {
        if (v.position == current_) progress_.end_take();
        progress_.begin_verify(v.position, v.take.index, destination_slot(v.destination),
                               cli::printable(std::filesystem::path(v.path).filename().string()),
                               v.path, v.bytes);
    }
    void verifyProgress(const reelbay::OffloadVerifyProgress& v) override {
        progress_.verify_update(destination_slot(v.destination), static_cast<float>(v.fraction),
                                static_cast<float>(v.speedMiBps));
    }
    // With --progress=json a skipped take becomes a "skipped" event object; otherwise its message
    // is printed as a plain line.
    void skipped(const reelbay::OffloadSkipped& s) override {
        const std::string line = cli::printable(s.message);
        if (style_ == ProgressStyle::Json) {
            cli::JsonWriter j;
            j.begin_object()
                .field("event", "skipped")
                .field("file", s.had.file)
                .field("path", s.path)
                .field("message", line)
                .end_object();
            progress_.line(j.text());
        } else {
            progress_.line(line);
        }
    }
    // Called once for each copy result, so with two destinations the same position can arrive
    // twice. Stopped takes get a single note, retried failures get a note, final failures get a
    // failed result, and saved takes get the full line.
    void copyResult(const reelbay::OffloadCopyResult& r) override {
        if (r.position == current_) progress_.end_take();
        const std::optional<SlowNote> slow = slow_note(r.report);
        if (r.status == reelbay::OffloadStatus::Stopped) {
            // The set keeps a stopped take from being reported once per destination.
            if (stoppedNoted_.insert(r.position).second)
                progress_.note("stopped; " + cli::printable(r.file) + " not saved");
            return;
        }
        // Only the first take that came over TCP supplies the reason shown in the final summary.
        if (slow && !slowReason_) slowReason_ = slow;
        // The folder is named only when there are two destinations, because otherwise there is
        // only one place a file can be.
        const std::string where = folders_ > 1 ? " in " + cli::printable(r.folder) : "";
        if (r.status != reelbay::OffloadStatus::Saved) {
            const std::string text = "failed " + cli::printable(r.file) + where + ": " + r.message;
            // A failure that will be tried again is only a note; the failed result and its event
            // wait for the last attempt.
            if (r.willRetry) {
                progress_.note(text);
            } else {
                progress_.result(false, r.position, r.take.index, r.file, r.path, text, r.report);
            }
            return;
        }
        const reelbay::DownloadReport& report = r.report;
        // For example, a take of 536870912 bytes gives 512.0, and saved in 4.0 s that is 128.0
        // MB/s.
        const double mb = static_cast<double>(r.take.totalBytes) / kMiB;
        std::string notes;
        if (slow) notes += "; fast path not used: " + slow->reason;
        if (report.restOverTcp)
            notes += "; the raw-Ethernet path lost too much, the rest came over TCP";
        if (report.synthesisedTimes) {
            notes += "; frame times synthesised from the frame rate (the station sent none)";
        }
        notes += "; " + reelbay::hash_name(r.kind) + " " + r.hash +
                 (r.verified ? ", verified by read-back" : ", not read back");
        // snprintf cuts anything longer than 511 characters. The notes are joined afterwards as a
        // std::string, so they are never cut.
        char line[512];
        std::snprintf(line, sizeof line,
                      "saved %s%s: %.1f MB in %.1f s (%.1f MB/s) over %s; %llu "
                      "frames, %llu retried, %llu over TCP",
                      cli::printable(r.file).c_str(), where.c_str(), mb, r.seconds,
                      r.seconds > 0 ? mb / r.seconds : 0.0, slow ? "TCP" : "the fast path",
                      static_cast<unsigned long long>(report.frames),
                      static_cast<unsigned long long>(report.retried),
                      static_cast<unsigned long long>(report.tcp));
        progress_.result(true, r.position, r.take.index, r.file, r.path, std::string(line) + notes,
                         report);
    }
    // Kept so that run_download can read the totals and failures once run() has returned.
    void runFinished(const reelbay::OffloadSummary& summary) override { summary_ = summary; }

    const reelbay::OffloadSummary& summary() const { return summary_; }
    const std::optional<SlowNote>& slowReason() const { return slowReason_; }

  private:
    // The progress shows the first and the second folder as destinations 0 and 1.
    static int destination_slot(size_t destination) { return static_cast<int>(destination); }

    RunProgress& progress_;
    ProgressStyle style_;
    size_t folders_;
    int retries_;
    // Starts at the largest size_t, so no position can match it before the first takeStarted.
    size_t current_ = static_cast<size_t>(-1);
    // Positions already reported as stopped.
    std::set<size_t> stoppedNoted_;
    std::optional<SlowNote> slowReason_;
    reelbay::OffloadSummary summary_;
};

// The help is built once into a static string, so the pointer it returns stays valid. The
// name-field help is indented by 21 spaces to line up with the option descriptions above it.
const char* usage() {
    static const std::string text =
        kUsageStart + reelbay::name_fields_help(std::string(21, ' ')) + kUsageEnd;
    return text.c_str();
}

// Works in this order: options, destinations, station, catalogue, take selection, frame range, run
// setup, the run itself, reports and summary. Every check that needs no station comes first.
int run_download(const cli::Args& args) {
    std::vector<std::string> valueOptions{"station", "take",  "to",   "progress",
                                          "hash",    "retry", "frames"};
    // The production-detail options are added to the accepted value options, so that
    // production_details can read them from the same Options.
    valueOptions.insert(valueOptions.end(), std::begin(cli::kDetailsOptions),
                        std::end(cli::kDetailsOptions));
    const cli::Options options(args, valueOptions,
                               {"all", "quiet", "no-verify", "force", "no-resume",
                                "discard-partial", "no-report"});
    if (const auto status = cli::check_options(options, "download", usage())) return *status;
    // --to may be given more than once; values() returns every occurrence in order.
    const std::vector<std::string> tos = options.values("to");
    // An empty "--to=" counts as no destination at all.
    if (tos.empty() ||
        std::any_of(tos.begin(), tos.end(), [](const std::string& t) { return t.empty(); })) {
        return cli::usage_error("download", "give a destination with --to DIR");
    }
    if (tos.size() > 2) {
        return cli::usage_error("download", "give at most two destinations (--to DIR --to DIR2)");
    }
    reelbay::OffloadSettings settings;
    if (const auto h = options.value("hash")) {
        const auto kind = reelbay::hash_kind_from_name(*h);
        if (!kind) return cli::usage_error("download", "--hash takes xxh64, xxh128 or md5");
        settings.hash = *kind;
    }
    if (const auto r = options.value("retry")) {
        char* end = nullptr;
        // The end pointer must reach the string's end, so "3x" and "" are rejected, as are -1 and
        // 101.
        const long n = std::strtol(r->c_str(), &end, 10);
        if (r->empty() || *end != '\0' || n < 0 || n > 100)
            return cli::usage_error("download", "--retry takes a number of tries from 0 to 100");
        settings.retries = static_cast<int>(n);
    }
    {
        std::string error;
        cli::RunDetails run;
        if (!cli::production_details(options, run, error))
            return cli::usage_error("download", error);
        settings.details = run.details;
        settings.nameTemplate = run.nameTemplate;
    }
    // Each of the three settings defaults to on and is turned off by its negative flag.
    settings.readBack = !options.flag("no-verify");
    settings.skipVerified = !options.flag("force");
    settings.resume = !options.flag("no-resume");
    const std::vector<std::string> takes = options.values("take");
    const bool all = options.flag("all");
    const bool discardPartial = options.flag("discard-partial");
    // --discard-partial on its own never contacts the station. It prints one count line per
    // destination and exits 0.
    if (takes.empty() && !all && discardPartial) {
        // Only the unfinished downloads go.
        for (const std::string& to : tos) {
            const size_t removed = reelbay::discard_partial_downloads(to);
            std::printf("Removed %zu partial download%s from %s.\n", removed,
                        removed == 1 ? "" : "s", cli::printable(to).c_str());
        }
        return cli::kExitOk;
    }
    if (takes.empty() && !all) {
        return cli::usage_error("download", "choose takes with --take or --all");
    }
    if (!takes.empty() && all)
        return cli::usage_error("download", "give --take or --all, not both");
    // --quiet with --progress=text stays quiet; only the pairing of --quiet with json is refused.
    ProgressStyle style = options.flag("quiet") ? ProgressStyle::Quiet : ProgressStyle::Text;
    if (const auto p = options.value("progress")) {
        if (*p != "json" && *p != "text") {
            return cli::usage_error("download", "--progress takes json or text");
        }
        if (*p == "json") {
            if (style == ProgressStyle::Quiet) {
                return cli::usage_error("download", "give --quiet or --progress=json, not both");
            }
            style = ProgressStyle::Json;
        }
    }

    // The destinations, checked before the station is asked for anything.
    for (const std::string& to : tos) {
        // Every destination must pass its check before the station is asked for anything, and the
        // first problem found ends the command with status 1.
        const reelbay::OffloadFolderCheck check = reelbay::check_offload_folder(to);
        if (!check.problem.empty()) return cli::fail("download", check.problem);
        // With takes chosen, --discard-partial removes the part files here and the download then
        // goes on.
        if (discardPartial) {
            reelbay::discard_partial_downloads(to);
        } else if (check.unfinishedPartFiles > 0) {
            std::fprintf(stderr,
                         "note: %zu unfinished .part file%s from an earlier run in %s (continued "
                         "when its take is downloaded again; --discard-partial removes them)\n",
                         check.unfinishedPartFiles, check.unfinishedPartFiles == 1 ? "" : "s",
                         to.c_str());
        }
    }
    // The error_code overload does not throw; when either path cannot be examined it returns
    // false, and the two folders are accepted as different.
    std::error_code ec;
    if (tos.size() == 2 && std::filesystem::equivalent(tos[0], tos[1], ec)) {
        return cli::usage_error("download", "the two destinations are the same folder");
    }
    settings.folders = tos;

    // select_station and load_takes print their own reason, so only the exit status is returned
    // here.
    if (!cli::select_station("download", options.value("station"))) return cli::kExitFailed;
    const auto catalogue = cli::load_takes("download");
    if (!catalogue) return cli::kExitFailed;
    if (catalogue->empty()) return cli::fail("download", "the station lists no takes");

    // The selection, in catalogue order, each take once.
    std::vector<int> selected;
    if (all) {
        for (const auto& t : *catalogue)
            selected.push_back(t.index);
    } else {
        // A single take that cannot be resolved ends the command before anything is downloaded.
        for (const std::string& t : takes) {
            const int index = cli::resolve_take("download", *catalogue, t);
            if (index < 0) return cli::kExitFailed;
            selected.push_back(index);
        }
        // Sorting and removing duplicates means "--take 3 --take Burst", when both name the same
        // take, downloads it once, and the takes always run in catalogue order.
        std::sort(selected.begin(), selected.end());
        selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    }

    // A range of frames, the same for every take chosen.
    std::vector<reelbay::TakeRecord> chosen;
    for (int index : selected)
        chosen.push_back((*catalogue)[static_cast<size_t>(index)]);
    // The range is parsed once per take because each take numbers its frames from its own trigger
    // frame. If the range fits any one take badly, the whole command fails.
    if (const auto frames = options.value("frames")) {
        if (all) return cli::usage_error("download", "--frames goes with --take, not --all");
        for (reelbay::TakeRecord& take : chosen) {
            std::string error;
            const auto range = reelbay::parse_frame_range(*frames, take, error);
            if (!range) return cli::fail("download", error);
            take = reelbay::with_frame_range(take, *range);
        }
    }

    PhantomStationInfo station{};
    // When the station info cannot be read, the settings keep their default station.
    if (phantom_get_station_info(&station) == 0) settings.station = station;
    settings.toolVersion = REELBAY_VERSION;

    const size_t n = selected.size();
    const int retries = settings.retries;
    // Whether standard output is a terminal is passed on to the progress display.
    RunProgress progress(style, isatty(STDOUT_FILENO) == 1, n, 0);
    DownloadPrinter printer(progress, style, tos.size(), retries);
    // Qt's main thread is this one: the report's pictures are made on the run's threads.
    std::optional<reelbay::report::ReportGui> gui;
    // The report GUI exists only when reports are wanted, and it lives until the reports below
    // have been written.
    if (!options.flag("no-report")) gui.emplace();
    // The recorder is built from the settings before they are moved into the run. The run reports
    // to the recorder, which carries the printer.
    reelbay::report::RunReportRecorder recorder(printer, settings);
    // The whole catalogue, not only the chosen takes, is given to the report for its magazine
    // summary.
    recorder.setMagazineTakes(*catalogue);
    reelbay::OffloadRun run(std::move(settings), recorder);
    for (const reelbay::TakeRecord& take : chosen)
        run.append(take);
    reelbay::OffloadProblem problem;
    // prepare() must succeed before bytesNeeded() is read for the run's total.
    if (!run.prepare(problem)) return cli::fail("download", problem.message);
    progress.set_run_bytes(run.bytesNeeded());
    {
        // The cooperative stop is in force only while the run is running. A signal that is already
        // pending stops the run before it starts.
        const cli::CooperativeStop cooperative;
        if (cli::stop_signal() != 0) run.stop();
        run.run(problem);
    }
    // Reports are written whether the run finished, failed or was stopped.
    if (gui) {
        std::vector<std::string> errors;
        for (const std::string& html :
             reelbay::report::write_destination_reports(recorder.report(), errors))
            progress.note("Report: " + cli::printable(html));
        for (const std::string& e : errors)
            std::fprintf(stderr, "reelbay-cli download: the report could not be written: %s\n",
                         cli::printable(e).c_str());
    }
    const reelbay::OffloadSummary& summary = printer.summary();
    const size_t ok = summary.saved;
    const size_t skipped = summary.skipped;

    // A stop signal takes precedence over failures: the summary counts only the takes saved, and
    // the exit status comes from the signal.
    if (const int sig = cli::stop_signal()) {
        progress.summary("Stopped. Downloaded " + std::to_string(ok) + " of " + std::to_string(n) +
                         ".");
        return cli::stop_exit_status(sig);
    }
    std::string slowText;
    // The fast-path note is added only to the success summary, with the remedy when the core gave
    // one.
    if (const auto& slowReason = printer.slowReason()) {
        slowText = " Fast path not used: " + slowReason->reason;
        if (!slowReason->remedy.empty()) slowText += "; to use it, " + slowReason->remedy;
        slowText += ".";
    }
    if (summary.failures.empty()) {
        if (skipped > 0) {
            progress.note("Skipped " + std::to_string(skipped) +
                          (skipped == 1 ? " take" : " takes") +
                          " already offloaded and verified (give --force to offload again).");
        }
        if (summary.verifiedCopies > 0) {
            progress.note("Verified " + std::to_string(summary.verifiedCopies) +
                          (summary.verifiedCopies == 1 ? " copy" : " copies") +
                          " by read-back; checksums recorded in the hash list history.");
        }
        // Every selected take was skipped as already offloaded, for example 3 skipped of 3, so
        // nothing new was written.
        if (skipped == n) {
            progress.summary(n == 1 ? "Done. The selected take was already offloaded."
                                    : "Done. All " + std::to_string(n) +
                                          " selected takes were already offloaded.");
            return cli::kExitOk;
        }
        progress.summary("Done. Downloaded " +
                         (n == 1 ? std::string("the selected take.")
                                 : "all " + std::to_string(n) + " selected takes.") +
                         slowText);
        return cli::kExitOk;
    }
    std::string joined;
    for (const std::string& f : summary.failures)
        joined += (joined.empty() ? "" : ", ") + cli::printable(f);
    // The count of failures is measured against the number of takes selected, not against the
    // number of copies.
    std::fprintf(stderr, "%zu of %zu failed: %s\n", summary.failures.size(), n, joined.c_str());
    return cli::kExitFailed;
}

}  // namespace

// Registers the command under the name "download" with its one-line summary and entry point.
REELBAY_CLI_COMMAND(download, "download takes as .cine files into a folder", run_download);
