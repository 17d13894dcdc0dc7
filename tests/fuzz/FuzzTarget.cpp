/*
 * Keeps the name-to-function table that the replay tests walk, and gives the targets one
 * process-wide setup and one scratch folder for their input files. Registration happens while
 * static objects are initialized, whereas the setup waits until it is first asked for. Writing an
 * input file runs the setup itself, so a target may do that without a call beforehand.
 */
#include "FuzzTarget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zmfuzz {

std::map<std::string, Target> &targets()
{
    // Built on first use, so registrations made by static initializers in other source files find
    // the map ready whatever order they run in.
    static std::map<std::string, Target> registry;
    return registry;
}

bool registerTarget(const char *name, Target target)
{
    targets()[name] = target;
    return true;
}

namespace {
QString &privateFolder()
{
    static QString folder;
    return folder;
}
} // namespace

void initialize()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // The replay tests run inside the test main, which has made all of this already.
    if (!QCoreApplication::instance()) {
        static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/zmfuzz-home-XXXXXX"));
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("TZ", "UTC");
        qputenv("LC_ALL", "C.UTF-8");
        QStandardPaths::setTestModeEnabled(true);
        // QGuiApplication holds argc by reference, so it and argv must live as long as the
        // application.
        static int argc = 1;
        static char name[] = "zmfuzz";
        static char *argv[] = {name, nullptr};
        static QGuiApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Zemlograf"));
        QCoreApplication::setOrganizationName(QStringLiteral("Varnok"));
        // Qt's messages would drown the fuzzer's own output.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    }
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/zmfuzz-XXXXXX"));
    privateFolder() = folder.path();
}

QString fileWith(const QByteArray &bytes, const QString &name)
{
    initialize();
    const QString path = privateFolder() + QLatin1Char('/') + name;
    // A SQLite journal left by an earlier input of the same name could otherwise be rolled back
    // into the new bytes.
    QFile::remove(path + QStringLiteral("-journal"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("the input file could not be written");
    return path;
}

void fail(const char *what)
{
    std::fprintf(stderr, "zmfuzz: %s\n", what);
    std::abort();
}

} // namespace zmfuzz
