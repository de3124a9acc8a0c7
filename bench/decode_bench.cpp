// Frame decoding speed: player_decode of a colour frame on one thread and on all threads,
// each next to a memcpy of the same input and output bytes in the same run.
//
//   decode_bench [--benchmark_filter=...]
//
// After the runs it prints frames per second and the decode / memcpy time ratio per size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "image/decode.h"
#include "image/geometry.h"
#include "image/look.h"
#include "image/player.h"
#include "scene.h"
#include "take_spec.h"

namespace {

struct Size {
    uint32_t width, height;
};
constexpr Size kSizes[] = {{4096, 2304}, {2048, 1080}};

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
    std::unique_ptr<Player> player;
    std::vector<uint8_t> src, dst, copyIn, copyOut;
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

void BM_Decode(benchmark::State& state, int size, int threads) {
    Fixture& f = fixture(size);
    FrameDecode frame;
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
        benchmark::RegisterBenchmark(("decode/" + size + "/threads:1").c_str(), BM_Decode, s, 1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("decode/" + size + "/threads:all").c_str(), BM_Decode, s, 0)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%u hardware threads; decode time / memcpy time of the same bytes:\n", cores);
    for (int s = 0; s < 2; ++s) {
        const std::string size = size_name(s);
        const auto copy = reporter.seconds.find("memcpy/" + size);
        if (copy == reporter.seconds.end()) continue;
        for (const char* t : {"1", "all"}) {
            const auto dec = reporter.seconds.find("decode/" + size + "/threads:" + t);
            if (dec == reporter.seconds.end()) continue;
            std::printf("  %-10s threads %-3s  %8.1f fps   memcpy %8.1f fps   ratio %.2f\n",
                        size.c_str(), t, 1.0 / dec->second, 1.0 / copy->second,
                        dec->second / copy->second);
        }
    }
    return 0;
}
