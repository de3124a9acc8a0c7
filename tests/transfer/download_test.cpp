// phantom_download_clip end to end against reelbay-station on loopback: byte-exact frames,
// the station's times, batch and chunk boundaries, refused or broken replies, disk full,
// stop requests and what is left on disk after each outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "PhantomBridge.h"
#include "link/station_state.h"
#include "support/station_process.h"
#include "transfer/transfer_state.h"
#include "transfer_support.h"

namespace {

using transfertest::ConfiguredStation;
using transfertest::expect_file_matches_take;
using transfertest::file_exists;
using transfertest::take_section;

// Progress reports of the running download; a test may stop the download from a report.
std::vector<std::pair<float, float>> g_reports;
std::function<void(float)> g_onReport;

void record_progress(float fraction, float speed) {
    g_reports.emplace_back(fraction, speed);
    if (g_onReport) g_onReport(fraction);
}

class Download : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // No capture interface: every frame goes over TCP on loopback.
        setenv("REELBAY_INTERFACES", "", 1);
    }
    void SetUp() override {
        g_reports.clear();
        g_onReport = nullptr;
        dir_ = testsupport::make_temp_dir("download");
    }
    void TearDown() override { g_onReport = nullptr; }

    std::string target(const std::string& name = "take.cine") const { return dir_ + "/" + name; }

    // Nothing but the given names in the folder (no ".part" left behind).
    void expect_folder_holds(std::vector<std::string> names) const {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            found.push_back(e.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(found, names);
    }

    std::string dir_;
};

TEST_F(Download, BuiltInTakesAreByteExactWithTheStationsTimes) {
    ConfiguredStation station("");
    // Colour 1280 x 800, a width that is not a multiple of 4 with the other layout, mono.
    for (int take : {0, 1, 2}) {
        SCOPED_TRACE("take " + std::to_string(take));
        const std::string path = target("take" + std::to_string(take) + ".cine");
        g_lastTransferFast.store(1);
        ASSERT_EQ(phantom_download_clip(take, path.c_str(), record_progress), 0);
        EXPECT_EQ(phantom_last_transfer_fast(), 0);
        expect_file_matches_take(path, station.spec, take,
                                 station.spec.time_record_size(station.spec.takes[take]));
        const std::string verify =
            std::string(REELBAY_CLI_BIN) + " verify '" + path + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(verify.c_str()), 0) << "reelbay-cli verify rejects " << path;
    }
    // The look values the station holds land in the file.
    cine::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.open(target("take1.cine"), error)) << error;
    EXPECT_EQ(reader.setup().toneLabel, "Rec709");
    EXPECT_EQ(reader.setup().tonePoints.size(), 8u);
    EXPECT_FLOAT_EQ(reader.setup().wbRed, 1.31f);
    EXPECT_FLOAT_EQ(reader.setup().gamma, 1.8f);
    expect_folder_holds({"take0.cine", "take1.cine", "take2.cine"});
}

struct BatchCase {
    const char* name;
    int64_t first;
    int64_t last;
    std::vector<int64_t> batchEnds;  // frames done after each batch
};

void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadBatches : public Download, public testing::WithParamInterface<BatchCase> {};

// One report after every batch (fraction = frames done / frames), then (1, 0).
TEST_P(DownloadBatches, ReportAfterEveryBatch) {
    const BatchCase& c = GetParam();
    ConfiguredStation station(take_section("Batches", "64 x 32", c.first, c.last));
    ASSERT_EQ(phantom_download_clip(0, target().c_str(), record_progress), 0);
    expect_file_matches_take(target(), station.spec, 0, 12);

    const double total = static_cast<double>(c.last - c.first + 1);
    std::vector<float> batchReports;
    for (const auto& [fraction, speed] : g_reports)
        batchReports.push_back(fraction);
    ASSERT_FALSE(g_reports.empty());
    EXPECT_EQ(g_reports.back(), std::make_pair(1.0f, 0.0f));
    // Every batch end shows up, in order; no report goes backwards.
    size_t at = 0;
    for (int64_t end : c.batchEnds) {
        const float want = static_cast<float>(end / total);
        while (at < batchReports.size() && batchReports[at] != want)
            ++at;
        EXPECT_LT(at, batchReports.size()) << "no report after the batch ending at " << end;
    }
    for (size_t i = 1; i < batchReports.size(); ++i)
        EXPECT_GE(batchReports[i], batchReports[i - 1]);
}

std::vector<int64_t> batch_ends(int64_t count) {
    std::vector<int64_t> ends;
    for (int64_t done = 16; done < count + 16; done += 16)
        ends.push_back(std::min(done, count));
    return ends;
}

INSTANTIATE_TEST_SUITE_P(
    Batches, DownloadBatches,
    testing::Values(BatchCase{"Twenty", 0, 19, {16, 20}},
                    BatchCase{"ThousandFromMinus100", -100, 899, batch_ends(1000)},
                    BatchCase{"OneFrame", 5, 5, {1}},
                    BatchCase{"ExactlyTwoBatches", -32, -1, {16, 32}}),
    [](const testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

TEST(DownloadBatchEnds, ThousandFramesMake63Batches) {
    const auto ends = batch_ends(1000);
    ASSERT_EQ(ends.size(), 63u);
    EXPECT_EQ(ends[61], 992);  // the last batch starts at 892 and holds 8 frames
    EXPECT_EQ(ends[62], 1000);
}

class DownloadTimeRecords : public Download, public testing::WithParamInterface<int> {};

// 2500 frames: two "time" chunks (2000 + 500); every frame's time and exposure must be the
// station's, whatever the record size.
TEST_P(DownloadTimeRecords, TwoChunksGiveEveryFramesTime) {
    const int size = GetParam();
    ConfiguredStation station(take_section("Chunks", "16 x 8", 0, 2499),
                              {"--time-record-size", std::to_string(size)});
    ASSERT_EQ(phantom_download_clip(0, target().c_str(), nullptr), 0);
    expect_file_matches_take(target(), station.spec, 0, size);
}

INSTANTIATE_TEST_SUITE_P(RecordSizes, DownloadTimeRecords, testing::Values(8, 12, 28));

struct TimeFaultCase {
    const char* name;
    const char* fault;
};

void PrintTo(const TimeFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadTimeFaults : public Download, public testing::WithParamInterface<TimeFaultCase> {};

// Refused or malformed times are synthesised from the rate, the exposure block is left out
// and the description says so; bytes of a malformed reply never shift the frames.
TEST_P(DownloadTimeFaults, SynthesisedTimesAndExactFrames) {
    ConfiguredStation station(take_section("Times", "96 x 40", -30, 69),
                              {"--fault", GetParam().fault});
    ASSERT_EQ(phantom_download_clip(0, target().c_str(), nullptr), 0);
    expect_file_matches_take(target(), station.spec, 0, 0);
    cine::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.open(target(), error)) << error;
    EXPECT_TRUE(reader.hasTimes());
    EXPECT_FALSE(reader.hasExposures());
    const std::string& d = reader.setup().description;
    EXPECT_EQ(d.substr(d.size() - std::strlen(cine::kSynthesizedTimesNote)),
              cine::kSynthesizedTimesNote);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadTimeFaults,
    testing::Values(TimeFaultCase{"Refused", "time-err=1"},
                    // One record more than asked: its bytes arrive on the data connection.
                    TimeFaultCase{"WrongCount", "time-wrong-cnt=1"},
                    // Records of 4 bytes: announced and sent.
                    TimeFaultCase{"SizeFour", "time-small-size=4"},
                    TimeFaultCase{"SizeOne", "time-small-size=1"}),
    [](const testing::TestParamInfo<TimeFaultCase>& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    int code;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadFailures : public Download, public testing::WithParamInterface<FailureCase> {};

// A failed download returns its code, leaves no ".part" file and does not touch a file
// already standing under the destination name.
TEST_P(DownloadFailures, CodeAndNothingLeftBehind) {
    const FailureCase& c = GetParam();
    // 100 frames of 1280000 bytes; 12-byte time records (1200 bytes) come first.
    ConfiguredStation station(take_section("Fails", "1280 x 800", 5, 104), c.args);
    const std::string precious = "an earlier take, not to be lost\n";
    std::ofstream(target(), std::ios::binary) << precious;

    EXPECT_EQ(phantom_download_clip(0, target().c_str(), record_progress), c.code);
    EXPECT_EQ(transfertest::read_file(target()), precious);
    expect_folder_holds({"take.cine"});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFailures,
    testing::Values(FailureCase{"ImgRefused", {"--fault", "img-err=0:37"}, -6},
                    FailureCase{"ImgRefusedFirstFrame", {"--fault", "img-err=5"}, -6},
                    // Cut in the middle of the fourth frame.
                    FailureCase{"DataClosedMidFrame", {"--fault", "data-close-after=4480000"}, -6},
                    FailureCase{"AttachRefused", {"--fault", "attach-err=1"}, -2},
                    FailureCase{"ResolutionRefused", {"--fault", "err-path=fc0.res"}, -6},
                    // No last frame reads as 0, before the first frame (5).
                    FailureCase{"LastFrameRefused", {"--fault", "err-path=fc0.lastfr"}, -6}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(Download, NoStationIsNoSession) {
    ConfiguredStation station("");  // fills the catalogue
    // A loopback address nobody listens on: the connection is refused at once.
    set_station_ip(testsupport::next_loopback_address().c_str());
    EXPECT_EQ(phantom_download_clip(0, target().c_str(), nullptr), -2);
    expect_folder_holds({});
}

// A frame beyond our 64 MiB bound is refused before anything is created or allocated.
TEST_F(Download, OversizedFrameIsRefused) {
    ConfiguredStation station(take_section("Huge", "16384 x 4096", 0, 0));
    EXPECT_EQ(phantom_download_clip(0, target().c_str(), nullptr), -6);
    expect_folder_holds({});
}

TEST_F(Download, SuccessReplacesAnExistingFile) {
    ConfiguredStation station(take_section("Replace", "64 x 32", 0, 9));
    std::ofstream(target(), std::ios::binary) << "old";
    ASSERT_EQ(phantom_download_clip(0, target().c_str(), nullptr), 0);
    expect_file_matches_take(target(), station.spec, 0, 12);
    expect_folder_holds({"take.cine"});
}

TEST_F(Download, BadRequestsAreRefusedAtOnce) {
    ConfiguredStation station(take_section("One", "64 x 32", 0, 9));
    EXPECT_EQ(phantom_download_clip(-1, target().c_str(), nullptr), -1);
    EXPECT_EQ(phantom_download_clip(station.takes, target().c_str(), nullptr), -1);
    EXPECT_EQ(phantom_download_clip(0, nullptr, nullptr), -1);
    EXPECT_EQ(phantom_download_clip(0, "", nullptr), -1);
    expect_folder_holds({});
}

TEST_F(Download, DiskFullIsAFileError) {
    transfertest::SmallTmpfs tmpfs("2m");
    if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << tmpfs.error();
    ConfiguredStation station(take_section("Big", "1280 x 800", 0, 39));  // 51 MB
    const std::string path = tmpfs.dir() + "/take.cine";
    EXPECT_EQ(phantom_download_clip(0, path.c_str(), nullptr), -5);
    EXPECT_FALSE(file_exists(path));
    EXPECT_FALSE(file_exists(path + ".part"));
}

// A stop is honoured wherever the download is, also between and inside the TCP reads of a
// batch: the download ends at once with -8 and leaves nothing, even in its last batch.
TEST_F(Download, StopDuringTheLastBatchEndsTheDownload) {
    // 640 x 480 frames (384000 bytes) at 1 MB/s: each frame takes longer than the 200 ms
    // report spacing, so reports arrive while a batch is being read. 18 frames: the last
    // batch holds two.
    ConfiguredStation station(take_section("Stop", "640 x 480", 0, 17), {"--rate-limit", "1"});
    const float lastBatchStart = 16.0f / 18;
    float stoppedAt = -1;
    g_onReport = [&](float fraction) {
        if (stoppedAt < 0 && fraction > lastBatchStart && fraction < 1.0f) {
            stoppedAt = fraction;
            phantom_cancel_download();
        }
    };
    EXPECT_EQ(phantom_download_clip(0, target().c_str(), record_progress), -8);
    ASSERT_GT(stoppedAt, 0) << "no report arrived inside the last batch";
    expect_folder_holds({});
}

TEST_F(Download, StopInsideABatchEndsAtOnce) {
    ConfiguredStation station(take_section("Stop", "640 x 480", 0, 39), {"--rate-limit", "1"});
    const float firstBatch = 16.0f / 40;
    float stoppedAt = -1;
    g_onReport = [&](float fraction) {
        if (stoppedAt < 0 && fraction < firstBatch) {
            stoppedAt = fraction;
            phantom_cancel_download();
        }
    };
    EXPECT_EQ(phantom_download_clip(0, target().c_str(), record_progress), -8);
    expect_folder_holds({});
    // Nothing was read or reported after the stop.
    ASSERT_FALSE(g_reports.empty());
    EXPECT_EQ(g_reports.back().first, stoppedAt);
}

// A stop that lands before the call (between the caller's own check and the call) stops
// that download, and only that one.
TEST_F(Download, StopBeforeTheCallReachesThatDownloadOnly) {
    ConfiguredStation station(take_section("Clear", "64 x 32", 0, 9));
    phantom_cancel_download();
    EXPECT_EQ(phantom_download_clip(0, target().c_str(), nullptr), -8);
    expect_folder_holds({});
    EXPECT_EQ(phantom_download_clip(0, target().c_str(), nullptr), 0);
}

}  // namespace
