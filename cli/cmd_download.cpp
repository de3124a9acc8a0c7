// reelbay-cli download: offloads takes one after another into a folder, never overwriting
// a file, with a live progress line per take and one summary line at the end.
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "PhantomBridge.h"
#include "args.h"
#include "command.h"
#include "link/catalogue.h"
#include "transfer/download.h"

namespace {

const char kUsage[] =
    "usage: reelbay-cli download [--station ADDR] (--take T ... | --all) --to DIR\n"
    "\n"
    "Downloads takes one after another into DIR as .cine files. T is a catalogue index as\n"
    "'list' prints it or a take name such as fc3; repeat --take for several. Existing files\n"
    "are never overwritten: A.cine becomes A_1.cine, A_2.cine, ... Ctrl-C stops after\n"
    "removing the unfinished file.\n"
    "\n"
    "  --station ADDR  the CineStation's address (default: search the wired interfaces)\n"
    "  --take T        a take to download (repeatable)\n"
    "  --all           every take on the magazine\n"
    "  --to DIR        destination folder (created when missing)\n"
    "\n"
    "Exit status: 0 when every take was saved, 1 when any failed, 130 when stopped.\n";

constexpr double kMiB = 1048576.0;
constexpr double kDecimalGB = 1000000000.0;
constexpr uint64_t kSpaceMargin = 1000000000;  // one decimal gigabyte

// Stop request from Ctrl-C; read by the loop before each take.
volatile sig_atomic_t g_stopRequested = 0;

void on_stop_signal(int) {
    g_stopRequested = 1;
    phantom_cancel_download();  // a lock-free atomic store: safe in a signal handler
}

// Installs the stop handler for the life of the object, restoring the previous ones after.
class StopSignals {
  public:
    StopSignals() {
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no restart: a blocking wait sees the interruption
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// The core's progress callback carries no context: it forwards to this slot.
std::function<void(float, float)> g_sharedProgressHandler;

void progress_trampoline(float fraction, float speed) {
    if (g_sharedProgressHandler) g_sharedProgressHandler(fraction, speed);
}

std::string error_text(int code) {
    switch (code) {
        case -1:
            return "clip not found";
        case -2:
            return "could not connect to the CineStation";
        case -5:
            return "could not write the file";
        case -6:
            return "transfer interrupted";
        case -8:
            return "stopped";
        default:
            return "error " + std::to_string(code);
    }
}

std::string format_remaining(int64_t seconds) {
    if (seconds < 1) return "--:--";
    if (seconds < 60) return std::to_string(seconds) + "s";
    return std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s";
}

bool exists_at(const std::filesystem::path& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;  // files, folders and dangling links all count
}

// Where a take named name is saved in folder without overwriting anything:
// name, then base_1.ext, base_2.ext, ...
std::filesystem::path unique_path(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path file(name);
    const std::string base = file.stem().string();
    const std::string ext = file.extension().string();  // with its dot, or empty
    std::filesystem::path candidate = folder / name;
    for (int n = 1; exists_at(candidate); ++n) {
        candidate = folder / (base + "_" + std::to_string(n) + ext);
    }
    return candidate;
}

// A file name for the take that stays inside the folder.
std::string take_file_name(const PhantomClipInfo& info, size_t position) {
    const std::string name = std::filesystem::path(info.fileName).filename().string();
    if (name.empty() || name == "." || name == "..") {
        return "CINE_" + std::to_string(position + 1) + ".cine";
    }
    return name;
}

// Free bytes of the volume holding folder; nullopt when it cannot be read.
std::optional<uint64_t> free_bytes(const std::filesystem::path& folder) {
    struct statvfs st {};
    if (statvfs(folder.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// The live line of one take: rewritten in place on a terminal, plain lines (at most one a
// second, and the last) otherwise.
class ProgressLine {
  public:
    ProgressLine(double sizeMB, bool terminal) : sizeMB_(sizeMB), terminal_(terminal) {}

    void update(float fraction, float speed) {
        const auto now = std::chrono::steady_clock::now();
        const bool last = fraction >= 1.0f;
        if (finished_) return;  // the take's closing report repeats the full line
        finished_ = last;
        if (!terminal_ && printed_ && !last && now - lastPrint_ < std::chrono::seconds(1)) {
            return;
        }
        // The final report of a take carries speed 0: keep the last real speed on show.
        if (speed > 0) speed_ = speed;
        const double doneMB = sizeMB_ * fraction;
        const int64_t remaining = speed > 0 ? static_cast<int64_t>((sizeMB_ - doneMB) / speed) : 0;
        std::printf("%s  %3d%%  %.1f of %.1f MB  %.1f MB/s  %s left%s", terminal_ ? "\r" : "",
                    static_cast<int>(fraction * 100.0f), doneMB, sizeMB_, speed_,
                    format_remaining(remaining).c_str(), terminal_ ? "\033[K" : "\n");
        std::fflush(stdout);
        printed_ = true;
        lastPrint_ = now;
    }

    void end() {
        if (terminal_ && printed_) std::printf("\n");
    }

  private:
    double sizeMB_;
    bool terminal_;
    bool printed_ = false;
    bool finished_ = false;
    double speed_ = 0;
    std::chrono::steady_clock::time_point lastPrint_{};
};

int run_download(const cli::Args& args) {
    const cli::Options options(args, {"station", "take", "to"}, {"all", "help"});
    if (!options.ok()) return cli::fail("download", options.error());
    if (options.flag("help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!options.positional().empty()) {
        return cli::fail("download", "unexpected argument '" + options.positional().front() + "'");
    }
    const auto to = options.value("to");
    if (!to || to->empty()) return cli::fail("download", "Choose a destination folder first.");
    const std::vector<std::string> takes = options.values("take");
    const bool all = options.flag("all");
    if (takes.empty() && !all) return cli::fail("download", "No clips selected.");
    if (!takes.empty() && all) return cli::fail("download", "give --take or --all, not both");

    const std::filesystem::path folder(*to);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) {
        return cli::fail("download",
                         "cannot use " + folder.string() + " as the destination folder");
    }

    // An offload killed mid-take leaves its ".part" file. A later run saving a take under
    // that name writes its own part file over it; the others are only pointed out.
    size_t unfinished = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) ++unfinished;
    }
    if (unfinished > 0) {
        std::printf("note: %zu unfinished .part file%s from an earlier run in %s (not used)\n",
                    unfinished, unfinished == 1 ? "" : "s", folder.string().c_str());
    }

    if (!cli::select_station(options.value("station"))) return 1;
    if (phantom_refresh_clips() <= 0 || phantom_get_clip_count() <= 0) {
        return cli::fail("download", "the station lists no takes (or could not be reached)");
    }

    // The selection, in catalogue order, each take once.
    std::vector<int> selected;
    if (all) {
        for (int i = 0; i < phantom_get_clip_count(); ++i)
            selected.push_back(i);
    } else {
        for (const std::string& t : takes) {
            const int index = cli::resolve_take(t);
            if (index < 0) return 1;
            selected.push_back(index);
        }
        std::sort(selected.begin(), selected.end());
        selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    }

    struct Clip {
        int index;
        std::string name;
        int64_t fileSizeMB;
        double sizeMB;  // exact, for the progress line
    };
    std::vector<Clip> clips;
    uint64_t needed = 0;
    for (size_t k = 0; k < selected.size(); ++k) {
        PhantomClipInfo info{};
        if (phantom_get_clip_info(selected[k], &info) != 0) {
            return cli::fail("download", "take " + std::to_string(selected[k]) + " vanished");
        }
        const RemoteClip& remote = g_realClips[static_cast<size_t>(selected[k])];
        clips.push_back({selected[k], take_file_name(info, k), info.fileSizeMB,
                         static_cast<double>(remote.totalBytes) / kMiB});
        needed += static_cast<uint64_t>(std::max<int64_t>(info.fileSizeMB, 0)) * 1048576;
    }

    if (const auto free = free_bytes(folder); free && *free > 0 && *free < needed + kSpaceMargin) {
        char text[128];
        std::snprintf(text, sizeof text, "Not enough disk space: %.1f GB needed, %.1f GB free",
                      static_cast<double>(needed) / kDecimalGB,
                      static_cast<double>(*free) / kDecimalGB);
        return cli::fail("download", text);
    }

    const bool terminal = isatty(STDOUT_FILENO) == 1;
    const size_t n = clips.size();
    size_t ok = 0;
    bool slow = false;
    std::vector<std::string> failures;
    g_stopRequested = 0;
    {
        const StopSignals stopSignals;
        for (size_t k = 0; k < n; ++k) {
            if (g_stopRequested) break;
            const Clip& clip = clips[k];
            const std::filesystem::path target = unique_path(folder, clip.name);
            std::printf("Downloading %zu of %zu: %s\n", k + 1, n,
                        target.filename().string().c_str());
            std::fflush(stdout);

            ProgressLine line(clip.sizeMB, terminal);
            g_sharedProgressHandler = [&line](float p, float s) { line.update(p, s); };
            const auto started = std::chrono::steady_clock::now();
            const int code = phantom_download_clip(clip.index, target.c_str(), progress_trampoline);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            g_sharedProgressHandler = nullptr;
            line.end();

            const bool fast = phantom_last_transfer_fast() != 0;
            if (!fast) slow = true;
            const char* path = fast ? "fast path" : "TCP";
            if (code == 0) {
                ++ok;
                const DownloadStats stats = last_download_stats();
                std::printf(
                    "  saved %s: %.1f MB in %.1f s (%.1f MB/s) over %s; %llu frames, "
                    "%llu retried, %llu over TCP\n",
                    target.filename().string().c_str(), clip.sizeMB, seconds,
                    seconds > 0 ? clip.sizeMB / seconds : 0.0, path,
                    static_cast<unsigned long long>(stats.frames),
                    static_cast<unsigned long long>(stats.retried),
                    static_cast<unsigned long long>(stats.tcp));
            } else if (code == -8) {
                std::printf("  stopped; %s not saved\n", target.filename().string().c_str());
                g_stopRequested = 1;
                break;
            } else {
                failures.push_back(clip.name + " (" + error_text(code) + ")");
                std::printf("  failed over %s: %s\n", path, error_text(code).c_str());
            }
            std::fflush(stdout);
        }
    }

    const std::string suffix = slow ? " (slow mode. Enable fast 10G transfer)" : "";
    if (g_stopRequested) {
        std::printf("Stopped. Downloaded %zu of %zu.\n", ok, n);
        return 130;
    }
    if (failures.empty()) {
        std::printf("Done. Downloaded all %zu selected clips.%s\n", n, suffix.c_str());
        return 0;
    }
    std::string joined;
    for (const std::string& f : failures)
        joined += (joined.empty() ? "" : ", ") + f;
    std::printf("%zu of %zu failed: %s\n", failures.size(), n, joined.c_str());
    return 1;
}

}  // namespace

REELBAY_CLI_COMMAND(download, "download takes as .cine files into a folder", run_download);
