// Object hooks on a small model of its own: awake after insertion and fetch, validation that
// replaces a value before saving (or refuses the save), turning into a fault, and key
// dependencies declared by a behaviour class.

#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/PersistentStoreCoordinator.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Plain tallies of hook calls. They live outside the objects so the test can still read them after
// a note has been deleted or its context destroyed.
struct Counters
{
    int inserted = 0, fetched = 0, faulted = 0;
};
Counters g_counters;

class Note : public ManagedObject
{
public:
    QString title() const { return value(QStringLiteral("title")).toString(); }
    void awakeFromInsert() override
    {
        ++g_counters.inserted;
        // Runs during insertNewObject, so the caller already sees "Untitled" on the returned note.
        // The model declares no default for title, unlike size.
        setValue(QStringLiteral("title"), QStringLiteral("Untitled"));
    }
    void awakeFromFetch() override { ++g_counters.fetched; }
    void didTurnIntoFault() override { ++g_counters.faulted; }
    bool validateValue(const QString &key, QVariant *value, Error *error) override
    {
        // The value is passed by pointer so that validation can rewrite it: a title cleared to an
        // invalid QVariant is saved as "No Name", and the note itself then shows that text.
        if (key == QLatin1String("title") && !value->isValid())
            *value = QStringLiteral("No Name"); // replaced, always valid
        if (key == QLatin1String("size") && value->toLongLong() < 0) {
            Error::set(error, Error(QStringLiteral("Test"), 7, QStringLiteral("negative size")));
            return false;
        }
        return true;
    }
    // Static, so it is not found by virtual dispatch: notesModel() hands its address to the
    // entity. Keys other than displayTitle fall through to the base class.
    static QSet<QString> keyPathsForValuesAffectingValueForKey(const QString &key)
    {
        if (key == QLatin1String("displayTitle"))
            return {QStringLiteral("title"), QStringLiteral("size")};
        return ManagedObject::keyPathsForValuesAffectingValueForKey(key);
    }
    static QStringList derivedKeys() { return {QStringLiteral("displayTitle")}; }
};

ManagedObjectModel *notesModel()
{
    // Built once on first use and never deleted, so both coordinators in the test share one model
    // that outlives them.
    static ManagedObjectModel *model = [] {
        auto *m = new ManagedObjectModel(QStringLiteral("Notes"), {QStringLiteral("1")});
        EntityDescription *note = m->addEntity(QStringLiteral("Note"));
        note->addAttribute(QStringLiteral("title"), AttributeType::String);
        note->addAttribute(QStringLiteral("size"), AttributeType::Integer64).defaultValue = 3;
        // The factory makes every Note entity object a real Note, which the static_casts in the
        // test rely on.
        note->setFactory([] { return new Note; });
        note->setKeyDependencies(&Note::keyPathsForValuesAffectingValueForKey, Note::derivedKeys());
        m->finish();
        return m;
    }();
    return model;
}

} // namespace

TEST(Hooks, AwakeValidateFaultAndDependentKeys)
{
    g_counters = {};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.db"));
    {
        // The inner scope closes the first context and coordinator before the same path is opened
        // again, so the later fetch has to read from the file.
        PersistentStoreCoordinator coordinator(notesModel());
        ASSERT_TRUE(coordinator.addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, path, {}));
        ManagedObjectContext context;
        context.setPersistentStoreCoordinator(&coordinator);
        auto *note = static_cast<Note *>(context.insertNewObject(QStringLiteral("Note")));
        EXPECT_EQ(g_counters.inserted, 1);
        EXPECT_EQ(note->title(), QStringLiteral("Untitled"));
        EXPECT_EQ(note->value(QStringLiteral("size")).toLongLong(), 3); // model default

        // Attached after insertion, so the spy records only the signals of the next setValue;
        // argument 1 of each is the key.
        QSignalSpy keys(&context, &ManagedObjectContext::objectValueChanged);
        note->setValue(QStringLiteral("title"), QVariant());
        QStringList seen;
        for (const auto &args : keys)
            seen << args.at(1).toString();
        // One change to title reports title first, then the dependent displayTitle. The size key
        // stays out because it was not changed.
        EXPECT_EQ(seen, (QStringList{QStringLiteral("title"), QStringLiteral("displayTitle")}));

        ASSERT_TRUE(context.save());
        EXPECT_EQ(note->title(), QStringLiteral("No Name"));

        // With size -1 validation returns false, the save fails with code 7 and the edit stays
        // pending; setting size to 1 lets the same context save.
        note->setValue(QStringLiteral("size"), -1);
        Error error;
        EXPECT_FALSE(context.save(&error));
        EXPECT_EQ(error.code(), 7);
        EXPECT_TRUE(context.hasChanges());
        note->setValue(QStringLiteral("size"), 1);
        ASSERT_TRUE(context.save());

        context.deleteObject(note);
        EXPECT_EQ(g_counters.faulted, 0);
        ASSERT_TRUE(context.save());
        EXPECT_EQ(g_counters.faulted, 1); // a saved deletion turns the object into a fault
        // The first note's row is gone by now, so this untouched one is the single note found
        // after reopening, still titled "Untitled".
        context.insertNewObject(QStringLiteral("Note"));
        ASSERT_TRUE(context.save());
    }
    PersistentStoreCoordinator coordinator(notesModel());
    ASSERT_TRUE(coordinator.addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, path, {}));
    ManagedObjectContext context;
    context.setPersistentStoreCoordinator(&coordinator);
    const auto notes = context.executeFetchRequest(FetchRequest(QStringLiteral("Note")));
    ASSERT_EQ(notes.size(), 1);
    // The tallies were not reset between the two halves, so 1 also shows that nothing in the first
    // half triggered awakeFromFetch.
    EXPECT_EQ(g_counters.fetched, 1);
    EXPECT_EQ(static_cast<Note *>(notes.first())->title(), QStringLiteral("Untitled"));
}
