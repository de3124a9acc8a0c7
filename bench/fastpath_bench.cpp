// The raw-Ethernet fast path across the namespaced test network: a whole download of a
// long take from reelbay-station into tmpfs (frames put together in a batch buffer written
// once per batch, or straight in the file's mapped pages), next to bare receivers that
// only count the packets of the same stream (same station, same batches of 16 frames):
// one with batched reads of a plain packet socket (recvmmsg), one with a TPACKET_V3
// receive ring sized like the capture's; and the download once more through the capture
// helper, as a process without CAP_NET_RAW receives (the helper's kernel ring, its shared
// ring, then the same reassembly).
//
//   scripts/testnet.sh run build/bench/fastpath_bench [--benchmark_filter=...]
//   scripts/testnet.sh run build/bench/fastpath_bench --loss [--tcp-limit MBPS] [--rounds N]
//                                                         [--only NAME-PART]
//
// After the runs it prints MB/s (10^6 bytes) and client CPU seconds per GB (10^9 bytes)
// of each, and the download's share of the batched receiver's rate.
// With --loss it downloads a take through each of the station's stream faults (uniform
// loss of 0.1, 1 and 5 %, runs of 50 lost packets at 0.2 %, reordering in windows of 16
// with 1 % duplicates) and over TCP alone, checks every file against the TCP one, and
// prints each rate as a share of the lossless one; --tcp-limit slows the station's TCP
// to a real station's pace.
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
#include "link/interfaces.h"
#include "link/ph16.h"
#include "link/station_state.h"
#include "platform/netcap_client.h"
#include "platform/packet_batch.h"
#include "platform/packet_ring.h"
#include "platform/packet_socket.h"
#include "transfer/download.h"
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

// The take of the --loss table: 1280 x 800, 400 frames, 512 MB.
constexpr const char* kLossConfig =
    "[take]\n"
    "name = Lossy\n"
    "res = 1280 x 800\n"
    "firstfr = 0\n"
    "lastfr = 399\n"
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

// Downloads take 0 into tmpfs; false (error set) when it failed or missed the fast path.
bool download_once(const std::string& path, double& seconds, double& cpu, std::string& error) {
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t r = phantom_download_clip(0, path.c_str(), nullptr);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu = cpu_seconds() - cpu0;
    if (r != 0) {
        error = "download failed (" + std::to_string(r) + ")";
        return false;
    }
    return true;
}

// The download's labels, as the summary names them.
constexpr const char* kDownloadLabel = "download, batch buffer + one write a batch";
constexpr const char* kFilePagesLabel = "download, straight into the file's pages";
constexpr const char* kHelperLabel = "download through the capture helper";
constexpr const char* kHelperBareLabel = "bare receiver, through the capture helper";

template <FramePlacement placement, bool throughHelper = false>
void BM_FastDownload(benchmark::State& state) {
    const std::string dir = "/dev/shm/reelbay-fastpath-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    set_frame_placement(placement);
    // As a process without CAP_NET_RAW: the helper receives, the frames come through its
    // shared ring.
    platform::netcap_set_always(throughHelper);
    const char* label = throughHelper                              ? kHelperLabel
                        : placement == FramePlacement::BatchBuffer ? kDownloadLabel
                                                                   : kFilePagesLabel;
    for (auto _ : state) {
        const std::string path = dir + "/take.cine";
        double seconds = 0, cpu = 0;
        std::string error;
        if (!download_once(path, seconds, cpu, error) || phantom_last_transfer_fast() != 1) {
            state.SkipWithError("download failed or did not use the fast path");
            break;
        }
        record(state, label, g_take.bytes(), seconds, cpu);
        const DownloadStats stats = last_download_stats();
        state.counters["retried"] = stats.retried;
        state.counters["tcp"] = stats.tcp;
        state.counters["ring_drops"] = stats.drops;
        std::filesystem::remove(path);
    }
    set_frame_placement(FramePlacement::BatchBuffer);
    platform::netcap_set_always(false);
    std::filesystem::remove_all(dir);
}

// A receive ring sized like the download's capture (room for a batch burst and more).
void BM_BareRing(benchmark::State& state) {
    XimgCapture capture;
    if (!capture.open(env("REELBAY_TESTNET_CLIENT_IFACE"), kBatch * g_take.frameBytes) ||
        !capture.ring) {
        state.SkipWithError("cannot open the capture with a receive ring");
        return;
    }
    measure_bare(
        state, "bare receiver, receive ring", capture.macHex(), capture.fd,
        [&] { capture.flush(); }, [&](Counter& c) { capture.read(c, 100); });
}

// The capture helper's frames as a process without CAP_NET_RAW gets them: its kernel
// ring, copied into the shared ring, read from there.
void BM_HelperBare(benchmark::State& state) {
    const std::string iface = env("REELBAY_TESTNET_CLIENT_IFACE");
    uint8_t mac[6] = {};
    auto channel = platform::netcap_open_channel(iface, kXimgEtherType, 64 << 20);
    if (!channel || !iface_mac(iface.c_str(), mac)) {
        state.SkipWithError("cannot start the capture helper");
        return;
    }
    char macHex[13];
    std::snprintf(macHex, sizeof macHex, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    measure_bare(
        state, kHelperBareLabel, macHex, -1, [&] { channel->flush(); },
        [&](Counter& c) { channel->read(100, c); });
    state.counters["socket_drops"] = static_cast<double>(channel->drops());
}

// Batched reads (recvmmsg, 256 frames a call) of a plain packet socket with a 16 MiB
// receive buffer: the fastest receiver without a ring.
void BM_BareBatched(benchmark::State& state) {
    const std::string iface = env("REELBAY_TESTNET_CLIENT_IFACE");
    uint8_t mac[6] = {};
    const int fd = platform::open_packet_socket(iface, kXimgEtherType, 16 << 20);
    if (fd < 0 || !iface_mac(iface.c_str(), mac)) {
        state.SkipWithError("cannot open the packet socket");
        if (fd >= 0) close(fd);
        return;
    }
    char macHex[13];
    std::snprintf(macHex, sizeof macHex, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    timeval timeout{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    platform::PacketBatchReader reader(9216);
    measure_bare(
        state, "bare receiver, batched reads", macHex, fd,
        [&] { platform::drain_packet_socket(fd); }, [&](Counter& c) { reader.read(fd, c); });
    close(fd);
}

// --loss: one download per stream fault, side by side with TCP alone.
struct LossCase {
    const char* name;
    std::vector<std::string> faults;  // --ximg-fault knobs
    bool tcpOnly = false;
};

struct LossFigures {
    double mbps = 0, cpuPerGb = 0;
    uint64_t retried = 0, tcp = 0, drops = 0;
    int tcpRest = 0, runs = 0, exact = 0;
};

bool same_file(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    for (;;) {
        x.read(p.data(), p.size());
        y.read(q.data(), q.size());
        if (x.gcount() != y.gcount()) return false;
        if (!std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
        if (x.gcount() == 0) return x.eof() && y.eof();
    }
}

int run_loss_table(const std::string& config, const std::string& tcpLimit, int rounds,
                   const std::string& only) {
    const LossCase cases[] = {
        {"TCP only", {}, true},
        {"no loss", {}},
        {"uniform loss 0.1 %", {"dropFraction=0.001"}},
        {"uniform loss 1 %", {"dropFraction=0.01"}},
        {"uniform loss 5 %", {"dropFraction=0.05"}},
        {"runs of 50 lost, 0.2 % in all", {"dropFraction=0.002", "dropBurst=50"}},
        {"reordered in 16s, 1 % duplicated", {"reorderWindow=16", "duplicateFraction=0.01"}},
    };
    const std::string dir = "/dev/shm/reelbay-fastpath-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string reference = dir + "/tcp.cine";
    std::map<std::string, LossFigures> figures;
    for (int round = 0; round < rounds; ++round) {
        int seed = 1000 * (round + 1);
        for (const LossCase& c : cases) {
            if (!c.tcpOnly && !only.empty() &&
                std::string(c.name).find(only) == std::string::npos) {
                continue;
            }
            std::vector<std::string> args = {"--bind", env("REELBAY_TESTNET_STATION_IP"),
                                             "--config", config};
            if (!c.tcpOnly) {
                args.push_back("--iface");
                args.push_back(env("REELBAY_TESTNET_STATION_IFACE"));
            }
            if (!tcpLimit.empty()) {
                args.push_back("--rate-limit");
                args.push_back(tcpLimit);
            }
            for (const auto& f : c.faults) {
                args.push_back("--ximg-fault");
                args.push_back(f);
            }
            args.push_back("--ximg-fault");
            args.push_back("seed=" + std::to_string(++seed));
            benchsupport::StationProcess station(
                benchsupport::in_netns(env("REELBAY_TESTNET_STATION_NS"), args), 10000);
            if (!station.ready() || phantom_refresh_clips() < 1) {
                std::fprintf(stderr, "fastpath_bench: the station did not start for '%s'\n",
                             c.name);
                return 1;
            }
            // TCP alone: the capture finds no interface to open.
            if (c.tcpOnly) setenv("REELBAY_INTERFACES", "no-such-interface", 1);
            const std::string path = c.tcpOnly ? reference : dir + "/take.cine";
            double seconds = 0, cpu = 0;
            std::string error;
            const bool ok = download_once(path, seconds, cpu, error);
            if (c.tcpOnly) unsetenv("REELBAY_INTERFACES");
            if (!ok || (c.tcpOnly == (phantom_last_transfer_fast() == 1))) {
                std::fprintf(stderr, "fastpath_bench: '%s': %s\n", c.name,
                             ok ? "wrong path used" : error.c_str());
                return 1;
            }
            LossFigures& f = figures[c.name];
            const DownloadStats stats = last_download_stats();
            f.mbps += g_take.bytes() / seconds / 1e6;
            f.cpuPerGb += cpu / (g_take.bytes() / 1e9);
            f.retried += stats.retried;
            f.tcp += stats.tcp;
            f.drops += stats.drops;
            f.tcpRest += stats.tcpRest;
            f.exact += c.tcpOnly || same_file(path, reference);
            ++f.runs;
            std::printf(
                "  round %d  %-36s %8.1f MB/s  %5.2f CPU s/GB  retried %4llu  TCP %4llu%s\n",
                round + 1, c.name, g_take.bytes() / seconds / 1e6, cpu / (g_take.bytes() / 1e9),
                static_cast<unsigned long long>(stats.retried),
                static_cast<unsigned long long>(stats.tcp),
                stats.tcpRest ? "  (rest over TCP)" : "");
            std::fflush(stdout);
            if (!c.tcpOnly) std::filesystem::remove(path);
        }
    }
    std::filesystem::remove_all(dir);

    const double lossless = figures.count("no loss")
                                ? figures["no loss"].mbps / figures["no loss"].runs
                                : figures["TCP only"].mbps / figures["TCP only"].runs;
    std::printf("\nTake: %.0f MB (%lld frames of %llu bytes), %d rounds, station TCP %s\n",
                g_take.bytes() / 1e6, static_cast<long long>(g_take.last - g_take.first + 1),
                static_cast<unsigned long long>(g_take.frameBytes), rounds,
                tcpLimit.empty() ? "unlimited" : (tcpLimit + " MB/s").c_str());
    std::printf("  %-36s %10s %9s %11s %8s %6s %9s %6s\n", "stream", "MB/s", "of lossless",
                "CPU s/GB", "retried", "TCP", "rest TCP", "exact");
    for (const LossCase& c : cases) {
        if (!figures.count(c.name)) continue;
        const LossFigures& f = figures[c.name];
        const double mbps = f.mbps / f.runs;
        std::printf("  %-36s %10.1f %8.0f %% %11.2f %8llu %6llu %6d/%d %4d/%d\n", c.name, mbps,
                    100.0 * mbps / lossless, f.cpuPerGb / f.runs,
                    static_cast<unsigned long long>(f.retried),
                    static_cast<unsigned long long>(f.tcp), f.tcpRest, f.runs, f.exact, f.runs);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Our own options first; the rest is Google Benchmark's.
    bool loss = false;
    std::string tcpLimit;
    int rounds = 2;
    std::string only;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--loss") {
            loss = true;
        } else if (a == "--tcp-limit" && i + 1 < argc) {
            tcpLimit = argv[++i];
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    benchmark::Initialize(&argc, argv);
    if (!std::getenv("REELBAY_TESTNET")) {
        std::fprintf(stderr,
                     "fastpath_bench: run it inside the test network: "
                     "scripts/testnet.sh run %s\n",
                     argv[0]);
        return 2;
    }
    const std::string config = "/dev/shm/reelbay-fastpath-" + std::to_string(getpid()) + ".conf";
    std::ofstream(config) << (loss ? kLossConfig : kConfig);
    {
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
        if (!loss) {
            // Interleaved, so that a busy machine hurts all alike.
            for (int round = 0; round < 3; ++round) {
                const std::string r = "/round:" + std::to_string(round + 1);
                benchmark::RegisterBenchmark(("BareBatched" + r).c_str(), BM_BareBatched)
                    ->Iterations(1)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("FastDownload" + r).c_str(),
                                             BM_FastDownload<FramePlacement::BatchBuffer>)
                    ->Iterations(1)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("FastDownloadFilePages" + r).c_str(),
                                             BM_FastDownload<FramePlacement::FilePages>)
                    ->Iterations(1)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("BareRing" + r).c_str(), BM_BareRing)
                    ->Iterations(1)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("HelperBare" + r).c_str(), BM_HelperBare)
                    ->Iterations(1)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("HelperDownload" + r).c_str(),
                                             BM_FastDownload<FramePlacement::BatchBuffer, true>)
                    ->Iterations(1)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
        }
    }
    if (loss) {
        const int r = run_loss_table(config, tcpLimit, rounds, only);
        std::filesystem::remove(config);
        return r;
    }
    std::filesystem::remove(config);

    std::printf("\nTake: %.0f MB (%lld frames of %llu bytes), batches of %d frames\n",
                g_take.bytes() / 1e6, static_cast<long long>(g_take.last - g_take.first + 1),
                static_cast<unsigned long long>(g_take.frameBytes), kBatch);
    for (const auto& [name, f] : g_figures) {
        std::printf("  %-46s %8.1f MB/s  %6.2f CPU s/GB  (mean of %d)\n", name.c_str(),
                    f.mbps / f.runs, f.cpuPerGb / f.runs, f.runs);
    }
    const auto bare = g_figures.find("bare receiver, batched reads");
    for (const char* label : {kDownloadLabel, kFilePagesLabel, kHelperLabel, kHelperBareLabel}) {
        const auto dl = g_figures.find(label);
        if (dl != g_figures.end() && bare != g_figures.end()) {
            std::printf("  %s / bare receiver (batched reads): %.0f %%\n", label,
                        100.0 * (dl->second.mbps / dl->second.runs) /
                            (bare->second.mbps / bare->second.runs));
        }
    }
    return 0;
}
