// reelbay-cli verify: checks a .cine file's structure, tables and every frame's annotation,
// and its checksum when a hash list history records it; or a whole offload folder against
// its history.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "ReelbayCore.hpp"
#include "args.h"
#include "download_progress.h"
#include "stop_signals.h"

namespace {

constexpr const char* kUsage =
    "usage: reelbay-cli verify FILE.cine\n"
    "       reelbay-cli verify [--quiet] DIR\n"
    "\n"
    "FILE: checks the file's structure: the file and picture headers, the setup block, the\n"
    "frame-offset, frame-time and exposure tables, and every frame's annotation and place\n"
    "in the file (inside it, no two frames overlapping). When the hash list history in\n"
    "the file's own folder (ascmhl/ beside it) records the file, its checksum is\n"
    "computed again and compared, which also checks the pixel content.\n"
    "Prints 'FILE: ok (...)' and exits 0, or prints the first problem found and exits 1.\n"
    "\n"
    "DIR: reads every file the folder's hash list history records back from the drive and\n"
    "compares its checksum; lists files that are missing, changed or not recorded, and\n"
    "manifests that were altered. Exits 0 only when everything matches. On a terminal a\n"
    "line shows the file being read and how far the whole folder is. Ctrl-C stops the\n"
    "check within a second: it prints 'stopped' and exits 130 (SIGINT) or 143 (SIGTERM),\n"
    "the folder not verified.\n"
    "\n"
    "  --quiet     no progress line, only the results\n"
    "  -h, --help  this text\n";

// True only when stat succeeds and the path is a directory. Anything else, including a missing
// path, goes to the single-file check.
bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "12.1 GB" or "512.0 MB" (binary units, as the download's progress shows them).
std::string size_text(uint64_t done, uint64_t total) {
    constexpr double kMiB = 1024.0 * 1024.0;
    // Both numbers use the unit chosen from total so they compare directly. For example, 536870912
    // of 1073741824 prints "0.5 of 1.0 GB", while a 512 MiB total stays in MB.
    const bool gb = static_cast<double>(total) >= 1024.0 * kMiB;
    const double unit = gb ? 1024.0 * kMiB : kMiB;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f of %.1f %s", static_cast<double>(done) / unit,
                  static_cast<double>(total) / unit, gb ? "GB" : "MB");
    return text;
}

int percent(uint64_t done, uint64_t total) {
    // Whole percent, truncated, so 1 of 3 bytes gives 33. An empty total counts as complete.
    return total == 0 ? 100 : static_cast<int>(static_cast<double>(done) * 100.0 / total);
}

// One line rewritten in place: the file being read, the whole folder when it has more, and
// the read speed so far (seconds: since the first read) with the time left.
void print_progress(const reelbay::FolderCheckProgress& p, double seconds) {
    // fileIndex is 0-based, so the first file shows as "1 of N".
    std::string line = "verifying " + std::to_string(p.fileIndex + 1) + " of " +
                       std::to_string(p.fileCount) + ": " + cli::printable(p.file) + " " +
                       std::to_string(percent(p.fileBytesDone, p.fileBytes)) + "% (" +
                       size_text(p.fileBytesDone, p.fileBytes) + ")";
    // The folder part is left out for a single file, where it would repeat the file's numbers.
    if (p.fileCount > 1) {
        line += "  |  all: " + std::to_string(percent(p.folderBytesDone, p.folderBytes)) + "% (" +
                size_text(p.folderBytesDone, p.folderBytes) + ")";
    }
    // The rate covers the whole folder since the first printed report. At zero seconds it is 0,
    // the division below is not finite, and known is false, so "--:--" is shown.
    const double bytesPerSecond =
        seconds > 0 ? static_cast<double>(p.folderBytesDone) / seconds : 0;
    char rate[96];
    std::snprintf(
        rate, sizeof rate, "  %.0f MB/s  %s left", bytesPerSecond / (1024.0 * 1024.0),
        format_remaining(static_cast<double>(p.folderBytes - p.folderBytesDone) / bytesPerSecond,
                         bytesPerSecond > 0)
            .c_str());
    line += rate;
    // \r goes back to the line start, and ESC [K clears what a longer earlier line left behind.
    std::printf("\r%s\033[K", line.c_str());
    std::fflush(stdout);
}

int verify_folder(const std::string& folder, bool showProgress) {
    reelbay::FolderCheck check;
    std::string error;
    reelbay::FolderCheckOptions options;
    // check_folder polls this between reads to learn that a stop signal arrived.
    options.stopRequested = [] { return cli::stop_signal() != 0; };
    reelbay::FolderCheckProgress last;
    bool printed = false;
    std::chrono::steady_clock::time_point start{};
    options.progress = [&](const reelbay::FolderCheckProgress& p) {
        // The latest report is kept even with progress off, so a stop can say which file it
        // reached.
        last = p;
        if (!showProgress) return;
        const auto now = std::chrono::steady_clock::now();
        // The clock starts at the first printed report, so that first line shows a rate of 0 and
        // an unknown time left.
        if (!printed) start = now;
        print_progress(p, std::chrono::duration<double>(now - start).count());
        printed = true;
    };
    bool ok = false;
    {
        // Ctrl-C asks the check to stop between two reads instead of ending the tool.
        const cli::CooperativeStop cooperative;
        ok = reelbay::check_folder(folder, options, check, error);
    }
    // The live line is cleared before any result so results don't land on the end of it.
    if (printed) {
        std::printf("\r\033[K");
        std::fflush(stdout);
    }
    // A stop outranks the check's own outcome. The folder is reported as not verified, with the
    // file reached when one was reported, and the exit status comes from the signal.
    if (const int sig = cli::stop_signal()) {
        const std::string where = last.fileCount == 0
                                      ? std::string()
                                      : " at file " + std::to_string(last.fileIndex + 1) + " of " +
                                            std::to_string(last.fileCount);
        std::printf("%s: stopped%s; the folder is not verified\n", cli::printable(folder).c_str(),
                    where.c_str());
        std::fflush(stdout);
        return cli::stop_exit_status(sig);
    }
    // Failing to run the check is an error. Mismatches it found are not; they are listed below.
    if (!ok) return cli::fail("verify", error);
    // What was found stays in the folder's offload record: a changed copy no longer counts
    // as a verified one.
    std::string recordError;
    // Failing to record the result is only a warning on stderr, and the results still print and
    // set the exit status.
    if (!reelbay::record_folder_check(folder, check, recordError))
        std::fprintf(stderr, "reelbay-cli verify: could not record the result: %s\n",
                     recordError.c_str());
    for (const std::string& p : check.problems)
        std::printf("altered history: %s\n", cli::printable(p).c_str());
    for (const std::string& p : check.changed)
        std::printf("changed: %s\n", cli::printable(p).c_str());
    for (const std::string& p : check.missing)
        std::printf("missing: %s\n", cli::printable(p).c_str());
    for (const std::string& p : check.unlisted)
        std::printf("unlisted: %s\n", cli::printable(p).c_str());
    // Only a clean check exits kExitOk. Otherwise the count line follows and the command exits
    // with kExitFailed.
    if (check.clean()) {
        std::printf("%s: ok (%zu %s match the hash list history)\n", cli::printable(folder).c_str(),
                    check.verified.size(), check.verified.size() == 1 ? "file" : "files");
        return cli::kExitOk;
    }
    std::printf(
        "%s: %zu verified, %zu changed, %zu missing, %zu unlisted, %zu altered "
        "manifest%s\n",
        cli::printable(folder).c_str(), check.verified.size(), check.changed.size(),
        check.missing.size(), check.unlisted.size(), check.problems.size(),
        check.problems.size() == 1 ? "" : "s");
    return cli::kExitFailed;
}

int run_verify(const cli::Args& args) {
    const cli::Options options(args, {}, {"quiet"});
    // After check_one_file, exactly one positional path is assumed at index 0.
    if (const auto status = cli::check_one_file(options, "verify", kUsage)) return *status;
    const std::string& path = options.positional()[0];
    if (is_folder(path))
        return verify_folder(path, !options.flag("quiet") && isatty(STDOUT_FILENO) == 1);

    const reelbay::CineFileInfo info = reelbay::verify_cine_file(path);
    // The structure is checked first, and an incomplete file fails with its first problem before
    // any hashing.
    if (!info.complete) return cli::fail("verify", path + ": " + info.problem);
    std::string hashNote;
    // Hashing runs only when the history in the file's folder records it; otherwise the structure
    // check alone gives ok.
    if (const auto recorded = reelbay::recorded_hash(path)) {
        std::string hex, error;
        const std::string name = reelbay::hash_name(recorded->kind);
        if (!reelbay::hash_file(path, recorded->kind, hex, error))
            return cli::fail("verify", error);
        // A checksum mismatch is reported first. A matching checksum still fails when the history
        // was altered, citing its first problem.
        if (hex != recorded->hash) {
            return cli::fail("verify", path + ": " + name + " " + hex +
                                           " differs from the hash list history's " +
                                           recorded->hash);
        }
        if (!recorded->problems.empty()) {
            return cli::fail("verify", path + ": " + name +
                                           " matches, but the hash list history was altered: " +
                                           recorded->problems.front());
        }
        hashNote = ", " + name + " matches the hash list history";
    }
    // hashNote is empty when no history records the file, so the line then ends after the byte
    // count.
    std::printf("%s: ok (%" PRIu32 " %s of %" PRIu32 " x %" PRIu32 ", %" PRIu64 " bytes%s)\n",
                path.c_str(), info.frames, info.frames == 1 ? "frame" : "frames", info.width,
                info.height, info.fileSize, hashNote.c_str());
    return cli::kExitOk;
}

}  // namespace

// Registers run_verify under "verify" through a static Registrar.
REELBAY_CLI_COMMAND(verify,
                    "check a .cine file's structure, tables, frame annotations and checksum, "
                    "or a folder against its hash list history",
                    run_verify);
