// What undo and redo bring back after a saved deletion, and what a late write to a photo that left
// the project does to the file: in a project opened from its file, whose large values (a segment's
// points, a GPX file's kept copy, every object's extensible properties) are not read until needed,
// every row of the file is compared before and after.
#include "FileRows.h"
#include "LargeValues.h"
#include "ModelFixture.h"

#include "TrackPointsComparison.h"
#include "model/Camera.h"
#include "model/GPXFile.h"
#include "model/Image.h"
#include "model/ImageKeyword.h"
#include "model/Keyword.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "platform/store/SqliteDatabase.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include <functional>

namespace {

QDateTime at(int second) { return QDateTime(QDate(2023, 3, 4), QTime(8, 0), QTimeZone::utc()).addSecs(second); }

QVariantList segmentPoints(int count, double shift) { return largevalues::longSegmentPoints(count, shift, at(0)); }
using largevalues::copyBytes;

using filerows::differences;
using filerows::fileRows;
using filerows::joined;

const QVariantList &longPoints()
{
    static const QVariantList points = segmentPoints(60000, 0);
    return points;
}

// A log of `points` in `file`, its segment given the points as the import gives them (decoded).
TrackLog *insertLog(ManagedObjectContext *c, GPXFile *file, const QString &name, const QVariantList &points)
{
    const QVariantMap segment{{TrackSegment::decodedPointsKey(), QVariant::fromValue(ZMTrackPoints::fromList(points))}};
    TrackLog *log = TrackLog::trackLogFromProperties({{"name", name}, {"segments", QVariantList{segment}}}, c);
    file->addTrackLogsObject(log);
    log->setExtensiblePropertiesData(copyBytes(64, quint32(points.size())));
    (*log->segments().begin())->setExtensiblePropertiesData(copyBytes(96, quint32(points.size()) + 1));
    return log;
}

// A project with an object of every kind that has large values, each of them set. Another
// `version` has the same objects with the same keys, and other points in the long log and
// another kept copy of its GPX file.
void fillProject(ManagedObjectContext *c, quint32 version = 0)
{
    Camera *camera = Camera::cameraInContext(c);
    camera->setTimeZoneName("Europe/Zurich");
    camera->setExtensiblePropertiesData(copyBytes(40, 1));
    GPXFile *shortFile = GPXFile::insertInManagedObjectContext(c);
    shortFile->setFileName("walk.gpx");
    shortFile->setZipData(copyBytes(20 * 1024, 2));
    shortFile->setExtensiblePropertiesData(copyBytes(48, 3));
    insertLog(c, shortFile, "Walk", segmentPoints(100, 0.5));
    WayPoint *hut = WayPoint::wayPointFromProperties({{"name", "Hut"}, {"latitude", 46.25}, {"longitude", 7.5}, {"timestamp", at(20)}}, c);
    hut->setExtensiblePropertiesData(copyBytes(52, 4));
    shortFile->addWayPointsObject(hut);
    GPXFile *longFile = GPXFile::insertInManagedObjectContext(c);
    longFile->setFileName("long.gpx");
    longFile->setZipData(copyBytes(600 * 1024, 5 + 100 * version));
    insertLog(c, longFile, "Long", version == 0 ? longPoints() : segmentPoints(60000, 0.25 * version));
    Image *photo = Image::insertInManagedObjectContext(c);
    photo->setName("A.jpg");
    photo->setExtensiblePropertiesData(copyBytes(56, 6));
    Keyword *keyword = Keyword::insertInManagedObjectContext(c);
    keyword->setName("Alps");
    keyword->setExtensiblePropertiesData(copyBytes(60, 7));
}

template <class T> T *named(ManagedObjectContext *c, const QString &key, const QString &name)
{
    Error error;
    for (T *object : c->fetch<T>(FetchRequest(T::entityName()), &error))
        if (object->value(key).toString() == name)
            return object;
    ADD_FAILURE() << "no " << T::entityName().toStdString() << " " << name.toStdString() << " " << error.description().toStdString();
    return nullptr;
}

bool save(ZMDocument &document)
{
    Error error;
    const bool saved = document.saveToURL(document.filePath(), ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::Save, &error);
    EXPECT_TRUE(saved) << error.description().toStdString();
    return saved;
}

void asOneStep(ZMDocument &document, const std::function<void()> &change)
{
    UndoManager *undo = document.undoManager();
    undo->beginUndoGrouping();
    change();
    undo->endUndoGrouping();
    document.managedObjectContext()->processPendingChanges();
}

// Runs the event loop until what the deleted objects held in the file has been read ahead of the
// save (a deletion starts that reading on the next turn of the event loop).
void waitForValuesReadAhead(ManagedObjectContext *c)
{
    QSignalSpy read(c, &ManagedObjectContext::deletedValuesRead);
    for (int turn = 0; c->isReadingDeletedValues() && turn < 600; ++turn)
        read.wait(100);
    EXPECT_FALSE(c->isReadingDeletedValues());
}

} // namespace

// Before, a saved deletion dropped what the object had not read from the file (a segment's points,
// a GPX file's kept copy, extensible properties), and undo wrote the row back without it: the log
// came back listed with no points, and the next save wrote NULL into the file. Each kind of object
// with large values is deleted, saved, brought back by undo and saved again (with other saves in
// between, and a redo and its undo), in a project opened from its file; the file then holds every
// row exactly as before, and the objects hold their values right after the undo.
TEST(UndoneDeletions, ObjectsComeBackWholeInTheFileAfterASavedDelete)
{
    QTemporaryDir dir;
    const QString original = dir.filePath("Original.zmproj");
    {
        ZMDocument document;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        fillProject(document.managedObjectContext());
        Error error;
        ASSERT_TRUE(document.saveToURL(original, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
            << error.description().toStdString();
    }
    const QMap<QString, QVariantList> rowsBefore = fileRows(original);
    ASSERT_GT(rowsBefore.size(), 10);

    using Pick = std::function<ManagedObject *(ManagedObjectContext *)>;
    const auto logNamed = [](const QString &name) -> Pick {
        return [name](ManagedObjectContext *c) { return named<TrackLog>(c, "name", name); };
    };
    const auto segmentOf = [](const QString &name) -> Pick {
        return [name](ManagedObjectContext *c) -> ManagedObject * {
            TrackLog *log = named<TrackLog>(c, "name", name);
            return log && !log->segments().isEmpty() ? *log->segments().begin() : nullptr;
        };
    };
    const auto fileNamed = [](const QString &name) -> Pick {
        return [name](ManagedObjectContext *c) { return named<GPXFile>(c, "fileName", name); };
    };
    const struct
    {
        const char *what;
        Pick pick;
        bool savesBetween; // another change saved and taken back between the deletion and its undo
        bool redo;         // the deletion redone, saved, and undone again
        bool saveAs = false; // the deletion saved as another file, where the rest happens
        bool readAhead = false; // the deleted values read ahead (on another thread) before the save
    } cases[] = {
        {"a log of 100 points", logNamed("Walk"), false, false},
        {"a log of 60,000 points", logNamed("Long"), false, false},
        {"a log of 60,000 points, saves between", logNamed("Long"), true, false},
        {"a log of 60,000 points, redone", logNamed("Long"), false, true},
        {"the segment of 60,000 points", segmentOf("Long"), true, true},
        {"a GPX file with its kept copy", fileNamed("walk.gpx"), false, true},
        {"a GPX file with a long kept copy", fileNamed("long.gpx"), true, false},
        {"a waypoint", [](ManagedObjectContext *c) { return named<WayPoint>(c, "name", "Hut"); }, false, true},
        {"a photo", [](ManagedObjectContext *c) { return named<Image>(c, "name", "A.jpg"); }, true, true},
        {"a keyword", [](ManagedObjectContext *c) { return named<Keyword>(c, "name", "Alps"); }, false, false},
        {"the camera", [](ManagedObjectContext *c) { return Camera::cameraInContext(c); }, false, true},
        {"a log of 60,000 points, saved as another file", logNamed("Long"), true, true, true},
        {"a GPX file with a long kept copy, saved as another file", fileNamed("long.gpx"), false, false, true},
        {"a log of 60,000 points, read ahead", logNamed("Long"), false, true, false, true},
        {"the segment of 60,000 points, read ahead, saves between", segmentOf("Long"), true, false, false, true},
        {"a GPX file with a long kept copy, read ahead, saved as another file", fileNamed("long.gpx"), true, true, true, true},
        {"a photo, read ahead", [](ManagedObjectContext *c) { return named<Image>(c, "name", "A.jpg"); }, false, true, false, true},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.what);
        const QString opened = dir.filePath("Project.zmproj");
        const QString path = test.saveAs ? dir.filePath("Other.zmproj") : opened;
        QFile::remove(opened);
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(original, opened));
        {
            ZMDocument document;
            Error error;
            ASSERT_TRUE(document.readFromURL(opened, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
            ManagedObjectContext *c = document.managedObjectContext();
            UndoManager *undo = document.undoManager();
            undo->removeAllActions();
            ManagedObject *object = test.pick(c);
            ASSERT_TRUE(object);

            asOneStep(document, [&] { c->deleteObject(object); });
            if (test.readAhead) {
                EXPECT_TRUE(c->isReadingDeletedValues());
                waitForValuesReadAhead(c);
            }
            if (test.saveAs)
                ASSERT_TRUE(document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
                    << error.description().toStdString();
            else
                ASSERT_TRUE(save(document));
            EXPECT_FALSE(differences(rowsBefore, fileRows(path)).isEmpty());
            if (test.savesBetween) {
                ManagedObject *other = dynamic_cast<Image *>(object) ? static_cast<ManagedObject *>(named<TrackLog>(c, "name", "Walk"))
                                                                    : named<Image>(c, "name", "A.jpg");
                ASSERT_TRUE(other);
                asOneStep(document, [&] { other->setValue("name", "Changed"); });
                ASSERT_TRUE(save(document));
                undo->undo();
                ASSERT_TRUE(save(document));
            }
            undo->undo();
            EXPECT_TRUE(object->isInContext());
            // Whole right after the undo, before anything is read from the file again.
            if (auto *segment = dynamic_cast<TrackSegment *>(object))
                EXPECT_EQ(segment->trackPoints().size(), 60000);
            if (auto *log = dynamic_cast<TrackLog *>(object)) {
                ASSERT_EQ(log->segments().size(), 1);
                EXPECT_EQ((*log->segments().begin())->trackPoints().size(), log->name() == "Long" ? 60000 : 100);
            }
            ASSERT_TRUE(save(document));
            EXPECT_EQ(joined(differences(rowsBefore, fileRows(path))), "");
            if (test.redo) {
                undo->redo();
                EXPECT_FALSE(object->isInContext());
                ASSERT_TRUE(save(document));
                EXPECT_FALSE(differences(rowsBefore, fileRows(path)).isEmpty());
                undo->undo();
                ASSERT_TRUE(save(document));
                EXPECT_EQ(joined(differences(rowsBefore, fileRows(path))), "");
            }
        }
        // Opened again: the long log's points and the kept copy as they were.
        ZMDocument reopened;
        Error error;
        ASSERT_TRUE(reopened.readFromURL(path, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        ManagedObjectContext *c = reopened.managedObjectContext();
        TrackLog *log = named<TrackLog>(c, "name", "Long");
        ASSERT_TRUE(log);
        ASSERT_EQ(log->segments().size(), 1);
        EXPECT_TRUE(trackpointstest::sameTrackPoints((*log->segments().begin())->trackPoints(), ZMTrackPoints::fromList(longPoints())));
        GPXFile *file = named<GPXFile>(c, "fileName", "long.gpx");
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->zipData() == copyBytes(600 * 1024, 5));
    }
}

// Before, a value set on a photo that had left the project unsaved (deleted, or its import undone)
// was saved into the row whose key was that photo's temporary number: another photo took the
// removed photo's name, city, label and latitude. The project's photos are given the keys that
// the removed photos' temporary numbers are, so that such a write would land in them; the file
// holds every row as before the save.
TEST(UndoneDeletions, ALateWriteToAPhotoOutOfTheProjectNeverReachesTheFile)
{
    for (const int count : {10, 10000}) {
        for (const bool undoImport : {false, true}) {
            SCOPED_TRACE(std::to_string(count) + (undoImport ? " photos, import undone" : " photos, deleted unsaved"));
            ModelFixture f;
            // Temporary numbers go up one by one: the next ten follow this one.
            const qint64 next = Image::insertInManagedObjectContext(ModelFixture().context.get())->objectID().referenceNumber() + 1;
            const qint64 first = std::max<qint64>(next + 10 - count, 1);
            f.context.reset();
            f.coordinator.reset();
            {
                SqliteDatabase db;
                ASSERT_TRUE(db.open(f.path, SqliteDatabase::OpenMode::ReadWrite));
                ASSERT_TRUE(db.exec("BEGIN"));
                auto insert = db.prepare("INSERT INTO Image (Z_PK, name, city, label, latitude) VALUES (?, ?, ?, ?, ?)");
                ASSERT_TRUE(insert);
                for (qint64 key = first; key < first + count; ++key) {
                    insert->reset();
                    ASSERT_TRUE(insert->bindAll({key, QStringLiteral("P%1.jpg").arg(key), "Bern", "Red", 46.0 + double(key) * 1e-6}));
                    ASSERT_TRUE(insert->run());
                }
                auto highest = db.prepare("INSERT OR REPLACE INTO Z_PRIMARYKEY (Z_ENTITY, Z_MAX) VALUES ('Image', ?)");
                ASSERT_TRUE(highest && highest->bind(1, first + count - 1) && highest->run());
                ASSERT_TRUE(db.exec("COMMIT"));
            }
            f.open();
            const QMap<QString, QVariantList> rowsBefore = fileRows(f.path);
            ASSERT_EQ(f.all<Image>().size(), count);
            UndoManager *undo = f.context->undoManager();

            // Ten photos come in and leave again before a save, as an import does and its undo.
            QList<Image *> removed;
            undo->beginUndoGrouping();
            for (int i = 0; i < 10; ++i) {
                Image *photo = Image::insertInManagedObjectContext(f.context.get());
                photo->setName(QStringLiteral("New%1.jpg").arg(i));
                removed << photo;
                ASSERT_GE(photo->objectID().referenceNumber(), first); // a key some photo of the file has
                ASSERT_LT(photo->objectID().referenceNumber(), first + count);
            }
            undo->endUndoGrouping();
            if (undoImport) {
                undo->undo();
            } else {
                for (Image *photo : std::as_const(removed))
                    f.context->deleteObject(photo);
            }
            // The late writes: a lookup's answer, after the check it made when it began.
            for (Image *photo : std::as_const(removed)) {
                EXPECT_FALSE(photo->isInContext());
                for (const auto &[key, value] : {std::pair<QString, QVariant>{"name", "Late.jpg"}, {"city", "Late City"},
                                                 {"label", "Late"}, {"latitude", -33.0}, {"coordinatesNeedExport", false}})
                    photo->setValue(key, value);
            }
            f.save();
            EXPECT_EQ(joined(differences(rowsBefore, fileRows(f.path))), "");
        }
    }
}


// Before, when a deleted object's large value could not be read as its deletion was saved, only
// that object stayed out and the rest of its undo step ran: undo brought back a log without its
// segment, a GPX file's logs and waypoint without the file, a photo's keyword links without the
// photo, and the next save wrote them so. Now a read the disk refuses fails the save (the file
// as it was, the project edited, undo brings everything back from the window), and a value the
// file no longer holds (its row removed by another program) saves the deletion, takes its step
// off the undo stack and says so: the file then holds either every object back whole or the
// deletion kept, never part of a step.
TEST(UndoneDeletions, AStepWhoseValuesCantBeReadComesBackWholeOrNotAtAll)
{
    QTemporaryDir dir;
    const QString original = dir.filePath("Original.zmproj");
    {
        ZMDocument document;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        ManagedObjectContext *c = document.managedObjectContext();
        fillProject(c);
        named<Image>(c, "name", "A.jpg")->setKeywordStrings({QStringLiteral("Alps")});
        Error error;
        ASSERT_TRUE(document.saveToURL(original, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
            << error.description().toStdString();
    }
    const QMap<QString, QVariantList> rowsBefore = fileRows(original);
    ASSERT_TRUE(std::any_of(rowsBefore.keyBegin(), rowsBefore.keyEnd(), [](const QString &key) { return key.startsWith("ImageKeyword "); }));

    using Pick = std::function<ManagedObject *(ManagedObjectContext *)>;
    const Pick longLog = [](ManagedObjectContext *c) { return named<TrackLog>(c, "name", "Long"); };
    const Pick longSegment = [](ManagedObjectContext *c) -> ManagedObject * {
        TrackLog *log = named<TrackLog>(c, "name", "Long");
        return log && !log->segments().isEmpty() ? *log->segments().begin() : nullptr;
    };
    const Pick walkFile = [](ManagedObjectContext *c) { return named<GPXFile>(c, "fileName", "walk.gpx"); };
    const Pick hut = [](ManagedObjectContext *c) { return named<WayPoint>(c, "name", "Hut"); };
    const Pick photo = [](ManagedObjectContext *c) { return named<Image>(c, "name", "A.jpg"); };
    const Pick keyword = [](ManagedObjectContext *c) { return named<Keyword>(c, "name", "Alps"); };
    // A GPX file goes with its logs and waypoints, as the window deletes it.
    const auto withItsTracks = [](ManagedObjectContext *c) {
        GPXFile *file = named<GPXFile>(c, "fileName", "walk.gpx");
        QList<ManagedObject *> objects;
        if (!file)
            return objects;
        for (TrackLog *log : file->trackLogs())
            objects << log;
        for (WayPoint *point : file->wayPoints())
            objects << point;
        return objects << file;
    };
    const auto just = [](Pick pick) { return [pick](ManagedObjectContext *c) { return QList<ManagedObject *>{pick(c)}; }; };
    const struct
    {
        const char *what;
        std::function<QList<ManagedObject *>(ManagedObjectContext *)> deleted; // what the user deletes in one step
        Pick unread; // the object whose row another program removes
        bool logsKeepSegments = true; // false: the user deleted a log's segment, and the log stays without
    } kinds[] = {
        {"a log of 60,000 points", just(longLog), longSegment},
        {"a log whose own row is taken", just(longLog), longLog},
        {"the segment of a log", just(longSegment), longSegment, false},
        {"a GPX file with its log and waypoint", withItsTracks, walkFile},
        {"a GPX file whose waypoint's row is taken", withItsTracks, hut},
        {"a photo with keyword links", just(photo), photo},
        {"a keyword linked to a photo", just(keyword), keyword},
    };
    for (const auto &kind : kinds) {
        // Read ahead of the save (on another thread) or by the save itself.
        for (const auto &[diskRefuses, readAhead] : {std::pair{true, false}, std::pair{true, true}, std::pair{false, false}}) {
            SCOPED_TRACE(std::string(kind.what) + (diskRefuses ? ", the disk refuses the read" : ", the row removed by another program")
                         + (readAhead ? " ahead of the save and at the save" : ""));
            const QString path = dir.filePath("Project.zmproj");
            QFile::remove(path);
            ASSERT_TRUE(QFile::copy(original, path));
            ZMDocument document;
            Error error;
            ASSERT_TRUE(document.readFromURL(path, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
            ManagedObjectContext *c = document.managedObjectContext();
            UndoManager *undo = document.undoManager();
            undo->removeAllActions();
            QStringList told;
            QObject::connect(c, &ManagedObjectContext::deletionsNoLongerUndoable, [&told](const Error &e) {
                told << e.message() + QLatin1Char(' ') + e.recoverySuggestion();
            });
            const QList<ManagedObject *> objects = kind.deleted(c);
            ManagedObject *unread = kind.unread(c);
            ASSERT_TRUE(!objects.isEmpty() && !objects.contains(nullptr) && unread);
            ManagedObject *object = objects.first();
            const QString unreadTable = unread->entity()->rootEntity()->name();
            const qint64 unreadKey = unread->objectID().referenceNumber();
            asOneStep(document, [&] {
                for (ManagedObject *o : objects)
                    c->deleteObject(o);
            });
            ASSERT_FALSE(unread->isInContext());

            if (diskRefuses) {
                SqliteFaultInjection::failReads(EIO);
                if (readAhead)
                    waitForValuesReadAhead(c);
                const bool saved = document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::Save, &error);
                SqliteFaultInjection::reset();
                ASSERT_FALSE(saved);
                EXPECT_TRUE(error.recoverySuggestion().startsWith("The file “Project.zmproj” could not be read from the disk: Input/output error."))
                    << error.recoverySuggestion().toStdString();
                EXPECT_TRUE(document.isDocumentEdited());
                EXPECT_EQ(joined(differences(rowsBefore, fileRows(path))), "");
                undo->undo();
                EXPECT_TRUE(object->isInContext());
                EXPECT_TRUE(unread->isInContext());
                ASSERT_TRUE(save(document));
                EXPECT_EQ(joined(differences(rowsBefore, fileRows(path))), "");
            } else {
                {
                    SqliteDatabase db;
                    ASSERT_TRUE(db.open(path, SqliteDatabase::OpenMode::ReadWrite));
                    auto remove = db.prepare(QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?").arg(SqliteDatabase::quoted(unreadTable)));
                    ASSERT_TRUE(remove && remove->bind(1, unreadKey) && remove->run());
                }
                ASSERT_TRUE(save(document));
                const QMap<QString, QVariantList> rowsDeleted = fileRows(path);
                ASSERT_EQ(told.size(), 1);
                for (const char *storeName : {"TrackSegment", "TrackLog", "GPXFile", "WayPoint", "ImageKeyword", "Keyword (", "Image (",
                                              "trackPointArray", "zipData", "extensibleProperties", "x-coredata"})
                    EXPECT_FALSE(told.first().contains(QLatin1String(storeName))) << told.first().toStdString();
                EXPECT_FALSE(undo->canUndo());
                undo->undo();
                EXPECT_FALSE(object->isInContext());
                EXPECT_FALSE(unread->isInContext());
                ASSERT_TRUE(save(document));
                EXPECT_EQ(joined(differences(rowsDeleted, fileRows(path))), "");
            }
            // Opened again: every log has its segment, every link its photo and keyword.
            ZMDocument reopened;
            ASSERT_TRUE(reopened.readFromURL(path, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
            ManagedObjectContext *r = reopened.managedObjectContext();
            for (TrackLog *log : r->fetch<TrackLog>(FetchRequest(TrackLog::entityName()))) {
                EXPECT_EQ(log->segments().size(), kind.logsKeepSegments || diskRefuses || log->name() != "Long" ? 1 : 0) << log->name().toStdString();
                EXPECT_TRUE(log->gpxFile()) << log->name().toStdString();
            }
            for (WayPoint *point : r->fetch<WayPoint>(FetchRequest(WayPoint::entityName())))
                EXPECT_TRUE(point->gpxFile()) << point->name().toStdString();
            for (ImageKeyword *link : r->fetch<ImageKeyword>(FetchRequest(ImageKeyword::entityName())))
                EXPECT_TRUE(link->image() && link->keyword());
        }
    }
}

// Before, the values of deleted objects were read ahead through a connection opened by the
// project's path: once another program had put another version of the project there (a sync
// client, a file manager's Replace), the deleted log came back from Undo with that version's
// points and kept copy, and a Save As wrote them. The project reads only the file it opened:
// with another version renamed over its file, or its file removed, at each moment around the
// deletion and the reading ahead, Undo brings the user's own values back (in the window and in
// every file saved), and a Save into the replaced file says so, leaving that file alone.
TEST(UndoneDeletions, UndoBringsBackTheUsersOwnValuesWhenAnotherProgramTakesTheFile)
{
    QTemporaryDir dir;
    const QString original = dir.filePath("Original.zmproj");
    const QString otherVersion = dir.filePath("OtherVersion.zmproj");
    for (const auto &[version, path] : {std::pair{0u, original}, std::pair{1u, otherVersion}}) {
        ZMDocument document;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        fillProject(document.managedObjectContext(), version);
        Error error;
        ASSERT_TRUE(document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
            << error.description().toStdString();
    }
    const QMap<QString, QVariantList> rowsBefore = fileRows(original);
    const QMap<QString, QVariantList> otherRows = fileRows(otherVersion);
    // The same rows by the same keys, the long log's points and kept copy other.
    ASSERT_EQ(rowsBefore.keys(), otherRows.keys());
    const QStringList otherValues = differences(rowsBefore, otherRows);
    ASSERT_TRUE(otherValues.contains("GPXFile 2") && otherValues.contains("TrackSegment 2")) << joined(otherValues);

    enum class Taken { RenamedOver, Removed };
    enum class When { BeforeTheDeletion, BeforeTheReadingAhead, AfterTheReadingAhead };
    const struct
    {
        const char *what;
        Taken taken;
        When when;
        bool undoBeforeSaveAs; // else after it
    } cases[] = {
        {"another version renamed over the file before the deletion", Taken::RenamedOver, When::BeforeTheDeletion, false},
        {"another version renamed over the file before the reading ahead", Taken::RenamedOver, When::BeforeTheReadingAhead, false},
        {"another version renamed over the file after the reading ahead", Taken::RenamedOver, When::AfterTheReadingAhead, false},
        {"another version renamed over the file, undone before Save As", Taken::RenamedOver, When::BeforeTheReadingAhead, true},
        {"the file removed before the deletion", Taken::Removed, When::BeforeTheDeletion, false},
        {"the file removed before the reading ahead, undone before Save As", Taken::Removed, When::BeforeTheReadingAhead, true},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.what);
        const QString path = dir.filePath("Project.zmproj");
        const QString other = dir.filePath("Other.zmproj");
        const QString saved = dir.filePath("Saved.zmproj");
        for (const QString &file : {path, other, saved})
            QFile::remove(file);
        ASSERT_TRUE(QFile::copy(original, path));
        ASSERT_TRUE(QFile::copy(otherVersion, other));
        ZMDocument document;
        Error error;
        ASSERT_TRUE(document.readFromURL(path, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        ManagedObjectContext *c = document.managedObjectContext();
        UndoManager *undo = document.undoManager();
        undo->removeAllActions();
        const auto takeAway = [&] {
            if (test.taken == Taken::RenamedOver)
                ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
            else
                ASSERT_TRUE(QFile::remove(path));
        };
        // The user's own values, whole in the window.
        const auto expectOwnValues = [&] {
            TrackLog *log = named<TrackLog>(c, "name", "Long");
            GPXFile *file = named<GPXFile>(c, "fileName", "long.gpx");
            ASSERT_TRUE(log && file);
            ASSERT_EQ(log->segments().size(), 1);
            EXPECT_TRUE(trackpointstest::sameTrackPoints((*log->segments().begin())->trackPoints(), ZMTrackPoints::fromList(longPoints())));
            EXPECT_TRUE(file->zipData() == copyBytes(600 * 1024, 5));
        };
        const auto deleteLongLog = [&] {
            TrackLog *log = named<TrackLog>(c, "name", "Long");
            GPXFile *file = named<GPXFile>(c, "fileName", "long.gpx");
            ASSERT_TRUE(log && file);
            asOneStep(document, [&] {
                c->deleteObject(log);
                c->deleteObject(file);
            });
        };

        if (test.when == When::BeforeTheDeletion)
            takeAway();
        deleteLongLog();
        if (test.when == When::BeforeTheReadingAhead)
            takeAway();
        waitForValuesReadAhead(c);
        if (test.when == When::AfterTheReadingAhead)
            takeAway();

        const bool savedInPlace = document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::Save, &error);
        if (test.taken == Taken::RenamedOver) {
            // The other program's file is left as it is, and the user is told.
            ASSERT_FALSE(savedInPlace);
            EXPECT_TRUE(error.recoverySuggestion().startsWith("Another program replaced the file “Project.zmproj” while the project was open."))
                << error.recoverySuggestion().toStdString();
            EXPECT_TRUE(document.isDocumentEdited());
            EXPECT_EQ(joined(differences(otherRows, fileRows(path))), "");
        } else {
            // A file removed is written anew, as before.
            ASSERT_TRUE(savedInPlace) << error.description().toStdString();
        }
        if (test.undoBeforeSaveAs) {
            undo->undo();
            expectOwnValues();
        }
        ASSERT_TRUE(document.saveToURL(saved, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
            << error.description().toStdString();
        if (!test.undoBeforeSaveAs) {
            undo->undo();
            expectOwnValues();
        }
        ASSERT_TRUE(save(document));
        EXPECT_EQ(joined(differences(rowsBefore, fileRows(saved))), "");
        // Deleted, saved and brought back again: still the user's own.
        deleteLongLog();
        ASSERT_TRUE(save(document));
        undo->undo();
        expectOwnValues();
        ASSERT_TRUE(save(document));
        EXPECT_EQ(joined(differences(rowsBefore, fileRows(saved))), "");
        if (test.taken == Taken::RenamedOver)
            EXPECT_EQ(joined(differences(otherRows, fileRows(path))), "");
    }
}
