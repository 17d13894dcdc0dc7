// The main of every test executable: a QApplication on the offscreen platform, a fixed locale and
// time zone, and settings kept in Qt's test locations so no test touches the user's own files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QStandardPaths>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

#include "TestSupport.h"
#include "platform/CredentialStore.h"

#ifdef ZM_SANITIZE
// Under the sanitizers (ZM_SANITIZE): the memory Qt and the libraries keep until exit is not
// reported as leaked; every other report fails the test.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }
extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
#endif

namespace {

// The folder every temporary file of this process goes into; removed with all it holds when the
// process ends normally, also through exit().
QTemporaryDir *g_temporaryRoot = nullptr;

void removeTemporaryRoot()
{
    if (g_temporaryRoot)
        g_temporaryRoot->remove();
}

} // namespace

int main(int argc, char **argv)
{
    // Everything a test leaves in the temporary folder, and what its own child processes leave
    // there (children killed on purpose never clean up), lands in one private folder of this
    // process: both TMPDIR and XDG_RUNTIME_DIR name it, and children inherit them, so their own
    // folders lie inside it and go with it. A run of the suite leaves nothing behind.
    QTemporaryDir temporaryRoot(QDir::tempPath() + QStringLiteral("/zmtest-XXXXXX"));
    if (temporaryRoot.isValid()) {
        g_temporaryRoot = &temporaryRoot;
        std::atexit(removeTemporaryRoot);
        qputenv("TMPDIR", QFile::encodeName(temporaryRoot.path()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(temporaryRoot.path()));
    }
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
    const int status = RUN_ALL_TESTS();
    g_temporaryRoot = nullptr; // removed by its destructor now
    return status;
}
