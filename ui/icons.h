// The symbols the windows show. Each comes from the desktop's icon theme where the theme
// has a symbolic (monochrome) version of it, else from the bundled set, and is tinted to
// the colour asked for, so every button shows its icon on a bare machine too.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace icons {

enum class Symbol {
    BoltSlash,      // fast transfer off
    Bolt,           // fast transfer on
    Tortoise,       // slow transfer
    InternalDrive,  // the magazine
    Camera,
    FilmStack,      // the take list
    Film,           // a take without a thumbnail
    Play,
    Stop,
    Speedometer,
    Clock,
    Folder,
    FolderSecond,  // the second destination
    FolderAdd,     // no second destination yet
    Download,
    Info,
    Refresh,
    Connect,
    Check,   // offloaded
    Verify,  // copies being read back
    Clear,   // remove a choice
};

// The symbol in one colour, for buttons and labels.
QIcon icon(Symbol symbol, const QColor& colour);
// The symbol drawn at a size in device-independent pixels, for painting.
QPixmap pixmap(Symbol symbol, int size, const QColor& colour, qreal devicePixelRatio = 1.0);
// The application's own icon (theme "reelbay", else the bundled one).
QIcon appIcon();

// Makes the bundled pictures (":/icons/...") loadable, for style sheets.
void registerResources();

// The bundled resource of a symbol (":/icons/NAME.svg"), for tests.
QString bundledPath(Symbol symbol);

}  // namespace icons
