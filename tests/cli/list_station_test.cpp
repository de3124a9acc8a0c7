// reelbay-cli list --json against a real reelbay-station: every take and the summary read
// back with the values the station was configured with, clean and under fault knobs.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "cli/json_reader.h"
#include "cli/run_cli.h"
#include "support/station_process.h"

namespace {

using clitest::Json;

// Starts a reelbay-station from a generated configuration of five takes, optionally with --fault
// knobs, and runs reelbay-cli list --json against it with no interfaces searched. Every summary
// field and every take field is then checked against expectations. ExpectedTake holds both what
// goes into the configuration and what the catalogue must report for it. configured_takes gives
// the clean values, config_text renders them, and each FaultCase's adjust edits a copy into what
// that fault should produce. Two more tests check the one-line error for a silent station and for
// a stopped one.
struct ExpectedTake {
    std::string name;  // as configured
    uint32_t width, height;
    int64_t first, last;
    double rate;
    int64_t exp, secs;
    std::string model;  // camera model and serial; configured per take when not the station's
    int64_t serial;
    std::string metaLines;  // further configuration lines (viewing area)
    // what the catalogue must make of it
    std::string fileName;
    int32_t viewX, viewY, viewWidth, viewHeight;
    double squeeze, displayAspect;
    std::string cineName = {};  // filled from the position
    int index = 0;              // filled from the position
};

// Used by the station section of the configuration, by the Summary defaults and by every take
// whose model is not overridden.
const char* kStationModel = "Phantom VEO4K 990";
const int64_t kStationSerial = 21345;

std::vector<ExpectedTake> configured_takes() {
    // The view fields follow from the meta lines. Splash shows 3840 x 2160 inside 4096 x 2304,
    // centred at ((4096 - 3840) / 2, (2304 - 2160) / 2) = (128, 72). Crop's 1280 x 720 inside 1920
    // x 1080 centres at (320, 180), and its offsets 40 and -30 move that to (360, 150). File names
    // turn an empty name into Phantom and ../a/b into _a_b, drop the leading dot of .hidden, and
    // add the position as Take01 to Take05.
    return {
        {"Splash", 4096, 2304, -20, 99, 10000, 95000, 1714055527, kStationModel, kStationSerial,
         "meta.vw = 3840\nmeta.vh = 2160\n", "Splash_Take01.cine", 128, 72, 3840, 2160, 1.0,
         3840.0 / 2160},
        {"", 1000, 100, 10, 10, 500, 1000000, 1714000100, kStationModel, kStationSerial, "",
         "Phantom_Take02.cine", 0, 0, 1000, 100, 1.0, 10.0},
        {"../a/b", 2048, 1152, 0, 99, 24, 41666, 1714000200, "Phantom Miro", 777,
         "meta.vw = 2048\nmeta.vh = 1152\nmeta.vow = 2745\nmeta.voh = 1152\n", "_a_b_Take03.cine",
         0, 0, 2048, 1152, 1.33, 2048 * 1.33 / 1152},
        {"Crop", 1920, 1080, -1000, 999, 1000.5, 990000, 1714000300, kStationModel, kStationSerial,
         "meta.crop = 1\nmeta.w = 1280\nmeta.h = 720\nmeta.ox = 40\nmeta.oy = -30\n",
         "Crop_Take04.cine", 360, 150, 1280, 720, 1.0, 1280.0 / 720},
        {".hidden", 640, 480, -5000, -4001, 100000, 9000, 1714000400, kStationModel, kStationSerial,
         "meta.pax = 2\nmeta.pay = 1\n", "hidden_Take05.cine", 0, 0, 640, 480, 2.0,
         640 * 2.0 / 480},
    };
}

std::string config_text(const std::vector<ExpectedTake>& takes) {
    std::string text = std::string("[station]\nmodel = ") + kStationModel +
                       "\nserial = " + std::to_string(kStationSerial) +
                       "\nmag.id = CM512-0042\nmag.size = 536870912\nmag.used = 1048576\n";
    for (const auto& t : takes) {
        char rate[32];
        // %.17g prints a double with enough digits to read back exactly, so 1000.5 and the other
        // rates can compare with EXPECT_DOUBLE_EQ.
        std::snprintf(rate, sizeof rate, "%.17g", t.rate);
        text += "\n[take]\nname = " + t.name + "\nres = " + std::to_string(t.width) + " x " +
                std::to_string(t.height) + "\nfirstfr = " + std::to_string(t.first) +
                "\nlastfr = " + std::to_string(t.last) + "\nrate = " + rate +
                "\nexp = " + std::to_string(t.exp) + "\ntrigtime.secs = " + std::to_string(t.secs) +
                "\n" + t.metaLines;
        // Takes shot on the station's own camera get no info lines and must inherit its model and
        // serial.
        if (t.model != kStationModel) {
            text +=
                "info.model = " + t.model + "\ninfo.serial = " + std::to_string(t.serial) + "\n";
        }
    }
    return text;
}

struct Summary {
    std::string model = kStationModel;
    int64_t serial = kStationSerial;
    std::string magId = "CM512-0042";
    // These defaults mirror config_text's station section and the count of configured takes.
    int64_t magSize = 536870912, magUsed = 1048576, takes = 5;
};

struct FaultCase {
    const char* label;
    std::vector<std::string> faults;
    // turns the clean expectation into this case's
    std::function<void(Summary&, std::vector<ExpectedTake>&)> adjust;
};

// What the catalogue must report when a take's viewing information cannot be read: the whole
// frame, no squeeze, and the plain width-to-height aspect.
void whole_picture(ExpectedTake& t) {
    t.viewX = t.viewY = 0;
    t.viewWidth = static_cast<int32_t>(t.width);
    t.viewHeight = static_cast<int32_t>(t.height);
    t.squeeze = 1.0;
    t.displayAspect = static_cast<double>(t.width) / t.height;
}

class ListAgainstStation : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ListAgainstStation, JsonMatchesTheConfiguration) {
    const FaultCase& c = GetParam();
    const std::vector<ExpectedTake> configured = configured_takes();
    testsupport::StationOptions options;
    options.args = {"--config",
                    testsupport::write_temp_file("station.conf", config_text(configured))};
    for (const auto& f : c.faults) {
        options.args.push_back("--fault");
        options.args.push_back(f);
    }
    testsupport::StationProcess station(options);
    ASSERT_TRUE(station.ready()) << station.error();

    std::vector<ExpectedTake> takes = configured;
    // Names are assigned before adjust, so removed takes do not shift the names of the rest: after
    // the no-str case erases the second take, the remaining ones still read fc0, fc2, fc3 and fc4.
    for (size_t i = 0; i < takes.size(); ++i)
        takes[i].cineName = "fc" + std::to_string(i);
    Summary summary;
    if (c.adjust) c.adjust(summary, takes);
    // Indexes are assigned after adjust, so they run 0, 1, 2 and on over whatever takes remain.
    for (size_t i = 0; i < takes.size(); ++i)
        takes[i].index = static_cast<int>(i);

    // An empty REELBAY_INTERFACES keeps the tool from searching local interfaces, so only
    // --station is used.
    const auto r = clitest::run_cli({"list", "--station", station.address(), "--json"},
                                    {"REELBAY_INTERFACES="});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json doc = clitest::parse_json(r.out);
    const Json& s = doc["station"];
    EXPECT_EQ(s["model"].as_string(), summary.model);
    EXPECT_EQ(s["serial"].as_int(), summary.serial);
    EXPECT_EQ(s["magId"].as_string(), summary.magId);
    EXPECT_EQ(s["magSizeKiB"].as_int(), summary.magSize);
    EXPECT_EQ(s["magUsedKiB"].as_int(), summary.magUsed);
    EXPECT_EQ(s["takes"].as_int(), summary.takes);

    const Json& got = doc["takes"];
    ASSERT_EQ(got.items.size(), takes.size());
    for (size_t i = 0; i < takes.size(); ++i) {
        SCOPED_TRACE("take " + std::to_string(i));
        const ExpectedTake& t = takes[i];
        const Json& j = got[i];
        const int64_t frames = t.last - t.first + 1;
        // Five bytes per four pixels: Splash's 4096 x 2304 gives 11796480 bytes per frame. Its 120
        // frames make 1415577600 bytes, which is exactly 1350 for fileSizeMB's whole-MiB division.
        const int64_t frameBytes = int64_t{t.width} * t.height * 5 / 4;
        EXPECT_EQ(j["index"].as_int(), t.index);
        EXPECT_EQ(j["fileName"].as_string(), t.fileName);
        EXPECT_EQ(j["totalFrames"].as_int(), frames);
        EXPECT_EQ(j["fileSizeMB"].as_int(), frameBytes * frames / 1048576);
        EXPECT_EQ(j["cineName"].as_string(), t.cineName);
        EXPECT_EQ(j["totalBytes"].as_int(), frameBytes * frames);
        EXPECT_EQ(j["width"].as_int(), t.width);
        EXPECT_EQ(j["height"].as_int(), t.height);
        EXPECT_DOUBLE_EQ(j["frameRate"].as_double(), t.rate);
        EXPECT_EQ(j["firstFrame"].as_int(), t.first);
        EXPECT_EQ(j["lastFrame"].as_int(), t.last);
        EXPECT_EQ(j["triggerSecs"].as_int(), t.secs);
        EXPECT_EQ(j["exposureNs"].as_int(), t.exp);
        EXPECT_EQ(j["cameraModel"].as_string(), t.model);
        EXPECT_EQ(j["serial"].as_int(), t.serial);
        EXPECT_EQ(j["viewX"].as_int(), t.viewX);
        EXPECT_EQ(j["viewY"].as_int(), t.viewY);
        EXPECT_EQ(j["viewWidth"].as_int(), t.viewWidth);
        EXPECT_EQ(j["viewHeight"].as_int(), t.viewHeight);
        EXPECT_DOUBLE_EQ(j["squeeze"].as_double(), t.squeeze);
        EXPECT_DOUBLE_EQ(j["displayAspect"].as_double(), t.displayAspect);
    }
}

// The crlf and split cases leave the expectations unchanged, so the line-end style and replies
// arriving in pieces must not change the listing.
INSTANTIATE_TEST_SUITE_P(Cli, ListAgainstStation,
                         ::testing::Values(FaultCase{"clean", {}, nullptr},
                                           FaultCase{"crlf_line_ends", {"crlf=1"}, nullptr},
                                           FaultCase{"replies_split", {"split=5"}, nullptr},
                                           FaultCase{"take_without_str_left_out",
                                                     {"no-str=1"},
                                                     [](Summary&, std::vector<ExpectedTake>& t) {
                                                         // The listing must lack the second configured take
                                                         // and keep the rest in order.
                                                         t.erase(t.begin() + 1);
                                                     }},
                                           FaultCase{"closing_take_ends_listing",
                                                     {"close-on=get fc3"},
                                                     [](Summary&, std::vector<ExpectedTake>& t) {
                                                         // Closing on the request for fc3 ends the listing
                                                         // after the first three takes, and list must still
                                                         // exit 0.
                                                         t.resize(3);
                                                     }},
                                           FaultCase{"meta_err_whole_picture",
                                                     {"err-path=fc0.meta", "err-path=fc2.meta"},
                                                     [](Summary&, std::vector<ExpectedTake>& t) {
                                                         // Only the takes whose meta path errs fall back to
                                                         // the whole picture; the others keep their
                                                         // configured views.
                                                         whole_picture(t[0]);
                                                         whole_picture(t[2]);
                                                     }},
                                           FaultCase{"summary_fields_independent",
                                                     {"err-path=mag.id", "err-path=info.serial"},
                                                     [](Summary& s, std::vector<ExpectedTake>&) {
                                                         // One failed summary field must not spoil the
                                                         // others: magId reads empty, serial reads 0, and the
                                                         // rest read as configured.
                                                         s.magId = "";
                                                         s.serial = 0;
                                                     }},
                                           FaultCase{"takes_unreadable_empty_catalogue",
                                                     {"err-path=mag.takes"},
                                                     [](Summary& s, std::vector<ExpectedTake>& t) {
                                                         // An unreadable take count still lists successfully,
                                                         // with zero takes and an empty array.
                                                         s.takes = 0;
                                                         t.clear();
                                                     }}),
                         [](const auto& info) { return std::string(info.param.label); });

// A station that takes the connection but never answers: the message says so and names
// the wait the tool gave up after.
TEST(CliListStation, SilentStationNamesTheWait) {
    testsupport::StationOptions options;
    options.args = {"--fault", "silent=1"};
    testsupport::StationProcess station(options);
    ASSERT_TRUE(station.ready()) << station.error();
    const auto r = clitest::run_cli({"list", "--station", station.address()},
                                    {"REELBAY_INTERFACES="}, 300);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(clitest::line_count(r.err), 1) << r.err;
    // The message must say that the connection was taken but no summary came, give the seconds
    // waited, and avoid the could-not-connect wording.
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("took the connection but gave no station summary \\(no answer; gave up "
                          "after [0-9]+ s\\)")))
        << r.err;
    EXPECT_EQ(r.err.find("could not connect"), std::string::npos);
}

TEST(CliListStation, UnreachableAfterStationStops) {
    std::string address;
    {
        testsupport::StationProcess station;
        ASSERT_TRUE(station.ready()) << station.error();
        address = station.address();
    }
    const auto r = clitest::run_cli({"list", "--station", address}, {"REELBAY_INTERFACES="});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(clitest::line_count(r.err), 1);
    EXPECT_NE(r.err.find("unreachable"), std::string::npos) << r.err;
}

}  // namespace
