// Video exports read back by FFmpeg's own ffprobe: codec, frame count (the range over the
// step), rate, size and display aspect.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "export/export_files.h"

namespace {

using namespace exporttest;
using reelbay::ExportFormat;

// probe runs ffprobe on the first video stream with -count_frames, so nb_read_frames is the number
// of frames actually decoded. It then splits each key=value line of the plain output into a map.
// Lines without '=' are skipped, so output with no fields gives an empty map.
std::map<std::string, std::string> probe(const std::string& path) {
    const ToolResult r = run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                   "-count_frames", "-show_entries",
                                   "stream=codec_name,width,height,r_frame_rate,nb_read_frames,"
                                   "display_aspect_ratio",
                                   "-of", "default=noprint_wrappers=1", path});
    std::map<std::string, std::string> fields;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

struct VideoCase {
    ExportFormat format;
    const char* file;
    const char* codec;
    bool half;
    double squeeze;
    const char* width;
    // The squeeze stretches the displayed width. The ProRes case is 4:3 before the squeeze, and
    // 1.5 turns it into 4 × 1.5 = 6 by 3, which ffprobe reduces to 2:1.
    const char* aspect;
};

TEST(ExportVideo, FfprobeReadsCodecFramesRateAndAspect) {
    const VideoCase cases[] = {
        {ExportFormat::Mp4, "Burst_Take04_f-000005_f+000004.mp4", "h264", false, 1.0, "64", "4:3"},
        {ExportFormat::ProRes, "Burst_Take04_f-000005_f+000004.mov", "prores", true, 1.5, "32",
         "2:1"},
    };
    for (const VideoCase& c : cases) {
        SCOPED_TRACE(c.codec);
        const TakeFolder take("video");
        ASSERT_TRUE(take.written);
        reelbay::ExportOptions o = take.options(c.format);
        o.range = reelbay::FrameRange{-5, 4};
        o.step = 3;  // -5, -2, 1, 4
        o.rate = 30;
        o.half = c.half;
        o.squeeze = c.squeeze;
        reelbay::Export exporter(o);
        const reelbay::ExportResult r = exporter.run();
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.frames, 4u);
        ASSERT_EQ(r.files.size(), 1u);
        EXPECT_EQ(names_in(o.folder),
                  (std::vector<std::string>{c.file, "Burst_Take04_f-000005_f+000004_times.csv"}));
        // fields.at throws if ffprobe left a field out, and gtest reports that exception as a
        // failure of this test.
        const auto fields = probe(r.files[0]);
        EXPECT_EQ(fields.at("codec_name"), c.codec);
        EXPECT_EQ(fields.at("nb_read_frames"), "4");
        EXPECT_EQ(fields.at("r_frame_rate"), "30/1");
        EXPECT_EQ(fields.at("width"), c.width);
        EXPECT_EQ(fields.at("display_aspect_ratio"), c.aspect);
    }
}

}  // namespace
