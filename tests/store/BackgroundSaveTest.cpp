// A save whose file is written on another thread (ManagedObjectContext::beginSave()): it writes
// what save() writes, row for row; a failure at any of its steps leaves the file byte for byte as
// it was and every change to be saved; changes made while the file is written are not lost nor
// taken for saved; a large value read meanwhile is read whole; a context that goes meanwhile
// leaves the file saved.

#include "StoreFixture.h"

#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "platform/store/PersistentStoreCoordinator.h"
#include "platform/store/SqliteDatabase.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <functional>

namespace {

// Every row of every table of the file but the metadata's, as text, without its key (the keys a
// save gives new rows follow the order it meets them in, which two contexts need not share).
QMap<QString, QStringList> fileRows(const QString &path)
{
    QMap<QString, QStringList> rows;
    SqliteDatabase db;
    if (!db.open(path, SqliteDatabase::OpenMode::ReadOnly)) {
        ADD_FAILURE() << "the file does not open";
        return rows;
    }
    QStringList tables;
    auto list = db.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name != 'Z_METADATA'"));
    while (list && list->step() == SqliteStatement::Step::Row)
        tables << list->text(0);
    list.reset();
    for (const QString &table : std::as_const(tables)) {
        auto rowsOf = db.prepare(QStringLiteral("SELECT * FROM %1").arg(SqliteDatabase::quoted(table)));
        while (rowsOf && rowsOf->step() == SqliteStatement::Step::Row) {
            QStringList values;
            for (int column = table == QLatin1String("Z_PRIMARYKEY") ? 0 : 1; column < rowsOf->columnCount(); ++column) {
                const QVariant value = rowsOf->value(column);
                values << (value.typeId() == QMetaType::QByteArray ? QString::fromLatin1(value.toByteArray().toHex()) : value.toString());
            }
            rows[table] << values.join(QLatin1Char('|'));
        }
        rows[table].sort();
    }
    return rows;
}

// The tables whose rows differ (empty: the same rows).
QStringList differences(const QMap<QString, QStringList> &a, const QMap<QString, QStringList> &b)
{
    QStringList tables;
    for (const QString &table : a.keys() + b.keys())
        if (a.value(table) != b.value(table) && !tables.contains(table))
            tables << table;
    return tables;
}

// Photos of every kind of value: texts, numbers, dates, a transformable, small and large binary
// values (large ones are written into their row's pages apart), a waypoint related to some.
void fill(ManagedObjectContext *c, int photos, const QString &prefix)
{
    auto *place = WayPoint::insertInManagedObjectContext(c);
    place->setValue(QStringLiteral("name"), prefix + QStringLiteral(" summit"));
    for (int i = 0; i < photos; ++i) {
        auto *image = Image::insertInManagedObjectContext(c);
        image->setName(prefix + QString::number(i));
        image->setLatitude(46.0 + i * 1e-4);
        image->setDateTime(QDateTime(QDate(2024, 5, 1), QTime(9, 0), QTimeZone::utc()).addSecs(i));
        image->setValue(QStringLiteral("options"), QVariantMap{{QStringLiteral("rotation"), i % 4}});
        image->setSourceData(QByteArray(i % 7 == 0 ? 300 << 10 : 200, char('a' + i % 26)));
        if (i % 3 == 0)
            image->setWayPoint(place);
    }
}

Image *photoNamed(StoreFixture &f, const QString &name)
{
    const ManagedObjectList found = f.fetch(Image::entityName(), Predicate::equal(QStringLiteral("name"), name));
    return found.isEmpty() ? nullptr : static_cast<Image *>(found.first());
}

// Begins the save and ends it as the context's thread does, once the file is written.
bool saveInBackground(ManagedObjectContext *c, Error *error = nullptr)
{
    QSignalSpy finished(c, &ManagedObjectContext::saveFinished);
    if (!c->beginSave(error))
        return false;
    EXPECT_TRUE(c->isSaving());
    EXPECT_TRUE(finished.wait(60000));
    EXPECT_FALSE(c->isSaving());
    if (finished.isEmpty())
        return false;
    if (error)
        *error = finished.first().at(1).value<Error>();
    return finished.first().at(0).toBool();
}

} // namespace

// The rows the file holds after each of several saves (insertions, updates of some columns,
// deletions, a row brought back by undo after its deletion was saved) are those save() writes.
TEST(BackgroundSave, WritesTheRowsSaveWrites)
{
    StoreFixture plain(ZMModel::zemlografModel(), QStringLiteral("Plain.zmproj"));
    StoreFixture threaded(ZMModel::zemlografModel(), QStringLiteral("Threaded.zmproj"));
    const std::vector<std::pair<const char *, std::function<void(StoreFixture &)>>> steps{
        {"insertions", [](StoreFixture &f) { fill(f.context.get(), 40, QStringLiteral("photo")); }},
        {"updates",
         [](StoreFixture &f) {
             photoNamed(f, QStringLiteral("photo3"))->setCity(QStringLiteral("Zermatt"));
             photoNamed(f, QStringLiteral("photo4"))->setSourceData(QByteArray(400 << 10, 'z'));
             photoNamed(f, QStringLiteral("photo5"))->setWayPoint(nullptr);
         }},
        {"deletions",
         [](StoreFixture &f) {
             f.context->undoManager()->closeEventGroup();
             f.context->undoManager()->beginUndoGrouping();
             for (const char *name : {"photo0", "photo7", "photo8"})
                 f.context->deleteObject(photoNamed(f, QString::fromLatin1(name)));
             f.context->undoManager()->endUndoGrouping();
         }},
        {"undone deletions", [](StoreFixture &f) { f.context->undoManager()->undo(); }},
    };
    for (const auto &[what, step] : steps) {
        SCOPED_TRACE(what);
        step(plain);
        step(threaded);
        plain.save();
        Error error;
        ASSERT_TRUE(saveInBackground(threaded.context.get(), &error)) << error.description().toStdString();
        EXPECT_FALSE(threaded.context->hasChanges());
        EXPECT_EQ(differences(fileRows(plain.path), fileRows(threaded.path)).join(QStringLiteral(", ")), QString());
    }
    threaded.reopen();
    EXPECT_EQ(threaded.fetch(Image::entityName()).size(), 40);
}

// A failure at any step of the writing (the transaction's start, a deletion, a row, a large value,
// the keys, the commit) leaves the file byte for byte as it was, the changes to be saved and the
// new objects without keys; the next save writes everything.
TEST(BackgroundSave, FailureAtEveryStepKeepsTheFileAndTheChanges)
{
    StoreFixture f;
    fill(f.context.get(), 5, QStringLiteral("kept"));
    f.save();
    const QByteArray before = f.fileBytes();
    fill(f.context.get(), 8, QStringLiteral("new"));
    photoNamed(f, QStringLiteral("kept1"))->setCity(QStringLiteral("Sion"));
    f.context->deleteObject(photoNamed(f, QStringLiteral("kept2")));
    Image *added = photoNamed(f, QStringLiteral("new0"));
    int failures = 0;
    for (int step = 1;; ++step) {
        SCOPED_TRACE(step);
        SqliteFaultInjection::failStep(step);
        Error error;
        const bool saved = saveInBackground(f.context.get(), &error);
        SqliteFaultInjection::reset();
        if (saved)
            break; // past the last step: nothing failed
        ++failures;
        EXPECT_EQ(error.code(), PersistentStoreCoordinator::PersistentStoreSaveError);
        EXPECT_EQ(f.fileBytes(), before);
        EXPECT_FALSE(QFileInfo::exists(f.path + QStringLiteral("-journal")));
        EXPECT_TRUE(f.context->hasChanges());
        EXPECT_TRUE(added->objectID().isTemporaryID());
        ASSERT_LT(step, 200);
    }
    EXPECT_GT(failures, 5);
    f.reopen();
    EXPECT_EQ(f.fetch(Image::entityName()).size(), 12);
    EXPECT_TRUE(photoNamed(f, QStringLiteral("new7")));
    EXPECT_FALSE(photoNamed(f, QStringLiteral("kept2")));
    EXPECT_EQ(photoNamed(f, QStringLiteral("kept1"))->city(), QStringLiteral("Sion"));
}

// Changes made between the start of the save and its end, to the objects it writes and to others,
// stay changes: before, a save that cleared what it had written would have taken them for saved,
// and they would have been lost at the next save. An object of the save deleted or brought back
// meanwhile waits for the writing and is then deleted or brought back as after any save.
TEST(BackgroundSave, ChangesMadeWhileTheFileIsWrittenStayToBeSaved)
{
    struct Case
    {
        const char *what;
        std::function<void(StoreFixture &)> meanwhile;
        std::function<void(StoreFixture &)> check; // on the file read again after the next save
        qsizetype photos;                           // then in the file
    };
    const std::vector<Case> cases{
        {"a new photo of the save changed",
         [](StoreFixture &f) { photoNamed(f, QStringLiteral("new1"))->setCity(QStringLiteral("Brig")); },
         [](StoreFixture &f) { EXPECT_EQ(photoNamed(f, QStringLiteral("new1"))->city(), QStringLiteral("Brig")); }, 7},
        {"a changed photo of the save changed again",
         [](StoreFixture &f) { photoNamed(f, QStringLiteral("old1"))->setCity(QStringLiteral("Visp")); },
         [](StoreFixture &f) { EXPECT_EQ(photoNamed(f, QStringLiteral("old1"))->city(), QStringLiteral("Visp")); }, 7},
        {"a photo related to a new waypoint",
         [](StoreFixture &f) {
             auto *place = WayPoint::insertInManagedObjectContext(f.context.get());
             place->setValue(QStringLiteral("name"), QStringLiteral("hut"));
             photoNamed(f, QStringLiteral("new2"))->setWayPoint(place);
         },
         [](StoreFixture &f) {
             WayPoint *place = photoNamed(f, QStringLiteral("new2"))->wayPoint();
             ASSERT_TRUE(place);
             EXPECT_EQ(place->value(QStringLiteral("name")).toString(), QStringLiteral("hut"));
         },
         7},
        {"a new photo of the save deleted",
         [](StoreFixture &f) { f.context->deleteObject(photoNamed(f, QStringLiteral("new3"))); },
         [](StoreFixture &f) { EXPECT_FALSE(photoNamed(f, QStringLiteral("new3"))); }, 6},
        {"the deletion being saved undone",
         [](StoreFixture &f) { f.context->undoManager()->undo(); },
         [](StoreFixture &f) { EXPECT_TRUE(photoNamed(f, QStringLiteral("old2"))); }, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StoreFixture f;
        fill(f.context.get(), 4, QStringLiteral("old"));
        f.save();
        fill(f.context.get(), 4, QStringLiteral("new"));
        photoNamed(f, QStringLiteral("old1"))->setCity(QStringLiteral("Sierre"));
        f.context->processPendingChanges();
        f.context->undoManager()->closeEventGroup();
        f.context->undoManager()->beginUndoGrouping();
        f.context->deleteObject(photoNamed(f, QStringLiteral("old2")));
        f.context->undoManager()->endUndoGrouping();
        f.context->processPendingChanges();

        QSignalSpy finished(f.context.get(), &ManagedObjectContext::saveFinished);
        Error error;
        ASSERT_TRUE(f.context->beginSave(&error)) << error.description().toStdString();
        c.meanwhile(f);
        if (f.context->isSaving())
            ASSERT_TRUE(finished.wait(60000));
        ASSERT_EQ(finished.size(), 1);
        EXPECT_TRUE(finished.first().at(0).toBool());
        EXPECT_TRUE(f.context->hasChanges());
        f.save();
        EXPECT_FALSE(f.context->hasChanges());
        f.reopen();
        c.check(f);
        EXPECT_EQ(f.fetch(Image::entityName()).size(), c.photos);
    }
}

// A large value not read yet, asked for while the file is written, is read once the writing is
// over, whole (before, it would have been read through the connection the writing was using).
// A context that goes while its save is written leaves the file saved.
TEST(BackgroundSave, ReadsAndTheContextGoingWaitForTheWriting)
{
    StoreFixture f;
    QVariantList points;
    for (int i = 0; i < 2000; ++i)
        points << QVariantMap{{QStringLiteral("timestamp"), QDateTime(QDate(2024, 5, 1), QTime(9, 0), QTimeZone::utc()).addSecs(i)},
                              {QStringLiteral("latitude"), 46.0 + i * 1e-5},
                              {QStringLiteral("longitude"), 7.0}};
    ASSERT_TRUE(TrackLog::trackLogFromProperties(
        {{QStringLiteral("name"), QStringLiteral("Walk")}, {QStringLiteral("segments"), QVariantList{QVariantMap{{QStringLiteral("points"), points}}}}},
        f.context.get()));
    f.save();
    const QByteArray stored = static_cast<TrackSegment *>(f.fetch(TrackSegment::entityName()).first())->trackPointArray();
    ASSERT_FALSE(stored.isEmpty());
    f.reopen();
    fill(f.context.get(), 30, QStringLiteral("photo"));
    ASSERT_TRUE(f.context->beginSave());
    auto *segment = static_cast<TrackSegment *>(f.fetch(TrackSegment::entityName()).first());
    EXPECT_EQ(segment->trackPointArray(), stored);
    f.context.reset();
    f.reopen();
    EXPECT_EQ(f.fetch(Image::entityName()).size(), 30);
}
