// Exporting a take as a DNG sequence against a plain write of the same bytes, both to tmpfs
// in the same run: 100 frames of 2048 x 1152 read from a .cine file, one file per frame.
// The plain write creates the same number of files of the same sizes with write(2) from one
// buffer in memory. Prints plain / DNG speed; the target is at least 0.80. The export reads
// every frame from the .cine file as well: the kernel copies it from file to file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ReelbayCore.hpp"
#include "cine/take_fields.h"
#include "cine/writer.h"
#include "median_reporter.h"

namespace {

constexpr uint32_t kWidth = 2048;
constexpr uint32_t kHeight = 1152;
constexpr uint32_t kFrames = 100;
constexpr uint64_t kFrameBytes = uint64_t{kWidth} * kHeight * 5 / 4;

std::string bench_dir() {
    const char* dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/reelbay-bench-export-" + std::to_string(getpid());
}

std::string take_path() {
    return bench_dir() + "/Bench_Take01.cine";
}

bool write_bench_take() {
    std::filesystem::create_directories(bench_dir());
    cine::Setup s;
    s.width = kWidth;
    s.height = kHeight;
    s.cfa = 4;
    s.frameRate = 1000;
    s.firstImage = -50;
    s.imageCount = kFrames;
    s.cameraModel = "Phantom Bench";
    std::vector<uint8_t> frame(kFrameBytes);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    cine::Writer w;
    if (!w.open(take_path(), s, s.firstImage, kFrames, 1700000000, 0, true, true)) return false;
    for (uint32_t i = 0; i < kFrames; ++i)
        if (!w.append(frame.data(), 1700000000, i * 4294967u, 4294967u)) return false;
    return w.finish();
}

// The sizes of the DNG files an export of the take writes (measured once, before the runs).
std::vector<uint64_t>& dng_sizes() {
    static std::vector<uint64_t> sizes;
    return sizes;
}

bool measure_dng_sizes() {
    reelbay::ExportOptions o;
    o.input = take_path();
    o.folder = bench_dir() + "/sizes";
    o.format = reelbay::ExportFormat::Dng;
    o.timesCsv = false;
    reelbay::Export exporter(o);
    const reelbay::ExportResult r = exporter.run();
    for (const std::string& f : r.files)
        dng_sizes().push_back(std::filesystem::file_size(f));
    std::filesystem::remove_all(o.folder);
    return r.ok;
}

void BM_DngExport(benchmark::State& state) {
    const std::string out = bench_dir() + "/dng";
    uint64_t bytes = 0;
    for (auto _ : state) {
        reelbay::ExportOptions o;
        o.input = take_path();
        o.folder = out;
        o.format = reelbay::ExportFormat::Dng;
        o.timesCsv = false;
        reelbay::Export exporter(o);
        const reelbay::ExportResult r = exporter.run();
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        bytes = 0;
        for (const uint64_t size : dng_sizes())
            bytes += size;
        state.PauseTiming();
        std::filesystem::remove_all(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// As many files of the same sizes, each written with one write(2) from the buffer
// source(i) gives for file i.
template <typename Source>
void plain_writes(benchmark::State& state, const std::string& out, Source source) {
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::filesystem::create_directories(out);
        bytes = 0;
        for (size_t i = 0; i < dng_sizes().size(); ++i) {
            const std::string path = out + "/f" + std::to_string(i) + ".bin";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const auto size = static_cast<size_t>(dng_sizes()[i]);
            const std::vector<uint8_t>& buffer = source(i);
            if (fd < 0 || size > buffer.size() ||
                ::write(fd, buffer.data(), size) != static_cast<ssize_t>(size)) {
                state.SkipWithError("write failed");
            }
            if (fd >= 0) ::close(fd);
            bytes += size;
        }
        state.PauseTiming();
        std::filesystem::remove_all(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Every file from one buffer, which stays in the processor's cache.
void BM_PlainWrite(benchmark::State& state) {
    static const std::vector<uint8_t> buffer(kFrameBytes + 65536, 0x5A);
    plain_writes(state, bench_dir() + "/plain",
                 [](size_t) -> const std::vector<uint8_t>& { return buffer; });
}

// Each file from its own buffer, each touched once per pass as the export touches the
// frames of the file: the cost of moving this many bytes that are not in the cache.
void BM_PlainWriteOfFrames(benchmark::State& state) {
    static const std::vector<std::vector<uint8_t>> frames(
        dng_sizes().size(), std::vector<uint8_t>(kFrameBytes + 65536, 0x5A));
    plain_writes(state, bench_dir() + "/frames",
                 [](size_t i) -> const std::vector<uint8_t>& { return frames[i]; });
}

BENCHMARK(BM_DngExport)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(7);
BENCHMARK(BM_PlainWrite)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(7);
BENCHMARK(BM_PlainWriteOfFrames)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
    if (!benchsupport::initialize_interleaved(argc, argv)) return 1;
    if (!write_bench_take() || !measure_dng_sizes()) {
        std::fprintf(stderr, "cannot write the bench take in %s\n", bench_dir().c_str());
        return 1;
    }
    benchsupport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(bench_dir());
    const auto dng = reporter.realTime.find("BM_DngExport");
    const auto plain = reporter.realTime.find("BM_PlainWrite");
    if (dng != reporter.realTime.end() && plain != reporter.realTime.end() && dng->second > 0) {
        const double ratio = plain->second / dng->second;
        std::printf(
            "\nDNG sequence speed / plain write speed (median real time): %.3f  (%s the "
            "0.80 target)\n",
            ratio, ratio >= 0.80 ? "meets" : "BELOW");
        std::printf("the same in CPU time (less exposed to other load on the machine): %.3f\n",
                    reporter.cpuTime["BM_PlainWrite"] / reporter.cpuTime["BM_DngExport"]);
        const double frames = reporter.realTime["BM_PlainWriteOfFrames"];
        if (frames > 0) {
            std::printf(
                "DNG sequence speed / plain write of the frames' own bytes: %.3f (CPU "
                "time %.3f)\n",
                frames / dng->second,
                reporter.cpuTime["BM_PlainWriteOfFrames"] / reporter.cpuTime["BM_DngExport"]);
        }
    }
    return 0;
}
