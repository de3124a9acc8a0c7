// The offload engine against the simulated station and real files: its queue (takes
// appended while it runs, removed before they start), retries, the read-back of a take
// beside the next take's download with both destinations at once, and a stop in the middle
// of that.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PhantomBridge.h"
#include "ReelbayCore.hpp"
#include "transfer_support.h"

namespace {

namespace fs = std::filesystem;
using transfertest::ConfiguredStation;
using transfertest::expect_file_matches_take;
using transfertest::file_exists;
using transfertest::take_section;

// Records a run's events; hooks let a test act in the middle of one.
class Recorder : public reelbay::OffloadListener {
  public:
    std::function<void(const reelbay::OffloadTakeStarted&)> onStart;
    std::function<void(const reelbay::OffloadTakeProgress&)> onProgress;

    std::vector<reelbay::OffloadTakeStarted> started;
    std::vector<reelbay::OffloadCopyResult> copies;
    std::vector<reelbay::OffloadSkipped> skips;
    reelbay::OffloadSummary summary;
    bool finished = false;

    void takeStarted(const reelbay::OffloadTakeStarted& t) override {
        started.push_back(t);
        if (onStart) onStart(t);
    }
    void progress(const reelbay::OffloadTakeProgress& p) override {
        if (onProgress) onProgress(p);
    }
    void copyResult(const reelbay::OffloadCopyResult& r) override { copies.push_back(r); }
    void skipped(const reelbay::OffloadSkipped& s) override { skips.push_back(s); }
    void runFinished(const reelbay::OffloadSummary& s) override {
        summary = s;
        finished = true;
    }

    std::vector<int32_t> started_indices() const {
        std::vector<int32_t> out;
        for (const auto& t : started)
            out.push_back(t.take.index);
        return out;
    }
};

reelbay::OffloadSettings settings_for(std::vector<std::string> folders) {
    reelbay::OffloadSettings s;
    s.folders = std::move(folders);
    s.toolVersion = "test";
    PhantomStationInfo station{};
    if (phantom_get_station_info(&station) == 0) s.station = station;
    return s;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The storage fault hook (called on the read-back's thread after a copy is flushed) runs
// whatever the current test put here.
std::mutex g_hookMutex;
std::function<void(const std::string&)> g_hook;

void storage_hook(const char* path) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook) hook(path);
}

// Waits up to limit for done().
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class OffloadRunTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { setenv("REELBAY_INTERFACES", "", 1); }
    void SetUp() override {
        phantom_test_set_storage_fault(storage_hook);
        a_ = testsupport::make_temp_dir("engine-a");
        b_ = testsupport::make_temp_dir("engine-b");
    }
    void TearDown() override {
        phantom_test_set_storage_fault(nullptr);
        std::lock_guard<std::mutex> lock(g_hookMutex);
        g_hook = nullptr;
    }
    void set_hook(std::function<void(const std::string&)> hook) {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        g_hook = std::move(hook);
    }

    std::string a_, b_;
};

std::string four_takes() {
    return take_section("Alpha", "64 x 32", 0, 9) + take_section("Beta", "64 x 32", 0, 19) +
           take_section("Gamma", "64 x 32", 0, 5) + take_section("Delta", "64 x 32", 0, 7);
}

// Takes appended while the run goes (from a handler and from another thread) are
// downloaded after the others, in the order they came.
TEST_F(OffloadRunTest, AppendedTakesRunInOrder) {
    ConfiguredStation station(four_takes());
    const std::vector<reelbay::TakeRecord> takes = reelbay::take_records();
    ASSERT_EQ(takes.size(), 4u);
    Recorder events;
    reelbay::OffloadRun run(settings_for({a_}), events);
    std::mutex m;
    std::condition_variable cv;
    bool firstStarted = false;
    events.onStart = [&](const reelbay::OffloadTakeStarted& t) {
        if (t.position != 0) return;
        EXPECT_NE(run.append(takes[2]), 0u);
        std::lock_guard<std::mutex> lock(m);
        firstStarted = true;
        cv.notify_all();
    };
    run.append(takes[0]);
    run.append(takes[1]);
    std::thread other([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return firstStarted; });
        lock.unlock();
        EXPECT_NE(run.append(takes[3]), 0u);
    });
    reelbay::OffloadProblem problem;
    ASSERT_TRUE(run.run(problem)) << problem.message;
    other.join();

    EXPECT_EQ(events.started_indices(), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(events.summary.takes, 4u);
    EXPECT_EQ(events.summary.saved, 4u);
    EXPECT_EQ(events.summary.verifiedCopies, 4u);
    for (int i = 0; i < 4; ++i)
        expect_file_matches_take(a_ + "/" + takes[size_t(i)].fileName, station.spec, i, 12);
    // Once the run has ended it takes nothing more.
    EXPECT_EQ(run.append(takes[0]), 0u);
}

// A take that has not started can be taken out; one that has started cannot.
TEST_F(OffloadRunTest, RemovesOnlyTakesNotStarted) {
    ConfiguredStation station(four_takes());
    const std::vector<reelbay::TakeRecord> takes = reelbay::take_records();
    Recorder events;
    reelbay::OffloadRun run(settings_for({a_}), events);
    const reelbay::OffloadTakeId first = run.append(takes[0]);
    const reelbay::OffloadTakeId second = run.append(takes[1]);
    const reelbay::OffloadTakeId third = run.append(takes[2]);
    EXPECT_EQ(run.waiting(), (std::vector<reelbay::OffloadTakeId>{first, second, third}));
    events.onStart = [&](const reelbay::OffloadTakeStarted& t) {
        if (t.id != first) return;
        EXPECT_FALSE(run.remove(first)) << "it has started";
        EXPECT_TRUE(run.remove(third));
        EXPECT_FALSE(run.remove(third)) << "already gone";
        EXPECT_EQ(run.waiting(), (std::vector<reelbay::OffloadTakeId>{second}));
    };
    reelbay::OffloadProblem problem;
    ASSERT_TRUE(run.run(problem)) << problem.message;
    EXPECT_EQ(events.started_indices(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(events.summary.takes, 2u);
    EXPECT_EQ(events.summary.saved, 2u);
    EXPECT_FALSE(file_exists(a_ + "/" + takes[2].fileName));
}

// A failed take is tried again up to the retries given, then the run goes on: a frame the
// station refuses once, and a copy that reads back differently once.
TEST_F(OffloadRunTest, FailedTakeIsRetried) {
    struct Case {
        const char* name;
        std::vector<std::string> stationArgs;
        bool damageFirstReadBack;
        int retries;
        reelbay::OffloadStatus firstFailure;
        bool saved;
    };
    const Case cases[] = {
        {"refused frame, one retry",
         {"--fault", "img-err=0:3", "--fault", "img-err-times=1"},
         false,
         1,
         reelbay::OffloadStatus::TransferBroken,
         true},
        {"refused frame, no retry",
         {"--fault", "img-err=0:3", "--fault", "img-err-times=1"},
         false,
         0,
         reelbay::OffloadStatus::TransferBroken,
         false},
        {"read back differently, one retry",
         {},
         true,
         1,
         reelbay::OffloadStatus::ReadBackDiffers,
         true},
        {"refused every time, two retries",
         {"--fault", "img-err=0:3"},
         false,
         2,
         reelbay::OffloadStatus::TransferBroken,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfiguredStation station(
            take_section("Alpha", "64 x 32", 0, 9) + take_section("Beta", "64 x 32", 0, 9),
            c.stationArgs);
        const std::vector<reelbay::TakeRecord> takes = reelbay::take_records();
        const std::string dir = testsupport::make_temp_dir("engine-retry");
        std::atomic<int> damaged{0};
        set_hook([&](const std::string& path) {
            if (c.damageFirstReadBack && path.find("Alpha") != std::string::npos &&
                damaged.fetch_add(1) == 0)
                transfertest::turn_a_bit_over(path);
        });
        Recorder events;
        reelbay::OffloadSettings settings = settings_for({dir});
        settings.retries = c.retries;
        reelbay::OffloadRun run(settings, events);
        run.append(takes[0]);
        run.append(takes[1]);
        reelbay::OffloadProblem problem;
        ASSERT_TRUE(run.run(problem)) << problem.message;

        // Alpha's attempts, then Beta: the run goes on after a failure.
        const int attempts = c.saved ? 2 : c.retries + 1;
        std::vector<int32_t> expected(size_t(attempts), 0);
        expected.push_back(1);
        std::vector<int32_t> order = events.started_indices();
        if (c.damageFirstReadBack) {
            // The read-back failure shows while Beta downloads beside it: the retry comes
            // next, after Beta or (when Beta had not begun) before it.
            std::sort(order.begin(), order.end());
            expected = {0, 0, 1};
        }
        EXPECT_EQ(order, expected);
        ASSERT_FALSE(events.copies.empty());
        EXPECT_EQ(events.copies[0].status, c.firstFailure) << events.copies[0].message;
        EXPECT_EQ(events.copies[0].willRetry, c.retries > 0);
        EXPECT_EQ(events.summary.saved, c.saved ? 2u : 1u);
        EXPECT_EQ(events.summary.failed, c.saved ? 0u : 1u);
        EXPECT_EQ(file_exists(dir + "/Alpha_Take01.cine"), c.saved);
        if (c.saved) expect_file_matches_take(dir + "/Alpha_Take01.cine", station.spec, 0, 12);
        if (!c.saved) {
            ASSERT_EQ(events.summary.failedTakes.size(), 1u);
            EXPECT_EQ(events.summary.failedTakes[0].index, 0);
            EXPECT_EQ(
                events.summary.failures,
                (std::vector<std::string>{"Alpha_Take01.cine (frame 3 refused by the station)"}));
        }
        EXPECT_TRUE(file_exists(dir + "/Beta_Take02.cine"));
    }
}

// Take A is read back while take B downloads, and its two copies are read back at the same
// time; the run ends when B's read-back has.
TEST_F(OffloadRunTest, ReadBackBesideTheNextDownload) {
    // B: 25 frames of 384000 bytes at 20 MB/s, about half a second.
    ConfiguredStation station(
        take_section("Alpha", "64 x 32", 0, 9) + take_section("Beta", "640 x 480", 0, 24),
        {"--rate-limit", "20"});
    const std::vector<reelbay::TakeRecord> takes = reelbay::take_records();
    std::atomic<bool> betaDownloading{false};
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::atomic<bool> sawBetaFromAlpha{false};
    set_hook([&](const std::string& path) {
        const int now = ++inside;
        int most = mostInside.load();
        while (now > most && !mostInside.compare_exchange_weak(most, now)) {
        }
        // Both copies of a take wait here for each other: they are read back together.
        wait_for([&] { return mostInside.load() >= 2; }, std::chrono::seconds(3));
        if (path.find("Alpha") != std::string::npos)
            sawBetaFromAlpha =
                wait_for([&] { return betaDownloading.load(); }, std::chrono::seconds(5));
        --inside;
    });
    Recorder events;
    events.onProgress = [&](const reelbay::OffloadTakeProgress& p) {
        if (p.position == 1 && p.fraction > 0) betaDownloading = true;
    };
    reelbay::OffloadRun run(settings_for({a_, b_}), events);
    run.append(takes[0]);
    run.append(takes[1]);
    reelbay::OffloadProblem problem;
    ASSERT_TRUE(run.run(problem)) << problem.message;
    EXPECT_EQ(mostInside.load(), 2);
    EXPECT_TRUE(sawBetaFromAlpha.load()) << "Alpha's read-back did not overlap Beta's download";
    EXPECT_EQ(events.summary.saved, 2u);
    EXPECT_EQ(events.summary.verifiedCopies, 4u);
    for (const auto& r : events.copies) {
        EXPECT_EQ(r.status, reelbay::OffloadStatus::Saved) << r.message;
        EXPECT_TRUE(r.verified);
    }
    for (const std::string& dir : {a_, b_}) {
        expect_file_matches_take(dir + "/Alpha_Take01.cine", station.spec, 0, 12);
        expect_file_matches_take(dir + "/Beta_Take02.cine", station.spec, 1, 12);
    }
}

// A stop while take A is read back beside take B's download ends both: neither counts as
// saved, nothing stands under a final name, no part file is left and nothing is recorded.
TEST_F(OffloadRunTest, StopDuringOverlappedReadBackSavesNothing) {
    ConfiguredStation station(
        take_section("Alpha", "64 x 32", 0, 9) + take_section("Beta", "640 x 480", 0, 49),
        {"--rate-limit", "20"});
    const std::vector<reelbay::TakeRecord> takes = reelbay::take_records();
    Recorder events;
    reelbay::OffloadRun run(settings_for({a_, b_}), events);
    std::atomic<bool> alphaReading{false};
    set_hook([&](const std::string& path) {
        if (path.find("Alpha") == std::string::npos) return;
        alphaReading = true;
        // The copy waits on its drive until the stop comes.
        wait_for([&] { return run.stopRequested(); }, std::chrono::seconds(10));
    });
    events.onProgress = [&](const reelbay::OffloadTakeProgress& p) {
        if (p.position == 1 && p.fraction > 0 && alphaReading.load()) run.stop();
    };
    run.append(takes[0]);
    run.append(takes[1]);
    reelbay::OffloadProblem problem;
    ASSERT_TRUE(run.run(problem)) << problem.message;
    EXPECT_TRUE(alphaReading.load());
    EXPECT_TRUE(events.summary.stopped);
    EXPECT_EQ(events.summary.saved, 0u);
    EXPECT_EQ(events.summary.verifiedCopies, 0u);
    ASSERT_EQ(events.copies.size(), 4u);  // both copies of both takes
    for (const auto& r : events.copies)
        EXPECT_EQ(r.status, reelbay::OffloadStatus::Stopped) << r.path;
    EXPECT_TRUE(names_in(a_).empty()) << testing::PrintToString(names_in(a_));
    EXPECT_TRUE(names_in(b_).empty()) << testing::PrintToString(names_in(b_));

    // The next run is not stopped by the earlier stop.
    Recorder again;
    reelbay::OffloadRun next(settings_for({a_}), again);
    next.append(takes[0]);
    ASSERT_TRUE(next.run(problem)) << problem.message;
    EXPECT_FALSE(again.summary.stopped);
    EXPECT_EQ(again.summary.saved, 1u);
}

// The space check keeps 1 GB free beyond the takes, and names the folder when there are two.
TEST_F(OffloadRunTest, SpaceCheckKeepsTheReserve) {
    ConfiguredStation station(four_takes());
    transfertest::SmallTmpfs small("64m");
    ASSERT_TRUE(small.mounted()) << small.error();
    Recorder events;
    reelbay::OffloadRun run(settings_for({a_, small.dir()}), events);
    for (const auto& t : reelbay::take_records())
        run.append(t);
    reelbay::OffloadProblem problem;
    EXPECT_FALSE(run.prepare(problem));
    EXPECT_EQ(problem.kind, reelbay::OffloadProblem::Kind::NotEnoughSpace);
    EXPECT_EQ(problem.destination, 1u);
    EXPECT_EQ(problem.message.rfind("Not enough disk space in " + small.dir() + ": ", 0), 0u)
        << problem.message;
    EXPECT_NE(problem.message.find("free (1 GB is kept in reserve)"), std::string::npos);
    EXPECT_FALSE(run.run(problem));
    EXPECT_FALSE(events.finished);
}

}  // namespace

namespace {

// Files named by a template are still known by their takes: a later run named otherwise
// skips them. A template the engine cannot fill stops the run before anything is written.
TEST_F(OffloadRunTest, NamingTemplateKeepsTakesKnown) {
    ConfiguredStation station(take_section("Alpha", "64 x 32", 0, 9) +
                              take_section("../Beta", "64 x 32", 0, 5));
    const std::vector<reelbay::TakeRecord> takes = reelbay::take_records();
    ASSERT_EQ(takes.size(), 2u);
    const auto run_with = [&](const std::string& nameTemplate, const std::string& reel,
                              Recorder& events, reelbay::OffloadProblem& problem) {
        reelbay::OffloadSettings s = settings_for({a_});
        s.nameTemplate = nameTemplate;
        s.details.reel = reel;
        reelbay::OffloadRun run(std::move(s), events);
        for (const auto& t : takes)
            run.append(t);
        return run.run(problem);
    };

    Recorder refused;
    reelbay::OffloadProblem problem;
    EXPECT_FALSE(run_with("{scene}_{take}", "A001", refused, problem));
    EXPECT_EQ(problem.kind, reelbay::OffloadProblem::Kind::BadNaming);
    EXPECT_EQ(problem.message.rfind("unknown field {scene} in the naming template", 0), 0u)
        << problem.message;
    EXPECT_FALSE(run_with("{reel}_{take}", "", refused, problem));
    EXPECT_EQ(problem.message, "the naming template uses {reel}, but no reel name is given");
    EXPECT_FALSE(refused.finished);
    EXPECT_TRUE(names_in(a_).empty());

    Recorder first;
    ASSERT_TRUE(run_with("{reel}_{take}_{name}", "A/001", first, problem)) << problem.message;
    ASSERT_EQ(first.copies.size(), 2u);
    EXPECT_EQ(first.copies[0].file, "A_001_Take01_Alpha.cine");
    EXPECT_EQ(first.copies[1].file, "A_001_Take02__Beta.cine");
    for (const auto& c : first.copies) {
        EXPECT_EQ(c.status, reelbay::OffloadStatus::Saved) << c.message;
        expect_file_matches_take(c.path, station.spec, c.take.index, 12);
    }

    // The catalogue's names now: the takes are the same, nothing is written again.
    Recorder second;
    ASSERT_TRUE(run_with("", "", second, problem)) << problem.message;
    EXPECT_TRUE(second.copies.empty());
    ASSERT_EQ(second.skips.size(), 2u);
    EXPECT_EQ(second.skips[0].had.file, "A_001_Take01_Alpha.cine");
    EXPECT_EQ(second.summary.skipped, 2u);
    EXPECT_EQ(names_in(a_),
              (std::vector<std::string>{".reelbay-offloads", "A_001_Take01_Alpha.cine",
                                        "A_001_Take02__Beta.cine", "ascmhl"}));
}

}  // namespace
