// The catalogue and station summary the core builds from a scripted PH16 peer: the
// summary, take records, skipped and failing takes, viewing areas, copy-out calls.
#include "link/catalogue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "PhantomBridge.h"
#include "ReelbayCore.hpp"
#include "link/fake_station.h"
#include "link/ph16.h"
#include "link/station_state.h"
#include "support/station_process.h"

namespace {

using linktest::Replies;
using linktest::ScriptReply;
using linktest::summary;
using linktest::Take;
using linktest::take_reply;

// The fake station, with the core pointed at it.
class FakeStation : public linktest::FakeStation {
  public:
    // The core's station address is process-wide state, so each test that builds one of these
    // points every later refresh at this peer until something else sets the address.
    explicit FakeStation(Replies replies) : linktest::FakeStation(std::move(replies)) {
        set_station_ip(address().c_str());
    }
};

// A non-zero return is recorded as a failure without stopping the test, and the zero-initialised
// record is returned in that case.
PhantomClipInfo info_of(int index) {
    PhantomClipInfo info{};
    EXPECT_EQ(phantom_get_clip_info(index, &info), 0);
    return info;
}

// Behaves like info_of: a failing copy-out is recorded, and the zero-initialised details come
// back.
PhantomClipDetails details_of(int index) {
    PhantomClipDetails d{};
    EXPECT_EQ(phantom_get_clip_details(index, &d), 0);
    return d;
}

// With the default take, frames run from -40 to 59, so totalFrames is 59 - (-40) + 1 = 100. At
// 1000 bytes per frame that gives totalBytes 100000, which is under one MiB, so fileSizeMB is 0.
TEST(Catalogue, BuildsSummaryAndTakes) {
    // The summary replies claim two takes, and every summary field checked below comes from this
    // scripted summary.
    Replies r = summary("2");
    r["get fc0"] = {take_reply("fc0", {})};
    // The viewing area is centred in the 1920 x 1080 picture and then shifted by the offsets.
    // viewX is (1920 - 1280) / 2 + 10 = 330, and viewY is (1080 - 720) / 2 - 4 = 176.
    r["get fc0.meta"] = {"meta : { vw : 1280, vh : 720, vox : 10, voy : -4 }\n"};
    Take second;
    second.firstfr = "0";
    second.lastfr = "2999";
    second.frsize = "2949120";
    second.name = "Balloon";
    second.res = "2048 x 1152";
    second.rate = "24000";
    second.model = "Phantom T4040";
    second.serial = "1234";
    r["get fc1"] = {take_reply("fc1", second)};
    // From this reply the record gets a squeeze of 1.33, and the display aspect is then width
    // times squeeze over height.
    r["get fc1.meta"] = {"meta : { vw : 2048, vh : 1152, vow : 2745, voh : 1152 }\n"};
    FakeStation station(r);
    ASSERT_TRUE(station.ok());

    ASSERT_EQ(phantom_refresh_clips(), 2);
    PhantomStationInfo s{};
    ASSERT_EQ(phantom_get_station_info(&s), 0);
    EXPECT_STREQ(s.model, "Phantom CineStation IV");
    EXPECT_EQ(s.serial, 4711);
    EXPECT_STREQ(s.magId, "CM-512-0042");
    EXPECT_EQ(s.magSize, 536870912LL);
    EXPECT_EQ(s.magUsed, 134217728LL);
    EXPECT_EQ(s.takes, 2);

    const PhantomClipInfo a = info_of(0);
    EXPECT_EQ(a.index, 0);
    // The file name joins the take name with a take number one above the fc index, zero-padded:
    // fc0 becomes Take01 and fc1 becomes Take02.
    EXPECT_STREQ(a.fileName, "Crash_Take01.cine");
    EXPECT_EQ(a.totalFrames, 100);
    EXPECT_EQ(a.fileSizeMB, 0);
    const PhantomClipDetails ad = details_of(0);
    EXPECT_EQ(ad.width, 1920u);
    EXPECT_EQ(ad.height, 1080u);
    EXPECT_DOUBLE_EQ(ad.frameRate, 1000.5);
    EXPECT_EQ(ad.firstFrame, -40);
    EXPECT_EQ(ad.lastFrame, 59);
    EXPECT_EQ(ad.triggerSecs, 1700000000);
    EXPECT_EQ(ad.exposureNs, 990000);
    EXPECT_STREQ(ad.cameraModel, "Phantom VEO 4K");
    EXPECT_EQ(ad.serial, 21034);
    EXPECT_EQ(ad.viewX, 330);
    EXPECT_EQ(ad.viewY, 176);
    EXPECT_EQ(ad.viewWidth, 1280);
    EXPECT_EQ(ad.viewHeight, 720);
    EXPECT_DOUBLE_EQ(ad.squeeze, 1.0);
    // No pixel-aspect keys in the meta reply leave the squeeze at 1.0, so the aspect is just the
    // viewing area's 1280 / 720.
    EXPECT_DOUBLE_EQ(ad.displayAspect, 1280.0 / 720);
    // The internal record keeps the PH16 path the take was read from, not the file name shown to
    // callers.
    EXPECT_EQ(g_realClips[0].cineName, "fc0");
    EXPECT_EQ(g_realClips[0].totalBytes, 100000);

    const PhantomClipInfo b = info_of(1);
    EXPECT_STREQ(b.fileName, "Balloon_Take02.cine");
    EXPECT_EQ(b.totalFrames, 3000);
    // The megabyte figure is truncated, not rounded: 2949120 * 3000 / 1048576 is 8437.5, which is
    // reported as 8437.
    EXPECT_EQ(b.fileSizeMB, 2949120LL * 3000 / 1048576);
    const PhantomClipDetails bd = details_of(1);
    EXPECT_DOUBLE_EQ(bd.squeeze, 1.33);
    EXPECT_DOUBLE_EQ(bd.displayAspect, 2048 * 1.33 / 1152);
    EXPECT_EQ(g_realClips[1].cineName, "fc1");
    EXPECT_EQ(take_number_of(g_realClips[1].cineName), 1);

    // Exactly the documented conversation, in order, on one connection.
    const std::vector<std::string> expected = {
        "get mag.takes", "get info.model", "get info.serial", "get mag.id", "get mag.size",
        "get mag.used",  "get fc0",        "get fc0.meta",    "get fc1",    "get fc1.meta"};
    // The six summary queries come first. Then each take is fetched, followed at once by its
    // ".meta", so a reordered or extra request fails here.
    EXPECT_EQ(station.commands(), expected);
}

// Each row is a take built by `with`, an optional meta reply, and the record fields expected after
// a one-take refresh.
struct TakeCase {
    const char* label;
    Take take;
    std::string meta;  // reply to "get fc0.meta"; empty: "ERR"
    // expectations
    std::string fileName;
    // These are compared against the internal RemoteClip rather than the copied-out structs, so
    // the totalBytes that the public info lacks is checked too.
    int64_t totalFrames, totalBytes, fileSizeMB;
    uint32_t width, height;
    int32_t viewX, viewY, viewWidth, viewHeight;
    double squeeze, displayAspect;
};

class TakeRecord : public ::testing::TestWithParam<TakeCase> {};

TEST_P(TakeRecord, FollowsTheRules) {
    const TakeCase& c = GetParam();
    Replies r = summary("1");
    r["get fc0"] = {take_reply("fc0", c.take)};
    // With an empty meta, nothing is scripted for ".meta", and the fake gives its default answer.
    if (!c.meta.empty()) r["get fc0.meta"] = {c.meta};
    FakeStation station(r);
    ASSERT_TRUE(station.ok());
    ASSERT_EQ(phantom_refresh_clips(), 1);
    // at() throws instead of reading out of range if the refresh listed nothing despite the
    // assertion above.
    const RemoteClip& clip = g_realClips.at(0);
    EXPECT_STREQ(clip.fileName, c.fileName.c_str());
    EXPECT_EQ(clip.totalFrames, c.totalFrames);
    EXPECT_EQ(clip.totalBytes, c.totalBytes);
    EXPECT_EQ(clip.fileSizeMB, c.fileSizeMB);
    EXPECT_EQ(clip.width, c.width);
    EXPECT_EQ(clip.height, c.height);
    EXPECT_EQ(clip.viewX, c.viewX);
    EXPECT_EQ(clip.viewY, c.viewY);
    EXPECT_EQ(clip.viewWidth, c.viewWidth);
    EXPECT_EQ(clip.viewHeight, c.viewHeight);
    EXPECT_DOUBLE_EQ(clip.squeeze, c.squeeze);
    EXPECT_DOUBLE_EQ(clip.displayAspect, c.displayAspect);
}

// Starts from Take's defaults and overwrites only the named string members through member
// pointers. When a member is named twice, the later value wins.
Take with(std::initializer_list<std::pair<std::string Take::*, std::string>> fields) {
    Take t;
    for (const auto& [member, value] : fields)
        t.*member = value;
    return t;
}

// Worked rows: a 3840 x 2160 view in 4096 x 2304 sits at (128, 72). A reply beginning "ERR" keeps
// the whole picture despite its keys. pax 2, pay 1 gives squeeze 2.0. first after last gives zero
// frames and bytes. One frame of 1048577 bytes truncates to 1 MB. An empty name falls back to
// "Phantom". An unreadable resolution gives size 0 and aspect 0.0 rather than a division by zero.
// Unparsable numbers read as 0, so frames 0..0 count as one. Overflowing products and negative
// frame sizes give zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, TakeRecord,
    ::testing::Values(
        TakeCase{"res_4k_no_meta", with({{&Take::res, "4096 x 2304"}}), "", "Crash_Take01.cine",
                 100, 100000, 0, 4096, 2304, 0, 0, 4096, 2304, 1.0, 4096.0 / 2304},
        TakeCase{"viewing_area_centred", with({{&Take::res, "4096 x 2304"}}),
                 "vw : 3840, vh : 2160, vox : 0, voy : 0\n", "Crash_Take01.cine", 100, 100000, 0,
                 4096, 2304, 128, 72, 3840, 2160, 1.0, 3840.0 / 2160},
        TakeCase{"meta_err_keeps_whole_picture",
                 {},
                 "ERR: no meta, vw : 100, vh : 100\n",
                 "Crash_Take01.cine",
                 100,
                 100000,
                 0,
                 1920,
                 1080,
                 0,
                 0,
                 1920,
                 1080,
                 1.0,
                 1920.0 / 1080},
        TakeCase{"meta_pixel_aspect",
                 {},
                 "pax : 2, pay : 1\n",
                 "Crash_Take01.cine",
                 100,
                 100000,
                 0,
                 1920,
                 1080,
                 0,
                 0,
                 1920,
                 1080,
                 2.0,
                 1920 * 2.0 / 1080},
        TakeCase{"first_after_last", with({{&Take::firstfr, "10"}, {&Take::lastfr, "9"}}), "",
                 "Crash_Take01.cine", 0, 0, 0, 1920, 1080, 0, 0, 1920, 1080, 1.0, 1920.0 / 1080},
        TakeCase{"one_frame_just_over_a_mib",
                 with({{&Take::firstfr, "5"}, {&Take::lastfr, "5"}, {&Take::frsize, "1048577"}}),
                 "", "Crash_Take01.cine", 1, 1048577, 1, 1920, 1080, 0, 0, 1920, 1080, 1.0,
                 1920.0 / 1080},
        TakeCase{"empty_name", with({{&Take::name, "\"\""}}), "", "Phantom_Take01.cine", 100,
                 100000, 0, 1920, 1080, 0, 0, 1920, 1080, 1.0, 1920.0 / 1080},
        TakeCase{"path_in_name", with({{&Take::name, "\"../../.ssh/x\""}}), "",
                 "_.._.ssh_x_Take01.cine", 100, 100000, 0, 1920, 1080, 0, 0, 1920, 1080, 1.0,
                 1920.0 / 1080},
        TakeCase{"res_unreadable", with({{&Take::res, "wide"}}), "", "Crash_Take01.cine", 100,
                 100000, 0, 0, 0, 0, 0, 0, 0, 1.0, 0.0},
        TakeCase{"res_width_only", with({{&Take::res, "640"}}), "", "Crash_Take01.cine", 100,
                 100000, 0, 640, 0, 0, 0, 640, 0, 1.0, 0.0},
        TakeCase{"missing_numbers_read_as_zero",
                 with({{&Take::firstfr, ""}, {&Take::lastfr, "x"}, {&Take::frsize, "-"}}), "",
                 "Crash_Take01.cine", 1, 0, 0, 1920, 1080, 0, 0, 1920, 1080, 1.0, 1920.0 / 1080},
        TakeCase{"absurd_frame_range_does_not_overflow",
                 with({{&Take::firstfr, "-9223372036854775808"},
                       {&Take::lastfr, "9223372036854775807"}}),
                 "", "Crash_Take01.cine", 0, 0, 0, 1920, 1080, 0, 0, 1920, 1080, 1.0,
                 1920.0 / 1080},
        TakeCase{"absurd_frame_size_does_not_overflow",
                 with({{&Take::frsize, "9223372036854775807"}}), "", "Crash_Take01.cine", 100, 0, 0,
                 1920, 1080, 0, 0, 1920, 1080, 1.0, 1920.0 / 1080},
        TakeCase{"negative_frame_size", with({{&Take::frsize, "-1000"}}), "", "Crash_Take01.cine",
                 100, 0, 0, 1920, 1080, 0, 0, 1920, 1080, 1.0, 1920.0 / 1080}),
    [](const auto& info) { return std::string(info.param.label); });

// Take numbers come from the fc index, not from the position in the listing. A skipped take leaves
// a gap in the names but none in the indices.
TEST(Catalogue, TakeNumbersFollowPh16IndexAcrossSkippedTakes) {
    Replies r = summary("12");
    for (int i = 0; i < 12; ++i) {
        const std::string t = "fc" + std::to_string(i);
        r["get " + t] = {take_reply(t, {})};
    }
    r["get fc1"] = {"fc1 : EMPTY\n"};  // no "STR": left out, the listing goes on
    FakeStation station(r);
    // That is 12 claimed, minus fc1, which is skipped.
    ASSERT_EQ(phantom_refresh_clips(), 11);
    EXPECT_STREQ(info_of(0).fileName, "Crash_Take01.cine");
    EXPECT_STREQ(info_of(1).fileName, "Crash_Take03.cine");
    EXPECT_EQ(info_of(1).index, 1);
    EXPECT_EQ(g_realClips[1].cineName, "fc2");
    EXPECT_STREQ(info_of(9).fileName, "Crash_Take11.cine");
    EXPECT_STREQ(info_of(10).fileName, "Crash_Take12.cine");
}

// A broken exchange stops the listing: takes read so far stay listed, the claimed count is still
// stored, and no later take is asked for.
TEST(Catalogue, FailingTakeEndsTheListing) {
    Replies r = summary("4");
    r["get fc0"] = {take_reply("fc0", {})};
    r["get fc1"] = {take_reply("fc1", {})};
    r["get fc2"] = {"fc2 : STR { firstfr : 0", true};  // closes mid-line
    r["get fc3"] = {take_reply("fc3", {})};
    FakeStation station(r);
    EXPECT_EQ(phantom_refresh_clips(), 2);
    EXPECT_EQ(g_station.takes, 4);
    const auto cmds = station.commands();
    // fc3 is never requested, because the truncated fc2 answer is the last exchange.
    EXPECT_EQ(cmds.back(), "get fc2");
}

// A ".meta" reply cut after a continuation line (its tail arriving late, with the answer to
// the next command) fails the exchange: the take keeps the whole picture, and the listing
// ends there instead of reading the next take's answer out of step.
TEST(Catalogue, FailedMetaExchangeEndsTheListing) {
    Replies r = summary("3");
    r["get fc0"] = {take_reply("fc0", {})};
    // The trailing backslash asks for a continuation line, whose text is then prepended to fc1's
    // answer.
    r["get fc0.meta"] = {"meta : { vw : 1280, \\\n"};
    r["get fc1"] = {"vh : 720 }\n" + take_reply("fc1", {})};
    r["get fc2"] = {take_reply("fc2", {})};
    FakeStation station(r);
    // Only fc0 survives, and it keeps the full 1920 x 1080 picture because its meta exchange
    // failed.
    EXPECT_EQ(phantom_refresh_clips(), 1);
    const PhantomClipDetails d = details_of(0);
    EXPECT_EQ(d.viewWidth, 1920);
    EXPECT_EQ(d.viewHeight, 1080);
    // fc1 is never requested, so its out-of-step answer is never parsed as a take.
    EXPECT_EQ(station.commands().back(), "get fc0.meta");
}

// A zero take count still fills the summary, and no take is requested.
TEST(Catalogue, EmptyMagazineStillHasSummary) {
    FakeStation station(summary("0"));
    EXPECT_EQ(phantom_refresh_clips(), 0);
    PhantomStationInfo s{};
    ASSERT_EQ(phantom_get_station_info(&s), 0);
    EXPECT_STREQ(s.model, "Phantom CineStation IV");
    EXPECT_EQ(s.takes, 0);
    // Only the six summary queries are sent.
    EXPECT_EQ(station.commands().size(), 6u);
}

// A failing or unreadable summary field zeroes or empties just that field and leaves the others as
// read.
TEST(Catalogue, SummaryFieldsAreIndependent) {
    Replies r = summary("0");
    r["get info.serial"] = {"ERR: not available\n"};
    r["get mag.id"] = {"magazine : none\n"};  // key missing
    r["get info.model"] = {"model : \"" + std::string(100, 'M') + "\"\n"};
    FakeStation station(r);
    EXPECT_EQ(phantom_refresh_clips(), 0);
    EXPECT_EQ(g_station.serial, 0);
    EXPECT_STREQ(g_station.magId, "");
    // The 100-character model is cut to 63 characters rather than overrunning the field.
    EXPECT_EQ(std::string(g_station.model), std::string(63, 'M'));  // truncated
    EXPECT_EQ(g_station.magSize, 536870912LL);
    EXPECT_EQ(g_station.magUsed, 134217728LL);
}

// A negative count is stored as received, but the loop requests no take.
TEST(Catalogue, NegativeTakeCountReadsNoTakes) {
    FakeStation station(summary("-3"));
    EXPECT_EQ(phantom_refresh_clips(), 0);
    EXPECT_EQ(g_station.takes, -3);
    EXPECT_EQ(station.commands().size(), 6u);
}

// The take loop stops at 10000 requests here even though the claimed count is far larger. Each
// "ERR" take is skipped rather than ending the listing.
TEST(Catalogue, AbsurdTakeCountIsNotReadToTheEnd) {
    // Every take answers "ERR" at once; the count alone must not keep the refresh busy.
    FakeStation station(summary("2147483647"));
    EXPECT_EQ(phantom_refresh_clips(), 0);
    EXPECT_EQ(g_station.takes, 2147483647);
    EXPECT_EQ(station.commands().size(), 6u + 10000u);
}

// The first block fills the catalogue, and the fake is destroyed when the block ends.
TEST(Catalogue, UnreachableStationEmptiesEverything) {
    {
        Replies r = summary("1");
        r["get fc0"] = {take_reply("fc0", {})};
        FakeStation station(r);
        ASSERT_EQ(phantom_refresh_clips(), 1);
    }
    set_station_ip(testsupport::next_loopback_address().c_str());  // nothing listens there
    // Asking for the count when no station is reachable drops the take listed by the earlier
    // refresh.
    EXPECT_EQ(phantom_get_clip_count(), 0);
    EXPECT_TRUE(g_realClips.empty());
    PhantomStationInfo s;
    // The byte pattern makes any field the call failed to write stand out.
    std::memset(&s, 0x5a, sizeof s);
    ASSERT_EQ(phantom_get_station_info(&s), 0);
    EXPECT_STREQ(s.model, "");
    EXPECT_STREQ(s.magId, "");
    EXPECT_EQ(s.serial, 0);
    EXPECT_EQ(s.magSize, 0);
    EXPECT_EQ(s.magUsed, 0);
    EXPECT_EQ(s.takes, 0);
}

TEST(Catalogue, CopyOutRejectsBadArguments) {
    Replies r = summary("1");
    r["get fc0"] = {take_reply("fc0", {})};
    FakeStation station(r);
    ASSERT_EQ(phantom_refresh_clips(), 1);
    PhantomClipInfo info;
    PhantomClipDetails details;
    std::memset(&info, 0x5a, sizeof info);
    std::memset(&details, 0x5a, sizeof details);
    // -1, one past the last take, and a far index are all rejected.
    for (const int index : {-1, 1, 1000}) {
        EXPECT_EQ(phantom_get_clip_info(index, &info), -1) << index;
        EXPECT_EQ(phantom_get_clip_details(index, &details), -1) << index;
    }
    // Both records still hold the fill pattern, so rejected calls wrote nothing.
    EXPECT_EQ(info.index, 0x5a5a5a5a);  // nothing written
    EXPECT_EQ(details.serial, 0x5a5a5a5a);
    EXPECT_EQ(phantom_get_clip_info(0, nullptr), -1);
    EXPECT_EQ(phantom_get_clip_details(0, nullptr), -1);
    EXPECT_EQ(phantom_get_station_info(nullptr), -1);
}

}  // namespace

namespace {

// A station answering each take just in time, for thousands of takes, cannot hold the
// catalogue read past its overall deadline; the read says how far it got.
TEST(Catalogue, SlowStationMeetsTheWholeReadDeadline) {
    // The server answers summary queries from the script. Bare "get fcN" requests answer after 100
    // ms, with command.substr(4) giving "fcN". Anything else, ".meta" included, gets "ERR".
    const Replies fixed = summary("10000");
    linktest::ScriptServer server(
        testsupport::next_loopback_address(), kPh16Port, [&](const std::string& command) {
            const auto it = fixed.find(command);
            if (it != fixed.end()) return it->second;
            if (command.rfind("get fc", 0) == 0 && command.find('.') == std::string::npos) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return ScriptReply{take_reply(command.substr(4), {})};
            }
            return ScriptReply{"ERR: unknown path\n"};
        });
    ASSERT_TRUE(server.ok());
    set_station_ip(server.address().c_str());
    // The deadline is process-wide, so it is saved here and put back at 383 before any expectation
    // can end the test.
    const auto before = catalogue_deadline();
    set_catalogue_deadline(std::chrono::milliseconds(1000));
    const auto started = std::chrono::steady_clock::now();
    const reelbay::RefreshResult r = reelbay::refresh_catalogue();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    set_catalogue_deadline(before);

    // Three seconds leaves slack above the one-second deadline while still catching a read that
    // ran for all 10000 takes.
    EXPECT_LT(seconds, 3.0);
    const CatalogueDeadlineHit hit = last_catalogue_deadline_hit();
    EXPECT_EQ(hit.takesClaimed, 10000);
    // At 100 ms per take, one second allows about ten takes; the bounds leave room for scheduling
    // jitter.
    EXPECT_GE(hit.takesRead, 3);
    EXPECT_LE(hit.takesRead, 11);
    // The refresh result reports the partial listing that was kept, not zero.
    EXPECT_EQ(r.takes, hit.takesRead);  // what was read stays listed
    EXPECT_EQ(r.tooSlow, "the station answered too slowly: read " +
                             std::to_string(hit.takesRead) + " of 10000 takes in 1 s");

    // A station answering in time leaves no such note.
    linktest::FakeStation quick(summary("0"));
    set_station_ip(quick.address().c_str());
    EXPECT_EQ(reelbay::refresh_catalogue().tooSlow, "");
}

}  // namespace
