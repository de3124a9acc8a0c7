// What the download command prints while it runs: a live line for the take and the whole
// run (rewritten in place on a terminal), only the result lines (--quiet), or one JSON
// object a line (--progress=json).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ReelbayCore.hpp"

enum class ProgressStyle { Text, Quiet, Json };

// "<1s", "42s", "3m 07s", "2h 05m"; "--:--" when unknown (no rate yet).
std::string format_remaining(double seconds, bool known);

class RunProgress {
  public:
    RunProgress(ProgressStyle style, bool terminal, size_t takes, uint64_t runBytes);

    // The bytes the whole run is to download, once known.
    void set_run_bytes(uint64_t bytes) { runBytes_ = bytes; }

    // The frames the next take saves, when not all of them.
    void set_range(const std::optional<reelbay::FrameRange>& range) { range_ = range; }
    // position in the run (0-based), the take's catalogue index, its file and size.
    void begin_take(size_t position, int32_t index, const std::string& file,
                    const std::string& path, uint64_t bytes);
    // fraction of the take done and its average speed in MiB/s (0: none yet).
    void update(float fraction, float speed, bool fast);
    // The take continues a part an earlier run left, or starts it over (message says
    // which: "Resuming at 63 %", "starting NAME over: WHY").
    void resumed(bool resumed, double fraction, const std::string& message);
    // The take's download has ended (its copies may still be read back).
    void end_take();
    // The read-back of a take's copy at path (destination 0 or 1) begins; then how far
    // it is: fraction of the file read back and its speed in MiB/s. The read-back of one
    // take may run while the next one downloads, and both destinations' at once.
    void begin_verify(size_t position, int32_t index, int destination, const std::string& file,
                      const std::string& path, uint64_t bytes);
    void verify_update(int destination, float fraction, float speed);

    // A copy's result: saved lines go to stdout, failures to stderr (and, as JSON, stdout).
    void result(bool saved, size_t position, int32_t index, const std::string& file,
                const std::string& path, const std::string& text,
                const reelbay::DownloadReport& report);
    // A line of its own on standard output.
    void line(const std::string& text);
    void note(const std::string& text);
    void summary(const std::string& text);

  private:
    // When a line that is rewritten in place was last printed.
    struct LiveLine {
        bool printed = false;
        std::chrono::steady_clock::time_point last{};
    };
    // One copy's read-back under way.
    struct Verify {
        bool active = false;
        size_t position = 0;
        int32_t index = 0;
        std::string file;
        std::string path;
        uint64_t bytes = 0;
        double fraction = 0;
        double speed = 0;
        LiveLine live;
    };

    void print_text(bool last);
    void print_json();
    void print_verify_text(const Verify& v, bool last);
    void print_verify_json(const Verify& v, int destination);
    // Whether a non-final line is printed now: at most one a second off a terminal.
    bool due(const LiveLine& live, bool last, std::chrono::steady_clock::time_point now) const;
    // On a terminal: ends the line rewritten in place unless it is stream's own.
    void close_line(int stream = -1);

    ProgressStyle style_;
    bool terminal_;
    size_t takes_;
    uint64_t runBytes_;
    uint64_t runDoneBefore_ = 0;  // bytes of the takes before this one
    size_t position_ = 0;
    std::optional<reelbay::FrameRange> range_;
    int32_t index_ = 0;
    std::string file_;
    std::string path_;
    uint64_t takeBytes_ = 0;
    double fraction_ = 0;
    double speed_ = 0;  // last real speed, MiB/s
    bool fast_ = false;
    bool downloading_ = false;
    bool finished_ = false;
    LiveLine download_;
    Verify verify_[2];
    int openLine_ = -1;  // the stream whose line a terminal shows unfinished: 0 download, 1 + d
};
