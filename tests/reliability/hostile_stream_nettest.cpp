// A misbehaving station across the namespaced test network: raw-Ethernet streams that
// reuse one stream identifier or carry another take's frames, and a station whose link
// goes down in the middle of a download and comes back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "PhantomBridge.h"
#include "link/station_state.h"
#include "support/station_process.h"
#include "transfer/download.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::StationOptions;
using testsupport::StationProcess;

// fc0: 40 frames of 640 x 400 (320000 bytes); fc1: a take of another frame size.
constexpr const char* kConfig =
    "[take]\nname = Main\nres = 640 x 400\nfirstfr = -5\nlastfr = 34\nrate = 2000\n"
    "scene = balloon\n"
    "[take]\nname = Other\nres = 320 x 200\nfirstfr = 0\nlastfr = 39\nrate = 500\n";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class HostileStreamNet : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("REELBAY_TESTNET")) {
            GTEST_SKIP() << "needs the namespaced test network (scripts/testnet.sh run)";
        }
        ns_ = std::getenv("REELBAY_TESTNET_STATION_NS");
        iface_ = std::getenv("REELBAY_TESTNET_STATION_IFACE");
        ip_ = std::getenv("REELBAY_TESTNET_STATION_IP");
        config_ = testsupport::write_temp_file("station.conf", kConfig);
        dir_ = testsupport::make_temp_dir("hostile-stream");
    }

    StationOptions options(const std::vector<std::string>& extra, bool fast = true) const {
        StationOptions o;
        o.bindAddress = ip_;
        o.netns = ns_;
        o.args = {"--config", config_};
        if (fast) o.args.insert(o.args.end(), {"--iface", iface_});
        o.args.insert(o.args.end(), extra.begin(), extra.end());
        return o;
    }

    // Downloads take index with a station started with extra; the file's bytes.
    std::string download(const std::vector<std::string>& extra, int index, int32_t& result,
                         bool fast = true) {
        StationProcess station(options(extra, fast));
        EXPECT_TRUE(station.ready()) << station.error();
        if (!station.ready()) return {};
        set_station_ip(ip_.c_str());
        EXPECT_EQ(phantom_refresh_clips(), 2);
        const std::string path = dir_ + "/take" + std::to_string(++n_) + ".cine";
        result = phantom_download_clip(index, path.c_str(), nullptr);
        return slurp(path);
    }

    std::string ns_, iface_, ip_, config_, dir_;
    int n_ = 0;
};

TEST_F(HostileStreamNet, ConfusedStreamsStillGiveTheExactTake) {
    int32_t result = -99;
    const std::string reference = download({}, 0, result, false);
    ASSERT_EQ(result, 0);
    ASSERT_GT(reference.size(), 40u * 320000u);

    const struct {
        const char* name;
        std::vector<std::string> args;
        bool allOverTcp;  // no frame can come over the raw path
    } cases[] = {
        {"one ssrc for every request", {"--fault", "ximg-same-ssrc=1"}, false},
        {"one ssrc, with losses, duplicates and reordering",
         {"--fault", "ximg-same-ssrc=1", "--ximg-fault", "dropFraction=0.03", "--ximg-fault",
          "duplicateFraction=0.05", "--ximg-fault", "reorderWindow=8"},
         false},
        {"packets of another take", {"--fault", "ximg-other-take=1"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = download(c.args, 0, result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(phantom_last_transfer_fast(), 1);
        EXPECT_TRUE(file == reference) << "file differs from the TCP download";
        const DownloadStats stats = last_download_stats();
        EXPECT_EQ(stats.frames, 40u);
        if (c.allOverTcp) {
            EXPECT_EQ(stats.tcp, 40u);
        }
    }
}

// Cuts the station's link from inside the download's progress report once some frames
// are in: the cut happens while the session is open and frames flow, whatever the load.
std::function<void()> g_cutLink;
std::atomic<bool> g_cut{false};

void cut_after_some_frames(float fraction, float) {
    if (!g_cut && fraction >= 0.1f && fraction < 1.0f && g_cutLink) {
        g_cut = true;
        g_cutLink();
    }
}

// The station's link goes down mid-take: the take ends with -6 within the time-outs and
// nothing is left; with the link back the next take is saved.
TEST_F(HostileStreamNet, LinkDownMidDownloadThenBack) {
    // Slow enough (2 MB/s over TCP) that reports come while frames flow.
    StationProcess station(options({"--rate-limit", "2"}, false));
    ASSERT_TRUE(station.ready()) << station.error();
    set_station_ip(ip_.c_str());
    ASSERT_EQ(phantom_refresh_clips(), 2);

    const std::string path = dir_ + "/cut.cine";
    Clock::time_point cutAt;
    g_cut = false;
    g_cutLink = [&] {
        cutAt = Clock::now();
        EXPECT_TRUE(sh("ip -n " + ns_ + " link set " + iface_ + " down"));
    };
    const int32_t result = phantom_download_clip(0, path.c_str(), cut_after_some_frames);
    g_cutLink = nullptr;
    ASSERT_TRUE(sh("ip -n " + ns_ + " link set " + iface_ + " up"));
    ASSERT_TRUE(g_cut) << "the download ended before a report came, with " << result;
    const double seconds = std::chrono::duration<double>(Clock::now() - cutAt).count();
    EXPECT_EQ(result, -6);
    // The data connection's 60 s receive time-out is the longest wait.
    EXPECT_LT(seconds, 150.0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));

    // Carrier back on both ends, then the next take goes through.
    for (int i = 0; i < 100; ++i) {
        if (phantom_download_clip(1, (dir_ + "/after.cine").c_str(), nullptr) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/after.cine"));
}

// A station that vanishes without a word (its link down, nothing closed): a stop ends the
// download waiting on it within a second and a half, with -8 and nothing left.
TEST_F(HostileStreamNet, StopWhileTheLinkIsDown) {
    StationProcess station(options({"--rate-limit", "2"}, false));
    ASSERT_TRUE(station.ready()) << station.error();
    set_station_ip(ip_.c_str());
    ASSERT_EQ(phantom_refresh_clips(), 2);
    phantom_forget_stop_requests();

    const std::string path = dir_ + "/vanished.cine";
    g_cut = false;
    g_cutLink = [&] { EXPECT_TRUE(sh("ip -n " + ns_ + " link set " + iface_ + " down")); };
    std::atomic<int32_t> result{1};
    Clock::time_point ended;
    std::thread download([&] {
        result = phantom_download_clip(0, path.c_str(), cut_after_some_frames);
        ended = Clock::now();
    });
    while (!g_cut && result == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // waiting on the dead link
    const auto stopped = Clock::now();
    phantom_cancel_download();
    download.join();
    g_cutLink = nullptr;
    ASSERT_TRUE(sh("ip -n " + ns_ + " link set " + iface_ + " up"));
    ASSERT_TRUE(g_cut);
    const double seconds = std::chrono::duration<double>(ended - stopped).count();
    std::printf("[ stop     ] link down: %.3f s from the stop to the return\n", seconds);
    EXPECT_LT(seconds, 1.5);
    EXPECT_EQ(result, -8);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

}  // namespace
