// The front-end API in ReelbayCore.hpp against a real station: the station address, one
// catalogue read and its reasons, the take records, and the last download's report.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "ReelbayCore.hpp"
#include "transfer_support.h"

namespace {

using transfertest::ConfiguredStation;
using transfertest::take_section;

// Counts newline characters; if the file cannot be opened the stream reads nothing and the count
// is 0. The test uses the difference of two counts as the number of connections the station logged
// in between.
int lines_in(const std::string& path) {
    std::ifstream in(path);
    return static_cast<int>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

TEST(PublicApi, StationAddressTakesDottedIpv4Only) {
    ASSERT_TRUE(reelbay::set_station_address("127.0.0.9"));
    for (const char* bad : {"", "station.local", "127.0.0", "127.0.0.1 ", "::1"}) {
        EXPECT_FALSE(reelbay::set_station_address(bad)) << bad;
    }
    EXPECT_EQ(reelbay::station_address(), "127.0.0.9");
}

TEST(PublicApi, OneRefreshThenCachedRecords) {
    const std::string log = testsupport::make_temp_dir("api") + "/connections.log";
    // fc1 has no take record: the station names three takes, the catalogue holds two.
    testsupport::StationOptions options;
    options.args = {
        "--connection-log",
        log,
        "--fault",
        "no-str=1",
        "--config",
        testsupport::write_temp_file("station.conf", take_section("Shot", "64 x 32", -5, 9) +
                                                         take_section("Gap", "64 x 32", 0, 9) +
                                                         take_section("Burst", "96 x 40", 0, 19))};
    testsupport::StationProcess station(options);
    ASSERT_TRUE(station.ready()) << station.error();
    ASSERT_TRUE(reelbay::set_station_address(station.address()));
    // The baseline is taken after the address is set, so only the refresh's own connection is
    // counted.
    const int before = lines_in(log);
    const reelbay::RefreshResult r = reelbay::refresh_catalogue();
    EXPECT_EQ(lines_in(log) - before, 1);
    EXPECT_TRUE(r.connected);
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.takes, 2);
    EXPECT_EQ(r.namesReported, 3);
    // skipped() is the names reported minus the takes stored: 3 - 2 = 1.
    EXPECT_EQ(r.skipped(), 1);

    // Reading what the refresh stored costs no connection.
    EXPECT_EQ(reelbay::cached_take_count(), 2);
    const auto records = reelbay::take_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(lines_in(log) - before, 1);
    // Burst is the second stored record, index 1, because the record of fc1 is missing.
    const reelbay::TakeRecord& burst = records[1];
    EXPECT_EQ(burst.index, 1);
    EXPECT_EQ(burst.takeName, "Burst");
    EXPECT_EQ(burst.fileName, "Burst_Take03.cine");
    EXPECT_EQ(burst.stationName, "fc2");
    EXPECT_EQ(burst.takeNumber, 2);
    // Burst runs from frame 0 to frame 19, which is 20 frames.
    EXPECT_EQ(burst.totalFrames, 20);
    // 96 x 40 pixels at 5 bytes per 4 pixels is 4800 bytes a frame, and 20 frames make 96000
    // bytes.
    EXPECT_EQ(burst.totalBytes, 96 * 40 * 5 / 4 * 20);
    // 96000 bytes is less than one MiB (1048576 bytes), so the whole-MiB size is 0.
    EXPECT_EQ(burst.fileSizeMB, 0);  // whole MiB, as the application's record has it
    EXPECT_EQ(burst.details.width, 96u);
    // Shot starts at frame -5, and the record keeps the negative first frame.
    EXPECT_EQ(records[0].details.firstFrame, -5);
    // Only indices 0 and 1 exist, so index 2 and index -1 both give an empty optional.
    EXPECT_FALSE(reelbay::take_record(2).has_value());
    EXPECT_FALSE(reelbay::take_record(-1).has_value());
}

TEST(PublicApi, RefreshTellsAnUnreachableStationApart) {
    std::string address;
    {
        // The station is started and destroyed inside this scope, so nothing listens at its
        // address any more and a connect there is refused.
        testsupport::StationProcess gone;
        ASSERT_TRUE(gone.ready()) << gone.error();
        address = gone.address();
    }
    ASSERT_TRUE(reelbay::set_station_address(address));
    const reelbay::RefreshResult r = reelbay::refresh_catalogue();
    EXPECT_FALSE(r.connected);
    EXPECT_FALSE(r.answered);
    EXPECT_EQ(r.connectError, ECONNREFUSED);
    EXPECT_EQ(r.takes, 0);
    // The failed refresh leaves no cached takes.
    EXPECT_EQ(reelbay::cached_take_count(), 0);
}

// The report of the last download: how the frames came and why a take failed.
TEST(PublicApi, LastDownloadReport) {
    // Each case holds the station's fault arguments, the code phantom_download_clip must return,
    // and a check run on the report that follows.
    struct Case {
        const char* label;
        std::vector<std::string> faults;
        int32_t code;
        void (*check)(const reelbay::DownloadReport&);
    };
    const Case cases[] = {
        {"camera_times",
         {},
         0,
         [](const reelbay::DownloadReport& r) {
             // Frames 0 to 9 are 10 frames, and every one of them came over TCP. The fast path was
             // not used because no wired interface was found.
             EXPECT_EQ(r.frames, 10u);
             EXPECT_EQ(r.tcp, 10u);
             EXPECT_FALSE(r.synthesisedTimes);
             EXPECT_FALSE(r.fastPath);
             EXPECT_EQ(r.fastPathReason, reelbay::FastPathReason::NoWiredInterface);
             EXPECT_EQ(r.writeErrno, 0);
         }},
        {"synthesised_times",
         {"--fault", "time-err=1"},
         0,
         [](const reelbay::DownloadReport& r) { EXPECT_TRUE(r.synthesisedTimes); }},
        {"refused_frame",
         {"--fault", "img-err=0:4"},
         -6,
         [](const reelbay::DownloadReport& r) {
             EXPECT_TRUE(r.frameRefused);
             EXPECT_EQ(r.refusedFrame, 4);
         }},
        {"attach_refused",
         {"--fault", "attach-err=1"},
         -2,
         [](const reelbay::DownloadReport& r) {
             EXPECT_TRUE(r.attachFailed);
             EXPECT_FALSE(r.connectFailed);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own station and folder, so the report reflects only that one
        // download.
        ConfiguredStation station(take_section("Alpha", "64 x 32", 0, 9), c.faults);
        const std::string dir = testsupport::make_temp_dir("api");
        EXPECT_EQ(phantom_download_clip(0, (dir + "/a.cine").c_str(), nullptr), c.code);
        const reelbay::DownloadReport r = reelbay::last_download_report();
        EXPECT_TRUE(r.started);
        c.check(r);
    }
}

// A write that fails mid-take keeps the system's reason.
TEST(PublicApi, FailedWriteKeepsErrno) {
    transfertest::SmallTmpfs tmpfs("1m");
    if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << tmpfs.error();
    // 60 frames of 384000 bytes: far more than the volume holds.
    ConfiguredStation station(take_section("Delta", "640 x 480", 0, 59));
    // 640 x 480 at 5 bytes per 4 pixels is 384000 bytes a frame. 60 frames make 23040000 bytes,
    // which is far more than the 1m volume.
    EXPECT_EQ(phantom_download_clip(0, (tmpfs.dir() + "/d.cine").c_str(), nullptr), -5);
    EXPECT_EQ(reelbay::last_download_report().writeErrno, ENOSPC);
    // The failed write removes the part rather than leaving it behind.
    EXPECT_FALSE(transfertest::file_exists(tmpfs.dir() + "/d.cine.part"));
}

TEST(PublicApi, FastPathReasonsHaveTextAndRemedy) {
    using reelbay::FastPathReason;
    // Only None maps to empty text; each real reason below must have both a text and a remedy.
    EXPECT_EQ(reelbay::fast_path_reason_text(FastPathReason::None), "");
    for (const FastPathReason reason :
         {FastPathReason::NoWiredInterface, FastPathReason::NoCapturePermission,
          FastPathReason::CaptureFailed, FastPathReason::StationRefused}) {
        EXPECT_FALSE(reelbay::fast_path_reason_text(reason).empty());
        EXPECT_FALSE(reelbay::fast_path_remedy(reason).empty());
    }
}

}  // namespace
