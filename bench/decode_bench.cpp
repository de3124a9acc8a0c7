// Frame decoding speed: player_decode of a colour frame on one thread and on all threads,
// each next to a memcpy of the same input and output bytes in the same run; and the
// full-resolution decode (demosaic and look, 8-bit RGBA and 16-bit RGB) of the largest
// frame on two threads, next to a memcpy of its input and output bytes.
//
//   decode_bench [--benchmark_filter=...]
//
// After the runs it prints frames per second and the decode / memcpy time ratio per size.
//
// Run inside the test network (scripts/testnet.sh run build/bench/decode_bench) it also
// measures the playback engine end to end: 8-frame phantom_player_read calls on a
// 2048x1080 take served by reelbay-station, over the raw-Ethernet path and over TCP.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PhantomBridge.h"
#include "bench_support.h"
#include "image/decode.h"
#include "image/decode_full.h"
#include "image/geometry.h"
#include "image/look.h"
#include "image/player.h"
#include "link/station_state.h"
#include "scene.h"
#include "take_definition.h"

namespace {

struct Size {
    uint32_t width, height;
};
constexpr Size kSizes[] = {{4096, 2304}, {2048, 1080}};

constexpr std::pair<const char*, DecodeKernel> kKernels[] = {{"avx512", DecodeKernel::Avx512},
                                                             {"avx2", DecodeKernel::Avx2},
                                                             {"portable", DecodeKernel::Portable}};

// A player set up as phantom_player_open would for a colour take of the given size with
// the splash look (colour matrix, gamma 2.2), and one frame of the station's scene.
struct Fixture {
    explicit Fixture(Size size) {
        station::TakeSpec take = station::default_station_spec().takes.at(0);
        take.width = size.width;
        take.height = size.height;
        take.leaves.erase(
            std::remove_if(take.leaves.begin(), take.leaves.end(),
                           [](const auto& l) { return l.first.rfind("meta.", 0) == 0; }),
            take.leaves.end());
        player = std::make_unique<Player>();
        player->details.width = size.width;
        player->details.height = size.height;
        player->cfa = take.cfa;
        player->geometry = decode_geometry(size.width, size.height, 0, 0, 0, 0);
        player->frameBytes = take.frame_bytes();
        read_look(player->look, [&](const char* name) { return take.look_value(name); });
        src.resize(player->frameBytes);
        station::render_frame_p10(take, 10, src.data());
        dst.resize(static_cast<size_t>(player->geometry.outW) * player->geometry.outH * 4);
        copyIn.resize(src.size());
        copyOut.resize(dst.size());
    }
    // The full-resolution pictures and their copies, made on first use.
    void ensure_full() {
        if (!full.empty()) return;
        fullGeometry =
            decode_geometry_full(player->details.width, player->details.height, 0, 0, 0, 0);
        const size_t pixels = static_cast<size_t>(fullGeometry.outW) * fullGeometry.outH;
        full.resize(pixels * 4);
        full16.resize(pixels * 3);
        copyFull.resize(full16.size() * 2);
    }
    FrameDecode full_decode(DecodeKernel kernel) {
        ensure_full();
        FrameDecode frame;
        frame.kernel = kernel;
        frame.width = player->details.width;
        frame.frameBytes = player->frameBytes;
        frame.geometry = fullGeometry;
        frame.cfa = player->cfa;
        frame.look = &player->look;
        return frame;
    }
    std::unique_ptr<Player> player;
    std::vector<uint8_t> src, dst, copyIn, copyOut;
    DecodeGeometry fullGeometry;
    std::vector<uint8_t> full, copyFull;
    std::vector<uint16_t> full16;
};

Fixture& fixture(int index) {
    static std::map<int, std::unique_ptr<Fixture>> all;
    auto& f = all[index];
    if (!f) f = std::make_unique<Fixture>(kSizes[index]);
    return *f;
}

std::string size_name(int index) {
    return std::to_string(kSizes[index].width) + "x" + std::to_string(kSizes[index].height);
}

void BM_Decode(benchmark::State& state, int size, int threads, DecodeKernel kernel) {
    Fixture& f = fixture(size);
    FrameDecode frame;
    frame.kernel = kernel;
    frame.width = f.player->details.width;
    frame.frameBytes = f.player->frameBytes;
    frame.geometry = f.player->geometry;
    frame.cfa = f.player->cfa;
    frame.look = &f.player->look;
    for (auto _ : state) {
        if (threads == 0) {
            player_decode(*f.player, f.src.data(), f.dst.data());  // the engine's own call
        } else {
            decode_frame(frame, f.src.data(), f.dst.data(), threads);
        }
        benchmark::DoNotOptimize(f.dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The same input and output bytes moved by memcpy: the floor any decoder is compared with.
void BM_Memcpy(benchmark::State& state, int size) {
    Fixture& f = fixture(size);
    for (auto _ : state) {
        std::memcpy(f.copyIn.data(), f.src.data(), f.src.size());
        std::memcpy(f.copyOut.data(), f.dst.data(), f.dst.size());
        benchmark::DoNotOptimize(f.copyIn.data());
        benchmark::DoNotOptimize(f.copyOut.data());
        benchmark::ClobberMemory();
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Full-resolution decode on `threads` threads: 8-bit RGBA, or 16-bit RGB.
void BM_DecodeFull(benchmark::State& state, int size, int threads, DecodeKernel kernel,
                   bool sixteen) {
    Fixture& f = fixture(size);
    const FrameDecode frame = f.full_decode(kernel);
    for (auto _ : state) {
        const bool done =
            sixteen ? decode_frame_full16(frame, f.src.data(), f.full16.data(), 3, threads)
                    : decode_frame_full(frame, f.src.data(), f.full.data(), threads);
        if (!done) {
            state.SkipWithError("decode_frame_full refused the frame");
            break;
        }
        benchmark::DoNotOptimize(f.full.data());
        benchmark::DoNotOptimize(f.full16.data());
        benchmark::ClobberMemory();
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The full-resolution decode's input and output bytes moved by memcpy.
void BM_MemcpyFull(benchmark::State& state, int size, bool sixteen) {
    Fixture& f = fixture(size);
    f.ensure_full();
    const uint8_t* out =
        sixteen ? reinterpret_cast<const uint8_t*>(f.full16.data()) : f.full.data();
    const size_t outBytes = sixteen ? f.full16.size() * 2 : f.full.size();
    for (auto _ : state) {
        std::memcpy(f.copyIn.data(), f.src.data(), f.src.size());
        std::memcpy(f.copyFull.data(), out, outBytes);
        benchmark::DoNotOptimize(f.copyIn.data());
        benchmark::DoNotOptimize(f.copyFull.data());
        benchmark::ClobberMemory();
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// reelbay-station in the test network's station namespace, for the end-to-end runs.
class NamespacedStation {
  public:
    NamespacedStation() {
        const char* ns = std::getenv("REELBAY_TESTNET_STATION_NS");
        const char* ip = std::getenv("REELBAY_TESTNET_STATION_IP");
        const char* iface = std::getenv("REELBAY_TESTNET_STATION_IFACE");
        if (!ns || !ip || !iface) return;
        const std::string config =
            "/tmp/reelbay-decode-bench-" + std::to_string(getpid()) + ".conf";
        std::ofstream(config) << "[station]\nbuiltin-takes = no\n[take]\nname = Bench\n"
                                 "res = 2048 x 1080\nfirstfr = 0\nlastfr = 399\ninfo.cfa = 4\n"
                                 "adj.wbred = 1.42\nadj.wbblue = 1.78\nadj.gamma = 2.2\n";
        process_ = std::make_unique<benchsupport::StationProcess>(
            benchsupport::in_netns(ns, {"--bind", ip, "--iface", iface, "--config", config}));
        set_station_ip(ip);
        ready_ = process_->ready() && phantom_refresh_clips() == 1;
    }
    bool ready() const { return ready_; }

  private:
    std::unique_ptr<benchsupport::StationProcess> process_;
    bool ready_ = false;
};

// 8-frame reads through the playback engine, fetch and decode, from frame 0 on (wrapping).
void BM_PlayerRead(benchmark::State& state, bool fast) {
    static NamespacedStation station;
    if (!station.ready()) {
        state.SkipWithError("no station in the test network");
        return;
    }
    // Without an interface the capture cannot open and every frame comes over TCP.
    const char* saved = std::getenv("REELBAY_INTERFACES");
    const std::string keep = saved ? saved : "";
    if (!fast) setenv("REELBAY_INTERFACES", "", 1);
    uint32_t w = 0, h = 0;
    const int32_t opened = phantom_player_open(0, &w, &h);
    if (!fast) setenv("REELBAY_INTERFACES", keep.c_str(), 1);
    if (opened != 0) {
        state.SkipWithError("phantom_player_open failed");
        return;
    }
    std::vector<uint8_t> out(size_t{w} * h * 4 * 8);
    int64_t frame = 0, frames = 0;
    for (auto _ : state) {
        const int32_t got =
            phantom_player_read(frame, 8, out.data(), static_cast<int64_t>(out.size()));
        if (got <= 0) {
            state.SkipWithError("phantom_player_read failed");
            break;
        }
        frames += got;
        frame = frame + 8 > 399 ? 0 : frame + 8;
    }
    phantom_player_close();
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// Collects each run's time per iteration (seconds) by name, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            std::string name = r.benchmark_name();
            name = name.substr(0, name.rfind("/real_time"));
            seconds[name] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        }
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (int s = 0; s < 2; ++s) {
        const std::string size = size_name(s);
        benchmark::RegisterBenchmark(("memcpy/" + size).c_str(), BM_Memcpy, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("decode/" + size + "/threads:1").c_str(), BM_Decode, s, 1,
                                     DecodeKernel::Best)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("decode/" + size + "/threads:all").c_str(), BM_Decode, s, 0,
                                     DecodeKernel::Best)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        // Each row kernel this processor runs, on one thread, for comparison.
        for (const auto& [name, kernel] : kKernels) {
            if (!decode_kernel_available(kernel)) continue;
            benchmark::RegisterBenchmark(("decode/" + size + "/threads:1/" + name).c_str(),
                                         BM_Decode, s, 1, kernel)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    // Full resolution, the largest frame, two threads: each kernel this processor runs; and
    // the best kernel on one thread, for the cost of a thread's share of the work.
    constexpr int kFullThreads = 2;
    const std::string full = size_name(0);
    for (bool sixteen : {false, true}) {
        const std::string kind = sixteen ? "full16" : "full";
        benchmark::RegisterBenchmark(("memcpy-" + kind + "/" + full).c_str(), BM_MemcpyFull, 0,
                                     sixteen)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (const auto& [name, kernel] : kKernels) {
            if (!decode_kernel_available(kernel)) continue;
            benchmark::RegisterBenchmark(
                ("decode-" + kind + "/" + full + "/threads:2/" + name).c_str(), BM_DecodeFull, 0,
                kFullThreads, kernel, sixteen)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        benchmark::RegisterBenchmark(("decode-" + kind + "/" + full + "/threads:1/best").c_str(),
                                     BM_DecodeFull, 0, 1, DecodeKernel::Best, sixteen)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    if (std::getenv("REELBAY_TESTNET")) {
        benchmark::RegisterBenchmark("player_read/2048x1080/8 frames/fast", BM_PlayerRead, true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(3.0);
        benchmark::RegisterBenchmark("player_read/2048x1080/8 frames/tcp", BM_PlayerRead, false)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(3.0);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%u hardware threads; decode time / memcpy time of the same bytes:\n", cores);
    for (int s = 0; s < 2; ++s) {
        const std::string size = size_name(s);
        const auto copy = reporter.seconds.find("memcpy/" + size);
        if (copy == reporter.seconds.end()) continue;
        std::vector<std::string> runs = {"1", "all"};
        for (const auto& [name, kernel] : kKernels)
            runs.push_back(std::string("1/") + name);
        for (const std::string& t : runs) {
            const auto dec = reporter.seconds.find("decode/" + size + "/threads:" + t);
            if (dec == reporter.seconds.end()) continue;
            std::printf("  %-10s threads %-10s  %8.1f fps   memcpy %8.1f fps   ratio %.2f\n",
                        size.c_str(), t.c_str(), 1.0 / dec->second, 1.0 / copy->second,
                        dec->second / copy->second);
        }
    }
    bool fullHeader = false;
    for (const char* kind : {"full", "full16"}) {
        const auto copy = reporter.seconds.find(std::string("memcpy-") + kind + "/" + full);
        if (copy == reporter.seconds.end()) continue;
        if (!fullHeader) {
            std::printf(
                "\nfull resolution, %s; decode time / memcpy time of its input and output "
                "bytes:\n",
                full.c_str());
            fullHeader = true;
        }
        std::vector<std::string> runs;
        for (const auto& [name, kernel] : kKernels)
            runs.push_back(std::string("threads:2/") + name);
        runs.push_back("threads:1/best");
        for (const std::string& run : runs) {
            const auto dec =
                reporter.seconds.find(std::string("decode-") + kind + "/" + full + "/" + run);
            if (dec == reporter.seconds.end()) continue;
            std::printf("  %-6s %-18s  %8.1f fps   memcpy %8.1f fps   ratio %.2f\n", kind,
                        run.c_str(), 1.0 / dec->second, 1.0 / copy->second,
                        dec->second / copy->second);
        }
    }
    return 0;
}
