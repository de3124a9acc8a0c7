// Runs our one administrator program (reelbay-admin) behind the system's authentication
// prompt. No shell is involved: the program gets separate arguments and checks them itself.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

struct AdminOutcome {
    bool cancelled = false;  // the user dismissed the authentication dialog
    QString error;           // empty on success
    bool succeeded() const { return !cancelled && error.isEmpty(); }
};

class AdminRunner {
  public:
    virtual ~AdminRunner() = default;
    // Starts the program with ARGUMENTS and returns at once; DONE is called exactly once,
    // later, on the thread that called run (the main thread).
    virtual void run(const QStringList& arguments, std::function<void(AdminOutcome)> done) = 0;
};

// The real runner: pkexec --disable-internal-agent <reelbay-admin> ARGUMENTS..., started
// asynchronously (QProcess, no time-out: the user may take their time at the prompt).
// pkexec's 126 (dialog dismissed) is cancelled, its 127 (not authorised, no agent) an
// error, as is any other non-zero status of reelbay-admin, whose message is its last
// line on stderr. pkexec is looked up on PATH. Destroying the runner stops what it
// started; their DONE callbacks are then not called. PROGRAM replaces reelbay-admin
// (adminProgramPath(), looked up at each run, when empty).
std::unique_ptr<AdminRunner> makePkexecAdminRunner(const QString& program = {});

// Where reelbay-admin is: beside the binaries' folder (<dir>/../libexec/reelbay, a build
// tree or the installed layout) or the installed path; empty when neither exists.
QString adminProgramPath();

// Argument lists of reelbay-admin's jobs.
// Give IFACE the address LOCAL/24 (no gateway); STATION is the station's address, used to
// decide whether to keep the address across restarts.
QStringList addAddressArguments(const QString& iface, const QString& local, const QString& station);
// Install the capture helper with its capability and the socket-buffer limit; a helper
// older than this application is refused.
QStringList enableFastTransferArguments();
