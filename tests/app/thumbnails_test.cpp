// Thumbnails by generation: a newer list drops an older loop's work, downloads and the
// player pause the loop, and resuming fetches only what is missing.
#include <gtest/gtest.h>

#include "cine_manager.h"
#include "support/app_test_support.h"

#include <QSignalSpy>

namespace {

using apptest::waitUntil;

// Each test gets a fresh station with six 640 x 480 takes of 6 frames, and counts thumbnailAdded
// per clip id so a thumbnail fetched twice shows up as a count of two.
class Thumbnails : public ::testing::Test {
  protected:
    void SetUp() override {
        station =
            apptest::startStation(apptest::smallTakes({"A", "B", "C", "D", "E", "F"}, 640, 480, 6));
        ASSERT_TRUE(station->ready()) << station->error();
        model = apptest::makeModel();
        // The model is the context object, so the counting connection ends when the model is
        // destroyed.
        QObject::connect(model.get(), &CineManager::thumbnailAdded, model.get(),
                         [this](qint64 id) { ++added[id]; });
    }
    // True only when the list is non-empty and every listed clip has a thumbnail; without the
    // final check an empty list would pass.
    bool allThumbnails() const {
        for (const CineClip& c : model->clips())
            if (model->thumbnail(c.id).isNull()) return false;
        return !model->clips().isEmpty();
    }

    std::unique_ptr<testsupport::StationProcess> station;
    std::unique_ptr<CineManager> model;
    std::map<qint64, int> added;
};

TEST_F(Thumbnails, NewerListDropsTheOlderLoop) {
    ASSERT_TRUE(apptest::connectAndList(*model, station->address()));
    // Two list requests in a row: the second list's generation must supersede the thumbnail loop
    // the first one started.
    model->fetchClips();
    model->fetchClips();
    // Counting starts after both requests, so each clip should be counted exactly once if the
    // older loop's work was dropped.
    added.clear();
    ASSERT_TRUE(waitUntil([&] { return model->statusMessage() == "6 clips on the CineMag"; }));
    EXPECT_LE(model->thumbnails().size(), 1);  // the new list starts from an empty map
    ASSERT_TRUE(waitUntil([&] { return allThumbnails(); }, 30000));
    // A pause after every thumbnail is present gives late arrivals from a dropped loop time to
    // raise a count to two.
    apptest::spin(300);
    EXPECT_EQ(model->thumbnails().size(), 6);
    for (const auto& [id, n] : added)
        EXPECT_EQ(n, 1) << "clip " << id;
    const QImage t = model->thumbnail(model->clips()[0].id);
    // The thumbnail is expected in RGBX8888 and no wider than 320 pixels for a 640-pixel take.
    EXPECT_EQ(t.format(), QImage::Format_RGBX8888);
    EXPECT_LE(t.width(), 320);
}

TEST_F(Thumbnails, DownloadPausesThenResumeFetchesOnlyTheMissing) {
    model->setDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("thumbdl")));
    ASSERT_TRUE(apptest::connectAndList(*model, station->address()));
    model->setClipSelected(5, true);
    model->startDownload();  // the thumbnail loop has just started
    ASSERT_TRUE(model->isDownloading());
    // Taken right after the download starts, when the thumbnail loop should already be paused.
    const int before = int(model->thumbnails().size());
    ASSERT_TRUE(waitUntil([&] { return !model->isDownloading(); }, 30000));
    // At most the one in flight when the download started arrived meanwhile.
    EXPECT_LE(model->thumbnails().size(), before + 1);
    ASSERT_TRUE(waitUntil([&] { return allThumbnails(); }, 30000));  // resumed by the run's end
    apptest::spin(300);
    for (const auto& [id, n] : added)
        EXPECT_EQ(n, 1) << "clip " << id;
}

TEST_F(Thumbnails, PlayerPausesAndClosingResumes) {
    ASSERT_TRUE(apptest::connectAndList(*model, station->address()));
    model->play(model->clips()[0]);
    const int atPlay = int(model->thumbnails().size());
    // A second and a half of playback: a paused loop lets at most the one in-flight thumbnail
    // finish.
    apptest::spin(1500);
    EXPECT_LE(model->thumbnails().size(), atPlay + 1);
    model->playerClosed();
    ASSERT_TRUE(waitUntil([&] { return allThumbnails(); }, 30000));
    apptest::spin(300);
    for (const auto& [id, n] : added)
        EXPECT_EQ(n, 1) << "clip " << id;
    // Everything present: resuming starts nothing.
    const auto counts = added;
    // Every thumbnail is already present, so resuming must emit no further thumbnailAdded.
    model->resumeThumbnails();
    apptest::spin(500);
    EXPECT_EQ(added, counts);
}

TEST_F(Thumbnails, SelectionSurvivesARefresh) {
    ASSERT_TRUE(apptest::connectAndList(*model, station->address()));
    model->setClipSelected(1, true);
    model->setClipSelected(4, true);
    model->fetchClips();
    ASSERT_TRUE(waitUntil([&] { return model->statusMessage() == "6 clips on the CineMag"; }));
    ASSERT_EQ(model->selectedClips().size(), 2);
    EXPECT_EQ(model->selectedClips()[0].name, model->clips()[1].name);
    EXPECT_EQ(model->selectedClips()[1].name, model->clips()[4].name);
}

TEST_F(Thumbnails, UnreachableStationKeepsTheList) {
    ASSERT_TRUE(apptest::connectAndList(*model, station->address()));
    // With the station gone the next list request fails, and the list already shown must stay.
    station->stop();
    // Attached only now, so only list changes caused by the failing fetch are counted.
    QSignalSpy clips(model.get(), &CineManager::clipsChanged);
    model->fetchClips();
    ASSERT_TRUE(waitUntil([&] { return model->statusMessage() != "Reading clip list..."; }, 30000));
    EXPECT_TRUE(model->statusMessage().startsWith("Could not read the clip list: "))
        << model->statusMessage().toStdString();
    EXPECT_EQ(clips.count(), 0);
    EXPECT_EQ(model->clips().size(), 6);
    EXPECT_TRUE(model->hasStation());
}

}  // namespace
