// Shared entry point of every test suite: an offscreen QApplication, then
// GoogleTest.
#include "build_folder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Keep tests away from the developer's own settings and data.
    QStandardPaths::setTestModeEnabled(true);
    // The engine's caches (waveform peaks) follow XDG_CACHE_HOME: keep them in the test tree.
    const QByteArray testTmp = qgetenv("CORVANE_TEST_TMP");
    qputenv("XDG_CACHE_HOME", (testTmp.isEmpty() ? QDir::tempPath().toUtf8() : testTmp) + "/xdg-cache");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    corvane::test::enterBuildFolder();
    QApplication::setOrganizationName("CorvaneTests");
    QApplication::setApplicationName("CorvaneStudioTests");
    return RUN_ALL_TESTS();
}
