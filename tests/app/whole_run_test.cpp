// The whole run as the window follows it, against a real station into temporary folders:
// the run's figures beside the take's, each take's state during and after the run, and
// the summary that outlives a new list.
#include <gtest/gtest.h>

#include "cine_manager.h"
#include "offload_controller.h"
#include "support/app_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSignalSpy>

namespace {

using apptest::waitUntil;
using Phase = TakeRunState::Phase;

class WholeRun : public ::testing::Test {
  protected:
    // A station with takes A, B, C of FRAMES frames each, connected and listed.
    void start(std::vector<std::string> stationArgs, int frames = 12) {
        station = apptest::startStation(apptest::smallTakes({"A", "B", "C"}, 256, 128, frames),
                                        stationArgs);
        ASSERT_TRUE(station->ready()) << station->error();
        model = apptest::makeModel();
        ASSERT_TRUE(apptest::connectAndList(*model, station->address()));
        ASSERT_EQ(model->clips().size(), 3);
        offload = model->offload();
        folder = QString::fromStdString(testsupport::make_temp_dir("run"));
        model->setDestinationFolder(folder);
        QObject::connect(offload, &OffloadController::takeRunStateChanged, [this](qint64 id) {
            QList<Phase>& seen = phases[id];
            const Phase now = offload->takeRunState(id).phase;
            // A run starts by clearing what the last one left.
            if (seen.isEmpty() && now == Phase::None) return;
            if (seen.isEmpty() || seen.last() != now) seen.append(now);
        });
    }
    // Selects the takes at ROWS only.
    void select(const QList<int>& rows) {
        model->selectAll(false);
        for (const int row : rows)
            model->setClipSelected(row, true);
    }
    QString run(const QList<int>& rows) {
        select(rows);
        model->startDownload();
        EXPECT_TRUE(model->isDownloading()) << model->statusMessage().toStdString();
        EXPECT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 60000));
        return model->statusMessage();
    }
    // Offloads the takes at ROWS before the run under test, and forgets what it showed.
    void offloadFirst(const QList<int>& rows) {
        run(rows);
        ASSERT_TRUE(waitUntil([&] {
            for (const int row : rows)
                if (model->offloadMark(clip(row).id) != OffloadMark::Offloaded) return false;
            return true;
        }));
        phases.clear();
    }
    CineClip clip(int row) const { return model->clips()[row]; }
    TakeRunState state(int row) const { return offload->takeRunState(clip(row).id); }
    double mib(const QList<int>& rows) const {
        double total = 0;
        for (const int row : rows)
            total += double(clip(row).totalBytes) / 1048576.0;
        return total;
    }

    std::unique_ptr<testsupport::StationProcess> station;
    std::unique_ptr<CineManager> model;
    OffloadController* offload = nullptr;
    QString folder;
    QHash<qint64, QList<Phase>> phases;  // each take's states in order, repeats left out
};

// The run's figures cover the takes that need copying, rise to the whole, and tell the time
// left once the run has a rate. With skipping on, a take the folder holds is left out.
TEST_F(WholeRun, FiguresCoverWhatTheRunCopies) {
    // About two seconds a take: 80 frames of 40 KiB at 2 MB/s.
    start({"--rate-limit", "2"}, 80);
    offloadFirst({1});
    const struct {
        const char* label;
        bool skip;
        QList<int> counted;
    } cases[] = {
        {"skipping on", true, {0, 2}},
        {"skipping off", false, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        model->setSkipOffloadedTakes(c.skip);
        struct Sample {
            double done, total, fraction;
            qint64 left;
        };
        QList<Sample> samples;
        const auto connection =
            QObject::connect(offload, &OffloadController::runProgressChanged, [&] {
                samples.append({offload->runDoneMB(), offload->runTotalMB(), offload->runFraction(),
                                offload->runRemainingSeconds()});
            });
        run({0, 1, 2});
        QObject::disconnect(connection);
        ASSERT_GT(samples.size(), 3);
        const double total = mib(c.counted);
        bool toldTimeLeft = false;
        double done = 0;
        for (const Sample& s : samples) {
            EXPECT_NEAR(s.total, total, 1e-6);
            EXPECT_GE(s.done, done - 1e-9);
            EXPECT_NEAR(s.fraction, s.done / s.total, 1e-9);
            EXPECT_LT(s.left, 60);
            toldTimeLeft = toldTimeLeft || s.left > 0;
            done = s.done;
        }
        EXPECT_TRUE(toldTimeLeft);
        EXPECT_NEAR(offload->runDoneMB(), total, 1e-6);
        EXPECT_DOUBLE_EQ(offload->runFraction(), 1.0);
    }
}

// Each take shows where it stands: queued, copying, verifying, then verified, skipped or
// failed (with why). The ended states stay after the run; a new list clears them, and the
// next run starts every take queued again.
TEST_F(WholeRun, RowsFollowEachTake) {
    // Every frame request of the third take is refused.
    std::vector<std::string> args;
    for (int f = 0; f < 12; ++f)
        args.insert(args.end(), {"--fault", "img-err=2:" + std::to_string(f)});
    start(args);
    offloadFirst({1});
    const QString line = run({0, 1, 2});
    EXPECT_TRUE(line.startsWith("1 of 3 failed: " + clip(2).name + " (")) << line.toStdString();
    EXPECT_TRUE(
        line.contains("; 1 skipped as already offloaded. 1 verified by read-back. Saved in " +
                      QFileInfo(folder).fileName() + "."))
        << line.toStdString();

    const QList<Phase> verified = {Phase::Queued, Phase::Copying, Phase::Verifying,
                                   Phase::Verified};
    EXPECT_EQ(phases.value(clip(0).id), verified);
    EXPECT_EQ(phases.value(clip(1).id), (QList<Phase>{Phase::Queued, Phase::Skipped}));
    EXPECT_EQ(phases.value(clip(2).id),
              (QList<Phase>{Phase::Queued, Phase::Copying, Phase::Failed}));
    EXPECT_FALSE(state(2).reason.isEmpty());
    EXPECT_TRUE(line.contains(clip(2).name + " (" + state(2).reason + ")"))
        << state(2).reason.toStdString();
    EXPECT_TRUE(state(0).reason.isEmpty());

    // The summary stays the last run's while the status line moves on.
    EXPECT_EQ(offload->lastRunSummary(), line);
    EXPECT_EQ(offload->lastRunFolders(), QStringList{folder});
    model->fetchClips();
    ASSERT_TRUE(waitUntil([&] { return !model->isReadingClips(); }));
    EXPECT_EQ(model->statusMessage(), QStringLiteral("3 clips on the CineMag"));
    EXPECT_EQ(offload->lastRunSummary(), line);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(state(row).phase, Phase::None) << row;

    // The next run: every take waits its turn at once; without read-back a copy ends saved.
    model->setVerifyByReadBack(false);
    model->setSkipOffloadedTakes(false);
    select({0, 1});
    model->startDownload();
    EXPECT_EQ(state(0).phase, Phase::Queued);
    EXPECT_EQ(state(1).phase, Phase::Queued);
    EXPECT_EQ(state(2).phase, Phase::None);
    ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 60000));
    EXPECT_EQ(state(0).phase, Phase::Saved);
    EXPECT_EQ(state(1).phase, Phase::Saved);
}

// A Stop clears the marks of what had not ended; the stopped line counts the skipped takes
// and names no folder when nothing new was saved.
TEST_F(WholeRun, StopLeavesOnlyWhatEnded) {
    // About two seconds a take: 80 frames of 40 KiB at 2 MB/s.
    start({"--rate-limit", "2"}, 80);
    offloadFirst({0});
    select({0, 1, 2});
    model->startDownload();
    ASSERT_TRUE(waitUntil([&] { return state(1).phase == Phase::Copying; }, 30000));
    EXPECT_EQ(state(0).phase, Phase::Skipped);
    EXPECT_EQ(state(2).phase, Phase::Queued);
    apptest::spin(300);
    EXPECT_GT(state(1).fraction, 0.0);
    model->stopDownload();
    ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 10000));
    EXPECT_EQ(model->statusMessage(),
              QStringLiteral("Stopped. Downloaded 0 of 3; 1 skipped as already offloaded."));
    EXPECT_EQ(state(0).phase, Phase::Skipped);
    EXPECT_EQ(state(1).phase, Phase::None);
    EXPECT_EQ(state(2).phase, Phase::None);
}

// While the take's data has stopped, the run has no rate to tell its time left by.
TEST_F(WholeRun, StallHidesTheTimeLeft) {
    // The data connection goes quiet after about a second and a half at 2 MB/s.
    start({"--rate-limit", "2", "--fault", "data-stall-after=3000000"}, 160);
    select({0, 1, 2});
    model->startDownload();
    ASSERT_TRUE(waitUntil([&] { return offload->runRemainingSeconds() > 0; }, 30000));
    QSignalSpy changes(offload, &OffloadController::runProgressChanged);
    ASSERT_TRUE(waitUntil([&] { return offload->progress().isStalled(); }, 30000));
    EXPECT_EQ(offload->runRemainingSeconds(), 0);
    EXPECT_GT(changes.count(), 0);
    EXPECT_GT(offload->runDoneMB(), 0);
    EXPECT_TRUE(model->stopAndWait(10000));
}

}  // namespace
