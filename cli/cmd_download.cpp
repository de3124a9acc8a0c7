// reelbay-cli download: offloads takes one after another into a folder, never overwriting
// a file, with a live progress line and one summary line at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "PhantomBridge.h"
#include "ReelbayCore.hpp"
#include "args.h"
#include "command.h"
#include "download_progress.h"
#include "json_writer.h"
#include "stop_signals.h"

namespace {

const char kUsage[] =
    "usage: reelbay-cli download [--station ADDR] (--take T ... | --all) --to DIR [--to DIR2]\n"
    "                            [--hash xxh64|xxh128|md5] [--no-verify] [--force]\n"
    "                            [--quiet | --progress=json]\n"
    "\n"
    "Downloads takes one after another into DIR as .cine files. T is a take's number as\n"
    "'list' prints it, its station name (fc3), its file name (Burst_Take04.cine) or its\n"
    "name (Burst); repeat --take for several. Existing files are never overwritten:\n"
    "A.cine becomes A_1.cine, A_2.cine, ... The destination is checked before the first\n"
    "byte: it must be writable and keep 1 GB free beyond the takes. Ctrl-C (or SIGTERM)\n"
    "stops after removing the unfinished file.\n"
    "\n"
    "Each file is hashed as it is written, read back from the drive (its cached pages\n"
    "dropped) and compared; only then does it get its name. A copy that reads back\n"
    "differently fails the take and is kept as NAME.cine.verify-failed. Every saved file\n"
    "is recorded with its size, time and checksum in the folder's hash list history\n"
    "(DIR/ascmhl/: one manifest per run and ascmhl_chain.xml); 'reelbay-cli verify DIR'\n"
    "checks the folder against it later. A second --to writes every take to a second\n"
    "folder from the same transfer, each copy read back and recorded on its own.\n"
    "Each destination keeps a record (DIR/.reelbay-offloads) of the takes written there\n"
    "(station, magazine, take, trigger time, frames, size, file, checksum, and the\n"
    "squeeze and viewing area a .cine file has no room for); a take it lists whose file\n"
    "is still there is skipped.\n"
    "\n"
    "  --station ADDR     the CineStation's address (default: search the wired interfaces)\n"
    "  --take T           a take to download (repeatable)\n"
    "  --all              every take on the magazine\n"
    "  --to DIR           destination folder (created when missing); give it twice for\n"
    "                     a second destination\n"
    "  --hash ALG         checksum: xxh64 (default), xxh128 or md5\n"
    "  --no-verify        do not read the files back (they are still hashed and recorded)\n"
    "  --force            offload takes the destination's record lists as done already\n"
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

constexpr double kMiB = 1048576.0;
constexpr uint64_t kSpaceReserve = 1000000000;  // one decimal gigabyte stays free

// The core's progress callback carries no context: it forwards to this slot.
std::function<void(float, float)> g_sharedProgressHandler;

void progress_trampoline(float fraction, float speed) {
    if (g_sharedProgressHandler) g_sharedProgressHandler(fraction, speed);
}

// Likewise for the read-back: which destination's begins, and how far it is.
std::function<void(int32_t)> g_sharedVerifyStartedHandler;
std::function<void(float, float)> g_sharedVerifyProgressHandler;

void verify_started_trampoline(int32_t destination) {
    if (g_sharedVerifyStartedHandler) g_sharedVerifyStartedHandler(destination);
}

void verify_progress_trampoline(float fraction, float speed) {
    if (g_sharedVerifyProgressHandler) g_sharedVerifyProgressHandler(fraction, speed);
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
std::string take_file_name(const reelbay::TakeRecord& take, size_t position) {
    const std::string name = std::filesystem::path(take.fileName).filename().string();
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

// Empty when a file can be created in folder, else the system's reason.
std::string write_check(const std::filesystem::path& folder) {
    std::string probe = (folder / ".reelbay-write-check-XXXXXX").string();
    const int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    close(fd);
    unlink(probe.c_str());
    return {};
}

// Why a take failed, naming what the core met.
std::string failure_text(int code, const reelbay::DownloadReport& report) {
    if (!report.problem.empty()) return report.problem;
    switch (code) {
        case -1:
            return "the take is no longer on the station";
        case -2:
            if (report.attachFailed) {
                return "connected to the station, but it refused to attach the data connection";
            }
            return "could not connect to the station at " + reelbay::station_address();
        case -5:
            if (report.writeErrno != 0) {
                return std::string("could not write the file: ") + std::strerror(report.writeErrno);
            }
            return "could not write the file";
        case -6:
            if (report.frameRefused) {
                return "frame " + std::to_string(report.refusedFrame) + " refused by the station";
            }
            if (report.attachFailed) return "the station stopped attaching data connections";
            return "the take could not be read, or the transfer broke off";
        case -8:
            return "stopped";
        default:
            return "failed with code " + std::to_string(code);
    }
}

// Why a take came over TCP alone: the reason's text and how to get the fast path (empty
// when it can do nothing). Nothing when the fast path carried frames.
struct SlowNote {
    std::string reason;
    std::string remedy;
};
std::optional<SlowNote> slow_note(const reelbay::DownloadReport& report) {
    if (report.fastPath && report.tcp < report.frames) return std::nullopt;
    if (report.fastPath && report.fastPathReason == reelbay::FastPathReason::None) {
        return SlowNote{"no frame arrived over the raw-Ethernet stream", {}};
    }
    return SlowNote{reelbay::fast_path_reason_text(report.fastPathReason),
                    reelbay::fast_path_remedy(report.fastPathReason)};
}

struct Take {
    reelbay::TakeRecord record;
    std::string name;
    reelbay::TakeIdentity identity;
    std::vector<size_t> destinations;  // the folders that do not hold it yet
};

int run_download(const cli::Args& args) {
    const cli::Options options(args, {"station", "take", "to", "progress", "hash"},
                               {"all", "quiet", "no-verify", "force"});
    if (const auto status = cli::check_options(options, "download", kUsage)) return *status;
    const std::vector<std::string> tos = options.values("to");
    if (tos.empty() ||
        std::any_of(tos.begin(), tos.end(), [](const std::string& t) { return t.empty(); })) {
        return cli::usage_error("download", "give a destination with --to DIR");
    }
    if (tos.size() > 2) {
        return cli::usage_error("download", "give at most two destinations (--to DIR --to DIR2)");
    }
    reelbay::HashKind hashKind = reelbay::HashKind::Xxh64;
    if (const auto h = options.value("hash")) {
        const auto kind = reelbay::hash_kind_from_name(*h);
        if (!kind) return cli::usage_error("download", "--hash takes xxh64, xxh128 or md5");
        hashKind = *kind;
    }
    const bool verify = !options.flag("no-verify");
    const std::vector<std::string> takes = options.values("take");
    const bool all = options.flag("all");
    if (takes.empty() && !all) {
        return cli::usage_error("download", "choose takes with --take or --all");
    }
    if (!takes.empty() && all)
        return cli::usage_error("download", "give --take or --all, not both");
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
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    for (const std::string& to : tos) {
        const std::filesystem::path folder(to);
        std::filesystem::create_directories(folder, ec);
        if (ec && !std::filesystem::is_directory(folder)) {
            return cli::fail("download", "cannot create " + folder.string() + ": " + ec.message());
        }
        if (!std::filesystem::is_directory(folder, ec)) {
            return cli::fail("download", folder.string() + " is not a folder");
        }
        if (const std::string why = write_check(folder); !why.empty()) {
            return cli::fail("download", "cannot write to " + folder.string() + ": " + why);
        }

        // An offload killed mid-take leaves its ".part" file. A later run saving a take under
        // that name writes its own part file over it; the others are only pointed out.
        size_t unfinished = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) ++unfinished;
        }
        if (unfinished > 0) {
            std::fprintf(stderr,
                         "note: %zu unfinished .part file%s from an earlier run in %s (not used)\n",
                         unfinished, unfinished == 1 ? "" : "s", folder.string().c_str());
        }
        folders.push_back(folder);
    }
    if (folders.size() == 2 && std::filesystem::equivalent(folders[0], folders[1], ec)) {
        return cli::usage_error("download", "the two destinations are the same folder");
    }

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
        for (const std::string& t : takes) {
            const int index = cli::resolve_take("download", *catalogue, t);
            if (index < 0) return cli::kExitFailed;
            selected.push_back(index);
        }
        std::sort(selected.begin(), selected.end());
        selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    }

    // What each destination already holds; each gets one hash list manifest for this run.
    PhantomStationInfo station{};
    const bool haveStation = phantom_get_station_info(&station) == 0;
    reelbay::HashListCreator creator;
    creator.toolVersion = REELBAY_VERSION;
    if (haveStation) {
        creator.stationModel = station.model;
        creator.stationSerial = station.serial;
        creator.magazine = station.magId;
    }
    const std::time_t runStart = std::time(nullptr);
    std::vector<reelbay::OffloadDestination> destinations;
    for (const std::filesystem::path& folder : folders) {
        destinations.emplace_back(folder.string(), creator, runStart);
        std::string error;
        if (!destinations.back().open(error)) return cli::fail("download", error);
    }
    const bool force = options.flag("force");

    std::vector<Take> run;
    uint64_t needed = 0;
    for (size_t k = 0; k < selected.size(); ++k) {
        const reelbay::TakeRecord& record = (*catalogue)[static_cast<size_t>(selected[k])];
        Take take{record, take_file_name(record, k), {}, {}};
        take.identity = reelbay::take_identity(record.fileName, record.details, record.totalBytes,
                                               haveStation ? &station : nullptr);
        for (size_t d = 0; d < folders.size(); ++d) {
            if (force || !destinations[d].holds_verified(take.identity))
                take.destinations.push_back(d);
        }
        if (!take.destinations.empty())
            needed += static_cast<uint64_t>(std::max<int64_t>(record.totalBytes, 0));
        run.push_back(std::move(take));
    }

    for (const std::filesystem::path& folder : folders) {
        if (const auto free = free_bytes(folder); free && *free < needed + kSpaceReserve) {
            return cli::fail("download",
                             "Not enough disk space" +
                                 (folders.size() > 1 ? " in " + folder.string() : std::string()) +
                                 ": " + cli::decimal_size(static_cast<double>(needed)) +
                                 " needed, " + cli::decimal_size(static_cast<double>(*free)) +
                                 " free (1 GB is kept in reserve)");
        }
    }

    size_t skipped = 0;
    size_t verifiedCopies = 0;

    const size_t n = run.size();
    RunProgress progress(style, isatty(STDOUT_FILENO) == 1, n, needed);
    size_t ok = 0;
    std::vector<std::string> failures;
    std::optional<SlowNote> slowReason;
    {
        const cli::CooperativeStop cooperative;
        for (size_t k = 0; k < n && cli::stop_signal() == 0; ++k) {
            const Take& take = run[k];
            if (take.destinations.empty()) {
                // Every destination holds this take, verified: nothing to do.
                ++ok;
                ++skipped;
                for (size_t d = 0; d < folders.size(); ++d) {
                    const reelbay::OffloadEntry* had = destinations[d].find(take.identity);
                    const std::string line = "skipped " + cli::printable(take.name) +
                                             ": already offloaded to " +
                                             cli::printable((folders[d] / had->file).string()) +
                                             " (" + reelbay::hash_name(had->kind) + " " +
                                             had->hash + (had->verified ? ", verified)" : ")");
                    if (style == ProgressStyle::Json) {
                        cli::JsonWriter j;
                        j.begin_object()
                            .field("event", "skipped")
                            .field("file", had->file)
                            .field("path", (folders[d] / had->file).string())
                            .field("message", line)
                            .end_object();
                        std::printf("%s\n", j.text().c_str());
                    } else {
                        std::printf("%s\n", line.c_str());
                    }
                }
                std::fflush(stdout);
                continue;
            }
            std::vector<std::filesystem::path> targets;
            for (size_t d : take.destinations)
                targets.push_back(unique_path(folders[d], take.name));
            const std::filesystem::path& target = targets[0];
            const std::string file = target.filename().string();
            progress.begin_take(
                k, take.record.index, cli::printable(file), target.string(),
                static_cast<uint64_t>(std::max<int64_t>(take.record.totalBytes, 0)));
            g_sharedProgressHandler = [&progress](float p, float s) {
                progress.update(p, s, phantom_last_transfer_fast() != 0);
            };
            g_sharedVerifyStartedHandler = [&progress, &targets](int32_t d) {
                if (d < 0 || size_t(d) >= targets.size()) return;
                progress.begin_verify(d, cli::printable(targets[size_t(d)].filename().string()),
                                      targets[size_t(d)].string());
            };
            g_sharedVerifyProgressHandler = [&progress](float p, float s) {
                progress.verify_update(p, s);
            };
            const auto started = std::chrono::steady_clock::now();
            PhantomOffloadOptions offload{};
            offload.paths[0] = targets[0].c_str();
            offload.paths[1] = targets.size() > 1 ? targets[1].c_str() : nullptr;
            offload.hash = static_cast<int32_t>(hashKind);
            offload.verify = verify ? 1 : 0;
            offload.verifyStarted = verify_started_trampoline;
            offload.verifyProgress = verify_progress_trampoline;
            PhantomOffloadResult outcomes[2];
            const int code =
                phantom_offload_clip(take.record.index, &offload, outcomes, progress_trampoline);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            g_sharedProgressHandler = nullptr;
            g_sharedVerifyStartedHandler = nullptr;
            g_sharedVerifyProgressHandler = nullptr;
            const reelbay::DownloadReport report = reelbay::last_download_report();
            progress.end_take();

            const std::optional<SlowNote> slow = slow_note(report);
            if (slow && !slowReason && code != -8) slowReason = slow;
            if (code == -8) {
                progress.note("stopped; " + cli::printable(file) + " not saved");
                break;
            }
            bool takeOk = true;
            for (size_t d = 0; d < targets.size(); ++d) {
                const size_t f = take.destinations[d];
                const std::string name = targets[d].filename().string();
                const std::string where =
                    folders.size() > 1 ? " in " + cli::printable(folders[f].string()) : "";
                int destCode = code != 0 && code != -5 && code != -9 ? code : outcomes[d].code;
                std::string why;
                if (destCode == 0 && !destinations[f].record_copy(
                                         take.identity, take.record.details, name, hashKind,
                                         outcomes[d].hash, outcomes[d].verified != 0, why)) {
                    destCode = -5;
                }
                if (destCode == 0) {
                    if (outcomes[d].verified) ++verifiedCopies;
                    const double mb = static_cast<double>(take.record.totalBytes) / kMiB;
                    std::string notes;
                    if (slow) notes += "; fast path not used: " + slow->reason;
                    if (report.restOverTcp) {
                        notes += "; the raw-Ethernet path lost too much, the rest came over TCP";
                    }
                    if (report.synthesisedTimes) {
                        notes +=
                            "; frame times synthesised from the frame rate (the station "
                            "sent none)";
                    }
                    notes += "; " + reelbay::hash_name(hashKind) + " " + outcomes[d].hash +
                             (outcomes[d].verified ? ", verified by read-back" : ", not read back");
                    char line[512];
                    std::snprintf(line, sizeof line,
                                  "saved %s%s: %.1f MB in %.1f s (%.1f MB/s) over %s; %llu "
                                  "frames, %llu retried, %llu over TCP",
                                  cli::printable(name).c_str(), where.c_str(), mb, seconds,
                                  seconds > 0 ? mb / seconds : 0.0, slow ? "TCP" : "the fast path",
                                  static_cast<unsigned long long>(report.frames),
                                  static_cast<unsigned long long>(report.retried),
                                  static_cast<unsigned long long>(report.tcp));
                    progress.result(true, name, targets[d].string(), std::string(line) + notes,
                                    report);
                } else {
                    takeOk = false;
                    if (why.empty()) {
                        why = destCode == -9
                                  ? std::string("read back differently: ") + outcomes[d].message
                                  : failure_text(destCode, report);
                    }
                    failures.push_back(cli::printable(name) + where + " (" + why + ")");
                    progress.result(false, name, targets[d].string(),
                                    "failed " + cli::printable(name) + where + ": " + why, report);
                }
            }
            if (takeOk) ++ok;
        }
    }

    if (const int sig = cli::stop_signal()) {
        progress.summary("Stopped. Downloaded " + std::to_string(ok) + " of " + std::to_string(n) +
                         ".");
        return cli::stop_exit_status(sig);
    }
    std::string slowText;
    if (slowReason) {
        slowText = " Fast path not used: " + slowReason->reason;
        if (!slowReason->remedy.empty()) slowText += "; to use it, " + slowReason->remedy;
        slowText += ".";
    }
    if (failures.empty()) {
        if (skipped > 0) {
            progress.note("Skipped " + std::to_string(skipped) +
                          (skipped == 1 ? " take" : " takes") +
                          " already offloaded and verified (give --force to offload again).");
        }
        if (verifiedCopies > 0) {
            progress.note("Verified " + std::to_string(verifiedCopies) +
                          (verifiedCopies == 1 ? " copy" : " copies") +
                          " by read-back; checksums recorded in the hash list history.");
        }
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
    for (const std::string& f : failures)
        joined += (joined.empty() ? "" : ", ") + f;
    std::fprintf(stderr, "%zu of %zu failed: %s\n", failures.size(), n, joined.c_str());
    return cli::kExitFailed;
}

}  // namespace

REELBAY_CLI_COMMAND(download, "download takes as .cine files into a folder", run_download);
