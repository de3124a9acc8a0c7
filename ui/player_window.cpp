/*
 * Plays one take in a window-modal dialog. A PlayerModel built from the clip drives the picture
 * view, scrubber, read-out labels, play icon, rate picker and Loop box through its change signals.
 * Buttons, keys and scrubber gestures call back into that model to seek, step, play, pause, and
 * set the rate and looping. In and Out marks are kept by the CineManager: the window writes them
 * there by clip id and reads them back in showMarks whenever the manager reports a change for this
 * clip. The model is opened on the first show and closed once, by done() or, if done() never ran,
 * by the destructor. Every manager call is guarded because manager_ is a QPointer, so the window
 * also works with no manager.
 */
#include "player_window.h"

#include "cine_manager.h"
#include "export_dialog.h"
#include "formatting.h"
#include "marked_scrubber.h"
#include "player_model.h"
#include "player_picture_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

// Runs in the constructor before buildControls builds any QIcon from a ":/player/" path, so those
// paths resolve when the icons are created.
static void initPlayerIcons() {
    // The icons live in a static library: make sure its resources are registered.
    Q_INIT_RESOURCE(player_icons);
}

namespace {
// Page Up and Page Down step this many frames.
constexpr qint64 kPageFrames = 10;


// Joins the parts of infoLine.
const QString kSeparator = QStringLiteral(" \u00B7 ");  // space, middle dot, space

// QSlider works in int while frames are qint64, so frames out of range are clamped instead of
// wrapping: 3,000,000,000 becomes 2,147,483,647.
int toSliderValue(qint64 frame) {
    return int(std::clamp<qint64>(frame, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

// A click on the scrubber's groove jumps there and starts a drag, instead of paging.
class ScrubberStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    // SH_Slider_AbsoluteSetButtons names the mouse buttons that set the slider straight to the
    // pressed position. Answering LeftButton makes a left press jump there; every other hint is
    // left to the base style.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Overrides the colour roles of the incoming palette with a dark scheme; roles not set here keep
// their incoming values.
QPalette playerPalette(QPalette palette) {
    const QColor text(Qt::white);
    const QColor dimText(255, 255, 255, 140);
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(0x1c, 0x1c, 0x1e));
    palette.setColor(QPalette::AlternateBase, QColor(0x2c, 0x2c, 0x2e));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x2c, 0x2c, 0x2e));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    palette.setColor(QPalette::HighlightedText, text);
    palette.setColor(QPalette::PlaceholderText, dimText);
    palette.setColor(QPalette::Light, QColor(0x48, 0x48, 0x4a));
    palette.setColor(QPalette::Midlight, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::Mid, QColor(0x2c, 0x2c, 0x2e));
    palette.setColor(QPalette::Dark, QColor(0x1c, 0x1c, 0x1e));
    palette.setColor(QPalette::Shadow, Qt::black);
    // In the disabled group the three text roles become white at alpha 90, dimmer than the enabled
    // white.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(255, 255, 255, 90));
    return palette;
}

}  // namespace

// The list is a function-local static, built on the first call and then shared. Its order is also
// the item order of ratePicker_, so an index into the combo box is an index into this list.
const QList<double>& PlayerWindow::playbackRates() {
    static const QList<double> rates{12, 24, 25, 30, 50};
    return rates;
}

// Only a squeeze above 1.01 adds the anamorphic part. For example, frameRate 1000, squeeze 2 and
// displayAspect 2.39 give "1000 fps recorded", the speed text and "2× anamorphic, desqueezed
// 2.39:1", joined by kSeparator.
QString PlayerWindow::infoLine(const CineClip& clip, const QString& speedText) {
    QStringList parts{QString::asprintf("%.0f fps recorded", clip.frameRate), speedText};
    if (clip.squeeze > 1.01) {
        parts << QString::asprintf("%g", clip.squeeze) + QStringLiteral("\u00D7 anamorphic, ") +
                     QString::asprintf("desqueezed %.2f:1", clip.displayAspect);
    }
    return parts.join(kSeparator);
}

// fastTransfer_ is read only once, here, and only decides the third argument of setOverlay.
PlayerWindow::PlayerWindow(CineManager* manager, const CineClip& clip, QWidget* parent)
    : QDialog(parent),
      manager_(manager),
      clip_(clip),
      fastTransfer_(manager && manager->fastTransferEnabled()) {
    initPlayerIcons();
    setObjectName(QStringLiteral("playerWindow"));
    setWindowTitle(clip.name);
    // The dialog blocks only its parent window. Because it deletes itself on close, the model's
    // close is tied to done() and the destructor.
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setPalette(playerPalette(palette()));
    setAutoFillBackground(true);
    // Keys belong to the window: nothing inside takes the keyboard focus.
    setFocusPolicy(Qt::StrongFocus);

    // The model is parented to the window, so it is deleted with it. Its range is the clip's first
    // to last frame.
    model_ = new PlayerModel(clip, clip.firstFrame, clip.lastFrame, this);

    picture_ = new PlayerPictureView(this);
    picture_->setDisplayAspect(clip.displayAspect);
    picture_->setOverlay(clip.name, infoLine(clip, model_->speedText()), !fastTransfer_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(picture_, 1);
    // buildControls reads model_ for the initial rate and Loop state, so the model must exist
    // before this call.
    layout->addWidget(buildControls());
    setMinimumSize(960, 620);
    resize(1000, 680);

    connect(picture_, &PlayerPictureView::clicked, this, &PlayerWindow::togglePlay);
    connect(model_, &PlayerModel::frameChanged, this, &PlayerWindow::showFrame);
    connect(model_, &PlayerModel::isPlayingChanged, this, &PlayerWindow::showPlaying);
    // Image, message and busy state all refresh through showPicture, which resets all three
    // together.
    connect(model_, &PlayerModel::imageChanged, this, &PlayerWindow::showPicture);
    connect(model_, &PlayerModel::messageChanged, this, &PlayerWindow::showPicture);
    connect(model_, &PlayerModel::isBusyChanged, this, &PlayerWindow::showPicture);
    // The picker follows a rate change only when the new rate is exactly one of playbackRates. For
    // any other rate it keeps its previous index, while the info line always updates.
    connect(model_, &PlayerModel::fpsChanged, this, [this] {
        picture_->setInfoLine(infoLine(clip_, model_->speedText()));
        const int index = playbackRates().indexOf(model_->fps());
        if (index >= 0) ratePicker_->setCurrentIndex(index);
    });
    connect(model_, &PlayerModel::loopChanged, this,
            [this] { loopBox_->setChecked(model_->loop()); });

    // marksChanged carries a clip id, and only a change for this clip reruns showMarks.
    if (manager_) {
        connect(manager_, &CineManager::marksChanged, this, [this](qint64 clipId) {
            if (clipId == clip_.id) showMarks();
        });
    }

    // Fills every read-out once from the model's present state, before any of the connected
    // signals has fired.
    showFrame();
    showPlaying();
    showPicture();
    showMarks();
}

PlayerWindow::~PlayerWindow() {
    // Closed without done() (the main window went away): still release the engine.
    if (!finished_) model_->close();
}

QToolButton* PlayerWindow::transportButton(const QString& objectName, const QString& icon,
                                           const QString& toolTip) {
    // The button is parented to the window; the layout it is added to reparents it to the controls
    // widget.
    auto* button = new QToolButton(this);
    button->setObjectName(objectName);
    button->setAutoRaise(true);  // drawn without a border
    // Reached with Tab (a click leaves the keys with the window); icons only, so named.
    button->setFocusPolicy(Qt::TabFocus);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(toolTip);
    // The accessible name is the tooltip up to " (", which drops the key hint: "Previous frame
    // (←)" becomes "Previous frame". A tooltip without " (" is used whole.
    button->setAccessibleName(toolTip.section(QStringLiteral(" ("), 0, 0));
    return button;
}

// Builds the strip under the picture and stores in members the widgets that the show* methods
// update later. It is called once, from the constructor.
QWidget* PlayerWindow::buildControls() {
    auto* controls = new QWidget(this);
    controls->setObjectName(QStringLiteral("playerControls"));
    auto* column = new QVBoxLayout(controls);
    column->setContentsMargins(16, 10, 16, 12);
    column->setSpacing(8);

    scrubber_ = new MarkedScrubber(controls);
    scrubber_->setObjectName(QStringLiteral("scrubber"));
    // A style of its own (the proxy owns its base): the same kind as the application's.
    auto* scrubberStyle = new ScrubberStyle(scrubber_->style()->name());
    // setStyle does not take ownership, so the proxy is parented to the scrubber and is deleted
    // with it.
    scrubberStyle->setParent(scrubber_);
    scrubber_->setStyle(scrubberStyle);
    scrubber_->setFocusPolicy(Qt::NoFocus);
    // The upper bound is at least firstFrame + 1, so a one-frame clip with first = last = 100
    // still gets the range 100..101.
    scrubber_->setRange(toSliderValue(clip_.firstFrame),
                        toSliderValue(std::max(clip_.firstFrame + 1, clip_.lastFrame)));
    // The page step is a twentieth of the span and at least 1. A span of 1000 frames pages by 50;
    // a span under 40 pages by 1.
    scrubber_->setPageStep(std::max(1, (scrubber_->maximum() - scrubber_->minimum()) / 20));
    column->addWidget(scrubber_);

    // The scrubber seeks only on what the user does with it, never when the model's frame
    // moves it.
    connect(scrubber_, &QSlider::sliderPressed, this, [this] {
        // While scrubbing_ is set, showFrame leaves the handle where the user holds it.
        scrubbing_ = true;
        // Pausing keeps playback from moving the frame during the drag.
        model_->pause();
        seekToScrubber();
    });
    connect(scrubber_, &QSlider::sliderMoved, this, [this] {
        if (scrubbing_) seekToScrubber();
    });
    connect(scrubber_, &QSlider::sliderReleased, this, [this] {
        scrubbing_ = false;
        seekToScrubber();
    });
    connect(scrubber_, &QSlider::actionTriggered, this, [this](int action) {
        // Moves while dragging arrive through sliderMoved; here: wheel and paging.
        if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction)
            return;
        // actionTriggered fires after sliderPosition has moved but before value follows, so
        // seekToScrubber reads the new position.
        seekToScrubber();
    });

    auto* row = new QHBoxLayout();
    row->setSpacing(14);
    auto* first = transportButton(QStringLiteral("firstFrameButton"),
                                  QStringLiteral(":/player/first.svg"),
                                  QStringLiteral("First frame"));
    auto* previous = transportButton(QStringLiteral("previousFrameButton"),
                                     QStringLiteral(":/player/previous.svg"),
                                     QStringLiteral("Previous frame (\u2190)"));
    playButton_ = transportButton(QStringLiteral("playButton"), QStringLiteral(":/player/play.svg"),
                                  QStringLiteral("Play / pause (space)"));
    playButton_->setIconSize(QSize(28, 28));
    auto* next = transportButton(QStringLiteral("nextFrameButton"),
                                 QStringLiteral(":/player/next.svg"),
                                 QStringLiteral("Next frame (\u2192)"));
    auto* last = transportButton(QStringLiteral("lastFrameButton"),
                                 QStringLiteral(":/player/last.svg"),
                                 QStringLiteral("Last frame"));
    // First and Last go through jumpTo, which pauses; Previous and Next step the model without
    // pausing.
    connect(first, &QToolButton::clicked, this, [this] { jumpTo(clip_.firstFrame); });
    connect(previous, &QToolButton::clicked, this, [this] { model_->step(-1); });
    connect(playButton_, &QToolButton::clicked, this, &PlayerWindow::togglePlay);
    connect(next, &QToolButton::clicked, this, [this] { model_->step(1); });
    connect(last, &QToolButton::clicked, this, [this] { jumpTo(clip_.lastFrame); });
    for (auto* button : {first, previous, playButton_, next, last})
        row->addWidget(button, 0, Qt::AlignVCenter);

    // The marks beside the transport: the frames a download of the take saves.
    auto* markInButton = transportButton(QStringLiteral("markInButton"),
                                         QStringLiteral(":/player/mark-in.svg"),
                                         QStringLiteral("Mark In (I)"));
    auto* markOutButton = transportButton(QStringLiteral("markOutButton"),
                                          QStringLiteral(":/player/mark-out.svg"),
                                          QStringLiteral("Mark Out (O)"));
    // This button shows text instead of an icon. Whether it is enabled is decided in showMarks.
    wholeTakeButton_ = new QToolButton(controls);
    wholeTakeButton_->setObjectName(QStringLiteral("wholeTakeButton"));
    wholeTakeButton_->setText(QStringLiteral("Whole take"));
    wholeTakeButton_->setToolTip(QStringLiteral("Clear the In and Out marks"));
    wholeTakeButton_->setAutoRaise(true);
    wholeTakeButton_->setFocusPolicy(Qt::TabFocus);
    connect(markInButton, &QToolButton::clicked, this, &PlayerWindow::markIn);
    connect(markOutButton, &QToolButton::clicked, this, &PlayerWindow::markOut);
    connect(wholeTakeButton_, &QToolButton::clicked, this, &PlayerWindow::clearMarks);
    auto* marks = new QHBoxLayout();
    marks->setSpacing(2);
    for (auto* button : {markInButton, markOutButton, wholeTakeButton_})
        marks->addWidget(button, 0, Qt::AlignVCenter);
    row->addLayout(marks);

    // Frame read-out: the frame number, then the range and the time from the trigger.
    auto* readout = new QWidget(controls);
    readout->setMinimumWidth(230);
    auto* readoutLines = new QVBoxLayout(readout);
    readoutLines->setContentsMargins(0, 0, 0, 0);
    readoutLines->setSpacing(1);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed-pitch font keeps digits at equal width as the frame number changes. It is sized to
    // the dialog's own point size rather than the system fixed font's.
    mono.setPointSizeF(font().pointSizeF());
    frameLabel_ = new QLabel(readout);
    frameLabel_->setObjectName(QStringLiteral("frameLabel"));
    frameLabel_->setTextFormat(Qt::PlainText);
    frameLabel_->setFont(mono);
    QFont smallMono = mono;
    smallMono.setPointSizeF(font().pointSizeF() * 0.8);
    rangeLabel_ = new QLabel(readout);
    rangeLabel_->setObjectName(QStringLiteral("rangeLabel"));
    rangeLabel_->setTextFormat(Qt::PlainText);
    rangeLabel_->setFont(smallMono);
    rangeLabel_->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 150);"));
    marksLabel_ = new QLabel(readout);
    marksLabel_->setObjectName(QStringLiteral("marksLabel"));
    marksLabel_->setTextFormat(Qt::PlainText);
    marksLabel_->setFont(smallMono);
    marksLabel_->setStyleSheet(QStringLiteral("color: rgba(100, 210, 255, 230);"));
    readoutLines->addWidget(frameLabel_);
    readoutLines->addWidget(rangeLabel_);
    readoutLines->addWidget(marksLabel_);
    row->addWidget(readout, 0, Qt::AlignVCenter);
    row->addStretch(1);

    // Playback rate.
    auto* picker = new QWidget(controls);
    picker->setFixedWidth(170);
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(6);
    auto* pickerTitle = new QLabel(QStringLiteral("Playback"), picker);
    ratePicker_ = new QComboBox(picker);
    ratePicker_->setObjectName(QStringLiteral("ratePicker"));
    ratePicker_->setFocusPolicy(Qt::NoFocus);
    for (double rate : playbackRates())
        ratePicker_->addItem(QString::asprintf("%.0f fps", rate), rate);
    // When the model's rate is not in the list, indexOf returns -1 and the picker shows the first
    // entry, 12 fps; the model's rate itself is left unchanged.
    ratePicker_->setCurrentIndex(std::max<qsizetype>(0, playbackRates().indexOf(model_->fps())));
    pickerTitle->setBuddy(ratePicker_);
    pickerRow->addWidget(pickerTitle);
    pickerRow->addWidget(ratePicker_, 1);
    // activated fires only on a choice by the user, not when the fpsChanged handler calls
    // setCurrentIndex. An index outside the list falls back to 25 fps.
    connect(ratePicker_, &QComboBox::activated, this,
            [this](int index) { model_->setFps(playbackRates().value(index, 25.0)); });
    row->addWidget(picker, 0, Qt::AlignVCenter);

    loopBox_ = new QCheckBox(QStringLiteral("Loop"), controls);
    loopBox_->setObjectName(QStringLiteral("loopBox"));
    loopBox_->setFocusPolicy(Qt::NoFocus);
    loopBox_->setChecked(model_->loop());
    // toggled also fires when the loopChanged handler calls setChecked with a new state, which
    // passes the model's own value back to it.
    connect(loopBox_, &QCheckBox::toggled, this, [this](bool on) { model_->setLoop(on); });
    row->addWidget(loopBox_, 0, Qt::AlignVCenter);

    // Export… of the take's verified copy, shown while the destinations hold one.
    exportButton_ = new QPushButton(QStringLiteral("Export…"), controls);
    exportButton_->setObjectName(QStringLiteral("exportButton"));
    exportButton_->setFocusPolicy(Qt::NoFocus);
    exportButton_->setAutoDefault(false);
    connect(exportButton_, &QPushButton::clicked, this, [this] {
        model_->pause();
        ExportDialog::openFor(manager_, clip_.id, this);
    });
    // The button is visible only when there is a manager and its savedFile for this clip is not
    // empty. Using exportButton_ as the connection context drops the connection when the button is
    // destroyed.
    auto showExport = [this] {
        exportButton_->setVisible(manager_ && !manager_->savedFile(clip_.id).isEmpty());
    };
    if (manager_) connect(manager_, &CineManager::offloadMarksChanged, exportButton_, showExport);
    showExport();
    row->addWidget(exportButton_, 0, Qt::AlignVCenter);

    closeButton_ = new QPushButton(QStringLiteral("Close"), controls);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setFocusPolicy(Qt::NoFocus);
    closeButton_->setAutoDefault(false);
    // reject() ends in done(), so Close goes through the same teardown as Escape or closing the
    // window.
    connect(closeButton_, &QPushButton::clicked, this, &PlayerWindow::reject);
    row->addWidget(closeButton_, 0, Qt::AlignVCenter);

    column->addLayout(row);
    return controls;
}

void PlayerWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The take is opened only on the first show; later shows do not reopen it.
    if (!opened_) {
        opened_ = true;
        model_->open();
    }
    // Focus returns to the window on each show, so keys reach keyPressEvent while the controls
    // take no focus.
    setFocus(Qt::OtherFocusReason);
}

void PlayerWindow::done(int result) {
    // finished_ makes the model's close and playerClosed run at most once even if done() is called
    // again. The destructor checks the same flag.
    if (!finished_) {
        finished_ = true;
        model_->close();
        if (manager_) manager_->playerClosed();
    }
    QDialog::done(result);
}

void PlayerWindow::keyPressEvent(QKeyEvent* event) {
    // I and O mark, Alt+I and Alt+O clear (other modifiers are left to others).
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_I || event->key() == Qt::Key_O) &&
        (modifiers == Qt::NoModifier || modifiers == Qt::AltModifier)) {
        const bool in = event->key() == Qt::Key_I;
        if (modifiers == Qt::AltModifier)
            in ? clearMarkIn() : clearMarkOut();
        else
            in ? markIn() : markOut();
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Auto-repeat is ignored here, so holding space toggles once, whereas held arrow and page
        // keys step on every repeat.
        if (!event->isAutoRepeat()) togglePlay();
        break;
    case Qt::Key_Left:
        model_->step(-1);
        break;
    case Qt::Key_Right:
        model_->step(1);
        break;
    case Qt::Key_Home:
        jumpTo(clip_.firstFrame);
        break;
    case Qt::Key_End:
        jumpTo(clip_.lastFrame);
        break;
    case Qt::Key_PageUp:
        // Page Up steps back by kPageFrames and Page Down steps forward by it.
        model_->step(-kPageFrames);
        break;
    case Qt::Key_PageDown:
        model_->step(kPageFrames);
        break;
    default:
        QDialog::keyPressEvent(event);  // Escape closes
        return;
    }
    event->accept();
}

void PlayerWindow::togglePlay() {
    if (model_->isPlaying())
        model_->pause();
    else
        model_->play();
}

void PlayerWindow::jumpTo(qint64 frame) {
    // Pausing first makes Home, End and the first and last buttons always leave playback paused on
    // the target frame.
    model_->pause();
    model_->seek(frame);
}

void PlayerWindow::seekToScrubber() {
    // sliderPosition follows the handle during a drag and after a slider action, even before value
    // is updated.
    model_->seek(scrubber_->sliderPosition());
}

void PlayerWindow::showFrame() {
    const qint64 frame = model_->frame();
    // While the user drags, the handle is not pulled back to the model's frame.
    if (!scrubbing_) scrubber_->setValue(toSliderValue(frame));
    frameLabel_->setText(QStringLiteral("Frame %1").arg(frame));
    // With first 0 and last 999 the line reads "0 … 999". When the model gives a time, three
    // spaces, that time and " from trigger" follow.
    QString range = QStringLiteral("%1 \u2026 %2").arg(clip_.firstFrame).arg(clip_.lastFrame);
    const QString time = model_->timeFromTrigger();
    if (!time.isEmpty()) range += QStringLiteral("   ") + time + QStringLiteral(" from trigger");
    rangeLabel_->setText(range);
    // The read-out rounds to milliseconds: a fast take shows "+0.000 s" for many frames.
    rangeLabel_->setToolTip(PlayerModel::microsecondsFromTriggerText(frame, clip_.frameRate));
}

void PlayerWindow::showPlaying() {
    playButton_->setIcon(QIcon(model_->isPlaying() ? QStringLiteral(":/player/pause.svg")
                                                   : QStringLiteral(":/player/play.svg")));
}

// Called for image, message and busy changes alike; each call pushes all three to the view.
void PlayerWindow::showPicture() {
    picture_->setImage(model_->image());
    picture_->setMessage(model_->message());
    // The spinner turns while a picture is on its way; an open that failed shows its
    // message alone.
    picture_->setBusy(model_->isBusy());
}

void PlayerWindow::markIn() {
    // Records the model's current frame. The scrubber and label update only when the manager emits
    // marksChanged for this clip, not here. Without a manager nothing happens.
    if (manager_) manager_->setMarkIn(clip_.id, model_->frame());
}

void PlayerWindow::markOut() {
    if (manager_) manager_->setMarkOut(clip_.id, model_->frame());
}

void PlayerWindow::clearMarkIn() {
    if (manager_) manager_->clearMarkIn(clip_.id);
}

void PlayerWindow::clearMarkOut() {
    if (manager_) manager_->clearMarkOut(clip_.id);
}

void PlayerWindow::clearMarks() {
    if (manager_) manager_->clearMarks(clip_.id);
}

// Copies only markIn and markOut from the manager's listed clip. If the manager has no such clip,
// or there is no manager, clip_ keeps the marks it had.
void PlayerWindow::showMarks() {
    if (manager_) {
        if (const std::optional<CineClip> listed = manager_->clip(clip_.id)) {
            clip_.markIn = listed->markIn;
            clip_.markOut = listed->markOut;
        }
    }
    scrubber_->setMarks(clip_.markIn, clip_.markOut);
    // hasRange, savedFirst and savedLast are read from clip_ after the marks are copied, so the
    // label matches the scrubber.
    marksLabel_->setText(uitext::markedRangeText(clip_.hasRange(), clip_.savedFirst(),
                                                 clip_.savedLast(), clip_.frameRate));
    // Whole take is enabled while at least one mark is set.
    wholeTakeButton_->setEnabled(clip_.markIn.has_value() || clip_.markOut.has_value());
}
