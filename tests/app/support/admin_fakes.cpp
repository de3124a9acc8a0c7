#include "support/admin_fakes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/station_process.h"

namespace apptest {

namespace {

// The script finds the fake/ folder two levels above usr/bin and logs each call as
// "nmcli|arg|arg". It matches the whole argument string. The RUNNING query fails with exit 8
// unless fake/nm_running exists. "connection add" appends "name:uuid" for the value after
// con-name. Unmatched calls exit 4 only when fake/nmcli_fails exists.
constexpr const char* kFakeNmcli = R"SH(#!/bin/sh
F="$(dirname "$0")/../../fake"
{ printf 'nmcli'; for a in "$@"; do printf '|%s' "$a"; done; echo; } >> "$F/log"
case "$*" in
"-t -f RUNNING general")
    if [ -e "$F/nm_running" ]; then echo running; exit 0; fi
    echo "Error: NetworkManager is not running." >&2; exit 8 ;;
"-t -f UUID,DEVICE connection show --active") cat "$F/active" 2>/dev/null; exit 0 ;;
"-t -f NAME,UUID connection show") cat "$F/connections" 2>/dev/null; exit 0 ;;
"-g ipv4.method connection show uuid "*) cat "$F/method" 2>/dev/null || echo auto; exit 0 ;;
"-g ipv4.addresses connection show uuid "*) cat "$F/addresses" 2>/dev/null; exit 0 ;;
"connection add "*)
    name=""; take=0
    for a in "$@"; do
        if [ "$take" = 1 ]; then name="$a"; take=0; fi
        if [ "$a" = con-name ]; then take=1; fi
    done
    echo "$name:11111111-2222-3333-4444-555555555555" >> "$F/connections"; exit 0 ;;
esac
if [ -e "$F/nmcli_fails" ]; then echo "Error: Connection activation failed." >&2; exit 4; fi
exit 0
)SH";

// The script logs "ip|arg|…". When fake/ip_fails exists, it prints that file's text to stderr and
// exits 2.
constexpr const char* kFakeIp = R"SH(#!/bin/sh
F="$(dirname "$0")/../../fake"
{ printf 'ip'; for a in "$@"; do printf '|%s' "$a"; done; echo; } >> "$F/log"
if [ -e "$F/ip_fails" ]; then cat "$F/ip_fails" >&2; exit 2; fi
exit 0
)SH";

// The script requires --disable-internal-agent as the first argument. It records its pid before
// exec, so that pid becomes the pid of the command run. Mode cancel exits 126 and deny exits 127.
// Any other or absent mode runs the command.
constexpr const char* kFakePkexec = R"SH(#!/bin/sh
D="$(dirname "$0")"
: > "$D/pkexec.args"
for a in "$@"; do printf '%s\n' "$a" >> "$D/pkexec.args"; done
if [ "$1" != "--disable-internal-agent" ]; then echo "fake pkexec: internal agent not disabled" >&2; exit 1; fi
shift
echo $$ > "$D/pkexec.pid"
case "$(cat "$D/mode" 2>/dev/null)" in
hang) exec sleep 600 ;;
cancel) exit 126 ;;
deny) echo "Error executing command as another user: Not authorized" >&2; exit 127 ;;
esac
exec "$@"
)SH";

// Creates missing parent folders first. A file that cannot be opened is left unwritten without any
// report. Executable files get owner read/write/execute and read/execute for the others.
void writeData(const QString& path, const QByteArray& data, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(data);
    f.close();
    if (executable)
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                         QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                         QFileDevice::ExeOther);
}

}  // namespace

// The ARP table starts as its header line alone, and setNeighbour appends rows below it.
ScratchRoot::ScratchRoot(const QString& iface)
    : root_(QString::fromStdString(testsupport::make_temp_dir("admin-root"))) {
    QDir().mkpath(file(QStringLiteral("sys/class/net/") + iface));
    QDir().mkpath(file(QStringLiteral("fake")));
    writeFile(QStringLiteral("proc/net/arp"),
              "IP address       HW type     Flags       HW address            Mask     Device\n");
    writeFile(QStringLiteral("proc/sys/net/core/rmem_max"), "4194304\n");
    writeData(file(QStringLiteral("usr/bin/nmcli")), kFakeNmcli, true);
    writeData(file(QStringLiteral("usr/sbin/ip")), kFakeIp, true);
}

ScratchRoot::~ScratchRoot() {
    QDir(root_).removeRecursively();
}

void ScratchRoot::writeFile(const QString& relative, const QByteArray& data) const {
    writeData(file(relative), data);
}

QByteArray ScratchRoot::readFile(const QString& relative) const {
    QFile f(file(relative));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Only the marker file's presence counts; its content is empty.
void ScratchRoot::setNetworkManagerRunning(bool running) {
    if (running)
        writeFile(QStringLiteral("fake/nm_running"), "");
    else
        QFile::remove(file(QStringLiteral("fake/nm_running")));
}

// Replaces any earlier active connection with this single "uuid:iface" line.
void ScratchRoot::setActiveConnection(const QString& uuid, const QString& iface) {
    writeFile(QStringLiteral("fake/active"),
              (uuid + QLatin1Char(':') + iface + QLatin1Char('\n')).toUtf8());
}

void ScratchRoot::setConnectionMethod(const QString& method) {
    writeFile(QStringLiteral("fake/method"), method.toUtf8() + '\n');
}

void ScratchRoot::setIpFails(bool fails, const QByteArray& message) {
    if (fails)
        writeFile(QStringLiteral("fake/ip_fails"), message + '\n');
    else
        QFile::remove(file(QStringLiteral("fake/ip_fails")));
}

// Reads the table and rewrites it with one more row. The IP is padded to 16 characters, followed
// by the 0x1 0x2 flags, the MAC, mask "*" and the device.
void ScratchRoot::setNeighbour(const QString& ip, const QString& mac, const QString& iface) {
    QByteArray table = readFile(QStringLiteral("proc/net/arp"));
    table += QStringLiteral("%1 0x1 0x2 %2 * %3\n").arg(ip.leftJustified(16), mac, iface).toUtf8();
    writeFile(QStringLiteral("proc/net/arp"), table);
}

// Returns the logged calls in order, each as "tool|arg|arg". A missing log gives an empty list.
QStringList ScratchRoot::toolCalls() const {
    return QString::fromUtf8(readFile(QStringLiteral("fake/log")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Prepending its folder makes any lookup of pkexec through PATH find the fake first.
FakePkexec::FakePkexec()
    : dir_(QString::fromStdString(testsupport::make_temp_dir("fake-pkexec"))),
      oldPath_(qgetenv("PATH")) {
    writeData(dir_ + QStringLiteral("/pkexec"), kFakePkexec, true);
    qputenv("PATH", dir_.toLocal8Bit() + ':' + oldPath_);
}

FakePkexec::~FakePkexec() {
    qputenv("PATH", oldPath_);
    QDir(dir_).removeRecursively();
}

void FakePkexec::setMode(const QString& mode) const {
    writeData(dir_ + QStringLiteral("/mode"), mode.toUtf8());
}

// Returns an empty list before any run. The list includes the leading --disable-internal-agent.
// Empty arguments are dropped by the split.
QStringList FakePkexec::lastArguments() const {
    QFile f(dir_ + QStringLiteral("/pkexec.args"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace apptest

namespace apptest {

// Returns -1 when the fake never ran.
int FakePkexec::lastPid() const {
    QFile f(dir_ + QStringLiteral("/pkexec.pid"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : -1;
}

}  // namespace apptest
