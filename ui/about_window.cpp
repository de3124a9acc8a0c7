/*
 * Builds the About window as a fixed-size column: icon, name, version, a one-line description, a
 * divider and notes. A guarded pointer keeps at most one instance. showSingle creates the window
 * only when none is open, then shows, raises and activates it. The window deletes itself on close,
 * which clears the guarded pointer, so the next call builds a new one.
 */
#include "about_window.h"

#include "app_info.h"
#include "app_style.h"
#include "icons.h"
#include "texts.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// A QPointer becomes null when its window is destroyed, which WA_DeleteOnClose causes on close.
QPointer<AboutWindow> g_openAbout;

// Plain text format keeps the text from being read as rich text. The colour is set through the
// palette's WindowText role.
QLabel* centred(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}  // namespace

AboutWindow* AboutWindow::current() { return g_openAbout; }

AboutWindow* AboutWindow::showSingle(QWidget* parent) {
    if (!g_openAbout) g_openAbout = new AboutWindow(parent);
    g_openAbout->show();
    g_openAbout->raise();
    g_openAbout->activateWindow();
    return g_openAbout;
}

// Qt::Window makes it a top-level window even though it has a parent.
AboutWindow::AboutWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::Dialog) {
    setObjectName(QStringLiteral("aboutWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Closing this window does not count toward quitting the application when the last window
    // closes.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("About ") + texts::kAppName);
    setWindowIcon(icons::appIcon());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(36, 28, 36, 24);
    column->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setPixmap(icons::appIcon().pixmap(96, 96));
    icon->setAlignment(Qt::AlignHCenter);
    column->addWidget(icon);
    column->addSpacing(6);
    column->addWidget(centred(texts::kAppName,
                              appstyle::font(appstyle::kTitleSize + 5, QFont::DemiBold),
                              appstyle::primaryText(), this));
    auto* version = centred(QStringLiteral("Version ") + AppInfo::version(),
                            appstyle::font(appstyle::kBodySize), appstyle::secondaryText(), this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    column->addWidget(version);
    column->addSpacing(8);
    auto* line = centred(texts::kAboutLine, appstyle::font(appstyle::kBodySize),
                         appstyle::primaryText(), this);
    line->setWordWrap(true);
    // A fixed 360-pixel width with word wrap makes long text wrap instead of widening the window.
    line->setFixedWidth(360);
    column->addWidget(line, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,22);"));
    column->addWidget(divider);
    column->addSpacing(8);
    auto* notes = centred(
        QStringLiteral("Finds the CineStation on the wired ports by itself, lists the takes "
                       "with their thumbnails, plays them frame by frame and downloads them "
                       "as .cine files.\nExisting files are never overwritten."),
        appstyle::font(appstyle::kSmallSize), appstyle::secondaryText(), this);
    notes->setWordWrap(true);
    notes->setFixedWidth(360);
    column->addWidget(notes, 0, Qt::AlignHCenter);
    // SetFixedSize pins the window to its layout's size hint, so the user cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}
