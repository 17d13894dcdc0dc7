// Settings rows, keywords, the store coordinator's journal mode and store metadata.

#include "../store/StoreFixture.h"

#include "model/Keyword.h"
#include "model/MetaAttribute.h"
#include "platform/store/PersistentStoreCoordinator.h"

#include <QDir>

#include <csignal>
#include <sys/resource.h>
#include <QFileInfo>

// The second call has to find the stored value equal and do nothing at all: no second row, no
// further undo step, no pending change in the context.
TEST(MetaAttribute, SameBytesTwiceMakeOneRowAndOneUndoStep)
{
    StoreFixture f;
    ManagedObjectContext *c = f.context.get();
    UndoManager *undo = c->undoManager();
    const QByteArray tz("Europe/Berlin");
    MetaAttribute::setAttributeData(tz, QStringLiteral("displayTimeZone"), c);
    // The event loop gets a turn before each count, so that work posted by the change has run by
    // the time undoCount is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(undo->undoCount(), 1);
    f.save();
    // A second array is built from its own literal, so a match here has to rest on the bytes. The
    // save just before left the context without changes; whatever hasChanges reports below can
    // only come from this call.
    MetaAttribute::setAttributeData(QByteArray("Europe/Berlin"), QStringLiteral("displayTimeZone"), c);
    QCoreApplication::processEvents();
    EXPECT_EQ(undo->undoCount(), 1);
    EXPECT_FALSE(c->hasChanges());
    EXPECT_EQ(f.fetch(MetaAttribute::entityName()).size(), 1);
    EXPECT_EQ(MetaAttribute::attributeDataForKey(QStringLiteral("displayTimeZone"), c), tz);
}

TEST(MetaAttribute, NilValuesAndCreationRules)
{
    StoreFixture f;
    ManagedObjectContext *c = f.context.get();
    // With false as the last argument the lookup only looks. The call for photosLibraryPath below
    // leaves the argument out and gets a new row, its value still null.
    EXPECT_EQ(MetaAttribute::metaAttributeWithKey(QStringLiteral("rootCaption"), c, false), nullptr);
    // A null value for a key without a row creates none.
    MetaAttribute::setAttributeData(QByteArray(), QStringLiteral("rootCaption"), c);
    EXPECT_TRUE(f.fetch(MetaAttribute::entityName()).isEmpty());

    MetaAttribute *row = MetaAttribute::metaAttributeWithKey(QStringLiteral("photosLibraryPath"), c);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->attributeKey(), QStringLiteral("photosLibraryPath"));
    EXPECT_TRUE(row->attributeValue().isNull());

    MetaAttribute::setAttributeData(QByteArray("x"), QStringLiteral("rootCaption"), c);
    // Null on an existing row clears the value and keeps the row: the count of 2 is
    // photosLibraryPath and rootCaption.
    MetaAttribute::setAttributeData(QByteArray(), QStringLiteral("rootCaption"), c);
    EXPECT_EQ(f.fetch(MetaAttribute::entityName()).size(), 2);
    EXPECT_TRUE(MetaAttribute::attributeDataForKey(QStringLiteral("rootCaption"), c).isNull());
    // Empty bytes are a value.
    MetaAttribute::setAttributeData(QByteArray(""), QStringLiteral("rootCaption"), c);
    // The check is isNull because isEmpty would be true for both cases: QByteArray() is null,
    // while QByteArray("") is empty and not null.
    EXPECT_FALSE(MetaAttribute::attributeDataForKey(QStringLiteral("rootCaption"), c).isNull());

    // A registered default answers for a key that has no row, and it adds none.
    MetaAttribute::registerDefaultData(QByteArray("fallback"), QStringLiteral("imagesViewMode"));
    EXPECT_EQ(MetaAttribute::attributeDataForKey(QStringLiteral("imagesViewMode"), c), QByteArray("fallback"));
    // Registering null takes the default back. The call names no context, so this also keeps the
    // default from outliving the fixture.
    MetaAttribute::registerDefaultData(QByteArray(), QStringLiteral("imagesViewMode"));
    EXPECT_TRUE(MetaAttribute::attributeDataForKey(QStringLiteral("imagesViewMode"), c).isNull());

    MetaAttribute::removeMetaAttributeForKey(QStringLiteral("rootCaption"), c);
    // Only photosLibraryPath is left; a row made by the reads of imagesViewMode would show here as
    // a second one.
    EXPECT_EQ(f.fetch(MetaAttribute::entityName()).size(), 1);
}

// The lookup makes a keyword when it finds none, so each spelling that differs in case or accent
// becomes an object of its own, and only the exact name gives the same pointer again.
TEST(Keyword, FindOrCreateIsExactAndSurvivesDeletion)
{
    StoreFixture f;
    ManagedObjectContext *c = f.context.get();
    Keyword *alps = Keyword::keywordWithName(QStringLiteral("Alps"), c);
    ASSERT_TRUE(alps);
    EXPECT_EQ(Keyword::keywordWithName(QStringLiteral("Alps"), c), alps);
    Keyword *lower = Keyword::keywordWithName(QStringLiteral("alps"), c);
    EXPECT_NE(lower, alps);
    EXPECT_NE(Keyword::keywordWithName(QStringLiteral("Älps"), c), alps);
    // The identifier changes when the context saves; the lookup still finds the keyword.
    f.save();
    EXPECT_EQ(Keyword::keywordWithName(QStringLiteral("Alps"), c), alps);
    // The deletion is not saved, so the old object still exists when the name is asked for. The
    // lookup must pass over it and create another, not hand back one marked deleted.
    c->deleteObject(alps);
    Keyword *fresh = Keyword::keywordWithName(QStringLiteral("Alps"), c);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, alps);
    EXPECT_FALSE(fresh->isDeleted());
    // Each context has its own cache and objects.
    ManagedObjectContext child(c);
    // The lowercase keyword is used because it was saved and never deleted, so the child context
    // has a row to find.
    Keyword *inChild = Keyword::keywordWithName(QStringLiteral("alps"), &child);
    ASSERT_TRUE(inChild);
    EXPECT_EQ(inChild->managedObjectContext(), &child);
    // Two objects, one in each context, stand for the same row: the identifiers agree although the
    // child made its own object.
    EXPECT_EQ(inChild->objectID(), lower->objectID());
}

TEST(StoreCoordinator, JournalModeStaysDeleteWhateverThePragmas)
{
    QTemporaryDir dir;
    const QVariantMap walOptions{{PersistentStoreCoordinator::PragmasOption,
                                  QVariantMap{{QStringLiteral("journal_mode"), QStringLiteral("WAL")},
                                              {QStringLiteral("synchronous"), QStringLiteral("FULL")}}}};
    {
        // The plain coordinator follows the pragmas (so the option does reach SQLite) ...
        PersistentStoreCoordinator plain(ZMModel::zemlografModel());
        PersistentStore *store = plain.addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {},
                                                          dir.filePath(QStringLiteral("plain.zmproj")), walOptions);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->journalMode(), QStringLiteral("wal"));
    }
    // ... the program's coordinator does not.
    const QString path = dir.filePath(QStringLiteral("Trip.zmproj"));
    {
        // The inner block closes the store before the directory is listed further down.
        ZMPersistentStoreCoordinator coordinator(ZMModel::zemlografModel());
        PersistentStore *store = coordinator.addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, path, walOptions);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->journalMode(), QStringLiteral("delete"));
        ManagedObjectContext context;
        context.setPersistentStoreCoordinator(&coordinator);
        MetaAttribute::setAttributeData(QByteArray("a"), QStringLiteral("k"), &context);
        ASSERT_TRUE(context.save());
        // SQLite keeps these two files beside a WAL database while it is open and normally removes
        // them when the last connection closes, so they are looked for while the coordinator still
        // lives.
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-shm")));
    }
    // The pattern leaves plain.zmproj out. One name in the list also means that no rollback
    // journal stayed behind after the save.
    EXPECT_EQ(QDir(dir.path()).entryList(QStringList{QStringLiteral("Trip*")}, QDir::Files), QStringList{QStringLiteral("Trip.zmproj")});

    // Injected pragma text is refused, not run.
    ZMPersistentStoreCoordinator hostile(ZMModel::zemlografModel());
    Error error;
    // The text starts with a number that would be valid by itself, so refusing it takes a look at
    // the whole value.
    const QVariantMap bad{{PersistentStoreCoordinator::PragmasOption, QVariantMap{{QStringLiteral("cache_size"), QStringLiteral("1; DROP TABLE Image")}}}};
    EXPECT_FALSE(hostile.addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, path, bad, &error));
}

TEST(StoreCoordinator, MetadataIsReadableWithoutOpeningAndRecordsTheModelVersion)
{
    StoreFixture f;
    Error error;
    // The metadata comes from the path alone through a static call; the fixture's store serves
    // only to compare the identifier.
    QVariantMap metadata = PersistentStoreCoordinator::metadataForPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, f.path, &error);
    ASSERT_FALSE(metadata.isEmpty()) << error.description().toStdString();
    EXPECT_EQ(metadata.value(ManagedObjectModel::StoreUUIDKey).toString(), f.store->identifier());
    EXPECT_TRUE(ZMModel::zemlografModel()->isConfigurationCompatibleWithStoreMetadata(metadata));
    // Compatibility depends on the model asked: the same metadata fits the project's model and not
    // the one for places.
    EXPECT_FALSE(ZMModel::placesModel()->isConfigurationCompatibleWithStoreMetadata(metadata));
    EXPECT_EQ(metadata.value(ManagedObjectModel::VersionIdentifiersKey).toStringList(), QStringList{QStringLiteral("7")});

    // The context goes before the coordinator it works with, and both go before the metadata is
    // written by path, so no open store of the fixture is in the way.
    f.context.reset();
    f.coordinator.reset();
    // The new key is added to the full map read above, so the identifier and the model version are
    // written back along with it.
    metadata.insert(QStringLiteral("LegacyKey"), 42);
    ASSERT_TRUE(PersistentStoreCoordinator::setMetadataForPersistentStore(metadata, PersistentStoreCoordinator::SQLiteStoreType, f.path, &error));
    EXPECT_EQ(PersistentStoreCoordinator::metadataForPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, f.path).value(QStringLiteral("LegacyKey")), QVariant(42));
    // A path without a file gives an empty map and fills in the error.
    EXPECT_TRUE(PersistentStoreCoordinator::metadataForPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, f.dir.filePath(QStringLiteral("missing")), &error).isEmpty());
    EXPECT_FALSE(error.isNull());
}

// Save As onto a full disk (the files this process may write limited in size; the project larger
// than SQLite's page cache, so that the copy's journal is written) fails, keeps the project where it
// was and leaves nothing beside the target: no copy, and no journal of the copy, which was left
// behind.
TEST(StoreCoordinator, SaveAsOntoAFullDiskLeavesNothingBehind)
{
    // The limits make the copy fail at different moments, from the first byte on. Some are whole
    // multiples of 4096 (151552 is 37 × 4096), others, such as 20000, end inside such a block. All
    // lie far below the 6,000,000 bytes of the value, so no copy can be completed.
    for (const rlim_t room : {rlim_t(0), rlim_t(512), rlim_t(4096), rlim_t(8192), rlim_t(12288), rlim_t(16384), rlim_t(20000), rlim_t(65536), rlim_t(150000), rlim_t(151552), rlim_t(200000)}) {
        SCOPED_TRACE(room);
        StoreFixture f;
        // The large value is saved before the limit is set; otherwise the fixture's own save would
        // be cut short.
        MetaAttribute::setAttributeData(QByteArray(6000000, 'x'), QStringLiteral("k"), f.context.get());
        f.save();
        QDir().mkpath(f.dir.filePath(QStringLiteral("target [1]")));
        // The brackets, percent sign, ampersand and space mean something in file patterns or URIs.
        // Read as a pattern, "[1]" matches just "1", so a cleanup that took the path for a pattern
        // would miss the leftovers.
        const QString target = f.dir.filePath(QStringLiteral("target [1]/Copy %&.zmproj"));
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // SIGXFSZ ends the process by default. Ignored, it lets the write past the limit fail with
        // an error that the store can report.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = old;
        // Only the soft limit is lowered: a process may raise it again up to its hard limit
        // without special rights, which the restoring call relies on.
        limited.rlim_cur = room;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        Error error;
        const bool saved = f.coordinator->migratePersistentStore(f.store, target, f.store->options(),
                                                                 PersistentStoreCoordinator::SQLiteStoreType, &error);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        // The limit and the signal handling hold for the whole process, so both are put back
        // before anything is checked, and a failed check leaves neither behind for later tests.
        EXPECT_FALSE(saved);
        EXPECT_FALSE(error.isNull());
        EXPECT_EQ(f.store->path(), f.path);
        // Hidden files are listed too, so a leftover with a leading dot would count.
        EXPECT_EQ(QDir(f.dir.filePath(QStringLiteral("target [1]"))).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
}

TEST(StoreCoordinator, SaveAsCopiesTheStoreAndKeepsObjectIDs)
{
    StoreFixture f;
    MetaAttribute::setAttributeData(QByteArray("v"), QStringLiteral("k"), f.context.get());
    f.save();
    // The row must exist already; false keeps the lookup from making a new one.
    MetaAttribute *row = MetaAttribute::metaAttributeWithKey(QStringLiteral("k"), f.context.get(), false);
    // The identifier is taken after the save, since a new object's identifier changes when it is
    // saved.
    const QString uri = row->objectID().uriString();
    const QString target = f.dir.filePath(QStringLiteral("Copy.zmproj"));
    Error error;
    ASSERT_TRUE(f.coordinator->migratePersistentStore(f.store, target, f.store->options(), PersistentStoreCoordinator::SQLiteStoreType, &error))
        << error.description().toStdString();
    EXPECT_EQ(f.store->path(), target);
    // The row object from before the copy is written to again. The value "w" can reach the new
    // file only if the context now saves there.
    row->setAttributeValue(QByteArray("w"));
    f.save();
    f.path = target;
    f.reopen();
    // The identifier crosses the reopening as text and is resolved by the new coordinator. Finding
    // "w" rather than "v" shows both that the copy keeps the identifier and that the later save
    // went into it.
    auto *again = f.context->objectWithID(f.coordinator->managedObjectIDForURIRepresentation(QUrl(uri)));
    ASSERT_TRUE(again);
    EXPECT_EQ(static_cast<MetaAttribute *>(again)->attributeValue(), QByteArray("w"));
}
