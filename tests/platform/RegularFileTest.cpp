// Only regular files are read: a named pipe, a device or a folder in a file's place is refused at
// once with a message that names it and says what it is, by the helper and by the readers of the
// platform layer that stand on it (SQLite stores, property lists, settings). Before, a named pipe
// kept SQLite, the property list reader and the settings waiting for a writer, for good.
#include "NamedPipe.h"
#include "TestSupport.h"

#include "platform/PropertyList.h"
#include "platform/RegularFile.h"
#include "platform/UserDefaults.h"
#include "platform/store/SqliteDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using zmtest::NamedPipe;

TEST(RegularFile, OnlyRegularFilesOpenAndTheOthersAreNamed)
{
    QTemporaryDir dir;
    const QString regular = dir.filePath(QStringLiteral("ride [1] %2 *?.gpx"));
    ASSERT_TRUE(zmtest::writeFileBytes(regular, "<gpx/>"));
    NamedPipe pipe(dir.filePath(QStringLiteral("pipe.txt")));
    ASSERT_TRUE(pipe.made());
    const QString linkToRegular = dir.filePath(QStringLiteral("link.gpx"));
    const QString linkToPipe = dir.filePath(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(regular, linkToRegular));
    ASSERT_TRUE(QFile::link(pipe.path(), linkToPipe));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.csv")));

    struct Case
    {
        QString path;
        const char *says; // empty: opens
    };
    const Case cases[] = {
        {regular, ""},
        {linkToRegular, ""},
        {pipe.path(), "is a named pipe, not a regular file"},
        {linkToPipe, "is a named pipe, not a regular file"},
        {QStringLiteral("/dev/null"), "is a device, not a regular file"},
        {dir.filePath(QStringLiteral("folder.csv")), "is a folder, not a regular file"},
        {dir.filePath(QStringLiteral("missing.gpx")), "could not be opened"},
    };
    for (const Case &c : cases) {
        const bool opens = *c.says == '\0';
        QString why;
        QFile file;
        EXPECT_EQ(RegularFile::open(file, c.path, &why), opens) << c.path.toStdString();
        EXPECT_EQ(RegularFile::check(c.path, &why), opens) << c.path.toStdString();
        if (opens) {
            EXPECT_EQ(file.readAll(), QByteArray("<gpx/>"));
            EXPECT_TRUE(RegularFile::whyNotRegular(c.path).isEmpty());
            continue;
        }
        EXPECT_TRUE(why.contains(QStringLiteral("\u201c%1\u201d").arg(c.path))) << why.toStdString();
        EXPECT_TRUE(why.contains(QLatin1String(c.says))) << why.toStdString();
        // Only what is there and no regular file has a reason of its own.
        EXPECT_EQ(RegularFile::whyNotRegular(c.path).isEmpty(), !QFileInfo::exists(c.path)) << c.path.toStdString();
    }
    EXPECT_FALSE(pipe.readerWasStuck());
}

// The readers of this layer, each given a named pipe: an error naming it, never a wait.
TEST(RegularFile, PlatformReadersRefuseANamedPipe)
{
    QTemporaryDir dir;
    {
        NamedPipe pipe(dir.filePath(QStringLiteral("Trip.zmproj")));
        SqliteDatabase database;
        Error error;
        EXPECT_FALSE(database.open(pipe.path(), SqliteDatabase::OpenMode::ReadOnly, &error));
        EXPECT_TRUE(error.message().contains(QLatin1String("is a named pipe"))) << error.description().toStdString();
        EXPECT_FALSE(pipe.readerWasStuck());
    }
    {
        NamedPipe pipe(dir.filePath(QStringLiteral("places.plist")));
        Error error;
        EXPECT_FALSE(PropertyList::readFile(pipe.path(), &error).isValid());
        EXPECT_TRUE(error.is(PropertyList::ErrorDomain, PropertyList::FileReadError)) << error.description().toStdString();
        EXPECT_TRUE(error.recoverySuggestion().contains(QLatin1String("is a named pipe"))) << error.description().toStdString();
        EXPECT_FALSE(pipe.readerWasStuck());
    }
    {
        // The settings file: the factory settings apply and the user hears why.
        NamedPipe pipe(dir.filePath(QStringLiteral("settings.plist")));
        UserDefaults defaults(pipe.path());
        const QString problem = defaults.takeLoadProblem();
        EXPECT_TRUE(problem.contains(QLatin1String("is a named pipe"))) << problem.toStdString();
        defaults.setValue(QStringLiteral("k"), 1);
        defaults.synchronize();
        EXPECT_FALSE(pipe.readerWasStuck());
    }
}
