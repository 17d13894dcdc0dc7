#pragma once
// Small helpers shared by the tests.

#include <QByteArray>
#include <QFile>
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

// The bytes of a file; empty when it cannot be read.
inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a file with exactly these bytes; false when it cannot be written.
inline bool writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace zmtest
