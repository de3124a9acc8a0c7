// The data port end to end: "attach" pairing, "img" frames byte-equal to the scene,
// "time" records the client reads back as trigger + frame / rate, and request checking.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cmath>
#include <future>

#include "config_file.h"
#include "link/station_state.h"
#include "scene.h"
#include "station/station_client.h"
#include "support/station_process.h"
#include "take_definition.h"
#include "transfer/frame_time.h"

namespace {

using stationtest::DataSession;
using stationtest::Fd;

// Fixture: one station process serves every test in the suite, and each test gets its own freshly
// attached DataSession in SetUp before its body runs.
class StationDataPort : public ::testing::Test {
  protected:
    // The station is created once for the whole suite and deleted in TearDownTestSuite, so all
    // tests here share one process and its address.
    static void SetUpTestSuite() { station_ = new testsupport::StationProcess(); }
    static void TearDownTestSuite() {
        delete station_;
        station_ = nullptr;
    }
    void SetUp() override {
        // An ASSERT in SetUp stops the test before its body when the station never reported ready,
        // and prints the station's error text.
        ASSERT_TRUE(station_->ready()) << station_->error();
        // Opens and pairs the command and data connections. Every img and time request below needs
        // this pairing, since an unattached command connection is refused; on failure the attach
        // reply is printed.
        ASSERT_TRUE(session_.open(addr())) << session_.attachReply;
        // Bounds each read on the data socket, so a short payload fails the test instead of
        // hanging it.
        stationtest::set_receive_timeout(session_.data.get(), 10000);
    }
    static const std::string& addr() { return station_->address(); }
    static testsupport::StationProcess* station_;
    // The expected takes. The tests compare the station's output with this spec, so it must match
    // what a station started without --config serves.
    const station::StationSpec spec_ = station::default_station_spec();
    DataSession session_;
};
testsupport::StationProcess* StationDataPort::station_ = nullptr;

// Builds an img request that is always P10 from mag. For example, img(0, -20, 1) gives "img
// {cine:0, start:-20, cnt:1, fmt:P10, from:mag}".
std::string img(int cine, int64_t start, int64_t cnt) {
    return "img {cine:" + std::to_string(cine) + ", start:" + std::to_string(start) +
           ", cnt:" + std::to_string(cnt) + ", fmt:P10, from:mag}";
}

// Same shape as img() but for the time request, which carries no fmt field.
std::string time_request(int cine, int64_t start, int64_t cnt) {
    return "time {cine:" + std::to_string(cine) + ", start:" + std::to_string(start) +
           ", cnt:" + std::to_string(cnt) + ", from:mag}";
}

TEST_F(StationDataPort, ImgSendsExactlyTheSceneFrames) {
    // Frame numbers count from the trigger, so start can be negative. take indexes spec_.takes and
    // cine in the request.
    struct Case {
        int take;
        int64_t start, cnt;
    } cases[] = {
        {0, -20, 1},    // first frame, before the trigger
        {0, 99, 1},     // last frame
        {1, -1, 3},     // width 1278: rows start inside 5-byte groups
        {2, 0, 2},      // monochrome
        {3, 89, 1},     // anamorphic, last frame
        {4, 2990, 10},  // the long take, up to its end
        {5, 0, 1},      // a take that starts at the trigger
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("take " + std::to_string(c.take) + " start " + std::to_string(c.start));
        const station::TakeSpec& take = spec_.takes[size_t(c.take)];
        const std::string reply = session_.command(img(c.take, c.start, c.cnt));
        // rfind("Ok!", 0) == 0 holds only when the reply begins with "Ok!".
        ASSERT_EQ(reply.rfind("Ok!", 0), 0u) << reply;
        const uint64_t frameBytes = take.frame_bytes();
        // Asks for exactly frameBytes * cnt bytes. Together with the data_idle check below, this
        // shows the station sent neither fewer bytes nor more.
        const std::vector<uint8_t> got = session_.payload(frameBytes * uint64_t(c.cnt));
        ASSERT_EQ(got.size(), frameBytes * uint64_t(c.cnt));
        // The expected frames are rendered from the same TakeSpec, so the check is byte equality
        // with the station's output.
        const station::Scene scene(take);
        std::vector<uint8_t> want(frameBytes);
        for (int64_t i = 0; i < c.cnt; ++i) {
            scene.render_p10(c.start + i, want.data());
            // Frame i is expected at offset i * frameBytes, so frames must arrive in request order
            // with nothing between them.
            EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + i * frameBytes))
                << "frame " << c.start + i;
        }
        EXPECT_TRUE(session_.data_idle()) << "bytes beyond the payload";
    }
}

TEST_F(StationDataPort, CoreTcpReadGetsTheSceneFrame) {
    // The same through the client's own frame read on its own session.
    set_station_ip(addr().c_str());
    Session s;
    ASSERT_TRUE(session_open(s));
    const station::TakeSpec& take = spec_.takes[1];
    std::vector<uint8_t> got(take.frame_bytes()), want(take.frame_bytes());
    // Take 1 is the 1278-wide take, whose rows start inside 5-byte groups. Frame -5 lies before
    // the trigger.
    ASSERT_TRUE(tcp_read_frames(s, 1, -5, 1, got.data(), got.size()));
    // render_frame_p10 is used here instead of Scene; both paths must yield the same bytes the
    // station sends.
    station::render_frame_p10(take, -5, want.data());
    EXPECT_EQ(got, want);
}

TEST_F(StationDataPort, BadRequestsAreRefusedWithoutPayload) {
    const char* requests[] = {
        "img {cine:9, start:0, cnt:1, fmt:P10, from:mag}",    // no such take
        "img {cine:0, start:-21, cnt:1, fmt:P10, from:mag}",  // before the first frame
        "img {cine:0, start:100, cnt:1, fmt:P10, from:mag}",  // after the last frame
        "img {cine:0, start:98, cnt:3, fmt:P10, from:mag}",   // runs past the end
        "img {cine:0, start:0, cnt:0, fmt:P10, from:mag}",    // nothing asked
        "img {cine:0, start:0, cnt:-4, fmt:P10, from:mag}",   // negative count
        "img {cine:0, start:0, cnt:4000000000000, fmt:P10, from:mag}",
        "img {cine:0, start:0, cnt:99999999999999999999, fmt:P10, from:mag}",
        "img {cine:0, start:0, cnt:1, fmt:P12, from:mag}",  // other format
        "img {cine:0, start:0, cnt:1, fmt:P10, from:ram}",  // other source
        "img {cine:0, start:zero, cnt:1}",                  // not a number
        "img {cine:0, cnt:1}",                              // start missing
        "img {cine:0x1, start:0, cnt:1}",
        "time {cine:4, start:-500, cnt:3501, from:mag}",  // one past the end
        "time {cine:7, start:0, cnt:1, from:mag}",
        "time {cine:4, start:0, cnt:0, from:mag}",
        "ximg {cine:0, start:0, cnt:1, fmt:P10, from:mag, dest:001c42ab0f9e}",  // no --iface
        "ximg {cine:0, start:0, cnt:1, fmt:P10, from:mag, dest:zz1c42ab0f9e}",
        "ximg {cine:0, start:0, cnt:1, fmt:P10, from:mag}",
    };
    // Each request must get an ERR reply and leave the data connection empty. Checking after every
    // request blames any stray payload on the request that caused it.
    for (const char* r : requests) {
        const std::string reply = session_.command(r);
        EXPECT_EQ(reply.rfind("ERR", 0), 0u) << r << " -> " << reply;
        EXPECT_TRUE(session_.data_idle()) << r;
    }
    // The session still works.
    ASSERT_EQ(session_.command(img(5, 63, 1)).rfind("Ok!", 0), 0u);
    // After all the refusals, a valid request still returns a full frame, so an error does not end
    // the session.
    EXPECT_EQ(session_.payload(spec_.takes[5].frame_bytes()).size(), spec_.takes[5].frame_bytes());
}

TEST_F(StationDataPort, RequestsNeedAnAttachedDataConnection) {
    Fd cmd(tcp_connect(addr().c_str(), kPh16Port, 5));
    // On a command connection that never sent attach, both img and time are refused.
    for (const std::string& r : {img(0, 0, 1), time_request(0, 0, 1)}) {
        std::string reply;
        ASSERT_TRUE(ph16_command(cmd.get(), r, reply));
        EXPECT_EQ(reply.rfind("ERR", 0), 0u) << reply;
    }
}

TEST_F(StationDataPort, AttachWaitsForADataConnectionNotYetAccepted) {
    // Reserve a local port, name it in "attach", and only then connect from it.
    Fd data(socket(AF_INET, SOCK_STREAM, 0));
    // A zero-initialised address makes bind take any local address and let the system pick the
    // port, which local_port then reads back.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Binding before connecting fixes the source port, so attach can name it while no data
    // connection exists yet.
    ASSERT_EQ(bind(data.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    const uint16_t port = stationtest::local_port(data.get());
    Fd cmd(tcp_connect(addr().c_str(), kPh16Port, 10));
    // attach runs on another thread because its reply only comes once the named connection
    // arrives. On this thread it would block before the connect below could happen.
    auto reply = std::async(std::launch::async, [&] {
        std::string r;
        ph16_command(cmd.get(), "attach {port:" + std::to_string(port) + "}", r);
        return r;
    });
    // The pause lets attach reach the station first, so the test covers the order where the
    // command precedes the connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sockaddr_in station{};
    station.sin_family = AF_INET;
    station.sin_port = htons(kDataPort);
    inet_pton(AF_INET, addr().c_str(), &station.sin_addr);
    ASSERT_EQ(connect(data.get(), reinterpret_cast<sockaddr*>(&station), sizeof station), 0);
    // get() waits for the attach thread; the reply must be Ok! now that the named connection
    // exists.
    EXPECT_EQ(reply.get().rfind("Ok!", 0), 0u);
}

TEST_F(StationDataPort, AttachRefusesUnknownOrBadPorts) {
    // Port 0, port 70000, a non-number, a missing field, and a port already paired with the
    // fixture's session must all be refused.
    Fd cmd(tcp_connect(addr().c_str(), kPh16Port, 10));
    // The data connection's own port is taken already by the fixture's session.
    for (const std::string& line :
         {std::string("attach {port:1}"), std::string("attach {port:0}"),
          std::string("attach {port:70000}"), std::string("attach {port:x}"), std::string("attach"),
          "attach {port:" + std::to_string(stationtest::local_port(session_.data.get())) + "}"}) {
        std::string reply;
        ASSERT_TRUE(ph16_command(cmd.get(), line, reply)) << line;
        EXPECT_EQ(reply.rfind("ERR", 0), 0u) << line << " -> " << reply;
    }
}

// Time records through the client's conversion: trigger + frame / rate, the exposure.
void check_times(DataSession& session, const station::TakeSpec& take, int take_number,
                 int64_t start, int64_t cnt, int recordSize) {
    const std::string reply = session.command(time_request(take_number, start, cnt));
    ASSERT_EQ(reply.rfind("Ok!", 0), 0u) << reply;
    // time_reply_record_size reads the record size the reply announces for cnt records. It must
    // equal the size the caller expects.
    ASSERT_EQ(time_reply_record_size(reply, cnt), recordSize) << reply;
    // The payload is cnt * recordSize bytes. For example, 3500 records of 12 bytes come to 42000
    // bytes.
    const std::vector<uint8_t> data = session.payload(uint64_t(cnt) * uint64_t(recordSize));
    ASSERT_EQ(data.size(), uint64_t(cnt) * uint64_t(recordSize));
    std::vector<FrameTime> times;
    // The year base for converting the records is derived from the take's trigger seconds, the
    // same as the client does.
    const uint32_t year = trigger_year_start(static_cast<uint32_t>(take.triggerSecs));
    convert_time_records(data.data(), size_t(cnt), recordSize, year, times);
    ASSERT_EQ(times.size(), size_t(cnt));
    for (int64_t i = 0; i < cnt; ++i) {
        // Expected time is trigger seconds, plus the microsecond fraction, plus frame / rate. For
        // example, at rate 1000, frame -500 lies 0.5 s before the trigger.
        const long double wanted = take.triggerSecs + take.triggerFracUs / 1e6L +
                                   static_cast<long double>(start + i) / take.rate;
        // frac is a binary fraction of a second over 2^32, so 2147483648 stands for half a second.
        const long double got = times[size_t(i)].secs + times[size_t(i)].frac / 4294967296.0L;
        // 8-byte records get a coarser tolerance of 1.1e-6 s; the larger sizes must agree within
        // 1e-8 s.
        ASSERT_NEAR(double(got - wanted), 0.0, recordSize == 8 ? 1.1e-6 : 1e-8)
            << "frame " << start + i;
        // Exposure is also a fraction of a second over 2^32. Scaling by 1e9 / 2^32 gives
        // nanoseconds, which must be within 1 ns of exposureNs.
        ASSERT_NEAR(times[size_t(i)].exposure * 1e9 / 4294967296.0, double(take.exposureNs), 1.0);
    }
    EXPECT_TRUE(session.data_idle());
}

TEST_F(StationDataPort, TimeRecordsFollowTriggerAndRate) {
    // The long take in one request (3500 records) and a few frames of others.
    check_times(session_, spec_.takes[4], 4, -500, 3500, 12);
    // Take 0 runs from -20 to 99, so these 120 records are the entire take.
    check_times(session_, spec_.takes[0], 0, -20, 120, 12);
    check_times(session_, spec_.takes[2], 2, 150, 50, 12);
}

TEST(StationDataPortRecordSize, SelectableOnTheCommandLineAndPerTake) {
    // Take A sets its own frame range and rate. Take B sets its own record size, a fractional rate
    // and a trigger fraction just under one second.
    const std::string config = testsupport::write_temp_file(
        "sizes.conf",
        "[take]\nname = A\nres = 64 x 32\nfirstfr = -3\nlastfr = 40\nrate = 3000\n"
        "[take]\nname = B\nres = 64 x 32\ntime-record-size = 28\nrate = 1234.5\n"
        "trigtime.frac = 999999\n");
    // The command-line size applies to take A, while take B keeps its own 28 in every pass.
    for (const int size : {8, 12, 28}) {
        // The middle element carries the command-line arguments for the station.
        testsupport::StationProcess st(
            {"", {"--config", config, "--time-record-size", std::to_string(size)}, ""});
        ASSERT_TRUE(st.ready()) << st.error();
        DataSession s;
        ASSERT_TRUE(s.open(st.address()));
        station::StationSpec spec;
        std::string error;
        // The expected times come from the same file the station read, so both sides use identical
        // takes.
        ASSERT_TRUE(station::load_station_config(config, spec, error)) << error;
        // Frames -3 through 40 are 44 records, all of take A.
        check_times(s, spec.takes[0], 0, -3, 44, size);
        // This relies on take B, which has no firstfr or lastfr, holding frames 0 through 99.
        check_times(s, spec.takes[1], 1, 0, 100, 28);  // the take's own size wins
    }
}

TEST(StationDataPortRateLimit, LimitedStationStillSendsExactFrames) {
    testsupport::StationProcess st({"", {"--rate-limit", "40"}, ""});
    ASSERT_TRUE(st.ready()) << st.error();
    DataSession s;
    ASSERT_TRUE(s.open(st.address()));
    // A copy of default take 5; the limited station is started without --config.
    const station::TakeSpec take = station::default_station_spec().takes[5];
    ASSERT_EQ(s.command(img(5, 10, 3)).rfind("Ok!", 0), 0u);
    const std::vector<uint8_t> got = s.payload(3 * take.frame_bytes());
    std::vector<uint8_t> want(take.frame_bytes());
    // Only the last of the three frames, frame 12, is rendered and compared, at offset 2 *
    // frame_bytes.
    station::render_frame_p10(take, 12, want.data());
    ASSERT_EQ(got.size(), 3 * take.frame_bytes());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + 2 * take.frame_bytes()));
}

}  // namespace
