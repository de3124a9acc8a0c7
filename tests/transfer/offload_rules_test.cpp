// The command line and the engine decide and word things the same way, because the command
// line only prints what the engine decides: over a table of cases (fresh, already offloaded,
// offloaded without read-back, forced, a name taken, a refused frame, a refused attach) the
// skip decision, the file name and the failure text of reelbay-cli download equal those of
// an OffloadRun given the same folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "ReelbayCore.hpp"
#include "cli/json_reader.h"
#include "cli/run_cli.h"
#include "transfer_support.h"

namespace {

namespace fs = std::filesystem;
using transfertest::ConfiguredStation;
using transfertest::take_section;

// What became of the one take of a run: "saved", "skipped" or "failed", with the file name
// and the text shown for it.
struct Outcome {
    std::string kind;
    std::string file;
    std::string message;
    // Defaulted equality compares kind, file and message together, so one EXPECT_EQ checks all
    // three.
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << o.kind << " " << o.file << ": " << o.message;
}

// Turns the engine's listener calls into the same outcomes cli_run reads from the JSON lines: a
// saved copy carries an empty message, a failed one gets the command line's "failed FILE: " in
// front of the engine's message.
class Collect : public reelbay::OffloadListener {
  public:
    std::vector<Outcome> outcomes;
    void copyResult(const reelbay::OffloadCopyResult& r) override {
        // The command line's line for a failed copy: "failed FILE: why".
        if (r.status == reelbay::OffloadStatus::Saved)
            outcomes.push_back({"saved", r.file, ""});
        else
            outcomes.push_back({"failed", r.file, "failed " + r.file + ": " + r.message});
    }
    void skipped(const reelbay::OffloadSkipped& s) override {
        // The skipped take is named by the file of its earlier copy, with the engine's message
        // kept unchanged.
        outcomes.push_back({"skipped", s.had.file, s.message});
    }
};

// Offloads take 0 into one folder with the given read-back and skip settings; station info is set
// only when the bridge returns 0 for it. The run itself must succeed even for a refused frame or
// attach, because those failures arrive through copyResult as outcomes. Also used to fill a folder
// ahead of a case.
std::vector<Outcome> engine_run(const std::string& folder, bool readBack, bool skipVerified) {
    reelbay::OffloadSettings settings;
    settings.folders = {folder};
    settings.readBack = readBack;
    settings.skipVerified = skipVerified;
    settings.toolVersion = "test";
    PhantomStationInfo station{};
    if (phantom_get_station_info(&station) == 0) settings.station = station;
    Collect collect;
    reelbay::OffloadRun run(settings, collect);
    run.append(*reelbay::take_record(0));
    reelbay::OffloadProblem problem;
    EXPECT_TRUE(run.run(problem)) << problem.message;
    return collect.outcomes;
}

std::vector<Outcome> cli_run(const std::string& address, const std::string& folder,
                             const std::vector<std::string>& flags) {
    // Take 0 into the folder, one JSON object a line; REELBAY_INTERFACES is set empty for the run.
    std::vector<std::string> args{"download", "--station", address, "--take",
                                  "0",        "--to",      folder,  "--progress=json"};
    args.insert(args.end(), flags.begin(), flags.end());
    const clitest::CliResult run = clitest::run_cli(args, {"REELBAY_INTERFACES="});
    std::vector<Outcome> outcomes;
    std::istringstream lines(run.out);
    std::string line;
    // Only saved, failed and skipped events become outcomes; any other event line is passed over.
    while (std::getline(lines, line)) {
        const clitest::Json doc = clitest::parse_json(line);
        const std::string event = doc["event"].as_string();
        if (event == "saved") {
            outcomes.push_back({"saved", doc["file"].as_string(), ""});
        } else if (event == "failed" || event == "skipped") {
            outcomes.push_back({event, doc["file"].as_string(), doc["message"].as_string()});
        }
    }
    // An empty list means the command printed no result at all, so both output streams are shown.
    EXPECT_FALSE(outcomes.empty()) << run.out << run.err;
    return outcomes;
}

TEST(OffloadRules, CommandLineAndEngineAgree) {
    enum class Before { Nothing, Verified, NotReadBack, FolderUnderTheName };
    struct Case {
        const char* name;
        std::vector<std::string> stationArgs;
        Before before;
        bool force;
        Outcome expected;
    };
    const std::string refused = "failed Alpha_Take01.cine: frame 3 refused by the station";
    const std::string noAttach =
        "failed Alpha_Take01.cine: connected to the station, but it refused to attach the data "
        "connection";
    // Expected messages are matched as prefixes, so the skip text may go on with the folder path
    // it names.
    const Case cases[] = {
        {"fresh", {}, Before::Nothing, false, {"saved", "Alpha_Take01.cine", ""}},
        {"offloaded and read back: skipped",
         {},
         Before::Verified,
         false,
         {"skipped", "Alpha_Take01.cine", "skipped Alpha_Take01.cine: already offloaded to "}},
        {"offloaded, not read back: again",
         {},
         Before::NotReadBack,
         false,
         {"saved", "Alpha_Take01_1.cine", ""}},
        {"forced", {}, Before::Verified, true, {"saved", "Alpha_Take01_1.cine", ""}},
        {"name taken by a folder",
         {},
         Before::FolderUnderTheName,
         false,
         {"saved", "Alpha_Take01_1.cine", ""}},
        {"refused frame",
         {"--fault", "img-err=0:3"},
         Before::Nothing,
         false,
         {"failed", "Alpha_Take01.cine", refused}},
        {"refused attach",
         {"--fault", "attach-err=1"},
         Before::Nothing,
         false,
         {"failed", "Alpha_Take01.cine", noAttach}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh station in each iteration, so a fault set for one case cannot reach the next.
        ConfiguredStation station(take_section("Alpha", "64 x 32", 0, 9), c.stationArgs);
        const std::string cliDir = testsupport::make_temp_dir("rules-cli");
        const std::string engineDir = testsupport::make_temp_dir("rules-engine");
        // Both folders get the same history, so the command line and the engine decide from
        // identical contents.
        for (const std::string& dir : {cliDir, engineDir}) {
            switch (c.before) {
                case Before::Nothing:
                    break;
                case Before::Verified:
                case Before::NotReadBack:
                    // A first offload with read-back for Verified and without for NotReadBack;
                    // only the verified copy lets the next run skip, so NotReadBack saves again
                    // under Alpha_Take01_1.cine.
                    engine_run(dir, c.before == Before::Verified, true);
                    break;
                case Before::FolderUnderTheName:
                    // A directory holding the file's name forces the _1 name, just as an existing
                    // copy does.
                    fs::create_directories(dir + "/Alpha_Take01.cine");
                    break;
            }
        }
        std::vector<std::string> flags;
        if (c.force) flags.push_back("--force");
        const std::vector<Outcome> fromCli = cli_run(station.process->address(), cliDir, flags);
        // Read-back is always on, and skipping verified copies is turned off exactly when the
        // command line gets --force.
        std::vector<Outcome> fromEngine = engine_run(engineDir, true, !c.force);
        // One take was asked for, so each side must report exactly one outcome.
        ASSERT_EQ(fromCli.size(), 1u);
        ASSERT_EQ(fromEngine.size(), 1u);
        // The skip line names the folder's own path.
        Outcome engineSeen = fromEngine[0];
        // The engine names its own folder in the skip text; swapping engineDir/Alpha_Take01.cine
        // for cliDir/Alpha_Take01.cine makes the two texts comparable.
        if (engineSeen.kind == "skipped") {
            const std::string path = engineDir + "/" + engineSeen.file;
            EXPECT_NE(engineSeen.message.find(path), std::string::npos) << engineSeen.message;
            engineSeen.message.replace(engineSeen.message.find(path), path.size(),
                                       cliDir + "/" + engineSeen.file);
        }
        EXPECT_EQ(fromCli[0], engineSeen);
        EXPECT_EQ(fromCli[0].kind, c.expected.kind);
        EXPECT_EQ(fromCli[0].file, c.expected.file);
        // rfind at position 0 finds a match only if the message begins with the expected text.
        EXPECT_EQ(fromCli[0].message.rfind(c.expected.message, 0), 0u) << fromCli[0].message;
    }
}

// Every status has a text of its own and the C API's code; the codes read back.
TEST(OffloadRules, StatusesHaveOneTextAndCode) {
    using S = reelbay::OffloadStatus;
    const struct {
        S status;
        int32_t code;
        const char* text;
    } rows[] = {
        {S::Saved, 0, "saved"},
        {S::NotOnStation, -1, "the take is no longer on the station"},
        {S::NoConnection, -2, "could not connect to the station"},
        {S::WriteFailed, -5, "could not write the file"},
        {S::TransferBroken, -6, "the take could not be read, or the transfer broke off"},
        {S::Stopped, -8, "stopped"},
        {S::ReadBackDiffers, -9, "read back differently"},
        {S::NotRecorded, -5, "saved, but not recorded"},
        {S::NoSpace, -5, "not enough disk space"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(reelbay::offload_status_text(r.status), r.text);
        EXPECT_EQ(reelbay::offload_status_code(r.status), r.code);
        // NotRecorded and NoSpace share -5 with WriteFailed, so reading -5 back can give only one
        // of the three; the round trip is checked for WriteFailed alone.
        if (r.status != S::NotRecorded && r.status != S::NoSpace) {
            EXPECT_EQ(reelbay::offload_status_from_code(r.code), r.status);
        }
    }
    reelbay::DownloadReport report;
    // With a write errno, the failure text is the status text, then ": " and the system's text for
    // that errno.
    report.writeErrno = ENOSPC;
    EXPECT_EQ(reelbay::offload_failure_text(S::WriteFailed, report),
              "could not write the file: No space left on device");
    // Cleared first so the ENOSPC errno cannot reach the next text; a refused frame replaces the
    // status text with the frame's own number, negative ones included.
    report = {};
    report.frameRefused = true;
    report.refusedFrame = -4;
    EXPECT_EQ(reelbay::offload_failure_text(S::TransferBroken, report),
              "frame -4 refused by the station");
}

}  // namespace
