// The player model against a real station: reads of a 5-frame take, loop and no-loop
// ends, the timer's interval, stepping, coalesced seeks, open failure, window changes.
#include <gtest/gtest.h>

#include "cine_manager.h"
#include "player_model.h"
#include "support/app_test_support.h"

#include <QSignalSpy>

namespace {

using apptest::waitUntil;

// Starts a station with two takes and records each readStarted of an open player as a (first
// frame, count) pair in reads. The take "Five" has frames 0 to 4. The take "Long" has frames -10
// to 189 at rate 1000, so its frame times are whole milliseconds, and frame -10 reads "-0.010 s".
class PlayerModelLive : public ::testing::Test {
  protected:
    void SetUp() override {
        station = apptest::startStation(
            apptest::smallTakes({"Five"}, 256, 128, 5) +
            "[take]\nname = Long\nres = 256 x 128\nfirstfr = -10\nlastfr = 189\nrate = 1000\n");
        ASSERT_TRUE(station->ready()) << station->error();
        manager = apptest::makeModel();
        ASSERT_TRUE(apptest::connectAndList(*manager, station->address()));
        ASSERT_GE(manager->clips().size(), 2);
    }
    // Connects to readStarted before open(), so the opening read is recorded too. A failed wait
    // here is only an EXPECT because this method returns a value, which an ASSERT cannot.
    std::unique_ptr<PlayerModel> openPlayer(int row) {
        const CineClip clip = manager->clips()[row];
        auto player = std::make_unique<PlayerModel>(clip, clip.firstFrame, clip.lastFrame);
        QObject::connect(player.get(), &PlayerModel::readStarted, player.get(),
                         [this](qint64 from, int count) {
                             reads.push_back({from, count});
                         });
        EXPECT_EQ(player->message(), QStringLiteral("Opening..."));
        player->open();
        EXPECT_TRUE(waitUntil([&] { return !player->image().isNull(); }));
        return player;
    }

    std::unique_ptr<testsupport::StationProcess> station;
    std::unique_ptr<CineManager> manager;
    std::vector<std::pair<qint64, int>> reads;
};

// The opening read fetches the first frame alone, (0, 1). At 50 fps, playback fetches the
// remaining four frames in one read, (1, 4). The wrap to frame 0 then fetches the whole take, (0,
// 5).
TEST_F(PlayerModelLive, FiveFrameTakeReadsAndLoops) {
    auto player = openPlayer(0);
    EXPECT_EQ(player->message(), QString());
    EXPECT_EQ(player->frame(), 0);
    EXPECT_EQ(reads, (std::vector<std::pair<qint64, int>>{{0, 1}}));
    reads.clear();
    std::vector<qint64> shown;
    QObject::connect(player.get(), &PlayerModel::frameChanged, player.get(),
                     [&] { shown.push_back(player->frame()); });
    player->setFps(50);
    player->play();
    EXPECT_TRUE(player->isPlaying());
    // Frames 1 ... 4 in one read; after frame 4 the loop goes back to 0 with a read of 0 ... 4.
    ASSERT_TRUE(waitUntil([&] { return reads.size() >= 2 && shown.size() >= 6; }));
    player->pause();
    EXPECT_EQ(reads[0], (std::pair<qint64, int>{1, 4}));
    EXPECT_EQ(reads[1], (std::pair<qint64, int>{0, 5}));
    EXPECT_EQ(std::vector<qint64>(shown.begin(), shown.begin() + 5),
              (std::vector<qint64>{1, 2, 3, 4, 0}));
    EXPECT_EQ(player->image().format(), QImage::Format_RGBX8888);
}

// The read is checked right after play(), so play() must emit readStarted for frame 0 before it
// returns.
TEST_F(PlayerModelLive, WithoutLoopStopsAtTheEndAndPlayRestarts) {
    auto player = openPlayer(0);
    player->setLoop(false);
    player->setFps(50);
    QSignalSpy playing(player.get(), &PlayerModel::isPlayingChanged);
    player->play();
    ASSERT_TRUE(waitUntil([&] { return !player->isPlaying(); }));
    EXPECT_EQ(player->frame(), 4);
    reads.clear();
    player->play();  // from the start again
    EXPECT_EQ(reads.front(), (std::pair<qint64, int>{0, 1}));
    EXPECT_TRUE(player->isPlaying());
    ASSERT_TRUE(waitUntil([&] { return !player->isPlaying(); }));
    EXPECT_EQ(player->frame(), 4);
}

// The interval is 1000 divided by the fps, in milliseconds, capped at 1000. For 12 fps, 1000 / 12
// = 83.3 gives 83. For 0.5 fps, the 2000 is capped to 1000, and 0 fps also gives 1000. A paused
// player reports 0.
TEST_F(PlayerModelLive, TimerIntervalFollowsTheRate) {
    auto player = openPlayer(1);
    const struct {
        double fps;
        int ms;
    } cases[] = {{12, 83}, {25, 40}, {0.5, 1000}, {0, 1000}};
    player->play();
    for (const auto& c : cases) {
        player->setFps(c.fps);
        EXPECT_EQ(player->timerIntervalMs(), c.ms) << c.fps;
    }
    player->pause();
    EXPECT_EQ(player->timerIntervalMs(), 0);
    player->setFps(30);  // changing the rate while paused starts nothing
    EXPECT_EQ(player->timerIntervalMs(), 0);
    EXPECT_FALSE(player->isPlaying());
    // The take's rate of 1000 against 30 fps plays 1000 / 30 ≈ 33 times slower than recorded.
    EXPECT_EQ(player->speedText(), QStringLiteral("33× slow motion"));
}

// Steps are clamped to the take's range. A step below the first frame still re-reads that frame. A
// step of 500 from -10 stops at the last frame, 189.
TEST_F(PlayerModelLive, StepStaysInsideTheTake) {
    auto player = openPlayer(1);
    EXPECT_EQ(player->frame(), -10);
    EXPECT_EQ(player->timeFromTrigger(), QStringLiteral("-0.010 s"));
    reads.clear();
    player->step(-1);
    EXPECT_EQ(player->frame(), -10);
    EXPECT_EQ(reads, (std::vector<std::pair<qint64, int>>{{-10, 1}}));  // refetched
    player->step(500);
    EXPECT_EQ(player->frame(), 189);
}

// Seeks made while a read is pending are folded into one read of the last target. So 101 seeks
// yield two reads, and the 500 ms spin shows that no more follow.
TEST_F(PlayerModelLive, QuickSeeksCoalesceToTheLast) {
    auto player = openPlayer(1);
    reads.clear();
    player->seek(0);  // in flight now
    for (int k = 1; k <= 100; ++k)
        player->seek(k);
    ASSERT_TRUE(waitUntil([&] { return reads.size() >= 2; }));
    apptest::spin(500);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0], (std::pair<qint64, int>{0, 1}));
    EXPECT_EQ(reads[1], (std::pair<qint64, int>{100, 1}));
    EXPECT_EQ(player->frame(), 100);
}

// The id 4000 is absent from the station, so the open fails. A player that never opened refuses
// play().
TEST_F(PlayerModelLive, OpenFailureShowsTheCode) {
    CineClip missing = manager->clips()[0];
    missing.id = 4000;
    PlayerModel player(missing, 0, 4);
    QSignalSpy message(&player, &PlayerModel::messageChanged);
    player.open();
    ASSERT_TRUE(message.wait(10000));
    EXPECT_TRUE(player.message().startsWith(QStringLiteral("Could not open the clip (error -")))
        << player.message().toStdString();
    EXPECT_FALSE(player.isOpened());
    player.play();
    EXPECT_FALSE(player.isPlaying());
}

// After close(), no imageChanged may reach the first player, even for frames it requested while
// playing.
TEST_F(PlayerModelLive, ClosedWindowGetsNothingLate) {
    auto first = openPlayer(1);
    first->play();
    apptest::spin(100);
    QSignalSpy firstImages(first.get(), &PlayerModel::imageChanged);
    first->close();
    EXPECT_FALSE(first->isPlaying());
    // Another window opens at once on the same worker: its open follows the first close.
    auto second = openPlayer(0);
    apptest::spin(300);
    EXPECT_EQ(firstImages.count(), 0);
    EXPECT_TRUE(second->isOpened());
    second->setFps(50);
    second->play();
    ASSERT_TRUE(waitUntil([&] { return second->frame() == 4; }));
    first.reset();  // its destructor closes nothing twice and disturbs nothing
    apptest::spin(200);
    EXPECT_TRUE(second->isPlaying());
}

}  // namespace
