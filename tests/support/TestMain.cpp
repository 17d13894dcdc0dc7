// The main of every test executable: a QApplication on the offscreen platform, a fixed locale and
// time zone, and settings kept in Qt's test locations so no test touches the user's own files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QStandardPaths>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "TestSupport.h"
#include "platform/CredentialStore.h"

#ifdef ZM_SANITIZE
// Under the sanitizers (ZM_SANITIZE): the memory Qt and the libraries keep until exit is not
// reported as leaked; every other report fails the test.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }
extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
#endif

int main(int argc, char **argv)
{
    // Each test process gets a home folder of its own, so settings written by one test (a tool
    // path, a unit) never leak into another test running beside it.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/zmtest-home-XXXXXX"));
    if (home.isValid())
        qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    qputenv("LC_ALL", "C.UTF-8");
    // Tests that drive the relaunch tool as a real process find it here.
    if (qEnvironmentVariableIsEmpty("ZM_RELAUNCH_TOOL"))
        qputenv("ZM_RELAUNCH_TOOL", zmtest::relaunchToolPath());
    QStandardPaths::setTestModeEnabled(true);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zemlograf"));
    QApplication::setOrganizationName(QStringLiteral("Varnok"));
    // Credentials never reach the keyring of the machine running the tests.
    CredentialStore::setShared(CredentialStore::inMemory());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
