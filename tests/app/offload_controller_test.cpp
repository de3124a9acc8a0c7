// The offload controller over a real station and real folders: its setters refused while a
// run lasts, when Download may be pressed, and "Retry Failed" running again just the takes a
// run could not save.
#include <gtest/gtest.h>

#include "cine_manager.h"
#include "offload_controller.h"
#include "support/app_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

namespace {

using apptest::waitUntil;

// Every frame request of take TAKE (of FRAMES frames) is refused: that take fails.
std::vector<std::string> refuseFramesOf(int take, int frames = 12) {
    std::vector<std::string> args;
    for (int f = 0; f < frames; ++f)
        args.insert(args.end(),
                    {"--fault", "img-err=" + std::to_string(take) + ":" + std::to_string(f)});
    return args;
}

class Controller : public ::testing::Test {
  protected:
    // A station with takes A, B and C, connected and listed.
    void start(std::vector<std::string> stationArgs, int frames = 12) {
        config = apptest::smallTakes({"A", "B", "C"}, 256, 128, frames);
        station = apptest::startStation(config, std::move(stationArgs));
        ASSERT_TRUE(station->ready()) << station->error();
        settingsFile = apptest::freshSettingsFile();
        model = apptest::makeModel({.settingsFile = settingsFile});
        ASSERT_TRUE(apptest::connectAndList(*model, station->address()));
        ASSERT_EQ(model->clips().size(), 3);
        offload = model->offload();
        folder = temp("dest");
    }
    // The same station again on its address, without its faults.
    void restartStationWithoutFaults() {
        const std::string address = station->address();
        station.reset();
        testsupport::StationOptions options;
        options.bindAddress = address;
        options.args = {"--config", testsupport::write_temp_file("again.conf", config)};
        station = std::make_unique<testsupport::StationProcess>(options);
        ASSERT_TRUE(station->ready()) << station->error();
    }
    static QString temp(const char* tag) {
        return QString::fromStdString(testsupport::make_temp_dir(tag));
    }
    bool waitDone(int ms = 60000) {
        return waitUntil([&] { return !model->isDownloading(); }, ms);
    }
    QStringList failedNames() const {
        QStringList out;
        for (const CineClip& c : offload->failedTakes())
            out << c.name;
        return out;
    }
    QStringList files() const { return QDir(folder).entryList(QDir::Files, QDir::Name); }

    std::string config;
    std::unique_ptr<testsupport::StationProcess> station;
    QString settingsFile;
    std::unique_ptr<CineManager> model;
    OffloadController* offload = nullptr;
    QString folder;
};

TEST_F(Controller, SettersAreRefusedWhileARunLasts) {
    // About two seconds per take: 80 frames of 40 KiB at 2 MB/s.
    start({"--rate-limit", "2"}, 80);
    ASSERT_TRUE(offload->setDestinationFolder(folder));
    model->selectAll(true);
    const QString other = temp("other");
    const QString copy = temp("copy");
    const struct {
        const char* label;
        std::function<bool()> set;
    } cases[] = {
        {"destination", [&] { return offload->setDestinationFolder(other); }},
        {"no destination", [&] { return offload->setDestinationFolder({}); }},
        {"second destination", [&] { return offload->setSecondDestinationFolder(copy); }},
        {"checksum", [&] { return offload->setHashAlgorithm("md5"); }},
        {"read-back", [&] { return offload->setVerifyByReadBack(false); }},
        {"skipping", [&] { return offload->setSkipOffloadedTakes(false); }},
    };
    QSignalSpy first(offload, &OffloadController::destinationFolderChanged);
    QSignalSpy second(offload, &OffloadController::secondDestinationFolderChanged);
    QSignalSpy settings(offload, &OffloadController::settingsChanged);
    model->startDownload();
    ASSERT_TRUE(model->isDownloading());
    EXPECT_FALSE(offload->canChangeSettings());
    EXPECT_FALSE(offload->canChooseSecondDestination());
    for (const auto& c : cases)
        EXPECT_FALSE(c.set()) << c.label;
    // Through the model's own setters too (the Part's operations forward to the controller).
    model->setDestinationFolder(other);
    model->setHashAlgorithm("xxh128");
    EXPECT_EQ(offload->destinationFolder(), folder);
    EXPECT_TRUE(offload->secondDestinationFolder().isEmpty());
    EXPECT_EQ(offload->hashAlgorithm(), QStringLiteral("xxh64"));
    EXPECT_TRUE(offload->verifyByReadBack());
    EXPECT_TRUE(offload->skipOffloadedTakes());
    EXPECT_EQ(first.count() + second.count() + settings.count(), 0);
    {
        QSettings stored(settingsFile, QSettings::IniFormat);
        EXPECT_EQ(stored.value("destinationPath").toString(), folder);
        EXPECT_FALSE(stored.contains("secondDestinationPath"));
        EXPECT_FALSE(stored.contains("hashAlgorithm"));
    }
    ASSERT_TRUE(model->stopAndWait(10000));
    // Once the run has ended each is taken.
    EXPECT_TRUE(offload->canChangeSettings());
    for (const auto& c : cases)
        EXPECT_TRUE(c.set()) << c.label;
    EXPECT_TRUE(offload->destinationFolder().isEmpty());
    EXPECT_EQ(offload->secondDestinationFolder(), copy);
    EXPECT_EQ(offload->hashAlgorithm(), QStringLiteral("md5"));
    EXPECT_FALSE(offload->verifyByReadBack());
    EXPECT_FALSE(offload->skipOffloadedTakes());
}

// Download may be pressed with a destination and a selection, and neither while a run nor
// while a station search lasts; each change is announced.
TEST_F(Controller, WhenDownloadMayBePressed) {
    start({"--rate-limit", "2"}, 80);
    QSignalSpy announced(model.get(), &CineManager::canDownloadChanged);
    const struct {
        const char* label;
        std::function<void()> step;
        bool canDownload;
    } steps[] = {
        {"nothing chosen", [] {}, false},
        {"a destination", [&] { model->setDestinationFolder(folder); }, false},
        {"and a selection", [&] { model->setClipSelected(1, true); }, true},
        {"the selection cleared", [&] { model->selectAll(false); }, false},
        {"all selected", [&] { model->selectAll(true); }, true},
        {"a station search", [&] { model->connectToStation(true, false); }, false},
        {"the list read again", [&] { ASSERT_TRUE(waitUntil([&] { return !model->isBusy(); })); },
         true},
        {"a run", [&] { model->startDownload(); }, false},
        {"the run stopped", [&] { ASSERT_TRUE(model->stopAndWait(10000)); }, true},
        {"no destination", [&] { model->setDestinationFolder({}); }, false},
    };
    bool was = model->canDownload();
    int changes = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.label);
        s.step();
        EXPECT_EQ(model->canDownload(), s.canDownload);
        EXPECT_EQ(offload->canDownload(), s.canDownload);
        changes += model->canDownload() != was ? 1 : 0;
        was = model->canDownload();
        EXPECT_EQ(announced.count(), changes);
    }
}

TEST_F(Controller, RetryFailedSavesTheTakesThatFailed) {
    start(refuseFramesOf(1));
    model->setDestinationFolder(folder);
    model->selectAll(true);
    EXPECT_FALSE(model->canRetryFailed());
    model->startDownload();
    ASSERT_TRUE(waitDone());
    const QString b = model->clips()[1].name;
    EXPECT_TRUE(model->statusMessage().startsWith("1 of 3 failed: " + b + " ("))
        << model->statusMessage().toStdString();
    EXPECT_EQ(failedNames(), QStringList{b});
    EXPECT_TRUE(model->canRetryFailed());
    EXPECT_EQ(files().size(), 2);

    // A new list of the same takes keeps the failed one.
    model->fetchClips();
    ASSERT_TRUE(waitUntil([&] { return !model->isReadingClips(); }));
    EXPECT_EQ(failedNames(), QStringList{b});

    // With the fault still there the retry fails again, and the take stays failed.
    model->selectAll(false);  // the retry runs the failed takes, whatever is selected
    QSignalSpy runs(model.get(), &CineManager::isDownloadingChanged);
    model->retryFailed();
    EXPECT_TRUE(model->isDownloading());
    EXPECT_TRUE(model->isBusy());
    EXPECT_FALSE(model->canRetryFailed());
    EXPECT_FALSE(model->canDownload());
    EXPECT_TRUE(model->failedTakes().isEmpty());  // this run's are known when it ends
    ASSERT_TRUE(waitDone());
    EXPECT_TRUE(model->statusMessage().startsWith("1 of 1 failed: " + b + " ("))
        << model->statusMessage().toStdString();
    EXPECT_EQ(failedNames(), QStringList{b});

    // The fault is gone: the retry saves it, and nothing is left to retry.
    restartStationWithoutFaults();
    model->retryFailed();
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(runs.count(), 4);
    EXPECT_EQ(model->statusMessage().toStdString(),
              "Done. Downloaded all 1 selected clips. (slow mode. Enable fast 10G transfer) 1 "
              "verified by read-back. Saved in " +
                  QFileInfo(folder).fileName().toStdString() + ".");
    QStringList all = {model->clips()[0].name, b, model->clips()[2].name};
    all.sort();
    EXPECT_EQ(files(), all);
    EXPECT_TRUE(offload->failedTakes().isEmpty());
    EXPECT_FALSE(model->canRetryFailed());
    EXPECT_TRUE(waitUntil(
        [&] { return model->offloadMark(model->clips()[1].id) == OffloadMark::Offloaded; }));
    model->retryFailed();  // nothing to retry: nothing runs
    EXPECT_FALSE(model->isDownloading());
}

}  // namespace

// Every file at PATH (a file, or a folder's files at any depth) as one text.
static QString textUnder(const QString& path) {
    QStringList files;
    if (QFileInfo(path).isFile())
        files << path;
    else
        for (QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
             it.hasNext();)
            files << it.next();
    QString text;
    for (const QString& name : files) {
        QFile file(name);
        if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
    }
    return text;
}

// A run writes its report (web page and PDF) into each destination, says where the first
// one is, and carries the production details the settings hold into records, hash lists
// and report.
TEST_F(Controller, ARunWritesItsReportIntoBothDestinationsWithTheProductionDetails) {
    start({});
    {
        QSettings store(settingsFile, QSettings::IniFormat);
        store.setValue("production/production", "Night Harbour");
        store.setValue("production/operator", "Ada Loader");
        store.setValue("production/location", "Dock 7");
    }
    const QString second = temp("second");
    ASSERT_TRUE(offload->setDestinationFolder(folder));
    ASSERT_TRUE(offload->setSecondDestinationFolder(second));
    model->setClipSelected(0, true);
    model->setClipSelected(2, true);
    QSignalSpy pathChanged(offload, &OffloadController::lastReportPathChanged);
    QSignalSpy ended(offload, &OffloadController::runEnded);
    model->startDownload();
    ASSERT_TRUE(model->isDownloading());
    EXPECT_TRUE(offload->lastReportPath().isEmpty());
    ASSERT_TRUE(waitDone());

    const QString html = offload->lastReportPath();
    ASSERT_FALSE(html.isEmpty());
    EXPECT_EQ(model->lastReportPath(), html);
    EXPECT_GE(pathChanged.count(), 1);
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended[0][0].toString(), model->statusMessage());
    EXPECT_EQ(ended[0][1].toString(), html);
    EXPECT_EQ(QFileInfo(html).absolutePath(), QDir(folder).absoluteFilePath("reports"));
    for (const QString& dest : {folder, second}) {
        SCOPED_TRACE(dest.toStdString());
        const QDir reports(QDir(dest).filePath("reports"));
        const QStringList pages = reports.entryList({"*.html"}, QDir::Files);
        const QStringList pdfs = reports.entryList({"*.pdf"}, QDir::Files);
        ASSERT_EQ(pages.size(), 1);
        ASSERT_EQ(pdfs.size(), 1);
        EXPECT_EQ(QFileInfo(pages[0]).completeBaseName(), QFileInfo(html).completeBaseName());
        QFile pdf(reports.filePath(pdfs[0]));
        ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
        EXPECT_TRUE(pdf.read(5) == "%PDF-");
        const QString page = textUnder(reports.filePath(pages[0]));
        EXPECT_TRUE(page.contains("Night Harbour"));
        EXPECT_TRUE(page.contains("Ada Loader"));
        const QString record = textUnder(QDir(dest).filePath(".reelbay-offloads"));
        EXPECT_TRUE(record.contains("Night Harbour")) << record.left(400).toStdString();
        const QString manifests = textUnder(QDir(dest).filePath("ascmhl"));
        EXPECT_TRUE(manifests.contains("Ada Loader"));
        EXPECT_TRUE(manifests.contains("Dock 7"));
    }

    // The next run starts without the last one's report.
    model->selectAll(false);
    model->setClipSelected(1, true);
    model->startDownload();
    ASSERT_TRUE(model->isDownloading());
    EXPECT_TRUE(model->lastReportPath().isEmpty());
    ASSERT_TRUE(waitDone());
    EXPECT_FALSE(model->lastReportPath().isEmpty());
}

// The naming template the settings hold names the run's files; one it cannot fill stops the
// run before anything is written, saying why; the takes stay known when named otherwise.
TEST_F(Controller, TheSettingsNamingTemplateNamesTheFiles) {
    start({});
    ASSERT_TRUE(offload->setDestinationFolder(folder));
    const auto runWith = [&](const QString& nameTemplate, const QString& reel) {
        {
            QSettings store(settingsFile, QSettings::IniFormat);
            store.setValue("production/nameTemplate", nameTemplate);
            store.setValue("production/reel", reel);
        }
        model->startDownload();
        EXPECT_TRUE(waitDone());
    };
    model->setClipSelected(1, true);
    runWith("{reel}_{take}", "");
    EXPECT_EQ(model->statusMessage(),
              "Cannot name the files: the naming template uses {reel}, but no reel name is given "
              "(Offload > Production Details…).");
    EXPECT_TRUE(files().isEmpty());

    runWith("{reel}_{take}", "A001");
    EXPECT_EQ(files(), QStringList{"A001_Take02.cine"});
    runWith("", "");
    EXPECT_EQ(model->statusMessage(), "Done. The selected clip was already offloaded.");
    EXPECT_EQ(files(), QStringList{"A001_Take02.cine"});
}
