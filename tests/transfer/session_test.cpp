// Data sessions and TCP frame reads against reelbay-station on loopback.
#include "transfer/session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "link/ph16.h"
#include "link/station_state.h"
#include "scene.h"
#include "support/station_process.h"
#include "take_definition.h"

namespace {

// A station of built-in takes (fc0: 1280 x 800, frames -20 ... 99) with optional knobs.
struct Station {
    // Built in the member initialiser, so the constructor body can already check readiness and
    // read the station's address.
    testsupport::StationProcess process;
    // Any args, such as "--fault" knobs, go to the station's command line. The constructor points
    // the core at the station with set_station_ip, so later session_open calls connect there until
    // another test sets a different address.
    explicit Station(std::vector<std::string> args = {})
        : process(testsupport::StationOptions{"", std::move(args), ""}) {
        EXPECT_TRUE(process.ready()) << process.error();
        set_station_ip(process.address().c_str());
    }
};

// The spec is a function-local static, built once on first use, so the returned reference stays
// valid for the whole run. Expected bytes come from it without asking the station.
const station::TakeSpec& take0() {
    static const station::StationSpec spec = station::default_station_spec();
    return spec.takes[0];
}

// Renders exactly one frame of take 0, as the station would serve it. Negative numbers such as -20
// are valid because the take starts there.
std::vector<uint8_t> station_frame(int64_t frame) {
    std::vector<uint8_t> out(take0().frame_bytes());
    station::render_frame_p10(take0(), frame, out.data());
    return out;
}

// Something listening on the command port only.
class CommandPortOnly {
  public:
    // Binds only kPh16Port on the address, so a connect to the command port succeeds while the
    // data port is refused. Nothing accepts, so connections wait in the backlog of 4. SO_REUSEADDR
    // lets the port be bound again soon after an earlier listener closed. ok_ is false if bind or
    // listen fails.
    explicit CommandPortOnly(const std::string& address) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPh16Port);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0;
    }
    ~CommandPortOnly() { close(fd_); }
    CommandPortOnly(const CommandPortOnly&) = delete;
    CommandPortOnly& operator=(const CommandPortOnly&) = delete;
    bool ok() const { return ok_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
};

// fcntl(F_GETFD) fails on a closed descriptor, so this tells whether the session code has closed
// fd.
bool is_open(int fd) {
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

TEST(SessionOpen, AttachesBothConnections) {
    Station station;
    Session session;
    ASSERT_TRUE(session_open(session));
    EXPECT_GE(session.cmdSock, 0);
    EXPECT_GE(session.dataSock, 0);
    // The data connection waits up to 60 s and has a large receive buffer.
    timeval tv{};
    socklen_t len = sizeof tv;
    ASSERT_EQ(getsockopt(session.dataSock, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 60);
    int buffer = 0;
    len = sizeof buffer;
    ASSERT_EQ(getsockopt(session.dataSock, SOL_SOCKET, SO_RCVBUF, &buffer, &len), 0);
    // The kernel may enlarge or cap SO_RCVBUF, so only a lower bound of 256 KiB is checked.
    EXPECT_GT(buffer, 256 * 1024);
}

// Each case sits in its own scope, so its station or listener and its Session are gone before the
// next case changes the global station address.
TEST(SessionOpen, Failures) {
    {
        SCOPED_TRACE("attach refused");
        Station station({"--fault", "attach-err=1"});
        Session session;
        EXPECT_FALSE(session_open(session));
    }
    {
        SCOPED_TRACE("nobody at the address");
        // Nothing listens at a fresh loopback address, so the command connect fails and cmdSock
        // stays -1.
        set_station_ip(testsupport::next_loopback_address().c_str());
        Session session;
        EXPECT_FALSE(session_open(session));
        EXPECT_EQ(session.cmdSock, -1);
    }
    {
        SCOPED_TRACE("command port answers, data port does not");
        const std::string address = testsupport::next_loopback_address();
        CommandPortOnly listener(address);
        ASSERT_TRUE(listener.ok());
        set_station_ip(address.c_str());
        // Keeping the descriptor number outside the inner scope lets the test check it after the
        // Session is destroyed.
        int cmd = -1;
        {
            Session session;
            EXPECT_FALSE(session_open(session));
            cmd = session.cmdSock;
            EXPECT_TRUE(is_open(cmd));  // kept until the session goes
            EXPECT_EQ(session.dataSock, -1);
        }
        // Destroying the Session closes the command socket it kept, even though opening failed.
        EXPECT_FALSE(is_open(cmd));
    }
}

TEST(TcpReadFrames, FramesAreTheStationsBytesInSequence) {
    Station station;
    Session session;
    ASSERT_TRUE(session_open(session));
    const uint64_t frameBytes = take0().frame_bytes();
    std::vector<uint8_t> buffer(frameBytes);
    // Negative frames, the trigger frame, the last, and back: one session, in step.
    for (int64_t frame : {-20, -5, 0, 1, 99, -20}) {
        ASSERT_TRUE(tcp_read_frames(session, 0, frame, 1, buffer.data(), frameBytes)) << frame;
        // Vector equality compares both size and every byte.
        EXPECT_TRUE(buffer == station_frame(frame)) << "frame " << frame;
    }
}

TEST(TcpReadFrames, Failures) {
    const uint64_t frameBytes = take0().frame_bytes();
    std::vector<uint8_t> buffer(frameBytes);
    {
        SCOPED_TRACE("\"img\" refused; the session stays usable");
        // The fault knob makes the station refuse frame 3. The next read of frame 4 on the same
        // session must succeed with the right bytes, so a refused request must leave nothing
        // unread on either connection.
        Station station({"--fault", "img-err=0:3"});
        Session session;
        ASSERT_TRUE(session_open(session));
        EXPECT_FALSE(tcp_read_frames(session, 0, 3, 1, buffer.data(), frameBytes));
        ASSERT_TRUE(tcp_read_frames(session, 0, 4, 1, buffer.data(), frameBytes));
        EXPECT_TRUE(buffer == station_frame(4));
    }
    {
        SCOPED_TRACE("frame outside the take");
        Station station;
        Session session;
        ASSERT_TRUE(session_open(session));
        // The take runs from -20 to 99, so 100 is one past its last frame.
        EXPECT_FALSE(tcp_read_frames(session, 0, 100, 1, buffer.data(), frameBytes));
    }
    {
        SCOPED_TRACE("data connection closed after half a frame");
        // A 1280 x 800 frame is 1280000 bytes, so 640000 is exactly half of it.
        Station station({"--fault", "data-close-after=640000"});
        Session session;
        ASSERT_TRUE(session_open(session));
        // Zeroing first means that any matching prefix must come from this read, not from an
        // earlier case's frame.
        std::fill(buffer.begin(), buffer.end(), 0);
        EXPECT_FALSE(tcp_read_frames(session, 0, 0, 1, buffer.data(), frameBytes));
        // What did arrive is in the buffer.
        const auto expected = station_frame(0);
        // Only the first 640000 bytes are compared; the rest of the buffer is not checked.
        EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 640000, buffer.begin()));
    }
    {
        SCOPED_TRACE("data connection stalls");
        Station station({"--fault", "data-stall-after=1000"});
        Session session;
        ASSERT_TRUE(session_open(session));
        // The 60 s wait is the session's; a second is enough to show a stall fails.
        timeval tv{1, 0};
        // Set after session_open so that it overrides the session's own 60 s timeout. The read
        // then fails about a second after the first 1000 bytes.
        setsockopt(session.dataSock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        EXPECT_FALSE(tcp_read_frames(session, 0, 0, 1, buffer.data(), frameBytes));
    }
}

}  // namespace
