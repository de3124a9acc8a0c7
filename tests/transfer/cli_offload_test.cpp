// Verified offloads through reelbay-cli against the simulated station: two destinations
// with their hash list histories (checked against the published schemas), a folder
// damaged after the offload, an altered manifest, a run killed half-way, and the options.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ReelbayCore.hpp"
#include "cli/json_reader.h"
#include "cli/run_cli.h"
#include "support/xml_schema.h"
#include "transfer_support.h"

namespace {

namespace fs = std::filesystem;
using transfertest::ConfiguredStation;
using transfertest::expect_file_matches_take;
using transfertest::read_file;
using transfertest::take_section;

const std::vector<std::string> kEnv{"REELBAY_INTERFACES="};
const std::string kSchemas = std::string(REELBAY_SOURCE_DIR) + "/tests/mhl/schemas";

std::string two_takes() {
    return take_section("Alpha", "64 x 32", -10, 39) + take_section("Beta", "96 x 40", 0, 19);
}

using testsupport::xml_schema_errors;

// Every manifest and the chain of folder's history pass the schemas; returns the manifests.
std::vector<std::string> expect_valid_history(const std::string& folder) {
    std::vector<std::string> manifests;
    for (const auto& e : fs::directory_iterator(folder + "/ascmhl")) {
        if (e.path().extension() == ".mhl") manifests.push_back(e.path().string());
    }
    std::sort(manifests.begin(), manifests.end());
    EXPECT_FALSE(manifests.empty()) << folder;
    if (std::system("command -v xmllint >/dev/null") != 0) {
        ADD_FAILURE() << "xmllint missing (package libxml2-utils)";
        return manifests;
    }
    for (const std::string& m : manifests)
        EXPECT_EQ(xml_schema_errors(kSchemas + "/ASCMHL.xsd", m), "") << m;
    EXPECT_EQ(xml_schema_errors(kSchemas + "/ASCMHLDirectory__combined.xsd",
                                folder + "/ascmhl/ascmhl_chain.xml"),
              "");
    return manifests;
}

void flip_byte(const std::string& path, std::streamoff at) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(at);
    const char c = static_cast<char>(f.get());
    f.seekp(at);
    f.put(static_cast<char>(c ^ 0x01));
}

// reelbay-cli run on a pseudo terminal (stdout and stderr both on it). watch sees the
// output so far each time more arrives and may signal the child; a child still running
// after limit is killed (status -1).
struct TerminalRun {
    int status = -1;  // exit status
    std::string out;
    std::chrono::steady_clock::time_point ended;
};
TerminalRun run_on_terminal(const std::vector<std::string>& args,
                            const std::function<void(pid_t, const std::string&)>& watch,
                            std::chrono::seconds limit = std::chrono::seconds(120)) {
    TerminalRun r;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<char*> argv;
        const std::string bin = REELBAY_CLI_BIN;
        argv.push_back(const_cast<char*>(bin.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    if (pid < 0) return r;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool open = true;
    int status = 0;
    for (;;) {
        if (open) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n > 0) {
                    r.out.append(buffer, static_cast<size_t>(n));
                    if (watch) watch(pid, r.out);
                } else {
                    open = false;  // EIO: the terminal's other end closed
                }
            }
        } else {
            usleep(20000);
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            r.ended = std::chrono::steady_clock::now();
            if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            r.ended = std::chrono::steady_clock::now();
            break;
        }
    }
    // What was written just before the exit.
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        r.out.append(buffer, static_cast<size_t>(n));
    close(master);
    return r;
}

// A hash list history for folder recording files (their size read from them) with hash,
// or their real xxh64 when hash is empty.
void record_history(const std::string& folder, const std::vector<std::string>& files,
                    const std::string& hash = {}) {
    reelbay::HashListRun run;
    std::string error;
    ASSERT_TRUE(run.begin(folder, {"1.0", "CineStation", 1, "MAG-1", {}}, 1765600000, error)) << error;
    for (const std::string& f : files) {
        std::string hex = hash;
        if (hex.empty()) {
            ASSERT_TRUE(reelbay::hash_file(folder + "/" + f, reelbay::HashKind::Xxh64, hex, error));
        }
        ASSERT_TRUE(run.add(f, reelbay::HashKind::Xxh64, hex, error)) << error;
    }
}

class CliOffload : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = testsupport::make_temp_dir("cli-offload");
        a_ = dir_ + "/driveA/A001";
        b_ = dir_ + "/driveB/A001";
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_, a_, b_;
};

TEST_F(CliOffload, TwoDestinationsThenDamageFoundLater) {
    ConfiguredStation station(two_takes());
    const std::string addr = station.process->address();
    const auto run = clitest::run_cli(
        {"download", "--station", addr, "--all", "--to", a_, "--to", b_, "--quiet"}, kEnv);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const char* name : {"Alpha_Take01.cine", "Beta_Take02.cine"}) {
        EXPECT_EQ(read_file(a_ + "/" + name), read_file(b_ + "/" + name)) << name;
        EXPECT_NE(run.out.find(std::string("saved ") + name + " in " + a_), std::string::npos);
        EXPECT_NE(run.out.find(std::string("saved ") + name + " in " + b_), std::string::npos);
    }
    EXPECT_NE(run.out.find("verified by read-back"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("verifying"), std::string::npos) << "--quiet: " << run.out;
    expect_file_matches_take(b_ + "/Beta_Take02.cine", station.spec, 1, 12);
    for (const std::string& folder : {a_, b_}) {
        const auto manifests = expect_valid_history(folder);
        ASSERT_EQ(manifests.size(), 1u);
        EXPECT_EQ(fs::path(manifests[0]).filename().string().substr(0, 10), "0001_A001_");
        const auto check = clitest::run_cli({"verify", folder}, kEnv);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("ok (2 files match"), std::string::npos) << check.out;
    }

    // A bit turns over in one copy: verify of that folder finds it, the other is fine.
    flip_byte(b_ + "/Alpha_Take01.cine", 5000);
    const auto damaged = clitest::run_cli({"verify", b_}, kEnv);
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.out.find("changed: Alpha_Take01.cine"), std::string::npos) << damaged.out;
    EXPECT_EQ(clitest::run_cli({"verify", a_}, kEnv).status, 0);
    // The single file too: its structure is fine, its checksum is not.
    const auto one = clitest::run_cli({"verify", b_ + "/Alpha_Take01.cine"}, kEnv);
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.err.find("differs from the hash list history"), std::string::npos) << one.err;
    const auto good = clitest::run_cli({"verify", a_ + "/Alpha_Take01.cine"}, kEnv);
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_NE(good.out.find("xxh64 matches the hash list history"), std::string::npos);

    // A second run into the same folder adds a generation.
    const auto again = clitest::run_cli(
        {"download", "--station", addr, "--take", "1", "--to", a_, "--quiet", "--force"}, kEnv);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(expect_valid_history(a_).size(), 2u);
    EXPECT_EQ(clitest::run_cli({"verify", a_}, kEnv).status, 0);

    // Someone edits a manifest: the history no longer holds.
    const std::string manifest = expect_valid_history(a_)[0];
    std::string text;
    {
        std::ifstream in(manifest);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto at = text.find("<xxh64");
    ASSERT_NE(at, std::string::npos);
    const auto value = text.find('>', at) + 1;
    text[value] = text[value] == '0' ? '1' : '0';
    std::ofstream(manifest, std::ios::trunc) << text;
    const auto altered = clitest::run_cli({"verify", a_}, kEnv);
    EXPECT_EQ(altered.status, 1);
    EXPECT_NE(altered.out.find("altered history"), std::string::npos) << altered.out;
    const auto file = clitest::run_cli({"verify", a_ + "/Beta_Take02.cine"}, kEnv);
    EXPECT_EQ(file.status, 1);
    EXPECT_NE(file.err.find("history was altered"), std::string::npos) << file.err;
}

TEST_F(CliOffload, ChecksumChoiceAndNoReadBack) {
    ConfiguredStation station(take_section("Alpha", "64 x 32", 0, 9));
    const std::string addr = station.process->address();
    const struct {
        std::vector<std::string> extra;
        const char* element;
        const char* note;
    } cases[] = {
        {{}, "<xxh64 action=\"original\"", "xxh64 "},
        {{"--hash", "xxh128"}, "<xxh128 action=\"original\"", "xxh128 "},
        {{"--hash", "md5", "--no-verify"}, "<md5 action=\"original\"", ", not read back"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string folder = dir_ + "/case" + std::to_string(n++);
        std::vector<std::string> args{"download", "--station", addr,     "--all",
                                      "--to",     folder,      "--quiet"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto run = clitest::run_cli(args, kEnv);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.note), std::string::npos) << run.out;
        const auto manifests = expect_valid_history(folder);
        ASSERT_EQ(manifests.size(), 1u);
        std::ifstream in(manifests[0]);
        const std::string text(std::istreambuf_iterator<char>(in), {});
        EXPECT_NE(text.find(c.element), std::string::npos) << text;
        EXPECT_NE(text.find("<reelbay:station"), std::string::npos);
        EXPECT_EQ(clitest::run_cli({"verify", folder}, kEnv).status, 0);
    }

    const struct {
        std::vector<std::string> args;
        const char* message;
    } usage[] = {
        {{"--to", "x", "--to", "y", "--to", "z"}, "at most two destinations"},
        {{"--to", "x", "--hash", "sha1"}, "--hash takes xxh64, xxh128 or md5"},
        {{"--to", dir_ + "/same", "--to", dir_ + "/same/."}, "the same folder"},
    };
    for (const auto& u : usage) {
        std::vector<std::string> args{"download", "--station", addr, "--all"};
        args.insert(args.end(), u.args.begin(), u.args.end());
        const auto run = clitest::run_cli(args, kEnv);
        EXPECT_EQ(run.status, 2) << u.message;
        EXPECT_NE(run.err.find(u.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(clitest::run_cli({"verify", dir_}, kEnv).status, 1) << "no history there";
}

// Each copy's read-back shows its progress: a "verifying" line (text) or progress events
// of phase "verify" (JSON) that end at the whole take, per destination; none without it.
TEST_F(CliOffload, ReadBackProgress) {
    ConfiguredStation station(two_takes());
    const std::string addr = station.process->address();
    const auto text =
        clitest::run_cli({"download", "--station", addr, "--all", "--to", a_, "--to", b_}, kEnv);
    ASSERT_EQ(text.status, 0) << text.out << text.err;
    for (const char* name : {"Alpha_Take01.cine", "Beta_Take02.cine"}) {
        // Not a terminal: one finished line per copy, after that take's download line.
        const std::regex done(std::string("\n  verifying ") + name +
                              "  100%  [0-9.]+ MB/s  0s left(?=\n)");
        const auto count = std::distance(
            std::sregex_iterator(text.out.begin(), text.out.end(), done), std::sregex_iterator());
        EXPECT_EQ(count, 2) << name << "\n" << text.out;
        EXPECT_LT(text.out.find(std::string("Downloading")),
                  text.out.find(std::string("verifying ") + name));
    }

    const auto json =
        clitest::run_cli({"download", "--station", addr, "--all", "--to", dir_ + "/json1", "--to",
                          dir_ + "/json2", "--progress=json"},
                         kEnv);
    ASSERT_EQ(json.status, 0) << json.err;
    std::istringstream lines(json.out);
    std::string line;
    int downloads = 0;
    std::vector<std::string> finished;  // "position/destination" of each finished read-back
    // The two destinations are read back side by side: each copy's bytes rise on their own.
    std::map<std::string, int64_t> last;
    while (std::getline(lines, line)) {
        const clitest::Json doc = clitest::parse_json(line);
        if (doc["event"].as_string() != "progress") continue;
        const std::string phase = doc["phase"].as_string();
        if (phase == "download") {
            ++downloads;
            continue;
        }
        ASSERT_EQ(phase, "verify") << line;
        for (const char* key : {"position", "takes", "index", "file", "path", "destination",
                                "bytesDone", "bytesTotal", "rateMiBps"})
            EXPECT_TRUE(doc.has(key)) << key << " in " << line;
        const std::string folder = doc["destination"].as_int() == 1 ? "/json1/" : "/json2/";
        EXPECT_EQ(doc["path"].as_string(), dir_ + folder + doc["file"].as_string());
        const std::string copy = std::to_string(doc["position"].as_int()) + "/" +
                                 std::to_string(doc["destination"].as_int());
        const int64_t done = doc["bytesDone"].as_int();
        EXPECT_LE(done, doc["bytesTotal"].as_int());
        if (last.count(copy) != 0) {
            EXPECT_GE(done, last[copy]) << line;
        }
        last[copy] = done;
        if (done == doc["bytesTotal"].as_int()) finished.push_back(copy);
    }
    std::sort(finished.begin(), finished.end());
    EXPECT_GT(downloads, 0);
    EXPECT_EQ(finished, (std::vector<std::string>{"1/1", "1/2", "2/1", "2/2"}));

    const auto unread = clitest::run_cli(
        {"download", "--station", addr, "--all", "--to", dir_ + "/plain", "--no-verify"}, kEnv);
    ASSERT_EQ(unread.status, 0) << unread.err;
    EXPECT_EQ(unread.out.find("verifying"), std::string::npos) << unread.out;
}

// Killed after its first take: the history still passes the schemas and names only files
// that are complete and match.
TEST_F(CliOffload, KilledRunLeavesAValidHistory) {
    ConfiguredStation station(take_section("One", "640 x 480", 0, 199) +
                              take_section("Two", "640 x 480", 0, 199) +
                              take_section("Three", "640 x 480", 0, 199));
    const std::string addr = station.process->address();
    fs::create_directories(a_);
    testsupport::PipedChild child =
        testsupport::spawn_piped({"env", "REELBAY_INTERFACES=", REELBAY_CLI_BIN, "download",
                                  "--station", addr, "--all", "--to", a_, "--quiet"});
    ASSERT_GT(child.pid, 0) << child.error;
    std::string out;
    char buffer[1024];
    while (out.find("saved ") == std::string::npos) {
        const ssize_t n = read(child.outFd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    close(child.outFd);
    ASSERT_NE(out.find("saved One_Take01.cine"), std::string::npos) << out;

    expect_valid_history(a_);
    reelbay::FolderCheck check;
    std::string error;
    ASSERT_TRUE(reelbay::check_folder(a_, check, error)) << error;
    EXPECT_TRUE(check.problems.empty()) << check.problems.front();
    EXPECT_TRUE(check.changed.empty());
    EXPECT_TRUE(check.missing.empty());
    ASSERT_GE(check.verified.size(), 1u);
    EXPECT_LT(check.verified.size(), 3u) << "the run finished before it was killed";
    EXPECT_EQ(check.verified[0], "One_Take01.cine");
    // Only a take saved between its rename and its record can be unlisted.
    EXPECT_LE(check.unlisted.size(), 1u);
}

// A second run skips what each destination holds; a take recorded over on the magazine
// (same name, new trigger time) is offloaded again; --force offloads everything.
TEST_F(CliOffload, OnlyNewTakes) {
    const std::string original = two_takes();
    const std::vector<std::string> both{"--all", "--to", a_, "--to", b_, "--quiet"};
    const auto download = [&](const std::string& addr, std::vector<std::string> extra) {
        std::vector<std::string> args{"download", "--station", addr};
        args.insert(args.end(), both.begin(), both.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return clitest::run_cli(args, kEnv);
    };
    {
        ConfiguredStation station(original);
        const std::string addr = station.process->address();
        ASSERT_EQ(download(addr, {}).status, 0);
        const auto second = download(addr, {});
        ASSERT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(second.out.find("saved "), std::string::npos) << second.out;
        for (const char* line :
             {"skipped Alpha_Take01.cine: already offloaded to ", "skipped Beta_Take02.cine: "}) {
            EXPECT_NE(second.out.find(line), std::string::npos) << second.out;
        }
        EXPECT_NE(second.out.find("Done. All 2 selected takes were already offloaded."),
                  std::string::npos)
            << second.out;
    }
    // The record keeps what the .cine file cannot: the squeeze and the viewing area.
    reelbay::OffloadRecord record;
    std::string error;
    ASSERT_TRUE(record.load(a_, error)) << error;
    ASSERT_EQ(record.entries().size(), 2u);
    EXPECT_EQ(record.entries()[0].file, "Alpha_Take01.cine");
    EXPECT_TRUE(record.entries()[0].verified);
    EXPECT_GT(record.entries()[0].take.stationSerial, 0);
    EXPECT_GT(record.entries()[0].viewWidth, 0);
    EXPECT_GT(record.entries()[0].squeeze, 0);

    // Beta recorded over: a new trigger time.
    std::string changed = original;
    const std::string trigger = "trigtime.secs = 1714055527";
    changed.replace(changed.rfind(trigger), trigger.size(), "trigtime.secs = 1714099999");
    {
        ConfiguredStation station(changed);
        const auto third = download(station.process->address(), {});
        ASSERT_EQ(third.status, 0) << third.err;
        EXPECT_NE(third.out.find("skipped Alpha_Take01.cine"), std::string::npos) << third.out;
        EXPECT_NE(third.out.find("saved Beta_Take02_1.cine in " + a_), std::string::npos)
            << third.out;
        EXPECT_NE(third.out.find("saved Beta_Take02_1.cine in " + b_), std::string::npos);

        const auto forced = download(station.process->address(), {"--force"});
        ASSERT_EQ(forced.status, 0) << forced.err;
        EXPECT_EQ(forced.out.find("skipped"), std::string::npos) << forced.out;
        EXPECT_NE(forced.out.find("saved Alpha_Take01_1.cine in " + b_), std::string::npos);
    }
    // A file deleted since: offloaded again.
    fs::remove(a_ + "/Alpha_Take01.cine");
    fs::remove(a_ + "/Alpha_Take01_1.cine");
    ConfiguredStation station(changed);
    const auto again = download(station.process->address(), {});
    EXPECT_NE(again.out.find("saved Alpha_Take01.cine in " + a_), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("skipped Beta_Take02.cine"), std::string::npos);
    for (const std::string& folder : {a_, b_})
        expect_valid_history(folder);
    EXPECT_EQ(clitest::run_cli({"verify", b_}, kEnv).status, 0);
    // The history still lists the copy deleted for good.
    const auto check = clitest::run_cli({"verify", a_}, kEnv);
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("missing: Alpha_Take01_1.cine"), std::string::npos) << check.out;
}

// verify DIR on a terminal rewrites one progress line per file and clears it before the
// results; piped or with --quiet it prints only the results.
TEST_F(CliOffload, VerifyFolderProgress) {
    fs::create_directories(a_);
    { std::ofstream(a_ + "/Big_Take01.cine") << "x"; }
    fs::resize_file(a_ + "/Big_Take01.cine", 150ull * 1024 * 1024);  // sparse
    { std::ofstream(a_ + "/Small_Take02.cine") << std::string(1000, 's'); }
    record_history(a_, {"Big_Take01.cine", "Small_Take02.cine"});
    const std::string ok = a_ + ": ok (2 files match the hash list history)";

    const TerminalRun terminal = run_on_terminal({"verify", a_}, nullptr);
    EXPECT_EQ(terminal.status, 0) << terminal.out;
    for (const std::string& part :
         std::vector<std::string>{"\rverifying 1 of 2: Big_Take01.cine 0% (0.0 of 150.0 MB)  |  "
                                  "all: 0% (0.0 of 150.0 MB)  0 MB/s  --:-- left\033[K",
                                  "verifying 1 of 2: Big_Take01.cine 42% (64.0 of 150.0 MB)  |  "
                                  "all: 42% (64.0 of 150.0 MB)",
                                  "verifying 2 of 2: Small_Take02.cine 100% (0.0 of 0.0 MB)  |  "
                                  "all: 100% (150.0 of 150.0 MB)  ",
                                  " MB/s  0s left\033[K\r\033[K", "\r\033[K" + ok}) {
        EXPECT_NE(terminal.out.find(part), std::string::npos) << part << "\n" << terminal.out;
    }
    const TerminalRun quiet = run_on_terminal({"verify", "--quiet", a_}, nullptr);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, ok + "\r\n");
    const auto piped = clitest::run_cli({"verify", a_}, kEnv);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, ok + "\n");
    EXPECT_EQ(piped.err, "");
}

// A stop signal while a big file is read ends the check within a second or so: exit 130
// (143 for SIGTERM), a "stopped" line and no result. The file is sparse and far too big to
// be read in the time allowed, and its recorded hash is wrong, so only a stop gives 130.
TEST_F(CliOffload, VerifyFolderStopsOnSignal) {
    fs::create_directories(a_);
    { std::ofstream(a_ + "/Huge_Take01.cine") << "x"; }
    fs::resize_file(a_ + "/Huge_Take01.cine", 512ull * 1024 * 1024 * 1024);
    record_history(a_, {"Huge_Take01.cine"}, "0123456789abcdef");
    const std::string stopped = a_ + ": stopped at file 1 of 1; the folder is not verified";

    std::chrono::steady_clock::time_point signalled{};
    const TerminalRun terminal = run_on_terminal(
        {"verify", a_},
        [&](pid_t pid, const std::string& out) {
            // Once the reading is under way (its first 64 MiB read).
            if (signalled == std::chrono::steady_clock::time_point{} &&
                out.find("\rverifying 1 of 1", out.find("\rverifying 1 of 1") + 1) !=
                    std::string::npos) {
                signalled = std::chrono::steady_clock::now();
                kill(pid, SIGINT);
            }
        },
        std::chrono::seconds(60));
    ASSERT_NE(signalled, std::chrono::steady_clock::time_point{}) << terminal.out;
    EXPECT_EQ(terminal.status, 130) << terminal.out;
    EXPECT_LT(terminal.ended - signalled, std::chrono::seconds(10));
    EXPECT_NE(terminal.out.find("\r\033[K" + stopped), std::string::npos) << terminal.out;
    EXPECT_EQ(terminal.out.find(": ok"), std::string::npos);

    // Piped: no progress to wait for; the signal comes a little after the start.
    testsupport::PipedChild child = testsupport::spawn_piped({REELBAY_CLI_BIN, "verify", a_});
    ASSERT_GT(child.pid, 0) << child.error;
    usleep(700000);
    const auto sent = std::chrono::steady_clock::now();
    kill(child.pid, SIGTERM);
    std::string out;
    char buffer[1024];
    for (ssize_t n; (n = read(child.outFd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    close(child.outFd);
    int status = 0;
    waitpid(child.pid, &status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 143);
    EXPECT_TRUE(out == stopped + "\n" || out.empty()) << out;  // empty: stopped before reading
}

}  // namespace

namespace {

// Names that once broke offloads: a take name that fills a whole file name, and a
// destination folder whose name is long and holds a control character. Each take is saved
// once, under a name with room for every suffix, recorded in the history and the record
// alike, so a second run finds it saved and adds no copy.
TEST_F(CliOffload, AwkwardNamesAreSavedOnceAndVerify) {
    ConfiguredStation station(take_section("Short", "64 x 32", 0, 9) +
                              take_section(std::string(250, 'L'), "64 x 32", 0, 9));
    const std::string addr = station.process->address();
    const std::string folder = dir_ + "/" + std::string(220, 'd') + "\001x";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const auto out = clitest::run_cli(
            {"download", "--station", addr, "--all", "--to", folder, "--quiet"}, kEnv);
        EXPECT_EQ(out.status, 0) << out.out << out.err;
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name != "ascmhl" && name != ".reelbay-offloads" && name != "reports")
            files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].substr(files[0].size() - 12), "_Take02.cine");
    EXPECT_LE(files[0].size() + 20, 255u);
    EXPECT_EQ(files[1], "Short_Take01.cine");
    const auto manifests = expect_valid_history(folder);
    EXPECT_EQ(manifests.size(), 1u);  // the second run had nothing to record
    const auto check = clitest::run_cli({"verify", folder}, kEnv);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

}  // namespace
