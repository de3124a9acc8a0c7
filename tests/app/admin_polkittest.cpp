// The real authorisation chain, inside a private polkit (scripts/polkit_sandbox.sh): an
// unprivileged user runs pkexec -> reelbay-admin, directly and through the application's
// PkexecAdminRunner. Only the rules differ from a real system: they answer for the two
// test users at once instead of asking for a password.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cstdio>

#include "platform/admin_runner.h"
#include "support/app_test_support.h"

namespace {

// The path the helper is installed to when fast transfer is enabled; enabled and forget check and
// clear it.
constexpr const char* kInstalled = "/usr/local/libexec/reelbay/reelbay-netcap";
constexpr const char* kSysctlFile = "/etc/sysctl.d/60-reelbay.conf";
constexpr const char* kChildVariable = "REELBAY_POLKIT_CHILD";
// The runner's error text expected when the rules refuse the user.
constexpr const char* kNotAuthorised = "Not authorised (or no authentication agent is running)";

struct User {
    QString name;
    QString uid;
    QString gid;
};

// Reads a "name:uid:gid" environment variable. Any other shape gives an empty User, which SetUp
// rejects.
User sandboxUser(const char* variable) {
    const QStringList parts = qEnvironmentVariable(variable).split(QLatin1Char(':'));
    return parts.size() == 3 ? User{parts[0], parts[1], parts[2]} : User{};
}

struct RunResult {
    // -1 stands for a run that timed out or did not exit normally.
    int status = -1;
    QString out;
    QString err;
};

// Runs ARGV as USER, without supplementary groups, from /.
RunResult runAs(const User& user, const QStringList& argv,
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setWorkingDirectory(QStringLiteral("/"));
    p.setProcessEnvironment(env);
    p.start(
        QStringLiteral("setpriv"),
        QStringList{QStringLiteral("--reuid=") + user.uid, QStringLiteral("--regid=") + user.gid,
                    QStringLiteral("--clear-groups"), QStringLiteral("--")} +
            argv);
    // After 60 s the process is killed and the default RunResult, with status -1, is returned. A
    // hung pkexec therefore fails the status check instead of blocking the test.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(p.readAllStandardError()).trimmed()};
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Passes only for a version-2 capability attribute whose permitted set is exactly CAP_NET_RAW; any
// other or extra capability fails it.
bool hasNetRawCapability(const char* path) {
    vfs_cap_data cap{};
    const ssize_t n = getxattr(path, "security.capability", &cap, sizeof cap);
    return n == static_cast<ssize_t>(XATTR_CAPS_SZ_2) && cap.data[0].permitted == 1u << CAP_NET_RAW;
}

class PolkitChain : public ::testing::Test {
  protected:
    // Every PolkitChain test is skipped in the child that ThroughTheApplicationsRunner starts. In
    // the sandbox, each test starts from forget, so enabled() stays false until the job under test
    // runs.
    void SetUp() override {
        if (qEnvironmentVariableIsSet(kChildVariable)) GTEST_SKIP() << "the child's part only";
        if (!qEnvironmentVariableIsSet("REELBAY_POLKIT_SANDBOX"))
            GTEST_SKIP() << "needs scripts/polkit_sandbox.sh (root)";
        admin_ = qEnvironmentVariable("REELBAY_POLKIT_ADMIN");
        allowed_ = sandboxUser("REELBAY_POLKIT_ALLOWED");
        denied_ = sandboxUser("REELBAY_POLKIT_DENIED");
        ASSERT_FALSE(allowed_.uid.isEmpty());
        ASSERT_FALSE(denied_.uid.isEmpty());
        forget();
    }

    // Back to "never enabled": no capability, no boot setting, the old live limit. When
    // the package's helper and the enabled copy are one file, it only loses its capability.
    void forget() const {
        // When the packaged helper and the installed path resolve to the same file, deleting it
        // would remove the package's own copy, so only the capability attribute is removed.
        const QString packaged =
            QFileInfo(admin_).absolutePath() + QStringLiteral("/reelbay-netcap");
        if (QFileInfo(packaged).canonicalFilePath() ==
            QFileInfo(QLatin1String(kInstalled)).canonicalFilePath())
            removexattr(kInstalled, "security.capability");
        else
            QFile::remove(QLatin1String(kInstalled));
        QFile::remove(QLatin1String(kSysctlFile));
        // The live limit is written through the file that REELBAY_POLKIT_RMEM names; failing to
        // open it fails the test.
        QFile rmem(qEnvironmentVariable("REELBAY_POLKIT_RMEM"));
        ASSERT_TRUE(rmem.open(QIODevice::WriteOnly | QIODevice::Truncate));
        rmem.write("4194304\n");
    }

    // True only when all of these hold: root owns the helper, its mode is exactly 0750, it has the
    // capability, the boot setting file exists and rmem_max reads back 16777216.
    bool enabled() const {
        struct stat st {};
        return stat(kInstalled, &st) == 0 && st.st_uid == 0 && (st.st_mode & 07777) == 0750 &&
               hasNetRawCapability(kInstalled) && QFileInfo::exists(QLatin1String(kSysctlFile)) &&
               readFile(QStringLiteral("/proc/sys/net/core/rmem_max")) == "16777216\n";
    }

    // --disable-internal-agent keeps pkexec from asking on a terminal, so without an authorising
    // rule it fails at once.
    QStringList pkexec(const QString& program, const QStringList& args) const {
        return QStringList{QStringLiteral("pkexec"), QStringLiteral("--disable-internal-agent"),
                           program} +
               args;
    }

    QString admin_;
    User allowed_;
    User denied_;
};

TEST_F(PolkitChain, AnAllowedUserEnablesFastTransferThroughPkexec) {
    // SetUp's forget must have left nothing enabled, or the test would prove nothing.
    ASSERT_FALSE(enabled());
    const RunResult r = runAs(allowed_, pkexec(admin_, enableFastTransferArguments()));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Installed %1").arg(QLatin1String(kInstalled)));
    EXPECT_TRUE(enabled());
}

// The sandbox has a network of its own: a port there gets the address.
TEST_F(PolkitChain, AnAllowedUserAddsAnAddressThroughPkexec) {
    QProcess links;
    links.start(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link")});
    ASSERT_TRUE(links.waitForFinished(10000));
    // A single link, loopback, means the test runs in a namespace of its own, so creating and
    // deleting ports cannot touch the host.
    ASSERT_EQ(links.readAllStandardOutput().count('\n'), 1) << "not in a network of its own";
    const QString iface = QStringLiteral("rbpkport0");
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("ip"),
                          {QStringLiteral("link"), QStringLiteral("add"), iface,
                           QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                           QStringLiteral("name"), QStringLiteral("rbpkport1")}),
        0);
    QProcess::execute(QStringLiteral("ip"),
                      {QStringLiteral("link"), QStringLiteral("set"), iface, QStringLiteral("up")});
    const QStringList job =
        addAddressArguments(iface, QStringLiteral("10.77.0.10"), QStringLiteral("10.77.0.20"));
    // pkexec exits 127 when authorisation fails, and the address must not appear.
    EXPECT_EQ(runAs(denied_, pkexec(admin_, job)).status, 127);
    EXPECT_FALSE(apptest::ipv4Addresses(iface).contains(QStringLiteral("10.77.0.10/24")));
    const RunResult r = runAs(allowed_, pkexec(admin_, job));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Added 10.77.0.10/24 to %1 until the next restart").arg(iface));
    EXPECT_TRUE(apptest::ipv4Addresses(iface).contains(QStringLiteral("inet 10.77.0.10/24")));
    // Deleting one end of a veth pair removes both ends.
    QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), iface});
}

// Returns whatever output there is, even when the program had to be killed after 30 s.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString nmcli(const QStringList& args) {
    return run(QStringLiteral("nmcli"), args);
}

// A station beside the sandbox's network: a veth pair whose far end, with a CineStation's
// hardware address and STATION, sits in a namespace of its own. Removed with the object.
class StationLink {
  public:
    // The far end is moved into the namespace before its hardware address and IP address are set
    // there, and the local port comes up last.
    StationLink(const QString& port, const QString& station) : port_(port) {
        ip({QStringLiteral("netns"), QStringLiteral("add"), ns_});
        ip({QStringLiteral("link"), QStringLiteral("add"), port, QStringLiteral("type"),
            QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), far_});
        ip({QStringLiteral("link"), QStringLiteral("set"), far_, QStringLiteral("netns"), ns_});
        ipIn({QStringLiteral("link"), QStringLiteral("set"), far_, QStringLiteral("address"),
              QStringLiteral("00:13:42:00:18:d4")});
        ipIn({QStringLiteral("addr"), QStringLiteral("add"), station + QStringLiteral("/24"),
              QStringLiteral("dev"), far_});
        ipIn({QStringLiteral("link"), QStringLiteral("set"), far_, QStringLiteral("up")});
        ip({QStringLiteral("link"), QStringLiteral("set"), port, QStringLiteral("up")});
    }
    // The pair first: a namespace's links go only some time after the namespace.
    ~StationLink() {
        ip({QStringLiteral("link"), QStringLiteral("del"), port_});
        ip({QStringLiteral("netns"), QStringLiteral("del"), ns_});
    }

  private:
    static void ip(const QStringList& args) { QProcess::execute(QStringLiteral("ip"), args); }
    // Runs ip inside the station's namespace.
    void ipIn(const QStringList& args) const { ip(QStringList{QStringLiteral("-n"), ns_} + args); }
    const QString port_;
    const QString ns_ = QStringLiteral("rbpkstation");
    const QString far_ = QStringLiteral("rbpkfar");
};

// NetworkManager for the sandbox's network only: DNS, the host name and connectivity
// checks left alone. With autoConnections false it makes no profile for a new port.
// Stopped, and its settings forgotten, with the object.
class PrivateNetworkManager {
  public:
    // The configuration is written before the daemon is started with it. When autoConnections is
    // false, the no-auto-default=* line withholds the automatic profile for new devices.
    explicit PrivateNetworkManager(bool autoConnections) {
        QFile conf(QStringLiteral("/etc/NetworkManager/NetworkManager.conf"));
        if (conf.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            conf.write(
                "[main]\nplugins=keyfile\ndns=none\nrc-manager=unmanaged\n"
                "hostname-mode=none\n");
            if (!autoConnections) conf.write("no-auto-default=*\n");
            conf.write("[connectivity]\nenabled=false\n[logging]\nlevel=WARN\n");
        }
        conf.close();
        daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon_.setStandardOutputFile(QProcess::nullDevice());
        daemon_.start(
            qEnvironmentVariable("REELBAY_POLKIT_NETWORKMANAGER"),
            {QStringLiteral("--no-daemon"), QStringLiteral("--config=") + conf.fileName()});
        // Records whether nmcli reported the daemon running within 20 s; the test asserts this
        // rather than the constructor.
        running_ = QTest::qWaitFor(
            [] {
                return nmcli({QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("RUNNING"),
                              QStringLiteral("general")}) == QStringLiteral("running");
            },
            20000);
    }
    // Terminates the daemon, killing it after 15 s. The saved profiles and runtime state are then
    // removed so the next case starts with none, and the profiles directory is recreated empty.
    ~PrivateNetworkManager() {
        daemon_.terminate();
        if (!daemon_.waitForFinished(15000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
        for (const QString& dir : {QStringLiteral("/etc/NetworkManager/system-connections"),
                                   QStringLiteral("/run/NetworkManager")}) {
            QDir(dir).removeRecursively();
        }
        QDir().mkpath(QStringLiteral("/etc/NetworkManager/system-connections"));
    }
    bool running() const { return running_; }

  private:
    QProcess daemon_;
    bool running_ = false;
};

// The UUID of the connection active on IFACE, empty when none.
QString activeConnection(const QString& iface) {
    // nmcli -t prints one "UUID:DEVICE" line per connection, so a line ending in ":" plus the name
    // belongs to the port.
    const QStringList lines =
        nmcli({QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("UUID,DEVICE"),
               QStringLiteral("connection"), QStringLiteral("show"), QStringLiteral("--active")})
            .split(QLatin1Char('\n'));
    for (const QString& line : lines)
        if (line.endsWith(QLatin1Char(':') + iface)) return line.section(QLatin1Char(':'), 0, 0);
    return {};
}

QString connectionField(const QString& uuid, const QString& field) {
    // -g prints the field's value alone.
    return nmcli({QStringLiteral("-g"), field, QStringLiteral("connection"), QStringLiteral("show"),
                  QStringLiteral("uuid"), uuid});
}

// With NetworkManager on the port, the address is added through it and, as the station
// answers from a CineStation's hardware address, kept in a connection profile: the one
// active on the port, or one of our own for a port without any.
TEST_F(PolkitChain, AnAddressForAStationIsKeptByNetworkManager) {
    if (qEnvironmentVariableIsEmpty("REELBAY_POLKIT_NETWORKMANAGER"))
        GTEST_SKIP() << "NetworkManager is not installed";
    const QString port = QStringLiteral("rbpknm0");
    const QString local = QStringLiteral("10.78.0.10"), station = QStringLiteral("10.78.0.20");
    struct Case {
        const char* name;
        bool autoConnections;
        QString profile;  // the connection expected to keep the address
    };
    // In the first case NetworkManager gives the port its automatic connection. The second case
    // withholds it, so the job must make a profile of its own under the expected name.
    for (const Case& c : {Case{"a port with a connection", true, {}},
                          Case{"a port without one", false, QStringLiteral("CineMag (rbpknm0)")}}) {
        SCOPED_TRACE(c.name);
        // Built before nm, so nm is destroyed first and the daemon stops before the port and
        // namespace are removed.
        const StationLink link(port, station);
        const PrivateNetworkManager nm(c.autoConnections);
        ASSERT_TRUE(nm.running());
        QString before;
        if (c.autoConnections) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !activeConnection(port).isEmpty(); }, 20000));
            // Kept to check that the job put the address into this same connection, not a new one.
            before = activeConnection(port);
        } else {
            // Ready for a connection ("disconnected"), as a cabled port is.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return nmcli({QStringLiteral("-g"), QStringLiteral("GENERAL.STATE"),
                                  QStringLiteral("device"), QStringLiteral("show"), port})
                        .startsWith(QStringLiteral("30 "));
                },
                20000));
            ASSERT_TRUE(activeConnection(port).isEmpty());
        }

        const RunResult r =
            runAs(allowed_, pkexec(admin_, addAddressArguments(port, local, station)));
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        // Unlike the run without NetworkManager, there is no "until the next restart", since the
        // profile keeps the address.
        EXPECT_EQ(r.out, QStringLiteral("Added %1/24 to %2").arg(local, port));
        EXPECT_TRUE(apptest::ipv4Addresses(port).contains(QStringLiteral("inet %1/24").arg(local)))
            << apptest::ipv4Addresses(port).toStdString();
        const QString uuid = activeConnection(port);
        ASSERT_FALSE(uuid.isEmpty());
        if (c.autoConnections) {
            EXPECT_EQ(uuid, before);
        } else {
            EXPECT_EQ(connectionField(uuid, QStringLiteral("connection.id")), c.profile);
            // The job's own profile must not take the default route.
            EXPECT_EQ(connectionField(uuid, QStringLiteral("ipv4.never-default")),
                      QStringLiteral("yes"));
        }
        EXPECT_TRUE(connectionField(uuid, QStringLiteral("ipv4.addresses"))
                        .contains(QStringLiteral("%1/24").arg(local)));
    }
}

// What pkexec and polkit refuse, and what reaches reelbay-admin only to be refused there.
TEST_F(PolkitChain, RefusesOtherUsersProgramsAndValues) {
    // The same program at another path is not the one the policy names.
    const QString copyDir = QDir::tempPath() + QStringLiteral("/reelbay-polkit-copy");
    QDir().mkpath(copyDir);
    const QString copy = copyDir + QStringLiteral("/reelbay-admin");
    QFile::remove(copy);
    ASSERT_TRUE(QFile::copy(admin_, copy));
    // A scratch root placed in the caller's environment, used by the last case.
    QProcessEnvironment withRoot = QProcessEnvironment::systemEnvironment();
    withRoot.insert(QStringLiteral("REELBAY_ADMIN_ROOT"), copyDir);

    struct Case {
        const char* name;
        User user;
        QStringList argv;
        int status;
        QString err;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    };
    // Refusals by polkit or pkexec exit 127 and leave enabled() false, while a value the job
    // rejects reaches it and exits 2. The last case passes REELBAY_ADMIN_ROOT to pkexec, which
    // does not hand the caller's environment on. The job must therefore succeed on the real paths
    // and write nothing under copyDir.
    const QList<Case> cases = {
        {"a user the rules refuse", denied_, pkexec(admin_, enableFastTransferArguments()), 127,
         QStringLiteral("Not authorized")},
        {"another program", allowed_, pkexec(QStringLiteral("/usr/bin/id"), {}), 127, {}},
        {"a copy of reelbay-admin elsewhere",
         allowed_,
         pkexec(copy, enableFastTransferArguments()),
         127,
         {}},
        {"a value the job does not take", allowed_,
         pkexec(admin_, {QStringLiteral("enable-fast-transfer"), QStringLiteral("/tmp/evil")}), 2,
         QStringLiteral("Invalid version")},
        // Only the policy's first arguments are actions the rules answer for.
        {"a job that does not exist",
         allowed_,
         pkexec(admin_, {QStringLiteral("rm"), QStringLiteral("-rf"), QStringLiteral("/")}),
         127,
         {}},
        {"a scratch root in the caller's environment",
         allowed_,
         pkexec(admin_, enableFastTransferArguments()),
         0,
         {},
         withRoot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls forget before each case, so enabled() reflects that case alone.
        forget();
        const RunResult r = runAs(c.user, c.argv, c.env);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        // An empty expected text is contained in any error output, so those cases check only the
        // status and the resulting state.
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
        EXPECT_EQ(enabled(), c.status == 0);
    }
    // Nothing from the last case may land under the scratch root.
    EXPECT_FALSE(QFileInfo::exists(copyDir + QStringLiteral("/usr")));
    QDir(copyDir).removeRecursively();
}

// The application's runner, in a process of the user's own: this program again, as that
// user, with only the child's test selected.
TEST_F(PolkitChain, ThroughTheApplicationsRunner) {
    struct Case {
        const char* name;
        User user;
        QString expected;  // the outcome's error, empty for success
    };
    // Each user runs this test binary again. The child prints its outcome, and the parent compares
    // it and checks the system state.
    for (const Case& c :
         {Case{"allowed", allowed_, {}}, Case{"refused", denied_, QLatin1String(kNotAuthorised)}}) {
        SCOPED_TRACE(c.name);
        forget();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
        // The child gets a HOME that does not exist and TMPDIR set to /tmp, rather than the values
        // inherited from this process.
        env.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
        const RunResult r = runAs(c.user,
                                  {QCoreApplication::applicationFilePath(),
                                   QStringLiteral("--gtest_filter=PolkitRunnerChild.*")},
                                  env);
        EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
        // The outcome is the text after "outcome:" up to the end of that line, found among gtest's
        // own output.
        const QString line =
            r.out.section(QStringLiteral("outcome:"), 1).section(QLatin1Char('\n'), 0, 0);
        EXPECT_EQ(line, QStringLiteral("cancelled=0 error=") + c.expected) << r.out.toStdString();
        EXPECT_EQ(enabled(), c.expected.isEmpty());
    }
}

// The child's part: runs the job through the runner and prints the outcome.
TEST(PolkitRunnerChild, EnablesFastTransfer) {
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "started by ThroughTheApplicationsRunner";
    // The runner must run unprivileged, so the request really passes through pkexec and polkit.
    ASSERT_NE(getuid(), 0u);
    auto runner = makePkexecAdminRunner(qEnvironmentVariable("REELBAY_POLKIT_ADMIN"));
    bool done = false;
    AdminOutcome outcome;
    runner->run(enableFastTransferArguments(), [&](AdminOutcome o) {
        done = true;
        outcome = o;
    });
    // qWaitFor processes events while it waits, so a callback delivered through the event loop can
    // arrive. The 60 s limit matches runAs's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    std::printf("outcome:cancelled=%d error=%s\n", outcome.cancelled ? 1 : 0,
                outcome.error.toUtf8().constData());
    // Flushed so the line reaches the pipe before the process ends.
    std::fflush(stdout);
}

}  // namespace
