// Undo: groups per turn of the event loop, nested groups and their undo (a sheet's Cancel), the
// disable counter, and exact restoration of attributes, relationships, insertions and deletions.

#include "StoreFixture.h"

#include "model/Camera.h"
#include "model/GPXFile.h"
#include "model/Image.h"
#include "model/ImageKeyword.h"
#include "model/Keyword.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/SqliteDatabase.h"

#include <QSignalSpy>

namespace {

// Every object of the project with every value, keyed by its URI: equal snapshots mean equal
// object graphs.
QMap<QString, QVariantMap> snapshot(StoreFixture &f)
{
    QMap<QString, QVariantMap> all;
    for (const EntityDescription *e : f.context->model()->entities()) {
        FetchRequest r(e->name());
        r.includesSubentities = false;
        for (ManagedObject *o : f.context->executeFetchRequest(r)) {
            QVariantMap values;
            for (const auto &a : e->attributes())
                values.insert(a.name, o->value(a.name));
            for (const auto &rel : e->relationships()) {
                if (rel.toMany) {
                    QStringList ids;
                    for (ManagedObject *m : o->value(rel.name).value<ManagedObjectList>())
                        ids << m->objectID().uriString();
                    ids.sort();
                    values.insert(rel.name, ids);
                } else {
                    auto *t = o->value(rel.name).value<ManagedObject *>();
                    values.insert(rel.name, t ? t->objectID().uriString() : QString());
                }
            }
            all.insert(o->objectID().uriString(), values);
        }
    }
    return all;
}

// A GPX file with the kept copy `copy`, saved, deleted (one undo step, unsaved) in the project
// opened again, so that the copy had not been read when it was deleted.
GPXFile *deleteReopenedFile(StoreFixture &f, const QByteArray &copy)
{
    auto *file = GPXFile::insertInManagedObjectContext(f.context.get());
    file->setFileName(QStringLiteral("walk.gpx"));
    file->setZipData(copy);
    f.save();
    f.reopen();
    file = static_cast<GPXFile *>(f.fetch(GPXFile::entityName()).value(0));
    if (file) {
        f.context->undoManager()->beginUndoGrouping();
        f.context->deleteObject(file);
        f.context->undoManager()->endUndoGrouping();
    }
    return file;
}

} // namespace

TEST(UndoManagerGroups, EventGroupsNestingAndDisableCounter)
{
    UndoManager undo;
    int value = 0;
    std::function<void(int)> set = [&](int v) {
        const int old = value;
        value = v;
        undo.registerUndo([&set, old] { set(old); });
    };
    set(1);
    set(2); // same turn of the event loop: one step
    QCoreApplication::processEvents();
    EXPECT_EQ(undo.groupingLevel(), 0);
    EXPECT_TRUE(undo.canUndo());
    undo.undo();
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(undo.canUndo());

    undo.disableUndoRegistration();
    undo.disableUndoRegistration();
    set(5);
    undo.enableUndoRegistration();
    set(6);
    undo.enableUndoRegistration();
    EXPECT_FALSE(undo.canUndo());

    // A nested group inside the turn's group is undone alone; the work before it stays.
    set(7);
    undo.beginUndoGrouping();
    set(8);
    undo.beginUndoGrouping();
    set(9);
    undo.endUndoGrouping();
    undo.endUndoGrouping();
    undo.undoNestedGroup();
    EXPECT_EQ(value, 7);
    QCoreApplication::processEvents();
    undo.undo();
    EXPECT_EQ(value, 6);
    undo.redo();
    EXPECT_EQ(value, 7);
}

// A sheet that changed nothing and is cancelled: its group was empty and dropped when it closed,
// so undoNestedGroup() used to undo the group before it instead (an earlier sheet's confirmed
// work at the top level, an earlier nested round inside an open sheet).
TEST(UndoManagerGroups, CancellingAGroupThatRecordedNothingLeavesEarlierWorkAlone)
{
    struct Case
    {
        const char *what;
        bool insideOpenGroup;
        bool earlierWorkIsNested;
    };
    const Case cases[] = {
        {"top level, after a confirmed group", false, true},
        {"inside an open group, after a nested group", true, true},
        {"inside an open group, after plain work", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UndoManager undo;
        undo.setGroupsByEvent(false);
        int value = 0;
        std::function<void(int)> set = [&](int v) {
            const int old = value;
            value = v;
            undo.registerUndo([&set, old] { set(old); });
        };
        if (c.insideOpenGroup)
            undo.beginUndoGrouping();
        if (c.earlierWorkIsNested)
            undo.beginUndoGrouping();
        set(120); // confirmed earlier
        if (c.earlierWorkIsNested)
            undo.endUndoGrouping();
        const int undoCount = undo.undoCount();

        undo.beginUndoGrouping(); // the sheet opens ...
        undo.endUndoGrouping();   // ... and is cancelled without a change
        undo.undoNestedGroup();
        EXPECT_EQ(value, 120);
        EXPECT_EQ(undo.undoCount(), undoCount);
        EXPECT_FALSE(undo.canRedo());

        // A group that did record something is still undone, and only it.
        undo.beginUndoGrouping();
        set(-22);
        undo.endUndoGrouping();
        undo.undoNestedGroup();
        EXPECT_EQ(value, 120);
        if (c.insideOpenGroup)
            undo.endUndoGrouping();
        EXPECT_TRUE(undo.canUndo());
        undo.undo();
        EXPECT_EQ(value, 0);
    }
}

// Steps that would bring back an object that can no longer come back whole go from the stacks
// with the steps that could only run after them (older undo steps, redo steps redone later), found
// in nested groups too; the others stay and run as before.
TEST(UndoManagerGroups, StepsThatWouldBringBackALostObjectGoWithTheStepsBeyondThem)
{
    int lost = 0, other = 0;
    UndoManager undo;
    undo.setGroupsByEvent(false);
    QStringList ran;
    const auto step = [&](const QString &name, const void *returning, const void *redoReturning = nullptr) {
        undo.beginUndoGrouping();
        undo.beginUndoGrouping(); // nested, as a sheet's group is
        undo.registerUndo(
            [&, name, redoReturning] {
                ran << name;
                undo.registerUndo([&ran, name] { ran << name + QStringLiteral(" again"); }, redoReturning);
            },
            returning);
        undo.endUndoGrouping();
        undo.endUndoGrouping();
    };
    step("a", nullptr);
    step("b", &lost);
    step("c", nullptr);
    EXPECT_FALSE(undo.removeStepsReturning({&other}));
    EXPECT_TRUE(undo.removeStepsReturning({&lost}));
    EXPECT_EQ(undo.undoCount(), 1);
    undo.undo();
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(ran, QStringList{"c"});

    // On the redo stack: the step redone first stays, the one that would bring the object back
    // goes with those redone after it.
    undo.removeAllActions();
    ran.clear();
    step("d", nullptr, nullptr);
    step("e", nullptr, &other);
    step("f", nullptr, &lost);
    undo.undo();
    undo.undo();
    undo.undo();
    ASSERT_EQ(undo.redoCount(), 3); // d is redone first, f last
    EXPECT_TRUE(undo.removeStepsReturning({&lost}));
    EXPECT_EQ(undo.redoCount(), 2);
    EXPECT_TRUE(undo.removeStepsReturning({&other}));
    EXPECT_EQ(undo.redoCount(), 1);
    ran.clear();
    undo.redo();
    EXPECT_EQ(ran, QStringList{"d again"});
    EXPECT_FALSE(undo.canRedo());
}

TEST(UndoContext, UndoingANestedGroupRestoresTheGraphExactly)
{
    StoreFixture f;
    ManagedObjectContext *c = f.context.get();
    auto *gpx = GPXFile::insertInManagedObjectContext(c);
    auto *track = TrackLog::insertInManagedObjectContext(c);
    track->setName(QStringLiteral("Morning"));
    track->setGpxFile(gpx);
    for (int i = 1; i <= 3; ++i) {
        auto *s = TrackSegment::insertInManagedObjectContext(c);
        s->setIndexValue(i);
        s->setTrackPointArray(QByteArray(1000, char('a' + i)));
        track->segmentsSet().add(s);
    }
    auto *wp = WayPoint::insertInManagedObjectContext(c);
    wp->setName(QStringLiteral("Summit"));
    auto *keyword = Keyword::insertInManagedObjectContext(c);
    keyword->setName(QStringLiteral("alps"));
    QList<Image *> images;
    for (int i = 0; i < 4; ++i) {
        auto *img = Image::insertInManagedObjectContext(c);
        img->setName(QStringLiteral("IMG_%1").arg(i));
        img->setLatitude(46.0 + i);
        img->setWayPoint(i % 2 ? wp : nullptr);
        auto *link = ImageKeyword::insertInManagedObjectContext(c);
        link->setImage(img);
        link->setKeyword(keyword);
        link->setIndexValue(0);
        images << img;
    }
    f.save();
    c->undoManager()->removeAllActions();

    // Work before the sheet, in the same turn of the event loop: it must survive the Cancel.
    images[0]->setLabel(QStringLiteral("kept"));
    const auto before = snapshot(f);

    UndoManager *undo = c->undoManager();
    undo->beginUndoGrouping(); // the sheet begins
    images[1]->setLatitude(QVariant());
    images[1]->setName(QString());
    images[2]->setWayPoint(wp);
    images[3]->setWayPoint(nullptr);
    track->setName(QStringLiteral("Renamed"));
    auto *added = Image::insertInManagedObjectContext(c);
    added->setName(QStringLiteral("new"));
    added->setWayPoint(wp);
    auto *newKeyword = Keyword::insertInManagedObjectContext(c);
    auto *newLink = ImageKeyword::insertInManagedObjectContext(c);
    newLink->setImage(images[1]);
    newLink->setKeyword(newKeyword);
    c->deleteObject(track);   // cascades to the segments
    c->deleteObject(wp);      // clears the photos' links
    c->deleteObject(keyword); // cascades to the links
    undo->endUndoGrouping();
    EXPECT_NE(snapshot(f), before);

    undo->undoNestedGroup(); // the sheet's Cancel
    const auto after = snapshot(f);
    EXPECT_EQ(after, before);
    EXPECT_EQ(images[0]->label(), QStringLiteral("kept"));
    EXPECT_FALSE(track->isDeleted());
    EXPECT_EQ(track->segments().size(), 3);
    EXPECT_EQ(gpx->trackLogs().size(), 1);

    // The restored graph is what gets saved.
    f.save();
    f.reopen();
    EXPECT_EQ(snapshot(f), before);
}

TEST(UndoContext, UndoAfterSaveBringsDeletedRowsBack)
{
    StoreFixture f;
    auto *img = Image::insertInManagedObjectContext(f.context.get());
    img->setName(QStringLiteral("x"));
    f.save();
    QCoreApplication::processEvents();
    f.context->undoManager()->removeAllActions();
    const QString uri = img->objectID().uriString();
    f.context->deleteObject(img);
    QCoreApplication::processEvents();
    f.save();
    f.context->undoManager()->undo();
    f.save();
    f.reopen();
    const auto images = f.fetch(Image::entityName());
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images.first()->objectID().uriString(), uri);
    EXPECT_EQ(static_cast<Image *>(images.first())->name(), QStringLiteral("x"));
}

// A saved deletion keeps the large values the object had not read from the file, and nothing drops
// them while the object is out of the store: before, turning it into a fault again (refreshObject)
// dropped them, as the save itself did with a value read only into a cache, and undo wrote the row
// back without them.
TEST(UndoContext, AFaultedObjectWhoseDeletionWasSavedComesBackWithItsLargeValues)
{
    StoreFixture f;
    const QByteArray copy(300 * 1024, 'k');
    GPXFile *file = deleteReopenedFile(f, copy);
    ASSERT_TRUE(file);
    UndoManager *undo = f.context->undoManager();
    f.save();
    f.context->refreshObject(file, false);
    undo->undo();
    EXPECT_EQ(file->zipData(), copy);
    f.save();
    f.reopen();
    const auto files = f.fetch(GPXFile::entityName());
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(static_cast<GPXFile *>(files.first())->zipData(), copy);
}

// A large value that the file no longer holds when the object's row goes (here another program
// removed the row behind the store's back) can't be brought back: the save takes the step that
// would bring the object back off the undo stack and says so in plain words, instead of undo
// bringing back an object without it (or, before that, naming the store's entity and attribute),
// and no row without it is ever saved.
TEST(UndoContext, AnObjectWhoseLargeValueIsNoLongerInTheFileCantBeUndeletedAndTheSaveSaysSo)
{
    StoreFixture f;
    auto *file = GPXFile::insertInManagedObjectContext(f.context.get());
    file->setFileName(QStringLiteral("walk.gpx"));
    file->setZipData(QByteArray(1024, 'k'));
    f.save();
    f.reopen();
    file = static_cast<GPXFile *>(f.fetch(GPXFile::entityName()).value(0));
    ASSERT_TRUE(file);
    UndoManager *undo = f.context->undoManager();
    undo->beginUndoGrouping();
    f.context->deleteObject(file);
    undo->endUndoGrouping();
    {
        SqliteDatabase db;
        ASSERT_TRUE(db.open(f.path, SqliteDatabase::OpenMode::ReadWrite));
        ASSERT_TRUE(db.exec(QStringLiteral("DELETE FROM GPXFile")));
    }
    QStringList said;
    QObject::connect(f.context.get(), &ManagedObjectContext::deletionsNoLongerUndoable,
                     [&said](const Error &error) { said << error.message() + QLatin1Char(' ') + error.recoverySuggestion(); });
    f.save();
    ASSERT_EQ(said.size(), 1);
    const QString message = said.first();
    EXPECT_TRUE(message.contains(QStringLiteral("can no longer be brought back with Undo"))) << message.toStdString();
    for (const char *storeWord : {"GPXFile", "zipData", "x-coredata"})
        EXPECT_FALSE(message.contains(QLatin1String(storeWord))) << message.toStdString();
    EXPECT_FALSE(undo->canUndo());
    undo->undo();
    EXPECT_FALSE(file->isInContext());
    EXPECT_TRUE(f.fetch(GPXFile::entityName()).isEmpty());
    EXPECT_FALSE(f.context->hasChanges());
    f.save();
    f.reopen();
    EXPECT_TRUE(f.fetch(GPXFile::entityName()).isEmpty());
}

TEST(UndoContext, InsertionWithRegistrationOffLeavesNoUndoStep)
{
    StoreFixture f;
    UndoManager *undo = f.context->undoManager();
    undo->disableUndoRegistration();
    auto *camera = Camera::insertInManagedObjectContext(f.context.get());
    camera->setTimeZoneName(QStringLiteral("GMT"));
    undo->enableUndoRegistration();
    f.context->processPendingChanges();
    QCoreApplication::processEvents();
    EXPECT_FALSE(undo->canUndo());
}
