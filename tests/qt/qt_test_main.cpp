// main() for the Qt test programs: GoogleTest cases that run inside a real Qt event loop
// (QSignalSpy, QTest::qWait). Widget tests get a QApplication, the rest a
// QGuiApplication; both on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <gtest/gtest.h>

#ifdef REELBAY_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
