// Downloads end to end against a real station into a temporary folder: summaries, free
// names, the disk-space check, Stop and the progress values.
#include <gtest/gtest.h>

#include "cine_manager.h"
#include "support/app_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

namespace {

using apptest::waitUntil;

class Downloads : public ::testing::Test {
  protected:
    // A station with takes A, B, C, connected and listed; all selected.
    void start(std::vector<std::string> stationArgs, int frames = 12,
               apptest::ModelSetup setup = {}) {
        station = apptest::startStation(apptest::smallTakes({"A", "B", "C"}, 256, 128, frames),
                                        stationArgs);
        ASSERT_TRUE(station->ready()) << station->error();
        model = apptest::makeModel(std::move(setup));
        ASSERT_TRUE(apptest::connectAndList(*model, station->address()));
        ASSERT_EQ(model->clips().size(), 3);
        folder = QString::fromStdString(testsupport::make_temp_dir("dl"));
        model->setDestinationFolder(folder);
        model->selectAll(true);
    }
    QStringList files() const { return QDir(folder).entryList(QDir::Files, QDir::Name); }
    bool waitDone(int ms = 60000) {
        return waitUntil([&] { return !model->isDownloading(); }, ms);
    }

    std::unique_ptr<testsupport::StationProcess> station;
    std::unique_ptr<CineManager> model;
    QString folder;
};

TEST_F(Downloads, AllThreeThenTheDoneLine) {
    start({});
    QSignalSpy progress(model.get(), &CineManager::currentDownloadProgressChanged);
    model->startDownload();
    EXPECT_TRUE(model->isDownloading());
    ASSERT_TRUE(waitDone());
    // Loopback has no raw-Ethernet path: every take went the slow way.
    EXPECT_EQ(model->statusMessage(),
              QStringLiteral(
                  "Done. Downloaded all 3 selected clips. (slow mode. Enable fast 10G transfer)"));
    EXPECT_EQ(model->currentDownloadProgress(), 1.0);
    EXPECT_GT(progress.count(), 0);
    const QStringList names = {model->clips()[0].name, model->clips()[1].name,
                               model->clips()[2].name};
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(files(), expected);
}

TEST_F(Downloads, ExistingNamesGiveTheNextFreeOne) {
    start({});
    const QString a = model->clips()[0].name;
    const QString base = a.left(a.lastIndexOf('.'));
    for (const QString& taken : {a, base + "_1.cine"}) {
        QFile f(QDir(folder).filePath(taken));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    model->selectAll(false);
    model->setClipSelected(0, true);
    model->startDownload();
    ASSERT_TRUE(
        waitUntil([&] { return model->statusMessage().startsWith("Downloading 1 of 1: "); }));
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Downloading 1 of 1: ") + base + "_2.cine");
    ASSERT_TRUE(waitDone());
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(base + "_2.cine")));
    QFile kept(QDir(folder).filePath(a));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));
}

TEST_F(Downloads, OneFailedTakeIsReportedAndTheRunGoesOn) {
    // Every frame request of the second take (take 1) is refused.
    std::vector<std::string> args;
    for (int f = 0; f < 12; ++f)
        args.insert(args.end(), {"--fault", "img-err=1:" + std::to_string(f)});
    start(args);
    model->startDownload();
    ASSERT_TRUE(waitDone());
    const QString b = model->clips()[1].name;
    EXPECT_TRUE(model->statusMessage().startsWith(QStringLiteral("1 of 3 failed: ") + b + " ("))
        << model->statusMessage().toStdString();
    EXPECT_TRUE(model->statusMessage().endsWith(QStringLiteral(")")));
    EXPECT_EQ(files().size(), 2) << files().join(",").toStdString();
    for (const QString& f : files())
        EXPECT_FALSE(f.endsWith(".part"));
}

TEST_F(Downloads, StopDuringTheSecondOfThree) {
    // About two seconds per take: 80 frames of 40 KiB at 2 MB/s.
    start({"--rate-limit", "2"}, 80);
    model->startDownload();
    ASSERT_TRUE(
        waitUntil([&] { return model->statusMessage().startsWith("Downloading 2 of 3"); }, 30000));
    apptest::spin(300);
    QElapsedTimer clock;
    clock.start();
    model->stopDownload();
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Stopping..."));
    ASSERT_TRUE(waitDone(10000));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Stopped. Downloaded 1 of 3."));
    EXPECT_EQ(files(), QStringList{model->clips()[0].name});
}

TEST_F(Downloads, StopRightAfterTheStartIsNotLost) {
    // The Stop may land before the core has cleared its stop flag for the first take.
    start({"--rate-limit", "2"}, 80);
    for (int round = 0; round < 3; ++round) {
        for (const QString& f : files())
            QFile::remove(QDir(folder).filePath(f));
        model->startDownload();
        model->stopDownload();
        ASSERT_TRUE(waitDone(10000));
        EXPECT_EQ(model->statusMessage(), QStringLiteral("Stopped. Downloaded 0 of 3."));
        EXPECT_TRUE(files().isEmpty()) << files().join(",").toStdString();
    }
}

TEST_F(Downloads, StopAgainstAStalledStationEndsQuickly) {
    // The data connection goes quiet a little way into the first take.
    start({"--fault", "data-stall-after=100000"}, 40);
    model->startDownload();
    ASSERT_TRUE(
        waitUntil([&] { return model->statusMessage().startsWith("Downloading 1 of 3"); }, 30000));
    apptest::spin(1000);
    ASSERT_TRUE(model->isDownloading());
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(model->stopAndWait(5000));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Stopped. Downloaded 0 of 3."));
    EXPECT_TRUE(files().isEmpty()) << files().join(",").toStdString();  // no part file left
}

struct SpaceCase {
    const char* label;
    qint64 freeBytes;
    qint64 capacity;
    bool refused;
};

class DiskSpace : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(DiskSpace, CheckBeforeTheRun) {
    const SpaceCase& c = GetParam();
    auto station = apptest::startStation(apptest::smallTakes({"A"}));
    ASSERT_TRUE(station->ready()) << station->error();
    auto model =
        apptest::makeModel({.volumeSpace = [&](const QString&) -> std::optional<VolumeSpace> {
            if (c.capacity < 0) return std::nullopt;
            return VolumeSpace{c.freeBytes, c.capacity};
        }});
    ASSERT_TRUE(apptest::connectAndList(*model, station->address()));
    model->setDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("space")));
    model->selectAll(true);
    const double neededGB = double(model->clips()[0].fileSizeMB) * 1048576 / 1e9;
    model->startDownload();
    if (c.refused) {
        EXPECT_FALSE(model->isDownloading());
        EXPECT_EQ(model->statusMessage(),
                  QStringLiteral("Not enough disk space: %1 GB needed, %2 GB free")
                      .arg(neededGB, 0, 'f', 1)
                      .arg(double(c.freeBytes) / 1e9, 0, 'f', 1));
    } else {
        EXPECT_TRUE(model->isDownloading());
        ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 30000));
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, DiskSpace,
                         ::testing::Values(SpaceCase{"under_margin", 900000000, 2000000000000,
                                                     true},
                                           SpaceCase{"full", 0, 2000000000000, true},
                                           SpaceCase{"plenty", 500000000000, 2000000000000, false},
                                           SpaceCase{"unknown_capacity", 0, 0, false},
                                           SpaceCase{"unreadable", 0, -1, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(DiskSpaceFigures, TenGibibytesAgainstElevenGigabytes) {
    // A take of exactly 10 GiB against 11,000,000,000 bytes free.
    auto station = apptest::startStation(apptest::smallTakes({"Big"}, 1024, 1024, 8192));
    ASSERT_TRUE(station->ready()) << station->error();
    auto model =
        apptest::makeModel({.volumeSpace = [](const QString&) -> std::optional<VolumeSpace> {
            return VolumeSpace{11000000000, 4000000000000};
        }});
    ASSERT_TRUE(apptest::connectAndList(*model, station->address()));
    model->setDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("figures")));
    model->selectAll(true);
    ASSERT_EQ(model->selectedClips().size(), 1);
    if (model->clips()[0].fileSizeMB != 10240)
        GTEST_SKIP() << "the station sizes this take at " << model->clips()[0].fileSizeMB << " MB";
    model->startDownload();
    EXPECT_EQ(model->statusMessage(),
              QStringLiteral("Not enough disk space: 10.7 GB needed, 11.0 GB free"));
}

}  // namespace
