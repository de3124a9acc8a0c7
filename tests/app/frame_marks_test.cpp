// The In and Out marks of the takes in the model, against a real station on loopback: the
// marking rules, marks across a list read again and another station, and downloads that
// save only the marked frames under the engine's name for a range.
#include <gtest/gtest.h>

#include "cine_manager.h"
#include "support/app_test_support.h"

#include <ReelbayCore.hpp>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <sstream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

using apptest::waitUntil;

// Burst: frames -20..79 of 256 x 128 (40,960 bytes each); Calm: 0..11.
std::string takesOf(int serial) {
    std::ostringstream out;
    out << "[station]\nmodel = Phantom CineStation IV\nserial = " << serial
        << "\nmag.id = MAG-1\nmag.size = 268435456\nmag.used = 67108864\n"
           "[take]\nname = Burst\nres = 256 x 128\nfirstfr = -20\nlastfr = 79\nrate = 1000\n"
           "trigtime.secs = 1714055527\n"
           "[take]\nname = Calm\nres = 256 x 128\nfirstfr = 0\nlastfr = 11\nrate = 1000\n"
           "trigtime.secs = 1714055600\n";
    return out.str();
}

class FrameMarks : public ::testing::Test {
  protected:
    void SetUp() override {
        station = apptest::startStation(takesOf(4711));
        ASSERT_TRUE(station->ready()) << station->error();
        model = apptest::makeModel();
        ASSERT_TRUE(apptest::connectAndList(*model, station->address()));
        ASSERT_EQ(model->clips().size(), 2);
        burst = model->clips()[0].id;
    }
    std::pair<std::optional<qint64>, std::optional<qint64>> marks(qint64 id) const {
        const std::optional<CineClip> c = model->clip(id);
        return c ? std::pair(c->markIn, c->markOut) : std::pair(std::nullopt, std::nullopt);
    }

    std::unique_ptr<testsupport::StationProcess> station;
    std::unique_ptr<CineManager> model;
    qint64 burst = 0;
};

TEST_F(FrameMarks, MarkingRules) {
    using M = std::optional<qint64>;
    enum Op { In, Out, ClearIn, ClearOut, Whole };
    struct Step {
        const char* what;
        Op op;
        qint64 frame;
        M in, out;
        bool range;
    } steps[] = {
        {"In inside", In, 10, 10, {}, true},
        {"Out after the In", Out, 30, 10, 30, true},
        {"In after the Out drops the Out", In, 40, 40, {}, true},
        {"Out before the In drops the In", Out, 20, {}, 20, true},
        {"In before the take is its first frame", In, -500, -20, 20, true},
        {"Out past the take is its last frame", Out, 1000, -20, 79, false},
        {"Alt+I", ClearIn, 0, {}, 79, false},
        {"Out again", Out, -20, {}, -20, true},
        {"Alt+O", ClearOut, 0, {}, {}, false},
        {"In at the trigger", In, 0, 0, {}, true},
        {"Whole take", Whole, 0, {}, {}, false},
    };
    QSignalSpy changed(model.get(), &CineManager::marksChanged);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        changed.clear();
        switch (s.op) {
        case In: model->setMarkIn(burst, s.frame); break;
        case Out: model->setMarkOut(burst, s.frame); break;
        case ClearIn: model->clearMarkIn(burst); break;
        case ClearOut: model->clearMarkOut(burst); break;
        case Whole: model->clearMarks(burst); break;
        }
        EXPECT_EQ(marks(burst), std::pair(s.in, s.out));
        EXPECT_EQ(model->clip(burst)->hasRange(), s.range);
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.at(0).at(0).toLongLong(), burst);
    }
    // The same again changes nothing; an unknown take is ignored.
    changed.clear();
    model->clearMarks(burst);
    model->setMarkIn(12345, 3);
    EXPECT_EQ(changed.count(), 0);
    // The other take keeps its own.
    EXPECT_EQ(marks(model->clips()[1].id), std::pair(M{}, M{}));
}

TEST_F(FrameMarks, RangeSetsSizeDurationAndTheSelectionTotal) {
    model->setMarkIn(burst, -5);
    model->setMarkOut(burst, 14);
    const CineClip c = *model->clip(burst);
    EXPECT_EQ(c.savedFirst(), -5);
    EXPECT_EQ(c.savedLast(), 14);
    EXPECT_EQ(c.savedFrames(), 20);
    EXPECT_EQ(c.savedBytes(), c.totalBytes / 100 * 20);
    // The take as a whole stays what the station said (the offload records know it by it).
    EXPECT_EQ(c.totalFrames, 100);
    model->selectAll(false);
    model->setClipSelected(0, true);
    EXPECT_EQ(model->selection().totalMB, c.savedSizeMB());
    // A take of 100 MiB frames: its range is its share.
    CineClip big = c;
    big.totalBytes = 100LL * 1048576;
    big.fileSizeMB = 100;
    EXPECT_EQ(big.savedSizeMB(), 20);
    big.markIn = big.markOut = std::nullopt;
    EXPECT_EQ(big.savedSizeMB(), 100);
}

TEST_F(FrameMarks, KeptForThisConnectionOnly) {
    model->setMarkIn(burst, 5);
    model->setMarkOut(burst, 9);
    // The player's take follows its marks.
    model->play(*model->clip(burst));
    model->setMarkOut(burst, 8);
    EXPECT_EQ(model->playingClip().markOut, 8);
    model->playerClosed();
    // The list read again holds the same takes: the marks stay.
    QSignalSpy listed(model.get(), &CineManager::clipsChanged);
    model->fetchClips();
    ASSERT_TRUE(waitUntil([&] { return listed.count() > 0 && !model->isReadingClips(); }));
    EXPECT_EQ(marks(burst), std::pair(std::optional<qint64>(5), std::optional<qint64>(8)));
    // Another station with takes of the same names: its takes have no marks.
    auto other = apptest::startStation(takesOf(815));
    ASSERT_TRUE(other->ready()) << other->error();
    ASSERT_TRUE(apptest::connectAndList(*model, other->address()));
    ASSERT_EQ(model->station().serial, 815);
    EXPECT_FALSE(model->clips()[0].markIn || model->clips()[0].markOut);
}

TEST_F(FrameMarks, DownloadSavesTheMarkedFramesBesideTheWholeTake) {
    const QString folder = QString::fromStdString(testsupport::make_temp_dir("marks_dl"));
    model->setDestinationFolder(folder);
    model->selectAll(false);
    model->setClipSelected(0, true);
    const auto download = [&] {
        model->startDownload();
        ASSERT_TRUE(model->isDownloading()) << model->statusMessage().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 60000));
        ASSERT_TRUE(model->statusMessage().startsWith("Done.")) << model->statusMessage().toStdString();
    };
    // The range first: a saved whole take would stand for any range of it (skipped), while
    // a saved range stands only for itself.
    model->setMarkIn(burst, -3);
    model->setMarkOut(burst, 16);
    download();
    model->clearMarks(burst);
    download();
    const CineClip c = *model->clip(burst);
    const QString base = QFileInfo(c.name).completeBaseName();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              QStringList({c.name, base + "_f-3-16.cine"}));
    const reelbay::CineFileInfo whole = reelbay::verify_cine_file((folder + "/" + c.name).toStdString());
    const reelbay::CineFileInfo range =
        reelbay::verify_cine_file((folder + "/" + base + "_f-3-16.cine").toStdString());
    ASSERT_TRUE(whole.complete) << whole.problem;
    ASSERT_TRUE(range.complete) << range.problem;
    EXPECT_EQ(whole.firstFrame, -20);
    EXPECT_EQ(whole.frames, 100u);
    EXPECT_EQ(range.firstFrame, -3);
    EXPECT_EQ(range.frames, 20u);
}

}  // namespace
