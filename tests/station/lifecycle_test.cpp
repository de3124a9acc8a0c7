// Starting and stopping the station process: "ready" once both ports listen, a clean exit
// on SIGTERM or SIGINT whatever its connections are doing, and a clear failure when its
// address cannot be had.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "station/station_client.h"
#include "support/station_process.h"

namespace {

using stationtest::DataSession;
using stationtest::Fd;

// A station process of our own, so that its exit status can be seen.
class OwnStation {
  public:
    explicit OwnStation(std::vector<std::string> args) {
        address_ = testsupport::next_loopback_address();
        std::vector<std::string> argv = {REELBAY_STATION_BIN, "--bind", address_};
        argv.insert(argv.end(), args.begin(), args.end());
        const testsupport::PipedChild child = testsupport::spawn_piped(argv);
        if (child.pid < 0) return;
        pid_ = child.pid;
        out_ = Fd(child.outFd);
        std::string seen;
        char buf[256];
        pollfd p{out_.get(), POLLIN, 0};
        while (seen.find("ready\n") == std::string::npos && poll(&p, 1, 10000) > 0) {
            const ssize_t n = read(out_.get(), buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, size_t(n));
        }
        ready_ = seen.find("ready\n") != std::string::npos;
    }
    ~OwnStation() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

    // Sends sig and waits up to 10 s; the exit status, or -1 if it had to be killed.
    int stop_with(int sig) {
        kill(pid_, sig);
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        return -1;
    }

  private:
    std::string address_;
    pid_t pid_ = -1;
    Fd out_;
    bool ready_ = false;
};

TEST(StationLifecycle, StopsCleanlyWhateverItsConnectionsDo) {
    for (const int sig : {SIGTERM, SIGINT}) {
        OwnStation st({"--fault", "data-stall-after=1000"});
        ASSERT_TRUE(st.ready());
        // An idle command connection, a data connection never attached, a command
        // connection with half a line, and a session stalled in the middle of a frame.
        Fd idle(tcp_connect(st.address().c_str(), kPh16Port, 5));
        Fd loose(tcp_connect(st.address().c_str(), kDataPort, 5));
        Fd half(tcp_connect(st.address().c_str(), kPh16Port, 5));
        ASSERT_EQ(send(half.get(), "get mag", 7, 0), 7);
        DataSession stalled;
        ASSERT_TRUE(stalled.open(st.address()));
        ASSERT_EQ(
            stalled.command("img {cine:0, start:0, cnt:1, fmt:P10, from:mag}").rfind("Ok!", 0), 0u);
        EXPECT_EQ(stalled.payload(1000).size(), 1000u);
        EXPECT_EQ(st.stop_with(sig), 0) << "signal " << sig;
    }
}

TEST(StationLifecycle, StopsWhileAnAttachWaits) {
    OwnStation st({});
    ASSERT_TRUE(st.ready());
    Fd cmd(tcp_connect(st.address().c_str(), kPh16Port, 5));
    ASSERT_EQ(send(cmd.get(), "attach {port:1}\r\n", 17, 0), 17);
    EXPECT_EQ(st.stop_with(SIGTERM), 0);
}

TEST(StationLifecycle, SeveralStationsOnDifferentAddresses) {
    testsupport::StationProcess a, b;
    ASSERT_TRUE(a.ready()) << a.error();
    ASSERT_TRUE(b.ready()) << b.error();
    EXPECT_NE(a.address(), b.address());
    EXPECT_EQ(stationtest::ask(a.address(), "get mag.takes"),
              stationtest::ask(b.address(), "get mag.takes"));
}

TEST(StationLifecycle, AddressInUseFailsWithAReason) {
    testsupport::StationProcess a;
    ASSERT_TRUE(a.ready()) << a.error();
    const stationtest::RunResult r = stationtest::run_station({"--bind", a.address()});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("cannot bind " + a.address() + ":7115"), std::string::npos) << r.out;
}

}  // namespace
