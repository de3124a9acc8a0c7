// Video exports at the edges, read back by FFmpeg's own tools: a half-size picture of odd
// sides (H.264 leaves out a column and a row and the result says so), an NTSC rate, a
// monochrome anamorphic ProRes; a stopped video leaves no file under a final name.
#include <gtest/gtest.h>

#include "export_files.h"

namespace {

using reelbay::ExportFormat;

struct VideoCase {
    const char* name;
    ExportFormat format;
    exporttest::TakeShape shape;
    std::optional<reelbay::FrameRange> range;
    int64_t step;
    double rate;
    bool half;
    double squeeze;
    // What ffprobe should read.
    const char* codec;
    int width, height;
    int frames;
    const char* rate_;
    const char* dar;
    bool note;  // the size was adapted and the result says so
};

const VideoCase kCases[] = {
    {"prores_mono_half_anamorphic",
     ExportFormat::ProRes,
     {64, 48, 0, -5, 11},
     std::nullopt,
     1,
     50,
     true,
     2.0,
     "prores",
     32,
     24,
     11,
     "50/1",
     "8:3",
     false},
    // Half of 66x50 is 33x25: H.264 leaves out the last column and row, and says so.
    {"mp4_odd_half",
     ExportFormat::Mp4,
     {66, 50, 3, 0, 4},
     reelbay::FrameRange{1, 3},
     1,
     23.976,
     true,
     1.0,
     "h264",
     32,
     24,
     3,
     "24000/1001",
     "4:3",
     true},
};

class VideoExportEdges : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoExportEdges, FFprobeReadsTheExportedVideo) {
    const VideoCase& c = GetParam();
    const std::string dir = testsupport::make_temp_dir("video-export");
    const std::string cine = dir + "/Splash_Take01.cine";
    ASSERT_TRUE(exporttest::write_take(cine, c.shape));
    reelbay::ExportOptions options;
    options.input = cine;
    options.folder = dir + "/out";
    options.format = c.format;
    options.range = c.range;
    options.step = c.step;
    options.rate = c.rate;
    options.half = c.half;
    options.squeeze = c.squeeze;
    reelbay::Export exporter(options);
    const reelbay::ExportResult result = exporter.run();
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_EQ(result.frames, uint64_t(c.frames));
    const std::string video = result.files.front();
    EXPECT_EQ(video.substr(video.size() - 4), c.format == ExportFormat::Mp4 ? ".mp4" : ".mov");

    auto f = exporttest::probe_video(
        video, "codec_name,width,height,r_frame_rate,display_aspect_ratio,nb_read_frames");
    ASSERT_FALSE(f.empty()) << "ffprobe cannot read " << video;
    EXPECT_EQ(f["codec_name"], c.codec);
    EXPECT_EQ(f["width"], std::to_string(c.width));
    EXPECT_EQ(f["height"], std::to_string(c.height));
    EXPECT_EQ(f["nb_read_frames"], std::to_string(c.frames));
    EXPECT_EQ(f["r_frame_rate"], c.rate_);
    EXPECT_EQ(f["display_aspect_ratio"], c.dar);
    EXPECT_EQ(!result.notes.empty(), c.note);
    if (c.note) {
        EXPECT_NE(result.notes.front().find("even sizes"), std::string::npos);
    }
    // The video and the frame times beside it, nothing half-written.
    EXPECT_EQ(exporttest::names_in(options.folder).size(), 2u);
    std::filesystem::remove_all(dir);
}

void PrintTo(const VideoCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Export, VideoExportEdges, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Stopped after two frames: no video under its final name, no temporary file left.
TEST(VideoExportStop, StoppedVideoLeavesNoFile) {
    const std::string dir = testsupport::make_temp_dir("video-stop");
    const std::string cine = dir + "/Splash_Take01.cine";
    ASSERT_TRUE(exporttest::write_take(cine, {64, 48, 4, 0, 20}));
    for (ExportFormat format : {ExportFormat::Mp4, ExportFormat::ProRes}) {
        SCOPED_TRACE(reelbay::export_format_name(format));
        reelbay::ExportOptions options;
        options.input = cine;
        options.folder = dir + "/" + reelbay::export_format_name(format);
        options.format = format;
        options.timesCsv = false;
        reelbay::Export exporter(options);
        struct StopAfterTwo : reelbay::ExportListener {
            reelbay::Export* exporter = nullptr;
            void progress(const reelbay::ExportProgress& p) override {
                if (p.done == 2) exporter->stop();
            }
        } listener;
        listener.exporter = &exporter;
        const reelbay::ExportResult result = exporter.run(&listener);
        EXPECT_TRUE(result.stopped);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.files.empty());
        EXPECT_TRUE(exporttest::names_in(options.folder).empty());
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
