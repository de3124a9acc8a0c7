// The station's command port end to end: reply grammar, the summary and catalogue keys,
// every setting leaf under its own key, errors, and the catalogue the core builds from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "PhantomBridge.h"
#include "leaves.h"
#include "link/station_state.h"
#include "station/station_client.h"
#include "support/station_process.h"
#include "take_definition.h"

namespace {

using stationtest::ask;
using stationtest::Fd;

// Fixture: one station process serves every command-port test in the suite; no data session is
// opened.
class StationPh16 : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { station_ = new testsupport::StationProcess(); }
    static void TearDownTestSuite() {
        delete station_;
        station_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(station_->ready()) << station_->error(); }
    static const std::string& addr() { return station_->address(); }
    static testsupport::StationProcess* station_;
    const station::StationSpec spec_ = station::default_station_spec();
};
testsupport::StationProcess* StationPh16::station_ = nullptr;

// Lines of a reply: all but the last end in a backslash, the last does not.
void expect_well_formed(const std::string& reply) {
    // An empty reply, or one whose last byte is not LF, fails at once.
    ASSERT_FALSE(reply.empty());
    ASSERT_EQ(reply.back(), '\n');
    std::istringstream in(reply);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    for (size_t i = 0; i < lines.size(); ++i) {
        // Trailing spaces and tabs are skipped before looking for the backslash. A line of only
        // blanks counts as not continuing.
        const auto last = lines[i].find_last_not_of(" \t");
        const bool continues = last != std::string::npos && lines[i][last] == '\\';
        // For three lines, the first two must end in a backslash and the third must not.
        EXPECT_EQ(continues, i + 1 < lines.size()) << reply;
    }
}

TEST_F(StationPh16, SummaryCommands) {
    struct Case {
        const char* command;
        const char* key;
        std::string value;
    } cases[] = {
        {"get mag.takes", "takes", std::to_string(spec_.takes.size())},
        {"get info.model", "model", spec_.model},
        {"get info.serial", "serial", std::to_string(spec_.serial)},
        {"get mag.id", "id", spec_.magId},
        {"get mag.size", "size", std::to_string(spec_.magSizeKiB)},
        {"get mag.used", "used", std::to_string(spec_.used_kib())},
    };
    for (const auto& c : cases) {
        const std::string reply = ask(addr(), c.command);
        expect_well_formed(reply);
        // ph16_value pulls the text after the given key; the check compares it with the spec
        // value.
        EXPECT_EQ(ph16_value(reply, c.key), c.value) << c.command << ": " << reply;
    }
    EXPECT_NE(ask(addr(), "get info.model").find("Phantom"), std::string::npos);
}

TEST_F(StationPh16, EveryTakeListsItsCatalogueKeys) {
    // One connection serves every take, which also shows it stays usable across many commands.
    Fd s(tcp_connect(addr().c_str(), kPh16Port, 5));
    ASSERT_TRUE(s.valid());
    for (size_t i = 0; i < spec_.takes.size(); ++i) {
        const station::TakeSpec& t = spec_.takes[i];
        std::string reply;
        ASSERT_TRUE(ph16_command(s.get(), "get fc" + std::to_string(i), reply));
        SCOPED_TRACE(reply);
        expect_well_formed(reply);
        EXPECT_NE(reply.find("STR"), std::string::npos);
        unsigned w = 0, h = 0;
        // res reads like "640 x 360"; sscanf must find both numbers.
        EXPECT_EQ(std::sscanf(ph16_value(reply, "res").c_str(), "%u x %u", &w, &h), 2);
        EXPECT_EQ(w, t.width);
        EXPECT_EQ(h, t.height);
        EXPECT_EQ(std::atoll(ph16_value(reply, "firstfr").c_str()), t.firstFrame);
        EXPECT_EQ(std::atoll(ph16_value(reply, "lastfr").c_str()), t.lastFrame);
        EXPECT_EQ(uint64_t(std::atoll(ph16_value(reply, "frsize").c_str())), t.frame_bytes());
        EXPECT_EQ(ph16_value(reply, "name"), t.name);
        EXPECT_DOUBLE_EQ(std::atof(ph16_value(reply, "rate").c_str()), t.rate);
        EXPECT_EQ(std::atoll(ph16_value(reply, "secs").c_str()), t.triggerSecs);
        EXPECT_EQ(std::atoll(ph16_value(reply, "exp").c_str()), t.exposureNs);
        // Model and serial come from the spec's per-take rules, not straight from the station
        // fields.
        EXPECT_EQ(ph16_value(reply, "model"), spec_.take_model(t));
        EXPECT_EQ(std::atoll(ph16_value(reply, "serial").c_str()), spec_.take_serial(t));
    }
}

TEST_F(StationPh16, EveryLeafIsAnsweredUnderItsOwnKey) {
    Fd s(tcp_connect(addr().c_str(), kPh16Port, 5));
    ASSERT_TRUE(s.valid());
    size_t checked = 0;
    for (size_t i = 0; i < spec_.takes.size(); ++i) {
        const std::string prefix = "fc" + std::to_string(i) + ".";
        // Every path/value pair from take_leaves must come back unchanged through get_leaf under
        // the prefix "fcN.".
        for (const auto& [path, value] : station::take_leaves(spec_, spec_.takes[i])) {
            EXPECT_EQ(get_leaf(s.get(), prefix + path), value) << prefix + path;
            ++checked;
        }
    }
    // The leaves the download and the look read, on one take.
    for (const char* path :
         {"res",         "rate",       "exp",           "edrexp",        "ptframes",
          "info.serial", "info.hwver", "info.swver",    "info.cfa",      "info.model",
          "adj.wbtemp",  "adj.wbcc",   "adj.cmatrix",   "adj.matrix",    "adj.wbred",
          "adj.wbblue",  "adj.gain",   "adj.gamma",     "adj.rgamma",    "adj.bgamma",
          "adj.offset",  "adj.sat",    "adj.hue",       "adj.flare",     "adj.rped",
          "adj.gped",    "adj.bped",   "adj.chroma",    "adj.toe",       "adj.log",
          "adj.tone",    "meta.name",  "trigtime.secs", "trigtime.frac", "firstfr",
          "lastfr"}) {
        std::string reply;
        ASSERT_TRUE(ph16_command(s.get(), std::string("get fc1.") + path, reply));
        // Only the absence of ERR is checked for these take 1 leaves; their values are checked by
        // the loop above.
        EXPECT_NE(reply.rfind("ERR", 0), 0u) << path << ": " << reply;
    }
    // With six takes, this needs take_leaves to yield more than 36 paths per take on average, the
    // number of paths listed above.
    EXPECT_GT(checked, 6u * 36);
    // Multi-number leaves come back as one space-separated value.
    EXPECT_EQ(get_leaf(s.get(), "fc0.adj.cmatrix"),
              "1.52 -0.38 -0.14 -0.21 1.43 -0.22 0.03 -0.41 1.38");
    EXPECT_EQ(get_leaf(s.get(), "fc1.adj.tone"), "Rec709 0 0 0.18 0.42 0.5 0.78 1 1");
}

TEST_F(StationPh16, GroupsAnswerWithBraces) {
    const std::string meta = ask(addr(), "get fc3.meta");
    expect_well_formed(meta);
    // A group reply starts with "meta : {" and holds its members as key/value pairs.
    EXPECT_EQ(meta.rfind("meta : {", 0), 0u) << meta;
    for (const auto& [key, value] :
         std::vector<std::pair<const char*, const char*>>{{"vw", "1024"},
                                                          {"vh", "576"},
                                                          {"vow", "1376"},
                                                          {"voh", "576"},
                                                          {"vox", "0"},
                                                          {"pax", "1"}}) {
        EXPECT_EQ(ph16_value(meta, key), value) << key;
    }
    const std::string crop = ask(addr(), "get fc5.meta");
    EXPECT_EQ(ph16_value(crop, "w"), "448");
    EXPECT_EQ(ph16_value(crop, "h"), "224");
    EXPECT_EQ(ph16_value(crop, "ox"), "8");
    EXPECT_EQ(ph16_value(crop, "crop"), "1");

    const std::string adj = ask(addr(), "get fc0.adj");
    expect_well_formed(adj);
    EXPECT_EQ(ph16_value(adj, "wbred"), "1.42");
    const std::string station = ask(addr(), "get mag");
    EXPECT_EQ(ph16_value(station, "takes"), std::to_string(spec_.takes.size()));
}

TEST_F(StationPh16, ErrorsAnswerErrAndTheConnectionGoesOn) {
    Fd s(tcp_connect(addr().c_str(), kPh16Port, 5));
    ASSERT_TRUE(s.valid());
    // Take 6 is one past the last take, "fc01" has a leading zero, and "set" and extra words are
    // unsupported. All answer ERR in well-formed lines.
    for (const char* command :
         {"get fc6", "get fc0.adj.nothing", "get fc01", "get fc-1", "get", "get fc0.",
          "get nonsense.path", "frobnicate", "", "img {cine:0", "img {cine:0, cine:1}",
          "set fc0.adj.wbred 2", "get fc0.adj wbred"}) {
        std::string reply;
        ASSERT_TRUE(ph16_command(s.get(), command, reply)) << command;
        EXPECT_EQ(reply.rfind("ERR", 0), 0u) << command << ": " << reply;
        expect_well_formed(reply);
    }
    // After all of these errors, the same connection still answers normally.
    EXPECT_EQ(get_leaf(s.get(), "mag.takes"), std::to_string(spec_.takes.size()));
}

TEST_F(StationPh16, OverlongCommandLineEndsTheConnection) {
    Fd s(tcp_connect(addr().c_str(), kPh16Port, 5));
    std::string reply;
    // The overlong line still gets an ERR reply, after which the station closes the connection, so
    // the next command fails.
    ASSERT_TRUE(ph16_command(s.get(), "get " + std::string(100000, 'x'), reply));
    EXPECT_EQ(reply.rfind("ERR", 0), 0u) << reply;
    EXPECT_FALSE(ph16_command(s.get(), "get mag.takes", reply));
}

TEST_F(StationPh16, ManyConnectionsAtOnce) {
    std::vector<Fd> open;
    // All 20 connections are open before any query, so they are served at the same time.
    for (int i = 0; i < 20; ++i)
        open.emplace_back(tcp_connect(addr().c_str(), kPh16Port, 5));
    for (auto& s : open) {
        ASSERT_TRUE(s.valid());
        EXPECT_EQ(get_leaf(s.get(), "fc2.info.cfa"), "0");
    }
}

// The core's catalogue from the station: viewing areas and squeeze come out as configured.
TEST_F(StationPh16, CoreCatalogueMatchesTheTakes) {
    set_station_ip(addr().c_str());
    // The core builds its catalogue from the station, one clip per take.
    ASSERT_EQ(phantom_refresh_clips(), static_cast<int>(spec_.takes.size()));
    struct Case {
        int index;
        int viewX, viewY, viewW, viewH;
        double squeeze;
    } cases[] = {
        {0, 0, 40, 1280, 720, 1.0},  // 16:9 area inside 1280 x 800
        {1, 0, 0, 1278, 720, 1.0},   // whole picture
        {3, 0, 0, 1024, 576, 1.33},  // anamorphic
        {5, 40, 12, 448, 224, 1.0},  // crop, offset (8, -4) from centred
    };
    for (const auto& c : cases) {
        PhantomClipDetails d{};
        ASSERT_EQ(phantom_get_clip_details(c.index, &d), 0);
        const station::TakeSpec& t = spec_.takes[size_t(c.index)];
        EXPECT_EQ(d.width, t.width);
        EXPECT_EQ(d.height, t.height);
        EXPECT_EQ(d.firstFrame, t.firstFrame);
        EXPECT_EQ(d.lastFrame, t.lastFrame);
        EXPECT_EQ(d.viewX, c.viewX) << c.index;
        EXPECT_EQ(d.viewY, c.viewY) << c.index;
        EXPECT_EQ(d.viewWidth, c.viewW) << c.index;
        EXPECT_EQ(d.viewHeight, c.viewH) << c.index;
        EXPECT_DOUBLE_EQ(d.squeeze, c.squeeze) << c.index;
        PhantomClipInfo info{};
        ASSERT_EQ(phantom_get_clip_info(c.index, &info), 0);
        // The file name is the take name, then "_Take0", then index + 1, then ".cine"; for
        // example, index 0 named Alpha gives "Alpha_Take01.cine".
        EXPECT_EQ(info.fileName, t.name + "_Take0" + std::to_string(c.index + 1) + ".cine");
    }
}

// Takes from a configuration file, served by their own station.
TEST(StationPh16Config, ServesConfiguredTakes) {
    // The file gives a station model and two takes. Alpha sets its resolution and an empty
    // adj.wbred; Beta sets info.cfa.
    const std::string config = testsupport::write_temp_file("takes.conf",
                                                            "[station]\n"
                                                            "model = Phantom Test 1\n"
                                                            "[take]\n"
                                                            "name = Alpha\n"
                                                            "res = 640 x 360\n"
                                                            "adj.wbred =\n"
                                                            "[take]\n"
                                                            "name = Beta\n"
                                                            "info.cfa = 0\n");
    testsupport::StationProcess st({"", {"--config", config}, ""});
    ASSERT_TRUE(st.ready()) << st.error();
    EXPECT_EQ(ph16_value(ask(st.address(), "get mag.takes"), "takes"), "2");
    EXPECT_EQ(ph16_value(ask(st.address(), "get fc0"), "name"), "Alpha");
    EXPECT_EQ(ph16_value(ask(st.address(), "get fc0"), "res"), "640 x 360");
    // Beta sets no model, so its per-take model comes from the [station] section.
    EXPECT_EQ(ph16_value(ask(st.address(), "get fc1"), "model"), "Phantom Test 1");
    const std::string empty = ask(st.address(), "get fc0.adj.wbred");
    // An empty configured value is served as the key with nothing after the colon.
    EXPECT_EQ(empty, "wbred : \n");
    // Only two takes are configured, so fc2 answers ERR.
    EXPECT_EQ(ask(st.address(), "get fc2").rfind("ERR", 0), 0u);
}

}  // namespace
