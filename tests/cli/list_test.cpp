// reelbay-cli list against a scripted PH16 peer: options, failures with a one-line reason,
// the table, and the --json document read back field by field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/json_reader.h"
#include "cli/run_cli.h"
#include "link/fake_station.h"
#include "support/station_process.h"

namespace {

using clitest::CliResult;
using clitest::line_count;
using clitest::parse_json;
using clitest::run_cli;
using linktest::FakeStation;
using linktest::Replies;
using linktest::summary;
using linktest::Take;
using linktest::take_reply;

// Confined to no interfaces, so nothing here can ever search a real network.
const std::vector<std::string> kNoInterfaces = {"REELBAY_INTERFACES="};

// One row of the failure table: the arguments that follow "list", and a fragment that the single
// stderr line must contain. The label only names the generated test.
struct FailureCase {
    const char* label;
    std::vector<std::string> args;
    std::string reason;  // expected inside the one-line message
};

// Value-parameterised fixture with no state of its own, so each FailureCase in the instantiation
// below runs as a separate test.
class ListFailure : public ::testing::TestWithParam<FailureCase> {};

// Every case must end with a non-zero status, nothing on stdout, and exactly one stderr line
// holding the reason. The status is only checked to be non-zero, not checked against a particular
// value.
TEST_P(ListFailure, ExitsNonZeroWithOneLine) {
    const FailureCase& c = GetParam();
    std::vector<std::string> args = {"list"};
    for (const auto& a : c.args) {
        // "@nobody" is swapped at run time for an address from testsupport::next_loopback_address,
        // so the unreachable case gets its address from the support code and not from a literal in
        // the table.
        args.push_back(a == "@nobody" ? testsupport::next_loopback_address() : a);
    }
    // The empty REELBAY_INTERFACES also covers the no_station_found case, which passes no
    // --station at all and so must fail without searching anywhere.
    const CliResult r = run_cli(args, kNoInterfaces);
    EXPECT_NE(r.status, 0);
    // line_count also counts a last line that has no LF, so a reason printed with or without a
    // trailing newline is one line, while two lines fail here and are printed.
    EXPECT_EQ(line_count(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// The lambda names each test after its label, for example
// Cli/ListFailure.ExitsNonZeroWithOneLine/unreachable. The bare "--station" must say it needs a
// value, while "--station=" with an empty value is expected to be rejected as not an IPv4 address.
INSTANTIATE_TEST_SUITE_P(
    Cli, ListFailure,
    ::testing::Values(FailureCase{"unreachable", {"--station", "@nobody"}, "unreachable"},
                      FailureCase{
                          "not_an_address", {"--station", "station.local"}, "not an IPv4 address"},
                      FailureCase{"empty_address", {"--station="}, "not an IPv4 address"},
                      FailureCase{"missing_value", {"--station"}, "needs a value"},
                      FailureCase{"unknown_option", {"--frobnicate"}, "unknown option"},
                      FailureCase{"stray_argument", {"fc0"}, "unexpected argument"},
                      FailureCase{"no_station_found", {}, "no CineStation found"}),
    [](const auto& info) { return std::string(info.param.label); });

// Help exits 0 with the list usage line on stdout. The second find is looser and only requires
// --json to be mentioned somewhere.
TEST(CliList, Help) {
    const CliResult r = run_cli({"list", "--help"}, kNoInterfaces);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: reelbay-cli list [--station ADDR] [--json]"), std::string::npos);
    EXPECT_NE(r.out.find("--json"), std::string::npos);
}

// With an empty Replies script the station gives no summary, and list must fail with one stderr
// line naming that. Stdout is not checked here.
TEST(CliList, StationThatOnlyAnswersErrIsAFailure) {
    FakeStation station(Replies{});
    // ASSERT ends the test if the fake could not start, so the CLI never runs against an address
    // that is not serving.
    ASSERT_TRUE(station.ok());
    const CliResult r = run_cli({"list", "--station", station.address()}, kNoInterfaces);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(line_count(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("no station summary"), std::string::npos) << r.err;
}

// A script keyed by the exact request text: the summary reports 3 takes, fc0 carries awkward text,
// fc1 is empty and fc2 is a plain take. So list must show two takes and count one as skipped.
Replies two_takes() {
    Replies r = summary("3");
    Take a;
    // The value includes its own outer quotes. The checks below expect the outer pair stripped and
    // the inner quotes kept: takeName is Shot "1".
    a.name = "\"Shot \"1\"\"";             // quotes inside the value stay
    // In the JSON the tab stays a tab and 0xff becomes U+FFFD (bytes EF BF BD). The table test
    // instead requires that neither raw byte appears.
    a.model = "\"Phantom\tVEO \xff 4K\"";  // a tab and a byte that is not UTF-8
    r["get fc0"] = {take_reply("fc0", a)};
    // The viewX 320 and viewY 180 expected below equal a 1280x720 window centred in 1920x1080:
    // (1920-1280)/2 = 320 and (1080-720)/2 = 180.
    r["get fc0.meta"] = {"vw : 1280, vh : 720, pax : 27, pay : 20\n"};
    // The slot that reports EMPTY is the one counted in takesSkipped, and it leaves no entry in
    // the takes array.
    r["get fc1"] = {"fc1 : EMPTY\n"};
    Take b;
    b.name = "Balloon";
    // firstfr 0 and lastfr 2999 give totalFrames 3000. frsize 2949120 is the per-frame byte count
    // multiplied into totalBytes. secs 0 appears in the table as 1970-01-01 00:00:00.
    b.firstfr = "0";
    b.lastfr = "2999";
    b.frsize = "2949120";
    b.res = "2048 x 1152";
    b.rate = "24000";
    b.secs = "0";
    r["get fc2"] = {take_reply("fc2", b)};
    return r;
}

// parse_json's keys() keeps document order, so every keys() comparison in this test checks both
// the names and their order.
TEST(CliList, JsonReadsBackAsConfigured) {
    FakeStation station(two_takes());
    ASSERT_TRUE(station.ok());
    const CliResult r = run_cli({"list", "--station", station.address(), "--json"}, kNoInterfaces);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = parse_json(r.out);
    EXPECT_EQ(doc.keys(), (std::vector<std::string>{"station", "takes"}));

    const auto& s = doc["station"];
    EXPECT_EQ(s.keys(), (std::vector<std::string>{"address", "model", "serial", "magId",
                                                  "magSizeKiB", "magUsedKiB", "takes",
                                                  "takesSkipped"}));
    // The summary values below come from linktest::summary's script, not from two_takes.
    EXPECT_EQ(s["address"].as_string(), station.address());
    EXPECT_EQ(s["model"].as_string(), "Phantom CineStation IV");
    EXPECT_EQ(s["serial"].as_int(), 4711);
    EXPECT_EQ(s["magId"].as_string(), "CM-512-0042");
    EXPECT_EQ(s["magSizeKiB"].as_int(), 536870912LL);
    EXPECT_EQ(s["magUsedKiB"].as_int(), 134217728LL);
    EXPECT_EQ(s["takes"].as_int(), 3);
    // takes is what the station names (3), and takesSkipped is the empty fc1. The array therefore
    // holds 3 - 1 = 2 entries.
    EXPECT_EQ(s["takesSkipped"].as_int(), 1);  // fc1 is empty

    const auto& takes = doc["takes"];
    // ASSERT so that takes[1] below is never read past the end of the array.
    ASSERT_EQ(takes.items.size(), 2u);
    // Every take object must carry exactly these 23 keys in this order.
    const std::vector<std::string> keys = {
        "index",       "fileName",    "takeName",   "totalFrames", "fileSizeMB",
        "cineName",    "totalBytes",  "width",      "height",      "frameRate",
        "firstFrame",  "lastFrame",   "triggerSecs", "triggerTime", "exposureNs",
        "cameraModel", "serial",      "viewX",      "viewY",       "viewWidth",
        "viewHeight",  "squeeze",     "displayAspect"};
    const auto& a = takes[0];
    EXPECT_EQ(a.keys(), keys);
    // index is the position in the JSON array, while cineName keeps the slot name. After a skipped
    // slot they differ: fc2 has index 1.
    EXPECT_EQ(a["index"].as_int(), 0);
    // The file name is the take name, then "_Take" with the slot number plus one in two digits,
    // then ".cine". So fc0 gives Take01 and fc2 gives Take03.
    EXPECT_EQ(a["fileName"].as_string(), "Shot \"1\"_Take01.cine");
    EXPECT_EQ(a["takeName"].as_string(), "Shot \"1\"");
    EXPECT_EQ(a["triggerTime"].as_string(), "2023-11-14T22:13:20Z");
    EXPECT_EQ(a["totalFrames"].as_int(), 100);
    // fileSizeMB is the whole number of MiB in totalBytes: 100000 / 1048576 rounds down to 0.
    EXPECT_EQ(a["fileSizeMB"].as_int(), 0);
    EXPECT_EQ(a["cineName"].as_string(), "fc0");
    EXPECT_EQ(a["totalBytes"].as_int(), 100000);
    EXPECT_EQ(a["width"].as_int(), 1920);
    EXPECT_EQ(a["height"].as_int(), 1080);
    EXPECT_EQ(a["frameRate"].as_double(), 1000.5);
    EXPECT_EQ(a["firstFrame"].as_int(), -40);
    EXPECT_EQ(a["lastFrame"].as_int(), 59);
    EXPECT_EQ(a["triggerSecs"].as_int(), 1700000000);
    EXPECT_EQ(a["exposureNs"].as_int(), 990000);
    EXPECT_EQ(a["cameraModel"].as_string(), "Phantom\tVEO \xef\xbf\xbd 4K");
    EXPECT_EQ(a["serial"].as_int(), 21034);
    EXPECT_EQ(a["viewX"].as_int(), 320);
    EXPECT_EQ(a["viewY"].as_int(), 180);
    EXPECT_EQ(a["viewWidth"].as_int(), 1280);
    EXPECT_EQ(a["viewHeight"].as_int(), 720);
    EXPECT_EQ(a["squeeze"].as_double(), 1.33);
    // displayAspect is viewWidth * squeeze / viewHeight, 1280 * 1.33 / 720 ≈ 2.364. The
    // expectation uses the same double expression and compares it exactly.
    EXPECT_EQ(a["displayAspect"].as_double(), 1280 * 1.33 / 720);

    const auto& b = takes[1];
    EXPECT_EQ(b["index"].as_int(), 1);
    EXPECT_EQ(b["cineName"].as_string(), "fc2");
    EXPECT_EQ(b["fileName"].as_string(), "Balloon_Take03.cine");
    EXPECT_EQ(b["totalFrames"].as_int(), 3000);
    // 2949120 * 3000 = 8,847,360,000, which is beyond 32 bits, hence the LL.
    EXPECT_EQ(b["totalBytes"].as_int(), 2949120LL * 3000);
    // 8,847,360,000 / 1,048,576 = 8437.5, which integer division makes 8437.
    EXPECT_EQ(b["fileSizeMB"].as_int(), 2949120LL * 3000 / 1048576);
    EXPECT_EQ(b["frameRate"].as_double(), 24000.0);
    // No "get fc2.meta" reply is scripted, and this take is expected with squeeze 1.0 and
    // displayAspect 2048/1152 ≈ 1.778.
    EXPECT_EQ(b["squeeze"].as_double(), 1.0);
    EXPECT_EQ(b["displayAspect"].as_double(), 2048.0 / 1152);
}

TEST(CliList, TableShowsSummaryAndTakes) {
    FakeStation station(two_takes());
    ASSERT_TRUE(station.ok());
    const CliResult r = run_cli({"list", "--station", station.address()}, kNoInterfaces);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* text :
         {"Phantom CineStation IV", "CM-512-0042", "512.0 GB", "128.0 GB used", "3 takes",
          "1 of the 3 takes the station names were skipped", "1920x1080", "2048x1152", "fc0",
          "Shot \"1\"_Take01.cine", "fc2", "Balloon_Take03.cine", "1000.5", "24000.0", "990.0",
          "2023-11-14 22:13:20", "1970-01-01 00:00:00", "1.33", "1.00"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    }
    // The device text must reach the table with no raw 0xff byte and no tab.
    EXPECT_EQ(r.out.find('\xff'), std::string::npos);  // device text made printable
    EXPECT_EQ(r.out.find('\t'), std::string::npos);
}

// summary("0") scripts no take requests. list must still exit 0 and write a takes array that is
// empty.
TEST(CliList, EmptyMagazine) {
    FakeStation station(summary("0"));
    ASSERT_TRUE(station.ok());
    const CliResult r = run_cli({"list", "--station", station.address(), "--json"}, kNoInterfaces);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = parse_json(r.out);
    EXPECT_EQ(doc["station"]["takes"].as_int(), 0);
    EXPECT_TRUE(doc["takes"].items.empty());
}

}  // namespace
