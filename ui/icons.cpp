/*
 * Supplies the windows' monochrome symbols as tinted pixmaps and icons. Each symbol has a bundled
 * file name and, for some, a freedesktop theme name. sourcePixmap tries the theme first, then the
 * bundled SVG, then the bundled PNG, always at the exact pixel size. tinted recolours the result,
 * and pixmap keeps each size and colour combination in a process-wide cache. icon builds
 * multi-size QIcons from pixmap, and every entry point that reads the bundled files first
 * registers them through registerBundledIcons.
 */
#include "icons.h"

#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QPainter>

// The bundled symbols live in this static library: register them before the first use.
static void registerBundledIcons() {
    // The function-local static is initialised once, so Q_INIT_RESOURCE runs on the first call
    // only and later calls just read the flag.
    static const bool registered = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)registered;
}

namespace icons {
namespace {

struct SymbolNames {
    const char* bundled;  // file name under :/icons without extension
    const char* theme;    // freedesktop symbolic name, or nullptr when themes have none
};

// Symbols with a nullptr theme name always use the bundled picture; a value outside the enum falls
// back to the info symbol.
SymbolNames namesOf(Symbol symbol) {
    switch (symbol) {
    case Symbol::BoltSlash: return {"bolt-slash", nullptr};
    case Symbol::Bolt: return {"bolt", nullptr};
    case Symbol::Tortoise: return {"tortoise", nullptr};
    case Symbol::InternalDrive: return {"internaldrive", "drive-harddisk-symbolic"};
    case Symbol::Camera: return {"camera", "camera-video-symbolic"};
    case Symbol::FilmStack: return {"film-stack", nullptr};
    case Symbol::Film: return {"film", "video-x-generic-symbolic"};
    case Symbol::Play: return {"play", "media-playback-start-symbolic"};
    case Symbol::Stop: return {"stop", "media-playback-stop-symbolic"};
    case Symbol::Speedometer: return {"speedometer", nullptr};
    case Symbol::Clock: return {"clock", nullptr};
    case Symbol::Folder: return {"folder", "folder-symbolic"};
    case Symbol::FolderSecond: return {"folder-second", nullptr};
    case Symbol::FolderAdd: return {"folder-add", nullptr};
    case Symbol::Download: return {"download", nullptr};
    case Symbol::Info: return {"info", "dialog-information-symbolic"};
    case Symbol::Refresh: return {"refresh", "view-refresh-symbolic"};
    case Symbol::Connect: return {"connect", nullptr};
    case Symbol::Check: return {"check", nullptr};
    case Symbol::Verify: return {"verify", nullptr};
    case Symbol::Clear: return {"xmark", nullptr};
    }
    return {"info", nullptr};
}

// The source picture of a symbol at a pixel size: the theme's, else the bundled SVG (when
// an SVG reader is installed), else the bundled 64-pixel PNG.
QPixmap sourcePixmap(Symbol symbol, int pixels) {
    registerBundledIcons();
    const SymbolNames names = namesOf(symbol);
    // The theme is asked only when it reports the name, and a null pixmap from it falls through to
    // the bundled files.
    if (names.theme && QIcon::hasThemeIcon(QLatin1String(names.theme))) {
        QPixmap themed = QIcon::fromTheme(QLatin1String(names.theme)).pixmap(pixels, pixels);
        if (!themed.isNull()) return themed;
    }
    const QString base = QStringLiteral(":/icons/") + QLatin1String(names.bundled);
    QImageReader svg(base + QStringLiteral(".svg"));
    if (svg.canRead()) {
        // Setting the scaled size makes the SVG render directly at the target pixels rather than
        // being scaled from another size.
        svg.setScaledSize(QSize(pixels, pixels));
        const QImage image = svg.read();
        if (!image.isNull()) return QPixmap::fromImage(image);
    }
    QPixmap png(base + QStringLiteral(".png"));
    return png.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Monochrome symbols keep their shape (alpha) and take the colour.
QPixmap tinted(const QPixmap& source, const QColor& colour) {
    // The result starts transparent at the source's size, so only the symbol's pixels take the
    // colour.
    QPixmap result(source.size());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawPixmap(0, 0, source);
    // SourceIn keeps the symbol's alpha and replaces its colour, so the output alpha is the
    // colour's alpha times the symbol's; a colour at 35% alpha gives a symbol at 35% opacity.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), colour);
    return result;
}

}  // namespace

void registerResources() { registerBundledIcons(); }

QString bundledPath(Symbol symbol) {
    registerBundledIcons();
    return QStringLiteral(":/icons/") + QLatin1String(namesOf(symbol).bundled) +
           QStringLiteral(".svg");
}

QPixmap pixmap(Symbol symbol, int size, const QColor& colour, qreal devicePixelRatio) {
    // The size is converted to device pixels before the lookup: 16 at a ratio of 1.5 gives 24. The
    // result is at least 1 pixel.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    // The key is the symbol's number, the pixel count and the ARGB colour, so two ratios that
    // round to the same pixel count share one entry.
    const QString key = QStringLiteral("%1/%2/%3").arg(int(symbol)).arg(pixels).arg(
        colour.name(QColor::HexArgb));
    // The cache lives for the whole process and gets one entry per new symbol, pixel count and
    // colour.
    static QHash<QString, QPixmap> cache;
    auto found = cache.constFind(key);
    QPixmap result;
    if (found != cache.constEnd()) {
        result = *found;
    } else {
        result = tinted(sourcePixmap(symbol, pixels), colour);
        cache.insert(key, result);
    }
    // The ratio is set after the lookup, so a shared entry still comes back marked with the
    // caller's ratio.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QIcon icon(Symbol symbol, const QColor& colour) {
    QIcon result;
    // Seven sizes at a ratio of 1, each as a Normal pixmap and a Disabled one, give the icon 14
    // pixmaps in all.
    for (int size : {14, 16, 18, 20, 24, 32, 48}) {
        result.addPixmap(pixmap(symbol, size, colour), QIcon::Normal);
        QColor dim = colour;
        // The disabled look keeps the colour and scales its alpha to 35%; an opaque colour gives
        // alpha 0.35.
        dim.setAlphaF(colour.alphaF() * 0.35f);
        result.addPixmap(pixmap(symbol, size, dim), QIcon::Disabled);
    }
    return result;
}

QIcon appIcon() {
    registerBundledIcons();
    // Built once: the PNG is always added, and the SVG only when an SVG reader can load it.
    static const QIcon bundled = [] {
        QIcon i;
        i.addFile(QStringLiteral(":/icons/reelbay.png"));
        QImageReader svg(QStringLiteral(":/icons/reelbay.svg"));
        if (svg.canRead()) i.addFile(QStringLiteral(":/icons/reelbay.svg"));
        return i;
    }();
    // An installed theme icon named reelbay takes precedence over the bundled one.
    return QIcon::fromTheme(QStringLiteral("reelbay"), bundled);
}

}  // namespace icons
