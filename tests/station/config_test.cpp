// The station's configuration file and command line: what they set, and the clear error
// (and non-zero exit) for everything they refuse.
#include <gtest/gtest.h>

#include "config_file.h"
#include "leaves.h"
#include "options.h"
#include "station/station_client.h"
#include "support/station_process.h"

namespace {

using station::StationSpec;
using station::TakeSpec;

// Sets every station key plus two takes. The first take overrides time-record-size, model and
// serial and gives adj.gain an empty value. The second take sets only res, so everything else
// comes from defaults and from the station section.
const char* kFullConfig = R"(# two takes of our own
[station]
model = Phantom TMX 7510
serial = 777
hwver = 9
swver = 2001
mag.id = CM2TB-7
mag.size = 2147483648
mag.used = 1024
time-record-size = 28

[take]
name = Crash Test
res = 1278x720
firstfr = -5
lastfr = 10
rate = 76000.5
exp = 12500
trigtime.secs = 1735689603
trigtime.frac = 999999
info.cfa = 3
info.model = Phantom T4040
info.serial = 4040
scene = balloon
time-record-size = 8
adj.wbred = 1.9
adj.gain =
adj.tone = Rec709 0 0 0.5 0.6 1 1
meta.vw = 1000
ptframes = -5
edrexp = 300

[take]
res = 64 x 32
)";

TEST(StationConfig, SetsStationAndTakes) {
    StationSpec spec;
    std::string error;
    ASSERT_TRUE(station::parse_station_config(kFullConfig, spec, error)) << error;
    EXPECT_EQ(spec.model, "Phantom TMX 7510");
    EXPECT_EQ(spec.serial, 777);
    EXPECT_EQ(spec.hwVersion, 9);
    EXPECT_EQ(spec.swVersion, 2001);
    EXPECT_EQ(spec.magId, "CM2TB-7");
    // The configured number is stored as is, with no scaling.
    EXPECT_EQ(spec.magSizeKiB, 2147483648);
    EXPECT_EQ(spec.used_kib(), 1024);
    EXPECT_EQ(spec.timeRecordSize, 28);
    ASSERT_EQ(spec.takes.size(), 2u);

    const TakeSpec& t = spec.takes[0];
    EXPECT_EQ(t.name, "Crash Test");
    EXPECT_EQ(t.width, 1278u);
    EXPECT_EQ(t.height, 720u);
    EXPECT_EQ(t.firstFrame, -5);
    EXPECT_EQ(t.lastFrame, 10);
    EXPECT_DOUBLE_EQ(t.rate, 76000.5);
    EXPECT_EQ(t.exposureNs, 12500);
    EXPECT_EQ(t.triggerSecs, 1735689603);
    // 999999 is the largest fraction accepted, as the refusal cases show.
    EXPECT_EQ(t.triggerFracUs, 999999);
    EXPECT_EQ(t.cfa, 3);
    // The take's own info.model and info.serial apply here. Take d has neither and falls back to
    // the station's values.
    EXPECT_EQ(spec.take_model(t), "Phantom T4040");
    EXPECT_EQ(spec.take_serial(t), 4040);
    EXPECT_EQ(t.scene, station::SceneKind::Balloon);
    // The take's 8 overrides the station's 28, which take d keeps.
    EXPECT_EQ(spec.time_record_size(t), 8);

    // Every leaf is answered under its path, configured values over the derived ones.
    const station::LeafList leaves = station::take_leaves(spec, t);
    // "<absent>" keeps a missing leaf apart from one configured empty, as adj.gain is.
    const auto value = [&](const std::string& path) -> std::string {
        for (const auto& [k, v] : leaves) {
            if (k == path) return v;
        }
        return "<absent>";
    };
    EXPECT_EQ(value("adj.wbred"), "1.9");
    EXPECT_EQ(value("adj.wbblue"), "1");  // default
    EXPECT_EQ(value("adj.gain"), "");     // configured empty
    EXPECT_EQ(value("adj.tone"), "Rec709 0 0 0.5 0.6 1 1");
    EXPECT_EQ(value("meta.vw"), "1000");
    EXPECT_EQ(value("meta.name"), "Crash Test");
    EXPECT_EQ(value("ptframes"), "-5");
    EXPECT_EQ(value("edrexp"), "300");
    // The value is written back in the "W x H" form with spaces, although the configuration wrote
    // it without them.
    EXPECT_EQ(value("res"), "1278 x 720");
    // frsize is derived from res: 1278 × 720 × 10 / 8 = 1150200.
    EXPECT_EQ(value("frsize"), "1150200");
    EXPECT_EQ(value("rate"), "76000.5");
    EXPECT_EQ(value("info.cfa"), "3");
    EXPECT_EQ(value("trigtime.frac"), "999999");

    // The second take gets the defaults and the station's camera.
    const TakeSpec& d = spec.takes[1];
    // An unnamed take is named after its position.
    EXPECT_EQ(d.name, "Take2");
    EXPECT_EQ(spec.take_model(d), "Phantom TMX 7510");
    EXPECT_EQ(spec.time_record_size(d), 28);
}

// A config without [take] sections leaves the built-in takes in place. With builtin-takes = yes,
// the configured takes are added after the built-in ones.
TEST(StationConfig, WithoutTakesTheBuiltInOnesStay) {
    StationSpec spec;
    std::string error;
    ASSERT_TRUE(station::parse_station_config("[station]\nmodel = Phantom X\n", spec, error));
    EXPECT_EQ(spec.model, "Phantom X");
    EXPECT_EQ(spec.takes.size(), station::default_station_spec().takes.size());

    ASSERT_TRUE(station::parse_station_config(
        "[station]\nbuiltin-takes = yes\n[take]\nname = Extra\n", spec, error))
        << error;
    ASSERT_EQ(spec.takes.size(), station::default_station_spec().takes.size() + 1);
    EXPECT_EQ(spec.takes.back().name, "Extra");
}

// Each built-in take must pass check_take (an empty string means it is accepted), and together the
// takes must cover each listed case at least once.
TEST(StationConfig, BuiltInTakesCoverTheCases) {
    const StationSpec spec = station::default_station_spec();
    bool oddWidth = false, cfa3 = false, cfa4 = false, mono = false, negative = false,
         thousands = false, anamorphic = false;
    for (const TakeSpec& t : spec.takes) {
        EXPECT_EQ(station::check_take(t), "") << t.name;
        oddWidth |= t.width % 4 != 0;
        cfa3 |= t.cfa == 3;
        cfa4 |= t.cfa == 4;
        mono |= t.cfa == 0;
        negative |= t.firstFrame < 0;
        thousands |= t.frame_count() >= 2000;
        anamorphic |= t.leaf("meta.vow") && *t.leaf("meta.vow") != *t.leaf("meta.vw");
    }
    EXPECT_TRUE(oddWidth && cfa3 && cfa4 && mono && negative && thousands && anamorphic);
}

// Each refusal names the line, counting from 1, and section headers count as lines. For example,
// builtin-takes in the third line comes after a [take] has already started.
TEST(StationConfig, RefusesWithTheLineAndReason) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"[camera]\n", "line 1: unknown section [camera]"},
        {"model = x\n", "line 1: 'model' before any [station] or [take] section"},
        {"[station]\nmodel\n", "line 2: expected KEY = VALUE"},
        {"[station]\ncolour = red\n", "line 2: unknown station key 'colour'"},
        {"[station]\nserial = 12ab\n", "line 2: serial: expected an integer"},
        {"[station]\ntime-record-size = 10\n", "time-record-size must be 8, 12 or 28"},
        {"[station]\nbuiltin-takes = maybe\n", "builtin-takes must be yes or no"},
        {"[take]\n[station]\nbuiltin-takes = yes\n", "line 3: builtin-takes must come before"},
        {"[take]\nfps = 100\n", "line 2: unknown take key 'fps'"},
        {"[take]\nres = 1280 by 800\n", "line 2: res: expected 'W x H'"},
        {"[take]\nname = a, b\n", "line 2: name: value may not contain"},
        {"[take]\nadj.tone = \"x\"\n", "value may not contain"},
        {"[take]\nscene = fireworks\n", "scene must be splash or balloon"},
        {"[take]\nfrsize = 100\n", "frsize follows from res"},
        {"[take]\nadj..x = 1\n", "unknown take key 'adj..x'"},
        {"[take]\nfirstfr = 10\nlastfr = 9\n", "last frame before first frame"},
        {"[take]\nres = 0 x 800\n", "width and height must be at least 2"},
        {"[take]\nres = 16384 x 16384\n", "frame larger than 256 MiB"},
        {"[take]\nrate = 0\n", "rate must be positive"},
        {"[take]\nrate = fast\n", "rate: expected a number"},
        {"[take]\ntrigtime.frac = 1000000\n", "trigger fraction must be 0 to 999999"},
        {"[take]\ninfo.cfa = 300\n", "info.cfa: expected an integer from 0 to 255"},
        {"[take]\nlastfr = 99999999999999999999\n", "lastfr: expected an integer"},
        {"[take]\nres = 16000 x 12000\n[take]\nres = 16000 x 12000\n"
         "[take]\nres = 16000 x 12000\n[take]\nres = 16000 x 12000\n"
         "[take]\nres = 16000 x 12000\n",
         "adds up to more than 1 GiB"},
    };
    // For the last case, at frsize's 10 bits a pixel, one 16000 x 12000 frame is 240,000,000
    // bytes. That is below the 256 MiB (268,435,456) frame limit, but five of them make
    // 1,200,000,000, which is above 1 GiB (1,073,741,824). A 16384 x 16384 frame comes to
    // 335,544,320 bytes, which is over the frame limit.
    for (const auto& c : cases) {
        StationSpec spec;
        std::string error;
        // A fresh spec per case, so no case depends on what an earlier one parsed.
        EXPECT_FALSE(station::parse_station_config(c.text, spec, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos)
            << "config:\n"
            << c.text << "error: " << error << "\nexpected: " << c.error;
    }
}

// Both the "--opt value" and "--opt=value" forms are used, and --fault may be repeated, each one
// adding a fault.
TEST(StationCommandLine, ParsesEveryOption) {
    station::StationOptions o;
    std::string error;
    ASSERT_TRUE(station::parse_options(
        {"--bind", "127.0.0.5", "--config=/x.conf", "--iface", "veth0", "--rate-limit", "17",
         "--time-record-size", "28", "--ximg-chunk", "8000", "--ximg-rate-limit=350", "--fault",
         "err-path=fc1.adj.wbred", "--fault", "img-err=2:7", "--fault", "split=3", "--takes=240"},
        o, error))
        << error;
    EXPECT_EQ(o.bind, "127.0.0.5");
    EXPECT_EQ(o.configPath, "/x.conf");
    EXPECT_EQ(o.iface, "veth0");
    // The single --iface option sets the ximg interface too.
    EXPECT_EQ(o.ximg.interfaceName, "veth0");
    // The rate limits are given in millions of bytes per second: 17 becomes 17e6.
    EXPECT_DOUBLE_EQ(o.rateLimitBytesPerSec, 17e6);
    EXPECT_EQ(o.timeRecordSize, 28);
    EXPECT_EQ(o.ximg.chunkBytes, 8000u);
    EXPECT_DOUBLE_EQ(o.ximg.rateLimitBytesPerSec, 350e6);
    EXPECT_TRUE(o.faults.err_path("fc1.adj.wbred"));
    EXPECT_FALSE(o.faults.err_path("fc1.adj.wbblue"));
    // The same fault does not match when the first number differs.
    EXPECT_TRUE(o.faults.img_err(2, 7, 1));
    EXPECT_FALSE(o.faults.img_err(1, 7, 1));
    EXPECT_EQ(o.faults.splitBytes, 3);
    EXPECT_EQ(o.takeCount, 240);
}

// --takes: the magazine's takes repeated in order, each round named and triggered apart.
TEST(StationCommandLine, RepeatsTheTakesToACount) {
    // Take i copies builtin take i % n. Every round after the first appends its round number (i /
    // n + 1) to the name and moves the trigger by 3600 s per round. For example, index n is round
    // 2, named with the suffix "2" and one hour later.
    const station::StationSpec builtin = station::default_station_spec();
    const size_t n = builtin.takes.size();
    ASSERT_GE(n, 2u);
    struct Case {
        size_t count;
        size_t index;          // a take to look at
        std::string name;      // its name
        int64_t triggerShift;  // its trigger time after the built-in take's
    } cases[] = {
        {240, 0, builtin.takes[0].name, 0},
        {240, n, builtin.takes[0].name + "2", 3600},
        {240, 239, builtin.takes[239 % n].name + std::to_string(239 / n + 1),
         int64_t(239 / n) * 3600},
        {1, 0, builtin.takes[0].name, 0},
    };
    for (const Case& c : cases) {
        station::StationSpec spec = builtin;
        station::repeat_takes(spec, c.count);
        ASSERT_EQ(spec.takes.size(), c.count);
        const station::TakeSpec& take = spec.takes[c.index];
        const station::TakeSpec& from = builtin.takes[c.index % n];
        EXPECT_EQ(take.name, c.name) << c.count << " " << c.index;
        EXPECT_EQ(take.triggerSecs, from.triggerSecs + c.triggerShift) << c.name;
        EXPECT_EQ(take.width, from.width) << c.name;
        // Each copy must still pass check_take.
        EXPECT_TRUE(station::check_take(take).empty()) << c.name;
    }
    // A spec with no takes has nothing to repeat and stays empty.
    station::StationSpec empty;
    station::repeat_takes(empty, 5);
    EXPECT_TRUE(empty.takes.empty());
}

// A bad configuration or command line: a one-line reason and exit status 2.
TEST(StationCommandLine, RefusesWithAClearMessage) {
    // The config file's refusal is reported with its path and line.
    const std::string bad = testsupport::write_temp_file("bad.conf", "[take]\nres = wide\n");
    const std::string addr = testsupport::next_loopback_address();
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "--bind ADDR is required"},
        {{"--bind", "localhost"}, "--bind: not an IPv4 address"},
        {{"--bind", addr, "--config", bad}, "bad.conf: line 2: res: expected 'W x H'"},
        {{"--bind", addr, "--config", "/nonexistent/x.conf"}, "cannot open"},
        {{"--bind", addr, "--time-record-size", "16"}, "--time-record-size must be 8, 12 or 28"},
        {{"--bind", addr, "--rate-limit", "-3"}, "--rate-limit: not a positive number"},
        {{"--bind", addr, "--fault", "gremlins=1"}, "unknown fault 'gremlins'"},
        {{"--bind", addr, "--fault", "split=0"}, "fault split: unusable value '0'"},
        {{"--bind", addr, "--fault", "no-str"}, "is not NAME=VALUE"},
        {{"--bind", addr, "--ximg-chunk", "0"}, "--ximg-chunk must be 1 to 65535"},
        {{"--bind", addr, "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--bind"}, "--bind needs a value"},
        {{"--bind", addr, "--cine-dir", "/nonexistent"}, "cannot list"},
        {{"--bind", addr, "--takes", "0"}, "--takes must be 1 to 9999"},
        {{"--bind", addr, "--takes", "12", "--cine-dir", "/tmp"},
         "--takes and --cine-dir cannot be combined"},
    };
    // Each refusal must end the process with status 2 and the expected message, and it must come
    // before the station prints "ready".
    for (const auto& c : cases) {
        const stationtest::RunResult r = stationtest::run_station(c.args);
        EXPECT_TRUE(r.exited) << c.message;
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("ready"), std::string::npos) << r.out;
    }
}

// --help exits 0 and mentions each option listed below.
TEST(StationCommandLine, HelpListsTheOptions) {
    const stationtest::RunResult r = stationtest::run_station({"--help"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    for (const char* option : {"--bind", "--config", "--iface", "--cine-dir", "--rate-limit",
                               "--time-record-size", "--fault", "--takes"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
}

}  // namespace
