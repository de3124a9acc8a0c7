// Desktop notifications against a real server: dunst on an Xvfb display, both on a
// private session bus the test starts (never the developer's own session), checking
// what dunst received; and a bus without any server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>

#include <string>
#include <vector>

#include "platform/desktop_notifier.h"
#include "support/station_process.h"

namespace {

// Everything a child wrote to its pipe until it closed it (or the first line).
std::string read_pipe(int fd, bool firstLineOnly) {
    // Reads one byte at a time so that, in first-line mode, nothing past the newline is consumed;
    // the newline is not included. Ends on end of file or on a read error.
    std::string out;
    char c;
    while (read(fd, &c, 1) == 1) {
        if (firstLineOnly && c == '\n') break;
        out += c;
    }
    return out;
}

// Runs a command to completion and returns all its output. An empty string means the spawn failed
// (pid below zero) or the command printed nothing.
std::string run_to_end(const std::vector<std::string>& argv) {
    const testsupport::PipedChild child = testsupport::spawn_piped(argv);
    if (child.pid < 0) return {};
    const std::string out = read_pipe(child.outFd, false);
    close(child.outFd);
    // Reaps the child only after its pipe has closed, so the whole output is read first and no
    // zombie is left behind.
    waitpid(child.pid, nullptr, 0);
    return out;
}

// A process of the test's own, stopped with it.
struct Child {
    testsupport::PipedChild p;
    std::string firstLine;
    // When wantLine is set, the constructor blocks until the child prints its first line. That
    // line is how readiness is awaited here: the bus address from dbus-daemon and the display
    // number from Xvfb.
    explicit Child(const std::vector<std::string>& argv, bool wantLine) : p(testsupport::spawn_piped(argv)) {
        if (p.pid > 0 && wantLine) firstLine = read_pipe(p.outFd, true);
    }
    // SIGTERM followed by waitpid ensures the process has exited before the next test starts. The
    // pipe is closed even when the spawn failed, as long as it has a descriptor.
    ~Child() {
        if (p.pid > 0) {
            kill(p.pid, SIGTERM);
            waitpid(p.pid, nullptr, 0);
        }
        if (p.outFd >= 0) close(p.outFd);
    }
};

// A private session bus.
struct PrivateBus {
    // --print-address=1 writes the bus address to the piped stdout, so firstLine holds the
    // address; an empty address means the daemon did not start.
    Child daemon{{"dbus-daemon", "--session", "--nofork", "--print-address=1"}, true};
    const std::string& address() const { return daemon.firstLine; }
    QDBusConnection connect(const QString& name) const {
        return QDBusConnection::connectToBus(QString::fromStdString(address()), name);
    }
};

// Runs the shell's command -v, which succeeds, giving 0, only when the tool is found on PATH.
bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0;
}

TEST(DesktopNotifier, DunstOnAPrivateBusShowsTheRunsLine) {
    // Missing tools make the test fail rather than skip.
    if (!have("dunst") || !have("Xvfb") || !have("dbus-daemon"))
        GTEST_FAIL() << "dunst, Xvfb and dbus-daemon are needed (packages dunst, xvfb, dbus)";
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    // -displayfd 1 lets Xvfb choose a free display and write its number, such as 1, to stdout;
    // that becomes DISPLAY=:1.
    Child xvfb({"Xvfb", "-displayfd", "1", "-nolisten", "tcp"}, true);
    ASSERT_FALSE(xvfb.firstLine.empty());
    const std::string env = "DBUS_SESSION_BUS_ADDRESS=" + bus.address();
    // dunst is started through env with the private bus address, so it registers there. It prints
    // no readiness line, which is why the loop below polls for its name instead.
    Child dunst({"env", "DISPLAY=:" + xvfb.firstLine, env, "dunst"}, false);

    QDBusConnection connection = bus.connect(QStringLiteral("notifier-test"));
    ASSERT_TRUE(connection.isConnected());
    // Ready once dunst owns the name.
    for (int i = 0; i < 100 && !connection.interface()->isServiceRegistered(
                                   QStringLiteral("org.freedesktop.Notifications"));
         ++i)
        QTest::qWait(50);
    // The poll above allows up to 100 × 50 ms, that is 5 s, for dunst to own the name.
    ASSERT_TRUE(connection.interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.Notifications")));

    DesktopNotifier notifier(connection);
    QSignalSpy sent(&notifier, &DesktopNotifier::sent);
    QSignalSpy failed(&notifier, &DesktopNotifier::failed);
    notifier.notify(QStringLiteral("Offload finished"),
                    QStringLiteral("Done. Downloaded all 6 selected takes."),
                    QStringLiteral("/media/a/reports/2026-12-13_101500_CM512-0042.html"));
    // On a timeout, the message shows the first failure's text, taken from argument 0 of failed.
    ASSERT_TRUE(sent.wait(5000)) << (failed.isEmpty() ? "" : failed[0][0].toString().toStdString());
    // Argument 1 of sent tells whether the server offered actions.
    EXPECT_TRUE(sent[0][1].toBool()) << "dunst shows actions: Open report is offered";
    EXPECT_EQ(run_to_end({"env", env, "dunstctl", "count", "displayed"}), "1\n");

    // What dunst received, read from its history once closed.
    run_to_end({"env", env, "dunstctl", "close-all"});
    // Gives close-all time to move the notification into the history before it is read.
    QTest::qWait(100);
    const std::string history = run_to_end({"env", env, "dunstctl", "history"});
    EXPECT_NE(history.find("\"Offload finished\""), std::string::npos) << history;
    EXPECT_NE(history.find("\"Done. Downloaded all 6 selected takes.\""), std::string::npos);
    // The application name is checked even though notify was not given one.
    EXPECT_NE(history.find("\"Reelbay\""), std::string::npos);
}

TEST(DesktopNotifier, NoServerIsLoggedOnceAndTheApplicationGoesOn) {
    if (!have("dbus-daemon")) GTEST_FAIL() << "dbus-daemon is needed (package dbus)";
    PrivateBus bus;
    QDBusConnection connection = bus.connect(QStringLiteral("notifier-none"));
    ASSERT_TRUE(connection.isConnected());
    // A static counter is needed because only a lambda without captures converts to a
    // QtMessageHandler. It is reset to 0 because a static keeps its value between runs.
    static int warnings = 0;
    warnings = 0;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg && text.startsWith(QStringLiteral("Desktop notifications")))
                ++warnings;
        });
    DesktopNotifier notifier(connection);
    QSignalSpy failed(&notifier, &DesktopNotifier::failed);
    // Three notifications fail, two with a report path and one without, yet only one warning may
    // be logged for all of them.
    for (int i = 0; i < 2; ++i) {
        notifier.notify(QStringLiteral("Offload stopped"), QStringLiteral("Stopped."),
                        QStringLiteral("/tmp/r.html"));
        ASSERT_TRUE(failed.wait(5000));
    }
    notifier.notify(QStringLiteral("Offload stopped"), QStringLiteral("Stopped."));
    ASSERT_TRUE(failed.wait(5000));
    // Restores the previous handler before the count is checked.
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, 1);
}

}  // namespace
