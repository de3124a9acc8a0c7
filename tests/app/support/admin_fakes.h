// Stand-ins for what an administrator test cannot use for real: a fake pkexec on PATH
// (the real one would show a password dialog) and a scratch root for reelbay-admin with
// fake nmcli and ip that log every call (the real ones would change this machine).
#pragma once

#include <QString>
#include <QStringList>

namespace apptest {

// A scratch root: sys/class/net/<iface>, proc/net/arp, proc/sys/net/core/rmem_max,
// usr/bin/nmcli and usr/sbin/ip (fakes), and fake/ for their switches and log.
class ScratchRoot {
  public:
    explicit ScratchRoot(const QString& iface = QStringLiteral("eth9"));
    ~ScratchRoot();
    QString path() const { return root_; }
    QString file(const QString& relative) const { return root_ + QLatin1Char('/') + relative; }

    // Switches of the fakes.
    void setNetworkManagerRunning(bool running);
    void setActiveConnection(const QString& uuid, const QString& iface);
    void setConnectionMethod(const QString& method);
    // ip then fails with status 2 and MESSAGE on stderr.
    void setIpFails(bool fails,
                    const QByteArray& message = "RTNETLINK answers: Operation not permitted");
    // A complete neighbour entry for IP on IFACE with hardware address MAC.
    void setNeighbour(const QString& ip, const QString& mac, const QString& iface);
    void writeFile(const QString& relative, const QByteArray& data) const;
    QByteArray readFile(const QString& relative) const;

    // Calls of the fake tools in order, one per line: tool|arg|arg...
    QStringList toolCalls() const;

  private:
    QString root_;
};

// A folder holding a fake pkexec. mode() "cancel" exits 126, "deny" 127, "hang" waits
// for ever (a dialog left open), anything else
// checks --disable-internal-agent and runs the program with its arguments as the current
// user (keeping the environment, which the real pkexec would clear).
class FakePkexec {
  public:
    FakePkexec();
    ~FakePkexec();  // restores PATH
    void setMode(const QString& mode) const;
    // The arguments pkexec got, one per element.
    QStringList lastArguments() const;
    // The process id of the last fake pkexec started, -1 before any.
    int lastPid() const;

  private:
    QString dir_;
    QByteArray oldPath_;
};

}  // namespace apptest
