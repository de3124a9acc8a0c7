// What the download command prints while it runs: a live line for the take and the whole
// run (rewritten in place on a terminal), only the result lines (--quiet), or one JSON
// object a line (--progress=json).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "ReelbayCore.hpp"

enum class ProgressStyle { Text, Quiet, Json };

// "<1s", "42s", "3m 07s", "2h 05m"; "--:--" when unknown (no rate yet).
std::string format_remaining(double seconds, bool known);

class RunProgress {
  public:
    RunProgress(ProgressStyle style, bool terminal, size_t takes, uint64_t runBytes);

    // position in the run (0-based), the take's catalogue index, its file and size.
    void begin_take(size_t position, int32_t index, const std::string& file,
                    const std::string& path, uint64_t bytes);
    // fraction of the take done and its average speed in MiB/s (0: none yet).
    void update(float fraction, float speed, bool fast);
    // The read-back of the take's copy at path (destination 0 or 1) begins; then how far
    // it is: fraction of the file read back and its speed in MiB/s.
    void begin_verify(int destination, const std::string& file, const std::string& path);
    void verify_update(float fraction, float speed);
    void end_take();

    // A take's result: saved lines go to stdout, failures to stderr (and, as JSON, stdout).
    void result(bool saved, const std::string& file, const std::string& path,
                const std::string& text, const reelbay::DownloadReport& report);
    void note(const std::string& text);
    void summary(const std::string& text);

  private:
    void print_text(bool last);
    void print_json();
    void print_verify_text(bool last);
    void print_verify_json();
    // Whether a non-final line is printed now: at most one a second off a terminal.
    bool due(bool last, std::chrono::steady_clock::time_point now) const;

    ProgressStyle style_;
    bool terminal_;
    size_t takes_;
    uint64_t runBytes_;
    uint64_t runDoneBefore_ = 0;  // bytes of the takes before this one
    size_t position_ = 0;
    int32_t index_ = 0;
    std::string file_;
    std::string path_;
    uint64_t takeBytes_ = 0;
    double fraction_ = 0;
    double speed_ = 0;  // last real speed, MiB/s
    bool fast_ = false;
    bool printed_ = false;
    bool finished_ = false;
    // The read-back under way: its destination, file and path, how far and how fast.
    bool verifying_ = false;
    int verifyDestination_ = 0;
    std::string verifyFile_;
    std::string verifyPath_;
    double verifyFraction_ = 0;
    double verifySpeed_ = 0;
    std::chrono::steady_clock::time_point lastPrint_{};
};
