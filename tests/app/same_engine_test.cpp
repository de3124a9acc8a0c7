// The application and the command line run the same offload engine: against the same
// faulty station they fail the same takes with the same texts, so a rule changed in the
// engine changes both.
#include <gtest/gtest.h>

#include "cine_manager.h"
#include "support/app_test_support.h"

#include <QDir>
#include <QProcess>

namespace {

using apptest::waitUntil;

// The command line's summary of an offload of every take into FOLDER: its "N of M failed:
// ..." line, or its last line when nothing failed.
QString commandLineSummary(const std::string& station, const QString& folder) {
    QProcess cli;
    cli.start(QStringLiteral(REELBAY_CLI_BIN),
              {"download", "--station", QString::fromStdString(station), "--all", "--to", folder,
               "--quiet"});
    if (!cli.waitForFinished(60000)) return QStringLiteral("(did not end)");
    const QStringList lines =
        QString::fromUtf8(cli.readAllStandardError() + cli.readAllStandardOutput())
            .split('\n', Qt::SkipEmptyParts);
    for (const QString& line : lines)
        if (line.contains(" failed: ")) return line;
    return lines.isEmpty() ? QString() : lines.last();
}

TEST(SameEngine, FailuresReadTheSameInTheWindowAndOnTheCommandLine) {
    std::vector<std::string> refuseB;
    for (int f = 0; f < 12; ++f)
        refuseB.insert(refuseB.end(), {"--fault", "img-err=1:" + std::to_string(f)});
    const struct {
        const char* label;
        std::vector<std::string> faults;
    } cases[] = {
        {"a frame of the second take refused", refuseB},
        {"no data connection attached", {"--fault", "attach-err=1"}},
        {"the data connection closed early", {"--fault", "data-close-after=50000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto station = apptest::startStation(apptest::smallTakes({"A", "B", "C"}), c.faults);
        ASSERT_TRUE(station->ready()) << station->error();
        const QString cliFolder = QString::fromStdString(testsupport::make_temp_dir("cli"));
        const QString cli = commandLineSummary(station->address(), cliFolder);
        ASSERT_TRUE(cli.contains(" failed: ")) << cli.toStdString();

        auto model = apptest::makeModel();
        ASSERT_TRUE(apptest::connectAndList(*model, station->address()));
        const QString appFolder = QString::fromStdString(testsupport::make_temp_dir("app"));
        model->setDestinationFolder(appFolder);
        model->selectAll(true);
        model->startDownload();
        ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 60000));
        // The window adds how many takes were read back; the rest is the same line.
        QString app = model->statusMessage();
        const qsizetype verified = app.indexOf(QStringLiteral(". "), app.lastIndexOf(')'));
        if (verified > 0) app.truncate(verified);
        EXPECT_EQ(app.toStdString(), cli.toStdString());
        // And the same files were saved.
        EXPECT_EQ(QDir(appFolder).entryList(QDir::Files), QDir(cliFolder).entryList(QDir::Files));
    }
}

}  // namespace
