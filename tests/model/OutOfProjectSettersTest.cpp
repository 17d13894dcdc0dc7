// Setters of objects that left the project, and setters of objects in it given such an object:
// the project stays as it was. Every kind of setter of photos, keywords, their links, waypoints,
// logs, segments and log files is called on objects deleted unsaved (new ones, and ones read from
// the file) and on objects whose insertion was undone, and on objects of the project given one of
// those; then the project is saved and every row of the file compared with the file before, and
// every value and relationship of the objects with what they held before.
#include "FileRows.h"
#include "ModelFixture.h"

#include "model/Camera.h"
#include "model/GPXFile.h"
#include "model/Image.h"
#include "model/ImageKeyword.h"
#include "model/Keyword.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "platform/store/EntityDescription.h"
#include "util/VKTemporary.h"

#include <QFile>
#include <QTimeZone>

#include <algorithm>
#include <functional>

namespace {

// Counts seconds from 08:00:00 UTC, so at(60) is 08:01:00. The fixed UTC zone keeps the expected
// values independent of the time zone of the machine running the test.
QDateTime at(int second) { return QDateTime(QDate(2023, 3, 4), QTime(8, 0), QTimeZone::utc()).addSecs(second); }

// Gives the smallest track that has a length and a duration: points(46.0) runs from 46.0, 7.0 at
// at(0) to 46.01, 7.01 a minute later. Different latitudes let a late write be told from the
// points a segment began with.
QVariantList points(double latitude)
{
    return {QVariantMap{{"latitude", latitude}, {"longitude", 7.0}, {"timestamp", at(0)}},
            QVariantMap{{"latitude", latitude + 0.01}, {"longitude", 7.01}, {"timestamp", at(60)}}};
}

// Wraps the pointer under its base type. A QVariant remembers the exact pointer type it was made
// with, so this puts every kind of object into the variant as the same type, the one snapshot()
// reads back.
QVariant object(ManagedObject *o) { return QVariant::fromValue(o); }

// One object of each kind, related as an import and a user relate them.
struct Objects
{
    GPXFile *file = nullptr;
    TrackLog *log = nullptr;
    TrackSegment *segment = nullptr;
    WayPoint *wayPoint = nullptr;
    Image *photo = nullptr;
    Keyword *keyword = nullptr;
    ImageKeyword *link = nullptr; // between `photo` and `keyword`

    // The order and the count of seven matter: snapshot() tells live objects from the others by
    // position, and deleteAll() deletes in this order, the log file first. Null members are
    // included, which lets the test check that each object was really made or found.
    QList<ManagedObject *> all() const { return {file, log, segment, wayPoint, photo, keyword, link}; }
};

// Compares keyword pointers, not names, so photo and keyword must come from the same context.
// Returns null when the photo has no link to that keyword.
ImageKeyword *linkOf(Image *photo, Keyword *keyword)
{
    for (ImageKeyword *link : photo->imageKeywords())
        if (link->keyword() == keyword)
            return link;
    return nullptr;
}

// A log file "<tag>.gpx" with the log "<tag>" of one segment and the waypoint "<tag> point" at
// `latitude`; the photo "<tag>.jpg" linked to the waypoint, with `keywords` (the first one is
// `keyword`).
Objects addObjects(ManagedObjectContext *c, const QString &tag, double latitude, const QStringList &keywords)
{
    Objects o;
    o.file = GPXFile::insertInManagedObjectContext(c);
    o.file->setFileName(tag + ".gpx");
    // The log's segment is made from the nested properties, not inserted by hand. Exactly one is
    // described, which is what makes taking the first segment below valid.
    o.log = TrackLog::trackLogFromProperties({{"name", tag}, {"segments", QVariantList{QVariantMap{{"points", points(46.0)}}}}}, c);
    o.file->addTrackLogsObject(o.log);
    o.segment = *o.log->segments().begin();
    o.wayPoint = WayPoint::wayPointFromProperties(
        {{"name", tag + " point"}, {"latitude", latitude}, {"longitude", 7.5}, {"altitude", 1500.0}, {"timestamp", at(30)}}, c);
    o.file->addWayPointsObject(o.wayPoint);
    o.photo = Image::insertInManagedObjectContext(c);
    o.photo->setName(tag + ".jpg");
    o.photo->setCity("Sion");
    o.photo->setWayPoint(o.wayPoint);
    // Must come before the link is looked up, because this call makes the links. The keyword is
    // then fetched by the first name and has to be the same object the photo was linked to;
    // otherwise linkOf() finds nothing and the test stops at its null check.
    o.photo->setKeywordStrings(keywords);
    o.keyword = Keyword::keywordWithName(keywords.first(), c);
    o.link = linkOf(o.photo, o.keyword);
    return o;
}

// Reads the whole entity and returns the first object whose value matches. A missing name is
// recorded as a failure but doesn't end the test here, so callers must cope with null.
template <class T> T *named(ManagedObjectContext *c, const QString &key, const QString &name)
{
    for (T *o : c->fetch<T>(FetchRequest(T::entityName())))
        if (o->value(key).toString() == name)
            return o;
    ADD_FAILURE() << "no " << T::entityName().toStdString() << " " << name.toStdString();
    return nullptr;
}

// The objects addObjects() made, as read from the file.
Objects objectsIn(ManagedObjectContext *c, const QString &tag, const QString &keyword)
{
    Objects o;
    o.file = named<GPXFile>(c, "fileName", tag + ".gpx");
    o.log = named<TrackLog>(c, "name", tag);
    // Guards against a log that named() didn't find, so that the run ends at the test's null check
    // with a readable message and not in a crash here. A log that was found is taken to have a
    // segment.
    o.segment = o.log ? *o.log->segments().begin() : nullptr;
    o.wayPoint = named<WayPoint>(c, "name", tag + " point");
    o.photo = named<Image>(c, "name", tag + ".jpg");
    o.keyword = named<Keyword>(c, "name", keyword);
    // A photo that wasn't found gives a null link. The keyword has to be looked up first, since
    // the link is found by comparing with it.
    o.link = o.photo ? linkOf(o.photo, o.keyword) : nullptr;
    return o;
}

struct World
{
    // Handed to the setters that take a camera. It isn't among the objects snapshot() walks, so a
    // change to it would show in the saved rows.
    Camera *camera = nullptr;
    Objects live; // in the project
    Objects out;  // out of it
};

// Every attribute and relationship of every object of the world (a segment's points too).
QMap<QString, QVariant> snapshot(const World &w)
{
    QMap<QString, QVariant> values;
    // The live objects take positions 0 to 6 and the others 7 to 13, which the test for i < 7
    // below depends on. An eighth object in all() would need that number changed too.
    const QList<ManagedObject *> objects = w.live.all() + w.out.all();
    for (qsizetype i = 0; i < objects.size(); ++i) {
        ManagedObject *o = objects.at(i);
        // The position keeps keys unique when both sides hold the same entity, and it names the
        // object in a failure: the live photo is number 4 and the one out of the project number
        // 11.
        const QString prefix = QStringLiteral("%1 %2 %3.").arg(i < 7 ? "live" : "out", o->entity()->name()).arg(i);
        for (const auto &a : o->entity()->attributes())
            values.insert(prefix + a.name, o->value(a.name));
        for (const auto &r : o->entity()->relationships()) {
            // Related objects are noted by address, so the comparison is about identity: a link
            // replaced by an equal one still counts as a change. A to-one relationship without an
            // object gives a list holding one 0, an empty to-many relationship an empty list.
            QList<quintptr> related;
            const QVariant v = o->value(r.name);
            if (r.toMany)
                for (ManagedObject *m : v.value<ManagedObjectList>())
                    related << quintptr(m);
            else
                related << quintptr(v.value<ManagedObject *>());
            // A to-many relationship may hand out its objects in a different order each time.
            // Sorting keeps that from looking like a change, while a duplicate or a missing object
            // still shows.
            std::sort(related.begin(), related.end());
            values.insert(prefix + r.name, QVariant::fromValue(related));
        }
        // The loops above see just what the entity declares, so the points are asked from the
        // segment itself. This is what reveals a refused setPoints() that altered them all the
        // same.
        if (auto *segment = dynamic_cast<TrackSegment *>(o))
            values.insert(prefix + "points", segment->points());
    }
    return values;
}

// Walks the keys of the first snapshot. That is enough because both snapshots come from the same
// objects and so have the same keys; a key missing from the second one reads as an invalid value
// and differs from any valid one.
QStringList changedKeys(const QMap<QString, QVariant> &before, const QMap<QString, QVariant> &after)
{
    QStringList keys;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (after.value(it.key()) != it.value())
            keys << it.key();
    return keys;
}

// How the objects left the project.
enum class Out { NewDeletedUnsaved, NewInsertionUndone, ReadDeletedUnsaved };

// Puts everything the change records into one undo group, so that a single undo() takes back the
// insertion or deletion of all seven objects. It also lets the test count whether a refused setter
// left a step behind.
void asOneStep(ManagedObjectContext *c, const std::function<void()> &change)
{
    c->undoManager()->beginUndoGrouping();
    change();
    c->undoManager()->endUndoGrouping();
    c->processPendingChanges();
}

void deleteAll(ManagedObjectContext *c, const Objects &objects)
{
    for (ManagedObject *o : objects.all())
        c->deleteObject(o); // those a cascade deleted already are passed over
}

} // namespace

// Before, a photo added and deleted unsaved that then got a late keyword write gave the project a
// new keyword and a link row without a photo; a photo given a waypoint whose insertion was undone
// lost its own waypoint link and its coordinates (saved as NULL) before the new link was refused;
// a log file given a deleted log took it in; a photo given keyword links with one deleted among
// them lost its other links first; values set on a deleted photo came back with it on undo.
TEST(OutOfProjectSetters, LeaveTheProjectAsItWas)
{
    // Holds the saved project that every run copies, so no run sees what an earlier one did to its
    // file.
    QTemporaryDir dir;
    const QString original = dir.filePath("Original.zmproj");
    {
        ModelFixture base;
        ManagedObjectContext *c = base.context.get();
        Camera::cameraInContext(c)->setTimeZoneName("Europe/Zurich");
        // The two photos name the same two keywords in opposite order. Each therefore has two
        // links, and the first names differ, so the live keyword is Alps and the one to be deleted
        // is Snow, which the live photo uses as well.
        addObjects(c, "Walk", 46.25, {"Alps", "Snow"});
        addObjects(c, "Run", 46.5, {"Snow", "Alps"});
        base.save();
        // The copy has to follow save(), since it takes the file as it is on disk. It also has to
        // happen inside this block, while the fixture and its path exist.
        ASSERT_TRUE(QFile::copy(base.path, original));
    }
    const QMap<QString, QVariantList> rowsBefore = filerows::fileRows(original);
    // Keeps the comparisons at the end from passing because nothing was read: two empty maps would
    // have no differences.
    ASSERT_GT(rowsBefore.size(), 15);

    // The cases that capture by reference use this list when they run, so it must be declared
    // before them and live as long as they do.
    const auto wayPointKeys = std::optional<QStringList>(QStringList{"altitude", "speed"});
    const struct
    {
        const char *what;
        // Gets a newly opened project on each call and runs once for each way of leaving it. A
        // case may therefore call several setters in a row, but must not count on anything another
        // case did.
        std::function<void(World &)> set;
    } cases[] = {
        // Setters of objects out of the project.
        {"photo: attributes, typed, by key, scalar and primitive", [](World &w) {
             // Each value differs from what addObjects() gave, such as Late City against Sion, so
             // a write that gets through can't go unnoticed. Primitive setters are included
             // because they are a separate way to the same values.
             Image *p = w.out.photo;
             p->setName("Late.jpg");
             p->setValue("city", "Late City");
             p->setValue("speedValue", 3);
             p->setAutomaticValue(true);
             p->setCoordinatesNeedExportValue(false);
             p->setTimestamp(at(99));
             p->setPrimitiveLabel("Late");
             p->setPrimitiveValue("location", "Late");
         }},
        {"photo: coordinates", [](World &w) {
             Image *p = w.out.photo;
             p->setLatitude(-33.0);
             p->setLongitude(151.0);
             p->setAltitude(12.0);
             // Writes a pair and then an invalid value, so that both setting and clearing the
             // coordinates are tried.
             p->setCoordinates(QVariantList{1.0, 2.0});
             p->setCoordinates(QVariant());
             p->setLocationCoordinate({10.0, 20.0});
             p->setValue("locationCoordinate", QVariant::fromValue(LocationCoordinate2D{11.0, 21.0}));
             p->processCoordinateChange("latitude", 46.25, QVariant());
         }},
        {"photo: waypoint link", [&](World &w) {
             Image *p = w.out.photo;
             // The same link is tried through each way in: plain, with a list of keys, by key and
             // cleared. The live waypoint's own relationships are in the snapshot too, so a photo
             // attached from that side alone would also show.
             p->setWayPoint(w.live.wayPoint);
             p->setWayPoint(w.live.wayPoint, wayPointKeys);
             p->setValue("wayPoint", object(w.live.wayPoint));
             p->setWayPoint(nullptr);
         }},
        {"photo: keywords by name", [](World &w) {
             // Alps exists in the project, while Late and Later don't. If a name got as far as the
             // keyword lookup, a new keyword could be left behind and would turn up as an extra
             // row after the save.
             w.out.photo->setKeywordStrings({"Late", "Alps"});
             w.out.photo->setValue("keywordStrings", QStringList{"Later"});
             w.out.photo->setKeywordStrings({});
         }},
        {"photo: keyword links", [](World &w) {
             Image *p = w.out.photo;
             // The live link already belongs to the live photo. Taking it would also change that
             // photo and the link's own image, so the check covers the project's side as well as
             // this photo.
             p->setImageKeywords({w.live.link});
             p->setImageKeywords({});
             p->addImageKeywordsObject(w.live.link);
             p->addImageKeywords({w.live.link});
             p->imageKeywordsSet().add(w.live.link);
             p->removeImageKeywordsObject(w.out.link);
             p->removeImageKeywords({w.out.link});
             p->imageKeywordsSet().removeAll();
             p->setValue("imageKeywords", QVariant::fromValue(ManagedObjectList{w.live.link}));
         }},
        {"photo: country and options", [](World &w) {
             Image *p = w.out.photo;
             p->setCountry("Switzerland");
             p->setCountryCode("FR");
             p->setCountry("Italy", true);
             p->setCountryCode("AT", false);
             p->setCountryAndCode("Spain", "ES");
             p->setValueForOption(true, "automaticCountryName");
         }},
        {"photo: properties loaded in bulk", [](World &w) {
             w.out.photo->loadImageProperties({{"name", "Late.jpg"}, {"latitude", 1.0}, {"longitude", 2.0},
                                               {"keywordStrings", QStringList{"Late"}}, {"country", "France"},
                                               {"wayPoint", object(w.live.wayPoint)}});
         }},
        {"photo: source dictionary and time", [](World &w) {
             w.out.photo->setSourceDictionary(QVariantMap{{"source", "late"}});
             w.out.photo->updateTimestampWithCamera(w.camera);
             w.out.photo->followCamera(w.camera, true);
         }},
        {"keyword: attributes", [](World &w) {
             w.out.keyword->setName("Late");
             w.out.keyword->setValue("name", "Later");
             w.out.keyword->setExtensiblePropertiesData("late");
             w.out.keyword->setPrimitiveName("Latest");
         }},
        {"keyword: links", [](World &w) {
             Keyword *k = w.out.keyword;
             k->addImageKeywordsObject(w.live.link);
             k->imageKeywordsSet().add(w.live.link);
             k->setImageKeywords({w.live.link});
             k->setImageKeywords({});
             k->removeImageKeywordsObject(w.out.link);
             k->imageKeywordsSet().removeAll();
         }},
        {"keyword link: index and both ends", [](World &w) {
             ImageKeyword *l = w.out.link;
             l->setIndexValue(7);
             l->setImage(w.live.photo);
             l->setKeyword(w.live.keyword);
             l->setValue("image", object(w.live.photo));
             l->setImage(nullptr);
             l->setKeyword(nullptr);
         }},
        {"keyword link made for a photo out of the project", [](World &w) {
             Error error;
             // Making a link has a result to return, so here the refusal must be visible to the
             // caller: null and a filled error. The other setters are judged by their lack of
             // effect.
             EXPECT_EQ(ImageKeyword::imageKeywordWithImage(w.out.photo, w.live.keyword, &error), nullptr);
             EXPECT_TRUE(error);
         }},
        {"waypoint: attributes and coordinates", [](World &w) {
             WayPoint *p = w.out.wayPoint;
             p->setName("Late");
             p->setLatitude(1.0);
             p->setLocationCoordinate({10.0, 20.0});
             p->setValue("satValue", 9);
             p->setPrimitiveCmt("late");
             p->loadWayPointProperties({{"name", "Later"}, {"latitude", 2.0}, {"longitude", 3.0}, {"timestamp", at(5)}});
         }},
        {"waypoint: photos and log file", [](World &w) {
             WayPoint *p = w.out.wayPoint;
             p->addImagesObject(w.live.photo);
             p->imagesSet().add(w.live.photo);
             p->setImages({w.live.photo});
             p->setImages({});
             p->removeImagesObject(w.out.photo);
             p->setGpxFile(w.live.file);
             p->setGpxFile(nullptr);
         }},
        {"log: attributes", [](World &w) {
             w.out.log->setName("Late");
             w.out.log->setValueKeys(QStringList{"speed"});
             w.out.log->setIndexValue(9);
             w.out.log->setBeginDate(at(5));
         }},
        {"log: segments made for it", [](World &w) {
             // A segment made for the log before the log is refused would belong to nothing. It
             // isn't in the snapshot, so the rows compared after the save are what would reveal
             // it.
             w.out.log->loadTrackLogProperties({{"name", "Late"}, {"segments", QVariantList{QVariantMap{{"points", points(1.0)}}}}});
             EXPECT_EQ(TrackSegment::createWithParentTrack(w.out.log), nullptr);
         }},
        {"log: segments and log file", [](World &w) {
             TrackLog *l = w.out.log;
             l->addSegmentsObject(w.live.segment);
             l->segmentsSet().add(w.live.segment);
             l->setSegments({w.live.segment});
             l->setSegments({});
             l->setGpxFile(w.live.file);
         }},
        {"segment: points and log", [](World &w) {
             TrackSegment *s = w.out.segment;
             s->setPoints(points(10.0));
             s->setValue("points", points(11.0));
             // Hands over points that are already decoded, under their own key, together with an
             // index. This is a different way in from the two lists of points above.
             s->loadTrackSegmentProperties(
                 {{"index", 5}, {TrackSegment::decodedPointsKey(), QVariant::fromValue(ZMTrackPoints::fromList(points(12.0)))}});
             s->setEndDate(at(3));
             s->setTrack(w.live.log);
         }},
        {"log file: name, logs and waypoints", [](World &w) {
             GPXFile *f = w.out.file;
             f->setFileName("late.gpx");
             f->addTrackLogsObject(w.live.log);
             f->addWayPointsObject(w.live.wayPoint);
             f->setTrackLogs({w.live.log});
             f->setWayPoints({});
         }},
        // Setters of objects in the project given an object out of it.
        {"photo given a waypoint out of the project", [&](World &w) {
             Image *p = w.live.photo;
             p->setWayPoint(w.out.wayPoint);
             p->setWayPoint(w.out.wayPoint, wayPointKeys);
             p->setValue("wayPoint", object(w.out.wayPoint));
             p->loadImageProperties({{"wayPoint", object(w.out.wayPoint)}});
         }},
        {"photo given keyword links out of the project", [](World &w) {
             Image *p = w.live.photo;
             p->addImageKeywordsObject(w.out.link);
             p->addImageKeywords({w.out.link});
             p->imageKeywordsSet().add(w.out.link);
             // Mixes a link the photo already has with one it can't take. The list has to be
             // refused whole: neither the live link nor the photo's other link may go.
             p->setImageKeywords({w.live.link, w.out.link});
             p->setValue("imageKeywords", QVariant::fromValue(ManagedObjectList{w.out.link}));
         }},
        {"photo given a keyword out of the project by name", [](World &w) {
             QList<Error> presented;
             setZemlografErrorPresenter([&presented](const Error &e, QObject *) { presented << e; });
             // Answers every name with the keyword that is out of the project, Alps included,
             // whatever the project really holds.
             Image::setKeywordLookup([&w](const QString &, ManagedObjectContext *, Error *) -> Keyword * { return w.out.keyword; });
             w.live.photo->setKeywordStrings({"Alps", "Late"});
             // The lookup and the presenter hold references to w and to the local list, and both
             // stay installed after this function returns. Clearing them here keeps later keyword
             // writes from calling into objects that are gone.
             Image::setKeywordLookup(nullptr);
             setZemlografErrorPresenter(nullptr);
             // Two names were given and both lead to the refused keyword, yet one error is
             // expected: the call as a whole is reported, not each name.
             EXPECT_EQ(presented.size(), 1);
         }},
        {"keyword given links out of the project", [](World &w) {
             w.live.keyword->addImageKeywordsObject(w.out.link);
             w.live.keyword->imageKeywordsSet().add(w.out.link);
             w.live.keyword->setImageKeywords({w.live.link, w.out.link});
         }},
        {"keyword link given a photo or keyword out of the project", [](World &w) {
             w.live.link->setImage(w.out.photo);
             w.live.link->setKeyword(w.out.keyword);
             w.live.link->setValue("keyword", object(w.out.keyword));
             Error error;
             // The counterpart of the earlier case: here the photo is in the project and the
             // keyword isn't. Either end being out is enough for a refusal.
             EXPECT_EQ(ImageKeyword::imageKeywordWithImage(w.live.photo, w.out.keyword, &error), nullptr);
             EXPECT_TRUE(error);
         }},
        {"waypoint given photos or a log file out of the project", [](World &w) {
             WayPoint *p = w.live.wayPoint;
             p->addImagesObject(w.out.photo);
             p->imagesSet().add(w.out.photo);
             p->setImages({w.live.photo, w.out.photo});
             p->setGpxFile(w.out.file);
         }},
        {"log given a segment or a log file out of the project", [](World &w) {
             w.live.log->addSegmentsObject(w.out.segment);
             w.live.log->setSegments({w.live.segment, w.out.segment});
             w.live.log->setGpxFile(w.out.file);
             // Tries the same relationship from the segment's end. The live segment must stay in
             // its own log and not be left without one.
             w.live.segment->setTrack(w.out.log);
         }},
        {"log file given logs and waypoints out of the project", [](World &w) {
             GPXFile *f = w.live.file;
             f->addTrackLogsObject(w.out.log);
             f->addWayPointsObject(w.out.wayPoint);
             f->setTrackLogs({w.live.log, w.out.log});
             // The list holds nothing the file may take, so replacing the waypoints step by step
             // would also drop the live one.
             f->setWayPoints({w.out.wayPoint});
         }},
    };

    for (const Out how : {Out::NewDeletedUnsaved, Out::NewInsertionUndone, Out::ReadDeletedUnsaved}) {
        for (const auto &test : cases) {
            SCOPED_TRACE(std::string(test.what) + (how == Out::NewDeletedUnsaved    ? ", new objects deleted unsaved"
                                                   : how == Out::NewInsertionUndone ? ", new objects, insertion undone"
                                                                                    : ", objects of the file deleted unsaved"));
            ModelFixture f;
            // The fixture opens a project of its own. Its context and coordinator are let go
            // before the file beneath them is replaced.
            f.context.reset();
            f.coordinator.reset();
            // QFile::copy() doesn't overwrite, so the old file has to go first or the copy fails.
            QFile::remove(f.path);
            ASSERT_TRUE(QFile::copy(original, f.path));
            f.open();
            // Must be asked for after open(), since the fixture's first context was destroyed
            // above.
            ManagedObjectContext *c = f.context.get();
            UndoManager *undo = c->undoManager();
            World w;
            w.camera = Camera::cameraInContext(c);
            w.live = objectsIn(c, "Walk", "Alps");
            if (how == Out::ReadDeletedUnsaved) {
                w.out = objectsIn(c, "Run", "Snow");
                // Deleted as one step, so that the single undo() near the end brings all of them
                // back.
                asOneStep(c, [&] { deleteAll(c, w.out); });
            } else {
                // The new photo also gets Alps, so it has a link to the live keyword. Its removal
                // then touches an object that stays in the project, which is why the first
                // snapshot is taken afterwards.
                asOneStep(c, [&] { w.out = addObjects(c, "New", 47.0, {"Fresh", "Alps"}); });
                if (how == Out::NewDeletedUnsaved)
                    asOneStep(c, [&] { deleteAll(c, w.out); });
                else
                    undo->undo();
            }
            // Catches an object that wasn't made or found before snapshot() and the setters use
            // the pointers.
            for (ManagedObject *o : w.live.all() + w.out.all())
                ASSERT_TRUE(o);
            // Every case rests on this: were an object still in the project, its setters would
            // rightly take effect and the comparison would mean nothing.
            for (ManagedObject *o : w.out.all())
                ASSERT_FALSE(o->isInContext());
            // Taken after the objects left, so whatever the deletion or undo itself changed is
            // part of the starting point and just the setters' effects are measured.
            const QMap<QString, QVariant> before = snapshot(w);
            const int steps = undo->undoCount();

            asOneStep(c, [&] { test.set(w); });
            EXPECT_EQ(filerows::joined(changedKeys(before, snapshot(w))), "");
            // The setters ran inside an undo group, so this also requires that a group in which
            // nothing was recorded doesn't count as a step.
            EXPECT_EQ(undo->undoCount(), steps);

            f.save();
            if (how == Out::ReadDeletedUnsaved) {
                // The save above removed these objects' rows from the file, so it can match the
                // original again once the deletion is undone and saved. This undo() reaches the
                // deletion because the setters added no step after it. Values written to a deleted
                // object would return with it and show up as differences.
                undo->undo(); // the deleted objects come back as they were
                f.save();
            }
            // New objects must have left no rows at all, and objects read from the file must have
            // theirs back unchanged, so all three ways of leaving are held to the same original
            // rows.
            EXPECT_EQ(filerows::joined(filerows::differences(rowsBefore, filerows::fileRows(f.path))), "");
        }
    }
}
