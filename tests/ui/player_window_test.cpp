// The player window over a real PlayerModel playing takes of a real reelbay-station on
// loopback: overlay, picker, scrubber rules, keys, buttons and closing.
#include <gtest/gtest.h>

#include <QAccessible>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <ostream>

#include "PhantomBridge.h"
#include "cine_manager.h"
#include "player_model.h"
#include "player_picture_view.h"
#include "player_window.h"
#include "support/station_process.h"

// PrintTo sits inside Qt's namespace so that gtest finds it by argument-dependent lookup for
// QString, and a failing EXPECT_EQ on two QStrings then prints both texts in quotes.
QT_BEGIN_NAMESPACE
// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using testsupport::StationOptions;
using testsupport::StationProcess;

// Every wait in the suite uses this ceiling. qWaitFor returns as soon as its condition holds, so a
// large value only lengthens a run that is failing.
constexpr int kWaitMs = 20000;  // generous: the machine is shared

// Three takes, read back in order as clip(0), clip(1) and clip(2). Take 0 runs from -5 to 40, so
// negative frames and the trigger readout are exercised. Take 1 holds the single frame 7. Take 2
// has markup in its name and the meta entries that AnamorphicTakeIsDrawnDesqueezed relies on for a
// squeeze above 1.3.
const char* kStationConfig = R"([station]
model = Phantom Test
serial = 4242
[take]
name = Drop
res = 256 x 160
firstfr = -5
lastfr = 40
rate = 1000
[take]
name = Single
res = 128 x 64
firstfr = 7
lastfr = 7
rate = 1000
[take]
name = Scope <b>wide</b>
res = 256 x 144
firstfr = 0
lastfr = 9
rate = 2000
meta.vw = 256
meta.vh = 144
meta.vow = 344
meta.voh = 144
)";

// One station process, one bridge connection and one clip list are shared by the whole suite. Each
// test gets a fresh host widget, manager and player window.
class PlayerWindowTest : public ::testing::Test {
  protected:
    // Starts the station with the written config, connects, and builds one CineClip per take from
    // its info and then its details, in index order. A failed ASSERT only returns from this
    // function. SetUp then skips every test if station_ is missing or not ready.
    static void SetUpTestSuite() {
        const std::string config = testsupport::write_temp_file("player_window.cfg", kStationConfig);
        station_ = new StationProcess(StationOptions{{}, {"--config", config}, {}});
        ASSERT_TRUE(station_->ready()) << station_->error();
        ASSERT_EQ(phantom_connect(station_->address().c_str()), 0);
        const int count = phantom_get_clip_count();
        ASSERT_EQ(count, 3);
        // The count is asserted to be 3 first, so clip(0) to clip(2) below are always in range.
        for (int i = 0; i < count; ++i) {
            PhantomClipInfo info{};
            ASSERT_EQ(phantom_get_clip_info(i, &info), 0);
            CineClip clip = CineClip::fromInfo(info, i);
            PhantomClipDetails details{};
            ASSERT_EQ(phantom_get_clip_details(i, &details), 0);
            clip.applyDetails(details);
            clips_.append(clip);
        }
    }
    // Runs once after the last test. Clearing clips_ drops the take data that is kept in static
    // storage.
    static void TearDownTestSuite() {
        delete station_;
        station_ = nullptr;
        clips_.clear();
    }

    // A station that never came up turns every test into a skip instead of a cascade of timeouts.
    void SetUp() override {
        if (!station_ || !station_->ready()) GTEST_SKIP() << "no station";
        // The player opens window-modal over a main window, as in the application.
        host_ = std::make_unique<QWidget>();
        // The player is later opened window-modal over this shown host, as over the main window.
        host_->resize(1200, 800);
        host_->show();
    }
    // The order matters. The window was built with a raw pointer to the manager, so it is closed
    // and awaited before the manager is destroyed. The host, which is the window's parent, goes
    // last.
    void TearDown() override {
        closePlayer();
        manager_.reset();
        host_.reset();
    }

    // Closes the window as the user would and waits until it (and its model) are gone.
    void closePlayer() {
        // Nothing to do when no player was opened or the test already closed it. window_ is a
        // QPointer, so it reads null once the window is deleted.
        if (!window_) return;
        window_->close();
        // close() does not delete the window by itself. The wait spins the event loop until the
        // QPointer reads null, which happens only once the window has deleted itself.
        EXPECT_TRUE(QTest::qWaitFor([this] { return window_.isNull(); }, kWaitMs));
    }

    // The manager keeps the machine's own state out of the test. Settings go to a fresh temp dir,
    // there is no network monitor and no wired interface, and the fast-transfer check returns the
    // fixed value passed in. That value decides whether the overlay shows the slow-mode line.
    std::unique_ptr<CineManager> makeManager(bool fastTransfer) {
        CineManagerServices services;
        services.settingsFile = QString::fromStdString(
            testsupport::make_temp_dir("player_window_settings") + "/settings.ini");
        services.startNetworkMonitor = false;
        services.wiredInterfaces = [] { return QList<WiredInterface>{}; };
        services.fastTransferAvailable = [fastTransfer] { return fastTransfer; };
        return std::make_unique<CineManager>(std::move(services));
    }

    // Opens the player for CLIP as the main window does: open(), window-modal.
    PlayerWindow* openPlayer(const CineClip& clip, bool fastTransfer = true) {
        // The manager is told to play before the window exists, as the main window does.
        // EveryWayOfClosingClearsThePlayingClip checks that closing clears this playing clip
        // again.
        manager_ = makeManager(fastTransfer);
        manager_->play(clip);
        window_ = new PlayerWindow(manager_.get(), clip, host_.get());
        // open() shows the dialog window-modal and returns at once, unlike exec(), so the test
        // keeps driving the event loop itself.
        window_->open();
        return window_;
    }

    // Waits until the window shows a picture of the first frame.
    void waitForFirstPicture() {
        // The model's image stays null until the first frame has been fetched from the station. On
        // a timeout, the model's message is printed to say why.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->model()->image().isNull(); },
                                    kWaitMs))
            << window_->model()->message().toStdString();
    }

    template <typename T>
    T* child(const char* name) {
        // A missing child records a non-fatal failure naming it and returns null. Callers ASSERT
        // on the result wherever a null would crash.
        auto* widget = window_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    static const CineClip& clip(int index) { return clips_.at(index); }

    // Static inline members shared by every test of the suite, set up once in SetUpTestSuite.
    static inline StationProcess* station_ = nullptr;
    static inline QList<CineClip> clips_;
    std::unique_ptr<QWidget> host_;
    std::unique_ptr<CineManager> manager_;
    // A QPointer, so closePlayer and the closing tests can see the window delete itself.
    QPointer<PlayerWindow> window_;
};

// --- the overlay ------------------------------------------------------------------------

TEST_F(PlayerWindowTest, OverlayHasTwoLinesWithFastTransferAndThreeWithout) {
    // Each pass opens and closes its own player. Closing at the end of the pass matters because
    // the next openPlayer replaces manager_, and the old window must not outlive the manager it
    // points to.
    for (bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast transfer" : "slow mode");
        openPlayer(clip(0), fast);
        // Child visibility is only meaningful once the window is actually shown and exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
        auto* name = child<QLabel>("overlayName");
        auto* info = child<QLabel>("overlayInfo");
        auto* slow = child<QWidget>("overlaySlow");
        ASSERT_TRUE(name && info && slow);
        EXPECT_TRUE(name->isVisible());
        EXPECT_TRUE(info->isVisible());
        EXPECT_EQ(slow->isVisible(), !fast);
        EXPECT_EQ(name->text(), clip(0).name);
        // Only the prefix is checked, because the speed text after the separator depends on the
        // picked playback rate.
        EXPECT_TRUE(info->text().startsWith(QStringLiteral("1000 fps recorded \u00B7 ")))
            << info->text().toStdString();
        if (!fast) {
            EXPECT_EQ(child<QLabel>("overlaySlowText")->text(),
                      QStringLiteral("Slow mode: enable fast 10G transfer for smooth playback"));
        }
        closePlayer();
    }
}

TEST_F(PlayerWindowTest, InformationLineParts) {
    struct Case {
        double frameRate, squeeze, displayAspect;
        QString speed, expected;
    };
    const QString dot = QStringLiteral(" \u00B7 ");
    const QList<Case> cases{
        {1000, 1.0, 1.6, QStringLiteral("40\u00D7 slow motion"),
         QStringLiteral("1000 fps recorded") + dot + QStringLiteral("40\u00D7 slow motion")},
        // Just above 1.0 but not squeezed enough to count.
        {24, 1.01, 1.78, QStringLiteral("1.2\u00D7 speed"),
         QStringLiteral("24 fps recorded") + dot + QStringLiteral("1.2\u00D7 speed")},
        {2000, 1.33, 2.364444, QStringLiteral("80\u00D7 slow motion"),
         QStringLiteral("2000 fps recorded") + dot + QStringLiteral("80\u00D7 slow motion") + dot +
             QStringLiteral("1.33\u00D7 anamorphic, desqueezed 2.36:1")},
        {25, 2.0, 3.555, QString(),
         QStringLiteral("25 fps recorded") + dot + dot +
             QStringLiteral("2\u00D7 anamorphic, desqueezed 3.56:1")},
        // An unknown rate keeps the empty speed text in its place.
        {0, 1.0, 0, QString(), QStringLiteral("0 fps recorded") + dot},
    };
    // Numbers read the same whatever the user's locale.
    const QLocale previous;
    // German uses a comma as the decimal mark. Expected strings such as "1.33" and "2.36:1"
    // therefore fail if infoLine formats through the default locale. No ASSERT is used inside the
    // loop, so the restore below is always reached.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const Case& c : cases) {
        CineClip clip;
        clip.frameRate = c.frameRate;
        clip.squeeze = c.squeeze;
        clip.displayAspect = c.displayAspect;
        EXPECT_EQ(PlayerWindow::infoLine(clip, c.speed), c.expected)
            << c.expected.toStdString();
    }
    QLocale::setDefault(previous);
}

// Take 2's name contains "<b>". Label and title must show it literally, so the label has to be set
// to plain text rather than rich text.
TEST_F(PlayerWindowTest, NamesFromTheStationAreShownAsPlainText) {
    openPlayer(clip(2));
    auto* name = child<QLabel>("overlayName");
    ASSERT_TRUE(name);
    ASSERT_TRUE(clip(2).name.contains(QStringLiteral("<b>"))) << clip(2).name.toStdString();
    EXPECT_EQ(name->text(), clip(2).name);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(window_->windowTitle(), clip(2).name);
}

TEST_F(PlayerWindowTest, AnamorphicTakeIsDrawnDesqueezed) {
    const CineClip& scope = clip(2);
    ASSERT_GT(scope.squeeze, 1.3);
    openPlayer(scope);
    waitForFirstPicture();
    EXPECT_TRUE(child<QLabel>("overlayInfo")->text().endsWith(
        QString::asprintf("anamorphic, desqueezed %.2f:1", scope.displayAspect)));
    auto* view = child<PlayerPictureView>("pictureView");
    ASSERT_TRUE(view);
    // The picture is 256×144, yet the drawn rectangle must follow the clip's display aspect within
    // 0.02 and still fit inside the view.
    const QRect drawn = view->pictureRect();
    ASSERT_FALSE(drawn.isEmpty());
    // Drawn at the display aspect, not at the picture's own 256:144.
    EXPECT_NEAR(double(drawn.width()) / drawn.height(), scope.displayAspect, 0.02);
    EXPECT_LE(drawn.width(), view->width());
    EXPECT_LE(drawn.height(), view->height());
}

// --- controls ---------------------------------------------------------------------------

TEST_F(PlayerWindowTest, RatePickerStartsAt25AndSetsTheModelsRate) {
    openPlayer(clip(0));
    auto* picker = child<QComboBox>("ratePicker");
    ASSERT_TRUE(picker);
    QStringList labels;
    for (int i = 0; i < picker->count(); ++i) labels << picker->itemText(i);
    // Five fixed rates, with index 2, "25 fps", preselected and already applied to the model.
    EXPECT_EQ(labels, (QStringList{"12 fps", "24 fps", "25 fps", "30 fps", "50 fps"}));
    EXPECT_EQ(picker->currentText(), QStringLiteral("25 fps"));
    EXPECT_EQ(window_->model()->fps(), 25.0);

    // setCurrentIndex alone never emits activated, which Qt sends only for user choices. The test
    // emits it to imitate the user picking 50 fps.
    picker->setCurrentIndex(4);
    emit picker->activated(4);
    EXPECT_EQ(window_->model()->fps(), 50.0);
    // Changing the rate while paused does not start playback.
    EXPECT_FALSE(window_->model()->isPlaying());
}

TEST_F(PlayerWindowTest, TransportButtonsCarryTheirTooltips) {
    openPlayer(clip(0));
    // The arrow glyphs in two of the tips name their keyboard shortcuts. Each button is also
    // expected to take only tab focus, so clicks leave keyboard focus where it was.
    const QList<std::pair<const char*, QString>> expected{
        {"firstFrameButton", QStringLiteral("First frame")},
        {"previousFrameButton", QStringLiteral("Previous frame (\u2190)")},
        {"playButton", QStringLiteral("Play / pause (space)")},
        {"nextFrameButton", QStringLiteral("Next frame (\u2192)")},
        {"lastFrameButton", QStringLiteral("Last frame")},
    };
    for (const auto& [name, tip] : expected) {
        auto* button = child<QToolButton>(name);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->toolTip(), tip) << name;
        EXPECT_FALSE(button->icon().isNull()) << name;
        EXPECT_EQ(button->focusPolicy(), Qt::TabFocus) << name;
    }
}

TEST_F(PlayerWindowTest, OpensOnTheFirstFrameWithItsReadout) {
    openPlayer(clip(0));
    waitForFirstPicture();
    EXPECT_EQ(window_->model()->frame(), -5);
    EXPECT_EQ(child<QLabel>("frameLabel")->text(), QStringLiteral("Frame -5"));
    // The readout pairs the range with the first frame's time from the trigger. -5 frames at 1000
    // fps gives -0.005 s.
    EXPECT_EQ(child<QLabel>("rangeLabel")->text(),
              QStringLiteral("-5 \u2026 40   -0.005 s from trigger"));
    auto* scrubber = child<QSlider>("scrubber");
    EXPECT_EQ(scrubber->minimum(), -5);
    EXPECT_EQ(scrubber->maximum(), 40);
    EXPECT_EQ(scrubber->value(), -5);
}

TEST_F(PlayerWindowTest, FirstAndLastButtonsPauseThenJump) {
    openPlayer(clip(0));
    waitForFirstPicture();
    PlayerModel* model = window_->model();
    struct Case {
        const char* button;
        qint64 frame;
    };
    // Playback is started before each click, so the click is seen to pause as well as to jump:
    // first to 40, then back to -5.
    for (const Case& c : {Case{"lastFrameButton", 40}, Case{"firstFrameButton", -5}}) {
        SCOPED_TRACE(c.button);
        model->play();
        ASSERT_TRUE(model->isPlaying());
        QTest::mouseClick(child<QToolButton>(c.button), Qt::LeftButton);
        EXPECT_FALSE(model->isPlaying());
        EXPECT_EQ(model->frame(), c.frame);
        EXPECT_EQ(child<QSlider>("scrubber")->value(), c.frame);
    }
}

// --- the scrubber -----------------------------------------------------------------------

TEST_F(PlayerWindowTest, DraggingPausesAndPlaybackDoesNotResumeOnRelease) {
    openPlayer(clip(0));
    waitForFirstPicture();
    PlayerModel* model = window_->model();
    auto* scrubber = child<QSlider>("scrubber");
    model->play();
    // Waiting until the frame has moved past -5 proves playback is really running before the grab.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->frame() > -5; }, kWaitMs));

    // Pressing the handle pauses at once. Each later position set while the handle is down seeks
    // the model straight away, with no wait for release.
    scrubber->setSliderDown(true);  // the user grabs the handle
    EXPECT_FALSE(model->isPlaying());
    for (int position : {3, 10, 17}) {
        scrubber->setSliderPosition(position);  // dragging
        EXPECT_EQ(model->frame(), position);
    }
    scrubber->setSliderDown(false);  // lets go
    EXPECT_EQ(model->frame(), 17);
    // 300 ms after release, playback has still not resumed, and the frame label agrees with the
    // model.
    QTest::qWait(300);
    EXPECT_FALSE(model->isPlaying());
    EXPECT_EQ(model->frame(), 17);
    EXPECT_EQ(child<QLabel>("frameLabel")->text(), QStringLiteral("Frame 17"));
}

TEST_F(PlayerWindowTest, ModelFrameUpdatesMoveTheScrubberWithoutSeeking) {
    openPlayer(clip(0));
    waitForFirstPicture();
    PlayerModel* model = window_->model();
    auto* scrubber = child<QSlider>("scrubber");
    // Lets the fetch of the first picture settle, so the spy below counts only reads caused by the
    // step.
    QTest::qWait(200);

    QSignalSpy reads(model, &PlayerModel::readStarted);
    // step(3) from -5 lands on -2, and the scrubber follows at once. Exactly one read, and for -2,
    // shows that setting the scrubber from the model does not seek a second time.
    model->step(3);
    EXPECT_EQ(scrubber->value(), -2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads.count() >= 1; }, kWaitMs));
    QTest::qWait(300);
    // One fetch for the step itself; the scrubber following it asks for nothing.
    ASSERT_EQ(reads.count(), 1);
    EXPECT_EQ(reads.at(0).at(0).toLongLong(), -2);

    // While the user holds the handle, the model's frame does not move it.
    scrubber->setSliderDown(true);
    scrubber->setSliderPosition(20);
    // The model moves to 5 while the handle is held at 20. On release, the handle's position wins
    // and the model ends on 20.
    model->seek(5);
    EXPECT_EQ(scrubber->sliderPosition(), 20);
    scrubber->setSliderDown(false);
    EXPECT_EQ(model->frame(), 20);
}

TEST_F(PlayerWindowTest, ScrubberPagingSeeksWithoutChangingThePlayingState) {
    openPlayer(clip(0));
    waitForFirstPicture();
    PlayerModel* model = window_->model();
    auto* scrubber = child<QSlider>("scrubber");
    // One page step from -5 seeks to -5 plus pageStep and leaves playback paused.
    scrubber->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(model->frame(), -5 + scrubber->pageStep());
    EXPECT_FALSE(model->isPlaying());
}

// A take holding only frame 7 still gets a scrubber range of 7 to 8. Moving to 8 sets the frame
// and label to 8, but the fetch brings no picture, so frame 7's image stays.
TEST_F(PlayerWindowTest, SingleFrameTakeScrubsOverSevenToEight) {
    openPlayer(clip(1));
    waitForFirstPicture();
    PlayerModel* model = window_->model();
    auto* scrubber = child<QSlider>("scrubber");
    EXPECT_EQ(scrubber->minimum(), 7);
    EXPECT_EQ(scrubber->maximum(), 8);
    EXPECT_EQ(model->frame(), 7);
    // A copy of frame 7's picture, compared after the fetch for frame 8 has had time to finish.
    const QImage seven = model->image();

    QSignalSpy reads(model, &PlayerModel::readStarted);
    scrubber->setSliderDown(true);
    scrubber->setSliderPosition(8);
    scrubber->setSliderDown(false);
    EXPECT_EQ(model->frame(), 8);
    EXPECT_EQ(child<QLabel>("frameLabel")->text(), QStringLiteral("Frame 8"));
    // The engine has nothing for frame 8: once its fetch is done, frame 7 is still shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads.count() >= 1; }, kWaitMs));
    // 500 ms after the read starts gives any late picture for frame 8 the chance to arrive and
    // replace frame 7's.
    QTest::qWait(500);
    EXPECT_EQ(model->image(), seven);
    EXPECT_EQ(model->frame(), 8);

    scrubber->setSliderDown(true);
    scrubber->setSliderPosition(7);
    scrubber->setSliderDown(false);
    EXPECT_EQ(model->frame(), 7);
    EXPECT_EQ(child<QLabel>("frameLabel")->text(), QStringLiteral("Frame 7"));
}

// --- keys and clicks --------------------------------------------------------------------

TEST_F(PlayerWindowTest, KeysToggleAndStepWhereverTheMouseWasLast) {
    openPlayer(clip(0));
    waitForFirstPicture();
    PlayerModel* model = window_->model();
    // A click on the Loop box first: it must not take the keys for itself.
    QTest::mouseClick(child<QCheckBox>("loopBox"), Qt::LeftButton);
    EXPECT_FALSE(model->loop());

    struct Case {
        Qt::Key key;
        bool playingAfter;
        qint64 frameDelta;  // checked when not playing afterwards
    };
    // Space and Return alternate between play and pause. Right and Left step one frame while
    // paused.
    const QList<Case> cases{
        {Qt::Key_Space, true, 0},   {Qt::Key_Space, false, 0}, {Qt::Key_Return, true, 0},
        {Qt::Key_Return, false, 0}, {Qt::Key_Right, false, 1}, {Qt::Key_Right, false, 1},
        {Qt::Key_Left, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.key));
        const qint64 before = model->frame();
        QTest::keyClick(window_.data(), c.key);
        EXPECT_EQ(model->isPlaying(), c.playingAfter);
        // The frame is compared only for the stepping keys, since during playback it advances on
        // its own.
        if (!c.playingAfter && c.frameDelta != 0) {
            EXPECT_EQ(model->frame(), before + c.frameDelta);
        }
        EXPECT_FALSE(model->loop());  // space never reached the check box
    }
    // The arrows step even while playing, and pause.
    QTest::keyClick(window_.data(), Qt::Key_Space);
    ASSERT_TRUE(model->isPlaying());
    QTest::keyClick(window_.data(), Qt::Key_Right);
    EXPECT_FALSE(model->isPlaying());
}

TEST_F(PlayerWindowTest, HomeEndAndPageKeysJump) {
    openPlayer(clip(0));
    waitForFirstPicture();
    PlayerModel* model = window_->model();
    const qint64 first = clip(0).firstFrame, last = clip(0).lastFrame;
    struct Case {
        Qt::Key key;
        qint64 frame;
    };
    // The keys move 10 frames, clamped to the take. Traced over -5 to 40: End gives 40, PageUp
    // gives 30, Home gives -5, PageDown gives 5, and PageUp gives 5 − 10 = -5, which is also the
    // first frame.
    const QList<Case> cases{
        {Qt::Key_End, last},
        {Qt::Key_PageUp, qMax(first, last - 10)},
        {Qt::Key_Home, first},
        {Qt::Key_PageDown, qMin(last, first + 10)},
        {Qt::Key_PageUp, first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.key));
        QTest::keyClick(window_.data(), c.key);
        EXPECT_EQ(model->frame(), c.frame);
        EXPECT_FALSE(model->isPlaying());
    }
}

TEST_F(PlayerWindowTest, TransportButtonsTakeTabFocusAndAreNamed) {
    openPlayer(clip(0));
    waitForFirstPicture();
    for (const char* name : {"firstFrameButton", "previousFrameButton", "playButton",
                             "nextFrameButton", "lastFrameButton"}) {
        SCOPED_TRACE(name);
        auto* button = child<QToolButton>(name);
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
        EXPECT_FALSE(button->focusPolicy() & Qt::ClickFocus);  // a click leaves the keys alone
        // Each button must expose a non-empty accessible name. The play button's name leaves out
        // the key hint that its tooltip carries.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty());
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(child<QToolButton>("playButton"))
                  ->text(QAccessible::Name),
              QStringLiteral("Play / pause"));
}

TEST_F(PlayerWindowTest, ClickOnThePictureTogglesPlay) {
    openPlayer(clip(0));
    waitForFirstPicture();
    auto* view = child<PlayerPictureView>("pictureView");
    // A click at the centre starts playback. A click at (20, 20) lands where the overlay sits, and
    // still reaches the picture to pause it.
    QTest::mouseClick(view, Qt::LeftButton, {}, view->rect().center());
    EXPECT_TRUE(window_->model()->isPlaying());
    // The overlay lets clicks through as well.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_FALSE(window_->model()->isPlaying());
}

TEST_F(PlayerWindowTest, PlayButtonShowsPauseWhilePlaying) {
    openPlayer(clip(0));
    waitForFirstPicture();
    auto* play = child<QToolButton>("playButton");
    // QIcon has no equality, so rendered 28-pixel images are compared. The icon differs while
    // playing and returns to the same image after pausing.
    const QImage playIcon = play->icon().pixmap(28).toImage();
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_TRUE(window_->model()->isPlaying());
    EXPECT_NE(play->icon().pixmap(28).toImage(), playIcon);
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_FALSE(window_->model()->isPlaying());
    EXPECT_EQ(play->icon().pixmap(28).toImage(), playIcon);
}

// --- closing ----------------------------------------------------------------------------

TEST_F(PlayerWindowTest, EveryWayOfClosingClearsThePlayingClip) {
    enum class Way { Escape, CloseButton, WindowClose };
    // Escape, the Close button and close() must each emit finished exactly once, clear the
    // manager's playing clip and pause the model. The window and model must then be deleted
    // afterwards.
    for (Way way : {Way::Escape, Way::CloseButton, Way::WindowClose}) {
        SCOPED_TRACE(int(way));
        openPlayer(clip(0));
        waitForFirstPicture();
        ASSERT_TRUE(manager_->hasPlayingClip());
        window_->model()->play();
        // The model is tracked separately because window_->model() cannot be reached once the
        // window is gone.
        QPointer<PlayerModel> model = window_->model();
        QSignalSpy finished(window_.data(), &QDialog::finished);
        switch (way) {
        case Way::Escape: QTest::keyClick(window_.data(), Qt::Key_Escape); break;
        case Way::CloseButton:
            QTest::mouseClick(child<QPushButton>("closeButton"), Qt::LeftButton);
            break;
        case Way::WindowClose: window_->close(); break;
        }
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(manager_->hasPlayingClip());
        // The model still exists right after closing, since its deletion happens later in the
        // event loop.
        ASSERT_TRUE(model);
        EXPECT_FALSE(model->isPlaying());
        // The window and its model go away with it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_.isNull() && model.isNull(); }, kWaitMs));
    }
}

TEST_F(PlayerWindowTest, ClosingResumesThumbnails) {
    // The player is built by hand so that fetchClips runs while a clip is already playing. No
    // thumbnails appear during playback; all three appear after closing.
    manager_ = makeManager(true);
    const CineClip drop = clip(0);
    manager_->play(drop);  // playing: the thumbnail loop stops before its first clip
    window_ = new PlayerWindow(manager_.get(), drop, host_.get());
    window_->open();
    manager_->fetchClips();
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager_->clips().size() == 3; }, kWaitMs));
    waitForFirstPicture();
    // Half a second gives the thumbnail loop the chance to run, yet the count must still be zero.
    QTest::qWait(500);
    EXPECT_EQ(manager_->thumbnails().size(), 0);
    window_->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager_->thumbnails().size() == 3; }, kWaitMs))
        << manager_->thumbnails().size();
}

}  // namespace
