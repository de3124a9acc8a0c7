// The raw-Ethernet fast path across the namespaced test network: a whole download of a
// long take from reelbay-station into tmpfs, next to bare receivers that only count the
// packets of the same stream (same station, same batches of 16 frames): one with the
// capture's own batched reads (recvmmsg), one with a TPACKET_V3 receive ring.
//
//   scripts/testnet.sh run build/bench/fastpath_bench [--benchmark_filter=...]
//
// After the runs it prints MB/s (10^6 bytes) and client CPU seconds per GB (10^9 bytes)
// of each, and the download's share of the ring receiver's rate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "bench_support.h"
#include "link/ph16.h"
#include "link/station_state.h"
#include "platform/packet_ring.h"
#include "platform/packet_socket.h"
#include "transfer/session.h"
#include "transfer/ximg_capture.h"

namespace {

constexpr int kBatch = 16;
constexpr int64_t kSilenceNs = 500000000;

// The long take: 1280 x 800, 800 frames, 1.024 GB of P10.
constexpr const char* kConfig =
    "[take]\n"
    "name = Long\n"
    "res = 1280 x 800\n"
    "firstfr = 0\n"
    "lastfr = 799\n"
    "rate = 10000\n";

using benchsupport::env;

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// reelbay-station in the station namespace, streaming on its interface.
class Station {
  public:
    Station(const std::string& config)
        : process_(
              benchsupport::in_netns(env("REELBAY_TESTNET_STATION_NS"),
                                     {"--bind", env("REELBAY_TESTNET_STATION_IP"), "--iface",
                                      env("REELBAY_TESTNET_STATION_IFACE"), "--config", config}),
              10000) {}
    bool ready() const { return process_.ready(); }

  private:
    benchsupport::StationProcess process_;
};

struct Take {
    int64_t first = 0, last = -1;
    uint64_t frameBytes = 0;
    uint64_t bytes() const { return frameBytes * (last - first + 1); }
};

struct Figures {
    double mbps = 0, cpuPerGb = 0;
    int runs = 0;
};
std::map<std::string, Figures> g_figures;

void record(benchmark::State& state, const std::string& name, uint64_t bytes, double seconds,
            double cpu) {
    Figures& f = g_figures[name];
    const double mbps = bytes / seconds / 1e6;
    f.mbps += mbps;
    f.cpuPerGb += cpu / (bytes / 1e9);
    ++f.runs;
    state.counters["MB/s"] = mbps;
    state.counters["cpu_s_per_GB"] = cpu / (bytes / 1e9);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

Take g_take;

// Frames the kernel dropped on the socket since the last call (full ring or buffer).
double socket_drops(int fd) {
    tpacket_stats_v3 stats{};
    socklen_t len = sizeof stats;
    if (getsockopt(fd, SOL_PACKET, PACKET_STATISTICS, &stats, &len) != 0) return -1;
    return stats.tp_drops;
}

// Counts payload bytes of one stream; no copying, no reassembly.
class Counter : public platform::FrameVisitor {
  public:
    uint32_t ssrc = 0;
    uint64_t packets = 0, bytes = 0;
    void frame(const uint8_t* p, uint32_t len) override {
        if (len <= 32) return;
        const uint32_t s =
            uint32_t{p[22]} << 24 | uint32_t{p[23]} << 16 | uint32_t{p[24]} << 8 | p[25];
        if (s != ssrc) return;
        ++packets;
        bytes += len - 32;
    }
};

bool request(Session& session, const std::string& macHex, int64_t cur, int count, uint32_t& ssrc) {
    std::string reply;
    if (!ph16_command(session.cmdSock, ximg_request_text(0, cur, count, macHex), reply) ||
        reply.rfind("Ok!", 0) != 0) {
        return false;
    }
    ssrc = static_cast<uint32_t>(std::strtoul(ph16_value(reply, "ssrc").c_str(), nullptr, 10));
    return true;
}

// Asks for the whole take batch by batch like the download does and counts what arrives.
template <typename Flush, typename Read>
uint64_t bare_receive(Session& session, const std::string& macHex, Flush flush, Read read) {
    uint64_t total = 0;
    for (int64_t cur = g_take.first; cur <= g_take.last; cur += kBatch) {
        const int count = static_cast<int>(std::min<int64_t>(kBatch, g_take.last - cur + 1));
        const uint64_t want = count * g_take.frameBytes;
        flush();
        Counter counter;
        if (!request(session, macHex, cur, count, counter.ssrc)) return 0;
        int64_t last = now_ns();
        while (counter.bytes < want) {
            const uint64_t before = counter.bytes;
            read(counter);
            if (counter.bytes > before) {
                last = now_ns();
            } else if (now_ns() - last > kSilenceNs) {
                break;
            }
        }
        total += counter.bytes;
    }
    return total;
}

// One benchmark iteration per session: a bare receiver's whole take, timed, with the
// socket's drops and the share of the take that never arrived.
template <typename Flush, typename Read>
void measure_bare(benchmark::State& state, const char* label, const std::string& macHex, int fd,
                  Flush flush, Read read) {
    for (auto _ : state) {
        Session session;
        if (!session_open(session)) {
            state.SkipWithError("no session");
            break;
        }
        const double cpu0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        const uint64_t bytes = bare_receive(session, macHex, flush, read);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        record(state, label, bytes, seconds, cpu_seconds() - cpu0);
        state.counters["socket_drops"] = socket_drops(fd);
        state.counters["lost_%"] = 100.0 * (1.0 - double(bytes) / g_take.bytes());
    }
}

void BM_FastDownload(benchmark::State& state) {
    const std::string dir = "/dev/shm/reelbay-fastpath-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    for (auto _ : state) {
        const std::string path = dir + "/take.cine";
        const double cpu0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t r = phantom_download_clip(0, path.c_str(), nullptr);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds() - cpu0;
        if (r != 0 || phantom_last_transfer_fast() != 1) {
            state.SkipWithError("download failed or did not use the fast path");
            break;
        }
        record(state, "download (reassembly, .cine on tmpfs)", g_take.bytes(), seconds, cpu);
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(dir);
}

void BM_BareRing(benchmark::State& state) {
    const std::string iface = env("REELBAY_TESTNET_CLIENT_IFACE");
    const int fd = platform::open_packet_socket(iface, kXimgEtherType, 0);
    XimgCapture probe;  // for the address only
    auto ring = std::make_unique<platform::PacketRing>();
    if (fd < 0 || !probe.open(iface) || !ring->attach(fd, 16 << 20, 512 << 10, 1)) {
        state.SkipWithError("cannot open the packet socket and ring");
        if (fd >= 0) close(fd);
        return;
    }
    measure_bare(
        state, "bare receiver, receive ring", probe.macHex(), fd, [&] { ring->flush(); },
        [&](Counter& c) { ring->read(100, c); });
    ring.reset();  // unmap before the socket goes
    close(fd);
}

// The capture's own reader (batched reads), counting instead of reassembling.
void BM_BareBatched(benchmark::State& state) {
    XimgCapture capture;
    if (!capture.open(env("REELBAY_TESTNET_CLIENT_IFACE"))) {
        state.SkipWithError("cannot open the capture");
        return;
    }
    measure_bare(
        state, "bare receiver, batched reads", capture.macHex(), capture.fd,
        [&] { capture.flush(); }, [&](Counter& c) { capture.read(c, 100); });
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!std::getenv("REELBAY_TESTNET")) {
        std::fprintf(stderr,
                     "fastpath_bench: run it inside the test network: "
                     "scripts/testnet.sh run %s\n",
                     argv[0]);
        return 2;
    }
    const std::string config = "/dev/shm/reelbay-fastpath-" + std::to_string(getpid()) + ".conf";
    std::ofstream(config) << kConfig;
    Station station(config);
    if (!station.ready()) {
        std::fprintf(stderr, "fastpath_bench: the station did not start\n");
        return 1;
    }
    set_station_ip(env("REELBAY_TESTNET_STATION_IP"));
    PhantomClipDetails d{};
    if (phantom_refresh_clips() < 1 || phantom_get_clip_details(0, &d) != 0) {
        std::fprintf(stderr, "fastpath_bench: cannot read the station's take\n");
        return 1;
    }
    g_take = {d.firstFrame, d.lastFrame, uint64_t{d.width} * d.height * 5 / 4};

    // Interleaved, so that a busy machine hurts all three alike.
    for (int round = 0; round < 3; ++round) {
        const std::string r = "/round:" + std::to_string(round + 1);
        benchmark::RegisterBenchmark(("BareBatched" + r).c_str(), BM_BareBatched)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("FastDownload" + r).c_str(), BM_FastDownload)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BareRing" + r).c_str(), BM_BareRing)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(config);

    std::printf("\nTake: %.0f MB (%lld frames of %llu bytes), batches of %d frames\n",
                g_take.bytes() / 1e6, static_cast<long long>(g_take.last - g_take.first + 1),
                static_cast<unsigned long long>(g_take.frameBytes), kBatch);
    for (const auto& [name, f] : g_figures) {
        std::printf("  %-46s %8.1f MB/s  %6.2f CPU s/GB  (mean of %d)\n", name.c_str(),
                    f.mbps / f.runs, f.cpuPerGb / f.runs, f.runs);
    }
    const auto dl = g_figures.find("download (reassembly, .cine on tmpfs)");
    const auto bare = g_figures.find("bare receiver, batched reads");
    if (dl != g_figures.end() && bare != g_figures.end()) {
        std::printf(
            "  download / bare receiver (batched reads): %.0f %%\n",
            100.0 * (dl->second.mbps / dl->second.runs) / (bare->second.mbps / bare->second.runs));
    }
    return 0;
}
