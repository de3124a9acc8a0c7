// reelbay-cli download --frames A..B: only the range is read and written, numbered as in
// the take, with the take's own frame times and data, and read alike by FFmpeg's reader;
// out-of-range requests are refused with the take's frames in the message; a saved whole
// take covers its ranges.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cine/reader.h"
#include "cli_process.h"
#include "ffmpeg_reader.h"
#include "image/p10.h"
#include "transfer_support.h"

namespace {

using transfertest::cli;
using transfertest::CliRun;
using transfertest::file_exists;
using transfertest::frames_requested;
using transfertest::read_file;
using transfertest::take_section;

class FrameRange : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        requestLog_ = new std::string(testsupport::make_temp_dir("requests") + "/log");
        // Delta: 100 frames around the trigger; Odd: frames of 393 bytes (not a multiple
        // of 4; rows start inside a 5-byte group of four samples, the last group is cut
        // short).
        station_ = new transfertest::ConfiguredStation(
            take_section("Delta", "320 x 240", -20, 79) + take_section("Odd", "35 x 9", -3, 12),
            {"--request-log", *requestLog_});
        wholeDir_ = new std::string(testsupport::make_temp_dir("whole"));
        for (const char* take : {"Delta", "Odd"}) {
            const CliRun run = download(*wholeDir_, {"--take", take});
            ASSERT_EQ(run.status, 0) << run.err;
        }
    }
    static void TearDownTestSuite() {
        delete station_;
        delete requestLog_;
        delete wholeDir_;
    }

    static CliRun download(const std::string& dir, std::vector<std::string> extra) {
        std::vector<std::string> args{"download", "--station", station_->process->address(),
                                      "--to", dir};
        args.insert(args.end(), extra.begin(), extra.end());
        return cli(args, dir + "-cli");
    }
    static void clear_log() { std::fclose(std::fopen(requestLog_->c_str(), "w")); }

    static std::string* requestLog_;
    static transfertest::ConfiguredStation* station_;
    static std::string* wholeDir_;
};

std::string* FrameRange::requestLog_ = nullptr;
transfertest::ConfiguredStation* FrameRange::station_ = nullptr;
std::string* FrameRange::wholeDir_ = nullptr;

// Ranges at the start, in the middle, at the end, of one frame, across the trigger, with
// open ends, and on a take whose frames are 393 bytes.
struct RangeCase {
    const char* take;
    const char* file;  // the whole take's file, without ".cine"
    const char* frames;
    int64_t first;
    int64_t last;
    std::string rangeFile() const {
        return std::string(file) + "_f" + std::to_string(first) + "-" + std::to_string(last) +
               ".cine";
    }
};
const RangeCase kRanges[] = {
    {"Delta", "Delta_Take01", "-20..-5", -20, -5}, {"Delta", "Delta_Take01", "10..40", 10, 40},
    {"Delta", "Delta_Take01", "70..", 70, 79},     {"Delta", "Delta_Take01", "5..5", 5, 5},
    {"Delta", "Delta_Take01", "-3..3", -3, 3},     {"Delta", "Delta_Take01", "..-18", -20, -18},
    {"Odd", "Odd_Take02", "-1..7", -1, 7},
};

// Each range reads back with the range's first frame number and count, and the whole
// take's times, exposures and frame data; only its frames were asked of the station.
TEST_F(FrameRange, RangeFileHoldsExactlyTheTakesFrames) {
    const std::string dir = testsupport::make_temp_dir("ranges");
    for (const RangeCase& c : kRanges) {
        SCOPED_TRACE(c.frames);
        clear_log();
        const CliRun run = download(dir, {"--take", c.take, "--frames", c.frames});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(frames_requested(*requestLog_), c.last - c.first + 1);
        cine::Reader range, whole;
        std::string error;
        ASSERT_TRUE(range.open(dir + "/" + c.rangeFile(), error)) << error;
        ASSERT_TRUE(whole.open(*wholeDir_ + "/" + c.file + ".cine", error)) << error;
        EXPECT_EQ(range.firstImage(), c.first);
        ASSERT_EQ(range.imageCount(), static_cast<uint32_t>(c.last - c.first + 1));
        EXPECT_EQ(range.width(), whole.width());
        EXPECT_EQ(range.height(), whole.height());
        EXPECT_EQ(range.triggerSecs(), whole.triggerSecs());
        EXPECT_EQ(range.triggerFrac(), whole.triggerFrac());
        std::vector<uint8_t> a(range.imageSize()), b(whole.imageSize());
        for (uint32_t i = 0; i < range.imageCount(); ++i) {
            const uint32_t w = static_cast<uint32_t>(c.first - whole.firstImage()) + i;
            EXPECT_EQ(range.frameTime(i).secs, whole.frameTime(w).secs) << i;
            EXPECT_EQ(range.frameTime(i).frac, whole.frameTime(w).frac) << i;
            EXPECT_EQ(range.exposures()[i], whole.exposures()[w]) << i;
            ASSERT_TRUE(range.readFrame(i, a.data(), error)) << error;
            ASSERT_TRUE(whole.readFrame(w, b.data(), error)) << error;
            EXPECT_TRUE(a == b) << "frame " << c.first + i << " differs";
        }
    }
}

// FFmpeg's reader reads each range file with the take's geometry and rate and the range's
// frame count; every frame it decodes is the same frame of the whole take's file as it
// decodes it, and holds the 10-bit samples our reader holds (widened to 16 bits), so it
// reads our packing, not just the same bytes twice. (FFmpeg shows no first image number
// or frame times: the test above checks those.)
TEST_F(FrameRange, FfmpegReadsRangeFilesAsTheWholeTakesFrames) {
    const std::string dir = testsupport::make_temp_dir("ffmpeg");
    std::map<std::string, transfertest::FfmpegView> wholes;
    for (const RangeCase& c : kRanges) {
        SCOPED_TRACE(c.frames);
        const std::string wholePath = *wholeDir_ + "/" + c.file + ".cine";
        if (!wholes.count(c.file))
            wholes[c.file] = transfertest::ffmpeg_view(wholePath, dir + "/" + c.file);
        const transfertest::FfmpegView& whole = wholes[c.file];
        ASSERT_EQ(whole.error, "");
        ASSERT_EQ(download(dir, {"--take", c.take, "--frames", c.frames}).status, 0);
        const std::string path = dir + "/" + c.rangeFile();
        const transfertest::FfmpegView range = transfertest::ffmpeg_view(path, path);
        ASSERT_EQ(range.error, "");

        cine::Reader ours, wholeOurs;
        std::string error;
        ASSERT_TRUE(ours.open(path, error)) << error;
        ASSERT_TRUE(wholeOurs.open(wholePath, error)) << error;
        const int64_t count = c.last - c.first + 1;
        EXPECT_EQ(range.width, static_cast<int>(ours.width()));
        EXPECT_EQ(range.height, static_cast<int>(ours.height()));
        EXPECT_EQ(range.pixelFormat, whole.pixelFormat);
        EXPECT_EQ(range.frameRate, "2000/1");
        ASSERT_EQ(range.frames, count);
        ASSERT_EQ(range.samples.size(), count * range.frameSize());
        ASSERT_EQ(whole.samples.size(), whole.frames * whole.frameSize());

        const uint64_t samples = uint64_t{ours.width()} * ours.height();
        std::vector<uint8_t> frame(ours.imageSize());
        std::string widened(samples * 2, '\0');
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_TRUE(range.frame(i) == whole.frame(c.first - wholeOurs.firstImage() + i))
                << "frame " << c.first + i << " differs from the whole take's";
            ASSERT_TRUE(ours.readFrame(i, frame.data(), error)) << error;
            for (uint64_t p = 0; p < samples; ++p) {
                const uint16_t v = p10_get(frame.data(), frame.size(), p);
                const uint16_t w = static_cast<uint16_t>(v << 6 | v >> 4);
                widened[2 * p] = static_cast<char>(w & 0xFF);
                widened[2 * p + 1] = static_cast<char>(w >> 8);
            }
            EXPECT_TRUE(range.frame(i) == widened)
                << "FFmpeg's samples of frame " << c.first + i << " differ from ours";
        }
    }
}

// A range outside the take is refused, naming the take's own frames; so is text that is
// not a range.
TEST_F(FrameRange, OutsideTheTakeIsRefused) {
    const std::string dir = testsupport::make_temp_dir("refused");
    struct Case {
        const char* frames;
        const char* message;
    };
    const Case cases[] = {
        {"50..200", "frames 50..200 are outside Delta_Take01.cine's frames -20..79"},
        {"-21..", "frames -21..79 are outside Delta_Take01.cine's frames -20..79"},
        {"40..30", "frames 40..30 are outside Delta_Take01.cine's frames -20..79"},
        {"1-5", "frames '1-5' are not A..B, A.. or ..B (Delta_Take01.cine has frames -20..79)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const CliRun run = download(dir, {"--take", "Delta", "--frames", c.frames});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// Skipping: a folder holding the whole take needs none of its ranges; one holding a
// range needs that range no more, but still the whole take and other ranges.
TEST_F(FrameRange, WholeTakeCoversItsRangesARangeOnlyItself) {
    clear_log();
    CliRun run = download(*wholeDir_, {"--take", "Delta", "--frames", "10..40"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("skipped Delta_Take01_f10-40.cine: already offloaded to"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(frames_requested(*requestLog_), 0);

    const std::string dir = testsupport::make_temp_dir("range-then-whole");
    ASSERT_EQ(download(dir, {"--take", "Delta", "--frames", "10..40"}).status, 0);
    run = download(dir, {"--take", "Delta", "--frames", "10..40"});
    EXPECT_NE(run.out.find("skipped"), std::string::npos) << run.out;
    run = download(dir, {"--take", "Delta", "--frames", "10..41"});
    EXPECT_EQ(run.out.find("skipped"), std::string::npos) << run.out;
    EXPECT_TRUE(file_exists(dir + "/Delta_Take01_f10-41.cine"));
    run = download(dir, {"--take", "Delta"});
    EXPECT_EQ(run.out.find("skipped"), std::string::npos) << run.out;
    EXPECT_TRUE(read_file(dir + "/Delta_Take01.cine") == read_file(*wholeDir_ + "/Delta_Take01.cine"));
    // The record names the range.
    EXPECT_NE(read_file(dir + "/.reelbay-offloads").find("Delta_Take01_f10-40.cine"),
              std::string::npos);
}

// list --take T --frames A..B shows the range with its own size, in JSON too.
TEST_F(FrameRange, ListShowsTheRange) {
    const std::string out = testsupport::make_temp_dir("list");
    CliRun run = cli({"list", "--station", station_->process->address(), "--take", "Delta",
                      "--frames", "10..40", "--json"},
                     out + "/json");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"totalFrames\":31,"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"totalBytes\":" + std::to_string(31 * 96000) + ","),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"range\":{\"first\":10,\"last\":40}"), std::string::npos) << run.out;
    run = cli({"list", "--station", station_->process->address(), "--take", "Delta", "--frames",
               "10..40"},
              out + "/table");
    EXPECT_NE(run.out.find("frames 10\u2026" "40 of -20\u2026" "79"), std::string::npos) << run.out;
    run = cli({"list", "--station", station_->process->address(), "--take", "Delta", "--frames",
               "10..400"},
              out + "/refused");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("frames 10..400 are outside Delta_Take01.cine's frames -20..79"),
              std::string::npos)
        << run.err;
}

// The progress JSON names the range.
TEST_F(FrameRange, ProgressJsonCarriesTheRange) {
    const std::string dir = testsupport::make_temp_dir("json");
    const CliRun run = download(dir, {"--take", "Delta", "--frames", "-3..3", "--progress=json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"firstFrame\":-3,\"lastFrame\":3"), std::string::npos) << run.out;
}

}  // namespace
