/*
 * Reports a download run's progress as terminal text, quiet result lines, or one JSON object per
 * line. RunProgress follows one downloading take and up to two read-backs of copies, destinations
 * 0 and 1. These can overlap, so openLine_ records which stream owns the unfinished line on a
 * terminal, and close_line ends it before another stream prints. begin_take calls end_take for the
 * previous take, which adds that take's bytes to runDoneBefore_ for the whole-run totals. Progress
 * reports come through update and verify_update, and result, line, note and summary print lines of
 * their own.
 */
#include "download_progress.h"

#include <cmath>
#include <cstdio>

#include "json_writer.h"

namespace {

constexpr double kMiB = 1048576.0;

}  // namespace

// Unknown or non-finite times print "--:--", and times under a second print "<1s". Other times are
// rounded to whole seconds: 59.6 becomes 60 and prints "1m 00s", 187 prints "3m 07s", and 3725
// prints "1h 02m", dropping the seconds.
std::string format_remaining(double seconds, bool known) {
    if (!known || !std::isfinite(seconds)) return "--:--";
    if (seconds <= 0) return "0s";
    if (seconds < 1) return "<1s";
    const auto s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s < 60) {
        std::snprintf(text, sizeof text, "%llds", s);
    } else if (s < 3600) {
        std::snprintf(text, sizeof text, "%lldm %02llds", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lldh %02lldm", s / 3600, (s % 3600) / 60);
    }
    return text;
}

// Only Text style rewrites a line in place, so Json and Quiet behave as if off a terminal even
// when stdout is one.
RunProgress::RunProgress(ProgressStyle style, bool terminal, size_t takes, uint64_t runBytes)
    : style_(style),
      terminal_(terminal && style == ProgressStyle::Text),
      takes_(takes),
      runBytes_(runBytes) {}

// The default stream -1 never equals an open stream, so a plain close_line() ends any unfinished
// line. A stream that passes its own number leaves its own line open so it can rewrite it.
void RunProgress::close_line(int stream) {
    if (!terminal_ || openLine_ < 0 || openLine_ == stream) return;
    std::printf("\n");
    openLine_ = -1;
}

void RunProgress::begin_take(size_t position, int32_t index, const std::string& file,
                             const std::string& path, uint64_t bytes) {
    // Ending the previous take here adds its bytes to the run total even when the caller skipped
    // end_take. The downloading_ guard in end_take keeps bytes from being counted twice.
    end_take();
    position_ = position;
    index_ = index;
    file_ = file;
    path_ = path;
    takeBytes_ = bytes;
    fraction_ = 0;
    // Resetting the live line makes the first update of the new take print at once, since due lets
    // through a line never printed.
    download_ = LiveLine{};
    finished_ = false;
    downloading_ = true;
    if (style_ == ProgressStyle::Text) {
        close_line();
        std::printf("Downloading %zu of %zu: %s\n", position + 1, takes_, file.c_str());
        std::fflush(stdout);
    }
}

void RunProgress::update(float fraction, float speed, bool fast) {
    // Once a report with fraction 1 or more has set finished_, later reports for the same take are
    // dropped.
    if (!downloading_ || finished_) return;  // the take's closing report repeats the full line
    const auto now = std::chrono::steady_clock::now();
    const bool last = fraction >= 1.0f;
    finished_ = last;
    fraction_ = fraction;
    fast_ = fast;
    // The final report of a take carries speed 0: keep the last real speed on show.
    if (speed > 0) speed_ = speed;
    if (style_ == ProgressStyle::Quiet) return;
    // Quiet stores the state but prints nothing, and the rest are thinned by due.
    if (!due(download_, last, now)) return;
    if (style_ == ProgressStyle::Json) {
        print_json();
    } else {
        print_text(last);
    }
    download_.printed = true;
    download_.last = now;
}

void RunProgress::print_text(bool last) {
    const double takeMB = static_cast<double>(takeBytes_) / kMiB;
    const double doneMB = takeMB * fraction_;
    const bool known = speed_ > 0;
    // Time left is the take's remaining MiB over the last real speed. For example, 200 MiB at
    // fraction 0.25 and 50 MiB/s gives 150 / 50 = 3 s, printed as "3s". The final line shows "0s"
    // even without a speed.
    const double left = last ? 0.0 : known ? (takeMB - doneMB) / speed_ : 0.0;
    std::string line;
    char part[160];
    std::snprintf(part, sizeof part, "  %3d%%  %.1f of %.1f MB  %.1f MB/s  %s left",
                  static_cast<int>(fraction_ * 100.0), doneMB, takeMB, speed_,
                  format_remaining(left, known || last).c_str());
    line = part;
    if (takes_ > 1) {
        const double runMB = static_cast<double>(runBytes_) / kMiB;
        // The run's done count is every earlier take plus this take's progress, so the whole-run
        // percent grows steadily across takes.
        const double runDoneMB = static_cast<double>(runDoneBefore_) / kMiB + doneMB;
        const double runLeft = known ? (runMB - runDoneMB) / speed_ : 0.0;
        std::snprintf(part, sizeof part, "  |  all %zu: %3d%%  %.1f of %.1f MB  %s left", takes_,
                      runMB > 0 ? static_cast<int>(runDoneMB / runMB * 100.0) : 100, runDoneMB,
                      runMB, format_remaining(runLeft, known).c_str());
        line += part;
    }
    close_line(0);
    // On a terminal the line returns to its start and clears the rest; off one, each report
    // becomes its own line.
    std::printf("%s%s%s", terminal_ ? "\r" : "", line.c_str(), terminal_ ? "\033[K" : "\n");
    if (terminal_) openLine_ = 0;
    std::fflush(stdout);
}

void RunProgress::print_json() {
    // Bytes done are derived from the fraction, not counted, so they can differ slightly from the
    // real byte count.
    const auto done = static_cast<uint64_t>(static_cast<double>(takeBytes_) * fraction_);
    cli::JsonWriter j;
    j.begin_object();
    j.field("event", "progress").field("phase", "download");
    j.field("position", static_cast<uint64_t>(position_ + 1));
    j.field("takes", static_cast<uint64_t>(takes_)).field("index", index_);
    j.field("file", file_).field("path", path_);
    if (range_) {
        j.field("firstFrame", static_cast<int64_t>(range_->first));
        j.field("lastFrame", static_cast<int64_t>(range_->last));
    }
    j.field("bytesDone", done).field("bytesTotal", takeBytes_);
    j.field("rateMiBps", speed_).field("transport", fast_ ? "fast" : "tcp");
    j.field("runBytesDone", runDoneBefore_ + done).field("runBytesTotal", runBytes_);
    const double left =
        speed_ > 0 ? static_cast<double>(runBytes_ - runDoneBefore_ - done) / kMiB / speed_ : -1.0;
    if (left >= 0) j.field("runSecondsLeft", left);  // absent until a rate is known
    j.end_object();
    std::printf("%s\n", j.text().c_str());
    std::fflush(stdout);
}

bool RunProgress::due(const LiveLine& live, bool last,
                      std::chrono::steady_clock::time_point now) const {
    // Only off-terminal text is limited: after its first line, a non-final line prints at most
    // once a second. Json, the terminal and final lines always print.
    return style_ != ProgressStyle::Text || terminal_ || !live.printed || last ||
           now - live.last >= std::chrono::seconds(1);
}

void RunProgress::resumed(bool resumed, double fraction, const std::string& message) {
    if (style_ == ProgressStyle::Json) {
        cli::JsonWriter j;
        // Json reports resume or restart as its own event, with the fraction only for a resume.
        // Text prints a note, adding the file name only for a resume, and Quiet prints nothing.
        j.begin_object().field("event", resumed ? "resumed" : "restarted");
        j.field("position", static_cast<uint64_t>(position_ + 1)).field("index", index_);
        j.field("file", file_).field("path", path_);
        if (resumed) j.field("fraction", fraction);
        j.field("message", message).end_object();
        line(j.text());
        return;
    }
    if (style_ == ProgressStyle::Text) note(resumed ? file_ + ": " + message : message);
}

void RunProgress::end_take() {
    if (!downloading_) return;
    downloading_ = false;
    close_line();
    runDoneBefore_ += takeBytes_;
}

void RunProgress::begin_verify(size_t position, int32_t index, int destination,
                               const std::string& file, const std::string& path, uint64_t bytes) {
    // Only destinations 0 and 1 have slots, and other values are ignored. Each begin resets its
    // slot, including its live-line timing.
    if (destination < 0 || destination > 1) return;
    Verify& v = verify_[destination];
    v = Verify{};
    v.active = true;
    v.position = position;
    v.index = index;
    v.file = file;
    v.path = path;
    v.bytes = bytes;
}

void RunProgress::verify_update(int destination, float fraction, float speed) {
    if (destination < 0 || destination > 1) return;
    Verify& v = verify_[destination];
    if (!v.active || style_ == ProgressStyle::Quiet) return;
    // A terminal has one live line: while a take downloads it is the download's.
    if (terminal_ && downloading_) return;
    const auto now = std::chrono::steady_clock::now();
    const bool last = fraction >= 1.0f;
    v.fraction = fraction;
    if (speed > 0) v.speed = speed;
    if (!due(v.live, last, now)) return;
    if (style_ == ProgressStyle::Json) {
        print_verify_json(v, destination);
    } else {
        // Read-back lines use stream 1 + destination, so switching between the two copies or the
        // download ends the other's line first.
        close_line(1 + destination);
        print_verify_text(v, last);
        if (terminal_) openLine_ = 1 + destination;
    }
    v.live.printed = true;
    v.live.last = now;
}

void RunProgress::print_verify_text(const Verify& v, bool last) {
    const double takeMB = static_cast<double>(v.bytes) / kMiB;
    const bool known = v.speed > 0;
    // Time left is the unread part of the file over the last real speed. For example, 100 MiB at
    // fraction 0.6 and 20 MiB/s gives 2 s.
    const double left = last || !known ? 0.0 : takeMB * (1.0 - v.fraction) / v.speed;
    std::printf("%s  verifying %s  %3d%%  %.1f MB/s  %s left%s", terminal_ ? "\r" : "",
                v.file.c_str(), static_cast<int>(v.fraction * 100.0), v.speed,
                format_remaining(left, known || last).c_str(), terminal_ ? "\033[K" : "\n");
    std::fflush(stdout);
}

void RunProgress::print_verify_json(const Verify& v, int destination) {
    cli::JsonWriter j;
    j.begin_object();
    j.field("event", "progress").field("phase", "verify");
    j.field("position", static_cast<uint64_t>(v.position + 1));
    j.field("takes", static_cast<uint64_t>(takes_)).field("index", v.index);
    j.field("file", v.file).field("path", v.path);
    j.field("destination", static_cast<uint64_t>(destination + 1));
    j.field("bytesDone", static_cast<uint64_t>(static_cast<double>(v.bytes) * v.fraction));
    j.field("bytesTotal", v.bytes).field("rateMiBps", v.speed);
    j.end_object();
    std::printf("%s\n", j.text().c_str());
    std::fflush(stdout);
}

void RunProgress::result(bool saved, size_t position, int32_t index, const std::string& file,
                         const std::string& path, const std::string& text,
                         const reelbay::DownloadReport& report) {
    close_line();
    // Failure text goes to stderr in every style, so even Quiet and Json show it. Json also
    // reports it on stdout as a "failed" event.
    if (!saved) std::fprintf(stderr, "%s\n", text.c_str());
    if (style_ == ProgressStyle::Json) {
        cli::JsonWriter j;
        j.begin_object();
        j.field("event", saved ? "saved" : "failed")
            .field("position", static_cast<uint64_t>(position + 1));
        j.field("index", index).field("file", file).field("path", path).field("message", text);
        j.field("frames", report.frames)
            .field("retried", report.retried)
            .field("tcpFrames", report.tcp);
        j.field("synthesisedTimes", report.synthesisedTimes);
        j.end_object();
        std::printf("%s\n", j.text().c_str());
    } else if (saved) {
        // Text indents saved lines under the take's heading; Quiet prints them flush.
        std::printf("%s%s\n", style_ == ProgressStyle::Quiet ? "" : "  ", text.c_str());
    }
    std::fflush(stdout);
}

void RunProgress::line(const std::string& text) {
    close_line();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Only Text prints notes; the other styles just flush.
void RunProgress::note(const std::string& text) {
    close_line();
    if (style_ == ProgressStyle::Text) std::printf("  %s\n", text.c_str());
    std::fflush(stdout);
}

// Json wraps the closing text in a "done" event so every stdout line stays a JSON object.
void RunProgress::summary(const std::string& text) {
    close_line();
    if (style_ == ProgressStyle::Json) {
        cli::JsonWriter j;
        j.begin_object().field("event", "done").field("message", text).end_object();
        std::printf("%s\n", j.text().c_str());
    } else {
        std::printf("%s\n", text.c_str());
    }
    std::fflush(stdout);
}
