// Serving a folder of .cine files: the catalogue, frames and frame times come from the
// files; unreadable files are left out; a download from it reproduces the file's frames.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "PhantomBridge.h"
#include "cine/reader.h"
#include "cine/writer.h"
#include "link/station_state.h"
#include "scene.h"
#include "station/station_client.h"
#include "support/station_process.h"
#include "transfer/frame_time.h"

namespace {

using stationtest::DataSession;

struct WrittenTake {
    std::string path;
    cine::Setup setup;
    uint32_t triggerSecs = 0, triggerFrac = 0;
    bool withTimes = false;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> secs, fracs, exposures;
};

// Writes a take drawn by the scene, with irregular camera times when withTimes.
WrittenTake write_take(const std::string& path, const station::TakeSpec& take, bool withTimes) {
    // Fills the setup from the TakeSpec, opens the writer for imageCount frames starting at
    // firstImage, then renders and appends every frame in order, keeping a copy of each frame,
    // time and exposure so the tests can compare what the station serves against what was written.
    WrittenTake w;
    w.path = path;
    w.withTimes = withTimes;
    cine::Setup& s = w.setup;
    s.width = take.width;
    s.height = take.height;
    s.frameRate = take.rate;
    s.exposureNs = static_cast<uint32_t>(take.exposureNs);
    s.cfa = static_cast<uint32_t>(take.cfa);
    s.serial = 4242;
    s.wbRed = 1.5f;
    s.wbBlue = 1.25f;
    s.gamma = 2.2f;
    s.takeName = take.name;
    s.cameraModel = "Phantom Archive";
    s.firstImage = static_cast<int32_t>(take.firstFrame);
    s.imageCount = static_cast<uint32_t>(take.frame_count());
    w.triggerSecs = static_cast<uint32_t>(take.triggerSecs);
    // The station reports this as trigtime.frac 250000 (µs), as ServesTheReadableFiles checks.
    w.triggerFrac = 0x40000000u;  // a quarter second
    cine::Writer writer;
    // For b.cine (withTimes false) the tests expect times derived from the trigger and the rate
    // instead of the recorded ones.
    EXPECT_TRUE(writer.open(path, s, s.firstImage, s.imageCount, w.triggerSecs, w.triggerFrac,
                            withTimes, withTimes));
    const station::Scene scene(take);
    // Both ends are inclusive: take a runs from -5 to 20, which is 26 frames and matches
    // imageCount from frame_count().
    for (int64_t f = take.firstFrame; f <= take.lastFrame; ++f) {
        std::vector<uint8_t> frame(take.frame_bytes());
        scene.render_p10(f, frame.data());
        // Camera times that no rate would give: one frame every 1.5 ms, plus a wobble.
        const uint64_t frac = uint64_t{w.triggerFrac} +
                              static_cast<uint64_t>((f - take.firstFrame) * 6442451) +
                              static_cast<uint64_t>((f * f) % 7) * 1000;
        // The fraction can pass 2^32, so its high bits carry into the seconds and only the low 32
        // bits are kept. 6442451 / 2^32 is about 1.5 ms, so from a start of 0.25 s it takes about
        // 500 frames to carry; the 26-frame take here never does.
        const uint32_t secs = w.triggerSecs + static_cast<uint32_t>(frac >> 32);
        // 429497 is about 1e-4 × 2^32, so the exposure uses the same 1/2^32-second units as the
        // fraction. f & 3 adds up to three steps of about 1 µs, and it stays 0 to 3 for negative
        // frame numbers too.
        const uint32_t exposure = 429497u + static_cast<uint32_t>(f & 3) * 4295u;  // ~100 µs
        EXPECT_TRUE(writer.append(frame.data(), secs, static_cast<uint32_t>(frac), exposure));
        // The vectors stay parallel: index i holds frame firstImage + i.
        w.frames.push_back(std::move(frame));
        w.secs.push_back(secs);
        w.fracs.push_back(static_cast<uint32_t>(frac));
        w.exposures.push_back(exposure);
    }
    EXPECT_TRUE(writer.finish());
    return w;
}

// The directory holds four .cine files and a text file, but only a.cine and b.cine are readable,
// so the station must list exactly two takes.
class StationCineFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testsupport::make_temp_dir("cinedir");
        station::TakeSpec a = station::default_station_spec().takes[4];  // 256 x 160
        a.name = "Archive Splash";
        a.firstFrame = -5;
        a.lastFrame = 20;
        takes_.push_back(write_take(dir_ + "/a.cine", a, true));
        // A default TakeSpec with only these fields changed. The rate 2500 is the one the time
        // check divides by for this take.
        station::TakeSpec b;
        b.name = "Mono";
        b.width = 66;  // not a multiple of 4
        b.height = 32;
        b.cfa = 0;
        b.firstFrame = 0;
        b.lastFrame = 9;
        b.rate = 2500;
        b.triggerSecs = 1714060000;
        takes_.push_back(write_take(dir_ + "/b.cine", b, false));
        // Not takes: a damaged file, a truncated copy, something else.
        std::ofstream(dir_ + "/c.cine") << "not a cine file at all";
        // d.cine is a.cine cut to half its length, so it must be skipped even though it starts
        // like a valid take.
        const auto bytes = std::filesystem::file_size(dir_ + "/a.cine");
        std::filesystem::copy_file(dir_ + "/a.cine", dir_ + "/d.cine");
        std::filesystem::resize_file(dir_ + "/d.cine", bytes / 2);
        std::ofstream(dir_ + "/notes.txt") << "hello";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_;
    std::vector<WrittenTake> takes_;
};

// The expected values show fc0 answering for a.cine and fc1 for b.cine. The count of 2 shows that
// c.cine, d.cine and notes.txt were left out.
TEST_F(StationCineFolder, ServesTheReadableFiles) {
    testsupport::StationProcess st({"", {"--cine-dir", dir_}, ""});
    ASSERT_TRUE(st.ready()) << st.error();
    const std::string addr = st.address();
    EXPECT_EQ(ph16_value(stationtest::ask(addr, "get mag.takes"), "takes"), "2");

    const std::string fc0 = stationtest::ask(addr, "get fc0");
    EXPECT_NE(fc0.find("STR"), std::string::npos);
    EXPECT_EQ(ph16_value(fc0, "name"), "Archive Splash");
    EXPECT_EQ(ph16_value(fc0, "res"), "256 x 160");
    EXPECT_EQ(ph16_value(fc0, "firstfr"), "-5");
    EXPECT_EQ(ph16_value(fc0, "lastfr"), "20");
    EXPECT_EQ(ph16_value(fc0, "model"), "Phantom Archive");
    EXPECT_EQ(ph16_value(fc0, "serial"), "4242");
    EXPECT_EQ(ph16_value(fc0, "secs"), std::to_string(takes_[0].triggerSecs));
    EXPECT_EQ(ph16_value(stationtest::ask(addr, "get fc0.trigtime.frac"), "frac"), "250000");
    EXPECT_EQ(ph16_value(stationtest::ask(addr, "get fc0.adj.wbred"), "wbred"), "1.5");
    EXPECT_EQ(ph16_value(stationtest::ask(addr, "get fc1.info.cfa"), "cfa"), "0");
    EXPECT_EQ(ph16_value(stationtest::ask(addr, "get fc1"), "res"), "66 x 32");

    DataSession s;
    ASSERT_TRUE(s.open(addr));
    for (size_t t = 0; t < takes_.size(); ++t) {
        const WrittenTake& w = takes_[t];
        const int64_t first = w.setup.firstImage;
        const uint64_t frameBytes = w.frames[0].size();
        // Frames as stored.
        const std::string reply =
            s.command("img {cine:" + std::to_string(t) + ", start:" + std::to_string(first + 2) +
                      ", cnt:3, fmt:P10, " + "from:mag}");
        // rfind with position 0 only matches at the start, so this checks that the reply begins
        // with "Ok!".
        ASSERT_EQ(reply.rfind("Ok!", 0), 0u) << reply;
        // Starting at first + 2 asks for frames at indexes 2, 3 and 4 of the written vector, which
        // are returned back to back.
        const std::vector<uint8_t> got = s.payload(3 * frameBytes);
        ASSERT_EQ(got.size(), 3 * frameBytes);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(std::equal(w.frames[2 + i].begin(), w.frames[2 + i].end(),
                                   got.begin() + static_cast<long>(i * frameBytes)));
        }
        // Times: the file's own when it has them, else trigger + frame / rate.
        const int64_t count = static_cast<int64_t>(w.frames.size());
        const std::string timeReply =
            s.command("time {cine:" + std::to_string(t) + ", start:" + std::to_string(first) +
                      ", cnt:" + std::to_string(count) + ", from:mag}");
        // The tests require 12-byte records here, so the payload is count × 12 bytes.
        const int size = time_reply_record_size(timeReply, count);
        ASSERT_EQ(size, 12) << timeReply;
        const std::vector<uint8_t> records = s.payload(uint64_t(count) * 12);
        std::vector<FrameTime> times;
        convert_time_records(records.data(), size_t(count), 12, trigger_year_start(w.triggerSecs),
                             times);
        ASSERT_EQ(times.size(), size_t(count));
        for (int64_t i = 0; i < count; ++i) {
            // Both sides are compared as seconds plus a 2^32 fraction in long double, so that 32
            // bits of fraction are not lost next to about 1.7e9 seconds.
            const long double got = times[i].secs + times[i].frac / 4294967296.0L;
            long double want;
            if (w.withTimes) {
                want = w.secs[i] + w.fracs[i] / 4294967296.0L;
                EXPECT_NEAR(double(times[i].exposure), double(w.exposures[i]), 1.0) << i;
            } else {
                // For take b, frame i is expected at the trigger (0.25 s past triggerSecs) plus i
                // / 2500 s; frame 9, for example, is 3.6 ms later.
                want = w.triggerSecs + w.triggerFrac / 4294967296.0L + (first + i) / 2500.0L;
            }
            // The tolerance is 2 µs.
            EXPECT_NEAR(double(got - want), 0.0, 2e-6) << "take " << t << " frame " << i;
        }
    }
}

// A full client download of take 0 (a.cine) must read back with the same numbering, frames and
// per-frame times. The output goes under dir_, so TearDown removes it.
TEST_F(StationCineFolder, DownloadRoundTripsTheFile) {
    testsupport::StationProcess st({"", {"--cine-dir", dir_}, ""});
    ASSERT_TRUE(st.ready()) << st.error();
    set_station_ip(st.address().c_str());
    // Returns the number of clips the station offers, which is the two readable files.
    ASSERT_EQ(phantom_refresh_clips(), 2);
    const std::string out = dir_ + "/out/copy.cine";
    std::filesystem::create_directories(dir_ + "/out");
    ASSERT_EQ(phantom_download_clip(0, out.c_str(), nullptr), 0);
    cine::Reader r;
    std::string error;
    ASSERT_TRUE(r.open(out, error)) << error;
    ASSERT_EQ(r.imageCount(), takes_[0].frames.size());
    EXPECT_EQ(r.firstImage(), takes_[0].setup.firstImage);
    std::vector<uint8_t> frame(r.imageSize());
    for (uint32_t i = 0; i < r.imageCount(); ++i) {
        ASSERT_TRUE(r.readFrame(i, frame.data(), error)) << error;
        EXPECT_EQ(frame, takes_[0].frames[i]) << "frame " << i;
        // Seconds must match exactly. Only the fraction passes through the coarser units of the
        // records.
        EXPECT_EQ(r.frameTime(i).secs, takes_[0].secs[i]);
        // The 12-byte records carry 1/65536 µs: the fraction comes back within a unit or so.
        EXPECT_NEAR(double(r.frameTime(i).frac), double(takes_[0].fracs[i]), 2.0);
    }
}

// With nothing usable in --cine-dir, the station names each skipped file, gives the overall reason
// and exits with status 2. The directory is removed by hand because there is no fixture.
TEST(StationCineFolderEmpty, NoReadableFileIsAClearError) {
    const std::string dir = testsupport::make_temp_dir("cineempty");
    std::ofstream(dir + "/x.cine") << "garbage";
    const stationtest::RunResult r = stationtest::run_station(
        {"--bind", testsupport::next_loopback_address(), "--cine-dir", dir});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("skipping " + dir + "/x.cine"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no readable .cine file"), std::string::npos) << r.out;
    std::filesystem::remove_all(dir);
}

}  // namespace
