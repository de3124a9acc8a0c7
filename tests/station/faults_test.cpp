// Each of the station's fault knobs does what it says, and only that.
#include <gtest/gtest.h>

#include "station/station_client.h"
#include "support/station_process.h"
#include "take_definition.h"
#include "transfer/frame_time.h"

namespace {

using stationtest::ask;
using stationtest::DataSession;
using stationtest::Fd;
using testsupport::StationProcess;

// Turns each fault into its own "--fault" pair; for example, {"a", "b"} gives "--fault a --fault
// b". The StationProcess is returned by value, so each test owns its process.
StationProcess start_with(std::vector<std::string> faults) {
    std::vector<std::string> args;
    for (auto& f : faults) {
        args.push_back("--fault");
        args.push_back(f);
    }
    return StationProcess({"", args, ""});
}

// The expected takes; faults must not change them.
const station::StationSpec kSpec = station::default_station_spec();

// Only the two listed paths answer ERR. The same leaf on another take, and a sibling leaf on the
// same take, answer normally.
TEST(StationFaults, ErrOnChosenPathsOnly) {
    StationProcess st = start_with({"err-path=fc1.adj.wbred", "err-path=mag.takes"});
    ASSERT_TRUE(st.ready()) << st.error();
    EXPECT_EQ(ask(st.address(), "get fc1.adj.wbred").rfind("ERR", 0), 0u);
    EXPECT_EQ(ask(st.address(), "get mag.takes").rfind("ERR", 0), 0u);
    EXPECT_EQ(ask(st.address(), "get fc0.adj.wbred"), "wbred : 1.42\n");
    EXPECT_EQ(ask(st.address(), "get fc1.adj.wbblue"), "wbblue : 1.92\n");
}

TEST(StationFaults, TakeWithoutStr) {
    // no-str=2 drops STR only from take 2's listing, not from its neighbours and not from its
    // leaves.
    StationProcess st = start_with({"no-str=2"});
    ASSERT_TRUE(st.ready()) << st.error();
    EXPECT_EQ(ask(st.address(), "get fc2").find("STR"), std::string::npos);
    EXPECT_NE(ask(st.address(), "get fc1").find("STR"), std::string::npos);
    EXPECT_NE(ask(st.address(), "get fc3").find("STR"), std::string::npos);
    // Its settings are still there.
    EXPECT_EQ(ask(st.address(), "get fc2.info.cfa"), "cfa : 0\n");
}

TEST(StationFaults, CloseMidLineOnAChosenCommand) {
    // "get fc3" matches exactly, while the trailing * lets "get fc5.adj*" cover any command that
    // starts that way.
    StationProcess st = start_with({"close-on=get fc3", "close-on=get fc5.adj*"});
    ASSERT_TRUE(st.ready()) << st.error();
    // A new connection is used for each command because each faulting command ends the connection
    // it arrives on.
    for (const char* command : {"get fc3", "get fc5.adj.wbred"}) {
        Fd s(tcp_connect(st.address().c_str(), kPh16Port, 5));
        std::string reply;
        // A normal exchange first proves the connection works before the fault hits.
        EXPECT_EQ(get_leaf(s.get(), "mag.takes"), std::to_string(kSpec.takes.size()));
        // Half a line and no LF: the exchange fails, the connection is gone.
        EXPECT_FALSE(ph16_command(s.get(), command, reply)) << command;
        // Once the station has closed mid-line, any further command on that connection fails too.
        EXPECT_FALSE(ph16_command(s.get(), "get mag.takes", reply));
    }
    // fc30 gets ERR instead of a close, since close-on needs an exact match there.
    EXPECT_EQ(ask(st.address(), "get fc30").rfind("ERR", 0), 0u);  // exact match only
    EXPECT_NE(ask(st.address(), "get fc4").find("STR"), std::string::npos);
}

TEST(StationFaults, SilentStationAcceptsButNeverAnswers) {
    StationProcess st = start_with({"silent=1"});
    ASSERT_TRUE(st.ready()) << st.error();
    // The connection is accepted, but the command fails with nothing received.
    Fd s(tcp_connect(st.address().c_str(), kPh16Port, 1));
    ASSERT_TRUE(s.valid());
    std::string reply;
    EXPECT_FALSE(ph16_command(s.get(), "get mag.takes", reply));
    EXPECT_TRUE(reply.empty());
    Fd data(tcp_connect(st.address().c_str(), kDataPort, 1));
    EXPECT_TRUE(data.valid());
}

// Replies in tiny pieces, or with CR LF line ends, read exactly as the plain ones.
TEST(StationFaults, SplitAndCrLfRepliesReadTheSame) {
    // A fault-free reference station; every faulted reply must equal its reply byte for byte.
    StationProcess plain;
    ASSERT_TRUE(plain.ready()) << plain.error();
    // These cover split replies with three piece settings, and CR LF line ends.
    for (const char* fault : {"split=1", "split=3", "split=7", "crlf=1"}) {
        StationProcess st = start_with({fault});
        ASSERT_TRUE(st.ready()) << st.error();
        for (const char* command : {"get fc0", "get fc3.meta", "get fc1.adj.tone", "get mag.id"}) {
            std::string reply = ask(st.address(), command);
            EXPECT_EQ(reply, ask(plain.address(), command)) << fault << " " << command;
        }
        // The data path must keep working under each of these faults as well.
        DataSession s;
        ASSERT_TRUE(s.open(st.address())) << fault;
        ASSERT_EQ(s.command("img {cine:5, start:3, cnt:1, fmt:P10, from:mag}").rfind("Ok!", 0), 0u);
        EXPECT_EQ(s.payload(kSpec.takes[5].frame_bytes()).size(), kSpec.takes[5].frame_bytes());
    }
}

TEST(StationFaults, ImgErrForChosenFrames) {
    // img-err=7 refuses frame 7 in any take, while 1:-3 refuses frame -3 only in take 1. A range
    // that contains frame 7 is refused as a whole.
    StationProcess st = start_with({"img-err=7", "img-err=1:-3"});
    ASSERT_TRUE(st.ready()) << st.error();
    DataSession s;
    ASSERT_TRUE(s.open(st.address()));
    struct Case {
        int take;
        int64_t start, cnt;
        bool refused;
    } cases[] = {
        {0, 7, 1, true},   {5, 7, 1, true},   {5, 0, 10, true},  // any take, in a range
        {5, 6, 1, false},  {5, 8, 1, false},  {1, -3, 1, true},  // take 1 only
        {0, -3, 1, false}, {1, -2, 1, false},
    };
    for (const auto& c : cases) {
        const std::string reply =
            s.command("img {cine:" + std::to_string(c.take) + ", start:" + std::to_string(c.start) +
                      ", cnt:" + std::to_string(c.cnt) + ", fmt:P10, from:mag}");
        SCOPED_TRACE(reply);
        const uint64_t bytes = kSpec.takes[size_t(c.take)].frame_bytes() * uint64_t(c.cnt);
        if (c.refused) {
            EXPECT_EQ(reply.rfind("ERR", 0), 0u);
        } else {
            ASSERT_EQ(reply.rfind("Ok!", 0), 0u);
            EXPECT_EQ(s.payload(bytes).size(), bytes);
        }
        // Refused or not, no bytes beyond the expected payload may be left on the data connection.
        EXPECT_TRUE(s.data_idle());
    }
}

TEST(StationFaults, DataConnectionClosedAfterNBytes) {
    StationProcess st = start_with({"data-close-after=100000"});
    ASSERT_TRUE(st.ready()) << st.error();
    DataSession s;
    ASSERT_TRUE(s.open(st.address()));
    stationtest::set_receive_timeout(s.data.get(), 10000);
    ASSERT_EQ(s.command("img {cine:0, start:0, cnt:1, fmt:P10, from:mag}").rfind("Ok!", 0), 0u);
    // Asks for far more than the 100000 bytes the fault allows, and receives exactly 100000 before
    // end of stream.
    EXPECT_EQ(s.payload(1280000).size(), 100000u);  // then end of stream
    // The command connection stays, the data connection is gone.
    EXPECT_EQ(s.command("img {cine:0, start:1, cnt:1, fmt:P10, from:mag}").rfind("ERR", 0), 0u);
}

TEST(StationFaults, StalledDataConnectionStaysOpenAndSilent) {
    StationProcess st = start_with({"data-stall-after=5000"});
    ASSERT_TRUE(st.ready()) << st.error();
    DataSession s;
    ASSERT_TRUE(s.open(st.address()));
    // A short receive timeout lets the stall show up quickly as a timeout.
    stationtest::set_receive_timeout(s.data.get(), 1000);
    ASSERT_EQ(s.command("img {cine:0, start:0, cnt:1, fmt:P10, from:mag}").rfind("Ok!", 0), 0u);
    // The bytes stop at 5000 but the socket stays open, so payload returns after its read times
    // out.
    EXPECT_EQ(s.payload(1280000).size(), 5000u);
    // No end of stream: the receive timed out instead.
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << strerror(errno);
}

TEST(StationFaults, TimeRepliesThatCannotBeUsed) {
    struct Case {
        const char* fault;
        bool refused;
        int64_t announcedCnt;
        int announcedSize;
    } cases[] = {
        {"time-err=1", true, 0, 0},
        {"time-wrong-cnt=1", false, 11, 12},
        {"time-small-size=4", false, 10, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        StationProcess st = start_with({c.fault});
        ASSERT_TRUE(st.ready()) << st.error();
        DataSession s;
        ASSERT_TRUE(s.open(st.address()));
        const std::string reply = s.command("time {cine:0, start:0, cnt:10, from:mag}");
        // The client must reject every one of these replies; time_reply_record_size returns 0 even
        // when the reply says Ok!.
        EXPECT_EQ(time_reply_record_size(reply, 10), 0) << reply;
        if (c.refused) {
            EXPECT_EQ(reply.rfind("ERR", 0), 0u);
            EXPECT_TRUE(s.data_idle());
            continue;
        }
        ASSERT_EQ(reply.rfind("Ok!", 0), 0u);
        // The wrong-count fault announces 11 records for a 10-record request; the small-size fault
        // announces records of 4 bytes.
        EXPECT_EQ(std::atoll(ph16_value(reply, "cnt").c_str()), c.announcedCnt);
        EXPECT_EQ(std::atoi(ph16_value(reply, "size").c_str()), c.announcedSize);
        // Exactly the announced bytes follow.
        const uint64_t bytes = uint64_t(c.announcedCnt) * uint64_t(c.announcedSize);
        // Even an unusable reply is followed by exactly cnt * size bytes, so the data connection
        // stays in step.
        EXPECT_EQ(s.payload(bytes).size(), bytes);
        EXPECT_TRUE(s.data_idle());
    }
}

TEST(StationFaults, AttachRefused) {
    StationProcess st = start_with({"attach-err=1"});
    ASSERT_TRUE(st.ready()) << st.error();
    DataSession s;
    // With attach refused, open fails and keeps the ERR reply in attachReply.
    EXPECT_FALSE(s.open(st.address()));
    EXPECT_EQ(s.attachReply.rfind("ERR", 0), 0u) << s.attachReply;
}

}  // namespace
