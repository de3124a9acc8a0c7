// Whole downloads from a real reelbay-station across the namespaced test network: over
// the raw-Ethernet path, through packet loss, with "ximg" refused, with pieces of a frame
// split between the batch request and a retry, with loss the raw path cannot beat, with a
// receive ring too small for a burst, with a loss as long as the sequence numbers' wrap,
// and in a process that may not open packet sockets.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "ReelbayCore.hpp"
#include "link/station_state.h"
#include "platform/netcap_client.h"
#include "support/station_process.h"
#include "support/testnet_env.h"
#include "transfer/download.h"
#include "transfer/ximg_capture.h"

namespace {

using testsupport::StationOptions;
using testsupport::StationProcess;

// 40 frames from -5: batches of 16, 16 and 8.
constexpr const char* kConfig =
    "[take]\n"
    "name = Fastpath\n"
    "res = 640 x 400\n"
    "firstfr = -5\n"
    "lastfr = 34\n"
    "rate = 2000\n"
    "scene = balloon\n";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class XimgDownloadNet : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::in_testnet()) GTEST_SKIP() << testsupport::kNeedsTestnet;
        const testsupport::TestnetEnv net = testsupport::testnet_env();
        stationNs_ = net.stationNs;
        stationIface_ = net.stationIface;
        stationIp_ = net.stationIp;
        config_ = testsupport::write_temp_file("station.conf", kConfig);
        dir_ = testsupport::make_temp_dir("ximg-download");
    }

    // Starts a station (raw-Ethernet on its interface when fast) and downloads take 0.
    // Returns the file's contents; result and fast-path flag through the out arguments.
    std::string download(bool fast, const std::vector<std::string>& extra, int32_t& result,
                         int32_t& lastFast) {
        StationOptions options;
        options.bindAddress = stationIp_;
        options.netns = stationNs_;
        options.args = {"--config", config_};
        if (fast) {
            options.args.push_back("--iface");
            options.args.push_back(stationIface_);
        }
        options.args.insert(options.args.end(), extra.begin(), extra.end());
        StationProcess station(options);
        EXPECT_TRUE(station.ready()) << station.error();
        if (!station.ready()) return {};
        set_station_ip(stationIp_.c_str());
        EXPECT_EQ(phantom_refresh_clips(), 1);
        const std::string path = dir_ + "/take" + std::to_string(++n_) + ".cine";
        result = phantom_download_clip(0, path.c_str(), nullptr);
        lastFast = phantom_last_transfer_fast();
        return slurp(path);
    }

    // The take as it comes over TCP alone (a station without raw-Ethernet streaming).
    const std::string& reference() {
        if (reference_.empty()) {
            int32_t result = -99, lastFast = -99;
            reference_ = download(false, {}, result, lastFast);
            EXPECT_EQ(result, 0);
            EXPECT_GT(reference_.size(), 40u * 320000u);
        }
        return reference_;
    }

    std::string stationNs_, stationIface_, stationIp_, config_, dir_;
    std::string reference_;
    int n_ = 0;
};

TEST_F(XimgDownloadNet, FastPathDeliversTheTakeByteForByte) {
    const std::string& tcp = reference();
    ASSERT_FALSE(tcp.empty());
    ASSERT_EQ(phantom_fast_transfer_available(), 1);
    // Frames 3, 20 and 33 cannot be read over TCP: the download only succeeds when the raw
    // path delivered them.
    int32_t result = -99, lastFast = -99;
    const std::string fast =
        download(true, {"--fault", "img-err=3", "--fault", "img-err=20", "--fault", "img-err=33"},
                 result, lastFast);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(lastFast, 1);
    EXPECT_EQ(reelbay::last_download_report().fastPathReason, reelbay::FastPathReason::None);
    EXPECT_TRUE(fast == tcp) << "fast-path file differs from the TCP download";
}

TEST_F(XimgDownloadNet, DamagedStreamsStillGiveTheExactTake) {
    const std::string& tcp = reference();
    ASSERT_FALSE(tcp.empty());
    const struct {
        const char* name;
        std::vector<std::string> args;
        reelbay::FastPathReason reason = reelbay::FastPathReason::None;
    } cases[] = {
        {"2 % packet loss: single-frame retries, then TCP",
         {"--ximg-fault", "dropFraction=0.02", "--ximg-fault", "seed=11"}},
        {"every response loses its first packet", {"--ximg-fault", "dropPackets=0"}},
        {"duplicates, reordering, strays and header noise",
         {"--ximg-fault", "duplicateFraction=0.1", "--ximg-fault", "reorderWindow=6",
          "--ximg-fault", "strayPackets=20", "--ximg-fault", "noisyHeader=1"}},
        {"one inconsistent packet per response", {"--ximg-fault", "inconsistent=startflag"}},
        {"1500-byte packets", {"--ximg-chunk", "1482"}},
        {"\"ximg\" refused: every frame over TCP",
         {"--fault", "ximg-refuse=1"},
         reelbay::FastPathReason::StationRefused},
        {"\"ximg\" answered without ssrc", {"--fault", "ximg-no-ssrc=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t result = -99, lastFast = -99;
        const std::string file = download(true, c.args, result, lastFast);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(lastFast, 1);  // the capture opened, whatever the station did with it
        EXPECT_EQ(reelbay::last_download_report().fastPathReason, c.reason);
        EXPECT_TRUE(file == tcp) << "file differs from the TCP download";
    }
}

// Frame 1 of every batch loses piece 4 in the batch request and piece 3 in its retry:
// merged, the two give the whole frame, which cannot come over TCP here. Frame 0 loses
// piece 3 in every request and needs more than one retry: it is read over TCP.
TEST_F(XimgDownloadNet, PiecesSplitBetweenBatchAndRetryCompleteWithoutTcp) {
    const std::string& tcp = reference();
    ASSERT_FALSE(tcp.empty());
    // 320000-byte frames in 8982-byte pieces: 36 packets per frame; batches start at -5,
    // 11 and 27. TCP as slow as a real station's, so that the raw path stays worth it.
    int32_t result = -99, lastFast = -99;
    const std::string file =
        download(true,
                 {"--ximg-fault", "dropPackets=3,40", "--fault", "img-err=-4", "--fault",
                  "img-err=12", "--fault", "img-err=28", "--rate-limit", "17"},
                 result, lastFast);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(file == tcp) << "file differs from the TCP download";
    const DownloadStats stats = last_download_stats();
    EXPECT_EQ(stats.retried, 6u);  // frames 0 and 1 of each batch
    EXPECT_EQ(stats.tcp, 3u);      // frame 0 of each batch
    EXPECT_FALSE(stats.tcpRest);
}

// A third of the stream lost: no frame comes whole through the raw path, retries do not
// pay, and after at most two batches the rest of the take comes over TCP.
TEST_F(XimgDownloadNet, PersistentLossSendsTheRestOfTheTakeOverTcp) {
    const std::string& tcp = reference();
    ASSERT_FALSE(tcp.empty());
    int32_t result = -99, lastFast = -99;
    const std::string file = download(
        true, {"--ximg-fault", "dropFraction=0.3", "--ximg-fault", "seed=5"}, result, lastFast);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(file == tcp) << "file differs from the TCP download";
    const DownloadStats stats = last_download_stats();
    EXPECT_TRUE(stats.tcpRest);
    EXPECT_LE(stats.retried, 32u) << "retries went on past the second batch";
    EXPECT_GE(stats.tcp, 40u - stats.retried / 2);
}

// A receive ring of one 64 KiB block cannot hold a burst: the kernel drops packets, the
// capture counts them, the frames they belonged to are retried (and read over TCP when
// that fails too), and the file is exact.
TEST_F(XimgDownloadNet, ARingTooSmallForTheBurstDropsCountsAndRetries) {
    const std::string& tcp = reference();
    ASSERT_FALSE(tcp.empty());
    ximg_set_ring_cap(64 << 10);
    int32_t result = -99, lastFast = -99;
    const std::string file = download(true, {}, result, lastFast);
    ximg_set_ring_cap(0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(lastFast, 1);
    EXPECT_TRUE(file == tcp) << "file differs from the TCP download";
    const DownloadStats stats = last_download_stats();
    EXPECT_GT(stats.drops, 0u);
    EXPECT_GT(stats.retried, 0u);
}

// Through the capture helper, as a process without CAP_NET_RAW receives, with the
// smallest shared ring (1 MiB for 5 MB bursts): the ring wraps many times over, whatever
// does not fit is dropped and retried, and the file is exact.
TEST_F(XimgDownloadNet, ThroughTheCaptureHelperASmallRingStillGivesTheExactTake) {
    const std::string& tcp = reference();
    ASSERT_FALSE(tcp.empty());
    platform::netcap_set_always(true);
    ximg_set_ring_cap(64 << 10);
    int32_t result = -99, lastFast = -99;
    const std::string file = download(true, {}, result, lastFast);
    ximg_set_ring_cap(0);
    platform::netcap_set_always(false);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(lastFast, 1);
    EXPECT_TRUE(file == tcp) << "file differs from the TCP download";
}

// 131072 packets a batch (8192 per frame, 80-byte pieces): a run of lost packets about
// as long as the 16-bit sequence's wrap makes the next number read as a small step, and
// with 8192 packets a frame the frame starts still fall where they should. None
// of the packets after it may be taken for the frames they seem to belong to; the
// single-frame retries (too short to lose that much) bring the take byte for byte.
TEST_F(XimgDownloadNet, ALossOfAWholeSequenceWrapStillGivesTheExactTake) {
    config_ = testsupport::write_temp_file("station.conf",
                                           "[take]\nname = Wrap\nres = 1024 x 512\n"
                                           "firstfr = 0\nlastfr = 15\nrate = 2000\n");
    int32_t result = -99, lastFast = -99;
    const std::string tcp = download(false, {}, result, lastFast);
    ASSERT_EQ(result, 0);
    for (const char* lost : {"10000-75499", "10000-75535"}) {
        SCOPED_TRACE(lost);
        const std::string file = download(
            true, {"--ximg-chunk", "80", "--ximg-fault", std::string("dropPackets=") + lost},
            result, lastFast);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(lastFast, 1);
        EXPECT_TRUE(file == tcp) << "file differs from the TCP download";
        EXPECT_EQ(last_download_stats().retried, 16u) << "the batch request kept frames";
    }
}

// A station streaming to another host's address: the packets reach our capture (a veth
// shows them) but are not ours, so no frame completes from them and every frame comes
// over TCP, exact.
TEST_F(XimgDownloadNet, PacketsForAnotherHostCompleteNoFrame) {
    // Three frames: each waits out its raw-Ethernet attempts before going over TCP.
    config_ = testsupport::write_temp_file("station.conf",
                                           "[take]\nname = Elsewhere\nres = 640 x 400\n"
                                           "firstfr = 0\nlastfr = 2\nrate = 2000\n");
    int32_t result = -99, lastFast = -99;
    const std::string tcp = download(false, {}, result, lastFast);
    ASSERT_EQ(result, 0);
    const std::string file =
        download(true, {"--ximg-fault", "destination=02aabbccddee"}, result, lastFast);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(lastFast, 1);
    EXPECT_TRUE(file == tcp) << "file differs from the TCP download";
    const DownloadStats stats = last_download_stats();
    EXPECT_EQ(stats.frames, 3u);
    EXPECT_EQ(stats.tcp, 3u) << "frames were taken from packets addressed elsewhere";
}

// Without CAP_NET_RAW the fast path is unavailable and the download goes over TCP. The
// parent starts a raw-Ethernet station and re-runs this binary through setpriv with the
// capability dropped; the child downloads and checks.
TEST_F(XimgDownloadNet, WithoutCaptureRightsEverythingGoesOverTcp) {
    const std::string& tcp = reference();
    ASSERT_FALSE(tcp.empty());
    const std::string referencePath = dir_ + "/reference.cine";
    std::ofstream(referencePath, std::ios::binary) << tcp;

    StationOptions options;
    options.bindAddress = stationIp_;
    options.netns = stationNs_;
    options.args = {"--config", config_, "--iface", stationIface_};
    StationProcess station(options);
    ASSERT_TRUE(station.ready()) << station.error();

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("REELBAY_XIMG_CHILD_REFERENCE", referencePath.c_str(), 1);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        execlp("setpriv", "setpriv", "--bounding-set", "-net_raw", "--inh-caps", "-net_raw",
               self.c_str(), "--gtest_also_run_disabled_tests",
               "--gtest_filter=XimgDownloadChild.DISABLED_*", nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (see its output above)";
}

class XimgDownloadChild : public XimgDownloadNet {};

// Run only by the test above, in the child it starts (hence disabled in ordinary runs).
TEST_F(XimgDownloadChild, DISABLED_NoPacketSocketsMeansTcp) {
    const char* referencePath = std::getenv("REELBAY_XIMG_CHILD_REFERENCE");
    ASSERT_TRUE(referencePath) << "run by WithoutCaptureRightsEverythingGoesOverTcp";
    EXPECT_EQ(phantom_fast_transfer_available(), 0);
    set_station_ip(stationIp_.c_str());
    ASSERT_EQ(phantom_refresh_clips(), 1);
    const std::string path = dir_ + "/tcp-only.cine";
    EXPECT_EQ(phantom_download_clip(0, path.c_str(), nullptr), 0);
    EXPECT_EQ(phantom_last_transfer_fast(), 0);
    EXPECT_EQ(reelbay::last_download_report().fastPathReason,
              reelbay::FastPathReason::NoCapturePermission);
    EXPECT_TRUE(slurp(path) == slurp(referencePath)) << "file differs from the TCP download";
}

}  // namespace
