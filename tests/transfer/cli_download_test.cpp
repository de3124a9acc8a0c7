// reelbay-cli download end to end: takes one after another into a folder, free names,
// the disk-space refusal, progress lines, Ctrl-C and the summary line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "transfer_support.h"

namespace {

using transfertest::ConfiguredStation;
using transfertest::expect_file_matches_take;
using transfertest::file_exists;
using transfertest::take_section;

// A running reelbay-cli with its output collected.
class Cli {
  public:
    explicit Cli(std::vector<std::string> args) {
        args.insert(args.begin(), REELBAY_CLI_BIN);
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            setenv("REELBAY_INTERFACES", "", 1);  // TCP only on loopback
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }
    ~Cli() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            finish();
        }
    }
    Cli(const Cli&) = delete;
    Cli& operator=(const Cli&) = delete;

    void signal(int sig) { ::kill(pid_, sig); }

    // Reads all output and waits; returns the exit status.
    int finish() {
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        int open = 2;
        while (open > 0) {
            if (poll(fds, 2, -1) < 0) break;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
                }
            }
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

    // The last line of standard output.
    std::string lastLine() const {
        std::string s = out_;
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        const size_t nl = s.rfind('\n');
        return nl == std::string::npos ? s : s.substr(nl + 1);
    }

  private:
    int pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
};

std::vector<std::string> folder_names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Two small takes and a bigger third.
std::string three_takes() {
    return take_section("Alpha", "64 x 32", -10, 39) + take_section("Beta", "96 x 40", 0, 19) +
           take_section("Gamma", "320 x 200", -5, 30, "time-record-size = 28\n");
}

TEST(CliDownload, EveryTakeSavedUnderAFreeName) {
    ConfiguredStation station(three_takes());
    const std::string dir = testsupport::make_temp_dir("cli");
    const std::string& addr = station.process->address();

    Cli all({"download", "--station", addr, "--all", "--to", dir});
    ASSERT_EQ(all.finish(), 0) << all.out() << all.err();
    EXPECT_NE(all.out().find("Downloading 1 of 3: Alpha_Take01.cine\n"), std::string::npos);
    EXPECT_NE(all.out().find("Downloading 3 of 3: Gamma_Take03.cine\n"), std::string::npos);
    EXPECT_NE(all.out().find("over TCP"), std::string::npos);
    EXPECT_EQ(all.lastLine(),
              "Done. Downloaded all 3 selected clips. (slow mode. Enable fast 10G transfer)");
    // Not a terminal: plain progress lines, no carriage returns.
    EXPECT_EQ(all.out().find('\r'), std::string::npos);
    EXPECT_TRUE(std::regex_search(
        all.out(), std::regex("\n +100%  [0-9.]+ of [0-9.]+ MB  [0-9.]+ MB/s  --:-- left\n")))
        << all.out();
    expect_file_matches_take(dir + "/Alpha_Take01.cine", station.spec, 0, 12);
    expect_file_matches_take(dir + "/Beta_Take02.cine", station.spec, 1, 12);
    expect_file_matches_take(dir + "/Gamma_Take03.cine", station.spec, 2, 28);

    // Again: nothing is overwritten; takes by index and by name, each once, in list order.
    Cli again({"download", "--station", addr, "--take", "fc1", "--take", "0", "--take", "1", "--to",
               dir});
    ASSERT_EQ(again.finish(), 0) << again.out() << again.err();
    EXPECT_NE(again.out().find("Downloading 1 of 2: Alpha_Take01_1.cine\n"), std::string::npos);
    EXPECT_NE(again.out().find("Downloading 2 of 2: Beta_Take02_1.cine\n"), std::string::npos);
    Cli third({"download", "--station", addr, "--take", "0", "--to", dir});
    ASSERT_EQ(third.finish(), 0) << third.out() << third.err();
    EXPECT_EQ(third.lastLine(),
              "Done. Downloaded all 1 selected clips. (slow mode. Enable fast 10G transfer)");
    EXPECT_EQ(
        folder_names(dir),
        (std::vector<std::string>{"Alpha_Take01.cine", "Alpha_Take01_1.cine", "Alpha_Take01_2.cine",
                                  "Beta_Take02.cine", "Beta_Take02_1.cine", "Gamma_Take03.cine"}));
    expect_file_matches_take(dir + "/Alpha_Take01_2.cine", station.spec, 0, 12);
}

TEST(CliDownload, FailedTakesAreSummarisedAndTheRunGoesOn) {
    ConfiguredStation station(three_takes(), {"--fault", "img-err=1:7", "--fault", "img-err=2:0"});
    const std::string dir = testsupport::make_temp_dir("cli");
    Cli run({"download", "--station", station.process->address(), "--all", "--to", dir});
    EXPECT_EQ(run.finish(), 1);
    EXPECT_EQ(run.lastLine(),
              "2 of 3 failed: Beta_Take02.cine (transfer interrupted), Gamma_Take03.cine "
              "(transfer interrupted)");
    EXPECT_EQ(folder_names(dir), std::vector<std::string>{"Alpha_Take01.cine"});
}

TEST(CliDownload, RefusesWhenTheFolderLacksSpace) {
    transfertest::SmallTmpfs tmpfs("8m");
    if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << tmpfs.error();
    ConfiguredStation station(three_takes());
    Cli run({"download", "--station", station.process->address(), "--all", "--to", tmpfs.dir()});
    EXPECT_EQ(run.finish(), 1);
    // Needed: the takes' whole MiB (all below one here); free: what the volume offers.
    struct statvfs st {};
    ASSERT_EQ(statvfs(tmpfs.dir().c_str(), &st), 0);
    char expected[128];
    std::snprintf(expected, sizeof expected, "Not enough disk space: %.1f GB needed, %.1f GB free",
                  0.0, static_cast<double>(st.f_bavail) * st.f_frsize / 1e9);
    EXPECT_NE(run.err().find(expected), std::string::npos) << run.err();
    EXPECT_TRUE(folder_names(tmpfs.dir()).empty());
}

TEST(CliDownload, CtrlCStopsCleanly) {
    // Alpha is quick; Delta (60 frames of 384000 bytes at 1 MB/s) takes about 23 s.
    ConfiguredStation station(
        take_section("Alpha", "64 x 32", 0, 9) + take_section("Delta", "640 x 480", 0, 59),
        {"--rate-limit", "1"});
    const std::string dir = testsupport::make_temp_dir("cli");
    Cli run({"download", "--station", station.process->address(), "--all", "--to", dir});
    const std::string part = dir + "/Delta_Take02.cine.part";
    for (int i = 0; i < 3000 && !file_exists(part); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(file_exists(part)) << "the second take never started";
    run.signal(SIGINT);
    EXPECT_EQ(run.finish(), 130);
    EXPECT_EQ(run.lastLine(), "Stopped. Downloaded 1 of 2.");
    EXPECT_EQ(folder_names(dir), std::vector<std::string>{"Alpha_Take01.cine"});
}

// On a terminal the take's line is rewritten in place.
TEST(CliDownload, ProgressLineOnATerminal) {
    ConfiguredStation station(take_section("Alpha", "64 x 32", 0, 9));
    const std::string dir = testsupport::make_temp_dir("cli");
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(slave.c_str(), O_RDWR);
        dup2(fd, STDOUT_FILENO);
        setenv("REELBAY_INTERFACES", "", 1);
        execl(REELBAY_CLI_BIN, REELBAY_CLI_BIN, "download", "--station",
              station.process->address().c_str(), "--all", "--to", dir.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("\r  100%"), std::string::npos) << out;
    EXPECT_NE(out.find("\033[K"), std::string::npos) << out;
    EXPECT_NE(out.find("Done. Downloaded all 1 selected clips."), std::string::npos) << out;
}

TEST(CliDownload, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;  // on stderr
    };
    const std::string dir = testsupport::make_temp_dir("cli");
    ConfiguredStation station(three_takes());
    const std::string addr = station.process->address();
    const Case cases[] = {
        {{"download", "--station", addr, "--all"}, 1, "Choose a destination folder first."},
        {{"download", "--station", addr, "--to", dir}, 1, "No clips selected."},
        {{"download", "--station", addr, "--take", "3", "--to", dir}, 1, "no take 3"},
        {{"download", "--station", addr, "--take", "fc7", "--to", dir}, 1, "no take named fc7"},
        {{"download", "--station", addr, "--take", "0", "--all", "--to", dir}, 1, "not both"},
        {{"download", "--station", addr, "--bogus", "--to", dir}, 1, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        Cli run(c.args);
        EXPECT_EQ(run.finish(), c.status) << c.message;
        EXPECT_NE(run.err().find(c.message), std::string::npos) << run.err();
    }
    EXPECT_TRUE(folder_names(dir).empty());

    Cli help({"download", "--help"});
    EXPECT_EQ(help.finish(), 0);
    EXPECT_NE(help.out().find("usage: reelbay-cli download"), std::string::npos);
}

}  // namespace
