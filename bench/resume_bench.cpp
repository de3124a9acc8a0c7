// What continuable takes and frame ranges cost, on the raw-Ethernet fast path across the
// namespaced test network, from reelbay-station, side by side in one run (interleaved
// rounds, medians):
//   checkpoints      a 1280 x 800, 400-frame take (512 MB): the engine's download with its
//                    checkpoints (chunk hashes, data and record flushed every 256 MiB or
//                    5 s) against the same download without them; into tmpfs (what the
//                    hashing costs) and onto a modelled external drive (drive_model.h:
//                    300 MB/s write, 400 MB/s read, 256 MiB of dirty pages; where the
//                    flushes cost). Both end with the file flushed. The process's CPU
//                    seconds are shown beside: on a busy machine the chunk hashes, which
//                    otherwise run beside the receiving, show in the time.
//                    Target: with / without <= 1.03.
//   prefix check     that take stopped at about 90 % and continued: the time until it
//                    continues (part checked against its chunk hashes, hashes and checksum
//                    rebuilt from it), less the same run's time to that point for a part
//                    that is not continued, against the read-back of the finished file
//                    (flushed, cached pages dropped, read, hashed), on the modelled drive.
//                    Target: prefix check MB/s about the read-back's.
//   ranges           250 and 100 frames of a 1000-frame take (1.28 GB; 25 % from the
//                    middle, 10 % at the end) against the whole take, into tmpfs; and one
//                    frame, which shows what any download's setup costs. A download's first
//                    batch and the write of its last overlap nothing, whatever its length.
//                    Target: each range's time / the whole take's within 10 % of its share
//                    of the frames (also shown less the setup).
//
//   scripts/testnet.sh run build/bench/resume_bench [--rounds N]
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "bench_support.h"
#include "drive_model.h"
#include "link/station_state.h"
#include "platform/io_pacing.h"
#include "transfer/download.h"
#include "transfer/readback.h"

namespace {

using benchsupport::cpu_seconds;
using benchsupport::env;
using benchsupport::load_average;
using benchsupport::median;
using benchsupport::Mount;
using benchsupport::now_s;

// Take 0 for the checkpoints and the prefix check; take 1, longer, for the ranges: what no
// download overlaps (its first batch, the write of its last) must stay small beside a
// tenth of the take.
constexpr int kFrames = 400;
constexpr int kRangeTakeFrames = 1000;
constexpr const char* kConfig =
    "[take]\nname = Long\nres = 1280 x 800\nfirstfr = 0\nlastfr = 399\nrate = 10000\n"
    "[take]\nname = Longer\nres = 1280 x 800\nfirstfr = 0\nlastfr = 999\nrate = 10000\n";
constexpr uint64_t kFrameBytes = 1280ull * 800 * 5 / 4;

std::map<std::string, std::vector<double>> g_seconds;

// How one download of take 0 goes.
struct Download {
    int take = 0;                        // in the catalogue
    const TakeResume* resume = nullptr;  // nullptr: no checkpoints, nothing continued
    bool keepPart = false;               // a download that ends early keeps its part
    bool readBack = false;               // the finished file read back before its name
    std::function<void(float)> progress;
};

struct Outcome {
    int result = -1;
    double seconds = 0;          // until the file is flushed (and read back) and named
    double cpu = 0;              // CPU seconds of this process (every thread) meanwhile
    double readBackSeconds = 0;  // of that the read-back
};

// Downloads a take to path as the engine does (the camera lock, stops watched), the file
// flushed to its drive before it is named.
Outcome download(const std::string& path, const Download& how) {
    Outcome out;
    const double t0 = now_s(), cpu0 = cpu_seconds();
    out.result = run_download(how.take, [&](int takeNumber) {
        PartFile file(path);
        std::vector<TakeOutput> outputs(1);
        outputs[0].file = &file;
        TransferProgress progress;
        if (how.progress) progress = [&](float f, float) { how.progress(f); };
        int r = download_cine_to(takeNumber, outputs, progress, how.resume);
        if (r == 0 && how.readBack) {
            std::string hex, error;
            const double r0 = now_s();
            if (read_back(file.fd(), file.path(), cine::HashKind::Xxh64, nullptr, hex, error) !=
                cine::FileHashEnd::Done) {
                std::fprintf(stderr, "resume_bench: read-back: %s\n", error.c_str());
                r = -5;
            }
            out.readBackSeconds = now_s() - r0;
        } else if (r == 0) {
            ::fdatasync(file.fd());
            pace_flush(file.fd());
        }
        if (r == 0 && !file.commit()) r = -5;
        if (r != 0 && how.keepPart) file.keep();
        return r;
    });
    out.seconds = now_s() - t0;
    out.cpu = cpu_seconds() - cpu0;
    return out;
}

TakeResume take_resume() {
    TakeResume resume;
    resume.stationSerial = "bench";
    resume.magazine = "mag";
    resume.takeName = "Long";
    return resume;
}

bool fast_or_say(const Outcome& o, const char* what) {
    if (o.result == 0 && phantom_last_transfer_fast() == 1) return true;
    std::fprintf(stderr, "resume_bench: %s: download %s\n", what,
                 o.result == 0 ? "did not use the fast path" : "failed");
    return false;
}

// Checkpoints on and off into folder, in the order the round says.
bool checkpoint_round(const std::string& folder, const std::string& label, int round) {
    const TakeResume resume = take_resume();
    for (int step = 0; step < 2; ++step) {
        const bool on = (round + step) % 2 == 0;
        const std::string path = folder + "/take.cine";
        Download how;
        how.resume = on ? &resume : nullptr;
        const Outcome o = download(path, how);
        if (!fast_or_say(o, label.c_str())) return false;
        g_seconds[label + (on ? ", checkpoints" : ", none")].push_back(o.seconds);
        g_seconds[label + (on ? ", checkpoints" : ", none") + " cpu"].push_back(o.cpu);
        std::filesystem::remove(path);
    }
    return true;
}

// A download stopped at about 90 % and continued; the time the continued run takes until
// it continues, less the same for a part it does not continue (its record damaged).
bool prefix_round(const std::string& folder) {
    const std::string path = folder + "/take.cine";
    const std::string part = path + ".part";
    TakeResume resume = take_resume();
    double t0 = 0, until = 0;
    resume.resumed = [&](double) { until = now_s() - t0; };
    resume.startedOver = [&](const std::string&) {
        until = now_s() - t0;
        phantom_cancel_download();
    };

    // The part of a take that is not continued: the run stops where it would have begun.
    std::ofstream(part) << "not a take";
    std::ofstream(part + ".resume") << "damaged";
    Download how;
    how.resume = &resume;
    phantom_forget_stop_requests();
    t0 = now_s();
    if (download(path, how).result != -8) return false;
    g_seconds["until a part is started over"].push_back(until);
    std::filesystem::remove(part);
    std::filesystem::remove(part + ".resume");

    how.keepPart = true;
    how.progress = [](float f) {
        if (f >= 0.9f) phantom_cancel_download();
    };
    phantom_forget_stop_requests();
    if (download(path, how).result != -8) return false;
    phantom_forget_stop_requests();
    {
        // Its pages no longer cached: a later run on another day.
        const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    double kept = 0;
    resume.resumed = [&](double fraction) {
        until = now_s() - t0;
        kept = fraction;
    };
    how.keepPart = false;
    how.progress = {};
    how.readBack = true;
    t0 = now_s();
    const Outcome o = download(path, how);
    if (!fast_or_say(o, "continued download") || kept <= 0) return false;
    const uint64_t fileBytes = std::filesystem::file_size(path);
    g_seconds["until the part is continued"].push_back(until);
    g_seconds["prefix bytes"].push_back(kept * kFrames * (kFrameBytes + 8));
    g_seconds["read-back MB/s"].push_back(fileBytes / o.readBackSeconds / 1e6);
    std::filesystem::remove(path);
    return true;
}

// The whole take and two ranges of it, in rotating order.
bool range_round(const std::string& folder, int round) {
    struct Range {
        const char* label;
        std::optional<std::pair<int64_t, int64_t>> frames;
    };
    const Range ranges[] = {
        {"whole take", std::nullopt},
        {"range 375..624 (25 %)", std::make_pair<int64_t, int64_t>(375, 624)},
        {"range 900..999 (10 %)", std::make_pair<int64_t, int64_t>(900, 999)},
        {"range 500..500 (1 frame)", std::make_pair<int64_t, int64_t>(500, 500)}};
    constexpr int kRanges = sizeof ranges / sizeof ranges[0];
    for (int step = 0; step < kRanges; ++step) {
        const Range& r = ranges[(round + step) % kRanges];
        TakeResume resume = take_resume();
        resume.range = r.frames;
        Download how;
        how.take = 1;
        how.resume = &resume;
        const std::string path = folder + "/range.cine";
        const Outcome o = download(path, how);
        if (!fast_or_say(o, r.label)) return false;
        g_seconds[r.label].push_back(o.seconds);
        g_seconds[std::string(r.label) + " cpu"].push_back(o.cpu);
        std::filesystem::remove(path);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    if (!std::getenv("REELBAY_TESTNET")) {
        std::fprintf(stderr,
                     "resume_bench: run it inside the test network: scripts/testnet.sh run %s\n",
                     argv[0]);
        return 2;
    }
    const std::string base = "/dev/shm/reelbay-resume-" + std::to_string(getpid());
    std::filesystem::create_directories(base);
    const std::string config = base + "/station.conf";
    std::ofstream(config) << kConfig;
    benchsupport::StationProcess station(
        benchsupport::in_netns(env("REELBAY_TESTNET_STATION_NS"),
                               {"--bind", env("REELBAY_TESTNET_STATION_IP"), "--iface",
                                env("REELBAY_TESTNET_STATION_IFACE"), "--config", config}),
        10000);
    set_station_ip(env("REELBAY_TESTNET_STATION_IP"));
    if (!station.ready() || phantom_refresh_clips() < 2) {
        std::fprintf(stderr, "resume_bench: the station did not serve its takes\n");
        return 1;
    }
    int status = 0;
    {
        Mount memory(base + "/tmpfs", "2g"), drive(base + "/drive", "2g");
        if (!memory.ok() || !drive.ok()) return 1;
        benchsupport::DriveModel model(300e6, 400e6, 256.0 * (1 << 20));
        model.add_drive(drive.dir());
        set_io_pacer(&model);
        const double load0 = load_average();
        for (int round = 0; round < rounds && status == 0; ++round) {
            if (!checkpoint_round(memory.dir(), "tmpfs", round) ||
                !checkpoint_round(drive.dir(), "modelled drive", round) ||
                !prefix_round(drive.dir()) || !range_round(memory.dir(), round)) {
                status = 1;
            }
            model.settle();
            std::printf("round %d of %d done\n", round + 1, rounds);
            std::fflush(stdout);
        }
        set_io_pacer(nullptr);
        std::printf(
            "\nTake: %d frames of %llu bytes (%.0f MB), fast path, %d rounds, medians; "
            "load average %.1f at the start, %.1f at the end (2 cores, shared)\n",
            kFrames, static_cast<unsigned long long>(kFrameBytes), kFrames * kFrameBytes / 1e6,
            rounds, load0, load_average());
    }
    std::filesystem::remove_all(base);
    if (status != 0) return status;

    const auto m = [](const std::string& name) { return median(g_seconds[name]); };
    const auto samples = [](const std::string& name) {
        std::string text;
        char number[32];
        for (double t : g_seconds[name]) {
            std::snprintf(number, sizeof number, " %.3f", t);
            text += number;
        }
        return text;
    };
    std::printf("\nCheckpoints (download + flush; seconds, and CPU seconds of the process):\n");
    for (const std::string where : {"tmpfs", "modelled drive"}) {
        const double with = m(where + ", checkpoints"), without = m(where + ", none");
        const double cpuWith = m(where + ", checkpoints cpu"), cpuWithout = m(where + ", none cpu");
        std::printf(
            "  %-15s with %6.3f  without %6.3f  with / without %.3f (target <= 1.03); "
            "CPU %.3f against %.3f\n",
            where.c_str(), with, without, with / without, cpuWith, cpuWithout);
        std::printf("    with:   %s\n    without:%s\n", samples(where + ", checkpoints").c_str(),
                    samples(where + ", none").c_str());
    }
    const double check = m("until the part is continued") - m("until a part is started over");
    const double prefixMBps = m("prefix bytes") / check / 1e6;
    std::printf(
        "\nPrefix check on the modelled drive: %.0f MB in %.3f s (%.3f s to continue, "
        "%.3f s to start over) = %.0f MB/s; read-back %.0f MB/s; check / read-back "
        "%.2f (target about 1)\n",
        m("prefix bytes") / 1e6, check, m("until the part is continued"),
        m("until a part is started over"), prefixMBps, m("read-back MB/s"),
        prefixMBps / m("read-back MB/s"));
    // A download's own setup (connections, the take's settings, the capture) is the same
    // for any range: a one-frame range is almost only that.
    const double whole = m("whole take"), setup = m("range 500..500 (1 frame)");
    std::printf(
        "\nRanges of a %d-frame take (%.2f GB) into tmpfs (seconds): whole take %.3f (CPU "
        "%.3f), one frame %.3f (CPU %.3f)\n    whole take:%s\n    one frame: %s\n",
        kRangeTakeFrames, kRangeTakeFrames * kFrameBytes / 1e9, whole, m("whole take cpu"), setup,
        m("range 500..500 (1 frame) cpu"), samples("whole take").c_str(),
        samples("range 500..500 (1 frame)").c_str());
    for (const auto& [label, share] : {std::make_pair("range 375..624 (25 %)", 0.25),
                                       std::make_pair("range 900..999 (10 %)", 0.10)}) {
        const double t = m(label);
        std::printf(
            "  %-22s %6.3f (CPU %.3f): of the whole take's time %.3f, %.2f x its share "
            "%.2f; less the one-frame setup %.2f x (target 0.9 to 1.1)\n    %s\n",
            label, t, m(std::string(label) + " cpu"), t / whole, t / whole / share, share,
            (t - setup) / (whole - setup) / share, samples(label).c_str());
    }
    return 0;
}
