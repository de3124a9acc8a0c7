// reelbay-cli export: the frames of saved takes as DNG, TIFF, PNG, video or frame times.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ReelbayCore.hpp"
#include "args.h"
#include "command.h"
#include "stop_signals.h"

namespace {

// Passed to check_options together with the count 1; the text is the only description of the
// formats, the file names and the replacing rule, so it must change when any of those change.
const char kUsage[] =
    "usage: reelbay-cli export FILE.cine|FOLDER --to DIR --format FORMAT\n"
    "                          [--frames A..B] [--step N] [--rate FPS] [--half] [--no-times]\n"
    "\n"
    "Writes the frames of a saved take (or of every .cine file in FOLDER) into DIR. Frame\n"
    "files are named NAME_f+000123.EXT after the take's file NAME.cine and the frame's number\n"
    "relative to the trigger (frames before it are negative). Beside them goes NAME_times.csv\n"
    "(NAME_fA_fB_times.csv for part of a take): each frame's number, UTC time, seconds from\n"
    "the trigger and exposure, marked when the times were synthesised from the frame rate.\n"
    "Every file is written under a hidden temporary name and renamed when whole, so a stop\n"
    "(Ctrl-C) leaves only whole files; files of the same name in DIR are replaced.\n"
    "\n"
    "Formats:\n"
    "  dng     raw sensor values, no look: for raw developers and measurements\n"
    "  tiff    16-bit RGB TIFF with the take's look: for grading and analysis tools\n"
    "  png     8-bit RGB PNG with the take's look: for reports and quick checks\n"
    "  png16   16-bit RGB PNG with the take's look\n"
    "  mp4     H.264 video with the take's look (NAME.mp4): to share a quick look\n"
    "  prores  ProRes 422 HQ video with the take's look (NAME.mov): for editing\n"
    "  times   only the frame times CSV\n"
    "\n"
    "  --to DIR       the folder to write to (made when missing)\n"
    "  --format F     one of the formats above\n"
    "  --frames A..B  only these frames (A.. and ..B run to the take's ends; default all)\n"
    "  --step N       every Nth frame, from the first (default 1)\n"
    "  --rate FPS     the video's playback rate (default 25)\n"
    "  --half         one pixel per 2x2 sensor block, as the player shows it (TIFF, PNG and\n"
    "                 video; faster and smaller)\n"
    "  --no-times     no frame times CSV beside the frames\n"
    "  -h, --help     this text\n"
    "\n"
    "Prints a line for each take exported; progress goes to standard error.\n"
    "Example: reelbay-cli export Burst_Take04.cine --to frames --format dng --frames -5..5\n";

// "-5..5" against one file's frames: the take record parse_frame_range reads.
std::optional<reelbay::FrameRange> range_of(const std::string& text, const std::string& path,
                                            const reelbay::CineFileInfo& info, std::string& error) {
    // Builds a take record holding only the file name and the first and last frame, so
    // parse_frame_range can check the text against a local file without any station. Example:
    // firstFrame -100 and 200 frames give lastFrame -100 + 200 - 1 = 99; adding in int64_t keeps a
    // large first frame plus frame count from overflowing, and 0 frames gives firstFrame - 1.
    reelbay::TakeRecord take;
    take.fileName = std::filesystem::path(path).filename().string();
    take.details.firstFrame = info.firstFrame;
    take.details.lastFrame = int64_t{info.firstFrame} + info.frames - 1;
    return reelbay::parse_frame_range(text, take, error);
}

// Progress on standard error: rewritten in place on a terminal, else a line a second.
class ExportPrinter : public reelbay::ExportListener {
  public:
    // Decides once, from whether standard error is a terminal, between in-place updates and one
    // line per print. Keeps a reference to the exporter, so it must not outlive it; run_export
    // scopes it inside the exporter's lifetime.
    ExportPrinter(reelbay::Export& exporter, std::string label)
        : exporter_(exporter), label_(std::move(label)), terminal_(isatty(STDERR_FILENO) == 1) {}
    ~ExportPrinter() override {
        // Erases the in-place progress line, only when one was drawn, so the notes and result
        // lines that follow start on a clean line.
        if (terminal_ && printed_) std::fprintf(stderr, "\r\033[K");
    }
    void progress(const reelbay::ExportProgress& p) override {
        // Stop requests reach the export only through this callback: the signal flag is polled on
        // each progress report and turned into a stop call.
        if (cli::stop_signal() != 0) exporter_.stop();
        const auto now = std::chrono::steady_clock::now();
        const auto every = terminal_ ? std::chrono::milliseconds(100) : std::chrono::seconds(1);
        // Throttles printing to every 100 ms on a terminal or every second otherwise, but the
        // first report and the last one (done equal to total) are always printed.
        if (printed_ && now - last_ < every && p.done != p.total) return;
        last_ = now;
        printed_ = true;
        // Integer percentage, truncated: 37 of 200 done gives 3700 / 200 = 18. A total of 0 shows
        // 100 rather than dividing by zero.
        const int percent = p.total ? static_cast<int>(p.done * 100 / p.total) : 100;
        // On a terminal the line starts with a carriage return and ends with an erase-to-end code,
        // so each print overwrites the last; elsewhere every print is its own line.
        std::fprintf(stderr, "%s%s: frame %lld, %llu of %llu (%d %%)%s", terminal_ ? "\r" : "",
                     label_.c_str(), static_cast<long long>(p.frame),
                     static_cast<unsigned long long>(p.done),
                     static_cast<unsigned long long>(p.total), percent,
                     terminal_ ? "\033[K" : "\n");
        std::fflush(stderr);
    }

  private:
    reelbay::Export& exporter_;
    std::string label_;
    bool terminal_;
    bool printed_ = false;
    // Time of the last printed update, compared against the throttle interval.
    std::chrono::steady_clock::time_point last_{};
};

// Builds the one summary line printed on standard output for a take: times-only names the frame
// count, video names its first written file (or the folder when no file is listed), image formats
// name the format and the folder.
std::string result_line(const reelbay::ExportResult& r, const std::string& label,
                        const std::string& folder) {
    const reelbay::ExportFormat f = r.format;
    std::string line = label + ": ";
    if (f == reelbay::ExportFormat::TimesOnly) {
        line += "times of " + std::to_string(r.frames) + " frames";
    } else if (reelbay::export_format_is_video(f)) {
        line += std::to_string(r.frames) + " frames as " +
                cli::printable(r.files.empty() ? folder : r.files.front());
    } else {
        line += std::to_string(r.frames) + " " + reelbay::export_format_name(f) + " frames in " +
                cli::printable(folder);
    }
    // For image and video formats only the times file's name is added, since the folder is already
    // named; for times-only the times path is added as given, even when empty.
    if (!r.timesFile.empty() && f != reelbay::ExportFormat::TimesOnly)
        line +=
            ", times in " + cli::printable(std::filesystem::path(r.timesFile).filename().string());
    else if (f == reelbay::ExportFormat::TimesOnly)
        line += " in " + cli::printable(r.timesFile);
    return line;
}

// Parses a base-10 integer that must use the whole text and fit a long long; errno is cleared
// first because strtoll only sets it on overflow. Empty text is rejected, while a sign or leading
// spaces are accepted, so callers check the range themselves.
bool whole_number(const std::string& text, long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno != ERANGE;
}

// Every option is checked before any file is touched, so a usage error writes nothing.
int run_export(const cli::Args& args) {
    const cli::Options options(args, {"to", "format", "frames", "step", "rate"},
                               {"half", "no-times"});
    if (const auto status = cli::check_options(options, "export", kUsage, 1)) return *status;
    if (options.positional().empty())
        return cli::usage_error("export", "give the .cine file or the folder of takes");
    const auto to = options.value("to");
    if (!to || to->empty())
        return cli::usage_error("export", "give the folder to write to with --to DIR");
    const auto formatName = options.value("format");
    if (!formatName) return cli::usage_error("export", "choose the format with --format");
    const auto format = reelbay::export_format_from_name(*formatName);
    if (!format) {
        return cli::usage_error("export",
                                "--format must be dng, tiff, png, png16, mp4, prores or "
                                "times, not '" +
                                    cli::printable(*formatName) + "'");
    }
    long long step = 1;
    // A step of 0, a negative number or text such as "2x" is a usage error.
    if (const auto text = options.value("step"); text && (!whole_number(*text, step) || step < 1))
        return cli::usage_error("export", "--step must be a whole number of 1 or more");
    double rate = 25;
    if (const auto text = options.value("rate")) {
        char* end = nullptr;
        rate = std::strtod(text->c_str(), &end);
        // The negated range test also rejects NaN, for which both comparisons are false; "inf"
        // passes strtod but fails the 1000 limit.
        if (text->empty() || *end != '\0' || !(rate > 0 && rate <= 1000))
            return cli::usage_error(
                "export", "--rate must be a number of frames per second above 0 and at most 1000");
    }

    const std::string input = options.positional().front();
    std::vector<std::string> files;
    struct stat st {};
    // A folder expands to its .cine files; any other path, even one that does not exist, is handed
    // to the export as a single file, which then reports what is wrong.
    if (::stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::string error;
        files = reelbay::cine_files_in_folder(input, error);
        if (!error.empty()) return cli::fail("export", error);
        if (files.empty())
            return cli::fail("export", cli::printable(input) + " holds no .cine file");
    } else {
        files.push_back(input);
    }

    // Takes that fail are counted and skipped so the rest still export; the count only sets the
    // exit status.
    size_t failed = 0;
    const cli::CooperativeStop cooperative;
    for (const std::string& file : files) {
        // Checked between takes so a stop received during one take starts no further take.
        if (cli::stop_signal() != 0) break;
        const std::string label = cli::printable(std::filesystem::path(file).filename().string());
        reelbay::ExportOptions o;
        o.input = file;
        o.folder = *to;
        o.format = *format;
        o.step = step;
        o.rate = rate;
        o.half = options.flag("half");
        o.timesCsv = !options.flag("no-times");
        // The range is resolved per file because each take has its own first and last frame; the
        // header is read here only for that check.
        if (const auto frames = options.value("frames")) {
            const reelbay::CineFileInfo info = reelbay::read_cine_file(file);
            std::string error;
            if (!info.headerRead || !info.problem.empty()) {
                o.range.reset();  // the export says what is wrong with the file
            } else if (!(o.range = range_of(*frames, file, info, error))) {
                ++failed;
                std::fprintf(stderr, "reelbay-cli export: %s\n", cli::printable(error).c_str());
                continue;
            }
        }
        reelbay::Export exporter(o);
        reelbay::ExportResult result;
        {
            // The inner scope destroys the printer, erasing its progress line, before the notes
            // and result lines below are printed.
            ExportPrinter printer(exporter, label);
            result = exporter.run(&printer);
        }
        // Notes are printed whether the take succeeded, failed or was stopped.
        for (const std::string& note : result.notes)
            std::fprintf(stderr, "reelbay-cli export: %s: %s\n", label.c_str(),
                         cli::printable(note).c_str());
        // A stopped take still gets its result line, marked, and no further take is started.
        if (result.stopped) {
            std::printf("%s (stopped)\n", result_line(result, label, *to).c_str());
            break;
        }
        if (!result.ok) {
            ++failed;
            std::fprintf(stderr, "reelbay-cli export: %s: %s\n", label.c_str(),
                         cli::printable(result.error).c_str());
            continue;
        }
        std::printf("%s\n", result_line(result, label, *to).c_str());
        std::fflush(stdout);
    }
    // A stop signal decides the exit status ahead of the failure count: 3 takes with 1 failed give
    // kExitFailed, but a stop gives the stop status regardless.
    if (const int sig = cli::stop_signal()) return cli::stop_exit_status(sig);
    return failed ? cli::kExitFailed : cli::kExitOk;
}

}  // namespace

REELBAY_CLI_COMMAND(export, "write saved takes' frames as DNG, TIFF, PNG, video or times",
                    run_export);
