// A station that sends absurd, contradictory or endless answers: every operation ends with
// its result code, within the time-outs, without allocating what the station claims, and
// the client keeps working afterwards.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "PhantomBridge.h"
#include "ReelbayCore.hpp"
#include "cine/reader.h"
#include "link/catalogue.h"
#include "link/station_state.h"
#include "reliability/hostile_station.h"
#include "reliability/measured_child.h"
#include "support/station_process.h"

namespace {

using hostile::HostileStation;
using hostile::Peer;
using Clock = std::chrono::steady_clock;

// Any memory a CLI run needs for the small takes here, with sanitizer overhead: far below
// what the hostile numbers would make it allocate (gigabytes).
constexpr long kPeakRssLimitKiB = 400 * 1024;

constexpr int kAnyCode = 1;  // the case does not constrain this operation's result

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

class HostileStationTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = testsupport::make_temp_dir("hostile"); }

    // Points the core at the station and reads its catalogue.
    int refresh(const HostileStation& station) {
        set_station_ip(station.address().c_str());
        return phantom_refresh_clips();
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // The folder holds nothing at all (no file, no ".part").
    void expect_folder_empty() const {
        EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "something was left in " << dir_;
    }

    std::string dir_;
};

// Values the catalogue takes as given but no transfer can use.
TEST_F(HostileStationTest, AbsurdTakeValuesGetTheirCodes) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> leaves;
        int64_t totalFrames;  // as the catalogue lists the take
        int download;
        int thumbnail;
        int player;
    } cases[] = {
        {"resolution 0 x 0", {{"fc0.res", "0 x 0"}}, 20, -6, -1, -1},
        {"resolution 100000 x 100000",
         {{"fc0.res", "100000 x 100000"}, {"fc0.frsize", "12500000000"}},
         20,
         -6,
         -1,
         -1},
        {"resolution 4294967295 x 4", {{"fc0.res", "4294967295 x 4"}}, 20, -6, -1, -1},
        {"resolution not numbers", {{"fc0.res", "wide x tall"}}, 20, -6, -1, -1},
        {"lastfr before firstfr",
         {{"fc0.firstfr", "10"}, {"fc0.lastfr", "9"}},
         0,
         -6,
         kAnyCode,
         kAnyCode},
        {"frame range wider than 64 bits",
         {{"fc0.firstfr", "-9223372036854775808"}, {"fc0.lastfr", "9223372036854775807"}},
         0,
         -6,
         kAnyCode,
         kAnyCode},
        {"more frames than a file can index",
         {{"fc0.firstfr", "0"}, {"fc0.lastfr", "4000000000"}},
         4000000001,
         -6,
         kAnyCode,
         kAnyCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileStation station;
        ASSERT_TRUE(station.ok());
        for (const auto& [leaf, value] : c.leaves)
            station.set(leaf, value);
        ASSERT_EQ(refresh(station), 1);
        PhantomClipInfo info{};
        ASSERT_EQ(phantom_get_clip_info(0, &info), 0);
        EXPECT_EQ(info.totalFrames, c.totalFrames);
        EXPECT_GE(info.fileSizeMB, 0);

        EXPECT_EQ(phantom_download_clip(0, path("take.cine").c_str(), nullptr), c.download);
        expect_folder_empty();

        std::vector<uint8_t> thumb(320 * 320 * 4);
        uint32_t w = 0, h = 0;
        const int thumbnail =
            phantom_get_thumbnail(0, 320, thumb.data(), static_cast<int32_t>(thumb.size()), &w, &h);
        if (c.thumbnail != kAnyCode) {
            EXPECT_EQ(thumbnail, c.thumbnail);
        }
        const int player = phantom_player_open(0, &w, &h);
        if (c.player != kAnyCode) {
            EXPECT_EQ(player, c.player);
        }
        phantom_player_close();
        // No request for a frame of an unusable take reached the station.
        if (c.download == -6 && c.thumbnail == -1) {
            for (const std::string& command : station.commands())
                EXPECT_NE(command.rfind("img", 0), 0u) << command;
        }
    }
}

TEST_F(HostileStationTest, NegativeCountsReadAsNothing) {
    HostileStation station;
    ASSERT_TRUE(station.ok());
    station.set("mag.takes", "-3");
    EXPECT_EQ(refresh(station), 0);
    PhantomStationInfo info{};
    ASSERT_EQ(phantom_get_station_info(&info), 0);
    EXPECT_EQ(info.takes, -3);
    EXPECT_EQ(phantom_download_clip(0, path("take.cine").c_str(), nullptr), -1);

    station.set("mag.takes", "1");
    station.set("fc0.frsize", "-1000000");
    ASSERT_EQ(refresh(station), 1);
    PhantomClipInfo clip{};
    ASSERT_EQ(phantom_get_clip_info(0, &clip), 0);
    EXPECT_EQ(clip.fileSizeMB, 0);
    // The picture itself is fine: the take downloads.
    EXPECT_EQ(phantom_download_clip(0, path("take.cine").c_str(), nullptr), 0);
}

// "time" replies the client cannot use: the take is still saved, with times synthesised
// from the frame rate, and nothing is sized by the station's numbers.
TEST_F(HostileStationTest, UnusableTimeRepliesFallBackToSynthesisedTimes) {
    const struct {
        const char* name;
        std::string reply;
        size_t payloadBytes;  // sent after the reply on the data connection
    } cases[] = {
        {"gigantic size", "Ok! { size : 4294967296000, cnt : 20 }\n", 4096},
        {"size of 2^31 - 1", "Ok! { size : 2147483647, cnt : 20 }\n", 4096},
        {"negative count", "Ok! { size : 12, cnt : -20 }\n", 0},
        {"negative size", "Ok! { size : -12, cnt : 20 }\n", 0},
        {"count of 2^63 - 1", "Ok! { size : 12, cnt : 9223372036854775807 }\n", 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileStation station([&c](const std::string& command, Peer& peer) {
            if (command.rfind("time", 0) != 0) return false;
            peer.say(c.reply);
            const std::vector<uint8_t> junk(c.payloadBytes, 0xA5);
            peer.data(junk.data(), junk.size());
            return true;
        });
        ASSERT_TRUE(station.ok());
        ASSERT_EQ(refresh(station), 1);
        const std::string file = path(std::string("take-") + std::to_string(&c - cases) + ".cine");
        ASSERT_EQ(phantom_download_clip(0, file.c_str(), nullptr), 0);
        cine::Reader reader;
        std::string error;
        ASSERT_TRUE(reader.open(file, error)) << error;
        EXPECT_FALSE(reader.hasExposures());
        EXPECT_NE(reader.setup().description.find("synthesized"), std::string::npos);
        // Every frame is the station's, not a byte of the stray time payload.
        std::vector<uint8_t> frame(reader.imageSize());
        for (uint32_t i = 0; i < reader.imageCount(); ++i) {
            ASSERT_TRUE(reader.readFrame(i, frame.data(), error)) << error;
            for (size_t k = 0; k < frame.size(); k += 97)
                ASSERT_EQ(frame[k], hostile::pattern_byte(i, k)) << "frame " << i;
        }
    }
}

// The offload tool's memory stays small whatever sizes the station announces.
TEST_F(HostileStationTest, AnnouncedSizesDoNotSizeMemory) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> leaves;
        bool timeGigantic;
        int exitStatus;
    } cases[] = {
        {"resolution 100000 x 100000", {{"fc0.res", "100000 x 100000"}}, false, 1},
        {"resolution 65535 x 65535", {{"fc0.res", "65535 x 65535"}}, false, 1},
        {"4 billion frames", {{"fc0.lastfr", "4000000000"}}, false, 1},
        {"time records of 4 GB", {}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileStation station([&c](const std::string& command, Peer& peer) {
            if (!c.timeGigantic || command.rfind("time", 0) != 0) return false;
            peer.say("Ok! { size : 4294967295, cnt : 20 }\n");
            return true;
        });
        ASSERT_TRUE(station.ok());
        for (const auto& [leaf, value] : c.leaves)
            station.set(leaf, value);
        const std::string to = path(std::string("run-") + std::to_string(&c - cases));
        const reliability::ChildResult r = reliability::run_cli_measured(
            {"download", "--station", station.address(), "--take", "0", "--to", to}, 120);
        EXPECT_EQ(r.status, c.exitStatus) << r.out;
        EXPECT_EQ(r.signal, 0) << r.out;
        EXPECT_LT(r.peakRssKiB, kPeakRssLimitKiB);
    }
}

// A reply that never ends, fast or slow: the exchange is abandoned, the operation fails
// with its code, and the next operation works.
TEST_F(HostileStationTest, RepliesThatNeverEndAreAbandoned) {
    const struct {
        const char* name;
        std::chrono::milliseconds pause;  // between continuation lines
    } cases[] = {
        {"continuation lines as fast as the socket takes them", std::chrono::milliseconds(0)},
        {"a continuation line every 100 ms", std::chrono::milliseconds(100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> endless{true};
        HostileStation station([&](const std::string& command, Peer& peer) {
            if (!endless || command != "get fc0.res") return false;
            const std::string line = "res : 64 x 32, more : \\\n";
            while (!peer.stopping() && peer.say(line)) {
                if (c.pause.count() > 0) std::this_thread::sleep_for(c.pause);
            }
            return true;
        });
        ASSERT_TRUE(station.ok());
        ASSERT_EQ(refresh(station), 1);
        const auto started = Clock::now();
        EXPECT_EQ(phantom_download_clip(0, path("take.cine").c_str(), nullptr), -6);
        // The command time-out of a data session is 10 s; it is the bound here.
        EXPECT_LT(seconds_since(started), 30.0);
        expect_folder_empty();

        endless = false;
        EXPECT_EQ(phantom_download_clip(0, path("take.cine").c_str(), nullptr), 0);
        std::filesystem::remove(path("take.cine"));
    }
}

TEST_F(HostileStationTest, EndlessTakeReplyEndsTheListing) {
    HostileStation station([](const std::string& command, Peer& peer) {
        if (command != "get fc0") return false;
        while (!peer.stopping() && peer.say("fc0 : STR { firstfr : 0, \\\n")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    });
    ASSERT_TRUE(station.ok());
    const auto started = Clock::now();
    EXPECT_EQ(refresh(station), 0);
    EXPECT_LT(seconds_since(started), 30.0);  // the catalogue's time-out is 5 s
    PhantomStationInfo info{};
    ASSERT_EQ(phantom_get_station_info(&info), 0);
    EXPECT_EQ(info.takes, 1);
    EXPECT_STREQ(info.model, "Phantom Liar");
}

// A frame that trickles in one byte a second never trips the per-receive time-out; the
// transfer must still end with -6 while the rest of the client answers at once.
TEST_F(HostileStationTest, TricklingDataEndsTheTransfer) {
    HostileStation station([](const std::string& command, Peer& peer) {
        if (command.rfind("img", 0) != 0) return false;
        peer.say("Ok! { cnt : 1 }\n");
        peer.trickle(peer.dataSock(), std::string(2560, 'x'), 1, std::chrono::seconds(1));
        return true;
    });
    ASSERT_TRUE(station.ok());
    ASSERT_EQ(refresh(station), 1);

    std::atomic<bool> finished{false};
    std::atomic<int> result{0};
    const auto started = Clock::now();
    std::thread download([&] {
        result = phantom_download_clip(0, path("take.cine").c_str(), nullptr);
        finished = true;
    });
    // Calls that need no station answer while the transfer hangs on.
    for (int i = 0; i < 20 && !finished; ++i) {
        const auto t = Clock::now();
        PhantomClipInfo info{};
        EXPECT_EQ(phantom_get_clip_info(0, &info), 0);
        EXPECT_EQ(phantom_last_transfer_fast(), 0);
        EXPECT_LT(seconds_since(t), 1.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    download.join();
    EXPECT_EQ(result, -6);
    // 60 s receive time-out plus the allowance for a 2560-byte frame.
    EXPECT_LT(seconds_since(started), 150.0);
    expect_folder_empty();
}

// The free space was checked against the catalogue: a take served with larger or more
// frames than it listed is refused before its first frame is asked for.
TEST_F(HostileStationTest, TakeServedLargerThanListedIsRefused) {
    const struct {
        const char* name;
        const char* leaf;
        const char* served;
        const char* reason;
    } cases[] = {
        {"larger frames", "fc0.res", "128 x 64",
         "the station serves frames of 10240 bytes, larger than the 2560 bytes its catalogue "
         "listed"},
        {"more frames", "fc0.lastfr", "39",
         "the station serves 40 frames, more than the 20 its catalogue listed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileStation station;
        ASSERT_TRUE(station.ok());
        ASSERT_EQ(refresh(station), 1);
        station.set(c.leaf, c.served);
        EXPECT_EQ(phantom_download_clip(0, path("take.cine").c_str(), nullptr), -6);
        EXPECT_EQ(reelbay::last_download_report().problem, std::string(c.reason) + "; the take is refused");
        expect_folder_empty();
        for (const std::string& command : station.commands())
            EXPECT_NE(command.rfind("img", 0), 0u) << command;
    }
}

// Free space is checked against what the station serves before any frame is fetched.
TEST_F(HostileStationTest, TakeLargerThanTheFreeSpaceIsRefusedBeforeItsFrames) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    const std::string small = path("small");
    std::filesystem::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    HostileStation station;
    ASSERT_TRUE(station.ok());
    station.set("fc0.res", "1024 x 1024");  // 20 frames of 1.25 MiB
    station.set("fc0.frsize", "1310720");
    ASSERT_EQ(refresh(station), 1);
    EXPECT_EQ(phantom_download_clip(0, (small + "/take.cine").c_str(), nullptr), -5);
    EXPECT_EQ(reelbay::last_download_report().writeErrno, ENOSPC);
    for (const std::string& command : station.commands())
        EXPECT_NE(command.rfind("img", 0), 0u) << command;
    EXPECT_TRUE(std::filesystem::is_empty(small));
    ::umount2(small.c_str(), MNT_DETACH);
}

// A take name that is not UTF-8 is saved under a repaired name that the history can hold
// too, so a second run finds the take saved instead of adding another copy.
TEST_F(HostileStationTest, TakeNameThatIsNotUtf8IsSavedOnce) {
    HostileStation station;
    ASSERT_TRUE(station.ok());
    station.set("fc0.name", "Caf\xe9 \xff");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const auto r = reliability::run_cli_measured(
            {"download", "--station", station.address(), "--all", "--to", dir_, "--quiet"}, 120);
        EXPECT_EQ(r.status, 0) << r.out;
    }
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{".reelbay-offloads",
                                               "Caf\xef\xbf\xbd \xef\xbf\xbd_Take01.cine",
                                               "ascmhl", "reports"}));
    const auto verify = reliability::run_cli_measured({"verify", dir_}, 60);
    EXPECT_EQ(verify.status, 0) << verify.out;
}

}  // namespace
