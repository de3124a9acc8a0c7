// Downloads end to end against a real station into temporary folders: summaries, free
// names, the disk-space check, Stop and the progress values; verified offloads into one or
// two folders with their histories, records, marks, skipping and read-back failures.
#include <gtest/gtest.h>

#include <functional>

#include "cine_manager.h"
#include "support/app_test_support.h"

#include <PhantomBridge.h>
#include <ReelbayCore.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <atomic>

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
    QString savedInFolder() const { return " Saved in " + QFileInfo(folder).fileName() + '.'; }
    bool waitDone(int ms = 60000) {
        return waitUntil([&] { return !model->isDownloading(); }, ms);
    }

    std::unique_ptr<testsupport::StationProcess> station;
    std::unique_ptr<CineManager> model;
    QString folder;
};

// --- verified offloads ------------------------------------------------------------------

// The storage fault planted under the read-back: files whose name starts with g_damageName
// inside g_damageFolder get one bit turned over; the first read-back of a run can be held.
QString g_damageFolder;
QString g_damageName;
std::atomic<int> g_holdFirstReadBackMs{0};
std::atomic<int> g_readBacks{0};

void plantStorageFault(const char* path) {
    const int hold = g_holdFirstReadBackMs.load();
    if (g_readBacks.fetch_add(1) == 0 && hold > 0) QThread::msleep(hold);
    const QString file = QFile::decodeName(path);
    if (g_damageFolder.isEmpty() || !file.startsWith(g_damageFolder + '/') ||
        !QFileInfo(file).fileName().startsWith(g_damageName))
        return;
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(f.size() - 100);
    char c = 0;
    f.getChar(&c);
    f.seek(f.size() - 100);
    f.putChar(char(c ^ 0x10));
}

class Offloads : public Downloads {
  protected:
    void SetUp() override {
        g_damageFolder.clear();
        g_damageName.clear();
        g_holdFirstReadBackMs = 0;
        g_readBacks = 0;
        phantom_test_set_storage_fault(plantStorageFault);
    }
    void TearDown() override { phantom_test_set_storage_fault(nullptr); }

    // Fresh folders for the next case: the first, and the second when TWO.
    void freshFolders(bool two) {
        folder = QString::fromStdString(testsupport::make_temp_dir("off1"));
        second = two ? QString::fromStdString(testsupport::make_temp_dir("off2")) : QString();
        model->setSecondDestinationFolder({});
        model->setDestinationFolder(folder);
        model->setSecondDestinationFolder(second);
    }
    static QStringList filesIn(const QString& dir) {
        return QDir(dir).entryList(QDir::Files, QDir::Name);
    }
    static QByteArray bytes(const QString& dir, const QString& name) {
        QFile f(QDir(dir).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static std::vector<reelbay::OffloadEntry> entries(const QString& dir) {
        reelbay::OffloadRecord record;
        std::string error;
        EXPECT_TRUE(record.load(dir.toStdString(), error)) << error;
        return record.entries();
    }
    // The folder checked against its history: the files found as recorded, and those it
    // does not list.
    static std::pair<QStringList, QStringList> historyCheck(const QString& dir) {
        reelbay::FolderCheck check;
        std::string error;
        EXPECT_TRUE(reelbay::check_folder(dir.toStdString(), check, error)) << error;
        EXPECT_TRUE(check.missing.empty() && check.changed.empty() && check.problems.empty());
        const auto names = [](const std::vector<std::string>& files) {
            QStringList out;
            for (const std::string& f : files)
                out.append(QFileInfo(QString::fromStdString(f)).fileName());
            out.sort();
            return out;
        };
        return {names(check.verified), names(check.unlisted)};
    }
    QList<OffloadMark> marks() const {
        QList<OffloadMark> out;
        for (const CineClip& c : model->clips())
            out.append(model->offloadMark(c.id));
        return out;
    }
    bool waitMarks(const QList<OffloadMark>& expected) {
        return waitUntil([&] { return marks() == expected; });
    }
    QString name(int row) const { return model->clips()[row].name; }
    QStringList names() const {
        QStringList out = {name(0), name(1), name(2)};
        out.sort();
        return out;
    }
    QString run() {
        model->startDownload();
        EXPECT_TRUE(waitDone());
        return model->statusMessage();
    }
    // How the summary line ends when the run saved new copies: " Saved in A and B." with the
    // folders that got them (both, or just the first).
    QString savedIn(bool both = true) const {
        return savedIn(both && !second.isEmpty() ? QStringList{folder, second}
                                                 : QStringList{folder});
    }
    static QString savedIn(const QStringList& dirs) {
        QStringList names;
        for (const QString& dir : dirs)
            names << QFileInfo(dir).fileName();
        return " Saved in " + names.join(" and ") + '.';
    }

    QString second;
};

constexpr auto kOffloaded = OffloadMark::Offloaded;
constexpr auto kPartial = OffloadMark::Partial;
constexpr auto kNone = OffloadMark::None;
const QString kDone3 = QStringLiteral(
    "Done. Downloaded all 3 selected clips. (slow mode. Enable fast 10G transfer) 3 verified by "
    "read-back.");

TEST_F(Offloads, TwoDestinationsGetTheSameVerifiedCopies) {
    start({});
    freshFolders(true);
    QStringList lines;
    std::vector<bool> verifying;
    QObject::connect(model.get(), &CineManager::statusMessageChanged,
                     [&] { lines.append(model->statusMessage()); });
    QObject::connect(model.get(), &CineManager::isVerifyingChanged,
                     [&] { verifying.push_back(model->isVerifying()); });
    QSignalSpy verifyingSpy(model.get(), &CineManager::isVerifyingChanged);
    EXPECT_EQ(run().toStdString(), (kDone3 + savedIn()).toStdString());

    EXPECT_EQ(filesIn(folder), names());
    EXPECT_EQ(filesIn(second), names());
    for (const QString& n : names()) {
        EXPECT_FALSE(bytes(folder, n).isEmpty());
        EXPECT_EQ(bytes(folder, n), bytes(second, n)) << n.toStdString();
    }
    // Each folder's history lists its copies and its record holds them verified, with one
    // checksum per take in both.
    for (const QString& dir : {folder, second}) {
        EXPECT_EQ(historyCheck(dir), std::make_pair(names(), QStringList())) << dir.toStdString();
        const auto recorded = entries(dir);
        ASSERT_EQ(recorded.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(QString::fromStdString(recorded[k].file), name(int(k)));
            EXPECT_EQ(QString::fromStdString(recorded[k].take.takeName), name(int(k)));
            EXPECT_EQ(recorded[k].take.magazine, "TESTMAG");
            EXPECT_EQ(recorded[k].take.bytes, model->clips()[int(k)].totalBytes);
            EXPECT_TRUE(recorded[k].verified);
            EXPECT_EQ(recorded[k].kind, reelbay::HashKind::Xxh64);
            EXPECT_EQ(recorded[k].hash, entries(folder)[k].hash);
        }
    }
    // Every take's download line shows in order; the last take's read-back, beside no
    // download, has its own line after it.
    for (int k = 0; k < 3; ++k) {
        const QString down = QStringLiteral("Downloading %1 of 3: %2").arg(k + 1).arg(name(k));
        EXPECT_GE(lines.indexOf(down), k) << down.toStdString();
        if (k > 0) {
            EXPECT_LT(
                lines.indexOf(QStringLiteral("Downloading %1 of 3: %2").arg(k).arg(name(k - 1))),
                lines.indexOf(down));
        }
    }
    EXPECT_LT(lines.indexOf("Downloading 3 of 3: " + name(2)),
              lines.indexOf("Verifying 3 of 3: " + name(2)));
    EXPECT_EQ(verifying, (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(verifyingSpy.count(), 6);

    ASSERT_TRUE(waitMarks({kOffloaded, kOffloaded, kOffloaded}));
    const QStringList tip = model->offloadDescription(model->clips()[0].id).split('\n');
    ASSERT_EQ(tip.size(), 2);
    EXPECT_EQ(tip[0], QStringLiteral("Offloaded and verified: ") + QDir(folder).filePath(name(0)) +
                          " (xxh64 " + QString::fromStdString(entries(folder)[0].hash) + ")");
    EXPECT_TRUE(tip[1].startsWith("Offloaded and verified: " + QDir(second).filePath(name(0))));

    // Without the second destination the same takes are still offloaded; a new, empty
    // second folder makes them partly offloaded.
    model->setSecondDestinationFolder({});
    ASSERT_TRUE(waitMarks({kOffloaded, kOffloaded, kOffloaded}));
    model->setSecondDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("off3")));
    ASSERT_TRUE(waitMarks({kPartial, kPartial, kPartial}));
    EXPECT_EQ(model->offloadDescription(model->clips()[0].id).split('\n').size(), 1);
    // Quick changes: only the newest folders' marks land, never a late result of older ones.
    const QString empty = model->secondDestinationFolder();
    QList<QList<OffloadMark>> seen;
    QObject::connect(model.get(), &CineManager::offloadMarksChanged, [&] { seen.append(marks()); });
    model->setSecondDestinationFolder(second);
    model->setSecondDestinationFolder(empty);
    ASSERT_TRUE(waitMarks({kPartial, kPartial, kPartial}));
    apptest::spin(200);
    for (const auto& m : seen)
        EXPECT_NE(m, (QList<OffloadMark>{kOffloaded, kOffloaded, kOffloaded}));
    EXPECT_EQ(seen.last(), (QList<OffloadMark>{kPartial, kPartial, kPartial}));
    model->setDestinationFolder({});
    model->setSecondDestinationFolder({});
    ASSERT_TRUE(waitMarks({kNone, kNone, kNone}));
    EXPECT_TRUE(model->offloadDescription(model->clips()[0].id).isEmpty());
}

// The read-back of a take runs beside the next take's download: the figures stay the
// download's, each rising from 0 for its take, and the read-back's share of its copies
// rises to 1.0 beside them, once per take, in order.
TEST_F(Offloads, ReadBackRunsBesideTheNextDownload) {
    start({"--rate-limit", "20"}, 40);
    freshFolders(true);
    g_holdFirstReadBackMs = 1500;  // the first take's read-back outlasts the second's download
    QList<OffloadProgress> samples;
    QObject::connect(model.get(), &CineManager::offloadProgressChanged,
                     [&] { samples.append(model->offloadProgress()); });
    EXPECT_EQ(run().toStdString(), (kDone3 + savedIn()).toStdString());

    bool overlapped = false;   // take 2 downloading while take 1 is read back
    QList<int> verifiedTakes;  // takes whose read-back reached 1.0
    OffloadProgress last;
    for (const OffloadProgress& p : samples) {
        EXPECT_EQ(p.takeCount, 3);
        if (p.take == last.take) {
            EXPECT_GE(p.fraction, last.fraction);
        }
        EXPECT_DOUBLE_EQ(p.doneMB, p.totalMB * p.fraction);
        if (p.verifyingTake > 0 && p.verifyingTake == last.verifyingTake) {
            EXPECT_GE(p.verifyFraction, last.verifyFraction);
        }
        if (p.verifyingTake > 0 && p.verifyFraction == 1.0 &&
            !verifiedTakes.contains(p.verifyingTake))
            verifiedTakes << p.verifyingTake;
        overlapped = overlapped || (p.take == 2 && p.verifyingTake == 1 && p.fraction > 0);
        last = p;
    }
    EXPECT_TRUE(overlapped);
    EXPECT_EQ(verifiedTakes, QList<int>({1, 2, 3}));
    EXPECT_FALSE(samples.last().isVerifying());
    EXPECT_EQ(samples.last().fraction, 1.0);
}

// A second run over folders the first run filled, with skipping on or off.
TEST_F(Offloads, SecondRunSkipsWhatIsThere) {
    const struct {
        const char* label;
        bool skip;
        int onlyRow;           // -1: all three selected
        bool deleteFirstCopy;  // the second take's copy in the first folder removed before
        QList<OffloadMark> marksBefore;
        const char* line;             // without where the copies went
        int newInFirst, newInSecond;  // files the second run adds
        bool renamed = false;         // the new copies took new names beside the old ones
    } cases[] = {
        {"all skipped",
         true,
         -1,
         false,
         {kOffloaded, kOffloaded, kOffloaded},
         "Done. All 3 selected clips were already offloaded.",
         0,
         0},
        {"the one selected skipped",
         true,
         1,
         false,
         {kOffloaded, kOffloaded, kOffloaded},
         "Done. The selected clip was already offloaded.",
         0,
         0},
        {"skipping off",
         false,
         -1,
         false,
         {kOffloaded, kOffloaded, kOffloaded},
         "Done. Downloaded all 3 selected clips. (slow mode. Enable fast 10G transfer) 3 verified "
         "by read-back.",
         3,
         3,
         true},
        {"one copy gone",
         true,
         -1,
         true,
         {kOffloaded, kPartial, kOffloaded},
         "Done. Downloaded 1 of 3 selected clips; 2 already offloaded. (slow mode. Enable fast "
         "10G transfer) 1 verified by read-back.",
         1,
         0},
    };
    start({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        model->setSkipOffloadedTakes(true);
        model->selectAll(true);
        freshFolders(true);
        ASSERT_EQ(run().toStdString(), (kDone3 + savedIn()).toStdString());
        ASSERT_TRUE(waitMarks({kOffloaded, kOffloaded, kOffloaded}));
        if (c.deleteFirstCopy) {
            ASSERT_TRUE(QFile::remove(QDir(folder).filePath(name(1))));
            model->fetchClips();  // a new list: the marks are read again
        }
        EXPECT_TRUE(waitMarks(c.marksBefore));
        model->setSkipOffloadedTakes(c.skip);
        if (c.onlyRow >= 0) {
            model->selectAll(false);
            model->setClipSelected(c.onlyRow, true);
        }
        const qsizetype firstBefore = filesIn(folder).size();
        const qsizetype secondBefore = filesIn(second).size();
        QString where = c.newInFirst == 0 ? QString() : savedIn(c.newInSecond > 0);
        if (c.renamed)
            where = where.chopped(1) + "; " + name(0) + " saved as " + name(0).chopped(5) +
                    "_1.cine beside an existing file, and 2 more under new names.";
        EXPECT_EQ(run().toStdString(), (c.line + where).toStdString());
        EXPECT_EQ(filesIn(folder).size() - firstBefore, c.newInFirst);
        EXPECT_EQ(filesIn(second).size() - secondBefore, c.newInSecond);
        EXPECT_TRUE(waitMarks({kOffloaded, kOffloaded, kOffloaded}));
        EXPECT_EQ(entries(folder).size(), 3u + size_t(c.newInFirst));
    }
}

// One copy of the second take reads back differently: that take fails with its file kept
// aside, nothing of it counts as verified, the other copy and the other takes go on.
TEST_F(Offloads, ReadBackMismatchFailsThatCopyOnly) {
    const struct {
        const char* label;
        bool two;
        bool damageSecond;
        QList<OffloadMark> marks;
    } cases[] = {
        {"one destination", false, false, {kOffloaded, kNone, kOffloaded}},
        {"two destinations, the second damaged", true, true, {kOffloaded, kPartial, kOffloaded}},
    };
    start({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        freshFolders(c.two);
        const QString damaged = c.damageSecond ? second : folder;
        g_damageFolder = damaged;
        g_damageName = name(1);
        const QString where = c.two ? " in " + QFileInfo(damaged).fileName() : QString();
        const QString path = QDir(damaged).filePath(name(1));
        const QString line = run();
        EXPECT_TRUE(line.startsWith("1 of 3 failed: " + name(1) + where +
                                    " (read back differently: " + path + ": read back xxh64 "))
            << line.toStdString();
        EXPECT_TRUE(line.endsWith("; kept as " + path +
                                  ".verify-failed). 2 verified by read-back." + savedIn()))
            << line.toStdString();
        g_damageFolder.clear();
        EXPECT_TRUE(filesIn(damaged).contains(name(1) + ".verify-failed"));
        EXPECT_FALSE(filesIn(damaged).contains(name(1)));
        EXPECT_EQ(entries(damaged).size(), 2u);
        // The copy kept aside is no part of the history.
        EXPECT_EQ(historyCheck(damaged), std::make_pair(QStringList({name(0), name(2)}),
                                                        QStringList{name(1) + ".verify-failed"}));
        if (c.two) {
            EXPECT_EQ(filesIn(folder), names());
            EXPECT_EQ(entries(folder).size(), 3u);
        }
        EXPECT_TRUE(waitMarks(c.marks));
    }
}

// The command line and the application know a take by the same identity: what one
// offloaded, the other marks and skips.
TEST_F(Offloads, CommandLineOffloadsAreRecognised) {
    start({});
    freshFolders(true);
    QProcess cli;
    cli.setProcessChannelMode(QProcess::MergedChannels);
    cli.start(QStringLiteral(REELBAY_CLI_BIN),
              {"download", "--station", QString::fromStdString(station->address()), "--all", "--to",
               folder, "--quiet"});
    ASSERT_TRUE(cli.waitForFinished(60000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAll().toStdString();
    model->fetchClips();
    ASSERT_TRUE(waitMarks({kPartial, kPartial, kPartial}));
    EXPECT_EQ(run().toStdString(), (kDone3 + savedIn(QStringList{second})).toStdString());
    EXPECT_TRUE(filesIn(folder).size() == 3 && filesIn(second).size() == 3);
    ASSERT_TRUE(waitMarks({kOffloaded, kOffloaded, kOffloaded}));
    EXPECT_EQ(run(), QStringLiteral("Done. All 3 selected clips were already offloaded."));
}

// Another list's takes under the same ids never show the marks of the first one's; a take
// that is the same (the same station, magazine, name, trigger, frames and size) keeps its.
TEST_F(Offloads, MarksStayWithTheirTakes) {
    start({});
    freshFolders(false);
    ASSERT_EQ(run().toStdString(), (kDone3 + savedIn()).toStdString());
    ASSERT_TRUE(waitMarks({kOffloaded, kOffloaded, kOffloaded}));
    auto other = apptest::startStation(apptest::smallTakes({"X", "B", "Y"}, 256, 128, 12));
    ASSERT_TRUE(other->ready()) << other->error();
    QList<QList<OffloadMark>> shown;  // what the list shows as each new list arrives
    QObject::connect(model.get(), &CineManager::clipsChanged, [&] { shown.append(marks()); });
    ASSERT_TRUE(apptest::connectAndList(*model, other->address()));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.first(), (QList<OffloadMark>{kNone, kOffloaded, kNone}));
    apptest::spin(300);
    EXPECT_EQ(marks(), (QList<OffloadMark>{kNone, kOffloaded, kNone}));
}

// What other programs do to the folders while the application runs shows on the marks by
// itself: no new list, no return to the window.
TEST_F(Offloads, MarksFollowTheFoldersWhileTheAppRuns) {
    start({});
    freshFolders(true);
    EXPECT_EQ(run().toStdString(), (kDone3 + savedIn()).toStdString());
    ASSERT_TRUE(waitMarks({kOffloaded, kOffloaded, kOffloaded}));
    const QString record = QDir(folder).filePath(".reelbay-offloads");
    const QString aside = QDir(folder).filePath("record-aside");
    struct Step {
        const char* what;
        std::function<bool()> act;
        QList<OffloadMark> marks;
    };
    const Step steps[] = {
        {"a copy deleted in the second folder",
         [&] { return QFile::remove(QDir(second).filePath(name(0))); },
         {kPartial, kOffloaded, kOffloaded}},
        {"the first folder's record moved away",
         [&] { return QFile::rename(record, aside); },
         {kNone, kPartial, kPartial}},
        {"the record back in its place",
         [&] { return QFile::rename(aside, record); },
         {kPartial, kOffloaded, kOffloaded}},
        {"a copy in the first folder renamed",
         [&] { return QFile::rename(QDir(folder).filePath(name(1)), QDir(folder).filePath("x")); },
         {kPartial, kPartial, kOffloaded}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.act());
        EXPECT_TRUE(waitMarks(step.marks));
    }
}

// A folder whose offload record is not a file (here a folder of that name) is refused
// before anything is saved: its record could be neither read nor written.
TEST_F(Offloads, UnreadableRecordRefusesTheRun) {
    start({});
    freshFolders(true);
    ASSERT_TRUE(QDir(second).mkdir(".reelbay-offloads"));
    const QString line = run();
    EXPECT_TRUE(line.startsWith("Could not read the offload record in " +
                                QFileInfo(second).fileName() + ": "))
        << line.toStdString();
    EXPECT_TRUE(line.endsWith("/.reelbay-offloads: not a regular file")) << line.toStdString();
    EXPECT_TRUE(filesIn(folder).isEmpty());
    EXPECT_EQ(entries(folder).size(), 0u);
}

TEST_F(Offloads, WithoutReadBackNothingCountsAsVerified) {
    start({});
    freshFolders(false);
    model->setVerifyByReadBack(false);
    QSignalSpy verifying(model.get(), &CineManager::isVerifyingChanged);
    EXPECT_EQ(run(),
              QStringLiteral("Done. Downloaded all 3 selected clips. (slow mode. Enable fast 10G "
                             "transfer)") +
                  savedIn());
    EXPECT_EQ(verifying.count(), 0);
    EXPECT_EQ(g_readBacks.load(), 0);
    const auto recorded = entries(folder);
    ASSERT_EQ(recorded.size(), 3u);
    for (const auto& e : recorded)
        EXPECT_FALSE(e.verified);
    EXPECT_EQ(historyCheck(folder).first, names());
    // Copies never read back are not skipped: the next run offloads them again.
    apptest::spin(200);
    EXPECT_EQ(marks(), (QList<OffloadMark>{kNone, kNone, kNone}));
    run();
    EXPECT_EQ(filesIn(folder).size(), 6);
}

TEST_F(Offloads, StopDuringTheReadBackEndsWithTheStoppedLine) {
    start({});
    freshFolders(true);
    g_holdFirstReadBackMs = 3000;
    model->startDownload();
    ASSERT_TRUE(waitUntil([&] { return model->isVerifying(); }, 30000));
    model->stopDownload();
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Stopping..."));
    // The read-back ends at the Stop: the take is not saved anywhere, nothing counts as
    // verified or recorded, and no other take starts.
    QStringList lines;
    QObject::connect(model.get(), &CineManager::statusMessageChanged,
                     [&] { lines.append(model->statusMessage()); });
    ASSERT_TRUE(waitDone(30000));
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Stopped. Downloaded 0 of 3."));
    EXPECT_EQ(lines, QStringList{model->statusMessage()});  // "Stopping..." stayed till then
    EXPECT_FALSE(model->isVerifying());
    for (const QString& dir : {folder, second})  // part files included
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{})
            << dir.toStdString();
    EXPECT_TRUE(entries(folder).empty());
    EXPECT_TRUE(entries(second).empty());
}

TEST_F(Offloads, DiskSpaceIsCheckedInEachFolder) {
    QString full;  // the folder whose volume says it is full
    start({}, 12, {.volumeSpace = [&](const QString& dir) -> std::optional<VolumeSpace> {
              if (dir == full) return VolumeSpace{500000000, 2000000000000};
              return VolumeSpace{500000000000, 2000000000000};
          }});
    freshFolders(true);
    qint64 needed = 0;
    for (const CineClip& c : model->clips())
        needed += c.fileSizeMB * 1048576;
    const QString figures =
        QStringLiteral(": %1 GB needed, 0.5 GB free").arg(double(needed) / 1e9, 0, 'f', 1);
    full = second;
    model->startDownload();
    EXPECT_FALSE(model->isDownloading());
    EXPECT_EQ(model->statusMessage(),
              "Not enough disk space in " + QFileInfo(second).fileName() + figures);
    full = folder;
    model->startDownload();
    EXPECT_EQ(model->statusMessage(), "Not enough disk space" + figures);
    // Takes a folder already holds need no room there when they are skipped.
    full.clear();
    EXPECT_EQ(run().toStdString(), (kDone3 + savedIn()).toStdString());
    ASSERT_TRUE(waitMarks({kOffloaded, kOffloaded, kOffloaded}));
    full = second;
    EXPECT_EQ(run(), QStringLiteral("Done. All 3 selected clips were already offloaded."));
}

TEST_F(Downloads, AllThreeThenTheDoneLine) {
    start({});
    QSignalSpy progress(model.get(), &CineManager::currentDownloadProgressChanged);
    model->startDownload();
    EXPECT_TRUE(model->isDownloading());
    ASSERT_TRUE(waitDone());
    // Loopback has no raw-Ethernet path: every take went the slow way.
    EXPECT_EQ(model->statusMessage(),
              QStringLiteral("Done. Downloaded all 3 selected clips. (slow mode. Enable fast 10G "
                             "transfer) 3 verified by read-back.") +
                  savedInFolder());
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
    QStringList lines;
    QObject::connect(model.get(), &CineManager::statusMessageChanged,
                     [&] { lines.append(model->statusMessage()); });
    model->startDownload();
    ASSERT_TRUE(waitDone());
    EXPECT_TRUE(lines.contains(QStringLiteral("Downloading 1 of 1: ") + base + "_2.cine"))
        << lines.join(" | ").toStdString();
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(base + "_2.cine")));
    // The summary names the new name.
    EXPECT_TRUE(model->statusMessage().endsWith(" Saved in " + QFileInfo(folder).fileName() + "; " +
                                                a + " saved as " + base +
                                                "_2.cine beside an existing file."))
        << model->statusMessage().toStdString();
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
    EXPECT_TRUE(model->statusMessage().endsWith("). 2 verified by read-back." + savedInFolder()))
        << model->statusMessage().toStdString();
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
    EXPECT_EQ(model->statusMessage(),
              "Stopped. Downloaded 1 of 3. 1 verified by read-back." + savedInFolder());
    // Only the first take is saved; the stopped one may leave its part file and resume
    // record, for the next Download to continue from.
    QStringList saved;
    for (const QString& f : files()) {
        if (f.endsWith(".part") || f.endsWith(".part.resume"))
            EXPECT_TRUE(f.startsWith(model->clips()[1].name)) << f.toStdString();
        else
            saved.append(f);
    }
    EXPECT_EQ(saved, QStringList{model->clips()[0].name});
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
