// Where the tests find the source tree, the build folder, the shared sample data and the relaunch
// tool. The only test object that names these folders: every other one stays the same wherever the
// checkout lies, so clones and worktrees share the compiler cache's results.
#include "TestSupport.h"

#include <QDir>

namespace zmtest {

QString testDataPath(const QString &relative)
{
    return QStringLiteral(ZM_TESTDATA_DIR "/") + relative;
}

QString sourcePath(const QString &relative)
{
    return QStringLiteral(ZM_SOURCE_DIR "/") + relative;
}

QString buildPath(const QString &relative)
{
    return QStringLiteral(ZM_BINARY_DIR "/") + relative;
}

QString screenshotPath(const QString &fileName)
{
    const QString folder = buildPath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + fileName;
}

QByteArray relaunchToolPath()
{
    return QByteArrayLiteral(ZM_RELAUNCH_TOOL_PATH);
}

} // namespace zmtest
