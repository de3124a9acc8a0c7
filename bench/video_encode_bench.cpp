// Video export speed: frames per second the video encoder takes in, for H.264 (MP4) and
// ProRes 422 HQ (MOV), at 1280x800 and at the full 4096x2304, with FFmpeg's own thread
// choice. Each run opens a file, encodes a clip of the station's splash scene as the
// player shows it (the half-size look of a take twice as large) and finishes the file, so
// the encoders' start and their last buffered frames are counted too. A few frames are
// rendered; the clip repeats them, each time panned a little further, so that no two
// encoded frames are alike (the pan's row copies are timed with the encode).
//
//   video_encode_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "export/video_encoder.h"
#include "image/geometry.h"
#include "image/look.h"
#include "image/player.h"
#include "scene.h"
#include "take_definition.h"

namespace {

using exporter::VideoCodec;

struct Size {
    uint32_t width, height;
    int frames;  // frames per encoded clip
};
constexpr Size kSizes[] = {{1280, 800, 48}, {4096, 2304, 12}};
constexpr int kDistinctFrames = 6;  // rendered once, repeated (panned) through the clip

// SRC panned left by SHIFT pixels, each row wrapping around, into DST.
void pan(const std::vector<uint8_t>& src, uint32_t width, uint32_t height, uint32_t shift,
         std::vector<uint8_t>& dst) {
    shift %= width;
    const size_t row = size_t{width} * 4, head = size_t{shift} * 4;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = src.data() + y * row;
        uint8_t* out = dst.data() + y * row;
        std::memcpy(out, in + head, row - head);
        std::memcpy(out + row - head, in, head);
    }
}

// kDistinctFrames consecutive frames of the splash (its event in the middle) as RGBA.
struct Clip {
    explicit Clip(Size size) : size(size) {
        station::TakeSpec take = station::default_station_spec().takes.at(0);
        take.width = size.width * 2;
        take.height = size.height * 2;
        take.leaves.erase(
            std::remove_if(take.leaves.begin(), take.leaves.end(),
                           [](const auto& l) { return l.first.rfind("meta.", 0) == 0; }),
            take.leaves.end());
        Player player;
        player.details.width = take.width;
        player.details.height = take.height;
        player.cfa = take.cfa;
        player.geometry = decode_geometry(take.width, take.height, 0, 0, 0, 0);
        player.frameBytes = take.frame_bytes();
        read_look(player.look, [&](const char* name) { return take.look_value(name); });
        std::vector<uint8_t> raw(player.frameBytes);
        const int64_t middle = (take.firstFrame + take.lastFrame) / 2;
        for (int i = 0; i < kDistinctFrames; ++i) {
            station::render_frame_p10(take, middle + i, raw.data());
            frames.emplace_back(size_t{size.width} * size.height * 4);
            player_decode(player, raw.data(), frames.back().data());
        }
    }
    Size size;
    std::vector<std::vector<uint8_t>> frames;
};

Clip& clip(int index) {
    static std::map<int, std::unique_ptr<Clip>> all;
    auto& c = all[index];
    if (!c) c = std::make_unique<Clip>(kSizes[index]);
    return *c;
}

void BM_Encode(benchmark::State& state, int size, VideoCodec codec) {
    Clip& c = clip(size);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("reelbay-video-bench-" + std::to_string(getpid()) +
                               (codec == VideoCodec::H264Mp4 ? ".mp4" : ".mov")))
                                 .string();
    exporter::VideoOptions options;
    options.codec = codec;
    options.width = static_cast<int>(c.size.width);
    options.height = static_cast<int>(c.size.height);
    int64_t frames = 0;
    std::string encoderName;
    std::vector<uint8_t> panned(c.frames.front().size());
    for (auto _ : state) {
        std::string error;
        auto encoder = exporter::VideoEncoder::open(path, options, error);
        bool ok = encoder != nullptr;
        for (int i = 0; ok && i < c.size.frames; ++i) {
            pan(c.frames[i % kDistinctFrames], c.size.width, c.size.height, 4 * i, panned);
            ok = encoder->addFrame(panned.data(), error);
        }
        if (ok) ok = encoder->finish(error);
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
        frames += c.size.frames;
        encoderName = encoder->encoderName();
    }
    std::error_code ignored;
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["MB/file"] =
        static_cast<double>(std::filesystem::file_size(path, ignored)) / 1e6;
    state.SetLabel(encoderName);
    std::filesystem::remove(path, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    for (int s = 0; s < 2; ++s) {
        const std::string size =
            std::to_string(kSizes[s].width) + "x" + std::to_string(kSizes[s].height);
        for (auto [name, codec] : {std::pair{"h264_mp4", VideoCodec::H264Mp4},
                                   std::pair{"prores_hq_mov", VideoCodec::ProRes422HqMov}}) {
            benchmark::RegisterBenchmark(("encode/" + size + "/" + name).c_str(), BM_Encode, s,
                                         codec)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(s == 0 ? 3 : 1);
        }
    }
    benchmark::Initialize(&argc, argv);
    std::printf("%u hardware threads\n", std::max(1u, std::thread::hardware_concurrency()));
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
