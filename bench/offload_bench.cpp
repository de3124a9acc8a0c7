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
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "bench_support.h"
#include "cine/checksum.h"
#include "link/station_state.h"
#include "transfer/readback.h"

namespace {

using benchsupport::env;

constexpr const char* kConfig =
    "[take]\nname = Long\nres = 1280 x 800\nfirstfr = 0\nlastfr = 799\nrate = 10000\n";

std::map<std::string, std::vector<double>> g_seconds;
std::string g_dir;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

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
            {a.c_str(), two ? b.c_str() : nullptr}, PHANTOM_HASH_XXH64, 0, nullptr};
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
    g_dir = "/dev/shm/reelbay-offload-" + std::to_string(getpid());
    std::filesystem::create_directories(g_dir + "/a");
    std::filesystem::create_directories(g_dir + "/b");
    const std::string config = g_dir + "/station.conf";
    std::ofstream(config) << kConfig;
    benchsupport::StationProcess station(
        benchsupport::in_netns(env("REELBAY_TESTNET_STATION_NS"),
                               {"--bind", env("REELBAY_TESTNET_STATION_IP"), "--iface",
                                env("REELBAY_TESTNET_STATION_IFACE"), "--config", config}),
        10000);
    if (!station.ready()) {
        std::fprintf(stderr, "offload_bench: the station did not start\n");
        return 1;
    }
    set_station_ip(env("REELBAY_TESTNET_STATION_IP"));
    if (phantom_refresh_clips() < 1) {
        std::fprintf(stderr, "offload_bench: cannot read the station's take\n");
        return 1;
    }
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
