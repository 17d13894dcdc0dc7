// The file a store reads: every road that reads the store's file through a connection of its own
// on another thread (values read ahead or by the track points' readers, every row's large values
// read at opening, the pages' check) reads the file the store opened, never another that another
// program put at its path since (renamed over it) nor nothing (removed). Before, each opened the
// path again, and a file renamed over the project's gave its values as the project's.
#include "StoreFixture.h"

#include "model/GPXFile.h"
#include "platform/store/LazyValueReader.h"
#include "platform/store/SqliteDatabase.h"

#include <QMap>
#include <QRandomGenerator>

#include <cstdio>
#include <mutex>

namespace {

QByteArray bytesOf(quint32 seed)
{
    QByteArray bytes(300 * 1024, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes;
}

// Three GPX files in the store of `f` whose kept copies are made from `seed`: each one's kept
// copy by its key (1 to 3).
QMap<qint64, QByteArray> writeStore(StoreFixture &f, quint32 seed)
{
    QList<GPXFile *> files;
    for (quint32 i = 0; i < 3; ++i) {
        files << GPXFile::insertInManagedObjectContext(f.context.get());
        files.last()->setZipData(bytesOf(seed + i));
    }
    f.save();
    QMap<qint64, QByteArray> values;
    for (GPXFile *file : std::as_const(files))
        values.insert(file->objectID().referenceNumber(), file->zipData());
    return values;
}

} // namespace

TEST(StoreFileIdentity, ConnectionsOfTheirOwnReadOnlyTheFileTheStoreOpened)
{
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "the file removed" : "another store renamed over the file");
        StoreFixture own;
        const QMap<qint64, QByteArray> values = writeStore(own, 10);
        ASSERT_EQ(values.keys(), (QList<qint64>{1, 2, 3}));
        const QString other = own.dir.filePath(QStringLiteral("Other.zmproj"));
        {
            StoreFixture another(ZMModel::zemlografModel(), QStringLiteral("Other.zmproj"));
            writeStore(another, 20);
            another.context.reset();
            another.coordinator.reset();
            ASSERT_TRUE(QFile::rename(another.path, other));
        }
        own.reopen();
        const EntityDescription *files = own.context->model()->entity(GPXFile::entityName());
        ASSERT_TRUE(files);
        // A reader that has read before keeps its connection to the file it opened.
        LazyValueReader early(own.store, files, QStringLiteral("zipData"));
        Error error;
        ASSERT_TRUE(early.read(1, &error) == values.value(1)) << error.description().toStdString();
        LazyValueReader late(own.store, files, QStringLiteral("zipData"));
        EXPECT_TRUE(own.store->isAtItsPath());

        if (removed)
            ASSERT_TRUE(QFile::remove(own.path));
        else
            ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(own.path).constData()), 0);
        EXPECT_FALSE(own.store->isAtItsPath());

        EXPECT_TRUE(early.read(2, &error) == values.value(2)) << error.description().toStdString();
        // One that opens now refuses, and its reader reads through the store's own connection.
        EXPECT_FALSE(late.read(2, &error));
        EXPECT_TRUE(error);
        LazyValueReader made(own.store, files, QStringLiteral("zipData"));
        EXPECT_FALSE(made.read(3, &error));

        for (const int threads : {1, 3}) {
            QMap<qint64, QByteArray> read;
            std::mutex lock;
            ASSERT_TRUE(own.store->readLazyValues(files, QStringLiteral("zipData"),
                                                  [&](qint64 key, const QByteArray &bytes, Error *) {
                                                      std::lock_guard guard(lock);
                                                      read.insert(key, bytes);
                                                      return true;
                                                  },
                                                  &error, threads))
                << error.description().toStdString();
            EXPECT_TRUE(read == values);
        }
        own.store->beginIntegrityCheck();
        EXPECT_TRUE(own.store->checkIntegrity(&error)) << error.description().toStdString();
        // The objects read their values through the store's connection, from its file.
        for (ManagedObject *object : own.fetch(GPXFile::entityName()))
            EXPECT_TRUE(static_cast<GPXFile *>(object)->zipData() == values.value(object->objectID().referenceNumber()));
    }
}
