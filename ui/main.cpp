// Reelbay: offloads takes from a Phantom CineMag in a CineStation over wired Ethernet.
#include "app_style.h"
#include "icons.h"
#include "main_window.h"
#include "single_instance.h"
#include "texts.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication::setApplicationName(texts::kAppName);
    QApplication::setOrganizationName(texts::kAppName);
    QApplication::setDesktopFileName(QStringLiteral("reelbay"));
    QApplication app(argc, argv);
    app.setApplicationVersion(QStringLiteral(REELBAY_VERSION));
    app.setWindowIcon(icons::appIcon());
    appstyle::apply(app);

    // One Reelbay at a time: two would talk to the one station at once.
    SingleInstance instance;
    if (!instance.tryAcquire()) {
        const qint64 pid = instance.holderPid();
        const QString text = pid > 0 ? QStringLiteral("Reelbay is already running (process %1).").arg(pid)
                                     : QStringLiteral("Reelbay is already running.");
        std::fprintf(stderr, "%s\n", qPrintable(text));
        QMessageBox::information(nullptr, texts::kAppName, text);
        return 1;
    }

    MainWindow window;
    window.show();
    return app.exec();
}
