/*
 * Defines the application's colours and fonts and applies them to the QApplication in one call.
 * apply registers the icon resources and selects Fusion when that style can be created. It then
 * sets the dark palette, the body font and a style sheet. The palette covers the ordinary roles
 * plus disabled states. The style sheet adds what the palette cannot: rounded buttons,
 * accent-coloured prominent buttons and focus rings, fields, check boxes, scroll bars, menus and
 * tooltips. Colour functions build a fresh value on each call, and the font family is resolved
 * once and cached.
 */
#include "app_style.h"

#include "icons.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>

namespace appstyle {

// sRGB 1.0, 0.62, 0.11 in 8 bits.
QColor accent() { return QColor(255, 158, 28); }

// Works on a copy, so the caller's colour is unchanged.
QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

QColor disconnectedColour() { return QColor(0x8e, 0x8e, 0x93); }
QColor connectingColour() { return QColor(0xff, 0x9f, 0x0a); }
QColor connectedColour() { return QColor(0x30, 0xd1, 0x58); }
QColor errorColour() { return QColor(0xff, 0x45, 0x3a); }
QColor offloadedColour() { return QColor(0x4c, 0xd9, 0x64); }

QColor primaryText() { return QColor(0xec, 0xec, 0xef); }
QColor secondaryText() { return QColor(0xa3, 0xa3, 0xab); }
QColor tertiaryText() { return QColor(0x72, 0x72, 0x7b); }
QColor windowBackground() { return QColor(0x17, 0x18, 0x1b); }
QColor cardBackground() { return QColor(0x23, 0x24, 0x29); }

QString fontFamily() {
    // The static lambda runs only on the first call. Later calls return the cached family, even if
    // the font database changes afterwards. DejaVu Sans is preferred; otherwise the system's
    // general font family is used.
    static const QString family = [] {
        for (const QString& candidate : {QStringLiteral("DejaVu Sans")}) {
            if (QFontDatabase::hasFamily(candidate)) return candidate;
        }
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

// Each call builds a new QFont from the cached family at the given point size and weight.
QFont font(double pointSize, QFont::Weight weight) {
    QFont f(fontFamily());
    f.setPointSizeF(pointSize);
    f.setWeight(weight);
    f.setHintingPreference(QFont::PreferVerticalHinting);
    return f;
}

namespace {

QPalette darkPalette() {
    QPalette p;
    const QColor text = primaryText();
    const QColor disabledText = QColor(0x5c, 0x5c, 0x64);
    p.setColor(QPalette::Window, windowBackground());
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(0x1c, 0x1d, 0x21));
    p.setColor(QPalette::AlternateBase, QColor(0x20, 0x21, 0x26));
    p.setColor(QPalette::ToolTipBase, QColor(0x2c, 0x2d, 0x33));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, tertiaryText());
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x2d, 0x2e, 0x34));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(Qt::white));
    p.setColor(QPalette::Light, QColor(0x3a, 0x3b, 0x42));
    p.setColor(QPalette::Midlight, QColor(0x32, 0x33, 0x39));
    p.setColor(QPalette::Mid, QColor(0x26, 0x27, 0x2c));
    p.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x13));
    p.setColor(QPalette::Shadow, QColor(0x08, 0x08, 0x0a));
    p.setColor(QPalette::Highlight, accent());
    p.setColor(QPalette::HighlightedText, QColor(0x1a, 0x14, 0x0a));
    p.setColor(QPalette::Link, accent());
    p.setColor(QPalette::LinkVisited, accent().darker(120));
    // setColor with only a role sets every colour group. These calls then override just the
    // Disabled group for the three text roles, the button, the base and the highlight.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(0x24, 0x25, 0x2a));
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(0x1a, 0x1b, 0x1f));
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x55, 0x4a, 0x3a));
    return p;
}

// Only what the palette cannot say: the prominent buttons in the accent colour and the
// rounded text field.
QString styleSheet() {
    const QString a = accent().name();
    // %1 is the accent's colour name, %2 a lighter variant (factor 112) used for hover, and %3 a
    // darker one (factor 115) used for pressed. Focus rules thicken the border and shrink the
    // padding by the same amount, so the button keeps its size. For example, a 1 px border plus 5
    // px vertical padding makes 6, and so does the focused 2 px border plus 4 px padding.
    // Prominent buttons have no border and 6 px 16 px padding; focused, they get 2 px plus 4 px 14
    // px, again 6 and 16.
    return QStringLiteral(
               "QPushButton { background-color: #2d2e34; color: #ececef; border: 1px solid #3b3c43;"
               " border-radius: 6px; padding: 5px 12px; min-height: 18px; }"
               "QPushButton:hover { background-color: #35363d; border-color: #474851; }"
               "QPushButton:pressed { background-color: #26272c; }"
               "QPushButton:disabled { background-color: #232429; color: #5c5c64;"
               " border-color: #2c2d33; }"
               "QPushButton:focus { border: 2px solid %1; padding: 4px 11px; }"
               "QPushButton[prominent=\"true\"]:focus { border: 2px solid #ffffff;"
               " padding: 4px 14px; }"
               "QToolButton:focus { border: 2px solid %1; border-radius: 6px; }"
               "QCheckBox::indicator:focus { border-color: %1; }"
               "QPushButton[prominent=\"true\"] { background-color: %1; color: #1b1408;"
               " border: none; border-radius: 7px; padding: 6px 16px; font-weight: 600; }"
               "QPushButton[prominent=\"true\"]:hover { background-color: %2; }"
               "QPushButton[prominent=\"true\"]:pressed { background-color: %3; }"
               "QPushButton[prominent=\"true\"]:disabled { background-color: #3a3630;"
               " color: #7d7568; }"
               "QLineEdit { border: 1px solid #3a3b42; border-radius: 6px; padding: 3px 7px;"
               " background-color: #1c1d21; selection-background-color: %1; }"
               "QLineEdit:focus { border-color: %1; }"
               "QLineEdit:disabled { color: #6a6a72; border-color: #2c2d33; }"
               "QCheckBox { spacing: 8px; }"
               "QCheckBox::indicator { width: 16px; height: 16px; border-radius: 4px;"
               " border: 1.5px solid #a3a3ab; background-color: #1a1b1f; }"
               "QCheckBox::indicator:hover { border-color: #ececef; }"
               "QCheckBox::indicator:checked { border-color: %1; background-color: %1;"
               " image: url(:/icons/check.png); }"
               "QCheckBox::indicator:disabled { border-color: #4a4a52; }"
               "QCheckBox::indicator:checked:disabled { background-color: #4a4234;"
               " border-color: #4a4234; }"
               "QCheckBox:disabled { color: #5c5c64; }"
               "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
               "QScrollBar::handle:vertical { background: #3d3e45; border-radius: 3px;"
               " min-height: 32px; }"
               "QScrollBar::handle:vertical:hover { background: #55565e; }"
               "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"
               "QMenuBar { background-color: #141518; color: #ececef; }"
               "QMenuBar::item:selected { background-color: #2d2e34; }"
               "QMenu { background-color: #25262b; color: #ececef; border: 1px solid #3a3b42; }"
               "QMenu::item { padding: 5px 22px; }"
               "QMenu::item:selected { background-color: %1; color: #1b1408; }"
               "QToolTip { color: #ececef; background-color: #2c2d33; border: 1px solid #3a3b42;"
               " padding: 4px; }")
        .arg(a, accent().lighter(112).name(), accent().darker(115).name());
}

}  // namespace

void apply(QApplication& app) {
    icons::registerResources();
    // If Fusion cannot be created, the application keeps its current style.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
    app.setPalette(darkPalette());
    app.setFont(font(kBodySize));
    app.setStyleSheet(styleSheet());
}

}  // namespace appstyle
