// Writing a take through cine::Writer against a plain sequential write of the same number
// of bytes, both to tmpfs in the same run: 1000 frames of 1280 x 800 P10 appended from a
// 16-frame batch buffer, the way a download does. Prints the writer/plain time ratio; the
// writer should stay within 10 % of the plain write.
//
// Durability: a take saved the way a download saves it (part file, data flushed, moved to
// its final name, folder flushed) against the same without the flushes, 200 frames each,
// in $REELBAY_BENCH_DIR (default tmpfs): run once with it on tmpfs and once on a disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cine/take_fields.h"
#include "cine/writer.h"
#include "median_reporter.h"
#include "transfer/part_file.h"

namespace {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 800;
constexpr uint32_t kFrames = 1000;
constexpr uint32_t kBatch = 16;
constexpr uint64_t kFrameBytes = uint64_t{kWidth} * kHeight * 5 / 4;

std::string bench_path(const char* name) {
    const char* dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/reelbay-bench-" + std::to_string(getpid()) + "-" + name;
}

std::string durable_bench_path(const char* name) {
    const char* dir = std::getenv("REELBAY_BENCH_DIR");
    if (dir == nullptr || *dir == '\0') return bench_path(name);
    return std::string(dir) + "/reelbay-bench-" + std::to_string(getpid()) + "-" + name;
}

const std::vector<uint8_t>& batch_buffer() {
    static const std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> b(kBatch * kFrameBytes);
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
        return b;
    }();
    return buffer;
}

cine::Setup bench_setup() {
    cine::Setup s;
    s.width = kWidth;
    s.height = kHeight;
    s.cfa = 2;
    s.frameRate = 1000;
    s.firstImage = -100;
    s.imageCount = kFrames;
    s.description = cine::download_description(0, "bench", true);
    return s;
}

// Bytes of the file the writer produces for the take (with times and exposures).
uint64_t cine_file_bytes() {
    return 10500 + 8 + 8 * kFrames + 8 + 4 * kFrames + 8 * kFrames + kFrames * (8 + kFrameBytes);
}

void BM_CineWriter(benchmark::State& state) {
    const std::string path = bench_path("writer.cine");
    const cine::Setup setup = bench_setup();
    const auto& batch = batch_buffer();
    for (auto _ : state) {
        cine::Writer w;
        if (!w.open(path, setup, -100, kFrames, 1700000000, 0, true, true)) {
            state.SkipWithError("open failed");
            break;
        }
        for (uint32_t i = 0; i < kFrames; ++i) {
            const auto t = cine::synthesized_frame_time(1700000000, 0, 1000, -100 + int64_t{i});
            if (!w.append(batch.data() + (i % kBatch) * kFrameBytes, t.secs, t.frac, 0)) {
                state.SkipWithError("append failed");
                break;
            }
        }
        if (!w.finish()) state.SkipWithError("finish failed");
        std::filesystem::remove(path);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cine_file_bytes()));
}

constexpr uint32_t kDurableFrames = 200;

// Appends kDurableFrames frames to a writer open on file.
bool write_take(PartFile& file) {
    cine::Setup setup = bench_setup();
    setup.imageCount = kDurableFrames;
    const auto& batch = batch_buffer();
    cine::Writer w;
    if (!file.create() ||
        !w.open(file.fd(), setup, -100, kDurableFrames, 1700000000, 0, true, true)) {
        return false;
    }
    for (uint32_t i = 0; i < kDurableFrames; ++i) {
        const auto t = cine::synthesized_frame_time(1700000000, 0, 1000, -100 + int64_t{i});
        if (!w.append(batch.data() + (i % kBatch) * kFrameBytes, t.secs, t.frac, 0)) return false;
    }
    return w.finish();
}

// As a download saves a take: flushed, moved, folder flushed.
void BM_SaveDurable(benchmark::State& state) {
    const std::string path = durable_bench_path("durable.cine");
    for (auto _ : state) {
        PartFile file(path);
        if (!write_take(file) || !file.commit()) state.SkipWithError("saving failed");
        std::filesystem::remove(path);
    }
}

// The same without any flush: moved with a plain rename.
void BM_SaveUnflushed(benchmark::State& state) {
    const std::string path = durable_bench_path("unflushed.cine");
    for (auto _ : state) {
        PartFile file(path);
        if (!write_take(file) || std::rename(file.path().c_str(), path.c_str()) != 0) {
            state.SkipWithError("saving failed");
        }
        file.discard();  // the part name is gone: only releases the file
        std::filesystem::remove(path);
    }
}

// The same number of bytes in 16-frame chunks with write(2): no format, no stdio.
void BM_PlainWrite(benchmark::State& state) {
    const std::string path = bench_path("plain.bin");
    const auto& batch = batch_buffer();
    const uint64_t total = cine_file_bytes();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            state.SkipWithError("open failed");
            break;
        }
        uint64_t left = total;
        while (left > 0) {
            const std::size_t chunk =
                static_cast<std::size_t>(std::min<uint64_t>(left, batch.size()));
            const ssize_t n = ::write(fd, batch.data(), chunk);
            if (n <= 0) {
                state.SkipWithError("write failed");
                break;
            }
            left -= static_cast<uint64_t>(n);
        }
        if (::close(fd) != 0) state.SkipWithError("close failed");
        std::filesystem::remove(path);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

BENCHMARK(BM_PlainWrite)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(7);
BENCHMARK(BM_CineWriter)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(7);
BENCHMARK(BM_SaveDurable)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(7);
BENCHMARK(BM_SaveUnflushed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
    if (!benchsupport::initialize_interleaved(argc, argv)) return 1;
    benchsupport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto plain = reporter.realTime.find("BM_PlainWrite");
    const auto writer = reporter.realTime.find("BM_CineWriter");
    if (plain != reporter.realTime.end() && writer != reporter.realTime.end() &&
        plain->second > 0) {
        const double ratio = writer->second / plain->second;
        std::printf("\ncine::Writer / plain write (median real time): %.3f  (%s the 1.10 target)\n",
                    ratio, ratio <= 1.10 ? "within" : "OVER");
    }
    const auto durable = reporter.realTime.find("BM_SaveDurable");
    const auto unflushed = reporter.realTime.find("BM_SaveUnflushed");
    if (durable != reporter.realTime.end() && unflushed != reporter.realTime.end() &&
        unflushed->second > 0) {
        std::printf("flushed save / unflushed save (median real time): %.3f\n",
                    durable->second / unflushed->second);
    }
    return 0;
}
