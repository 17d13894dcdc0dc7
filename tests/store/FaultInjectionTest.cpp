// A save that fails part-way must leave the store file exactly as it was (byte for byte), the
// file must still open, and the context must keep its unsaved changes so the user can retry.

#include "StoreFixture.h"

#include "model/Image.h"
#include "platform/store/PersistentStoreCoordinator.h"
#include "platform/store/SqliteDatabase.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {
void addImages(ManagedObjectContext *c, int count, const QString &prefix)
{
    for (int i = 0; i < count; ++i) {
        auto *img = Image::insertInManagedObjectContext(c);
        img->setName(prefix + QString::number(i));
        img->setSourceData(QByteArray(4000, char('a' + i % 20))); // enough to touch several pages
    }
}
} // namespace

TEST(FaultInjection, ErrorOnTheThirdRowLeavesTheFileByteIdentical)
{
    StoreFixture f;
    addImages(f.context.get(), 20, QStringLiteral("first"));
    f.save();
    const QByteArray before = f.fileBytes();
    ASSERT_FALSE(before.isEmpty());

    addImages(f.context.get(), 20, QStringLiteral("second"));
    auto *first = static_cast<Image *>(f.fetch(Image::entityName(), Predicate::equal(QStringLiteral("name"), QStringLiteral("first0"))).first());
    first->setName(QStringLiteral("changed"));
    // Step 1 is BEGIN; steps 2.. write rows: fail on the third row.
    SqliteFaultInjection::failStep(4);
    Error error;
    EXPECT_FALSE(f.context->save(&error));
    SqliteFaultInjection::reset();
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(f.fileBytes(), before);
    EXPECT_TRUE(f.context->hasChanges());
    EXPECT_TRUE(f.context->insertedObjects().first()->objectID().isTemporaryID());
    EXPECT_FALSE(QFileInfo::exists(f.path + QStringLiteral("-journal")));

    // The retry succeeds and writes everything.
    f.save();
    f.reopen();
    EXPECT_EQ(f.fetch(Image::entityName()).size(), 40);
    EXPECT_EQ(f.fetch(Image::entityName(), Predicate::equal(QStringLiteral("name"), QStringLiteral("changed"))).size(), 1);
}

TEST(FaultInjection, FailureAtEveryStepOfASaveKeepsTheFile)
{
    StoreFixture f;
    addImages(f.context.get(), 5, QStringLiteral("a"));
    f.save();
    const QByteArray before = f.fileBytes();
    addImages(f.context.get(), 3, QStringLiteral("b"));
    f.context->deleteObject(f.fetch(Image::entityName()).first());
    // BEGIN, one delete, three inserts, the key counter, COMMIT: fail each in turn.
    for (int step = 1; step <= 7; ++step) {
        SqliteFaultInjection::failStep(step);
        EXPECT_FALSE(f.context->save()) << "step " << step;
        SqliteFaultInjection::reset();
        EXPECT_EQ(f.fileBytes(), before) << "step " << step;
    }
    f.save();
    EXPECT_NE(f.fileBytes(), before);
}

// Large values (a photo's source bytes here) are written into their rows' pages after the rows
// (inserted and updated alike): a failure at any step of such a save, those writes included, leaves
// the file byte for byte as it was and the changes in the context; the retry stores every byte.
TEST(FaultInjection, FailureWhileLargeValuesAreWrittenKeepsTheFile)
{
    const auto bytes = [](int size, char seed) {
        QByteArray b(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            b[i] = char(seed + i * 7 + (i >> 11));
        return b;
    };
    StoreFixture f;
    auto *kept = Image::insertInManagedObjectContext(f.context.get());
    kept->setName(QStringLiteral("kept"));
    kept->setSourceData(bytes(300 * 1024, 'k'));
    f.save();
    const QByteArray before = f.fileBytes();

    const QByteArray replaced = bytes(900 * 1024, 'r'), added = bytes(2 * 1024 * 1024 + 5, 'a');
    kept->setSourceData(replaced);
    auto *large = Image::insertInManagedObjectContext(f.context.get());
    large->setName(QStringLiteral("large"));
    large->setSourceData(added);
    // BEGIN, the insert and its value, the update and its value, the key counter, COMMIT.
    for (int step = 1; step <= 7; ++step) {
        SqliteFaultInjection::failStep(step, 13 /* SQLITE_FULL */);
        Error error;
        EXPECT_FALSE(f.context->save(&error)) << "step " << step;
        SqliteFaultInjection::reset();
        EXPECT_FALSE(error.isNull()) << "step " << step;
        EXPECT_EQ(f.fileBytes(), before) << "step " << step;
        EXPECT_TRUE(f.context->hasChanges()) << "step " << step;
    }
    f.save();
    f.reopen();
    const QList<ManagedObject *> images = f.fetch(Image::entityName());
    ASSERT_EQ(images.size(), 2);
    for (ManagedObject *object : images) {
        auto *image = static_cast<Image *>(object);
        EXPECT_TRUE(image->sourceData() == (image->name() == QLatin1String("kept") ? replaced : added)) << image->name().toStdString();
    }
}

TEST(FaultInjection, ReadOnlyFolderFailsCleanly)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    StoreFixture f;
    addImages(f.context.get(), 3, QStringLiteral("a"));
    f.save();
    const QByteArray before = f.fileBytes();
    addImages(f.context.get(), 3, QStringLiteral("b"));
    QFile::setPermissions(f.dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    Error error;
    EXPECT_FALSE(f.context->save(&error));
    QFile::setPermissions(f.dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(f.fileBytes(), before);
    EXPECT_TRUE(f.context->hasChanges());
}

TEST(FaultInjection, DamagedOrForeignFilesAreRefusedWithAnError)
{
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.zmproj"));
    {
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(5000, 'x'));
    }
    ZMPersistentStoreCoordinator coordinator(ZMModel::zemlografModel());
    Error error;
    EXPECT_FALSE(coordinator.addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, junk, {}, &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_TRUE(PersistentStoreCoordinator::metadataForPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, junk, &error).isEmpty());

    // A places store opened with the project model: another model version.
    StoreFixture places(ZMModel::placesModel(), QStringLiteral("Places.vkzmplaces"));
    places.context.reset();
    places.coordinator.reset();
    ZMPersistentStoreCoordinator wrong(ZMModel::zemlografModel());
    EXPECT_FALSE(wrong.addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, places.path, {}, &error));
    EXPECT_EQ(error.code(), PersistentStoreCoordinator::PersistentStoreIncompatibleVersionHashError);
}
