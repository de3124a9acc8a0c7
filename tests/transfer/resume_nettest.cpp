// Continuing a take over the raw-Ethernet fast path across the namespaced test network:
// reelbay-cli killed part-way, or cut off by a link that goes down mid-take and comes back,
// continues on its next run from its last checkpoint, streams only the frames after it,
// and saves the same file as a download never interrupted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "resume_support.h"
#include "support/station_process.h"
#include "support/testnet_env.h"

namespace {

using namespace resumetest;
using transfertest::CliProcess;
using transfertest::CliRun;
using transfertest::file_exists;
using transfertest::FrameRequest;

bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class ResumeNet : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::in_testnet()) GTEST_SKIP() << testsupport::kNeedsTestnet;
        net_ = testsupport::testnet_env();
        testsupport::StationOptions options;
        options.bindAddress = net_.stationIp;
        options.netns = net_.stationNs;
        // The stream slowed to 4 MB/s: a download takes long enough to be cut part-way.
        options.args = {
            "--config",          testsupport::write_temp_file("station.conf", take_config()),
            "--iface",           net_.stationIface,
            "--ximg-rate-limit", "4",
            "--request-log",     requestLog_};
        station_ = std::make_unique<testsupport::StationProcess>(options);
        ASSERT_TRUE(station_->ready()) << station_->error();
        const std::string dir = testsupport::make_temp_dir("reference");
        const CliRun ref = transfertest::cli(args(dir), dir + "-cli", env());
        ASSERT_EQ(ref.status, 0) << ref.out << ref.err;
        expectFastPath(ref);
        reference_.file = transfertest::read_file(dir + "/" + kTake);
        reference_.hash = saved_hash(ref.out);
        ASSERT_FALSE(reference_.hash.empty()) << ref.out;
    }
    void TearDown() override {
        // A test that failed half-way must not leave the station's link down.
        if (!net_.stationNs.empty()) setLink("up");
    }

    std::vector<std::string> args(const std::string& dir) const {
        return {"download", "--station", net_.stationIp, "--take", "Delta", "--to", dir};
    }
    // The client's own interface only, and checkpoints every kChunkFrames frames.
    std::vector<std::pair<std::string, std::string>> env() const {
        std::vector<std::pair<std::string, std::string>> e = chunk_env();
        e.emplace_back("REELBAY_INTERFACES", net_.clientIface);
        return e;
    }
    // A batch of the slowed stream takes 0.4 s.
    void clearLog() { clear_request_log(requestLog_, std::chrono::milliseconds(600)); }
    bool setLink(const char* state) {
        return sh("ip -n " + net_.stationNs + " link set " + net_.stationIface + " " + state);
    }
    static void expectFastPath(const CliRun& run) {
        EXPECT_EQ(run.out.find("Fast path not used"), std::string::npos) << run.out;
    }

    // The next run continues the part in dir, which held onDiskAtCut frames when its run
    // was cut: the checkpoint vouches for all but at most a chunk and the batch in flight;
    // the run says where it continues, asks the station for every frame after that over
    // the raw-Ethernet stream and for none before (frames whose packets the loaded machine
    // dropped may be asked again, at most a chunk's worth), and saves the uninterrupted
    // download's file.
    void expectResumed(const std::string& dir, uint64_t onDiskAtCut) {
        ASSERT_TRUE(file_exists(part_of(dir)));
        const ResumeRecord record = record_of(dir);
        ASSERT_GT(record.framesOnDisk, 0u);
        EXPECT_GE(record.framesOnDisk + 2 * kChunkFrames, onDiskAtCut);
        clearLog();
        const CliRun run = transfertest::cli(args(dir), dir + "-again", env());
        EXPECT_NE(run.out.find(resuming_line(record)), std::string::npos) << run.out;
        expectFastPath(run);
        const int64_t resumeFrame = kFirstFrame + static_cast<int64_t>(record.framesOnDisk);
        std::vector<bool> asked(kFrames, false);
        for (const FrameRequest& r : transfertest::frame_requests(requestLog_)) {
            EXPECT_EQ(r.verb, "ximg") << r.start << " " << r.count;
            EXPECT_GE(r.start, resumeFrame) << r.verb << " " << r.start << " " << r.count;
            for (int64_t f = std::max<int64_t>(r.start, kFirstFrame);
                 f < r.start + r.count && f < kFirstFrame + kFrames; ++f)
                asked[static_cast<size_t>(f - kFirstFrame)] = true;
        }
        for (int64_t f = resumeFrame; f < kFirstFrame + kFrames; ++f)
            EXPECT_TRUE(asked[static_cast<size_t>(f - kFirstFrame)]) << "frame " << f;
        EXPECT_LE(transfertest::frames_requested(requestLog_),
                  kFrames - static_cast<int64_t>(record.framesOnDisk) + kChunkFrames)
            << transfertest::read_file(requestLog_);
        expect_same_as_reference(dir, run, reference_);
    }

    testsupport::TestnetEnv net_;
    std::string requestLog_ = testsupport::make_temp_dir("requests") + "/log";
    std::unique_ptr<testsupport::StationProcess> station_;
    Reference reference_;
};

TEST_F(ResumeNet, KilledOnTheFastPathContinuesThere) {
    const std::string dir = testsupport::make_temp_dir("killed");
    const uint64_t onDisk = killed_at(args(dir), dir, reference_, 0.5, env());
    expectResumed(dir, onDisk);
}

// The station's side of the link goes down at about half the take (the cable pulled):
// the run ends without the take and keeps its part; with the link back, the next run
// continues it.
TEST_F(ResumeNet, LinkCutMidTakeThenBackIsContinued) {
    const std::string dir = testsupport::make_temp_dir("cut");
    CliProcess run(args(dir), dir + "-cut", env());
    wait_for_part(dir, reference_, 0.5);
    ASSERT_TRUE(setLink("down"));
    const uint64_t onDisk = reference_.framesIn(file_size(part_of(dir)));
    const CliRun ended = run.wait();  // once the station's reply is overdue
    EXPECT_NE(ended.status, 0) << ended.out << ended.err;
    EXPECT_FALSE(file_exists(dir + "/" + kTake));
    ASSERT_TRUE(setLink("up"));
    // Carrier back on both ends before the next run.
    for (int i = 0; i < 100 && !sh("ip -n " + net_.stationNs + " link show " + net_.stationIface +
                                   " | grep -q LOWER_UP");
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    expectResumed(dir, onDisk);
}

}  // namespace
