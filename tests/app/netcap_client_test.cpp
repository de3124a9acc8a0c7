// The core's side of a helper session against helpers that misbehave: nothing sent,
// descriptors that are no shared ring, no answer at all, a ring position out of range,
// a helper that does not end with its session. None may count as a capture, hang or crash.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>

#include "platform/netcap_client.h"
#include "support/station_process.h"

namespace {

// The ofstream is a temporary destroyed at the end of its statement, so the script is complete and
// closed before chmod makes it executable.
std::string writeScript(const std::string& dir, const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
    return path;
}

// Cases that need python3 are skipped rather than failed where it is absent.
bool havePython() {
    return !QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty();
}

// A python helper that sends the first message with the descriptors `fds` (python
// expressions) and then runs `after`.
std::string pythonHelper(const std::string& setup, const std::string& fds,
                         const std::string& after = "") {
    // The helper's standard input is its session socket (fileno 0). The message packs two 32-bit
    // fields and a 64-bit field and carries two descriptors through SCM_RIGHTS, so only the setup
    // and the descriptors differ between cases.
    return "#!/usr/bin/env python3\n"
           "import os, socket, struct, fcntl, time, mmap\n"
           "ch = socket.socket(fileno=0)\n" +
           setup +
           "ch.sendmsg([struct.pack('<IIQ', 0x100, 0, 1 << 20)], "
           "[(socket.SOL_SOCKET, socket.SCM_RIGHTS, struct.pack('<2i', " +
           fds + "))])\n" + after;
}

// A ring as the client accepts it: a memfd of a 4096-byte page plus 1 MiB, sealed against
// shrinking and growing, plus an eventfd next to it.
const std::string kSealedRing =
    "m = os.memfd_create('ring', os.MFD_ALLOW_SEALING)\n"
    "os.ftruncate(m, 4096 + (1 << 20))\n"
    "fcntl.fcntl(m, fcntl.F_ADD_SEALS, fcntl.F_SEAL_SHRINK | fcntl.F_SEAL_GROW)\n"
    "e = os.eventfd(0)\n";

// Only counts the delivered frames; their contents are ignored.
class Visits : public platform::FrameVisitor {
  public:
    int frames = 0;
    void frame(const uint8_t*, uint32_t) override { ++frames; }
};

// Each helper here fails to hand over a proper ring: it sends nothing, sends no descriptors, or
// sends descriptors that are pipes, not sealed, or of the wrong size. start must return null with
// errno EPERM for every one.
TEST(NetcapClient, AcceptsNothingButTheHelpersSharedRing) {
    const std::string dir = testsupport::make_temp_dir("fake-netcap");
    struct Case {
        const char* name;
        std::string script;
        bool needsPython;
    };
    const Case cases[] = {
        {"exits without sending", "#!/bin/sh\nexit 0\n", false},
        {"fails", "#!/bin/sh\necho no >&2\nexit 67\n", false},
        {"writes a byte but no descriptor", "#!/bin/sh\nprintf F >&0\nexit 0\n", false},
        {"hands over two pipes", pythonHelper("r, w = os.pipe()\n", "r, w"), true},
        {"hands over a ring that is not sealed",
         pythonHelper("m = os.memfd_create('ring')\nos.ftruncate(m, 4096 + (1 << 20))\n"
                      "e = os.eventfd(0)\n",
                      "m, e"),
         true},
        {"hands over a sealed ring of another size",
         pythonHelper("m = os.memfd_create('ring', os.MFD_ALLOW_SEALING)\n"
                      "os.ftruncate(m, 8192)\n"
                      "fcntl.fcntl(m, fcntl.F_ADD_SEALS, fcntl.F_SEAL_SHRINK)\n"
                      "e = os.eventfd(0)\n",
                      "m, e"),
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsPython && !havePython()) continue;
        // Numbered names keep the scripts of the cases apart.
        const std::string helper = writeScript(dir, "helper" + std::to_string(++n), c.script);
        const auto channel = platform::NetcapChannel::start(helper, "lo", 0x88B7, 1 << 20);
        EXPECT_EQ(channel, nullptr);
        EXPECT_EQ(errno, EPERM);
    }
}

// A helper that only sleeps must make start give up on its own timeout; 60 s is a generous upper
// bound.
TEST(NetcapClient, AHelperThatNeverAnswersIsGivenUp) {
    const std::string dir = testsupport::make_temp_dir("fake-netcap");
    const std::string helper = writeScript(dir, "helper", "#!/bin/sh\nexec sleep 600\n");
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(platform::NetcapChannel::start(helper, "lo", 0x88B7, 1 << 20), nullptr);
    EXPECT_LT(timer.elapsed(), 60000);  // its own limit is a few seconds
}

// A helper that hands over a proper ring, then puts its write position out of range and
// ignores the end of its session: reading stops without touching memory outside the
// ring, requests fail, and closing the session still ends the helper.
TEST(NetcapClient, ADamagedRingAndAStubbornHelperAreSurvived) {
    if (!havePython()) GTEST_SKIP() << "needs python3";
    const std::string dir = testsupport::make_temp_dir("fake-netcap");
    const std::string marker = dir + "/alive";
    const std::string helper =
        writeScript(dir, "helper",
                    pythonHelper(kSealedRing, "m, e",
                                 "r = mmap.mmap(m, 4096 + (1 << 20))\n"
                                 "r[16:24] = struct.pack('<Q', 1 << 40)\n"  // the write position
                                 "os.eventfd_write(e, 1)\n"
                                 "open('" +
                                     marker +
                                     "', 'w').close()\n"
                                     "while True:\n"
                                     "    time.sleep(1)\n"));
    QElapsedTimer timer;
    timer.start();
    {
        auto channel = platform::NetcapChannel::start(helper, "lo", 0x88B7, 1 << 20);
        ASSERT_NE(channel, nullptr);
        Visits visits;
        // Reads until the helper has written its marker (it has put the damaged position in
        // place), bounded at 20 reads, then reads once more so the damaged position is surely
        // seen.
        for (int i = 0; i < 20 && access(marker.c_str(), F_OK) != 0; ++i)
            channel->read(50, visits);
        channel->read(50, visits);
        // No frame may come from a position beyond the ring. The channel then counts as dead, so
        // flush and probe both fail.
        EXPECT_EQ(visits.frames, 0);
        EXPECT_FALSE(channel->alive());
        EXPECT_FALSE(channel->flush());
        EXPECT_FALSE(channel->probe(0xAC101200u, 1, 254));
    }
    // The bound covers the channel's destructor at the end of the block, which must not wait
    // forever on the looping helper.
    EXPECT_LT(timer.elapsed(), 30000);
}

// 0x0800 is refused before anything is spawned; the marker file the script would create shows
// whether it ran.
TEST(NetcapClient, AsksForNoOtherEtherType) {
    const std::string dir = testsupport::make_temp_dir("fake-netcap");
    const std::string marker = dir + "/ran";
    const std::string helper = writeScript(dir, "helper", "#!/bin/sh\ntouch '" + marker + "'\n");
    EXPECT_EQ(platform::NetcapChannel::start(helper, "lo", 0x0800, 1 << 20), nullptr);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the helper must not even be started";
}

// The order is fixed: the build-time libexec path first, the /usr/local path somewhere in the
// list, and last the libexec folder relative to this executable, found through /proc/self/exe.
// Every entry must be absolute.
TEST(NetcapClient, LooksInThePackageThenTheEnabledCopyThenBesideTheProgram) {
    const std::vector<std::string> paths = platform::netcap_helper_paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), REELBAY_TEST_LIBEXEC_DIR "/reelbay-netcap");
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/usr/local/libexec/reelbay/reelbay-netcap"),
              paths.end());
    char self[4096];
    // readlink writes no NUL, so the returned length is used to build the string.
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(len, 0);
    std::string dir(self, static_cast<size_t>(len));
    dir.resize(dir.rfind('/'));
    EXPECT_EQ(paths.back(), dir + "/../libexec/reelbay/reelbay-netcap");
    for (const std::string& p : paths)
        EXPECT_EQ(p.front(), '/') << p;
}

}  // namespace
