// The Export dialog's model: the frames it starts with (the player's marks inside the
// take, else the whole take), why an export cannot start, the remembered choices; and the
// export controller: one export at a time on a worker, its progress on the main thread,
// Stop reaching the worker, the result line.
#include <gtest/gtest.h>

#include "export_controller.h"
#include "export_settings.h"
#include "support/app_test_support.h"
#include "support/paced_export_runner.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using apptest::waitUntil;
using Frames = std::pair<qint64, qint64>;

Frames framesOf(const ExportSettings& s) {
    return {s.firstFrame(), s.lastFrame()};
}

CineClip takeOf(qint64 first, qint64 last) {
    CineClip clip;
    clip.id = 3;
    clip.name = QStringLiteral("Burst_Take03.cine");
    clip.firstFrame = first;
    clip.lastFrame = last;
    clip.totalFrames = last - first + 1;
    return clip;
}

// A saved take in a folder of its own.
struct SavedTake {
    SavedTake() {
        file = dir.filePath(QStringLiteral("Burst_Take03.cine"));
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write("cine");
    }
    QTemporaryDir dir;
    QString file;
};

struct MarksCase {
    const char* name;
    std::optional<qint64> markIn, markOut;  // on a take of frames -20..79
    Frames file;                            // the frames the saved file holds
    Frames start;                           // the frames the dialog starts with
    bool hasMarks;
};

class ExportSettingsMarks : public ::testing::TestWithParam<MarksCase> {};

TEST_P(ExportSettingsMarks, FramesStartAtTheMarksInsideTheSavedFile) {
    const MarksCase& c = GetParam();
    SavedTake saved;
    CineClip clip = takeOf(-20, 79);
    clip.markIn = c.markIn;
    clip.markOut = c.markOut;
    ExportSettings settings(clip, saved.file, c.file, nullptr);
    EXPECT_EQ(framesOf(settings), c.start);
    EXPECT_EQ(settings.hasMarks(), c.hasMarks);
    // Whole Take (the saved file's frames) and back to the marks.
    settings.useWholeTake();
    EXPECT_EQ(framesOf(settings), c.file);
    settings.useMarks();
    EXPECT_EQ(framesOf(settings), c.start);
}

const MarksCase kMarks[] = {
    {"none", {}, {}, {-20, 79}, {-20, 79}, false},
    {"in_and_out", -5, 5, {-20, 79}, {-5, 5}, true},
    {"in_only", 10, {}, {-20, 79}, {10, 79}, true},
    {"out_only", {}, 0, {-20, 79}, {-20, 0}, true},
    {"one_frame", 0, 0, {-20, 79}, {0, 0}, true},
    // Saved with a range: the file holds 0..50 only.
    {"range_file_marks_inside", 10, 20, {0, 50}, {10, 20}, true},
    {"range_file_marks_outside", -5, 5, {0, 50}, {0, 50}, false},
    {"range_file_no_marks", {}, {}, {0, 50}, {0, 50}, false},
};

INSTANTIATE_TEST_SUITE_P(Export, ExportSettingsMarks, ::testing::ValuesIn(kMarks),
                         [](const auto& info) { return std::string(info.param.name); });

// Each bad choice is named, the export cannot start and the summary is empty; fixing it
// brings the summary back.
TEST(ExportSettings, ProblemsSayWhatIsWrong) {
    SavedTake saved;
    ExportSettings settings(takeOf(-20, 79), saved.file, Frames(-20, 79), nullptr);
    ASSERT_TRUE(settings.canExport()) << settings.problem().toStdString();
    EXPECT_EQ(settings.summary(), QStringLiteral("100 frames, 4.00 s at 25 fps"));
    QSignalSpy changed(&settings, &ExportSettings::changed);

    const QString file = QDir(saved.dir.path()).filePath(QStringLiteral("plain"));
    QFile(file).open(QIODevice::WriteOnly);
    struct Case {
        std::function<void(ExportSettings&)> spoil;
        QString problem;
    };
    const Case cases[] = {
        {[](ExportSettings& s) { s.setFirstFrame(50), s.setLastFrame(40); },
         QStringLiteral("The first frame (50) comes after the last (40)")},
        {[](ExportSettings& s) { s.setFirstFrame(-21); },
         QStringLiteral("Frames -21…79 are outside the saved file's frames -20…79")},
        {[](ExportSettings& s) { s.setLastFrame(80); },
         QStringLiteral("Frames -20…80 are outside the saved file's frames -20…79")},
        {[](ExportSettings& s) { s.setStep(0); }, QStringLiteral("The step must be 1 or more")},
        {[](ExportSettings& s) { s.setRate(0); },
         QStringLiteral("The playback rate must be above 0 and at most 1000 fps")},
        {[](ExportSettings& s) { s.setRate(1001); },
         QStringLiteral("The playback rate must be above 0 and at most 1000 fps")},
        {[](ExportSettings& s) { s.setFolder(QStringLiteral("  ")); },
         QStringLiteral("Choose a folder to export into")},
        {[&](ExportSettings& s) { s.setFolder(saved.dir.filePath(QStringLiteral("gone"))); },
         QStringLiteral("The folder %1 does not exist")
             .arg(saved.dir.filePath(QStringLiteral("gone")))},
        {[&](ExportSettings& s) { s.setFolder(file); },
         QStringLiteral("The folder %1 does not exist").arg(file)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem.toStdString());
        ExportSettings s(takeOf(-20, 79), saved.file, Frames(-20, 79), nullptr);
        c.spoil(s);
        EXPECT_EQ(s.problem(), c.problem);
        EXPECT_FALSE(s.canExport());
        EXPECT_TRUE(s.summary().isEmpty());
    }

    // A rate only matters for a video.
    settings.setRate(0);
    EXPECT_FALSE(settings.canExport());
    settings.setFormat(ExportFormat::Dng);
    EXPECT_TRUE(settings.canExport()) << settings.problem().toStdString();
    EXPECT_FALSE(settings.rateApplies());
    EXPECT_FALSE(settings.halfApplies());
    settings.setStep(3);
    EXPECT_EQ(settings.frameCount(), 34);  // -20, -17, ..., 79
    EXPECT_EQ(settings.summary(), QStringLiteral("34 frames"));
    EXPECT_GE(changed.count(), 3);

    // The saved copy went away meanwhile.
    QFile::remove(saved.file);
    EXPECT_EQ(settings.problem(),
              QStringLiteral("The saved file %1 is no longer there").arg(saved.file));
}

// Export remembers the format, step, rate, half size and folder; the next dialog (for any
// take) starts with them. Half size is only asked for where it applies.
TEST(ExportSettings, ChoicesAreRememberedForTheNextExport) {
    SavedTake saved;
    QTemporaryDir out;
    QSettings store(apptest::freshSettingsFile(), QSettings::IniFormat);
    {
        ExportSettings first(takeOf(0, 99), saved.file, Frames(0, 99), &store);
        EXPECT_EQ(first.format(), ExportFormat::Mp4);
        EXPECT_EQ(first.rate(), 25);
        EXPECT_EQ(first.folder(), saved.dir.path()) << "beside the saved take";
        first.setFormat(ExportFormat::Dng);
        first.setStep(2);
        first.setRate(29.97);
        first.setHalf(true);
        first.setFolder(out.path());
        const ExportRequest r = first.accept();
        EXPECT_EQ(r.format, ExportFormat::Dng);
        EXPECT_FALSE(r.half) << "a DNG holds the sensor values as they are";
        EXPECT_EQ(r.frameCount(), 50);
        EXPECT_EQ(r.cineFile, saved.file);
        EXPECT_EQ(r.takeName, QStringLiteral("Burst_Take03"));
    }
    ExportSettings next(takeOf(-5, 5), saved.file, Frames(-5, 5), &store);
    EXPECT_EQ(next.format(), ExportFormat::Dng);
    EXPECT_EQ(next.step(), 2);
    EXPECT_DOUBLE_EQ(next.rate(), 29.97);
    EXPECT_TRUE(next.half());
    EXPECT_EQ(next.folder(), out.path());
    EXPECT_EQ(framesOf(next), Frames(-5, 5));

    // A remembered folder that is gone falls back to the saved take's.
    const QString gone = out.path();
    out.remove();
    ExportSettings later(takeOf(0, 9), saved.file, Frames(0, 9), &store);
    EXPECT_EQ(later.folder(), saved.dir.path()) << gone.toStdString();
}

ExportRequest requestOf(qint64 frames) {
    ExportRequest r;
    r.cineFile = QStringLiteral("/x/Burst_Take03.cine");
    r.takeName = QStringLiteral("Burst_Take03");
    r.lastFrame = frames - 1;
    r.folder = QStringLiteral("/exports");
    return r;
}

TEST(ExportController, RunsOnAWorkerWithProgressAndOneAtATime) {
    apptest::PacedExportRunner paced;
    paced.setNotes(
        {QStringLiteral("H.264 needs even sizes: the 255x128 frames are encoded as "
                        "254x128, without their last column")});
    ExportController controller(paced.runner());
    QSignalSpy exporting(&controller, &ExportController::isExportingChanged);
    QSignalSpy finished(&controller, &ExportController::finished);

    ASSERT_TRUE(controller.start(requestOf(10)));
    EXPECT_TRUE(controller.isExporting());
    EXPECT_EQ(controller.progress().total, 10);
    EXPECT_EQ(controller.progress().text(),
              QStringLiteral("Exporting Burst_Take03 as MP4 video (H.264): frame 1 of 10"));
    EXPECT_FALSE(controller.start(requestOf(5))) << "one export at a time";

    paced.allow(4);
    ASSERT_TRUE(waitUntil([&] { return controller.progress().done == 4; }));
    EXPECT_DOUBLE_EQ(controller.progress().fraction(), 0.4);
    EXPECT_EQ(controller.progress().text(),
              QStringLiteral("Exporting Burst_Take03 as MP4 video (H.264): frame 5 of 10"));
    paced.allow(10);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(controller.isExporting());
    EXPECT_EQ(exporting.count(), 2);
    EXPECT_TRUE(finished.at(0).at(1).toBool());
    EXPECT_EQ(finished.at(0).at(0).toString(),
              QStringLiteral("Exported 10 frames of Burst_Take03 as MP4 video (H.264) into "
                             "/exports. H.264 needs even sizes: the 255x128 frames are encoded "
                             "as 254x128, without their last column"));
    EXPECT_EQ(controller.lastResult(), finished.at(0).at(0).toString());
    ASSERT_EQ(paced.requests().size(), 1);
    EXPECT_EQ(paced.requests().at(0), requestOf(10));
    EXPECT_NE(paced.threads().at(0), QThread::currentThreadId());
    EXPECT_EQ(controller.progress(), ExportProgress{});
}

// Stop reaches the worker; the card says it is stopping; the line says no unfinished file
// is left. A controller destroyed mid-export stops it and waits.
TEST(ExportController, StopReachesTheWorker) {
    apptest::PacedExportRunner paced;
    ExportController controller(paced.runner());
    QSignalSpy finished(&controller, &ExportController::finished);
    ASSERT_TRUE(controller.start(requestOf(100)));
    paced.allow(3);
    ASSERT_TRUE(waitUntil([&] { return controller.progress().done == 3; }));
    controller.stop();
    EXPECT_TRUE(controller.progress().stopping);
    EXPECT_EQ(controller.progress().text(), QStringLiteral("Stopping the export of Burst_Take03…"));
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(finished.at(0).at(1).toBool());
    EXPECT_EQ(finished.at(0).at(0).toString(),
              QStringLiteral("Export of Burst_Take03 stopped; no unfinished file is left"));

    // Failures say why.
    ExportOutcome failed;
    failed.error = QStringLiteral("cannot create /exports/x.mp4: Permission denied");
    EXPECT_EQ(ExportController::resultLine(requestOf(1), failed),
              QStringLiteral("Export of Burst_Take03 failed: cannot create /exports/x.mp4: "
                             "Permission denied"));

    auto doomed = std::make_unique<ExportController>(paced.runner());
    ASSERT_TRUE(doomed->start(requestOf(1000)));
    doomed.reset();  // stops the worker and waits for it
    EXPECT_EQ(paced.requests().size(), 2);
}

}  // namespace
