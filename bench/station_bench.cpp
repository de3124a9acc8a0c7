// How fast the simulated station can feed frames: drawing a frame of each built-in take
// next to a memcpy of the same bytes, and "img" payload over loopback TCP from a running
// reelbay-station, unlimited and with the 17 MB/s limit of a real station.
//
//   station_bench [--benchmark_filter=...]
//
// After the runs it prints MB/s per take for drawing and copying, and the ratio of each to
// the 350 MB/s the raw-Ethernet path needs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "link/ph16.h"
#include "scene.h"
#include "take_definition.h"

namespace {

// The throughput the raw-Ethernet path needs. The summary divides each draw rate by it, so 700
// MB/s of drawing prints as 2.00.
constexpr double kFastPathBytesPerSec = 350e6;

// Built on the first call and shared by every benchmark and by main, so registration and the runs
// index the same list of takes.
const station::StationSpec& spec() {
    static const station::StationSpec s = station::default_station_spec();
    return s;
}

// Renders successive frames of one take into a single reused buffer, stepping from firstFrame to
// lastFrame and then back to firstFrame, so every frame of the take is drawn in turn.
void BM_Draw(benchmark::State& state, size_t takeIndex) {
    const station::TakeSpec& take = spec().takes[takeIndex];
    const station::Scene scene(take);
    std::vector<uint8_t> frame(scene.frame_bytes());
    int64_t f = take.firstFrame;
    for (auto _ : state) {
        scene.render_p10(f, frame.data());
        benchmark::DoNotOptimize(frame.data());
        f = f == take.lastFrame ? take.firstFrame : f + 1;
    }
    // Each iteration counts one whole frame; the library turns this into the bytes_per_second
    // counter that RateReporter collects.
    state.SetBytesProcessed(state.iterations() * int64_t(frame.size()));
}

void BM_Copy(benchmark::State& state, size_t takeIndex) {
    const uint64_t bytes = spec().takes[takeIndex].frame_bytes();
    // The source is filled so its pages are touched before timing, and ClobberMemory below keeps
    // copies that nothing reads from being dropped.
    std::vector<uint8_t> from(bytes, 0x5a), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}

// A station process on a loopback address of its own.
class Station {
  public:
    explicit Station(const std::vector<std::string>& extra)
        : address_("127.77." + std::to_string((getpid() >> 8) & 0xff) + "." +
                   std::to_string(2 + getpid() % 250)),
          process_(command(address_, extra)) {}
    bool ready() const { return process_.ready(); }
    const std::string& address() const { return address_; }

  private:
    static std::vector<std::string> command(const std::string& address,
                                            const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {REELBAY_STATION_BIN, "--bind", address};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    std::string address_;
    benchsupport::StationProcess process_;
};

// Starts a fresh station per run, adding --rate-limit 17 when limited. Each iteration requests a
// batch of frames of the first take over the command connection and counts it only once all of its
// bytes have arrived on the data connection.
void BM_ImgTcp(benchmark::State& state, bool limited) {
    Station station(limited ? std::vector<std::string>{"--rate-limit", "17"}
                            : std::vector<std::string>{});
    if (!station.ready()) {
        state.SkipWithError("reelbay-station did not start");
        return;
    }
    const int cmd = tcp_connect(station.address().c_str(), kPh16Port, 10);
    const int data = tcp_connect(station.address().c_str(), kDataPort, 60);
    const int size = 8 * 1024 * 1024;
    setsockopt(data, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // attach names the data connection's local port, so the station knows which connection carries
    // payload. The reply must begin with Ok! for the run to go on.
    getsockname(data, reinterpret_cast<sockaddr*>(&local), &len);
    std::string reply;
    if (!ph16_command(cmd, "attach {port:" + std::to_string(ntohs(local.sin_port)) + "}", reply) ||
        reply.rfind("Ok!", 0) != 0) {
        state.SkipWithError("attach failed");
        close(cmd);
        close(data);
        return;
    }
    const station::TakeSpec& take = spec().takes[0];
    const int batch = limited ? 2 : 16;
    std::vector<uint8_t> buffer(take.frame_bytes() * uint64_t(batch));
    int64_t start = take.firstFrame;
    for (auto _ : state) {
        // Wraps before a batch would run past the take. For example, with frames 0..119 and a
        // batch of 16, the starts are 0, 16, ..., 96 and then 0 again, since 112+15 exceeds 119.
        if (start + batch - 1 > take.lastFrame) start = take.firstFrame;
        ph16_command(cmd,
                     "img {cine:0, start:" + std::to_string(start) +
                         ", cnt:" + std::to_string(batch) + ", fmt:P10, from:mag}",
                     reply);
        size_t got = 0;
        // recv may return any part of the payload, so the loop collects until the buffer is full.
        // A zero return (peer closed) or an error ends the loop early, and the run is then marked
        // as failed.
        while (got < buffer.size()) {
            const ssize_t n = recv(data, buffer.data() + got, buffer.size() - got, 0);
            if (n <= 0) break;
            got += size_t(n);
        }
        if (got != buffer.size()) {
            state.SkipWithError("short payload");
            break;
        }
        start += batch;
    }
    state.SetBytesProcessed(state.iterations() * int64_t(buffer.size()));
    close(cmd);
    close(data);
}

class RateReporter : public benchmark::ConsoleReporter {
  public:
    // Prints as usual, then keeps the bytes_per_second counter of each plain iteration run.
    // Aggregates and runs with no iterations, such as skipped ones, are left out.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            const auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end()) continue;
            std::string name = r.benchmark_name();
            // UseRealTime appends /real_time to the name, and it is cut so keys match the
            // draw/<take> names main looks up. A name without the suffix is kept whole, because
            // rfind then returns npos.
            name = name.substr(0, name.rfind("/real_time"));
            rates[name] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    for (size_t t = 0; t < spec().takes.size(); ++t) {
        const std::string name = spec().takes[t].name;
        // Registered before Initialize so --benchmark_filter applies to these names, which also
        // serve as the keys main reads back from the reporter.
        benchmark::RegisterBenchmark(("draw/" + name).c_str(), BM_Draw, t)->UseRealTime();
        benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), BM_Copy, t)->UseRealTime();
    }
    benchmark::RegisterBenchmark("img_tcp/unlimited", BM_ImgTcp, false)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("img_tcp/17MBps", BM_ImgTcp, true)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nMB/s (10^6 bytes) and share of the %.0f MB/s the fast path needs:\n",
                kFastPathBytesPerSec / 1e6);
    for (const auto& take : spec().takes) {
        const auto draw = reporter.rates.find("draw/" + take.name);
        const auto copy = reporter.rates.find("memcpy/" + take.name);
        // A take that was filtered out or skipped has no rate, so it is left out of the table.
        if (draw == reporter.rates.end() || copy == reporter.rates.end()) continue;
        std::printf(
            "  %-9s %5ux%-4u draw %8.0f  memcpy %8.0f  draw/needed %5.2f  draw/memcpy %.3f\n",
            take.name.c_str(), take.width, take.height, draw->second / 1e6, copy->second / 1e6,
            draw->second / kFastPathBytesPerSec, draw->second / copy->second);
    }
    for (const char* name : {"img_tcp/unlimited", "img_tcp/17MBps"}) {
        const auto r = reporter.rates.find(name);
        if (r != reporter.rates.end()) std::printf("  %-18s %8.1f MB/s\n", name, r->second / 1e6);
    }
    return 0;
}
