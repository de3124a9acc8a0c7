// What an offload run tells the user and how it names files: the statuses' texts, why a
// copy failed, free file names and the folder check. The command line and the application
// both take them from here.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ReelbayCore.hpp"
#include "cine/writable_folder.h"

namespace reelbay {

// Turns offload statuses into user-facing text and numeric codes and back, and picks the most
// specific failure message a download report allows. It also formats sizes, finds a free file name
// in the target folder, and parses a frame range and applies it to a take record. Finally it
// checks a target folder and clears out leftover ".part" files. The code mapping is lossy:
// NotRecorded and NoSpace read back as WriteFailed, and unknown codes read back as TransferBroken.
// check_offload_folder only counts parts, while discard_partial_downloads deletes the ones that no
// running download has locked.
std::string offload_status_text(OffloadStatus status) {
    switch (status) {
        case OffloadStatus::Saved:
            return "saved";
        case OffloadStatus::NotOnStation:
            return "the take is no longer on the station";
        case OffloadStatus::NoConnection:
            return "could not connect to the station";
        case OffloadStatus::WriteFailed:
            return "could not write the file";
        case OffloadStatus::TransferBroken:
            return "the take could not be read, or the transfer broke off";
        case OffloadStatus::Stopped:
            return "stopped";
        case OffloadStatus::ReadBackDiffers:
            return "read back differently";
        case OffloadStatus::NotRecorded:
            return "saved, but not recorded";
        case OffloadStatus::NoSpace:
            return "not enough disk space";
    }
    // Reached only when status holds none of the listed enumerators.
    return "failed";
}

int32_t offload_status_code(OffloadStatus status) {
    switch (status) {
        case OffloadStatus::Saved:
            return 0;
        case OffloadStatus::NotOnStation:
            return -1;
        case OffloadStatus::NoConnection:
            return -2;
        case OffloadStatus::WriteFailed:
        // These three share -5, so offload_status_from_code(-5) always yields WriteFailed and
        // which of the three it was is lost.
        case OffloadStatus::NotRecorded:
        case OffloadStatus::NoSpace:
            return -5;
        case OffloadStatus::TransferBroken:
            return -6;
        case OffloadStatus::Stopped:
            return -8;
        case OffloadStatus::ReadBackDiffers:
            return -9;
    }
    // An unlisted value takes TransferBroken's code.
    return -6;
}

OffloadStatus offload_status_from_code(int32_t code) {
    switch (code) {
        case 0:
            return OffloadStatus::Saved;
        case -1:
            return OffloadStatus::NotOnStation;
        case -2:
            return OffloadStatus::NoConnection;
        case -5:
            return OffloadStatus::WriteFailed;
        case -8:
            return OffloadStatus::Stopped;
        case -9:
            return OffloadStatus::ReadBackDiffers;
        // Every code not listed, including -6, becomes TransferBroken.
        default:
            return OffloadStatus::TransferBroken;
    }
}

// Precedence runs in three steps: a non-empty report.problem wins outright, then the report flags
// that fit the status, then the plain status text.
std::string offload_failure_text(OffloadStatus status, const DownloadReport& report) {
    if (!report.problem.empty()) return report.problem;  // what the core met, said exactly
    switch (status) {
        case OffloadStatus::NoConnection:
            if (report.attachFailed)
                return "connected to the station, but it refused to attach the data connection";
            return "could not connect to the station at " + station_address();
        case OffloadStatus::WriteFailed:
            if (report.writeErrno != 0)
                return "could not write the file: " + std::string(std::strerror(report.writeErrno));
            // With writeErrno 0 this falls through to the generic "could not write the file".
            break;
        case OffloadStatus::TransferBroken:
            // frameRefused is checked before attachFailed, so when both are set the frame message
            // wins.
            if (report.frameRefused)
                return "frame " + std::to_string(report.refusedFrame) + " refused by the station";
            if (report.attachFailed) return "the station stopped attaching data connections";
            break;
        default:
            break;
    }
    return offload_status_text(status);
}

// Uses decimal units, unlike the 1048576 divisor of fileSizeMB. For example, 2.5e9 gives "2.5 GB",
// and 999,999,999 gives "1000.0 MB" because the cutoff is tested before rounding.
std::string decimal_size(double bytes) {
    char text[64];
    if (bytes < 1e9) {
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    }
    return text;
}

// Tries folder/name first, then base_1.ext, base_2.ext and so on, and the first unused name wins.
// For example, if "A_Take01.cine" and "A_Take01_1.cine" exist, the result is "A_Take01_2.cine".
std::string unique_offload_path(const std::string& folder, const std::string& name) {
    namespace fs = std::filesystem;
    const auto taken = [](const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0;  // files, folders and dangling links all count
    };
    const fs::path file(name);
    const std::string base = file.stem().string();
    // Both parts split at the last dot, so "a.b.cine" gives stem "a.b" and extension ".cine".
    const std::string ext = file.extension().string();  // with its dot, or empty
    fs::path candidate = fs::path(folder) / name;
    for (int n = 1; taken(candidate); ++n)
        candidate = fs::path(folder) / (base + "_" + std::to_string(n) + ext);
    return candidate.string();
}

namespace {

// Accepts only a whole decimal integer of 1 to 19 characters that fits a long long. Leading
// whitespace, which strtoll would skip, is rejected, as are trailing characters and overflow. A
// leading sign passes, so "-5" parses here and is left for the range check.
bool frame_number(const std::string& text, int64_t& out) {
    if (text.empty() || text.size() > 19) return false;
    char* end = nullptr;
    // Cleared first so an ERANGE seen afterwards comes from this strtoll call alone.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    out = v;
    return true;
}

}  // namespace

// A side that is left empty keeps the take's own first or last frame, so ".." returns the whole
// take. Only the first ".." splits the text, so "5..7..9" fails. For a take with frames 0..999,
// "100.." gives {100, 999}, while "..2000" fails the bounds check. error is written only on
// failure.
std::optional<FrameRange> parse_frame_range(const std::string& text, const TakeRecord& take,
                                            std::string& error) {
    const int64_t takeFirst = take.details.firstFrame;
    const int64_t takeLast = take.details.lastFrame;
    const std::string own = std::to_string(takeFirst) + ".." + std::to_string(takeLast);
    const auto dots = text.find("..");
    FrameRange range{takeFirst, takeLast};
    // With dots == 0 the left side is empty and not parsed; the same holds on the right when the
    // text ends at "..".
    if (dots == std::string::npos || (dots > 0 && !frame_number(text.substr(0, dots), range.first)) ||
        (dots + 2 < text.size() && !frame_number(text.substr(dots + 2), range.last))) {
        error = "frames '" + text + "' are not A..B, A.. or ..B (" + take.fileName +
                " has frames " + own + ")";
        return std::nullopt;
    }
    // Also rejects a reversed range such as "50..10".
    if (range.first > range.last || range.first < takeFirst || range.last > takeLast) {
        error = "frames " + std::to_string(range.first) + ".." + std::to_string(range.last) +
                " are outside " + take.fileName + "'s frames " + own;
        return std::nullopt;
    }
    return range;
}

// Assumes every frame has the same size, using integer division. For example, with 1000 frames and
// 4,000,000,500 bytes, each frame counts as 4,000,000 bytes. A 100-frame range then gives
// 400,000,000 bytes and fileSizeMB 381.
TakeRecord with_frame_range(TakeRecord take, FrameRange range) {
    const int64_t frames = take.details.lastFrame - take.details.firstFrame + 1;
    // A take whose lastFrame precedes firstFrame gets 0 bytes instead of dividing by zero or by a
    // negative count.
    const int64_t frameBytes = frames > 0 ? take.totalBytes / frames : 0;
    take.range = range;
    take.totalFrames = range.count();
    take.totalBytes = frameBytes * range.count();
    take.fileSizeMB = take.totalBytes / 1048576;
    return take;
}

OffloadFolderCheck check_offload_folder(const std::string& folder) {
    namespace fs = std::filesystem;
    OffloadFolderCheck check;
    const fs::path dir(folder);
    std::error_code ec;
    // When the folder has a problem, the function returns with unfinishedPartFiles left at its
    // default.
    check.problem = writable_folder_problem(folder);
    if (!check.problem.empty()) return check;
    // An offload killed mid-take leaves its ".part" file; a later run saving a take under
    // that name takes it over, the others are only pointed out.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        // A name of exactly ".part" is not counted. If the folder cannot be listed, ec is set and
        // the loop runs zero times.
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
            ++check.unfinishedPartFiles;
    }
    return check;
}

size_t discard_partial_downloads(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> parts;
    // Names are collected before anything is deleted, so the folder is not changed while it is
    // being iterated.
    for (const auto& entry : fs::directory_iterator(fs::path(folder), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
            parts.push_back(entry.path().string());
    }
    size_t removed = 0;
    for (const std::string& part : parts) {
        // A part whose lock is taken belongs to a download running now.
        const int fd = ::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        const bool ours = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 &&
                          S_ISREG(st.st_mode);
        // The resume record goes only after its part is unlinked. The lock is held until close,
        // which comes after both unlinks.
        if (ours && ::unlink(part.c_str()) == 0) {
            ::unlink((part + ".resume").c_str());
            ++removed;
        }
        ::close(fd);
    }
    // Resume records whose part is gone.
    for (const auto& entry : fs::directory_iterator(fs::path(folder), ec)) {
        const std::string path = entry.path().string();
        if (path.size() > 12 && path.compare(path.size() - 12, 12, ".part.resume") == 0 &&
            !fs::exists(path.substr(0, path.size() - 7), ec)) {
            ::unlink(path.c_str());
        }
    }
    return removed;
}

}  // namespace reelbay
