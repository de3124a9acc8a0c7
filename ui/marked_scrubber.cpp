#include "marked_scrubber.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

MarkedScrubber::MarkedScrubber(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

QColor MarkedScrubber::markColour() {
    return QColor(0x64, 0xd2, 0xff);  // light blue: apart from the accent of the played part
}

void MarkedScrubber::setMarks(std::optional<qint64> in, std::optional<qint64> out) {
    if (in_ == in && out_ == out) return;
    in_ = in;
    out_ = out;
    update();
}

int MarkedScrubber::positionOf(qint64 frame) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option,
                                                 QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option,
                                                 QStyle::SC_SliderHandle, this);
    // The handle's centre travels over the groove less the handle's width.
    const int span = std::max(0, groove.width() - handle.width());
    const qint64 clamped = std::clamp<qint64>(frame, minimum(), maximum());
    return groove.left() + handle.width() / 2 +
           QStyle::sliderPositionFromValue(minimum(), maximum(), int(clamped), span);
}

void MarkedScrubber::paintEvent(QPaintEvent* event) {
    QSlider::paintEvent(event);
    if (!in_ && !out_) return;
    QPainter painter(this);
    const QColor colour = markColour();
    const int mid = height() / 2;
    const int left = positionOf(in_.value_or(minimum()));
    const int right = positionOf(out_.value_or(maximum()));
    // A light band over the groove between the marks, then a tick across it at each mark.
    QColor band = colour;
    band.setAlpha(70);
    painter.fillRect(QRect(QPoint(left, mid - 5), QPoint(right, mid + 5)), band);
    for (const std::optional<qint64>& mark : {in_, out_}) {
        if (!mark) continue;
        const int x = positionOf(*mark);
        painter.fillRect(QRect(x - 1, 1, 3, height() - 2), colour);
    }
}
