#pragma once
// Small helpers shared by the tests.

#include <QString>
#include <QTemporaryDir>

namespace zmtest {

// Path of a file in the shared sample data ("tracks/track.nmea", "photos/Canon.jpg").
inline QString testDataPath(const QString &relative)
{
    return QStringLiteral(ZM_TESTDATA_DIR "/") + relative;
}

// Path of a file under the project's own test fixtures (tests/<folder>/fixtures/...).
inline QString sourcePath(const QString &relative)
{
    return QStringLiteral(ZM_SOURCE_DIR "/") + relative;
}

} // namespace zmtest
