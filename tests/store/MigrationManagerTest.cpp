// MigrationManager on two small models: objects, attributes (copied, renamed, computed, set by a
// policy per object) and relationships arrive; the source file is only read; progress reaches 1;
// a cancel (before the start or from another thread while it runs) and a failing policy leave no
// destination file; an existing destination is refused untouched.
#include "TestSupport.h"

#include "platform/store/EntityDescription.h"
#include "platform/store/EntityMigrationPolicy.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/MappingModel.h"
#include "platform/store/MigrationManager.h"
#include "platform/store/PersistentStoreCoordinator.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <thread>

namespace {
const QString SQLite = PersistentStoreCoordinator::SQLiteStoreType;

// Builds one of the two models. They differ in the version string and in the name of the second
// photo attribute, so makeModel("1", "note") and makeModel("2", "comment") describe the same data
// with one attribute renamed.
std::unique_ptr<ManagedObjectModel> makeModel(const QString &version, const QString &noteName)
{
    auto model = std::make_unique<ManagedObjectModel>(QStringLiteral("Test"), QStringList{version});
    EntityDescription *album = model->addEntity("Album");
    album->addAttribute("title", AttributeType::String);
    album->addRelationship("photos", "Photo", true, "album", DeleteRule::Cascade);
    EntityDescription *photo = model->addEntity("Photo");
    photo->addAttribute("name", AttributeType::String);
    photo->addAttribute(noteName, AttributeType::String);
    photo->addAttribute("size", AttributeType::Integer64);
    photo->addAttribute("blob", AttributeType::Binary).lazy = true;
    photo->addRelationship("album", "Album", false, "photos", DeleteRule::Nullify);
    // Album names Photo as its target before that entity is added, and the two relationships name
    // each other as inverses, so finish() has to come after both entities are complete.
    EXPECT_TRUE(model->finish());
    return model;
}

// Sets "size" of photos named "big" only: a constant that must not reach the next photo.
class SizePolicy : public EntityMigrationPolicy
{
public:
    // Zero-based number of the photo to fail at; -1 matches no count, since seen starts at 0.
    int failAt = -1;
    int seen = 0;
    bool createDestinationInstancesForSourceInstance(ManagedObject *source, EntityMapping *mapping, MigrationManager *manager,
                                                     Error *error) override
    {
        // The count is compared before it goes up: with failAt 2, photos 0 and 1 pass and the
        // third call fails. Returning false with the error set is how the policy stops the
        // migration.
        if (seen++ == failAt) {
            Error::set(error, Error("Test", 7, "policy failed"));
            return false;
        }
        // The constant has to be set before the base implementation runs, because that call
        // creates the destination photo from the mapping.
        if (source->value("name").toString() == "big")
            mapping->setConstantValue("size", 1000);
        return EntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager, error);
    }
};

// Writes a source store with one album and its photos, and holds the models and the mapping to
// migrate it with. Member order matters: dir comes before the paths made from it, and both models
// before the mapping, which takes raw pointers to them and so must be destroyed first.
struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<ManagedObjectModel> from = makeModel("1", "note");
    std::unique_ptr<ManagedObjectModel> to = makeModel("2", "comment");
    MappingModel mapping{from.get(), to.get()};
    QString source = dir.filePath("source.db"), destination = dir.filePath("destination.db");
    int failAt = -1;

    explicit Fixture(int photos = 3)
    {
        EntityMapping *albums = mapping.addEntityMapping("AlbumToAlbum", "Album", "Album");
        // The computed title: "summer" in the source becomes "SUMMER" in the destination.
        albums->addAttributeMapping("title", [](const ManagedObject *s, MigrationManager *) { return s->value("title").toString().toUpper(); });
        albums->addRelationshipMapping("photos");
        EntityMapping *photoMapping = mapping.addEntityMapping("PhotoToPhoto", "Photo", "Photo");
        photoMapping->addAttributeMapping("name");
        // Destination name first, source name second: comment is filled from note.
        photoMapping->addAttributeMapping("comment", "note");
        photoMapping->addAttributeMapping("size");
        photoMapping->addAttributeMapping("blob");
        photoMapping->addRelationshipMapping("album");
        // The factory reads failAt when it is called, not when the fixture is built, so a test can
        // still set it before migrating. It captures this, so a fixture must stay where it was
        // constructed.
        photoMapping->setPolicyFactory([this] {
            auto policy = std::make_unique<SizePolicy>();
            policy->failAt = failAt;
            return policy;
        });
        // Coordinator and context are locals, so they are gone before a test migrates the file.
        // The context is declared second and therefore destroyed first, while its coordinator
        // still exists.
        PersistentStoreCoordinator coordinator(from.get());
        EXPECT_TRUE(coordinator.addPersistentStore(SQLite, {}, source, {}));
        ManagedObjectContext context;
        context.setPersistentStoreCoordinator(&coordinator);
        ManagedObject *album = context.insertNewObject("Album");
        album->setValue("title", "summer");
        for (int i = 0; i < photos; ++i) {
            ManagedObject *photo = context.insertNewObject("Photo");
            // Photo 0 is named "big" and the others p1, p2 and so on. Size is left unset on all of
            // them, so a size found in the destination can come only from the policy's constant.
            photo->setValue("name", i == 0 ? QStringLiteral("big") : QStringLiteral("p%1").arg(i));
            photo->setValue("note", QStringLiteral("note %1").arg(i));
            photo->setValue("blob", QByteArray(100, char('a' + i % 26)));
            // Just the photo's side is set here; the album's photos are left to the inverse
            // relationship.
            photo->setValue("album", QVariant::fromValue(album));
        }
        EXPECT_TRUE(context.save());
    }
};
} // namespace

TEST(MigrationManager, MigratesObjectsAttributesAndRelationshipsFromAReadOnlySource)
{
    Fixture f;
    const QByteArray before = zmtest::fileBytes(f.source);
    MigrationManager manager(f.from.get(), f.to.get());
    QList<float> reported;
    // Connected without a receiver object, the lambda runs directly in the thread that emits the
    // signal, so no event loop is needed to collect the values.
    QObject::connect(&manager, &MigrationManager::migrationProgressChanged, [&](float p) { reported << p; });
    Error error;
    ASSERT_TRUE(manager.migrateStore(f.source, SQLite, {}, &f.mapping, f.destination, SQLite, {}, &error)) << error.description().toStdString();
    EXPECT_EQ(zmtest::fileBytes(f.source), before);
    EXPECT_FLOAT_EQ(manager.migrationProgress(), 1.0f);
    ASSERT_FALSE(reported.isEmpty());
    // Equal neighbours are allowed, but progress may not go back.
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_FLOAT_EQ(reported.last(), 1.0f);

    PersistentStoreCoordinator coordinator(f.to.get());
    ASSERT_TRUE(coordinator.addPersistentStore(SQLite, {}, f.destination, {}));
    ManagedObjectContext context;
    context.setPersistentStoreCoordinator(&coordinator);
    const ManagedObjectList albums = context.executeFetchRequest(FetchRequest("Album"));
    ASSERT_EQ(albums.size(), 1);
    EXPECT_EQ(albums.first()->value("title").toString(), "SUMMER");
    const ManagedObjectList photos = albums.first()->value("photos").value<ManagedObjectList>();
    ASSERT_EQ(photos.size(), 3);
    for (ManagedObject *photo : photos) {
        const QString name = photo->value("name").toString();
        // A constant left behind in the mapping would give p1 or p2 a size as well.
        EXPECT_EQ(photo->value("size").isValid(), name == "big") << name.toStdString();
        EXPECT_TRUE(photo->value("comment").toString().startsWith("note ")) << name.toStdString();
        EXPECT_EQ(photo->value("blob").toByteArray().size(), 100);
    }
}

TEST(MigrationManager, CancelAndFailuresLeaveNoDestination)
{
    // Cancelled before it starts, failed by a policy, cancelled from another thread while it runs.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        // The run cancelled from another thread gets 20000 photos, so that the migration is still
        // busy when progress passes 0.2.
        Fixture f(run == 2 ? 20000 : 3);
        MigrationManager manager(f.from.get(), f.to.get());
        // Cancelling comes before migrateStore here, so the request has to survive the start of
        // the migration.
        if (run == 0)
            manager.cancelMigrationWithError(Error(MigrationManager::ErrorDomain, MigrationManager::MigrationCancelledError));
        if (run == 1)
            f.failAt = 2;
        std::thread canceller;
        if (run == 2)
            canceller = std::thread([&] {
                // Waits until the migration is under way, so that this run differs from the one
                // cancelled before its start.
                while (manager.migrationProgress() < 0.2f)
                    std::this_thread::yield();
                manager.cancelMigrationWithError(Error(MigrationManager::ErrorDomain, MigrationManager::MigrationCancelledError));
            });
        Error error;
        EXPECT_FALSE(manager.migrateStore(f.source, SQLite, {}, &f.mapping, f.destination, SQLite, {}, &error));
        // Just run 2 started a thread. It uses manager by reference and must be joined before the
        // loop body ends; destroying a joinable std::thread terminates the program.
        if (canceller.joinable())
            canceller.join();
        // The policy's own code 7 must reach the caller unchanged.
        EXPECT_EQ(error.code(), run == 1 ? 7 : MigrationManager::MigrationCancelledError);
        EXPECT_FALSE(QFile::exists(f.destination));
        // SQLite's rollback journal sits beside the database under this suffix and has to be gone
        // too.
        EXPECT_FALSE(QFile::exists(f.destination + "-journal"));
    }

    // An existing destination is refused and left as it was; so is a source that is no store.
    Fixture f;
    ASSERT_TRUE(zmtest::writeFileBytes(f.destination, "keep me"));
    MigrationManager manager(f.from.get(), f.to.get());
    Error error;
    EXPECT_FALSE(manager.migrateStore(f.source, SQLite, {}, &f.mapping, f.destination, SQLite, {}, &error));
    EXPECT_EQ(error.code(), MigrationManager::MigrationManagerDestinationStoreError);
    EXPECT_EQ(zmtest::fileBytes(f.destination), QByteArray("keep me"));
    const QString notAStore = f.dir.filePath("empty.db");
    // SQLite opens a zero-length file as an empty database, so opening alone would not reveal that
    // this is no store.
    ASSERT_TRUE(zmtest::writeFileBytes(notAStore, ""));
    EXPECT_FALSE(manager.migrateStore(notAStore, SQLite, {}, &f.mapping, f.dir.filePath("out.db"), SQLite, {}, &error));
    // The same error object still held the destination error, so this also shows that the second
    // failure replaced it.
    EXPECT_EQ(error.code(), MigrationManager::MigrationManagerSourceStoreError);
    // Still zero bytes: the refused source was not turned into a database by being opened.
    EXPECT_EQ(QFile(notAStore).size(), 0);
    EXPECT_FALSE(QFile::exists(f.dir.filePath("out.db")));
}
