// reelbay-cli against a second CineStation written apart from ours (tests/support/
// indie_station.py), so that a misreading of the protocol shared by our client and our own
// station cannot pass unseen: a take downloads to the frames that station generates, and a
// download killed half-way continues, on the next run, to the very same file while the
// station is asked only for what was missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cine/reader.h"
#include "cine/take_fields.h"
#include "cli_process.h"
#include "image/p10.h"
#include "resume_support.h"
#include "support/station_process.h"
#include "transfer/resume_record.h"

namespace {

using resumetest::file_size;
using resumetest::saved_hash;
using transfertest::cli;
using transfertest::CliProcess;
using transfertest::CliRun;
using transfertest::file_exists;
using transfertest::read_file;

const std::string kTake = "Indie_Take01.cine";

bool have_python() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && access((dir + "/python3").c_str(), X_OK) == 0) return true;
    }
    return false;
}

// The independent station on a loopback address of its own, stopped with the object.
std::unique_ptr<testsupport::StationProcess> indie_station(std::vector<std::string> args) {
    testsupport::StationOptions options;
    options.program = {"python3",
                       std::string(REELBAY_SOURCE_DIR) + "/tests/support/indie_station.py"};
    options.args = std::move(args);
    return std::make_unique<testsupport::StationProcess>(options);
}

// The station's take: pixel p of frame f holds (3p + 37f) mod 1024; 3000 frames a second,
// each exposed 250 us, the trigger at 1714055527.250000 s.
uint16_t generated_code(uint64_t p, int64_t frame) {
    return static_cast<uint16_t>((static_cast<int64_t>(3 * p) + 37 * frame) & 0x3FF);
}
constexpr int64_t kRate = 3000;
constexpr uint32_t kTriggerSecs = 1714055527;
constexpr int64_t kTriggerMicros = 250000;
constexpr uint32_t kExposureWord = 250ull * 65536 * 65536 / 1000000;  // 250 us in 2^-32 s

// Frame f's time, trigger + f / rate, in seconds and 2^-32 s (rounded down), from the time
// in units of 1/65536 us that the station's records carry.
cine::TimeWords generated_time(int64_t frame) {
    using Wide = __int128;
    const Wide perSecond = Wide{65536} * 1000000;
    Wide offset = Wide{frame} * perSecond;
    offset = offset >= 0 ? offset / kRate : -((-offset + kRate - 1) / kRate);  // floor
    const Wide units = Wide{kTriggerSecs} * perSecond + Wide{kTriggerMicros} * 65536 + offset;
    cine::TimeWords t;
    t.secs = static_cast<uint32_t>(units / perSecond);
    t.frac = static_cast<uint32_t>(units % perSecond * 65536 / 1000000);
    return t;
}

// Frame bytes the station sent for img requests of the data sessions begun since its
// --byte-log was emptied (a killed run's last request may be logged after that).
uint64_t bytes_sent(const std::string& log) {
    std::istringstream in(read_file(log));
    std::set<int> sessions;
    uint64_t total = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string verb;
        int port = 0;
        int64_t take = 0, start = 0, count = 0;
        uint64_t bytes = 0;
        fields >> verb >> port;
        if (verb == "attach") sessions.insert(port);
        if (verb == "img" && fields >> take >> start >> count >> bytes && sessions.count(port))
            total += bytes;
    }
    return total;
}

// Every frame of the file decodes to the station's pattern, numbered as the station
// numbers them.
void expect_generated_frames(const std::string& path, uint32_t width, uint32_t height,
                             int32_t first, uint32_t count) {
    cine::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, error)) << error;
    ASSERT_EQ(reader.width(), width);
    ASSERT_EQ(reader.height(), height);
    ASSERT_EQ(reader.firstImage(), first);
    ASSERT_EQ(reader.imageCount(), count);
    ASSERT_EQ(reader.imageSize(), p10_frame_bytes(width, height));
    EXPECT_EQ(reader.triggerSecs(), kTriggerSecs);
    EXPECT_EQ(reader.triggerFrac(), static_cast<uint32_t>((kTriggerMicros << 32) / 1000000));
    EXPECT_EQ(reader.frameRate(), kRate);
    EXPECT_EQ(reader.setup().cameraModel, "Phantom Indie 1");
    EXPECT_EQ(reader.setup().serial, 4242u);
    EXPECT_EQ(reader.setup().takeName, "Indie");
    ASSERT_TRUE(reader.hasTimes() && reader.hasExposures()) << "the station's times were lost";
    std::vector<uint8_t> frame(reader.imageSize());
    const uint64_t pixels = uint64_t{width} * height;
    // A cut-short last group keeps only the bits that were stored.
    const uint64_t whole = pixels % 4 == 0 ? pixels : pixels - 1;
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_TRUE(reader.readFrame(i, frame.data(), error)) << error;
        const int64_t number = first + static_cast<int64_t>(i);
        const cine::TimeWords t = reader.frameTime(i);
        const cine::TimeWords expected = generated_time(number);
        ASSERT_EQ(t.secs, expected.secs) << "frame " << number;
        ASSERT_EQ(t.frac, expected.frac) << "frame " << number;
        ASSERT_EQ(reader.exposures()[i], kExposureWord) << "frame " << number;
        for (uint64_t p = 0; p < whole; ++p) {
            const uint16_t code = p10_get(frame.data(), frame.size(), p);
            ASSERT_EQ(code, generated_code(p, number)) << "frame " << number << ", pixel " << p;
        }
    }
}

class IndieResume : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_python()) GTEST_SKIP() << "the independent station needs python3";
    }

    CliRun download(const testsupport::StationProcess& station, const std::string& dir,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
        return cli({"download", "--station", station.address(), "--take", "Indie", "--to", dir},
                   dir + "-cli", env);
    }

    std::string byteLog_ = testsupport::make_temp_dir("indie-bytes") + "/log";
};

// A whole take, of frames whose pixel count is not a multiple of four (the last 5-byte
// group cut short inside its third or its second pixel), and one long enough for its frame
// times to come in two requests: the saved file holds exactly the frames and times the
// station generates, each frame read from it once.
TEST_F(IndieResume, DownloadHoldsTheStationsFrames) {
    struct Case {
        uint32_t width, height;
        int32_t first;
        uint32_t frames;
    };
    // (A take whose pixel count is a multiple of four is read by the resume test below.)
    for (const Case& c : {Case{67, 45, -3, 21}, Case{5, 2, 0, 2}, Case{8, 4, -1200, 2500}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        std::ofstream(byteLog_, std::ios::trunc);
        const auto station =
            indie_station({"--width", std::to_string(c.width), "--height", std::to_string(c.height),
                           "--first-frame", std::to_string(c.first), "--take-frames",
                           std::to_string(c.frames), "--byte-log", byteLog_});
        ASSERT_TRUE(station->ready()) << station->error();
        const std::string dir = testsupport::make_temp_dir("indie-whole");
        const CliRun run = download(*station, dir);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        expect_generated_frames(dir + "/" + kTake, c.width, c.height, c.first, c.frames);
        EXPECT_EQ(bytes_sent(byteLog_), c.frames * p10_frame_bytes(c.width, c.height));
    }
}

// Killed with SIGKILL about half-way and run again, for the whole take and for a range of
// it: the same file as a download never interrupted, and the station sent only the frames
// the part's checkpoint did not vouch for.
TEST_F(IndieResume, KilledDownloadContinuesToTheSameFile) {
    constexpr uint32_t kWidth = 256, kHeight = 120;
    constexpr uint64_t kFrameBytes = p10_frame_bytes(kWidth, kHeight);
    constexpr uint64_t kChunkFrames = 16;
    const std::string chunk = std::to_string(kChunkFrames * kFrameBytes);
    const std::vector<std::pair<std::string, std::string>> env{
        {"REELBAY_RESUME_CHUNK_BYTES", chunk}, {"REELBAY_CHECKPOINT_BYTES", chunk}};
    const auto station = indie_station(
        {"--width", std::to_string(kWidth), "--height", std::to_string(kHeight), "--first-frame",
         "-20", "--take-frames", "100", "--rate-limit", "5", "--byte-log", byteLog_});
    ASSERT_TRUE(station->ready()) << station->error();

    struct Case {
        std::vector<std::string> extra;
        std::string file;
        int32_t first;
        uint32_t frames;
    };
    const std::vector<Case> cases = {
        {{}, kTake, -20, 100},
        {{"--frames", "-13..66"}, "Indie_Take01_f-13-66.cine", -13, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args{"download", "--station", station->address(), "--take",
                                      "Indie"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto to = [&](const std::string& dir) {
            std::vector<std::string> a = args;
            a.insert(a.end(), {"--to", dir});
            return a;
        };

        const std::string referenceDir = testsupport::make_temp_dir("indie-reference");
        const CliRun ref = cli(to(referenceDir), referenceDir + "-cli", env);
        ASSERT_EQ(ref.status, 0) << ref.out << ref.err;
        const std::string reference = read_file(referenceDir + "/" + c.file);
        expect_generated_frames(referenceDir + "/" + c.file, kWidth, kHeight, c.first, c.frames);
        // Bytes before the first frame record, from the file's own offset table.
        const auto* head = reinterpret_cast<const uint8_t*>(reference.data());
        const uint64_t prefix =
            (head[32] | head[33] << 8 | head[34] << 16 | uint64_t{head[35]} << 24) +
            8ull * c.frames;
        const uint64_t record = 8 + kFrameBytes;

        const std::string dir = testsupport::make_temp_dir("indie-killed");
        const std::string part = dir + "/" + c.file + ".part";
        uint64_t framesAtKill = 0;
        {
            CliProcess run(to(dir), dir + "-killed", env);
            const uint64_t wanted = prefix + c.frames / 2 * record;
            for (int i = 0;
                 i < 5000 && (file_size(part) < wanted || !file_exists(part + ".resume")); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            run.kill9();
            framesAtKill = (std::max(file_size(part), prefix) - prefix) / record;
        }
        ASSERT_GE(framesAtKill, c.frames / 2);
        ASSERT_LT(framesAtKill, c.frames) << "the download ended before it could be killed";
        ResumeRecord checkpoint;
        ASSERT_EQ(read_resume_record(part + ".resume", checkpoint), ResumeRecordRead::Ok);
        ASSERT_GT(checkpoint.framesOnDisk, 0u);

        std::ofstream(byteLog_, std::ios::trunc);
        const CliRun again = cli(to(dir), dir + "-cli", env);
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        const int percent = static_cast<int>(100 * checkpoint.framesOnDisk / c.frames);
        EXPECT_NE(again.out.find(c.file + ": Resuming at " + std::to_string(percent) + " %"),
                  std::string::npos)
            << again.out;
        EXPECT_TRUE(read_file(dir + "/" + c.file) == reference) << "the continued file differs";
        EXPECT_EQ(saved_hash(again.out), saved_hash(ref.out)) << again.out << ref.out;
        EXPECT_FALSE(saved_hash(ref.out).empty()) << ref.out;
        EXPECT_FALSE(file_exists(part));
        EXPECT_FALSE(file_exists(part + ".resume"));

        // Only what the checkpoint did not cover, which is the missing part plus at most
        // one chunk written after the last checkpoint.
        const uint64_t sent = bytes_sent(byteLog_);
        EXPECT_EQ(sent, (c.frames - checkpoint.framesOnDisk) * kFrameBytes);
        EXPECT_LE(sent, (c.frames - framesAtKill + kChunkFrames) * kFrameBytes);
    }
}

}  // namespace
