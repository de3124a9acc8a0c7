/*
 * A black area that draws the current frame letterboxed at the chosen aspect, with two children
 * placed by hand instead of by a layout. The overlay box sits fixed at the top-left margin and
 * sizes itself from its labels. The placeholder (spinner and message) is shown only while there is
 * no image. Each setter changes its part and then repositions or repaints. A left click emits
 * clicked().
 */
#include "player_picture_view.h"

#include "shapes.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kOverlayMargin = 12;   // from the picture area's corner
constexpr int kOverlayPadding = 10;  // inside the rounded box
constexpr int kOverlayLineSpacing = 3;
constexpr int kPlaceholderSpacing = 10;

// Every label built here goes through this helper, so none renders rich text.
QLabel* plainLabel(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    // Names come from the station: never interpreted as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Scales the widget's inherited point size; for example factor 1.15 turns 10 pt into 11.5 pt.
void scaleFont(QWidget* widget, double factor, bool bold) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    widget->setFont(font);
}

}  // namespace

PlayerPictureView::PlayerPictureView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pictureView"));
    // paintEvent fills the whole rect with black, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(900, 420);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    overlay_ = new QFrame(this);
    overlay_->setObjectName(QStringLiteral("overlay"));
    overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);  // clicks reach the picture
    overlay_->setStyleSheet(QStringLiteral(
        "QFrame#overlay { background: rgba(0, 0, 0, 115); border-radius: 8px; }"
        "QFrame#overlay QLabel { color: white; background: transparent; }"
        "QFrame#overlay QLabel#overlaySlowText { color: #ff9f0a; }"));
    auto* lines = new QVBoxLayout(overlay_);
    lines->setContentsMargins(kOverlayPadding, kOverlayPadding, kOverlayPadding, kOverlayPadding);
    lines->setSpacing(kOverlayLineSpacing);
    // With a fixed-size constraint the box takes its layout's size hint, so adjustSize() after a
    // text change resizes it to fit.
    lines->setSizeConstraint(QLayout::SetFixedSize);

    nameLabel_ = plainLabel(QStringLiteral("overlayName"), overlay_);
    scaleFont(nameLabel_, 1.15, true);
    infoLabel_ = plainLabel(QStringLiteral("overlayInfo"), overlay_);
    scaleFont(infoLabel_, 0.9, false);

    slowRow_ = new QWidget(overlay_);
    slowRow_->setObjectName(QStringLiteral("overlaySlow"));
    auto* slowLayout = new QHBoxLayout(slowRow_);
    slowLayout->setContentsMargins(0, 0, 0, 0);
    slowLayout->setSpacing(5);
    auto* tortoise = new QLabel(slowRow_);
    // The icon matches the information line's height. It is rendered at the device pixel ratio so
    // it stays sharp on high-density screens.
    const int iconSize = QFontMetrics(infoLabel_->font()).height();
    tortoise->setPixmap(QIcon(QStringLiteral(":/player/tortoise.svg"))
                            .pixmap(QSize(iconSize, iconSize), devicePixelRatioF()));
    auto* slowText = plainLabel(QStringLiteral("overlaySlowText"), slowRow_);
    slowText->setText(QStringLiteral("Slow mode: enable fast 10G transfer for smooth playback"));
    scaleFont(slowText, 0.9, false);
    slowLayout->addWidget(tortoise);
    slowLayout->addWidget(slowText);
    slowLayout->addStretch();

    lines->addWidget(nameLabel_);
    lines->addWidget(infoLabel_);
    lines->addWidget(slowRow_);
    overlay_->move(kOverlayMargin, kOverlayMargin);

    // Without a picture: a large spinner above the model's message.
    placeholder_ = new QWidget(this);
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(placeholder_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kPlaceholderSpacing);
    spinner_ = new BusySpinner(48, placeholder_);
    messageLabel_ = plainLabel(QStringLiteral("pictureMessage"), placeholder_);
    messageLabel_->setAlignment(Qt::AlignHCenter);
    messageLabel_->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 150);"));
    column->addWidget(spinner_, 0, Qt::AlignHCenter);
    column->addWidget(messageLabel_, 0, Qt::AlignHCenter);
    // Sets the placeholder's first visibility and position, before any image or size arrives.
    updatePlaceholder();
}

void PlayerPictureView::setDisplayAspect(double aspect) {
    displayAspect_ = aspect;
    update();
}

// A null image brings the placeholder back.
void PlayerPictureView::setImage(const QImage& image) {
    image_ = image;
    updatePlaceholder();
    update();
}

void PlayerPictureView::setMessage(const QString& message) {
    messageLabel_->setText(message);
    messageLabel_->setVisible(!message.isEmpty());
    updatePlaceholder();
}

void PlayerPictureView::setBusy(bool busy) {
    spinner_->setVisible(busy);
    updatePlaceholder();
}

void PlayerPictureView::setOverlay(const QString& name, const QString& info, bool slowMode) {
    nameLabel_->setText(name);
    infoLabel_->setText(info);
    slowRow_->setVisible(slowMode);
    overlay_->adjustSize();
    // The placeholder was created after the overlay and would lie above it; raising keeps the
    // overlay on top.
    overlay_->raise();
}

void PlayerPictureView::setInfoLine(const QString& info) {
    infoLabel_->setText(info);
    overlay_->adjustSize();
}

// Fits the aspect inside the widget, first by width, then by height if too tall. For example, in a
// 1000x500 area at 1920/1080 ≈ 1.78, the height would be 562.5, so it becomes 500 and the width
// 888.9, centred at x ≈ 55.6. toAlignedRect widens this to whole pixels: x 55, width 890.
QRect PlayerPictureView::pictureRect() const {
    if (image_.isNull() || image_.width() < 1 || image_.height() < 1) return {};
    const double aspect = displayAspect_ > 0 ? displayAspect_
                                             : double(image_.width()) / double(image_.height());
    const QRectF area = rect();
    double w = area.width();
    double h = w / aspect;
    if (h > area.height()) {
        h = area.height();
        w = h * aspect;
    }
    const QRectF fitted(area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2,
                        w, h);
    return fitted.toAlignedRect();
}

void PlayerPictureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (image_.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // drawImage stretches the image into the fitted rect, which gives the desqueeze when the
    // display aspect differs from the image's own.
    painter.drawImage(pictureRect(), image_);
}

// Only the left button emits clicked(); the other buttons get the default handling.
void PlayerPictureView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit clicked();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PlayerPictureView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updatePlaceholder();
}

// The placeholder's size follows its layout (spinner shown or hidden, message text), so it is
// resized before being centred again.
void PlayerPictureView::updatePlaceholder() {
    placeholder_->setVisible(image_.isNull());
    placeholder_->adjustSize();
    placeholder_->move((width() - placeholder_->width()) / 2,
                       (height() - placeholder_->height()) / 2);
}
