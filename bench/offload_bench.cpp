// Verified offloads on the raw-Ethernet fast path across the namespaced test network, a
// 1280 x 800, 800-frame take (1.024 GB) from reelbay-station into tmpfs, side by side in one
// run (interleaved rounds):
//   plain download            phantom_download_clip
//   hashed download           phantom_offload_clip, xxh64 while streaming, no read-back
//   hashed, two destinations  the same into two folders
//   read-back                 the offload's read-back of a saved file (flushed, cache
//                             dropped, read, hashed)
//   plain read                a sequential read of the same take (cache dropped before its
//                             clock starts), nothing else; both on a disk
//                             ($REELBAY_BENCH_DIR, default /var/tmp)
// and prints the ratios: hashed / plain (target <= 1.05), two / one (<= 1.3), read-back
// speed / plain read speed (>= 0.9).
//
//   scripts/testnet.sh run build/bench/offload_bench
//
// With --whole-run instead: a run of six takes (1280 x 800, 100 frames, 128 MB each) on the
// fast path, on two modelled external drives (drive_model.h: 300 MB/s write, 400 MB/s
// read, 256 MiB of dirty pages) and on plain tmpfs, side by side in one run (rotating order,
// medians of the rounds):
//   unverified, one destination   the engine (OffloadRun), no read-back
//   serial loop, verified, two    today's loop: phantom_offload_clip per take, each copy
//                                 read back after the take, one after the other
//   engine, verified, two         OffloadRun: each take read back beside the next download,
//                                 both copies at once
//   single take                   one take, one destination, verified: OffloadRun and
//                                 phantom_offload_clip
// Target: engine verified two / unverified one <= 1.15 on the drives; single take within
// noise. The drives' own speed is measured first (a 512 MB file written, flushed, read).
//
//   scripts/testnet.sh run build/bench/offload_bench --whole-run
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/resource.h>

#include "PhantomBridge.h"
#include "ReelbayCore.hpp"
#include "bench_support.h"
#include "cine/checksum.h"
#include "cine/output_file.h"
#include "drive_model.h"
#include "link/station_state.h"
#include "transfer/readback.h"

namespace {

using benchsupport::cpu_seconds;
using benchsupport::env;
using benchsupport::load_average;
using benchsupport::median;
using benchsupport::Mount;
using benchsupport::now_s;

constexpr const char* kConfig =
    "[take]\nname = Long\nres = 1280 x 800\nfirstfr = 0\nlastfr = 799\nrate = 10000\n";

std::map<std::string, std::vector<double>> g_seconds;
std::string g_dir;

void note(benchmark::State& state, const std::string& name, double seconds) {
    g_seconds[name].push_back(seconds);
    state.SetIterationTime(seconds);
}

bool fast_or_skip(benchmark::State& state, int32_t code) {
    if (code == 0 && phantom_last_transfer_fast() == 1) return true;
    state.SkipWithError("download failed or did not use the fast path");
    return false;
}

void BM_PlainDownload(benchmark::State& state) {
    for (auto _ : state) {
        const std::string path = g_dir + "/a/plain.cine";
        const double t0 = now_s();
        if (!fast_or_skip(state, phantom_download_clip(0, path.c_str(), nullptr))) break;
        note(state, "plain", now_s() - t0);
        std::filesystem::remove(path);
    }
}

void offload(benchmark::State& state, bool two, const char* name) {
    for (auto _ : state) {
        const std::string a = g_dir + "/a/hashed.cine", b = g_dir + "/b/hashed.cine";
        PhantomOffloadOptions options{
            {a.c_str(), two ? b.c_str() : nullptr}, PHANTOM_HASH_XXH64, 0, nullptr, nullptr};
        PhantomOffloadResult results[2];
        const double t0 = now_s();
        if (!fast_or_skip(state, phantom_offload_clip(0, &options, results, nullptr))) break;
        note(state, name, now_s() - t0);
        std::filesystem::remove(a);
        std::filesystem::remove(b);
    }
}

void BM_HashedDownload(benchmark::State& state) {
    offload(state, false, "hashed");
}
void BM_HashedTwo(benchmark::State& state) {
    offload(state, true, "two");
}

// The read-back against a plain sequential read of the same file from the same drive:
// in $REELBAY_BENCH_DIR (default /var/tmp, a disk). On tmpfs nothing can be dropped and
// both read memory: there the figure shows only the CPU the hash costs.
//
// The read-back is timed as an offload runs it (read_back on the file's descriptor: flush,
// drop of the cached pages, read, hash). Once per round each runs on a take just
// downloaded, its pages as the download left them: the state an offload's read-back meets.
// Then they run in pairs on one file, each from the pages the one before left. The plain
// read drops the pages before its clock starts and reads in the same 4 MiB steps with the
// same sequential advice: its figure is the drive's, and the read-back's the drive's plus
// everything the read-back adds, the drop of the written pages among it (printed apart).
//
// This machine's disk is a virtual one whose host caches it: a read runs at memory speed
// and its time varies several-fold with the load of the other cores, so each round times
// several pairs back to back, alternating which goes first, and the figure is the median
// of the pairs' ratios.
constexpr int kPairsPerRound = 3;

// The plain read's seconds; its drop of the cached pages, outside them, in *dropSeconds.
double plain_read(const std::string& path, double* dropSeconds = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const double drop0 = now_s();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (dropSeconds) *dropSeconds = now_s() - drop0;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(4 << 20);
    const double t0 = now_s();
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    const double seconds = now_s() - t0;
    ::close(fd);
    return seconds;
}

double timed_read_back(int fd, const std::string& path, benchmark::State& state) {
    std::string hex, error;
    const double t0 = now_s();
    if (read_back(fd, path, cine::HashKind::Xxh64, nullptr, hex, error) != cine::FileHashEnd::Done)
        state.SkipWithError(error.c_str());
    return now_s() - t0;
}

void BM_ReadBack(benchmark::State& state) {
    const char* dir = std::getenv("REELBAY_BENCH_DIR");
    const std::string folder = dir && *dir ? dir : "/var/tmp";
    const std::string stem = folder + "/reelbay-readback-" + std::to_string(getpid());
    const std::string path = stem + ".cine", other = stem + "-plain.cine";
    // The take downloaded to file, flushed (a download flushes its file before it names
    // it, with or without the read-back: that cost is not the read-back's) and opened for
    // writing, as the offload's part file is. -1 when the download failed.
    const auto download = [&](const std::string& file) {
        if (phantom_download_clip(0, file.c_str(), nullptr) != 0) {
            state.SkipWithError("download failed");
            return -1;
        }
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        ::fdatasync(fd);
        return fd;
    };
    static int round = 0;
    for (auto _ : state) {
        // Each once on a take just downloaded, its pages as the download left them: the
        // state an offload's read-back meets. Alternating which goes first.
        int fd = -1;
        for (int step = 0; step < 2; ++step) {
            if ((round + step) % 2 == 0) {
                fd = download(path);
                if (fd < 0) return;
                g_seconds["read-back after download"].push_back(timed_read_back(fd, path, state));
            } else {
                const int plainFd = download(other);
                if (plainFd < 0) return;
                double drop = 0;
                g_seconds["plain read after download"].push_back(plain_read(other, &drop));
                g_seconds["drop after download"].push_back(drop);
                ::close(plainFd);
                std::filesystem::remove(other);
            }
        }
        // Then pairs on the same file, each read from the pages the one before left.
        plain_read(path);
        for (int pair = 0; pair < kPairsPerRound; ++pair) {
            double plain = 0, back = 0;
            if ((round + pair) % 2 == 0) {
                plain = plain_read(path);
                back = timed_read_back(fd, path, state);
            } else {
                back = timed_read_back(fd, path, state);
                plain = plain_read(path);
            }
            g_seconds["plain read"].push_back(plain);
            g_seconds["read-back"].push_back(back);
            g_seconds["read ratio"].push_back(plain / back);
        }
        ++round;
        ::close(fd);
        std::filesystem::remove(path);
        state.SetIterationTime(median(g_seconds["read-back"]));
    }
}

// The station serving the takes of config (written to g_dir) in the test network, with the
// core pointed at it and its catalogue read; nullptr (said why) when it did not come up with
// at least takes takes.
std::unique_ptr<benchsupport::StationProcess> start_station(const std::string& config, int takes) {
    const std::string path = g_dir + "/station.conf";
    std::ofstream(path) << config;
    auto station = std::make_unique<benchsupport::StationProcess>(
        benchsupport::in_netns(env("REELBAY_TESTNET_STATION_NS"),
                               {"--bind", env("REELBAY_TESTNET_STATION_IP"), "--iface",
                                env("REELBAY_TESTNET_STATION_IFACE"), "--config", path}),
        10000);
    set_station_ip(env("REELBAY_TESTNET_STATION_IP"));
    if (!station->ready() || phantom_refresh_clips() < takes) {
        std::fprintf(stderr, "offload_bench: the station did not serve its takes\n");
        return nullptr;
    }
    return station;
}

// --- The whole run -------------------------------------------------------------------

constexpr double kMB = 1e6;

// The model drive's own speed: a 512 MB file written through the core's file writer and
// flushed, then read back as the offload reads it.
void measure_drive(const Mount& drive, benchsupport::DriveModel& model) {
    const std::string path = drive.dir() + "/calibration.bin";
    std::vector<uint8_t> block(8 << 20, 0x5a);
    const uint64_t total = 512ull << 20;
    double t0 = now_s();
    {
        cine::OutputFile out;
        out.create(path, 1 << 20);
        for (uint64_t done = 0; done < total; done += block.size())
            out.write(block.data(), block.size());
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::fdatasync(fd);
    pace_flush(fd);
    ::close(fd);
    const double write = double(total) / (now_s() - t0) / kMB;
    std::string hex, error;
    t0 = now_s();
    cine::checksum_file(path, cine::HashKind::Xxh64, true, hex, error);
    const double read = double(total) / (now_s() - t0) / kMB;
    model.settle();
    std::filesystem::remove(path);
    std::printf("model drive %s: write %.0f MB/s (modelled 300), read %.0f MB/s (modelled 400)\n",
                drive.dir().c_str(), write, read);
}

// Runs takes through an OffloadRun; false when a copy failed.
bool engine_run(const std::vector<reelbay::TakeRecord>& takes,
                const std::vector<std::string>& folders, bool readBack) {
    struct Check : reelbay::OffloadListener {
        bool ok = true;
        void copyResult(const reelbay::OffloadCopyResult& r) override {
            if (r.status != reelbay::OffloadStatus::Saved) {
                std::fprintf(stderr, "offload_bench: %s: %s\n", r.path.c_str(), r.message.c_str());
                ok = false;
            }
        }
    } check;
    reelbay::OffloadSettings settings;
    settings.folders = folders;
    settings.readBack = readBack;
    settings.skipVerified = false;
    settings.toolVersion = "bench";
    reelbay::OffloadRun run(settings, check);
    for (const auto& t : takes)
        run.append(t);
    reelbay::OffloadProblem problem;
    if (!run.run(problem)) {
        std::fprintf(stderr, "offload_bench: %s\n", problem.message.c_str());
        return false;
    }
    return check.ok;
}

// Today's loop: phantom_offload_clip per take, each copy read back after the take.
bool serial_run(const std::vector<reelbay::TakeRecord>& takes,
                const std::vector<std::string>& folders) {
    for (const auto& t : takes) {
        const std::string a = folders[0] + "/" + t.fileName;
        const std::string b = folders.size() > 1 ? folders[1] + "/" + t.fileName : std::string();
        PhantomOffloadOptions options{
            {a.c_str(), b.empty() ? nullptr : b.c_str()}, PHANTOM_HASH_XXH64, 1, nullptr, nullptr};
        PhantomOffloadResult results[2];
        if (phantom_offload_clip(t.index, &options, results, nullptr) != 0) return false;
    }
    return true;
}

int whole_run_case() {
    std::string config;
    const char* names[] = {"Ash", "Birch", "Cedar", "Elm", "Fir", "Oak"};
    for (const char* name : names) {
        config += "[take]\nname = " + std::string(name) +
                  "\nres = 1280 x 800\nfirstfr = 0\nlastfr = 99\nrate = 10000\n";
    }
    g_dir = "/dev/shm/reelbay-offload-run-" + std::to_string(getpid());
    std::filesystem::create_directories(g_dir);
    const auto station = start_station(config, 6);
    if (!station) return 1;
    const std::vector<reelbay::TakeRecord> takes = reelbay::take_records();
    uint64_t bytes = 0;
    for (const auto& t : takes)
        bytes += uint64_t(t.totalBytes);

    auto mountA = std::make_unique<Mount>(g_dir + "/driveA", "3g");
    auto mountB = std::make_unique<Mount>(g_dir + "/driveB", "3g");
    const Mount& driveA = *mountA;
    const Mount& driveB = *mountB;
    if (!driveA.ok() || !driveB.ok()) return 1;
    benchsupport::DriveModel model(300 * kMB, 400 * kMB, 256.0 * 1048576);
    model.add_drive(driveA.dir());
    model.add_drive(driveB.dir());
    set_io_pacer(&model);
    measure_drive(driveA, model);

    const std::vector<std::string> one{driveA.dir()}, two{driveA.dir(), driveB.dir()};
    const std::vector<reelbay::TakeRecord> first{takes[0]};
    using Case = std::pair<std::string, std::function<bool()>>;
    const std::vector<Case> cases = {
        {"unverified, one destination", [&] { return engine_run(takes, one, false); }},
        {"serial loop, verified, two", [&] { return serial_run(takes, two); }},
        {"engine, verified, two", [&] { return engine_run(takes, two, true); }},
        {"single take, engine", [&] { return engine_run(first, one, true); }},
        {"single take, phantom_offload_clip", [&] { return serial_run(first, one); }},
    };
    std::map<std::string, std::vector<double>> seconds;
    constexpr int kRounds = 3;
    for (const bool paced : {true, false}) {
        set_io_pacer(paced ? &model : nullptr);
        const std::string drives = paced ? "drives" : "tmpfs";
        for (int round = 0; round < kRounds; ++round) {
            for (size_t k = 0; k < cases.size(); ++k) {
                const Case& c = cases[(k + size_t(round)) % cases.size()];
                driveA.clear();
                driveB.clear();
                const double t0 = now_s(), cpu0 = cpu_seconds();
                const bool ok = c.second();
                model.settle();  // what the drives still hold unwritten belongs to the run
                const double s = now_s() - t0, cpu = cpu_seconds() - cpu0;
                if (!ok) {
                    std::fprintf(stderr, "offload_bench: %s failed\n", c.first.c_str());
                    return 1;
                }
                seconds[drives + ": " + c.first].push_back(s);
                // The client's processor time beside the wall time: on a machine whose
                // cores are busy the overlap cannot hide work that needs a core.
                std::printf("%s round %d: %-36s %7.3f s  (%.2f s of CPU here; load %.1f)\n",
                            drives.c_str(), round + 1, c.first.c_str(), s, cpu, load_average());
                std::fflush(stdout);
            }
        }
    }
    set_io_pacer(nullptr);

    std::printf("\nsix takes, %.0f MB; medians of %d rounds:\n", double(bytes) / kMB, kRounds);
    for (const char* drives : {"drives", "tmpfs"}) {
        const auto m = [&](const std::string& name) {
            return median(seconds[std::string(drives) + ": " + name]);
        };
        const double base = m("unverified, one destination");
        std::printf("%s:\n", drives);
        for (const Case& c : cases)
            std::printf(
                "  %-36s %7.3f s  (%.0f MB/s of takes)\n", c.first.c_str(), m(c.first),
                double(c.first.rfind("single", 0) == 0 ? uint64_t(takes[0].totalBytes) : bytes) /
                    m(c.first) / kMB);
        std::printf("  engine verified two / unverified one:  %.3f (target <= 1.15)\n",
                    m("engine, verified, two") / base);
        std::printf("  serial loop verified two / unverified one:  %.3f\n",
                    m("serial loop, verified, two") / base);
        std::printf("  single take, engine / phantom_offload_clip:  %.3f (target: within noise)\n",
                    m("single take, engine") / m("single take, phantom_offload_clip"));
    }
    std::fflush(stdout);
    mountA.reset();
    mountB.reset();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!std::getenv("REELBAY_TESTNET")) {
        std::fprintf(stderr,
                     "offload_bench: run it inside the test network: "
                     "scripts/testnet.sh run %s\n",
                     argv[0]);
        return 2;
    }
    if (argc > 1 && std::strcmp(argv[1], "--whole-run") == 0) return whole_run_case();
    g_dir = "/dev/shm/reelbay-offload-" + std::to_string(getpid());
    std::filesystem::create_directories(g_dir + "/a");
    std::filesystem::create_directories(g_dir + "/b");
    const auto station = start_station(kConfig, 1);
    if (!station) return 1;
    for (int round = 0; round < 5; ++round) {
        const std::string r = "/round:" + std::to_string(round + 1);
        using Bench = void (*)(benchmark::State&);
        const std::pair<std::string, Bench> benches[] = {{"PlainDownload", BM_PlainDownload},
                                                         {"HashedDownload", BM_HashedDownload},
                                                         {"HashedTwo", BM_HashedTwo},
                                                         {"ReadBack", BM_ReadBack}};
        for (const auto& [name, fn] : benches) {
            benchmark::RegisterBenchmark((name + r).c_str(), fn)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_dir);

    const double plain = median(g_seconds["plain"]), hashed = median(g_seconds["hashed"]);
    const double two = median(g_seconds["two"]);
    const double read = median(g_seconds["plain read"]), back = median(g_seconds["read-back"]);
    const double fresh = median(g_seconds["read-back after download"]);
    const double freshPlain = median(g_seconds["plain read after download"]);
    std::printf(
        "\nmedian seconds: plain %.3f, hashed %.3f, two destinations %.3f; just downloaded: "
        "plain read %.3f, read-back %.3f; read again: plain read %.3f, read-back %.3f\n",
        plain, hashed, two, freshPlain, fresh, read, back);
    if (plain > 0 && hashed > 0 && read > 0 && back > 0 && fresh > 0) {
        std::printf("hashed / plain download:      %.3f (target <= 1.05)\n", hashed / plain);
        std::printf("two / one destination:        %.3f (target <= 1.30)\n", two / hashed);
        std::printf("read-back speed / plain read (target >= 0.90):\n");
        std::printf("  just downloaded:            %.3f (medians of %zu each)\n",
                    freshPlain / fresh, g_seconds["read-back after download"].size());
        std::printf("  read again:                 %.3f (median of %zu pairs)\n",
                    median(g_seconds["read ratio"]), g_seconds["read ratio"].size());
        // For the record only: the drop of a just-downloaded take's pages is part of the
        // read-back's time; the plain read needs it too but leaves it off its clock.
        const double drop = median(g_seconds["drop after download"]);
        std::printf("  just downloaded, the plain read's drop (%.3f s) counted too: %.3f\n", drop,
                    (freshPlain + drop) / fresh);
    }
    return 0;
}
