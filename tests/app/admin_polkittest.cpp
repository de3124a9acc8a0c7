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

namespace {

constexpr const char* kInstalled = "/usr/local/libexec/reelbay/reelbay-netcap";
constexpr const char* kSysctlFile = "/etc/sysctl.d/60-reelbay.conf";
constexpr const char* kChildVariable = "REELBAY_POLKIT_CHILD";
constexpr const char* kNotAuthorised = "Not authorised (or no authentication agent is running)";

struct User {
    QString name;
    QString uid;
    QString gid;
};

User sandboxUser(const char* variable) {
    const QStringList parts = qEnvironmentVariable(variable).split(QLatin1Char(':'));
    return parts.size() == 3 ? User{parts[0], parts[1], parts[2]} : User{};
}

struct RunResult {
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
    p.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=") + user.uid,
                                                   QStringLiteral("--regid=") + user.gid,
                                                   QStringLiteral("--clear-groups"),
                                                   QStringLiteral("--")} +
                                           argv);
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

bool hasNetRawCapability(const char* path) {
    vfs_cap_data cap{};
    const ssize_t n = getxattr(path, "security.capability", &cap, sizeof cap);
    return n == static_cast<ssize_t>(XATTR_CAPS_SZ_2) && cap.data[0].permitted == 1u << CAP_NET_RAW;
}

class PolkitChain : public ::testing::Test {
  protected:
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
        const QString packaged = QFileInfo(admin_).absolutePath() + QStringLiteral("/reelbay-netcap");
        if (QFileInfo(packaged).canonicalFilePath() == QFileInfo(QLatin1String(kInstalled)).canonicalFilePath())
            removexattr(kInstalled, "security.capability");
        else
            QFile::remove(QLatin1String(kInstalled));
        QFile::remove(QLatin1String(kSysctlFile));
        QFile rmem(qEnvironmentVariable("REELBAY_POLKIT_RMEM"));
        ASSERT_TRUE(rmem.open(QIODevice::WriteOnly | QIODevice::Truncate));
        rmem.write("4194304\n");
    }

    bool enabled() const {
        struct stat st {};
        return stat(kInstalled, &st) == 0 && st.st_uid == 0 && (st.st_mode & 07777) == 0750 &&
               hasNetRawCapability(kInstalled) && QFileInfo::exists(QLatin1String(kSysctlFile)) &&
               readFile(QStringLiteral("/proc/sys/net/core/rmem_max")) == "16777216\n";
    }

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
    ASSERT_FALSE(enabled());
    const RunResult r = runAs(allowed_, pkexec(admin_, enableFastTransferArguments()));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Installed %1").arg(QLatin1String(kInstalled)));
    EXPECT_TRUE(enabled());
}

QString addresses(const QString& iface) {
    QProcess ip;
    ip.start(QStringLiteral("ip"), {QStringLiteral("-4"), QStringLiteral("-o"), QStringLiteral("addr"),
                                    QStringLiteral("show"), QStringLiteral("dev"), iface});
    ip.waitForFinished(10000);
    return QString::fromUtf8(ip.readAllStandardOutput());
}

// The sandbox has a network of its own: a port there gets the address.
TEST_F(PolkitChain, AnAllowedUserAddsAnAddressThroughPkexec) {
    QProcess links;
    links.start(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link")});
    ASSERT_TRUE(links.waitForFinished(10000));
    ASSERT_EQ(links.readAllStandardOutput().count('\n'), 1) << "not in a network of its own";
    const QString iface = QStringLiteral("rbpkport0");
    ASSERT_EQ(QProcess::execute(QStringLiteral("ip"),
                                {QStringLiteral("link"), QStringLiteral("add"), iface,
                                 QStringLiteral("type"), QStringLiteral("veth"),
                                 QStringLiteral("peer"), QStringLiteral("name"),
                                 QStringLiteral("rbpkport1")}),
              0);
    QProcess::execute(QStringLiteral("ip"),
                      {QStringLiteral("link"), QStringLiteral("set"), iface, QStringLiteral("up")});
    const QStringList job =
        addAddressArguments(iface, QStringLiteral("10.77.0.10"), QStringLiteral("10.77.0.20"));
    EXPECT_EQ(runAs(denied_, pkexec(admin_, job)).status, 127);
    EXPECT_FALSE(addresses(iface).contains(QStringLiteral("10.77.0.10/24")));
    const RunResult r = runAs(allowed_, pkexec(admin_, job));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Added 10.77.0.10/24 to %1 until the next restart").arg(iface));
    EXPECT_TRUE(addresses(iface).contains(QStringLiteral("inet 10.77.0.10/24")));
    QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), iface});
}

// What pkexec and polkit refuse, and what reaches reelbay-admin only to be refused there.
TEST_F(PolkitChain, RefusesOtherUsersProgramsAndValues) {
    // The same program at another path is not the one the policy names.
    const QString copyDir = QDir::tempPath() + QStringLiteral("/reelbay-polkit-copy");
    QDir().mkpath(copyDir);
    const QString copy = copyDir + QStringLiteral("/reelbay-admin");
    QFile::remove(copy);
    ASSERT_TRUE(QFile::copy(admin_, copy));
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
    const QList<Case> cases = {
        {"a user the rules refuse", denied_, pkexec(admin_, enableFastTransferArguments()), 127,
         QStringLiteral("Not authorized")},
        {"another program", allowed_, pkexec(QStringLiteral("/usr/bin/id"), {}), 127, {}},
        {"a copy of reelbay-admin elsewhere", allowed_, pkexec(copy, enableFastTransferArguments()),
         127, {}},
        {"a value the job does not take", allowed_,
         pkexec(admin_, {QStringLiteral("enable-fast-transfer"), QStringLiteral("/tmp/evil")}), 2,
         QStringLiteral("Invalid version")},
        // Only the policy's first arguments are actions the rules answer for.
        {"a job that does not exist", allowed_,
         pkexec(admin_, {QStringLiteral("rm"), QStringLiteral("-rf"), QStringLiteral("/")}), 127,
         {}},
        {"a scratch root in the caller's environment", allowed_,
         pkexec(admin_, enableFastTransferArguments()), 0, {}, withRoot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        const RunResult r = runAs(c.user, c.argv, c.env);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
        EXPECT_EQ(enabled(), c.status == 0);
    }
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
    for (const Case& c : {Case{"allowed", allowed_, {}},
                          Case{"refused", denied_, QLatin1String(kNotAuthorised)}}) {
        SCOPED_TRACE(c.name);
        forget();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
        env.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
        const RunResult r =
            runAs(c.user,
                  {QCoreApplication::applicationFilePath(),
                   QStringLiteral("--gtest_filter=PolkitRunnerChild.*")},
                  env);
        EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
        const QString line = r.out.section(QStringLiteral("outcome:"), 1).section(QLatin1Char('\n'), 0, 0);
        EXPECT_EQ(line, QStringLiteral("cancelled=0 error=") + c.expected) << r.out.toStdString();
        EXPECT_EQ(enabled(), c.expected.isEmpty());
    }
}

// The child's part: runs the job through the runner and prints the outcome.
TEST(PolkitRunnerChild, EnablesFastTransfer) {
    if (!qEnvironmentVariableIsSet(kChildVariable)) GTEST_SKIP() << "started by ThroughTheApplicationsRunner";
    ASSERT_NE(getuid(), 0u);
    auto runner = makePkexecAdminRunner(qEnvironmentVariable("REELBAY_POLKIT_ADMIN"));
    bool done = false;
    AdminOutcome outcome;
    runner->run(enableFastTransferArguments(), [&](AdminOutcome o) {
        done = true;
        outcome = o;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    std::printf("outcome:cancelled=%d error=%s\n", outcome.cancelled ? 1 : 0,
                outcome.error.toUtf8().constData());
    std::fflush(stdout);
}

}  // namespace
