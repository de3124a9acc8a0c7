// reelbay-admin against a scratch root with fake system tools (the tests' build of it,
// which alone honours a scratch root), run directly and through the pkexec runner with a
// fake pkexec: what it refuses, exactly what it does with valid values, and how cancel,
// refusal and failure reach the model.
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "platform/admin_runner.h"
#include "support/admin_fakes.h"
#include "support/station_process.h"

namespace {

using apptest::FakePkexec;
using apptest::ScratchRoot;

// Holds one finished run: the exit status, and standard output and error trimmed of surrounding
// whitespace. The status stays -1 when the program does not finish in time, so a test expecting 0,
// 2, 3 or 4 then fails instead of passing.
struct AdminRun {
    int status = -1;
    QString out;
    QString err;
};

// Starts PROGRAM with ARGS and the scratch root in REELBAY_ADMIN_ROOT, and waits up to 60 seconds
// for it. With UNDERPKEXEC it also sets PKEXEC_UID=1000, which is how the program is made to
// believe pkexec started it. Trimming the output lets tests compare whole error messages without a
// trailing newline.
AdminRun runAdmin(const QString& program, const QStringList& args, const QString& root,
                  bool underPkexec = false) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("REELBAY_ADMIN_ROOT"), root);
    // The variable is removed in the other branch because a value inherited from the test's own
    // environment would otherwise make a direct run look like a pkexec run.
    if (underPkexec)
        env.insert(QStringLiteral("PKEXEC_UID"), QStringLiteral("1000"));
    else
        env.remove(QStringLiteral("PKEXEC_UID"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    // On a timeout the result is the default AdminRun, with status -1 and empty text.
    if (!p.waitForFinished(60000)) return {};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(p.readAllStandardError()).trimmed()};
}

// Calls that change something (the fakes' answers to queries are not the job itself).
QStringList changes(const QStringList& calls) {
    // The fake tools log each call as its arguments joined by '|'. nmcli calls with -t or -g are
    // the program asking questions, so they are dropped. For example "nmcli|-t|..." goes, while
    // "nmcli|device|modify|eth9|..." stays.
    QStringList out;
    for (const QString& c : calls)
        if (!c.startsWith(QStringLiteral("nmcli|-t|")) &&
            !c.startsWith(QStringLiteral("nmcli|-g|")))
            out.append(c);
    return out;
}

// The tests' reelbay-admin, built beside the real one.
QString testAdminPath() {
    // The test build lives in the same folder as the installed-path program, under the name
    // reelbay-admin-testroot.
    return QFileInfo(adminProgramPath()).absolutePath() + QStringLiteral("/reelbay-admin-testroot");
}

class AdminProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without root the scratch root is ignored, so these tests would touch nothing they could
        // check. They are skipped rather than failed.
        if (getuid() != 0) GTEST_SKIP() << "reelbay-admin honours a scratch root only for root";
        ASSERT_FALSE(adminProgramPath().isEmpty()) << "reelbay-admin not built beside the tests";
        admin_ = testAdminPath();
        ASSERT_TRUE(QFileInfo(admin_).isExecutable()) << admin_.toStdString();
    }
    // Path of the test build of reelbay-admin that all tests in this fixture run.
    QString admin_;
};

// Each case is run against a fresh scratch root with NetworkManager reported running, so a refusal
// cannot be put down to a missing NetworkManager. Status 2 together with an empty tool-call log
// shows that every value is rejected before any tool runs. The absent usr/local/libexec folder
// shows the enable-fast-transfer cases stopped before installing anything.
TEST_F(AdminProgram, RefusesValuesAToolOrShellCouldMisread) {
    const QString ok = QStringLiteral("192.168.7.10"), station = QStringLiteral("192.168.7.20");
    const QString add = QStringLiteral("add-address"), iface = QStringLiteral("eth9");
    // Interface names must not carry shell or tool syntax, slashes, a leading dash or emptiness,
    // and must be shorter than 16 characters. Addresses must be four plain decimal octets, with no
    // leading zeros, no octet over 255 and no surrounding text. The network (.0) and broadcast
    // (.255) addresses of the /24 are refused, as are loopback and multicast ranges. The station
    // must lie in the address's /24 and differ from it. Wrong argument counts, bad version
    // strings, an unknown job and no arguments at all also give status 2.
    const QList<QStringList> cases = {
        // interface names
        {add, QStringLiteral("eth9;id"), ok, station},
        {add, QStringLiteral("eth9 x"), ok, station},
        {add, QStringLiteral("eth9'"), ok, station},
        {add, QStringLiteral("eth9\""), ok, station},
        {add, QStringLiteral("$(reboot)"), ok, station},
        {add, QStringLiteral("`id`"), ok, station},
        {add, QStringLiteral("eth9|x"), ok, station},
        {add, QStringLiteral("eth9\n"), ok, station},
        {add, QStringLiteral("eth9/../x"), ok, station},
        {add, QStringLiteral("abcdefghijklmnop"), ok, station},  // 16 characters
        {add, QString(), ok, station},
        {add, QStringLiteral(".."), ok, station},
        {add, QStringLiteral("-eth9"), ok, station},
        // the address
        {add, iface, QStringLiteral("192.168.7.10;reboot"), station},
        {add, iface, QStringLiteral("192.168.7"), station},
        {add, iface, QStringLiteral("192.168.7.10.1"), station},
        {add, iface, QStringLiteral("192.168.07.10"), station},
        {add, iface, QStringLiteral("192.168.7.256"), station},
        {add, iface, QStringLiteral(" 192.168.7.10"), station},
        {add, iface, QStringLiteral("192.168.7.10 "), station},
        {add, iface, QStringLiteral("192.168.7.10/24"), station},
        {add, iface, QStringLiteral("0x7f.0.0.1"), station},
        {add, iface, QStringLiteral("-1.168.7.10"), station},
        {add, iface, QStringLiteral("'192.168.7.10'"), station},
        {add, iface, QStringLiteral("192.168.7.0"), station},
        {add, iface, QStringLiteral("192.168.7.255"), station},
        {add, iface, QStringLiteral("127.0.0.5"), QStringLiteral("127.0.0.9")},
        {add, iface, QStringLiteral("224.1.1.5"), QStringLiteral("224.1.1.9")},
        // the station
        {add, iface, ok, QStringLiteral("192.168.8.20")},  // not in the address's /24
        {add, iface, ok, ok},
        {add, iface, ok, QStringLiteral("192.168.7.20'")},
        // the jobs themselves
        {add, iface, ok},
        {add, iface, ok, station, QStringLiteral("extra")},
        {QStringLiteral("enable-fast-transfer"), QStringLiteral("/tmp/evil")},
        {QStringLiteral("enable-fast-transfer"), QStringLiteral("0.1.0;id")},
        {QStringLiteral("enable-fast-transfer"), QStringLiteral("0.01.0")},
        {QStringLiteral("enable-fast-transfer"), QStringLiteral("1.2.3.4.5")},
        {QStringLiteral("enable-fast-transfer"), QStringLiteral("1..2")},
        {QStringLiteral("enable-fast-transfer"), QString()},
        {QStringLiteral("enable-fast-transfer"), QStringLiteral("0.1.0"), QStringLiteral("x")},
        {QStringLiteral("rm"), QStringLiteral("-rf"), QStringLiteral("/")},
        {},
    };
    for (const QStringList& args : cases) {
        // A new root for each case keeps one case's tool calls out of the next case's check.
        ScratchRoot root;
        root.setNetworkManagerRunning(true);
        const AdminRun r = runAdmin(admin_, args, root.path());
        EXPECT_EQ(r.status, 2) << args.join(QLatin1Char(' ')).toStdString() << ": "
                               << r.err.toStdString();
        EXPECT_TRUE(root.toolCalls().isEmpty()) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(QFileInfo::exists(root.file(QStringLiteral("usr/local/libexec"))));
    }
}

// The same add-address call is made in every case. What the program changes depends on whether
// NetworkManager runs, whether eth9 has an active connection, that connection's method, and what
// neighbour sits at the station address.
TEST_F(AdminProgram, AddsTheAddressTheWayThePortIsManaged) {
    const QString uuid = QStringLiteral("7d3c0c3e-0000-4000-8000-00000000e7h9");
    const QString cidr = QStringLiteral("192.168.7.10/24");
    const QString ipAdd = QStringLiteral("ip|addr|add|192.168.7.10/24|dev|eth9");
    const QString deviceModify = QStringLiteral("nmcli|device|modify|eth9|+ipv4.addresses|") + cidr;
    const QString connectionModify =
        QStringLiteral("nmcli|connection|modify|uuid|%1|+ipv4.addresses|%2").arg(uuid, cidr);
    const QString reapply = QStringLiteral("nmcli|device|reapply|eth9");
    struct Case {
        const char* name;
        bool networkManager;
        bool activeConnection;
        QString method;
        QString neighbourMac;  // empty: the station was never resolved
        QStringList expected;
    };
    const QList<Case> cases = {
        {"no NetworkManager: a temporary address", false, false, {}, {}, {ipAdd}},
        {"no NetworkManager, even for a station", false, false, {}, "00:13:42:00:18:d4", {ipAdd}},
        {"managed port, not a station: for now only",
         true,
         true,
         "auto",
         "00:1c:42:ab:0f:9e",
         {deviceModify}},
        {"managed port, station never resolved", true, true, "auto", {}, {deviceModify}},
        {"managed port, station: kept in its connection",
         true,
         true,
         "auto",
         "00:13:42:00:18:d4",
         {deviceModify, connectionModify, reapply}},
        {"link-local connection becomes manual",
         true,
         true,
         "link-local",
         "00:13:42:00:18:d4",
         {QStringLiteral("nmcli|device|modify|eth9|ipv4.method|manual|+ipv4.addresses|") + cidr,
          QStringLiteral("nmcli|connection|modify|uuid|%1|ipv4.method|manual|+ipv4.addresses|%2")
              .arg(uuid, cidr),
          reapply}},
        {"port without a connection, not a station", true, false, {}, "00:1c:42:ab:0f:9e", {ipAdd}},
        {"port without a connection, station: our own connection",
         true,
         false,
         {},
         "00:13:42:00:18:d4",
         {ipAdd,
          QStringLiteral("nmcli|connection|add|type|ethernet|ifname|eth9|con-name|CineMag (eth9)|"
                         "ipv4.method|manual|ipv4.addresses|192.168.7.10/24|ipv4.gateway||"
                         "ipv4.never-default|yes"),
          QStringLiteral(
              "nmcli|connection|up|uuid|11111111-2222-3333-4444-555555555555|ifname|eth9")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot root;
        root.setNetworkManagerRunning(c.networkManager);
        if (c.activeConnection) root.setActiveConnection(uuid, QStringLiteral("eth9"));
        // When there is no active connection on eth9, one is still active on eth1. The program
        // must therefore match the connection by interface, not take whichever connection is
        // active.
        root.setActiveConnection(
            c.activeConnection ? uuid : QStringLiteral("0000-other"),
            c.activeConnection ? QStringLiteral("eth9") : QStringLiteral("eth1"));
        // With an empty method the fake's own default is left as it is.
        if (!c.method.isEmpty()) root.setConnectionMethod(c.method);
        if (!c.neighbourMac.isEmpty())
            root.setNeighbour(QStringLiteral("192.168.7.20"), c.neighbourMac,
                              QStringLiteral("eth9"));
        const AdminRun r =
            runAdmin(admin_,
                     {QStringLiteral("add-address"), QStringLiteral("eth9"),
                      QStringLiteral("192.168.7.10"), QStringLiteral("192.168.7.20")},
                     root.path());
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        // QStringList equality is ordered, so the calls must come in exactly the expected sequence
        // as well as the expected set.
        EXPECT_EQ(changes(root.toolCalls()), c.expected);
    }
}

// The neighbour at the station address is known only on eth1. Only the runtime device change is
// made on eth9, with no connection modify and no reapply.
TEST_F(AdminProgram, AStationOnAnotherPortIsNoReasonToKeepTheAddress) {
    ScratchRoot root;
    root.setNetworkManagerRunning(true);
    root.setActiveConnection(QStringLiteral("u-1"), QStringLiteral("eth9"));
    root.setNeighbour(QStringLiteral("192.168.7.20"), QStringLiteral("00:13:42:00:18:d4"),
                      QStringLiteral("eth1"));
    const AdminRun r = runAdmin(admin_,
                                {QStringLiteral("add-address"), QStringLiteral("eth9"),
                                 QStringLiteral("192.168.7.10"), QStringLiteral("192.168.7.20")},
                                root.path());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(
        changes(root.toolCalls()),
        QStringList{QStringLiteral("nmcli|device|modify|eth9|+ipv4.addresses|192.168.7.10/24")});
}

TEST_F(AdminProgram, AFailingStepEndsWithItsMessageButAnAddressAlreadyThereIsNoFailure) {
    struct Case {
        QByteArray ipError;
        int status;
        QString message;
    };
    // A failure from ip ends with status 3 and a message of "Could not add the address: " followed
    // by the tool's own error text. The two kinds of "already there" error count as success with
    // status 0.
    const QList<Case> cases = {
        {"RTNETLINK answers: Operation not permitted", 3,
         QStringLiteral("Could not add the address: RTNETLINK answers: Operation not permitted")},
        {"Error: ipv4: Address already assigned.", 0, {}},
        {"RTNETLINK answers: File exists", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ipError.toStdString());
        ScratchRoot root;
        root.setIpFails(true, c.ipError);
        const AdminRun r =
            runAdmin(admin_,
                     {QStringLiteral("add-address"), QStringLiteral("eth9"),
                      QStringLiteral("192.168.7.10"), QStringLiteral("192.168.7.20")},
                     root.path());
        EXPECT_EQ(r.status, c.status);
        // A success prints nothing to check, so the message is compared only for failing cases.
        if (c.status != 0) {
            EXPECT_EQ(r.err, c.message);
        }
    }
}

// eth7 does not exist in the scratch root. Status 3 with no tool call shows that the port is
// looked up before any tool is started.
TEST_F(AdminProgram, AnUnknownPortIsAFailureBeforeAnyTool) {
    ScratchRoot root;
    root.setNetworkManagerRunning(true);
    const AdminRun r = runAdmin(admin_,
                                {QStringLiteral("add-address"), QStringLiteral("eth7"),
                                 QStringLiteral("192.168.7.10"), QStringLiteral("192.168.7.20")},
                                root.path());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, QStringLiteral("No such interface: eth7"));
    EXPECT_TRUE(root.toolCalls().isEmpty());
}

// Under pkexec the scratch root must count for nothing: the port that exists only there
// is then unknown (and nothing on this machine is touched, as that check comes first).
TEST_F(AdminProgram, IgnoresTheScratchRootUnderPkexec) {
    // The root is made with a port named rbscratch9 that exists only there. The first run, without
    // pkexec, succeeds and so proves the port is visible through the root. The same arguments with
    // PKEXEC_UID set must then fail as an unknown port.
    ScratchRoot root(QStringLiteral("rbscratch9"));
    const QStringList args = {QStringLiteral("add-address"), QStringLiteral("rbscratch9"),
                              QStringLiteral("192.168.7.10"), QStringLiteral("192.168.7.20")};
    EXPECT_EQ(runAdmin(admin_, args, root.path(), /*underPkexec=*/false).status, 0);
    const AdminRun r = runAdmin(admin_, args, root.path(), /*underPkexec=*/true);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, QStringLiteral("No such interface: rbscratch9"));
}

// The installed program has no scratch root at all: as root, outside pkexec, with the
// variable set, it still looks at this machine's ports.
TEST_F(AdminProgram, TheInstalledProgramTakesNoPathFromItsEnvironment) {
    // The installed build is given the same variable and a port that exists only in the scratch
    // root, and must still report that port as unknown without calling a tool.
    ScratchRoot root(QStringLiteral("rbscratch9"));
    const QStringList args = {QStringLiteral("add-address"), QStringLiteral("rbscratch9"),
                              QStringLiteral("192.168.7.10"), QStringLiteral("192.168.7.20")};
    const AdminRun r = runAdmin(adminProgramPath(), args, root.path());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, QStringLiteral("No such interface: rbscratch9"));
    EXPECT_TRUE(root.toolCalls().isEmpty());
    QFile self(adminProgramPath());
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    // The installed binary must not even contain the variable's name among its bytes, so no code
    // path in it can read that variable.
    EXPECT_FALSE(self.readAll().contains("REELBAY_ADMIN_ROOT"));
}

// Returns the whole file, or an empty array when the file cannot be opened.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(AdminProgram, InstallsTheCaptureHelperWithItsCapabilityAndRaisesTheBufferLimit) {
    // The expected group of the installed helper is the first of sudo, wheel or admin that exists
    // on this machine, or group 0 when none does.
    const gid_t admins = [] {
        for (const char* name : {"sudo", "wheel", "admin"})
            if (const group* g = getgrnam(name)) return g->gr_gid;
        return gid_t{0};
    }();
    struct Case {
        const char* live;
        const char* expectedLive;
    };
    // A live limit of 4194304 is raised to 16777216, while a live 33554432 is left as it is. The
    // program raises the running buffer limit but never lowers it.
    for (const Case& c : {Case{"4194304\n", "16777216\n"}, Case{"33554432\n", "33554432\n"}}) {
        SCOPED_TRACE(c.live);
        ScratchRoot root;
        // The live value is written into the scratch copy of the proc file, which the program
        // reads and may overwrite.
        root.writeFile(QStringLiteral("proc/sys/net/core/rmem_max"), c.live);
        const AdminRun r = runAdmin(admin_, enableFastTransferArguments(), root.path());
        ASSERT_EQ(r.status, 0) << r.err.toStdString();

        const QString installed =
            root.file(QStringLiteral("usr/local/libexec/reelbay/reelbay-netcap"));
        // The helper must be owned by root and the admin group with mode 0750, so only root and
        // that group can run it.
        struct stat st {};
        ASSERT_EQ(stat(installed.toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, admins);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        // The installed bytes must equal those of the reelbay-netcap built beside the test
        // program, so the helper is copied unchanged.
        EXPECT_EQ(fileBytes(installed),
                  fileBytes(QFileInfo(admin_).absolutePath() + QStringLiteral("/reelbay-netcap")));
        // A value of size XATTR_CAPS_SZ_2 is the revision-2 layout. The effective flag makes the
        // capability active when the helper starts. Only the CAP_NET_RAW bit may be set in the
        // permitted low word, nothing may be inheritable, and the high word must be empty.
        vfs_cap_data cap{};
        const ssize_t n =
            getxattr(installed.toLocal8Bit().constData(), "security.capability", &cap, sizeof cap);
        ASSERT_EQ(n, static_cast<ssize_t>(XATTR_CAPS_SZ_2));
        EXPECT_EQ(cap.magic_etc, VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE);
        EXPECT_EQ(cap.data[0].permitted, 1u << CAP_NET_RAW);  // that one capability, no other
        EXPECT_EQ(cap.data[0].inheritable, 0u);
        EXPECT_EQ(cap.data[1].permitted, 0u);

        // The helper's folder must be owned by root and not writable by others, so no one else can
        // swap the helper inside it.
        struct stat dir {};
        ASSERT_EQ(stat(QFileInfo(installed).absolutePath().toLocal8Bit().constData(), &dir), 0);
        EXPECT_EQ(dir.st_uid, 0u);
        EXPECT_EQ(dir.st_mode & 07777, 0755u);

        // The leading newline in the expected text requires the setting to start on a line of its
        // own after some earlier line. The file holds 16777216 in both cases, even when the live
        // value was higher.
        EXPECT_TRUE(root.readFile(QStringLiteral("etc/sysctl.d/60-reelbay.conf"))
                        .contains("\nnet.core.rmem_max = 16777216\n"));
        EXPECT_EQ(root.readFile(QStringLiteral("proc/sys/net/core/rmem_max")),
                  QByteArray(c.expectedLive));
    }
}

// A copy of the tests' reelbay-admin in a folder of its own, with HELPER beside it as
// reelbay-netcap (mode MODE, owner OWNER). Removed with the object.
class StagedAdmin {
  public:
    // Copies ADMIN into a new temporary folder and makes it executable. HELPER's bytes are written
    // beside it, then given MODE and OWNER with group 0. The admin program looks for its helper
    // beside itself, so these tests can control which helper it sees.
    StagedAdmin(const QString& admin, const QByteArray& helper, mode_t mode = 0755, uid_t owner = 0)
        : dir_(QString::fromStdString(testsupport::make_temp_dir("admin-copy"))) {
        QFile::copy(admin, program());
        chmod(program().toLocal8Bit().constData(), 0755);
        QFile f(helperPath());
        if (f.open(QIODevice::WriteOnly)) f.write(helper);
        f.close();
        chmod(helperPath().toLocal8Bit().constData(), mode);
        chown(helperPath().toLocal8Bit().constData(), owner, 0);
    }
    // Removes the whole temporary folder, both the program copy and the helper.
    ~StagedAdmin() { QDir(dir_).removeRecursively(); }
    QString program() const { return dir_ + QStringLiteral("/reelbay-admin"); }
    QString helperPath() const { return dir_ + QStringLiteral("/reelbay-netcap"); }

  private:
    // The temporary folder that holds both files.
    QString dir_;
};

// Bytes of the reelbay-netcap shipped beside the installed-path program, or an empty array when it
// is missing.
QByteArray builtHelper() {
    return fileBytes(QFileInfo(adminProgramPath()).absolutePath() +
                     QStringLiteral("/reelbay-netcap"));
}

// Only the helper shipped beside reelbay-admin, and only when no one but root could have
// changed it: a capability on anything else would hand raw sockets to any program.
TEST_F(AdminProgram, InstallsNoHelperSomeoneElseCouldHaveChanged) {
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
    };
    // The three cases are a world-writable helper (0757), a group-writable one (0775) and one
    // owned by uid 65534. Each must end with status 4. No helper may be installed and no sysctl
    // setting written, so the check comes before both steps.
    for (const Case& c :
         {Case{"writable by everyone", 0757, 0}, Case{"writable by the group", 0775, 0},
          Case{"owned by a user", 0755, 65534}}) {
        SCOPED_TRACE(c.name);
        ScratchRoot root;
        const StagedAdmin staged(admin_, builtHelper(), c.mode, c.owner);
        const AdminRun r = runAdmin(staged.program(), enableFastTransferArguments(), root.path());
        EXPECT_EQ(r.status, 4) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(
            root.file(QStringLiteral("usr/local/libexec/reelbay/reelbay-netcap"))));
        EXPECT_TRUE(root.readFile(QStringLiteral("etc/sysctl.d/60-reelbay.conf")).isEmpty());
    }
}

// A helper older than the application that asks (or than reelbay-admin itself) is not
// installed: it would keep the faults the newer one mends, with the capability. The
// version is read from the helper's own bytes.
TEST_F(AdminProgram, InstallsNoHelperOlderThanTheApplication) {
    // The stamp is a NUL-terminated string in the helper binary: "REELBAY-HELPER-VERSION "
    // followed by the project version of this build.
    const QByteArray stamp = QByteArrayLiteral("REELBAY-HELPER-VERSION " REELBAY_PROJECT_VERSION);
    const QByteArray helper = builtHelper();
    ASSERT_TRUE(helper.contains(stamp + '\0'));
    // Same-length stamps keep the program intact.
    const auto restamped = [&](const QByteArray& version) {
        QByteArray bytes = helper;
        QByteArray replacement = QByteArrayLiteral("REELBAY-HELPER-VERSION ") + version;
        replacement = replacement.leftJustified(stamp.size(), '\0', true);
        return bytes.replace(stamp, replacement);
    };
    struct Case {
        const char* name;
        QByteArray helper;
        QStringList args;
        int status;
    };
    const QString job = QStringLiteral("enable-fast-transfer");
    // The unchanged helper with the default arguments installs. A helper stamped 9, asked for 1.0,
    // installs too. The unchanged helper fails when 99.1 is asked for. A helper stamped 0.0 fails
    // even with no version argument, because it is older than reelbay-admin itself. A helper whose
    // stamp is overwritten with x's fails. The job with no version argument gives 4 here rather
    // than 2, so that argument is optional.
    const QList<Case> cases = {
        {"as new as the application", helper, enableFastTransferArguments(), 0},
        {"newer than the application", restamped("9"), {job, QStringLiteral("1.0")}, 0},
        {"older than the application", helper, {job, QStringLiteral("99.1")}, 4},
        {"older than reelbay-admin", restamped("0.0"), {job}, 4},
        {"without a stamp",
         QByteArray(helper).replace(stamp, QByteArray(stamp.size(), 'x')),
         {job},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot root;
        const StagedAdmin staged(admin_, c.helper);
        const AdminRun r = runAdmin(staged.program(), c.args, root.path());
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        // The helper appears in the root exactly when the run succeeds.
        EXPECT_EQ(QFileInfo::exists(
                      root.file(QStringLiteral("usr/local/libexec/reelbay/reelbay-netcap"))),
                  c.status == 0);
        if (c.status != 0) {
            // Every version refusal ends with the same "; reinstall Reelbay" advice.
            EXPECT_TRUE(r.err.endsWith(QStringLiteral("; reinstall Reelbay")))
                << r.err.toStdString();
        }
    }
}

// A symbolic link planted where the helper's folder (or a folder above it) should be is
// not followed: the folder it points to keeps its owner and mode and gets no helper.
TEST_F(AdminProgram, FollowsNoSymbolicLinkToTheHelpersFolder) {
    // The link is planted in turn at the helper's folder, at its parent, and at the sysctl.d
    // folder.
    for (const char* planted : {"usr/local/libexec/reelbay", "usr/local/libexec", "etc/sysctl.d"}) {
        SCOPED_TRACE(planted);
        ScratchRoot root;
        const QString elsewhere = root.file(QStringLiteral("home/someone"));
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        // The target is given to uid 65534 with mode 0700. If the program followed the link, it
        // would change these to the root ownership and mode it sets on its own folders, and the
        // check below would catch that.
        ASSERT_EQ(chown(elsewhere.toLocal8Bit().constData(), 65534, 65534), 0);
        ASSERT_EQ(chmod(elsewhere.toLocal8Bit().constData(), 0700), 0);
        const QString link = root.file(QString::fromLatin1(planted));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).absolutePath()));
        ASSERT_TRUE(QFile::link(elsewhere, link));

        const AdminRun r = runAdmin(admin_, enableFastTransferArguments(), root.path());
        // Each planted link must end the run with status 3 and the folder message.
        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(r.err.contains(QStringLiteral("is not a folder (a symbolic link?)")))
            << r.err.toStdString();
        struct stat st {};
        ASSERT_EQ(stat(elsewhere.toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        // Hidden files are counted too, so even a dot-file written through the link would fail the
        // check.
        EXPECT_TRUE(
            QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }
}

// ---- the runner, through a fake pkexec

class AdminRunnerTest : public AdminProgram {};

TEST_F(AdminRunnerTest, MapsPkexecAndProgramOutcomes) {
    struct Case {
        const char* name;
        QString mode;
        QString iface;
        bool ipFails;
        bool cancelled;
        QString error;
    };
    // An empty mode lets the fake pkexec run the program. The mode cancel stands for a dismissed
    // dialog, and deny for a refusal. The last case passes shell characters that pkexec hands over
    // unchanged, and the program itself refuses them with "Invalid interface name".
    const QList<Case> cases = {
        {"success", {}, QStringLiteral("eth9"), false, false, {}},
        {"dialog dismissed", QStringLiteral("cancel"), QStringLiteral("eth9"), false, true, {}},
        {"not authorised", QStringLiteral("deny"), QStringLiteral("eth9"), false, false,
         QStringLiteral("Not authorised (or no authentication agent is running)")},
        {"a failing step",
         {},
         QStringLiteral("eth9"),
         true,
         false,
         QStringLiteral("Could not add the address: RTNETLINK answers: Operation not permitted")},
        {"a value with shell characters",
         {},
         QStringLiteral("eth9;touch${IFS}x"),
         false,
         false,
         QStringLiteral("Invalid interface name")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot root;
        root.setIpFails(c.ipFails);
        FakePkexec pkexec;
        pkexec.setMode(c.mode);
        // The variable is set in this process so that the program started through the fake pkexec
        // works on the scratch root. It is unset again once the outcome has arrived.
        qputenv("REELBAY_ADMIN_ROOT", root.path().toLocal8Bit());
        // The runner is given the test build, unlike the other runner tests, because only that
        // build uses the scratch root.
        auto runner = makePkexecAdminRunner(admin_);
        int calls = 0;
        AdminOutcome outcome;
        const QStringList args = addAddressArguments(c.iface, QStringLiteral("192.168.7.10"),
                                                     QStringLiteral("192.168.7.20"));
        runner->run(args, [&](AdminOutcome o) {
            ++calls;
            outcome = o;
        });
        // Run must return before the callback is invoked, so the model is never called back from
        // inside its own request.
        EXPECT_EQ(calls, 0) << "the outcome must come later, from the event loop";
        EXPECT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 30000));
        // The extra 50 ms gives a second, unwanted callback time to arrive before the count is
        // checked.
        QTest::qWait(50);
        qunsetenv("REELBAY_ADMIN_ROOT");
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(outcome.cancelled, c.cancelled);
        EXPECT_EQ(outcome.error, c.error);
        // pkexec always receives --disable-internal-agent, then the program path, then the
        // arguments as separate, unquoted entries, so no shell ever parses them.
        EXPECT_EQ(pkexec.lastArguments(),
                  QStringList({QStringLiteral("--disable-internal-agent"), admin_}) + args);
        // ip is logged only when the fake pkexec actually starts the program with a valid port.
        // This includes the failing-step case, where ip is called but fails.
        const bool ran = c.mode.isEmpty() && c.iface == QStringLiteral("eth9");
        EXPECT_EQ(root.toolCalls().contains(QStringLiteral("ip|addr|add|192.168.7.10/24|dev|eth9")),
                  ran);
    }
}

// The model may go away while the dialog is open: the prompt is closed and nothing calls
// back into the dead model.
TEST_F(AdminRunnerTest, DestroyingTheRunnerStopsItsProgramAndDropsTheCallback) {
    // In hang mode the fake pkexec never exits, which stands for a dialog left open.
    FakePkexec pkexec;
    pkexec.setMode(QStringLiteral("hang"));
    auto runner = makePkexecAdminRunner();
    int calls = 0;
    runner->run(enableFastTransferArguments(), [&](AdminOutcome) { ++calls; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return pkexec.lastPid() > 0; }, 10000));
    const pid_t pid = pkexec.lastPid();
    // kill with signal 0 checks whether the process exists. It still succeeds for a child that has
    // ended but not been reaped, so a failure right after the reset shows the runner both ended
    // pkexec and waited for it.
    EXPECT_EQ(kill(pid, 0), 0);
    runner.reset();
    EXPECT_NE(kill(pid, 0), 0) << "pkexec still runs";
    // The 200 ms wait lets any queued finish event run, and the callback must still never be
    // called.
    QTest::qWait(200);
    EXPECT_EQ(calls, 0);
}

TEST_F(AdminRunnerTest, WithoutPkexecTheOutcomeIsAnError) {
    const QByteArray oldPath = qgetenv("PATH");
    // With PATH pointing nowhere, pkexec cannot be found.
    qputenv("PATH", "/nonexistent");
    auto runner = makePkexecAdminRunner();
    int calls = 0;
    AdminOutcome outcome;
    runner->run(enableFastTransferArguments(), [&](AdminOutcome o) {
        ++calls;
        outcome = o;
    });
    // PATH is restored straight after run, before any other code here depends on it.
    qputenv("PATH", oldPath);
    EXPECT_EQ(calls, 0);
    // Even this failure must be reported later from the event loop, not from inside run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 5000));
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.error, QStringLiteral("pkexec is not installed (install polkit)"));
}

}  // namespace
