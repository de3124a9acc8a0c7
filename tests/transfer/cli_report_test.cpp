// Offload reports and production details through reelbay-cli against the simulated
// station: the report each run leaves in its destinations (HTML read as text, PDF read
// with pdftotext), the details in the manifests (schema-checked) and the record, and
// 'report DIR' merging two runs into one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ReelbayCore.hpp"
#include "cli/run_cli.h"
#include "support/xml_schema.h"
#include "transfer_support.h"

namespace {

namespace fs = std::filesystem;
using transfertest::ConfiguredStation;
using transfertest::read_file;
using transfertest::take_section;

// Passed as the environment of every run_cli call below, so each CLI run sees REELBAY_INTERFACES
// set to an empty value.
const std::vector<std::string> kEnv{"REELBAY_INTERFACES="};
const std::string kSchemas = std::string(REELBAY_SOURCE_DIR) + "/tests/mhl/schemas";

// The error_code overload makes a missing folder yield an empty list instead of throwing, so a
// size check fails cleanly; the extension compared includes its dot, as in ".html".
std::vector<std::string> files_in(const std::string& dir, const std::string& extension) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().extension() == extension) found.push_back(e.path().string());
    }
    // Sorted so that index 0 is the same file from run to run when several match.
    std::sort(found.begin(), found.end());
    return found;
}

// The output of a command (stdout), run through the shell.
std::string output_of(const std::string& command) {
    // Only stdout is read, so callers that want error text in the result append 2>&1 to the
    // command themselves.
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    // If the shell cannot be started, the result is an empty string, which makes every later find
    // fail rather than crash.
    if (!p) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    pclose(p);
    return out;
}

// The PDF's text in reading order, its lines joined with spaces (a table cell may wrap)
// and the typographic ligatures spelt out.
std::string pdf_text(const std::string& pdf) {
    std::string text = output_of("pdftotext '" + pdf + "' - 2>&1");
    // Newlines become spaces so an expected phrase still matches when a table cell wraps it across
    // lines.
    std::replace(text.begin(), text.end(), '\n', ' ');
    for (const auto& [ligature, letters] :
         {std::pair<const char*, const char*>{"\xef\xac\x80", "ff"}, {"\xef\xac\x81", "fi"},
          {"\xef\xac\x82", "fl"}, {"\xef\xac\x83", "ffi"}, {"\xef\xac\x84", "ffl"}}) {
        // Each search restarts from the front; the replacements are plain letters, so the loop
        // ends once no ligature is left.
        for (auto at = text.find(ligature); at != std::string::npos; at = text.find(ligature))
            text.replace(at, std::strlen(ligature), letters);
    }
    // Runs of spaces collapse to one, e.g. "Stage\n\n4" becomes "Stage  4" above and "Stage 4"
    // here, so expectations can use single spaces.
    return std::regex_replace(text, std::regex(" +"), " ");
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    // Searching again from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

int pdf_pages(const std::string& pdf) {
    std::smatch m;
    const std::string info = output_of("pdfinfo '" + pdf + "' 2>&1");
    // Yields -1 when pdfinfo is absent or prints no Pages line, so a page-count expectation fails
    // instead of std::stoi throwing.
    return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
}

class CliReport : public testing::Test {
  protected:
    void SetUp() override {
        // Fails rather than skips, so a machine without pdftotext cannot pass the suite silently.
        if (std::system("command -v pdftotext >/dev/null") != 0)
            GTEST_FAIL() << "pdftotext missing (package poppler-utils)";
        // Each test gets a fresh folder, and TearDown removes it with everything the CLI wrote.
        dir_ = testsupport::make_temp_dir("cli-report");
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

TEST_F(CliReport, EachDestinationGetsTheRunsReportWithTheProductionDetails) {
    // Two takes; Alpha's frame range -10 to 39 is expected back verbatim as "-10 to 39" in the
    // PDF.
    ConfiguredStation station(take_section("Alpha", "64 x 32", -10, 39) +
                              take_section("Beta", "96 x 40", 0, 19));
    const std::string a = dir_ + "/A001", b = dir_ + "/B001";
    // Two --to destinations for two takes is why the report must say "4 verified copies" (2 takes
    // x 2 folders).
    const auto run = clitest::run_cli(
        {"download", "--station", station.process->address(), "--all", "--to", a, "--to", b,
         "--production", "Night Shoot", "--operator", "Ana Lima", "--role", "DIT", "--email",
         "ana@example.org", "--location", "Stage 4", "--reel", "A001", "--note", "rain rig"},
        kEnv);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    for (const std::string& folder : {a, b}) {
        SCOPED_TRACE(folder);
        const auto html = files_in(folder + "/reports", ".html");
        const auto pdf = files_in(folder + "/reports", ".pdf");
        ASSERT_EQ(html.size(), 1u);
        ASSERT_EQ(pdf.size(), 1u);
        // The report's name is a date, a six-digit time and a name part, e.g.
        // 2024-01-02_130501_A001.html.
        EXPECT_TRUE(std::regex_match(fs::path(html[0]).filename().string(),
                                     std::regex("\\d{4}-\\d\\d-\\d\\d_\\d{6}_[A-Za-z0-9_-]+\\.html")))
            << html[0];
        // The PDF and the HTML of one run share a stem, pairing them.
        EXPECT_EQ(fs::path(pdf[0]).stem(), fs::path(html[0]).stem());
        // The CLI prints each destination's report path, so the output is checked per folder.
        EXPECT_NE(run.out.find("Report: " + html[0]), std::string::npos) << run.out;

        // The page stands alone: pictures inside it, no scripts, nothing fetched.
        const std::string page = read_file(html[0]);
        EXPECT_EQ(page.find("<script"), std::string::npos);
        // No "http" anywhere means no link or resource the page would have to fetch.
        EXPECT_EQ(page.find("http"), std::string::npos);
        // Two takes make exactly two embedded pictures; a third would mean a duplicate, one fewer
        // a missing take.
        EXPECT_EQ(occurrences(page, "src=\"data:image/png;base64,"), 2) << "one picture per take";
        EXPECT_NE(page.find("src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
        for (const char* text : {"Night Shoot", "Ana Lima, DIT, ana@example.org", "Stage 4",
                                 "A001", "rain rig", "Alpha_Take01.cine", "Beta_Take02.cine",
                                 "64 x 32", "2000 fps", "read back: identical"}) {
            EXPECT_NE(page.find(text), std::string::npos) << text;
        }

        // The PDF is checked through its extracted text, since that is all pdftotext gives back.
        const std::string text = pdf_text(pdf[0]);
        for (const char* expected :
             {"Offload report: magazine", "Night Shoot", "Ana Lima, DIT, ana@example.org",
              "Stage 4", "rain rig", "Alpha_Take01.cine", "Beta_Take02.cine", "-10 to 39",
              "2 takes", "4 verified copies", "both copies are on the same drive",
              "Reelbay never erases anything on the station."}) {
            EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
        }
        std::string hash;
        ASSERT_TRUE(reelbay::hash_file(folder + "/Alpha_Take01.cine", reelbay::HashKind::Xxh64,
                                       hash, hash));
        // The PDF must show the xxh64 hash of this folder's own copy of the take.
        EXPECT_NE(text.find("xxh64 " + hash), std::string::npos) << text;
        // The whole two-take report must fit one page.
        EXPECT_EQ(pdf_pages(pdf[0]), 1);

        // The manifest's creator info carries the details and still passes the schema.
        const auto manifests = files_in(folder + "/ascmhl", ".mhl");
        ASSERT_EQ(manifests.size(), 1u);
        const std::string mhl = read_file(manifests[0]);
        // Operator, role and e-mail become one author element: role and email as attributes, the
        // name as its text.
        EXPECT_NE(mhl.find("<author role=\"DIT\" email=\"ana@example.org\">Ana Lima</author>"),
                  std::string::npos)
            << mhl;
        EXPECT_NE(mhl.find("<location>Stage 4</location>"), std::string::npos);
        // Production, reel and note are appended to the manifest comment in that order, each after
        // "; ".
        EXPECT_NE(mhl.find("; production Night Shoot; reel A001; rain rig</comment>"),
                  std::string::npos)
            << mhl;
        // An empty string from xml_schema_errors means the manifest validates against the ASCMHL
        // schema.
        EXPECT_EQ(testsupport::xml_schema_errors(kSchemas + "/ASCMHL.xsd", manifests[0]), "");
        // And so does the record.
        reelbay::OffloadRecord record;
        std::string error;
        ASSERT_TRUE(record.load(folder, error)) << error;
        ASSERT_EQ(record.runs().size(), 1u);
        // ProductionDetails holds production, operator, role, email, location, reel and note, in
        // that order.
        EXPECT_EQ(record.runs()[0].details,
                  (reelbay::ProductionDetails{"Night Shoot", "Ana Lima", "DIT", "ana@example.org",
                                              "Stage 4", "A001", "rain rig"}));
        // One entry per take, not per destination.
        EXPECT_EQ(record.entries().size(), 2u);
        // The report folder is no file the history misses.
        EXPECT_EQ(clitest::run_cli({"verify", folder}, kEnv).status, 0);
    }
}

TEST_F(CliReport, ReportOfAFolderMergesItsRuns) {
    ConfiguredStation station(take_section("Alpha", "64 x 32", -10, 39) +
                              take_section("Beta", "96 x 40", 0, 19));
    const std::string a = dir_ + "/A001";
    // The details file shows a comment line and a [production] section are accepted around the key
    // = value lines.
    const std::string details =
        testsupport::write_temp_file("details.ini",
                                     "# the day's details\n[production]\nproduction = Day Two\n"
                                     "operator = Bo Chen\nreel = A002\n");
    // The first run saves only take 0, verified, with no report.
    ASSERT_EQ(clitest::run_cli({"download", "--station", station.process->address(), "--take",
                                "0", "--to", a, "--production", "Day One", "--no-report"},
                               kEnv)
                  .status,
              0);
    // --no-report writes no reports folder at all.
    EXPECT_FALSE(fs::exists(a + "/reports"));
    // The second run adds take 1 from the details file and skips verification, which is why the
    // merged report must say both "read back: identical" and "not read back", "1 verified copy"
    // and "1 of 2 takes".
    ASSERT_EQ(clitest::run_cli({"download", "--station", station.process->address(), "--take",
                                "1", "--to", a, "--details", details, "--no-verify",
                                "--no-report"},
                               kEnv)
                  .status,
              0);
    const std::string html = dir_ + "/day.html", pdf = dir_ + "/day.pdf";
    // With --html and --pdf the report lands outside the folder, so A001 still has no reports
    // folder afterwards.
    const auto made = clitest::run_cli({"report", a, "--html", html, "--pdf", pdf}, kEnv);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    const std::string text = pdf_text(pdf);
    for (const char* expected :
         {"Alpha_Take01.cine", "Beta_Take02.cine", "Runs: 2", "Day Two", "Bo Chen", "A002",
          "read back: identical", "not read back", "2 takes", "1 verified copy",
          "This folder holds a verified copy of 1 of 2 takes"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    EXPECT_NE(read_file(html).find("src=\"data:image/png;base64,"), std::string::npos);

    // Without a file named: both into the folder's reports.
    const auto into = clitest::run_cli({"report", a}, kEnv);
    ASSERT_EQ(into.status, 0) << into.err;
    // Exactly one PDF shows this call created the reports folder, because the earlier report went
    // to dir_.
    EXPECT_EQ(files_in(a + "/reports", ".pdf").size(), 1u);
    // With no paths given, stdout is just the HTML path and a newline.
    EXPECT_EQ(into.out, files_in(a + "/reports", ".html").at(0) + "\n");

    // dir_ holds A001 and the day files but no record of its own, so reporting on it fails with
    // status 1.
    const auto none = clitest::run_cli({"report", dir_}, kEnv);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no offload record"), std::string::npos) << none.err;
}

// Each case leaves out --station, and every one must end with status 2 and its message on stderr.
TEST_F(CliReport, BadDetailsAreUsageErrors) {
    const std::string unknown = testsupport::write_temp_file("bad.ini", "director = X\n");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--email", "not-an-address"}, "'not-an-address' is not an e-mail address"},
        {{"--details", unknown}, ":1: expected production, operator, role, email"},
        {{"--details", dir_ + "/none.ini"}, "cannot read the details file"},
        {{"--name-template", "{scene}_{take}"},
         "unknown field {scene} in the naming template (known: {name}, {take},"},
        {{"--name-template", "{reel}/{take}", "--reel", "A001"}, "may not hold '/'"},
        {{"--name-template", "{reel}_{take}"}, "uses {reel}, but no reel name is given"},
    };
    for (const auto& c : cases) {
        // Every case shares these base arguments; only the appended options differ.
        std::vector<std::string> args{"download", "--all", "--to", dir_ + "/x"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = clitest::run_cli(args, kEnv);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// The details file may name the files too; the help lists the fields a template may use.
// Takes saved under a template are still known by the folder's record to a run named
// otherwise.
TEST_F(CliReport, NamingTemplateFromTheDetailsFile) {
    // Help lists every name field as "{field}" followed by two spaces, checked against
    // name_fields().
    const auto help = clitest::run_cli({"download", "--help"}, kEnv);
    ASSERT_EQ(help.status, 0);
    for (const reelbay::NameField& f : reelbay::name_fields())
        EXPECT_NE(help.out.find("{" + std::string(f.name) + "}  "), std::string::npos) << f.name;

    ConfiguredStation station(take_section("Alpha", "64 x 32", -10, 39));
    const std::string a = dir_ + "/A002";
    // Reel A/002 with template {reel}_{take}_{name} is expected to become A_002_Take01_Alpha.cine,
    // the slash turned into an underscore.
    const std::string details = testsupport::write_temp_file(
        "named.ini", "reel = A/002\nname-template = {reel}_{take}_{name}\n");
    const auto first = clitest::run_cli({"download", "--station", station.process->address(),
                                         "--all", "--to", a, "--details", details},
                                        kEnv);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(fs::exists(a + "/A_002_Take01_Alpha.cine")) << first.out;
    // The report lists the take under its templated name.
    EXPECT_NE(pdf_text(files_in(a + "/reports", ".pdf").at(0)).find("A_002_Take01_Alpha.cine"),
              std::string::npos);

    // A different template on the second run must not save a second copy: the folder's record
    // finds the take under its earlier name.
    const auto again =
        clitest::run_cli({"download", "--station", station.process->address(), "--all", "--to", a,
                          "--name-template", "{date}_{name}", "--no-report"},
                         kEnv);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("already offloaded to " + a + "/A_002_Take01_Alpha.cine"),
              std::string::npos)
        << again.out;
    // Exactly one .cine file proves nothing was written under the {date}_{name} template.
    EXPECT_EQ(files_in(a, ".cine").size(), 1u);
}

}  // namespace
