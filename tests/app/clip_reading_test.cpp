// isReadingClips around real catalogue reads: it rises when fetchClips starts, falls once the
// list is published (or dropped as unreachable) and after the list is in place, and a newer
// fetch owns it, so an older read's end never clears it.
#include <gtest/gtest.h>

#include "cine_manager.h"
#include "link/catalogue.h"
#include "support/app_test_support.h"

#include <QSignalSpy>
#include <chrono>
#include <fstream>

namespace {

using apptest::waitUntil;

// One change of isReadingClips as an observer saw it.
struct FlagChange {
    bool reading;
    int clipsChangesBefore;  // clipsChanged signals seen before this change
    QString statusMessage;
    qsizetype clips;
};

// Records every change of the flag together with what the model showed at that moment.
class FlagRecorder {
  public:
    explicit FlagRecorder(CineManager& model) : model_(model) {
        QObject::connect(&model, &CineManager::clipsChanged, &model, [this] { ++clipsChanges_; });
        QObject::connect(&model, &CineManager::isReadingClipsChanged, &model, [this] {
            changes.push_back({model_.isReadingClips(), clipsChanges_, model_.statusMessage(),
                               model_.clips().size()});
        });
    }
    std::vector<FlagChange> changes;

  private:
    CineManager& model_;
    int clipsChanges_ = 0;
};

int lineCount(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        ++n;
    return n;
}

std::vector<std::string> takeNames(int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.push_back("T" + std::to_string(i));
    return names;
}

// Replies written a byte at a time: reading a few takes lasts about a second.
const std::vector<std::string> kSlowReplies = {"--fault", "split=1"};

struct ReadCase {
    const char* label;
    int takes;
    std::vector<std::string> args;
    int listed;  // clips published
};

class ReadingFlag : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadingFlag, RisesAtTheReadAndFallsAfterTheList) {
    const ReadCase& c = GetParam();
    auto station = apptest::startStation(apptest::smallTakes(takeNames(c.takes)), c.args);
    ASSERT_TRUE(station->ready()) << station->error();
    auto model = apptest::makeModel();
    EXPECT_FALSE(model->isReadingClips());
    FlagRecorder flag(*model);
    // While the read runs after a successful connect, the flag holds whenever the list is
    // still empty.
    bool emptyWithoutReading = false;
    model->setIpAddress(QString::fromStdString(station->address()));
    model->connectToStation(true, false);
    ASSERT_TRUE(waitUntil(
        [&] {
            if (model->status().isConnected() && model->clips().isEmpty() &&
                !model->isReadingClips() && !model->statusMessage().endsWith(" on the CineMag"))
                emptyWithoutReading = true;
            return model->statusMessage().endsWith(" clips on the CineMag") ||
                   model->status().isError();
        },
        60000));
    ASSERT_TRUE(model->status().isConnected());
    EXPECT_FALSE(emptyWithoutReading);
    EXPECT_FALSE(model->isReadingClips());
    ASSERT_EQ(flag.changes.size(), 2u);
    EXPECT_TRUE(flag.changes[0].reading);
    EXPECT_EQ(flag.changes[0].statusMessage, "Reading clip list...");
    EXPECT_EQ(flag.changes[0].clipsChangesBefore, 0);
    // Falls only once the list is in place.
    EXPECT_FALSE(flag.changes[1].reading);
    EXPECT_EQ(flag.changes[1].clipsChangesBefore, 1);
    EXPECT_EQ(flag.changes[1].clips, c.listed);
    EXPECT_EQ(flag.changes[1].statusMessage, QString::number(c.listed) + " clips on the CineMag");
}

INSTANTIATE_TEST_SUITE_P(
    Stations, ReadingFlag,
    ::testing::Values(ReadCase{"quick", 3, {}, 3}, ReadCase{"slow", 8, kSlowReplies, 8},
                      // A magazine that reports no takes.
                      ReadCase{"empty_magazine", 3, {"--fault", "err-path=mag.takes"}, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ClipReading, UnreachableStationEndsTheRead) {
    auto station = apptest::startStation(apptest::smallTakes({"A", "B"}));
    ASSERT_TRUE(station->ready()) << station->error();
    auto model = apptest::makeModel();
    ASSERT_TRUE(apptest::connectAndList(*model, station->address()));
    station->stop();
    FlagRecorder flag(*model);
    model->fetchClips();
    EXPECT_TRUE(model->isReadingClips());
    ASSERT_TRUE(waitUntil([&] { return !model->isReadingClips(); }, 60000));
    EXPECT_TRUE(model->statusMessage().startsWith("Could not read the clip list: "))
        << model->statusMessage().toStdString();
    EXPECT_EQ(model->clips().size(), 2);  // the list shown stays
    ASSERT_EQ(flag.changes.size(), 2u);
    EXPECT_EQ(flag.changes[1].clipsChangesBefore, 0);
}

TEST(ClipReading, SecondFetchDuringTheFirstKeepsTheFlagUntilItsEnd) {
    const std::string log = testsupport::make_temp_dir("readlog") + "/connections.log";
    std::vector<std::string> args = kSlowReplies;
    args.insert(args.end(), {"--connection-log", log});
    auto station = apptest::startStation(apptest::smallTakes(takeNames(8)), args);
    ASSERT_TRUE(station->ready()) << station->error();
    auto model = apptest::makeModel();
    ASSERT_TRUE(apptest::connectAndList(*model, station->address(), 60000));
    FlagRecorder flag(*model);
    QSignalSpy clips(model.get(), &CineManager::clipsChanged);

    const int before = lineCount(log);
    model->fetchClips();
    // The first read has its connection and is reading the takes.
    ASSERT_TRUE(waitUntil([&] { return lineCount(log) > before; }, 30000));
    EXPECT_TRUE(model->isReadingClips());
    model->fetchClips();
    ASSERT_TRUE(waitUntil([&] { return !model->isReadingClips(); }, 60000));

    // The reads run one after the other: the second's own connection came after the first
    // ended, and the flag fell once, with the second's list.
    EXPECT_GE(lineCount(log), before + 2);
    ASSERT_EQ(flag.changes.size(), 2u);
    EXPECT_TRUE(flag.changes[0].reading);
    EXPECT_FALSE(flag.changes[1].reading);
    EXPECT_EQ(clips.count(), 1);  // the first read's list was dropped
    EXPECT_EQ(flag.changes[1].clipsChangesBefore, 1);
    EXPECT_EQ(model->statusMessage(), "8 clips on the CineMag");
}

TEST(ClipReading, RefreshWithAListShownReadsWithTheListKept) {
    auto station = apptest::startStation(apptest::smallTakes(takeNames(8)), kSlowReplies);
    ASSERT_TRUE(station->ready()) << station->error();
    auto model = apptest::makeModel();
    ASSERT_TRUE(apptest::connectAndList(*model, station->address(), 60000));
    FlagRecorder flag(*model);
    model->connectToStation(true, false);  // the Refresh button
    ASSERT_TRUE(
        waitUntil([&] { return model->isReadingClips() || model->status().isError(); }, 30000));
    EXPECT_TRUE(model->status().isConnected());
    EXPECT_EQ(model->clips().size(), 8);
    ASSERT_TRUE(waitUntil([&] { return !model->isReadingClips(); }, 60000));
    EXPECT_EQ(model->statusMessage(), "8 clips on the CineMag");
    ASSERT_EQ(flag.changes.size(), 2u);
    EXPECT_EQ(flag.changes[0].clips, 8);
}

}  // namespace

namespace {

// A station too slow to list its whole magazine within the catalogue read's deadline: the
// takes read by then are listed and the status says why the rest are not.
TEST(ClipReading, TooSlowStationListsWhatWasReadInTime) {
    auto station = apptest::startStation(apptest::smallTakes(takeNames(40)), kSlowReplies);
    ASSERT_TRUE(station->ready()) << station->error();
    const auto before = catalogue_deadline();
    set_catalogue_deadline(std::chrono::milliseconds(1000));
    auto model = apptest::makeModel();
    model->setIpAddress(QString::fromStdString(station->address()));
    model->connectToStation(true, false);
    ASSERT_TRUE(waitUntil(
        [&] {
            return model->statusMessage().startsWith("Could not read the whole clip list") ||
                   model->statusMessage().endsWith(" clips on the CineMag") ||
                   model->status().isError();
        },
        60000));
    set_catalogue_deadline(before);
    const QString status = model->statusMessage();
    EXPECT_TRUE(status.startsWith("Could not read the whole clip list: the station answered too "
                                  "slowly: read "))
        << status.toStdString();
    EXPECT_TRUE(status.endsWith(" of 40 takes in 1 s")) << status.toStdString();
    EXPECT_GT(model->clips().size(), 0);
    EXPECT_LT(model->clips().size(), 40);
}

}  // namespace
