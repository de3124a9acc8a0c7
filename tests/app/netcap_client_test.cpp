// The core's side of the helper hand-over against helpers that misbehave: nothing sent,
// a descriptor that is no packet socket, no answer at all. None may count as a capture.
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

std::string writeScript(const std::string& dir, const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
    return path;
}

TEST(NetcapClient, AcceptsNothingButAPacketSocket) {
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
        {"hands over a pipe",
         "#!/usr/bin/env python3\n"
         "import os, socket\n"
         "r, w = os.pipe()\n"
         "socket.socket(fileno=0).sendmsg([b'F'], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, "
         "r.to_bytes(4, 'little'))])\n",
         true},
        {"hands over a UDP socket",
         "#!/usr/bin/env python3\n"
         "import socket\n"
         "u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
         "socket.socket(fileno=0).sendmsg([b'F'], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, "
         "u.fileno().to_bytes(4, 'little'))])\n",
         true},
    };
    const bool havePython = !QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsPython && !havePython) continue;
        const std::string helper = writeScript(dir, "helper" + std::to_string(++n), c.script);
        const int fd = platform::netcap_receive_socket(helper, "lo", 0x88B7);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, EPERM);
    }
}

TEST(NetcapClient, AHelperThatNeverAnswersIsGivenUp) {
    const std::string dir = testsupport::make_temp_dir("fake-netcap");
    const std::string helper = writeScript(dir, "helper", "#!/bin/sh\nexec sleep 600\n");
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(platform::netcap_receive_socket(helper, "lo", 0x88B7), -1);
    EXPECT_LT(timer.elapsed(), 60000);  // its own limit is a few seconds
}

TEST(NetcapClient, AsksForNoOtherEtherType) {
    const std::string dir = testsupport::make_temp_dir("fake-netcap");
    const std::string marker = dir + "/ran";
    const std::string helper = writeScript(dir, "helper", "#!/bin/sh\ntouch '" + marker + "'\n");
    EXPECT_EQ(platform::netcap_receive_socket(helper, "lo", 0x0800), -1);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the helper must not even be started";
}

TEST(NetcapClient, LooksInThePackageThenTheEnabledCopyThenBesideTheProgram) {
    const std::vector<std::string> paths = platform::netcap_helper_paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), REELBAY_TEST_LIBEXEC_DIR "/reelbay-netcap");
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/usr/local/libexec/reelbay/reelbay-netcap"),
              paths.end());
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(len, 0);
    std::string dir(self, static_cast<size_t>(len));
    dir.resize(dir.rfind('/'));
    EXPECT_EQ(paths.back(), dir + "/../libexec/reelbay/reelbay-netcap");
    for (const std::string& p : paths)
        EXPECT_EQ(p.front(), '/') << p;
}

}  // namespace
