/*
 * Runs the privileged helper program through pkexec as a child process and hands each call's
 * ending to its callback as an AdminOutcome. Each live QProcess sits in a set until its outcome is
 * reported. Removing it from the set makes each outcome fire once, and the destructor kills
 * whatever is still listed without reporting it. The helper is looked up beside the application or
 * in the configured libexec folder, and small functions build its command lines.
 */
#include "platform/admin_runner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <set>

namespace {

// pkexec ends with 126 when its authentication dialog is dismissed and 127 when not authorised;
// outcomeOf gives the dismissal its own outcome, not an error message.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

class PkexecAdminRunner : public AdminRunner {
  public:
    explicit PkexecAdminRunner(QString program) : program_(std::move(program)) {}
    ~PkexecAdminRunner() override {
        // Handlers are disconnected first so that killing a process reports nothing to a caller
        // that may be gone; each process gets up to a second to end.
        for (QProcess* p : running_) {
            QObject::disconnect(p, nullptr, nullptr, nullptr);
            p->kill();
            p->waitForFinished(1000);
            delete p;
        }
    }

    void run(const QStringList& arguments, std::function<void(AdminOutcome)> done) override {
        const QString program = program_.isEmpty() ? adminProgramPath() : program_;
        const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        if (program.isEmpty() || pkexec.isEmpty()) {
            const QString why = program.isEmpty()
                                    ? QStringLiteral("reelbay-admin is not installed")
                                    : QStringLiteral("pkexec is not installed (install polkit)");
            // Later, as promised; dropped with the runner like every other outcome.
            QMetaObject::invokeMethod(
                &context_,
                [done, why] {
                    done({false, why});
                },
                Qt::QueuedConnection);
            return;
        }
        // Owned through running_ until finish removes it; deleteLater is used because finish runs
        // inside the process's own signal.
        auto* process = new QProcess;
        running_.insert(process);
        process->setProgram(pkexec);
        // With pkexec's own text agent off and input from the null device, authentication goes
        // through a desktop agent and does not wait on a terminal prompt.
        process->setArguments(QStringList{QStringLiteral("--disable-internal-agent"), program} +
                              arguments);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->setStandardInputFile(QProcess::nullDevice());
        auto finish = [this, process, done](AdminOutcome outcome) {
            if (running_.erase(process) == 0) return;  // already reported
            process->deleteLater();
            done(outcome);
        };
        QObject::connect(
            process, &QProcess::errorOccurred, process,
            [process, finish](QProcess::ProcessError error) {
                // Other errors wait for finished to report them.
                if (error == QProcess::FailedToStart)
                    finish({false,
                            QStringLiteral("Cannot start pkexec: %1").arg(process->errorString())});
            });
        QObject::connect(process, &QProcess::finished, process,
                         [process, finish](int code, QProcess::ExitStatus status) {
                             finish(outcomeOf(code, status, process->readAllStandardError()));
                         });
        process->start();
    }

    static AdminOutcome outcomeOf(int code, QProcess::ExitStatus status, const QByteArray& err) {
        if (status != QProcess::NormalExit)
            return {false, QStringLiteral("The administrator command crashed")};
        if (code == 0) return {};
        if (code == kPkexecDismissed) return {true, {}};
        if (code == kPkexecNotAuthorised)
            return {false,
                    QStringLiteral("Not authorised (or no authentication agent is running)")};
        QString message;
        // The last non-empty stderr line is the message: "warn\nbad interface\n\n" gives "bad
        // interface".
        for (const QByteArray& line : err.split('\n')) {
            const QString text = QString::fromUtf8(line).trimmed();
            if (!text.isEmpty()) message = text;
        }
        if (message.isEmpty())
            message = QStringLiteral("The administrator command failed (status %1)").arg(code);
        return {false, message};
    }

  private:
    const QString program_;
    std::set<QProcess*> running_;
    QObject context_;  // outcomes that need no process are queued on it
};

}  // namespace

// The first candidate that is an executable file wins, as its canonical path; the one beside the
// application's own folder comes first, and an empty result makes run() report the helper as not
// installed.
QString adminProgramPath() {
    const QStringList candidates = {
        QCoreApplication::applicationDirPath() +
            QStringLiteral("/../libexec/reelbay/reelbay-admin"),
        QStringLiteral(REELBAY_LIBEXEC_DIR "/reelbay-admin"),
    };
    for (const QString& c : candidates) {
        const QFileInfo info(c);
        if (info.isFile() && info.isExecutable()) return info.canonicalFilePath();
    }
    return {};
}

// An empty PROGRAM makes each run look the helper up again.
std::unique_ptr<AdminRunner> makePkexecAdminRunner(const QString& program) {
    return std::make_unique<PkexecAdminRunner>(program);
}

QStringList addAddressArguments(const QString& iface, const QString& local,
                                const QString& station) {
    return {QStringLiteral("add-address"), iface, local, station};
}

QStringList enableFastTransferArguments() {
    return {QStringLiteral("enable-fast-transfer"), QStringLiteral(REELBAY_VERSION)};
}
