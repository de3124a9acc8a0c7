// The TCP download path on loopback against an unlimited reelbay-station, next to a plain
// reader that fetches the same frames with bare "img" requests and keeps nothing: the
// rate the station alone can push. Both run in the same process, one after the other.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "link/catalogue.h"
#include "link/ph16.h"
#include "link/station_state.h"
#include "transfer/session.h"

namespace {

constexpr int kTake = 0;  // built-in Splash: 120 frames of 1280 x 800

// reelbay-station on its own loopback address for the whole run.
class Station {
  public:
    Station() {
        address_ = "127.77." + std::to_string((getpid() >> 8) & 0xff) + "." +
                   std::to_string((getpid() & 0xff) | 1);
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            execl(REELBAY_STATION_BIN, REELBAY_STATION_BIN, "--bind", address_.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only when exec fails; the parent then reads end of file and reports not
            // ready.
            _exit(127);
        }
        close(out[1]);
        std::string seen;
        char buf[256];
        pollfd p{out[0], POLLIN, 0};
        // Output may arrive in pieces, so it is gathered until the marker is seen, end of file or
        // an error occurs, or 10 s pass with nothing to read.
        while (seen.find("ready\n") == std::string::npos && poll(&p, 1, 10000) > 0) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
        }
        ready_ = seen.find("ready\n") != std::string::npos;
        // The read end is held until destruction, so later writes by the station to stdout do not
        // meet a closed pipe.
        fd_ = out[0];
    }
    // Sends SIGTERM, then waitpid, so the station is gone and reaped before the benchmark process
    // exits.
    ~Station() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

  private:
    std::string address_;
    int pid_ = -1;
    int fd_ = -1;
    bool ready_ = false;
};

struct Take {
    int64_t first = 0;
    int64_t last = 0;
    uint64_t frameBytes = 0;
    // Counts the bytes of the whole take, both ends inclusive: frames 0..119 of 1,280,000 bytes
    // give 153,600,000.
    uint64_t bytes() const { return frameBytes * static_cast<uint64_t>(last - first + 1); }
};

// Filled by main before the benchmarks run; the two rates below are written by the benchmarks for
// the final comparison.
Take g_take;
double g_plainMBps = 0;
double g_downloadMBps = 0;

// Bare "img" requests, one frame each, payload received into one reused buffer.
void BM_PlainReader(benchmark::State& state) {
    std::vector<uint8_t> frame(g_take.frameBytes);
    // Uses its own clock per iteration, and a new session is opened each time, so session setup
    // counts toward the rate. The rate is the bytes of all iterations over these seconds: 5 x
    // 153.6 MB in 4 s gives 192 MB/s.
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Session session;
        if (!session_open(session)) {
            state.SkipWithError("no session");
            return;
        }
        for (int64_t f = g_take.first; f <= g_take.last; ++f) {
            if (!tcp_read_frames(session, kTake, f, 1, frame.data(), frame.size())) {
                state.SkipWithError("img failed");
                return;
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_take.bytes()));
    g_plainMBps = static_cast<double>(state.iterations() * g_take.bytes()) / seconds / 1e6;
}

// The whole download: settings, times, frames, .cine file on a memory-backed folder.
void BM_TcpDownload(benchmark::State& state) {
    // /dev/shm, where it exists, is memory-backed, which keeps disk writes out of the timing. The
    // file name carries the pid, and the file is removed after the runs.
    const std::filesystem::path dir =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    const std::string path =
        (dir / ("reelbay-bench-" + std::to_string(getpid()) + ".cine")).string();
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int code = phantom_download_clip(kTake, path.c_str(), nullptr);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (code != 0) {
            state.SkipWithError(("download failed: " + std::to_string(code)).c_str());
            break;
        }
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_take.bytes()));
    g_downloadMBps = static_cast<double>(state.iterations() * g_take.bytes()) / seconds / 1e6;
}

// Each runs five fixed iterations, one full take per iteration. Both are registered at static
// initialisation, so they run in main's single RunSpecifiedBenchmarks call, plain reader first.
BENCHMARK(BM_PlainReader)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_TcpDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("REELBAY_INTERFACES", "", 1);  // loopback, TCP only
    Station station;
    if (!station.ready()) {
        std::fprintf(stderr, "reelbay-station did not start\n");
        return 1;
    }
    // The station is set before any catalogue request, and the refreshed clip count must exceed
    // kTake before g_realClips[kTake] is read.
    set_station_ip(station.address().c_str());
    if (phantom_refresh_clips() <= kTake) {
        std::fprintf(stderr, "the station lists no take %d\n", kTake);
        return 1;
    }
    const RemoteClip& clip = g_realClips[kTake];
    g_take.first = clip.firstFrame;
    g_take.last = clip.lastFrame;
    // Five bytes per four pixels, 10 bits each: 1280 x 800 gives 1,280,000 bytes per frame.
    g_take.frameBytes = uint64_t{clip.width} * clip.height * 5 / 4;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A rate left at 0, as when its benchmark is filtered out or the plain reader returns early,
    // suppresses the comparison line.
    if (g_plainMBps > 0 && g_downloadMBps > 0) {
        std::printf(
            "\nTCP download %.1f MB/s, plain reader %.1f MB/s: %.0f %% of what the "
            "station pushes (%.1f MB take)\n",
            g_downloadMBps, g_plainMBps, 100.0 * g_downloadMBps / g_plainMBps,
            static_cast<double>(g_take.bytes()) / 1e6);
    }
    return 0;
}
