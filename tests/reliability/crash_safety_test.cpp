// What an offload leaves behind when it dies or the station does: the offload tool killed
// with SIGKILL mid-take, a stale ".part" met by the next run, and the station process
// killed mid-download and started again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PhantomBridge.h"
#include "cli/run_cli.h"
#include "link/station_state.h"
#include "transfer/transfer_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using transfertest::expect_file_matches_take;
using transfertest::file_exists;
using transfertest::read_file;
using transfertest::take_section;

// 60 frames of 640 x 480 (384000 bytes) at 4 MB/s: about six seconds a take.
const std::string kSlowTake = take_section("Slow", "640 x 480", 0, 59);

std::string write_config(const std::string& text) {
    return testsupport::write_temp_file("station.conf", text);
}

uint64_t file_size(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::vector<std::string> folder_names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Starts reelbay-cli download in the background; the caller kills and reaps it.
pid_t start_cli(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(REELBAY_CLI_BIN)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits until path exists with at least bytes bytes; false after limit.
bool wait_for_file(const std::string& path, uint64_t bytes, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (file_size(path) >= bytes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(CrashSafety, KilledOffloadLeavesOnlyAPartFileThatTheNextRunReplaces) {
    station::StationSpec spec;
    std::string error;
    ASSERT_TRUE(station::parse_station_config(kSlowTake, spec, error)) << error;
    testsupport::StationOptions options;
    options.args = {"--config", write_config(kSlowTake), "--rate-limit", "4"};
    testsupport::StationProcess station(options);
    ASSERT_TRUE(station.ready()) << station.error();

    const std::string dir = testsupport::make_temp_dir("killed");
    // A file of the take's name from before: the run saves beside it, never over it.
    const std::string existing = dir + "/Slow_Take01.cine";
    std::ofstream(existing) << "an earlier offload";
    const std::string target = dir + "/Slow_Take01_1.cine";

    const std::vector<std::string> args = {"download", "--station", station.address(),
                                           "--all",    "--to",      dir};
    const pid_t pid = start_cli(args);
    ASSERT_GT(pid, 0);
    // Kill it once a few frames are in the part file.
    const bool started = wait_for_file(target + ".part", 4 * 384000, std::chrono::seconds(60));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(started) << "the download never got going";
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_FALSE(file_exists(target));
    EXPECT_EQ(read_file(existing), "an earlier offload");
    EXPECT_EQ(folder_names(dir),
              (std::vector<std::string>{"Slow_Take01.cine", "Slow_Take01_1.cine.part"}));

    // The next run picks the same name, writes its part file afresh over the stale one,
    // and leaves the exact take beside its offload record and checksum history.
    const clitest::CliResult again = clitest::run_cli(args, {}, 120);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.err.find("unfinished"), std::string::npos) << again.err;
    EXPECT_EQ(folder_names(dir),
              (std::vector<std::string>{".reelbay-offloads", "Slow_Take01.cine",
                                        "Slow_Take01_1.cine", "ascmhl", "reports"}));
    expect_file_matches_take(target, spec, 0, 12);
    EXPECT_EQ(read_file(existing), "an earlier offload");
}

TEST(CrashSafety, StalePartFilesOfOtherNamesAreLeftAlone) {
    transfertest::ConfiguredStation station(take_section("Small", "64 x 32", 0, 9));
    const std::string dir = testsupport::make_temp_dir("stale");
    std::ofstream(dir + "/Other_Take03.cine.part") << "not ours to judge";
    const clitest::CliResult r = clitest::run_cli(
        {"download", "--station", station.process->address(), "--all", "--to", dir});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("1 unfinished"), std::string::npos) << r.err;
    EXPECT_EQ(folder_names(dir),
              (std::vector<std::string>{".reelbay-offloads", "Other_Take03.cine.part",
                                        "Small_Take01.cine", "ascmhl", "reports"}));
    EXPECT_EQ(read_file(dir + "/Other_Take03.cine.part"), "not ours to judge");
}

// The station process dies mid-take: that take ends with -6 at once (the connections are
// closed by the system), the next one cannot connect (-2), and once a station is back on
// the address the following take is saved whole.
TEST(CrashSafety, StationKilledMidDownloadThenBack) {
    const std::string config = kSlowTake + take_section("Quick", "64 x 32", 0, 19);
    station::StationSpec spec;
    std::string error;
    ASSERT_TRUE(station::parse_station_config(config, spec, error)) << error;
    testsupport::StationOptions options;
    options.args = {"--config", write_config(config), "--rate-limit", "4"};
    auto station = std::make_unique<testsupport::StationProcess>(options);
    ASSERT_TRUE(station->ready()) << station->error();
    const std::string address = station->address();
    set_station_ip(address.c_str());
    ASSERT_EQ(phantom_refresh_clips(), 2);

    const std::string dir = testsupport::make_temp_dir("station-killed");
    const std::string first = dir + "/first.cine";
    std::atomic<int> result{1};
    const auto started = Clock::now();
    std::thread download([&] { result = phantom_download_clip(0, first.c_str(), nullptr); });
    const bool going = wait_for_file(first + ".part", 4 * 384000, std::chrono::seconds(60));
    station->kill();
    download.join();
    ASSERT_TRUE(going);
    EXPECT_EQ(result, -6);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), 70.0);
    EXPECT_FALSE(file_exists(first));
    EXPECT_FALSE(file_exists(first + ".part"));

    EXPECT_EQ(phantom_download_clip(1, (dir + "/second.cine").c_str(), nullptr), -2);

    options.bindAddress = address;
    options.args = {"--config", write_config(config)};
    station = std::make_unique<testsupport::StationProcess>(options);
    ASSERT_TRUE(station->ready()) << station->error();
    ASSERT_EQ(phantom_download_clip(1, (dir + "/third.cine").c_str(), nullptr), 0);
    expect_file_matches_take(dir + "/third.cine", spec, 1, 12);
    EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"third.cine"}));
}

}  // namespace
