// The blocking tool runner: both streams read at once, exit statuses, time-outs, missing tools,
// working folders, and use from worker threads.
#include "util/VKTemporary.h"
#include "util/ZMToolRunner.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent>

namespace {

const QString Shell = QStringLiteral("/bin/sh");

// Settings for this process only (the registered layer is never written to disk, so test
// processes running side by side do not see each other's tools).
void setSetting(const QString &key, const QString &value)
{
    UserDefaults::standard()->registerDefaults({{key, value.isEmpty() ? QVariant() : QVariant(value)}});
}

// A script made executable, standing in for a tool.
QString writeScript(const QTemporaryDir &dir, const QString &name, const QByteArray &body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

TEST(ZMToolRunner, ReturnsStatusAndBothStreams)
{
    QByteArray out, err;
    Error error;
    const int status = vk_runTaskAtPath(Shell, {"-c", "printf out; printf err >&2; exit 3"}, {}, &out, &err, &error);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(out, "out");
    EXPECT_EQ(err, "err");
    EXPECT_TRUE(error.isNull());
}

// Reading all of standard output before standard error stalls when a tool fills the error pipe
// (64 KiB) while its output is still open; both are read at the same time.
TEST(ZMToolRunner, LargeOutputOnBothStreamsDoesNotStall)
{
    QByteArray out, err;
    const int status = vk_runTaskAtPath(
        Shell, {"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 200000 /dev/zero | tr '\\0' o"}, {},
        &out, &err, nullptr, 20000);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.size(), 200000);
    EXPECT_EQ(err.size(), 300000);
    EXPECT_EQ(out.count('o'), 200000);
}

TEST(ZMToolRunner, EmptyStreamsLeaveParametersUntouched)
{
    QByteArray out = "before", err = "before";
    EXPECT_EQ(vk_runTaskAtPath(Shell, {"-c", "exit 0"}, {}, &out, &err), 0);
    EXPECT_EQ(out, "before");
    EXPECT_EQ(err, "before");

    QString text = QStringLiteral("prior");
    EXPECT_EQ(vk_runTaskAtPath(Shell, {"-c", "true"}, {}, &text, nullptr), 0);
    EXPECT_EQ(text, QStringLiteral("prior"));
}

TEST(ZMToolRunner, TextVariantDecodesUtf8AndRefusesInvalidBytes)
{
    QString out, err;
    EXPECT_EQ(vk_runTaskAtPath(Shell, {"-c", "printf 'Z\\303\\274rich'; printf '\\377\\376' >&2; exit 1"}, {}, &out,
                               &err),
              1);
    EXPECT_EQ(out, QStringLiteral("Zürich"));
    EXPECT_TRUE(err.isNull()); // not valid UTF-8: none, while the status is still returned
}

TEST(ZMToolRunner, FailuresReturnMinusOneWithAnError)
{
    struct Case
    {
        const char *name;
        QString program;
        QStringList arguments;
        int timeoutMs;
        ZMToolRunnerErrorCode code;
    };
    const QList<Case> cases = {
        {"missing program", QStringLiteral("/nonexistent/tool"), {}, -1, ZMToolRunnerLaunchFailed},
        {"not executable", QStringLiteral("/etc/hostname"), {}, -1, ZMToolRunnerLaunchFailed},
        {"no launch path", QString(), {}, -1, ZMToolRunnerLaunchFailed},
        {"killed by a signal", Shell, {"-c", "kill -9 $$"}, -1, ZMToolRunnerCrashed},
        {"hangs", Shell, {"-c", "sleep 30"}, 300, ZMToolRunnerTimedOut},
        // The child closes its streams but does not exit: the time-out still applies.
        {"hangs with closed streams", Shell, {"-c", "exec >/dev/null 2>&1; sleep 30"}, 300, ZMToolRunnerTimedOut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray out = "untouched", err = "untouched";
        Error error;
        EXPECT_EQ(vk_runTaskAtPath(c.program, c.arguments, {}, &out, &err, &error, c.timeoutMs), -1);
        EXPECT_TRUE(error.is(ZMToolRunnerErrorDomain, c.code)) << error.description().toStdString();
        EXPECT_EQ(out, "untouched");
        EXPECT_EQ(err, "untouched");
    }
}

TEST(ZMToolRunner, RunsInTheGivenWorkingFolder)
{
    QTemporaryDir dir;
    QByteArray out;
    EXPECT_EQ(vk_runTaskAtPath(QStringLiteral("/bin/pwd"), {}, dir.path(), &out, nullptr), 0);
    EXPECT_EQ(QDir(QString::fromUtf8(out.trimmed())).canonicalPath(), QDir(dir.path()).canonicalPath());
}

// Arguments are passed as they are, never through a shell.
TEST(ZMToolRunner, ArgumentsAreNotInterpretedByAShell)
{
    QByteArray out;
    const QString hostile = QStringLiteral("a; touch /tmp/zm-should-not-exist $(id) `id` *");
    EXPECT_EQ(vk_runTaskAtPath(QStringLiteral("/bin/echo"), {hostile}, {}, &out, nullptr), 0);
    EXPECT_EQ(QString::fromUtf8(out), hostile + QLatin1Char('\n'));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/zm-should-not-exist")));
}

TEST(ZMToolRunner, RunsRealExifToolAndGpsBabel)
{
    QByteArray out, err;
    Error error;
    EXPECT_EQ(runExifTool({"-ver"}, &out, &err, &error), 0) << error.description().toStdString();
    EXPECT_GE(out.trimmed().toDouble(), 10.0);

    out.clear();
    EXPECT_EQ(runGpsBabel({"-V"}, &out, &err, &error), 0);
    EXPECT_TRUE(out.contains("GPSBabel")) << out.constData();
}

TEST(ZMToolRunner, ToolsRunInTheirWorkingFolders)
{
    QTemporaryDir dir;
    const QString tool = writeScript(dir, QStringLiteral("fake-tool"), "pwd\n");
    setSetting(QStringLiteral("exiftoolPath"), tool);
    setSetting(QStringLiteral("gpsbabelPath"), tool);
    QByteArray exifOut, babelOut;
    EXPECT_EQ(runExifTool({}, &exifOut, nullptr), 0);
    EXPECT_EQ(runGpsBabel({}, &babelOut, nullptr), 0);
    setSetting(QStringLiteral("exiftoolPath"), {});
    setSetting(QStringLiteral("gpsbabelPath"), {});
    EXPECT_EQ(QDir(QString::fromUtf8(exifOut.trimmed())).canonicalPath(),
              QDir(vk_sharedTemporaryFolder(QStringLiteral("exiftool"))).canonicalPath());
    EXPECT_EQ(QDir(QString::fromUtf8(babelOut.trimmed())).canonicalPath(),
              QDir(vk_sharedTemporaryFolder(QStringLiteral("GPSBabel"))).canonicalPath());
    EXPECT_TRUE(exifToolWorkingFolder().endsWith(QStringLiteral("/exiftool")));
}

// Before: the alert said "Your copy of Zemlograf may be damaged. Please quit and relaunch", though the
// tools are packages of the system here; the install suggestion stayed in the error, never shown.
TEST(ZMToolRunner, MissingToolGivesErrorAndOneAlertPerCall)
{
    QStringList alerts;
    QStringList informatives;
    setMissingToolPresenter([&](const QString &message, const QString &informative) {
        alerts << message;
        informatives << informative;
    });
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    setSetting(QStringLiteral("exiftoolPath"), QStringLiteral("/nonexistent/exiftool"));

    QByteArray out = "untouched";
    Error error;
    EXPECT_EQ(runExifTool({"-ver"}, &out, nullptr, &error), -1);
    EXPECT_TRUE(error.is(ZMToolRunnerErrorDomain, ZMToolRunnerToolNotFound));
    EXPECT_EQ(error.message(), QStringLiteral("Could not find helper tool: exiftool"));
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(runGpsBabel({"-V"}, nullptr, nullptr, &error), -1);
    EXPECT_EQ(error.message(), QStringLiteral("Could not find helper tool: gpsbabel"));

    qputenv("PATH", savedPath);
    setSetting(QStringLiteral("exiftoolPath"), {});
    EXPECT_TRUE(alerts.isEmpty()); // queued on the main thread, never shown inline
    QCoreApplication::processEvents();
    EXPECT_EQ(alerts, QStringList({QStringLiteral("Could not find helper tool: exiftool"),
                                   QStringLiteral("Could not find helper tool: gpsbabel")}));
    // The alert says how to get the tool, and which setting named a path that is no program.
    EXPECT_EQ(informatives,
              QStringList({QStringLiteral("The setting \"exiftoolPath\" names \u201c/nonexistent/exiftool\u201d, which is "
                                          "not a program that can be run, and exiftool is not installed. Install exiftool "
                                          "(package \u201clibimage-exiftool-perl\u201d) or name its path in the setting "
                                          "\"exiftoolPath\"."),
                           QStringLiteral("Install gpsbabel (package \u201cgpsbabel\u201d) or name its path in the setting "
                                          "\"gpsbabelPath\".")}));
    EXPECT_EQ(error.recoverySuggestion(), informatives.value(1));
    setMissingToolPresenter({});
}

TEST(ZMToolRunner, WorksFromManyWorkerThreadsAtOnce)
{
    QList<int> indexes;
    for (int i = 0; i < 24; ++i)
        indexes << i;
    const QList<QByteArray> outputs = QtConcurrent::blockingMapped(indexes, [](int i) {
        QByteArray out;
        vk_runTaskAtPath(QStringLiteral("/bin/sh"),
                         {"-c", QStringLiteral("head -c 100000 /dev/zero >&2; echo %1").arg(i)}, {}, &out,
                         nullptr, nullptr, 20000);
        return out;
    });
    for (int i = 0; i < indexes.size(); ++i)
        EXPECT_EQ(outputs[i], QByteArray::number(i) + '\n');
}

TEST(ZMToolRunner, PathsThatLookLikeOptionsAreMadeAbsolute)
{
    EXPECT_EQ(zm_safePathArgument(QStringLiteral("-photo.jpg")), QDir::current().absoluteFilePath("-photo.jpg"));
    EXPECT_EQ(zm_safePathArgument(QStringLiteral("/a/-b.jpg")), QStringLiteral("/a/-b.jpg"));
    EXPECT_EQ(zm_safePathArgument(QStringLiteral("photo.jpg")), QStringLiteral("photo.jpg"));
    EXPECT_EQ(zm_safePathArgument(QStringLiteral("-")), QStringLiteral("-"));
}
