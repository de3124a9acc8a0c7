// The video encoder's files as FFmpeg's own tools read them back: codec, picture size,
// frame count, rate and display aspect for H.264/MP4 and ProRes/MOV; the pictures' colours
// and order; and clear errors (never a crash) for bad options and unwritable paths.
#include "export/video_encoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "export_files.h"
#include "support/station_process.h"

using exporter::VideoCodec;
using exporter::VideoEncoder;
using exporter::VideoOptions;

namespace {

// A fresh folder for one test, removed with everything in it at the end.
struct ScratchDir {
    // Each test builds its own ScratchDir, so cases never share a folder; path is const, so the
    // destructor removes exactly the folder the constructor was given.
    explicit ScratchDir(const std::string& tag) : path(testsupport::make_temp_dir(tag)) {}
    ~ScratchDir() {
        // The error_code overload of remove_all does not throw, so a failed cleanup inside the
        // destructor is dropped instead of ending the test run.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    const std::string path;
};

// The fields the tests check, as ffprobe reads them (frames counted by decoding).
std::map<std::string, std::string> probe(const std::string& path) {
    // The tests index the returned map by these same field names; a name left out of this list
    // reads back as an empty string through operator[].
    return exporttest::probe_video(
        path,
        "codec_name,profile,codec_tag_string,width,height,pix_fmt,r_frame_rate,avg_frame_rate,"
        "sample_aspect_ratio,display_aspect_ratio,nb_read_frames");
}

// Channels are ints so levels such as 40 + 10 * i can be built and compared with EXPECT_NEAR;
// two_colour_frame narrows them to bytes.
struct Rgb {
    int r, g, b;
};

// A frame whose top half is one colour and bottom half another.
std::vector<uint8_t> two_colour_frame(int width, int height, Rgb top, Rgb bottom) {
    // RGBA, 4 bytes per pixel, alpha always 255. With an odd height the bottom colour gets the
    // extra row: height 49 gives rows 0 to 23 the top colour and 25 rows the bottom.
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const Rgb c = y < height / 2 ? top : bottom;
        for (int x = 0; x < width; ++x) {
            // Casting to size_t before multiplying keeps the byte offset from overflowing int on
            // large frames.
            uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(c.r);
            p[1] = static_cast<uint8_t>(c.g);
            p[2] = static_cast<uint8_t>(c.b);
            p[3] = 255;
        }
    }
    return rgba;
}

// Writes count frames of the given size (each a different grey) and finishes.
void encode(const std::string& path, const VideoOptions& options, int count,
            std::vector<std::string>* notes = nullptr) {
    std::string error;
    auto encoder = VideoEncoder::open(path, options, error);
    // An ASSERT here returns only from this helper; callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    ASSERT_TRUE(encoder) << error;
    for (int i = 0; i < count; ++i) {
        // Frame i is grey 40 + 10 * i, so five frames run 40, 50, 60, 70, 80; the level fits a
        // byte for up to 22 frames (i = 21 gives 250).
        const int level = 40 + 10 * i;
        auto frame = two_colour_frame(options.width, options.height, {level, level, level},
                                      {level, level, level});
        ASSERT_TRUE(encoder->addFrame(frame.data(), error)) << error;
    }
    ASSERT_TRUE(encoder->finish(error)) << error;
    // The encoder's own count must equal the number of frames it accepted.
    EXPECT_EQ(encoder->framesAdded(), count);
    // Notes are copied only when asked for; ContainerTest reads them to learn whether the size was
    // adapted.
    if (notes) *notes = encoder->notes();
}

// One row of the container table: the options given to the encoder, then what ffprobe must report.
// The coded size differs from the asked size where H.264 drops an odd column or row.
struct ContainerCase {
    const char* name;
    VideoCodec codec;
    int width, height;
    double fps, squeeze;
    int frames;
    // What ffprobe should report.
    const char* codecName;
    const char* profile;
    const char* pixFmt;
    int codedWidth, codedHeight;
    const char* rate;
    const char* sar;
    const char* dar;
    bool noteExpected;  // the size had to be adapted
};

const ContainerCase kContainerCases[] = {
    {"h264_plain", VideoCodec::H264Mp4, 64, 48, 25, 1.0, 5, "h264", "High", "yuv420p", 64, 48,
     "25/1", "1:1", "4:3", false},
    // Odd sides lose their last column and row; NTSC rate stays exact; 2x anamorphic.
    {"h264_odd_anamorphic", VideoCodec::H264Mp4, 65, 49, 23.976, 2.0, 3, "h264", "High", "yuv420p",
     64, 48, "24000/1001", "2:1", "8:3", true},
    {"h264_odd_width_only", VideoCodec::H264Mp4, 33, 32, 60, 1.0, 2, "h264", "High", "yuv420p", 32,
     32, "60/1", "1:1", "1:1", true},
    {"prores_plain", VideoCodec::ProRes422HqMov, 64, 48, 25, 1.0, 4, "prores", "HQ", "yuv422p10le",
     64, 48, "25/1", "1:1", "4:3", false},
    // ProRes takes odd sizes as they are.
    {"prores_odd_squeezed", VideoCodec::ProRes422HqMov, 65, 49, 50, 1.33, 1, "prores", "HQ",
     "yuv422p10le", 65, 49, "50/1", "133:100", "247:140", false},
};

class ContainerTest : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerTest, FFprobeReadsWhatWasAskedFor) {
    const ContainerCase& c = GetParam();
    // ProRes goes into a .mov file and H.264 into .mp4, matching what each case expects ffprobe to
    // find.
    const bool prores = c.codec == VideoCodec::ProRes422HqMov;
    const ScratchDir dir("video");
    const std::string path = dir.path + "/out" + (prores ? ".mov" : ".mp4");
    VideoOptions options;
    options.codec = c.codec;
    options.width = c.width;
    options.height = c.height;
    options.fps = c.fps;
    options.squeeze = c.squeeze;
    options.threads = 1;
    std::vector<std::string> notes;
    // Stops this test when encode hit a fatal assertion, since that assertion only left encode.
    ASSERT_NO_FATAL_FAILURE(encode(path, options, c.frames, &notes));

    auto f = probe(path);
    // Checked first so that an unreadable file fails once here, not once for every empty field
    // below.
    ASSERT_FALSE(f.empty()) << "ffprobe cannot read " << path;
    EXPECT_EQ(f["codec_name"], c.codecName);
    EXPECT_EQ(f["profile"], c.profile);
    if (prores) {
        // apch is the four-character code of ProRes 422 HQ, the profile checked above.
        EXPECT_EQ(f["codec_tag_string"], "apch");
    }
    EXPECT_EQ(f["pix_fmt"], c.pixFmt);
    EXPECT_EQ(f["width"], std::to_string(c.codedWidth));
    EXPECT_EQ(f["height"], std::to_string(c.codedHeight));
    EXPECT_EQ(f["nb_read_frames"], std::to_string(c.frames));
    // Both the base and the average rate must equal the asked rate, so every frame has the same
    // duration.
    EXPECT_EQ(f["r_frame_rate"], c.rate);
    EXPECT_EQ(f["avg_frame_rate"], c.rate);
    EXPECT_EQ(f["sample_aspect_ratio"], c.sar);
    EXPECT_EQ(f["display_aspect_ratio"], c.dar);
    // A note appears exactly when the size was changed: 33x32 in H.264 loses a column and gets
    // one, while ProRes keeps 65x49 and gets none.
    EXPECT_EQ(!notes.empty(), c.noteExpected);
    if (c.noteExpected) {
        EXPECT_NE(notes.front().find("even sizes"), std::string::npos);
    }
}

// Lets googletest print the case by its name instead of dumping the struct's bytes.
void PrintTo(const ContainerCase& c, std::ostream* os) {
    *os << c.name;
}

// Each case's name becomes its test's suffix, so names must be unique and usable in a test name.
INSTANTIATE_TEST_SUITE_P(Video, ContainerTest, ::testing::ValuesIn(kContainerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Decoded back by ffmpeg, each frame shows its own colours, top half on top, in order:
// catches swapped channels, flipped rows, wrong levels and lost or reordered frames.
TEST(VideoPictures, DecodeBackToTheColoursPutIn) {
    // Top and bottom differ in every frame and no two frames match, so swapped channels, flipped
    // rows or reordered frames all change a compared value.
    const Rgb kFrames[][2] = {{{230, 30, 30}, {30, 30, 230}},
                              {{30, 200, 30}, {250, 250, 250}},
                              {{16, 16, 16}, {200, 160, 40}}};
    // Even sides, so H.264 keeps the size and the decoded byte count below can be predicted.
    constexpr int kWidth = 64, kHeight = 48;
    for (VideoCodec codec : {VideoCodec::H264Mp4, VideoCodec::ProRes422HqMov}) {
        const bool prores = codec == VideoCodec::ProRes422HqMov;
        SCOPED_TRACE(prores ? "prores" : "h264");
        const ScratchDir dir("colours");
        const std::string path = dir.path + "/out" + (prores ? ".mov" : ".mp4");
        VideoOptions options;
        options.codec = codec;
        options.width = kWidth;
        options.height = kHeight;
        std::string error;
        auto encoder = VideoEncoder::open(path, options, error);
        ASSERT_TRUE(encoder) << error;
        for (const auto& colours : kFrames) {
            auto rgba = two_colour_frame(kWidth, kHeight, colours[0], colours[1]);
            ASSERT_TRUE(encoder->addFrame(rgba.data(), error)) << error;
        }
        ASSERT_TRUE(encoder->finish(error)) << error;

        // ffmpeg writes every decoded frame to standard output as packed rgb24, 3 bytes per pixel,
        // frames back to back in order.
        const exporttest::ToolResult decoded = exporttest::run_tool(
            {"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_EQ(decoded.status, 0);
        const std::string& raw = decoded.out;
        const size_t frameBytes = size_t{kWidth} * kHeight * 3;
        // The size check catches lost or extra frames before any offset is read from raw.
        ASSERT_EQ(raw.size(), frameBytes * std::size(kFrames));
        for (size_t i = 0; i < std::size(kFrames); ++i) {
            for (int half = 0; half < 2; ++half) {
                // The middle of each half, away from the edge the chroma blurs.
                const int y = half == 0 ? kHeight / 4 : kHeight * 3 / 4;
                // Example: frame 1, bottom half, reads at 1 * 9216 + (36 * 64 + 32) * 3 = 16224,
                // the middle pixel of row 36.
                const auto* p = reinterpret_cast<const uint8_t*>(
                    &raw[i * frameBytes +
                         (size_t{static_cast<size_t>(y)} * kWidth + kWidth / 2) * 3]);
                const Rgb want = kFrames[i][half];
                SCOPED_TRACE("frame " + std::to_string(i) + " half " + std::to_string(half));
                // Up to 4 levels of difference per channel are allowed for the round trip through
                // the codec's YUV.
                EXPECT_NEAR(p[0], want.r, 4);
                EXPECT_NEAR(p[1], want.g, 4);
                EXPECT_NEAR(p[2], want.b, 4);
            }
        }
    }
}

// One refused set of options and a piece of text the error message must contain.
struct BadOptionsCase {
    const char* name;
    VideoCodec codec;
    int width, height;
    double fps, squeeze;
    const char* errorPart;
};

// Each row breaks one option and keeps the rest usable, so the expected text points at that option
// alone.
const BadOptionsCase kBadOptions[] = {
    {"no_width", VideoCodec::H264Mp4, 0, 48, 25, 1, "pixels"},
    {"negative_height", VideoCodec::ProRes422HqMov, 64, -2, 25, 1, "pixels"},
    {"huge", VideoCodec::H264Mp4, 64, 100000, 25, 1, "pixels"},
    {"one_pixel_h264", VideoCodec::H264Mp4, 1, 1, 25, 1, "at least 2x2"},
    {"zero_rate", VideoCodec::H264Mp4, 64, 48, 0, 1, "playback rate"},
    {"nan_rate", VideoCodec::ProRes422HqMov, 64, 48, std::numeric_limits<double>::quiet_NaN(), 1,
     "playback rate"},
    {"zero_squeeze", VideoCodec::H264Mp4, 64, 48, 25, 0, "squeeze"},
    {"infinite_squeeze", VideoCodec::ProRes422HqMov, 64, 48, 25,
     std::numeric_limits<double>::infinity(), "squeeze"},
};

class BadOptionsTest : public ::testing::TestWithParam<BadOptionsCase> {};

// A refused open must return nothing, give a reason naming the bad option, and leave no file
// behind.
TEST_P(BadOptionsTest, RefusedWithAReasonAndNoFile) {
    const BadOptionsCase& c = GetParam();
    const ScratchDir dir("bad");
    const std::string path = dir.path + "/out.video";
    VideoOptions options;
    options.codec = c.codec;
    options.width = c.width;
    options.height = c.height;
    options.fps = c.fps;
    options.squeeze = c.squeeze;
    std::string error;
    EXPECT_FALSE(VideoEncoder::open(path, options, error));
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    // access with F_OK fails when the path does not exist, so the refusal must come before
    // anything is written.
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "a refused video left a file";
}

void PrintTo(const BadOptionsCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Video, BadOptionsTest, ::testing::ValuesIn(kBadOptions),
                         [](const auto& info) { return std::string(info.param.name); });

// Paths that cannot be created are refused at open, with the path and the reason.
TEST(VideoPaths, UncreatablePathsAreRefused) {
    const ScratchDir scratch("paths");
    const std::string& dir = scratch.path;
    // A plain file named like a folder: writing under it fails differently from a missing folder,
    // and the scratch folder itself is a folder, not a file.
    std::ofstream(dir + "/plain") << "a file, not a folder";
    const std::string paths[] = {dir + "/missing/out.mp4", dir + "/plain/out.mp4", dir};
    for (VideoCodec codec : {VideoCodec::H264Mp4, VideoCodec::ProRes422HqMov}) {
        for (const std::string& path : paths) {
            SCOPED_TRACE(path);
            VideoOptions options;
            options.codec = codec;
            options.width = 64;
            options.height = 48;
            std::string error;
            EXPECT_FALSE(VideoEncoder::open(path, options, error));
            // The message must hold "cannot create " followed by the full path as given.
            EXPECT_NE(error.find("cannot create " + path), std::string::npos) << error;
        }
    }
}

// A device that takes no bytes: the failure shows up as an error at some call, the
// encoder refuses further work, and nothing crashes.
TEST(VideoPaths, FullDeviceFailsWithAnError) {
    for (VideoCodec codec : {VideoCodec::H264Mp4, VideoCodec::ProRes422HqMov}) {
        SCOPED_TRACE(codec == VideoCodec::H264Mp4 ? "h264" : "prores");
        VideoOptions options;
        options.codec = codec;
        options.width = 128;
        options.height = 96;
        std::string error;
        // On Linux /dev/full opens normally but every write fails with ENOSPC, whose text is "No
        // space left on device".
        auto encoder = VideoEncoder::open("/dev/full", options, error);
        bool failed = !encoder;
        auto frame = two_colour_frame(128, 96, {200, 10, 10}, {10, 10, 200});
        // Written bytes may be buffered, so the failure can show at open, at any frame or only at
        // finish; the chain stops at the first call that fails.
        for (int i = 0; i < 30 && !failed; ++i)
            failed = !encoder->addFrame(frame.data(), error);
        if (!failed) failed = !encoder->finish(error);
        ASSERT_TRUE(failed);
        EXPECT_NE(error.find("No space left"), std::string::npos) << error;
        // Once a call has failed, an encoder must keep refusing work instead of touching the
        // broken file again.
        if (encoder) {
            EXPECT_FALSE(encoder->addFrame(frame.data(), error));
            EXPECT_FALSE(encoder->finish(error));
        }
    }
}

// Misuse after the end, or without a frame, is an error, never a crash; dropping an
// unfinished encoder frees it and leaves the file for the caller.
TEST(VideoLifecycle, MisuseIsAnErrorAndDroppingLeavesTheFile) {
    const ScratchDir scratch("life");
    const std::string& dir = scratch.path;
    VideoOptions options;
    options.width = 32;
    options.height = 32;
    std::string error;
    auto frame = two_colour_frame(32, 32, {1, 2, 3}, {4, 5, 6});

    // This encoder only tests a null frame and is never finished; it is freed at the end of the
    // test.
    auto encoder = VideoEncoder::open(dir + "/done.mp4", options, error);
    ASSERT_TRUE(encoder) << error;
    // A null frame is refused with a message instead of being read.
    EXPECT_FALSE(encoder->addFrame(nullptr, error));
    EXPECT_FALSE(error.empty());
    auto second = VideoEncoder::open(dir + "/done2.mp4", options, error);
    ASSERT_TRUE(second) << error;
    ASSERT_TRUE(second->addFrame(frame.data(), error)) << error;
    ASSERT_TRUE(second->finish(error)) << error;
    // After finish, adding a frame fails with a message mentioning "finished", and a second finish
    // fails too; the file keeps its one frame.
    EXPECT_FALSE(second->addFrame(frame.data(), error));
    EXPECT_NE(error.find("finished"), std::string::npos) << error;
    EXPECT_FALSE(second->finish(error));
    EXPECT_EQ(probe(dir + "/done2.mp4")["nb_read_frames"], "1");

    for (VideoCodec codec : {VideoCodec::H264Mp4, VideoCodec::ProRes422HqMov}) {
        // The first part used the default codec; this loop repeats the drop for each codec
        // explicitly.
        options.codec = codec;
        const std::string path = dir + (codec == VideoCodec::H264Mp4 ? "/drop.mp4" : "/drop.mov");
        auto dropped = VideoEncoder::open(path, options, error);
        ASSERT_TRUE(dropped) << error;
        ASSERT_TRUE(dropped->addFrame(frame.data(), error)) << error;
        // Destroying the unfinished encoder must free it without deleting the partly written file.
        dropped.reset();
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << "the unfinished file is the caller's to remove";
    }
}

}  // namespace
