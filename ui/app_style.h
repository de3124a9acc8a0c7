// The application's look: the Fusion style on a dark palette, one bundled-or-packaged font,
// and the few colours that carry meaning (the accent orange, the connection states).
#pragma once

#include <QColor>
#include <QFont>

class QApplication;

namespace appstyle {

// Fusion, the dark palette and the font, for every window of the application.
void apply(QApplication& app);

// The accent orange.
QColor accent();
// A colour with its alpha set to opacity (0..1).
QColor withOpacity(QColor colour, double opacity);

// Connection states: grey, orange, green, red.
QColor disconnectedColour();
QColor connectingColour();
QColor connectedColour();
QColor errorColour();
// A take every chosen destination holds, verified.
QColor offloadedColour();

// Text colours: primary, secondary, tertiary.
QColor primaryText();
QColor secondaryText();
QColor tertiaryText();
// Card and row backgrounds.
QColor windowBackground();
QColor cardBackground();

// The font family every window uses ("DejaVu Sans" where it is installed).
QString fontFamily();
// The base font at a point size and weight.
QFont font(double pointSize, QFont::Weight weight = QFont::Normal);

// Sizes used across windows, in points of the base font.
constexpr double kBodySize = 10.0;
constexpr double kSmallSize = 9.0;
constexpr double kSmallestSize = 8.0;
constexpr double kTitleSize = 17.0;

}  // namespace appstyle
