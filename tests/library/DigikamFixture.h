/*
 * Builds a throwaway SQLite library in a temporary folder and keeps a writable connection to it,
 * so that a test can play digiKam's part while the code under test reads the same file. The
 * constructor creates the tables and the internal tags; after that the add helpers insert rows
 * through run(), which binds their values. Rows hang together by ids the caller picks: an image
 * names its album, an album its root, and comments, positions and tag links name the image. The
 * settings file is written separately, for tests that find the library through it.
 */
#pragma once
// A small digiKam library made by the test: the core tables of digiKam 7.9's SQLite schema
// (digikam4.db, as digiKam's dbconfig.xml creates them), rows added through helpers, and a
// digikamrc under a temporary XDG_CONFIG_HOME naming the database folder.

#include "TestSupport.h"

#include "platform/store/SqliteDatabase.h"
#include "tests/library/DigikamSchema.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

class DigikamFixture
{
public:
    // Declared before db, so it is destroyed after it: the connection closes first, then the
    // folder is deleted.
    QTemporaryDir dir;
    QString databaseFolder;
    SqliteDatabase db;

    DigikamFixture()
    {
        // A subfolder, so tests can put a config folder beside the library without it showing in
        // the library's own file list.
        databaseFolder = dir.path() + QStringLiteral("/Pictures");
        QDir().mkpath(databaseFolder);
        EXPECT_TRUE(db.open(databasePath(), SqliteDatabase::OpenMode::ReadWriteCreate));
        for (const char *sql : schema())
            EXPECT_TRUE(db.exec(QString::fromLatin1(sql))) << sql;
        // The tags digiKam makes itself: the internal root and some of its children.
        exec("INSERT INTO Tags (id, pid, name) VALUES (1, 0, '_Digikam_Internal_Tags_')");
        exec("INSERT INTO Tags (id, pid, name) VALUES (2, 1, 'Color Label Red')");
        exec("INSERT INTO Tags (id, pid, name) VALUES (3, 1, 'Pick Label Accepted')");
    }

    QString databasePath() const { return databaseFolder + QStringLiteral("/digikam4.db"); }

    static std::vector<const char *> schema() { return digikamSchema(); }

    void exec(const char *sql) { EXPECT_TRUE(db.exec(QString::fromUtf8(sql))) << sql; }
    // The assertions leave run() alone: a failure is recorded, but the calling helper and the test
    // go on.
    void run(const QString &sql, const QVariantList &arguments)
    {
        auto statement = db.prepare(sql);
        ASSERT_TRUE(statement);
        ASSERT_TRUE(statement->bindAll(arguments));
        ASSERT_TRUE(statement->run()) << qPrintable(sql);
    }

    // An album root on a folder ("volumeid:?path=..."), or with any identifier.
    void addRootAtPath(int id, const QString &folder)
    {
        // Encoding keeps characters such as "&" or "%" in the folder from being read as part of
        // the identifier's syntax: "/a b" becomes "%2Fa%20b".
        addRoot(id, QStringLiteral("volumeid:?path=") + QString::fromLatin1(QUrl::toPercentEncoding(folder)), QStringLiteral("/"));
    }
    void addRoot(int id, const QString &identifier, const QString &specificPath)
    {
        run(QStringLiteral("INSERT INTO AlbumRoots (id, label, status, type, identifier, specificPath) VALUES (?, ?, 0, 1, ?, ?)"),
            {id, QStringLiteral("Root %1").arg(id), identifier, specificPath});
    }
    void addAlbum(int id, int root, const QString &relativePath)
    {
        run(QStringLiteral("INSERT INTO Albums (id, albumRoot, relativePath) VALUES (?, ?, ?)"), {id, root, relativePath});
    }
    // The defaults make a visible photo; the tests pass status 2 for hidden and 3 for trashed, and
    // category 2 for video or 3 for audio.
    void addImage(int id, int album, const QString &name, int status = 1, int category = 1)
    {
        run(QStringLiteral("INSERT INTO Images (id, album, name, status, category) VALUES (?, ?, ?, ?, ?)"),
            {id, album, name, status, category});
    }
    void addComment(int image, int type, const QString &language, const QString &comment)
    {
        run(QStringLiteral("INSERT INTO ImageComments (imageid, type, language, comment) VALUES (?, ?, ?, ?)"),
            {image, type, language, comment});
    }
    void addPosition(int image, double latitude, double longitude, const QVariant &altitude = {})
    {
        run(QStringLiteral("INSERT INTO ImagePositions (imageid, latitudeNumber, longitudeNumber, altitude) VALUES (?, ?, ?, ?)"),
            {image, latitude, longitude, altitude});
    }
    // A parent of 0 puts the tag at the top level. Ids 1 to 3 are taken by the constructor.
    void addTag(int id, int parent, const QString &name)
    {
        run(QStringLiteral("INSERT INTO Tags (id, pid, name) VALUES (?, ?, ?)"), {id, parent, name});
    }
    void tagImage(int image, int tag) { run(QStringLiteral("INSERT INTO ImageTags (imageid, tagid) VALUES (?, ?)"), {image, tag}); }

    // A digikamrc in `configHome` naming this library.
    void writeSettings(const QString &configHome, const QString &type = QStringLiteral("QSQLITE")) const
    {
        QDir().mkpath(configHome);
        // The first group holds a decoy "Database Name", so a reader that ignores groups would end
        // up at /elsewhere. The real value ends in a slash, which databaseFolder does not have.
        zmtest::writeFileBytes(configHome + QStringLiteral("/digikamrc"),
                               QStringLiteral("[General Settings]\nDatabase Name=/elsewhere\n\n"
                                              "[Database Settings]\nDatabase Connectoptions=\nDatabase Name=%1/\n"
                                              "Database Name Thumbnails=%1/\nDatabase Type=%2\nInternal Database Server=false\n")
                                   .arg(databaseFolder, type)
                                   .toUtf8());
    }
};
