/*
 * A round busy indicator: a faint full ring with a 100-degree arc that a timer moves forward while
 * the widget is shown.
 */
#include "player_spinner.h"

#include <QPainter>
#include <QPen>

PlayerSpinner::PlayerSpinner(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
    setFixedSize(diameter, diameter);
    // A 16 ms tick with 6 degrees per step makes one full turn in 60 ticks, about a second.
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 6) % 360;
        update();
    });
}

QSize PlayerSpinner::sizeHint() const {
    return {diameter_, diameter_};
}

void PlayerSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is a tenth of the diameter, and the ring is inset by that much so the stroke
    // stays inside. For example, diameter 48 gives a 4.8 stroke on a 38.4 ring.
    const qreal width = diameter_ / 10.0;
    const QRectF ring = QRectF(rect()).adjusted(width, width, -width, -width);
    QPen track(palette().color(QPalette::WindowText), width, Qt::SolidLine, Qt::RoundCap);
    QColor faint = track.color();
    faint.setAlphaF(0.15);
    track.setColor(faint);
    painter.setPen(track);
    painter.drawEllipse(ring);
    QPen arc(palette().color(QPalette::WindowText), width, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // Qt angles are sixteenths of a degree, counter-clockwise: spin clockwise.
    painter.drawArc(ring, -angle_ * 16, 100 * 16);
}

// The timer runs only between show and hide, so a hidden spinner costs no repaints.
void PlayerSpinner::showEvent(QShowEvent*) {
    timer_.start();
}

void PlayerSpinner::hideEvent(QHideEvent*) {
    timer_.stop();
}
