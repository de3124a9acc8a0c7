// How long the station search takes on the test network (station at 172.16.18.212 on the
// client's /24), run by scripts/bench_discovery.sh inside scripts/testnet.sh:
//   - phantom_auto_discover with an empty neighbour table (found by the /24 sweep),
//   - phantom_auto_discover with the station in the neighbour table,
//   - phantom_auto_discover given the station's address as hint,
//   - phantom_find_on_link on the client's port (station on its own /24).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "PhantomBridge.h"
#include "bench_support.h"
#include "link/station_state.h"

namespace {

using benchsupport::env;

// reelbay-station in the test network's station namespace.
class Station {
  public:
    Station()
        : process_(benchsupport::in_netns(env("REELBAY_TESTNET_STATION_NS"),
                                          {"--bind", env("REELBAY_TESTNET_STATION_IP")}),
                   10000) {}
    bool ready() const { return process_.ready(); }

  private:
    benchsupport::StationProcess process_;
};

void flush_neighbours() {
    const std::string cmd =
        std::string("ip neigh flush dev ") + env("REELBAY_TESTNET_CLIENT_IFACE") + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "neighbour flush failed\n");
}

void check_found(benchmark::State& state, int result, const char* address) {
    if (result != 0 || std::string(address) != env("REELBAY_TESTNET_STATION_IP")) {
        state.SkipWithError("station not found");
    }
}

void BM_SweepFindsStation(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        flush_neighbours();
        state.ResumeTiming();
        PhantomDevice device{};
        check_found(state, phantom_auto_discover(nullptr, &device), device.ipAddress);
    }
}
BENCHMARK(BM_SweepFindsStation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_NeighbourTableFindsStation(benchmark::State& state) {
    PhantomDevice warm{};
    phantom_auto_discover(nullptr, &warm);  // the station is now in the neighbour table
    for (auto _ : state) {
        PhantomDevice device{};
        check_found(state, phantom_auto_discover(nullptr, &device), device.ipAddress);
    }
}
BENCHMARK(BM_NeighbourTableFindsStation)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_HintFindsStation(benchmark::State& state) {
    for (auto _ : state) {
        PhantomDevice device{};
        check_found(state, phantom_auto_discover(env("REELBAY_TESTNET_STATION_IP"), &device),
                    device.ipAddress);
    }
}
BENCHMARK(BM_HintFindsStation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FindOnLinkOwnSlash24(benchmark::State& state) {
    for (auto _ : state) {
        char out[32] = "";
        uint32_t local = 0;
        check_found(
            state,
            phantom_find_on_link(env("REELBAY_TESTNET_CLIENT_IFACE"), out, sizeof out, &local),
            out);
    }
}
BENCHMARK(BM_FindOnLinkOwnSlash24)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (std::string(env("REELBAY_TESTNET")) != "1") {
        std::fprintf(stderr,
                     "discovery_bench: run inside the test network "
                     "(scripts/bench_discovery.sh)\n");
        return 2;
    }
    Station station;
    if (!station.ready()) {
        std::fprintf(stderr, "discovery_bench: the station did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
