// reelbay-cli download end to end: takes one after another into a folder, free names,
// the disk-space refusal, progress lines, Ctrl-C and the summary line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ReelbayCore.hpp"
#include "cli/json_reader.h"
#include "transfer_support.h"

namespace {

using transfertest::ConfiguredStation;
using transfertest::expect_file_matches_take;
using transfertest::file_exists;
using transfertest::take_section;

// A running reelbay-cli with its output collected.
class Cli {
  public:
    // inChild runs in the child just before the tool starts (limits, signal dispositions).
    explicit Cli(std::vector<std::string> args, const std::function<void()>& inChild = {}) {
        // execv does no PATH lookup, so REELBAY_CLI_BIN is used as a path as it stands; callers
        // pass only the tool's own arguments.
        args.insert(args.begin(), REELBAY_CLI_BIN);
        int out[2];
        int err[2];
        // Both pipes are close-on-exec, so the originals vanish at execv while the dup2 copies on
        // fds 1 and 2, which dup2 makes without that flag, stay open in the tool; if a pipe cannot
        // be made, pid_ stays -1 and the destructor sends nothing.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            setenv("REELBAY_INTERFACES", "", 1);  // TCP only on loopback
            // inChild runs after the redirection and the environment change, so any limit, signal
            // disposition or dropped user it sets applies to the tool itself; it may _exit to give
            // up.
            if (inChild) inChild();
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // 127 is the shell's status for a command that could not be run, and finish() reports
            // it unchanged.
            _exit(127);
        }
        // The parent must close its copies of the write ends, otherwise read() would never see
        // end-of-file after the tool exits and finish() would block forever.
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }
    ~Cli() {
        // Only a tool not yet collected by finish() is killed and reaped here, because finish()
        // sets pid_ back to -1.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            finish();
        }
    }
    Cli(const Cli&) = delete;
    Cli& operator=(const Cli&) = delete;

    // Meant for a tool that is still running, before finish() is called.
    void signal(int sig) { ::kill(pid_, sig); }

    // Reads all output and waits; returns the exit status.
    int finish() {
        // Both pipes are drained together, so a tool that fills one pipe while the test would be
        // waiting on the other cannot stall; a stream counts as closed once read returns 0 or an
        // error.
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        int open = 2;
        while (open > 0) {
            // A poll error ends the loop early and keeps whatever output was already gathered.
            if (poll(fds, 2, -1) < 0) break;
            for (int i = 0; i < 2; ++i) {
                // POLLHUP is watched as well, so the final zero-length read happens and closes the
                // stream; a closed entry has fd -1 and is skipped.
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
        // A normal exit gives its code; a death by signal gives 128 plus the signal number, as a
        // shell reports it, so SIGKILL (9) gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

    // The last line of standard output.
    std::string lastLine() const {
        // Trailing newlines are dropped first, so "a\nDone.\n\n" yields "Done." rather than an
        // empty line; output with no newline is returned whole.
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

int clitest_lines(const std::string& text) {
    // Counts newline characters, so one message ending in a newline counts as 1, and text without
    // a final newline counts one short.
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string> folder_names(const std::string& dir) {
    std::vector<std::string> names;
    // Hidden entries such as .reelbay-offloads are listed as well; the names are sorted so
    // comparisons do not depend on iteration order.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Two small takes and a bigger third.
std::string three_takes() {
    // Only Gamma carries the extra time-record-size line; the checks below pass 28 for Gamma's
    // file and 12 for the others.
    return take_section("Alpha", "64 x 32", -10, 39) + take_section("Beta", "96 x 40", 0, 19) +
           take_section("Gamma", "320 x 200", -5, 30, "time-record-size = 28\n");
}

// Downloads all three takes into an empty folder, then downloads some of them again to show that
// existing names gain _1 and _2 suffixes instead of being overwritten.
TEST(CliDownload, EveryTakeSavedUnderAFreeName) {
    ConfiguredStation station(three_takes());
    const std::string dir = testsupport::make_temp_dir("cli");
    const std::string& addr = station.process->address();

    Cli all({"download", "--station", addr, "--all", "--to", dir});
    ASSERT_EQ(all.finish(), 0) << all.out() << all.err();
    EXPECT_NE(all.out().find("Downloading 1 of 3: Alpha_Take01.cine\n"), std::string::npos);
    EXPECT_NE(all.out().find("Downloading 3 of 3: Gamma_Take03.cine\n"), std::string::npos);
    // Cli empties REELBAY_INTERFACES, so the transport is TCP and the summary has to explain why
    // the fast path was not used.
    EXPECT_NE(all.out().find("over TCP"), std::string::npos);
    EXPECT_EQ(all.lastLine(),
              "Done. Downloaded all 3 selected takes. Fast path not used: no wired interface "
              "reaches the station; to use it, cable the station to a wired port with an "
              "address on its subnet.");
    EXPECT_EQ(all.err(), "");
    // Not a terminal: plain progress lines, no carriage returns.
    EXPECT_EQ(all.out().find('\r'), std::string::npos);
    // Matches a finished take's line, with 100% and 0s left for the take, followed by the whole
    // run's share; "[^ ]+ left" accepts any estimate for the run.
    EXPECT_TRUE(std::regex_search(
        all.out(), std::regex("\n +100%  [0-9.]+ of [0-9.]+ MB  [0-9.]+ MB/s  0s left  \\|  "
                              "all 3: +[0-9]+%  [0-9.]+ of [0-9.]+ MB  [^ ]+ left\n")))
        << all.out();
    // Each saved file is compared with the station's take of the same index, 0 to 2.
    expect_file_matches_take(dir + "/Alpha_Take01.cine", station.spec, 0, 12);
    expect_file_matches_take(dir + "/Beta_Take02.cine", station.spec, 1, 12);
    expect_file_matches_take(dir + "/Gamma_Take03.cine", station.spec, 2, 28);

    // Again (--force: takes the folder holds are otherwise skipped): nothing is
    // overwritten; takes by index and by name, each once, in list order.
    Cli again({"download", "--station", addr, "--take", "fc1", "--take", "0", "--take", "1", "--to",
               dir, "--force"});
    ASSERT_EQ(again.finish(), 0) << again.out() << again.err();
    // fc1 and 1 name the same take, so three choices give two downloads, ordered as the station
    // lists them rather than as they were given.
    EXPECT_NE(again.out().find("Downloading 1 of 2: Alpha_Take01_1.cine\n"), std::string::npos);
    EXPECT_NE(again.out().find("Downloading 2 of 2: Beta_Take02_1.cine\n"), std::string::npos);
    // Alpha_Take01.cine and Alpha_Take01_1.cine both exist by now, so this copy must be saved as
    // _2.
    Cli third({"download", "--station", addr, "--take", "0", "--to", dir, "--force"});
    ASSERT_EQ(third.finish(), 0) << third.out() << third.err();
    EXPECT_EQ(third.lastLine().rfind("Done. Downloaded the selected take. Fast path not used", 0),
              0u)
        << third.lastLine();
    EXPECT_EQ(
        folder_names(dir),
        (std::vector<std::string>{".reelbay-offloads", "Alpha_Take01.cine", "Alpha_Take01_1.cine",
                                  "Alpha_Take01_2.cine", "Beta_Take02.cine", "Beta_Take02_1.cine",
                                  "Gamma_Take03.cine", "ascmhl"}));
    expect_file_matches_take(dir + "/Alpha_Take01_2.cine", station.spec, 0, 12);
}

TEST(CliDownload, FailedTakesAreSummarisedAndTheRunGoesOn) {
    // The expected messages show img-err=T:F as the station refusing frame F of take index T: 1:7
    // is Beta's frame 7 and 2:0 is Gamma's frame 0.
    ConfiguredStation station(three_takes(), {"--fault", "img-err=1:7", "--fault", "img-err=2:0"});
    const std::string dir = testsupport::make_temp_dir("cli");
    Cli run({"download", "--station", station.process->address(), "--all", "--to", dir});
    // Status 1 because some takes failed, even though Alpha before them was still saved.
    EXPECT_EQ(run.finish(), 1);
    // Each failure on stderr as it happens, then the summary naming the files attempted.
    EXPECT_EQ(run.err(),
              "failed Beta_Take02.cine: frame 7 refused by the station\n"
              "failed Gamma_Take03.cine: frame 0 refused by the station\n"
              "2 of 3 failed: Beta_Take02.cine (frame 7 refused by the station), "
              "Gamma_Take03.cine (frame 0 refused by the station)\n");
    EXPECT_EQ(run.out().find("failed"), std::string::npos) << run.out();
    // Failed takes leave nothing behind, not even a partial file.
    EXPECT_EQ(folder_names(dir),
              (std::vector<std::string>{".reelbay-offloads", "Alpha_Take01.cine", "ascmhl"}));
}

// --retry N tries a failed take again up to N times before the run goes on: a frame the
// station refuses once is fetched on the second try; one it always refuses fails after
// N + 1 tries, and the next take is still saved.
TEST(CliDownload, RetryTriesAFailedTakeAgain) {
    struct Case {
        const char* name;
        std::vector<std::string> stationArgs;
        std::string retry;
        int status;
        // Expected count of "Downloading ...: Beta_Take02.cine" lines, one for each attempt.
        int tries;  // of Beta
    };
    const Case cases[] = {
        {"refused once, one retry",
         {"--fault", "img-err=1:7", "--fault", "img-err-times=1"},
         "1",
         0,
         2},
        {"refused once, no retry",
         {"--fault", "img-err=1:7", "--fault", "img-err-times=1"},
         "0",
         1,
         1},
        {"always refused, two retries", {"--fault", "img-err=1:7"}, "2", 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfiguredStation station(three_takes(), c.stationArgs);
        const std::string dir = testsupport::make_temp_dir("cli");
        Cli run({"download", "--station", station.process->address(), "--all", "--to", dir,
                 "--retry", c.retry});
        EXPECT_EQ(run.finish(), c.status) << run.out() << run.err();
        // Each match moves the search one character past its start, so one line is never counted
        // twice.
        size_t starts = 0;
        for (size_t at = 0; (at = run.out().find(": Beta_Take02.cine\n", at)) != std::string::npos;
             ++at)
            ++starts;
        EXPECT_EQ(starts, static_cast<size_t>(c.tries)) << run.out();
        if (c.tries > 1) {
            // Attempts are counted out of retry + 1: with --retry 2 the line reads "attempt 2 of
            // 3".
            EXPECT_NE(run.out().find("  trying Beta_Take02.cine again (attempt 2 of " +
                                     std::to_string(std::stoi(c.retry) + 1) + ")"),
                      std::string::npos)
                << run.out();
        }
        EXPECT_EQ(std::filesystem::exists(dir + "/Beta_Take02.cine"), c.status == 0);
        // Gamma comes after Beta and must be saved whether or not Beta made it.
        EXPECT_TRUE(std::filesystem::exists(dir + "/Gamma_Take03.cine"));
        if (c.status != 0) {
            EXPECT_NE(run.err().find("1 of 3 failed: Beta_Take02.cine (frame 7 refused by the "
                                     "station)"),
                      std::string::npos)
                << run.err();
        }
    }
    // A value that is not a number is a usage error, status 2, like those in UsageAndChoiceErrors.
    const std::string dir = testsupport::make_temp_dir("cli");
    ConfiguredStation station(three_takes());
    Cli bad({"download", "--station", station.process->address(), "--all", "--to", dir, "--retry",
             "many"});
    EXPECT_EQ(bad.finish(), 2);
    EXPECT_NE(bad.err().find("--retry takes a number of tries from 0 to 100"), std::string::npos)
        << bad.err();
}

TEST(CliDownload, RefusesWhenTheFolderLacksSpace) {
    transfertest::SmallTmpfs tmpfs("8m");
    // An 8 MB volume can never spare the 1 GB reserve the message mentions, so the tool must
    // refuse whatever the takes weigh.
    if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << tmpfs.error();
    ConfiguredStation station(three_takes());
    Cli run({"download", "--station", station.process->address(), "--all", "--to", tmpfs.dir()});
    EXPECT_EQ(run.finish(), 1);
    // Needed: the takes' exact bytes; free: what the volume offers; both in MB below 1 GB.
    struct statvfs st {};
    ASSERT_EQ(statvfs(tmpfs.dir().c_str(), &st), 0);
    // The expected "needed" figure is the sum of the totalBytes of takes 0 to 2 as
    // reelbay::take_record reports them; phantom_get_clip_info must succeed for each index first.
    uint64_t needed = 0;
    for (int i = 0; i < 3; ++i) {
        PhantomClipInfo info{};
        ASSERT_EQ(phantom_get_clip_info(i, &info), 0);
        const auto record = reelbay::take_record(i);
        ASSERT_TRUE(record.has_value());
        needed += static_cast<uint64_t>(record->totalBytes);
    }
    char expected[160];
    // Both figures are decimal MB with one decimal place, so 23,040,000 bytes prints as 23.0; free
    // space is f_bavail blocks times f_frsize, the share open to unprivileged users.
    std::snprintf(expected, sizeof expected,
                  "Not enough disk space: %.1f MB needed, %.1f MB free (1 GB is kept in reserve)",
                  static_cast<double>(needed) / 1e6,
                  static_cast<double>(st.f_bavail) * st.f_frsize / 1e6);
    EXPECT_NE(run.err().find(expected), std::string::npos) << run.err();
    // The refusal comes before any file or bookkeeping folder is created in the destination.
    EXPECT_TRUE(folder_names(tmpfs.dir()).empty());
}

// SIGINT and SIGTERM both stop cleanly, each with the status a shell expects.
TEST(CliDownload, StopSignalsStopCleanly) {
    struct Case {
        int signal;
        int status;
    };
    // 130 and 143 are 128 + 2 and 128 + 15; finish() gives the same numbers whether the tool exits
    // with them or dies of the signal.
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        SCOPED_TRACE(c.signal);
        // Alpha is quick; Delta (60 frames of 384000 bytes at 1 MB/s) takes about 23 s.
        ConfiguredStation station(
            take_section("Alpha", "64 x 32", 0, 9) + take_section("Delta", "640 x 480", 0, 59),
            {"--rate-limit", "1"});
        const std::string dir = testsupport::make_temp_dir("cli");
        Cli run({"download", "--station", station.process->address(), "--all", "--to", dir});
        // The first take's read-back runs beside the second's download: it is saved once
        // it stands under its name.
        const std::string part = dir + "/Delta_Take02.cine.part";
        const std::string first = dir + "/Alpha_Take01.cine";
        // Polls every 10 ms for up to 3000 rounds, about 30 s, until the part file and the
        // finished first take both exist.
        for (int i = 0; i < 3000 && !(file_exists(part) && file_exists(first)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(file_exists(part)) << "the second take never started";
        ASSERT_TRUE(file_exists(first)) << "the first take was never saved";
        run.signal(c.signal);
        EXPECT_EQ(run.finish(), c.status);
        EXPECT_EQ(run.lastLine(), "Stopped. Downloaded 1 of 2.");
        // Stopping removes Delta's part file, so only Alpha and the bookkeeping entries remain.
        EXPECT_EQ(folder_names(dir),
                  (std::vector<std::string>{".reelbay-offloads", "Alpha_Take01.cine", "ascmhl"}));
    }
}

// Outside a download a stop signal ends the command at once, with the same statuses: here
// a list waiting on a station that never answers.
TEST(CliDownload, StopSignalsEndOtherCommands) {
    testsupport::StationOptions options;
    // With silent=1 the station never answers, so list is still waiting when the signal comes.
    options.args = {"--fault", "silent=1"};
    testsupport::StationProcess station(options);
    ASSERT_TRUE(station.ready()) << station.error();
    for (const auto& [sig, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        Cli run({"list", "--station", station.address()});
        // The 300 ms pause lets the tool start and begin waiting; the 4 s bound then shows that
        // the stop did not wait for any timeout.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto sent = std::chrono::steady_clock::now();
        run.signal(sig);
        EXPECT_EQ(run.finish(), status);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(4));
    }
}

// On a terminal the take's line is rewritten in place.
TEST(CliDownload, ProgressLineOnATerminal) {
    ConfiguredStation station(take_section("Alpha", "64 x 32", 0, 9));
    const std::string dir = testsupport::make_temp_dir("cli");
    // A pseudo-terminal makes the tool's stdout a terminal, so the tool switches to in-place
    // progress; only stdout is attached, and stderr stays the test's own.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only the child opens the slave side, so once the tool exits no slave descriptor is left
        // and the master's read fails, which ends the loop below.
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
    // Reaped only after the output loop has ended, so a tool that fills the terminal's buffer is
    // never left blocked.
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("\r  100%"), std::string::npos) << out;
    // The read-back's line follows on a line of its own, rewritten in place as well.
    const auto verifying = out.find("\r  verifying Alpha_Take01.cine  100%");
    EXPECT_NE(verifying, std::string::npos) << out;
    EXPECT_LT(out.find("\r  100%"), verifying) << out;
    // The download line is cleared to its end with \033[K and finished; the terminal's output
    // processing turns the tool's newline into \r\n, and the verifying line then begins with \r.
    EXPECT_NE(out.find("left\033[K\r\n\r  verifying"), std::string::npos) << out;
    EXPECT_NE(out.find("\033[K"), std::string::npos) << out;
    EXPECT_NE(out.find("Done. Downloaded the selected take."), std::string::npos) << out;
}

TEST(CliDownload, UsageAndChoiceErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;  // on stderr
    };
    const std::string dir = testsupport::make_temp_dir("cli");
    // Two takes share the name "Shot".
    ConfiguredStation station(take_section("Shot", "64 x 32", 0, 9) +
                              take_section("Shot", "64 x 32", 0, 9) +
                              take_section("Burst", "64 x 32", 0, 9));
    const std::string addr = station.process->address();
    // Status 2 marks a usage mistake found before the station is asked; status 1 marks a choice
    // that the station's list rules out.
    const Case cases[] = {
        {{"download", "--station", addr, "--all"}, 2, "give a destination with --to DIR"},
        {{"download", "--station", addr, "--to", dir}, 2, "choose takes with --take or --all"},
        {{"download", "--station", addr, "--take", "0", "--all", "--to", dir}, 2, "not both"},
        {{"download", "--station", addr, "--bogus", "--to", dir}, 2, "unknown option --bogus"},
        {{"download", "--station", addr, "--all", "--to"}, 2, "--to needs a value"},
        {{"download", "--station", addr, "--all", "--to", dir, "--progress=xml"}, 2, "--progress"},
        {{"download", "--station", addr, "--all", "--to", dir, "extra"}, 2, "unexpected argument"},
        // A take that is not there has one wording, however it was named.
        {{"download", "--station", addr, "--take", "3", "--to", dir},
         1,
         "no take '3' on the station (it lists 3 takes; see 'reelbay-cli list')"},
        {{"download", "--station", addr, "--take", "fc7", "--to", dir},
         1,
         "no take 'fc7' on the station (it lists 3 takes"},
        {{"download", "--station", addr, "--take", "Nope", "--to", dir}, 1, "no take 'Nope' on"},
        {{"download", "--station", addr, "--take", "Shot", "--to", dir},
         1,
         "take name 'Shot' is ambiguous: take 0 (Shot_Take01.cine), take 1 (Shot_Take02.cine)"},
    };
    for (const Case& c : cases) {
        Cli run(c.args);
        EXPECT_EQ(run.finish(), c.status) << c.message;
        EXPECT_NE(run.err().find(c.message), std::string::npos) << run.err();
        // Every error is a single line on stderr, and nothing appears on stdout.
        EXPECT_EQ(clitest_lines(run.err()), 1) << run.err();
        EXPECT_EQ(run.out(), "") << c.message;
    }
    // None of the refused runs created anything in the destination.
    EXPECT_TRUE(folder_names(dir).empty());

    // Help goes to stdout with status 0, with or without a station.
    for (const char* help : {"--help", "-h"}) {
        Cli run({"download", help});
        EXPECT_EQ(run.finish(), 0);
        EXPECT_NE(run.out().find("usage: reelbay-cli download"), std::string::npos);
        EXPECT_EQ(run.err(), "");
    }
}

// A take chosen by number, station name, file name or name: the same take, saved once.
TEST(CliDownload, TakeChosenByAnyOfItsNames) {
    ConfiguredStation station(take_section("Shot", "64 x 32", 0, 9) +
                              take_section("Burst", "96 x 40", 0, 19));
    const std::string dir = testsupport::make_temp_dir("cli");
    // Four names for one take give a single file; --quiet keeps the output to the result lines.
    Cli run({"download", "--station", station.process->address(), "--take", "Burst", "--take",
             "Burst_Take02.cine", "--take", "fc1", "--take", "1", "--to", dir, "--quiet"});
    ASSERT_EQ(run.finish(), 0) << run.err();
    EXPECT_EQ(folder_names(dir),
              (std::vector<std::string>{".reelbay-offloads", "Burst_Take02.cine", "ascmhl"}));
    expect_file_matches_take(dir + "/Burst_Take02.cine", station.spec, 1, 12);
}

// The catalogue is read over one command connection per run, however many takes follow;
// each take then opens its own session.
TEST(CliDownload, OneCatalogueReadPerCommand) {
    // The station writes one line per connection to this log, so counting newlines counts
    // connections.
    const std::string log = testsupport::make_temp_dir("cli") + "/connections.log";
    ConfiguredStation station(three_takes(), {"--connection-log", log});
    const auto connections = [&log] {
        std::ifstream in(log);
        return static_cast<int>(
            std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
    };
    const int before = connections();  // the fixture's own catalogue read
    const std::string dir = testsupport::make_temp_dir("cli");
    Cli all({"download", "--station", station.process->address(), "--all", "--to", dir});
    ASSERT_EQ(all.finish(), 0) << all.err();
    // One command connection reads the catalogue, plus one session for each of the three takes.
    EXPECT_EQ(connections() - before, 1 + 3);

    const int beforeList = connections();
    Cli list({"list", "--station", station.process->address()});
    ASSERT_EQ(list.finish(), 0) << list.err();
    EXPECT_EQ(connections() - beforeList, 1);
}

// What the result lines say about how a take came in, and why a take failed.
TEST(CliDownload, ReportsSayWhatHappened) {
    struct Case {
        const char* label;
        std::vector<std::string> faults;
        int status;
        const char* out;  // on stdout, or nullptr
        const char* err;  // on stderr, or nullptr
    };
    const Case cases[] = {
        {"synthesised_times", {"--fault", "time-err=1"}, 0, "saved Alpha_Take01.cine: ", nullptr},
        {"refused_frame",
         {"--fault", "img-err=0:3"},
         1,
         nullptr,
         "1 of 1 failed: Alpha_Take01.cine (frame 3 refused by the station)"},
        {"attach_refused",
         {"--fault", "attach-err=1"},
         1,
         nullptr,
         "connected to the station, but it refused to attach the data connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ConfiguredStation station(take_section("Alpha", "64 x 32", 0, 9), c.faults);
        const std::string dir = testsupport::make_temp_dir("cli");
        Cli run({"download", "--station", station.process->address(), "--all", "--to", dir});
        EXPECT_EQ(run.finish(), c.status) << run.out() << run.err();
        if (c.out) {
            EXPECT_NE(run.out().find(c.out), std::string::npos) << run.out();
        }
        if (c.err) {
            EXPECT_NE(run.err().find(c.err), std::string::npos) << run.err();
        }
        // Only the synthesised_times case may mention synthesised frame times; every other case
        // must not.
        const bool synthesised =
            run.out().find("frame times synthesised from the frame rate") != std::string::npos;
        EXPECT_EQ(synthesised, std::string(c.label) == "synthesised_times") << run.out();
        // In every case the connection itself worked, so the failure must never be worded as a
        // connection problem.
        EXPECT_EQ(run.err().find("could not connect"), std::string::npos) << run.err();
    }
}

// A destination that cannot take a file is refused before the station is asked for
// anything, with the system's reason.
TEST(CliDownload, UnwritableDestinationRefusedUpFront) {
    // MS_RDONLY mounts the tmpfs read-only, so creating a file in it fails with "Read-only file
    // system".
    transfertest::SmallTmpfs readOnly("1m", MS_RDONLY);
    if (!readOnly.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << readOnly.error();
    // A folder only its owner (root) may write to, for a tool running as nobody.
    const std::string foreign = testsupport::make_temp_dir("cli-foreign");
    // 0755 lets other users enter the folder but not create files in it.
    ASSERT_EQ(chmod(foreign.c_str(), 0755), 0);
    const auto asNobody = [] {
        // The group is dropped before the user, because after setuid a non-root process can no
        // longer change its group; 126 marks a failed drop.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    };
    struct Case {
        std::string dir;
        std::function<void()> inChild;
        const char* reason;
    };
    std::vector<Case> cases = {{readOnly.dir(), {}, "Read-only file system"}};
    // Only root can switch to another user, so the permission case runs only as root.
    if (geteuid() == 0) cases.push_back({foreign, asNobody, "Permission denied"});
    const std::string log = testsupport::make_temp_dir("cli") + "/connections.log";
    ConfiguredStation station(three_takes(), {"--connection-log", log});
    const auto logText = [&log] {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::string before = logText();
        Cli run({"download", "--station", station.process->address(), "--all", "--to", c.dir},
                c.inChild);
        EXPECT_EQ(run.finish(), 1);
        EXPECT_NE(run.err().find("cannot write to " + c.dir + ": " + c.reason), std::string::npos)
            << run.err();
        // An unchanged connection log shows that the refusal came before any connection.
        EXPECT_EQ(logText(), before);  // the station was never asked
        EXPECT_TRUE(folder_names(c.dir).empty());
    }
}

// A write that fails mid-take reports the system's reason, and the part file goes.
TEST(CliDownload, FailedWriteNamesTheSystemsReason) {
    ConfiguredStation station(take_section("Delta", "640 x 480", 0, 59));
    const std::string dir = testsupport::make_temp_dir("cli");
    // Files may grow to 1 MB: the take (23 MB) cannot be written.
    Cli run({"download", "--station", station.process->address(), "--all", "--to", dir}, [] {
        // Ignoring SIGXFSZ keeps the tool alive past the limit, so the write fails with EFBIG,
        // which reads "File too large".
        signal(SIGXFSZ, SIG_IGN);
        // 1 << 20 bytes (1 MiB) as both soft and hard limit, far below Delta's size.
        const rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(run.finish(), 1);
    EXPECT_NE(run.err().find("failed Delta_Take01.cine: could not write the file: File too large"),
              std::string::npos)
        << run.err();
    // The partial file is removed after the failed write, leaving the folder empty.
    EXPECT_TRUE(folder_names(dir).empty());
}

// --quiet prints only the result lines; --progress=json one JSON object a line.
TEST(CliDownload, QuietAndJsonProgress) {
    // One station serves both runs, and each run gets its own destination folder.
    ConfiguredStation station(three_takes());
    const std::string addr = station.process->address();
    {
        const std::string dir = testsupport::make_temp_dir("cli");
        Cli quiet({"download", "--station", addr, "--all", "--to", dir, "--quiet"});
        ASSERT_EQ(quiet.finish(), 0) << quiet.err();
        std::istringstream lines(quiet.out());
        std::string line;
        int saved = 0;
        while (std::getline(lines, line)) {
            // Apart from the "saved " lines, the only line allowed is the closing summary.
            if (line.rfind("saved ", 0) == 0) {
                ++saved;
            } else {
                EXPECT_EQ(line.rfind("Done. ", 0), 0u) << line;
            }
        }
        EXPECT_EQ(saved, 3);
    }
    {
        const std::string dir = testsupport::make_temp_dir("cli");
        Cli json({"download", "--station", addr, "--all", "--to", dir, "--progress=json"});
        ASSERT_EQ(json.finish(), 0) << json.err();
        std::istringstream lines(json.out());
        std::string line;
        int progress = 0, saved = 0, done = 0, verifying = 0;
        // Starting at -1 lets the first event pass; runBytesDone then must never fall, even when
        // one take ends and the next begins.
        int64_t lastRunDone = -1;
        while (std::getline(lines, line)) {
            const clitest::Json doc = clitest::parse_json(line);
            const std::string event = doc["event"].as_string();
            // Read-back events are only counted here, since their fields are checked elsewhere.
            if (event == "progress" && doc["phase"].as_string() == "verify") {
                ++verifying;  // the read-back's own fields: tests/transfer/cli_offload_test
            } else if (event == "progress") {
                EXPECT_EQ(doc["phase"].as_string(), "download") << line;
                ++progress;
                for (const char* key :
                     {"position", "takes", "index", "file", "path", "bytesDone", "bytesTotal",
                      "rateMiBps", "transport", "runBytesDone", "runBytesTotal"}) {
                    EXPECT_TRUE(doc.has(key)) << key << " in " << line;
                }
                EXPECT_LE(doc["bytesDone"].as_int(), doc["bytesTotal"].as_int());
                EXPECT_GE(doc["runBytesDone"].as_int(), lastRunDone) << line;
                lastRunDone = doc["runBytesDone"].as_int();
                EXPECT_EQ(doc["transport"].as_string(), "tcp");
            } else if (event == "saved") {
                ++saved;
            } else {
                EXPECT_EQ(event, "done") << line;
                ++done;
            }
        }
        // At least one download event and one read-back event per take, exactly one saved event
        // per take and a single done event.
        EXPECT_GE(progress, 3);
        EXPECT_GE(verifying, 3);  // each take's copy read back
        EXPECT_EQ(saved, 3);
        EXPECT_EQ(done, 1);
    }
}

}  // namespace
