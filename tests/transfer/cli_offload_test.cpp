// Verified offloads through reelbay-cli against the simulated station: two destinations
// with their hash list histories (checked against the published schemas), a folder
// damaged after the offload, an altered manifest, a run killed half-way, and the options.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
                              "  100%  [0-9.]+ MB/s  0s left\n");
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
    int64_t last = -1;
    while (std::getline(lines, line)) {
        const clitest::Json doc = clitest::parse_json(line);
        if (doc["event"].as_string() != "progress") continue;
        const std::string phase = doc["phase"].as_string();
        if (phase == "download") {
            ++downloads;
            last = -1;
            continue;
        }
        ASSERT_EQ(phase, "verify") << line;
        for (const char* key : {"position", "takes", "index", "file", "path", "destination",
                                "bytesDone", "bytesTotal", "rateMiBps"})
            EXPECT_TRUE(doc.has(key)) << key << " in " << line;
        const std::string folder = doc["destination"].as_int() == 1 ? "/json1/" : "/json2/";
        EXPECT_EQ(doc["path"].as_string(), dir_ + folder + doc["file"].as_string());
        const int64_t done = doc["bytesDone"].as_int();
        EXPECT_LE(done, doc["bytesTotal"].as_int());
        if (done != 0) {
            EXPECT_GE(done, last) << line;  // rises, then starts over at 0
        }
        last = done;
        if (done == doc["bytesTotal"].as_int())
            finished.push_back(std::to_string(doc["position"].as_int()) + "/" +
                               std::to_string(doc["destination"].as_int()));
    }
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

}  // namespace
