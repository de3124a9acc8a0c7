// Stop requests against a real station that misbehaves: stalled mid-frame, killed, frozen,
// silent, or behind a thumbnail that holds the camera lock. Whatever the download waits
// for, phantom_cancel_download ends it with -8 and no file within well under two seconds;
// a stop reaches exactly one download, the one it was meant for, and never a later one; a
// wait that ends without a stop says it timed out.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PhantomBridge.h"
#include "link/station_state.h"
#include "link/station_wait.h"
#include "support/station_process.h"
#include "transfer/download.h"
#include "transfer/transfer_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using transfertest::ConfiguredStation;
using transfertest::file_exists;
using transfertest::take_section;

// Generous for a loaded machine, well below every time-out of the core (10 s, 60 s).
constexpr double kStopBoundSeconds = 1.5;

// Progress reports of the running download, for a test thread that waits for frames.
std::mutex g_progressMutex;
std::condition_variable g_progressChanged;
float g_progress = 0;

void note_progress(float fraction, float) {
    std::lock_guard<std::mutex> lock(g_progressMutex);
    g_progress = fraction;
    g_progressChanged.notify_all();
}

bool wait_for_progress(float atLeast) {
    std::unique_lock<std::mutex> lock(g_progressMutex);
    return g_progressChanged.wait_for(lock, std::chrono::seconds(60),
                                      [&] { return g_progress >= atLeast; });
}

// Replaces the station's process by one at the same address that misbehaves as args say,
// after the catalogue was read from the well-behaved one.
void misbehave(ConfiguredStation& station, const std::string& config,
               std::vector<std::string> args) {
    testsupport::StationOptions options;
    options.bindAddress = station.process->address();
    options.args = std::move(args);
    options.args.push_back("--config");
    options.args.push_back(testsupport::write_temp_file("station.conf", config));
    station.process.reset();
    station.process = std::make_unique<testsupport::StationProcess>(options);
    ASSERT_TRUE(station.process->ready()) << station.process->error();
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A download on its own thread; the test stops it and measures how long that takes.
class RunningDownload {
  public:
    explicit RunningDownload(std::string path) : path_(std::move(path)) {
        {
            std::lock_guard<std::mutex> lock(g_progressMutex);
            g_progress = 0;
        }
        thread_ = std::thread([this] {
            result_ = phantom_download_clip(0, path_.c_str(), note_progress);
            ended_ = Clock::now();
            done_ = true;
        });
    }
    ~RunningDownload() {
        if (thread_.joinable()) thread_.join();
    }
    // Stops the download; the seconds from the stop request to its return.
    double stop() {
        const auto requested = Clock::now();
        phantom_cancel_download();
        thread_.join();
        return std::chrono::duration<double>(ended_ - requested).count();
    }
    bool done() const { return done_; }
    int result() const { return result_; }

  private:
    std::string path_;
    std::thread thread_;
    std::atomic<int> result_{1};
    std::atomic<bool> done_{false};
    Clock::time_point ended_;
};

class Stop : public testing::Test {
  protected:
    static void SetUpTestSuite() { setenv("REELBAY_INTERFACES", "", 1); }  // TCP only
    void SetUp() override {
        dir_ = testsupport::make_temp_dir("stop");
        phantom_forget_stop_requests();
    }
    std::string target(const std::string& name = "take.cine") const { return dir_ + "/" + name; }
    void expect_nothing_left(const std::string& path) const {
        EXPECT_FALSE(file_exists(path));
        EXPECT_FALSE(file_exists(path + ".part"));
    }
    std::string dir_;
};

// 100 frames of 1280 x 800 (1280000 bytes); 12-byte time records (1200 bytes) come first.
const std::string kTake = take_section("Stall", "1280 x 800", 0, 99);

struct StopCase {
    const char* name;
    std::vector<std::string> args;
    float framesFirst;  // wait for this much progress before acting (0: none)
    enum Act { None, Kill, Freeze } act;
};

// Whatever the station does to the download's wait, a stop ends it within the bound.
TEST_F(Stop, EndsEveryWaitWithinASecond) {
    const StopCase cases[] = {
        // The data connection goes quiet in the middle of the fourth frame (too soon for a
        // progress report).
        {"stalled mid-frame", {"--fault", "data-stall-after=5000000"}, 0, StopCase::None},
        // Quiet inside the frame-time records: the download waits on them, then would
        // reopen its session.
        {"stalled in the frame times", {"--fault", "data-stall-after=100"}, 0, StopCase::None},
        // Connections accepted, never a word: the wait is for the "attach" reply.
        {"silent", {"--fault", "silent=1"}, 0, StopCase::None},
        // The station freezes mid-transfer: connections open, nothing more comes.
        {"frozen mid-transfer", {"--rate-limit", "20"}, 0.05f, StopCase::Freeze},
        // Gone at once: the connection is closed under the download.
        {"killed mid-transfer", {"--rate-limit", "20"}, 0.05f, StopCase::Kill},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConfiguredStation station(kTake);
        misbehave(station, kTake, c.args);
        const std::string path = target(std::string(c.name) + ".cine");
        RunningDownload download(path);
        if (c.framesFirst > 0) {
            ASSERT_TRUE(wait_for_progress(c.framesFirst));
        }
        // Long enough for the download to be deep inside the wait the case is about.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        if (c.act == StopCase::Freeze) ::kill(station.process->pid(), SIGSTOP);
        if (c.act == StopCase::Kill) station.process->kill();
        if (c.act == StopCase::Freeze) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // A killed station closes its connections: the download may see that first.
        if (c.act != StopCase::Kill) {
            ASSERT_FALSE(download.done()) << "ended on its own with " << download.result();
        }

        const double seconds = download.stop();
        EXPECT_LT(seconds, kStopBoundSeconds);
        if (c.act == StopCase::Kill) {
            EXPECT_TRUE(download.result() == -8 || download.result() == -6) << download.result();
        } else {
            EXPECT_EQ(download.result(), -8);
            EXPECT_EQ(describe_wait_failure(last_download_wait()), "stopped");
        }
        expect_nothing_left(path);
        if (c.act == StopCase::Freeze) ::kill(station.process->pid(), SIGCONT);
        std::printf("[ stop     ] %-28s %.3f s from the stop to the return\n", c.name, seconds);
    }
}

// A download queued behind a thumbnail that waits on a stalled station is stopped where it
// waits for the camera lock; the thumbnail is not its business and goes on.
TEST_F(Stop, ReachesADownloadWaitingForTheLock) {
    ConfiguredStation station(kTake, {"--fault", "data-stall-after=0"});
    std::thread thumbnail([] {
        std::vector<uint8_t> out(320 * 320 * 4);
        uint32_t w = 0, h = 0;
        phantom_get_thumbnail(0, 320, out.data(), static_cast<int32_t>(out.size()), &w, &h);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the thumbnail waits
    RunningDownload download(target());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the download queues
    ASSERT_FALSE(download.done());
    const double seconds = download.stop();
    EXPECT_LT(seconds, kStopBoundSeconds);
    EXPECT_EQ(download.result(), -8);
    expect_nothing_left(target());
    std::printf("[ stop     ] %-28s %.3f s from the stop to the return\n",
                "queued behind a thumbnail", seconds);
    station.process->kill();  // lets the thumbnail's wait end
    thumbnail.join();
}

// Which download a stop reaches: the running one, or the next one when it lands between two
// downloads, and never one after that.
TEST_F(Stop, ReachesOneDownloadAndNoLaterOne) {
    ConfiguredStation station(take_section("Small", "64 x 32", 0, 9));
    const struct {
        const char* name;
        bool stopBefore;  // a stop lands before the call, as between a caller's check and it
        bool forget;      // the caller starts a new run first
        int code;
    } steps[] = {
        {"a stop that landed just before the call", true, false, -8},
        {"the next download after a stopped one", false, false, 0},
        {"the one after that", false, false, 0},
        {"a stop forgotten by a new run", true, true, 0},
        {"two stops before one call", true, false, -8},
    };
    int n = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.stopBefore) phantom_cancel_download();
        if (std::string(s.name).rfind("two", 0) == 0) phantom_cancel_download();
        if (s.forget) phantom_forget_stop_requests();
        const std::string path = target("take" + std::to_string(++n) + ".cine");
        EXPECT_EQ(phantom_download_clip(0, path.c_str(), nullptr), s.code);
        EXPECT_EQ(file_exists(path), s.code == 0);
        EXPECT_FALSE(file_exists(path + ".part"));
    }
}

// A station that stops talking without a stop request: the exchange times out on its own
// and says so, with the wait it was in.
TEST_F(Stop, SilentStationTimesOutAndSaysSo) {
    ConfiguredStation station(kTake);
    misbehave(station, kTake, {"--fault", "silent=1"});
    const auto started = Clock::now();
    EXPECT_EQ(phantom_download_clip(0, target().c_str(), nullptr), -2);
    EXPECT_GT(seconds_since(started), 9.0);
    EXPECT_EQ(describe_wait_failure(last_download_wait()),
              "timed out after 10 s waiting for a PH16 reply");
    expect_nothing_left(target());
}

}  // namespace
