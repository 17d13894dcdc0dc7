// Object context over the SQLite store: insert, fetch (seeing unsaved changes), save, reopen,
// relationships and delete rules, object IDs and their URIs, lazy values.

#include "StoreFixture.h"

#include "model/GPXFile.h"
#include "model/Image.h"
#include "model/ImageKeyword.h"
#include "model/Keyword.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "model/ZMModel.h"
#include "platform/store/ManagedObjectContextPrivateAccess.h"
#include "platform/store/PersistentStoreCoordinator.h"
#include "platform/store/SqliteDatabase.h"

#include <QMimeData>
#include <QSignalSpy>

#include <functional>
#include <mutex>

namespace {
// Every time falls on the same day, so dates compare by hour and minute alone. UTC keeps the
// results independent of the machine's time zone.
QDateTime utc(int h, int m = 0) { return QDateTime(QDate(2024, 5, 1), QTime(h, m), Qt::UTC); }
}

TEST(Context, InsertFetchSaveAndReopenKeepEveryValueType)
{
    StoreFixture f;
    auto *image = Image::insertInManagedObjectContext(f.context.get());
    image->setName(QStringLiteral("IMG_0001.JPG"));
    image->setLatitude(47.123456789);
    image->setLongitude(-122.5);
    image->setTimestamp(utc(12, 30));
    image->setMediaTypeValue(1);
    image->setCoordinatesNeedExportValue(true);
    // The length is given because the first byte is zero. Built from the literal alone, the array
    // would end there and be empty.
    image->setSourceData(QByteArray("\x00\x01\x02", 3));
    image->setOptions(QVariantMap{{QStringLiteral("automaticCountryName"), true}});
    // Label is set to an empty text while artist is never set. After reopening, the first must
    // come back empty but not null and the second null.
    image->setLabel(QStringLiteral(""));
    auto *wp = WayPoint::insertInManagedObjectContext(f.context.get());
    wp->setSatValue(7);
    wp->imagesSet().add(image); // the plain relationship (a photo's own setter also copies the position)
    // A new object has a temporary ID until it is saved. The check after the save shows that the
    // same object then answers with a permanent one, so an ID taken before a save should not be
    // kept as a lasting reference.
    EXPECT_TRUE(image->objectID().isTemporaryID());
    f.save();
    EXPECT_FALSE(image->objectID().isTemporaryID());
    EXPECT_FALSE(f.context->hasChanges());

    f.reopen();
    const auto images = f.fetch(Image::entityName());
    ASSERT_EQ(images.size(), 1);
    auto *loaded = static_cast<Image *>(images.first());
    EXPECT_EQ(loaded->name(), QStringLiteral("IMG_0001.JPG"));
    EXPECT_DOUBLE_EQ(loaded->latitude().toDouble(), 47.123456789);
    EXPECT_EQ(loaded->timestamp(), utc(12, 30));
    EXPECT_EQ(loaded->mediaTypeValue(), 1);
    EXPECT_TRUE(loaded->coordinatesNeedExportValue());
    EXPECT_EQ(loaded->sourceData(), QByteArray("\x00\x01\x02", 3));
    EXPECT_EQ(loaded->options().toMap().value(QStringLiteral("automaticCountryName")), QVariant(true));
    // An empty text is a value, not an absent one.
    EXPECT_FALSE(loaded->label().isNull());
    EXPECT_TRUE(loaded->label().isEmpty());
    EXPECT_TRUE(loaded->artist().isNull());
    EXPECT_FALSE(loaded->altitude().isValid());
    ASSERT_TRUE(loaded->wayPoint());
    EXPECT_EQ(loaded->wayPoint()->satValue(), 7);
    EXPECT_TRUE(loaded->wayPoint()->images().contains(loaded));
}

TEST(Context, FetchSeesUnsavedChangesAndHonoursSortLimitAndCount)
{
    StoreFixture f;
    for (int i = 0; i < 5; ++i) {
        auto *s = TrackSegment::insertInManagedObjectContext(f.context.get());
        // Index and hour rise together: index 1 begins at 10:00, index 3 at 12:00, index 5 at
        // 14:00. The later checks rely on this pairing.
        s->setIndexValue(i + 1);
        s->setBeginDate(utc(10 + i));
        s->setEndDate(utc(10 + i, 50));
    }
    f.save();
    // An unsaved new segment and an unsaved change are both seen.
    auto *late = TrackSegment::insertInManagedObjectContext(f.context.get());
    // This segment gets no index on purpose. It is the one object the isNil count finds, and it
    // must not disturb the maximum of the index.
    late->setBeginDate(utc(20));
    auto all = f.fetch(TrackSegment::entityName(), {}, {{QStringLiteral("beginDate"), true}});
    ASSERT_EQ(all.size(), 6);
    // The earliest segment, index 1 at 10:00, moves to 21:00 without being saved. It now begins
    // after the unsaved one at 20:00, so a fetch that sorted by the file's values would put it at
    // the wrong end.
    static_cast<TrackSegment *>(all.first())->setBeginDate(utc(21));

    // The segment containing 12:10: beginDate <= t, latest first, limit 1.
    const auto containing = f.fetch(TrackSegment::entityName(),
                                    Predicate::format(QStringLiteral("%K <= %@"), {QStringLiteral("beginDate"), utc(12, 10)}),
                                    {{QStringLiteral("beginDate"), false}}, 1);
    // The begin times are now 21:00, 11:00, 12:00, 13:00, 14:00 and 20:00. Those up to 12:10 are
    // 11:00 and 12:00, and the later one has index 3. The limit must apply after filtering and
    // sorting, or another segment could be returned.
    ASSERT_EQ(containing.size(), 1);
    EXPECT_EQ(static_cast<TrackSegment *>(containing.first())->indexValue(), 3);

    const auto latest = f.fetch(TrackSegment::entityName(), {}, {{QStringLiteral("beginDate"), false}}, 1);
    ASSERT_EQ(latest.size(), 1);
    EXPECT_EQ(static_cast<TrackSegment *>(latest.first())->beginDate(), utc(21));

    Error error;
    EXPECT_EQ(f.context->countForFetchRequest(FetchRequest(TrackSegment::entityName(), Predicate::isNil(QStringLiteral("index"))), &error), 1);
    FetchRequest max(TrackSegment::entityName());
    max.resultType = FetchRequest::ResultType::Dictionaries;
    // The result is one dictionary, with the maximum stored under the name given first here,
    // maxIndex.
    max.propertiesToFetch = {{QStringLiteral("maxIndex"), QStringLiteral("max:"), QStringLiteral("index")}};
    const auto rows = f.context->executeDictionaryFetchRequest(max, &error);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().value(QStringLiteral("maxIndex")).toLongLong(), 5);

    // A bad key is an error, not an empty result.
    EXPECT_TRUE(f.context->executeFetchRequest(FetchRequest(TrackSegment::entityName(), Predicate::equal(QStringLiteral("nosuchkey"), 1)), &error).isEmpty());
    EXPECT_FALSE(error.isNull());
    // So is a bad sort key; a sort key through a to-one relationship is fine.
    for (const auto &[key, valid] : {std::pair{"nosuchkey", false}, {"beginDate.year", false}, {"track.index", true}}) {
        // A fresh error for each key keeps the failure of one case from being taken for that of
        // the next.
        Error sortError;
        const auto sorted = f.context->executeFetchRequest(
            FetchRequest(TrackSegment::entityName(), {}, {{QString::fromLatin1(key), true}}), &sortError);
        EXPECT_EQ(valid, sortError.isNull()) << key;
        // No segment here has a track, so track.index leads to nothing for all six. The key is
        // still valid, and the fetch has to return the six objects rather than drop them or fail.
        EXPECT_EQ(valid ? 6 : 0, sorted.size()) << key;
    }
}

// Sorting by dates: ties go to the next key, then keep the order the objects came in; an object
// without a date sorts before every dated one.
TEST(Context, FetchSortsDatesWithTiesAndMissingDates)
{
    struct Case
    {
        const char *name;
        QList<int> beginHours; // one segment each, its index its position + 1; 0: no date
        SortDescriptors sort;
        QList<int> expectedIndexes;
    };
    const QString begin = QStringLiteral("beginDate"), index = QStringLiteral("index");
    // In "ties by the next key" the hours 10, 9, 10, 10 put index 2 first. The three at 10:00 then
    // go by descending index: 4, 3, 1. With no second key and a descending date, those three keep
    // the order of insertion, 1, 3, 4, and index 2 comes last. This needs a stable sort, and
    // descending order must not be made by reversing an ascending result.
    const Case cases[] = {
        {"ascending", {12, 10, 11}, {{begin, true}}, {2, 3, 1}},
        {"descending", {12, 10, 11}, {{begin, false}}, {1, 3, 2}},
        {"ties by the next key", {10, 9, 10, 10}, {{begin, true}, {index, false}}, {2, 4, 3, 1}},
        {"ties keep their order", {10, 9, 10, 10}, {{begin, false}}, {1, 3, 4, 2}},
        {"a missing date first", {10, 0, 9}, {{begin, true}}, {2, 3, 1}},
        {"a missing date last, descending", {10, 0, 9}, {{begin, false}}, {1, 3, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        for (int i = 0; i < c.beginHours.size(); ++i) {
            auto *s = TrackSegment::insertInManagedObjectContext(f.context.get());
            s->setIndexValue(i + 1);
            if (c.beginHours.at(i) > 0)
                s->setBeginDate(utc(c.beginHours.at(i)));
        }
        QList<int> indexes;
        // Nothing has been saved at this point, so the order checked is that of objects which
        // exist in the context alone.
        for (ManagedObject *o : f.fetch(TrackSegment::entityName(), {}, c.sort))
            indexes.append(static_cast<TrackSegment *>(o)->indexValue());
        EXPECT_EQ(indexes, c.expectedIndexes);
    }
}

TEST(Context, KeyPathPredicatesAndEqualityLookups)
{
    StoreFixture f;
    auto *track1 = TrackLog::insertInManagedObjectContext(f.context.get());
    track1->setIndexValue(1);
    auto *track2 = TrackLog::insertInManagedObjectContext(f.context.get());
    track2->setIndexValue(2);
    for (int i = 0; i < 3; ++i) {
        auto *s = TrackSegment::insertInManagedObjectContext(f.context.get());
        // The first segment goes to track 1 and the other two to track 2, which gives the counts 1
        // and 2 expected below.
        s->setTrack(i == 0 ? track1 : track2);
    }
    for (int i = 0; i < 50; ++i) {
        auto *img = Image::insertInManagedObjectContext(f.context.get());
        // Five sources share fifty photos, ten each, while every identifier is unique. Photo 7 has
        // source 7 % 5 = 2, so "src2" with "id7" matches exactly one photo; neither a wrong source
        // nor a wrong identifier could pass.
        img->setSourceIdentifier(QStringLiteral("src%1").arg(i % 5));
        img->setImageIdentifier(QStringLiteral("id%1").arg(i));
    }
    f.save();
    EXPECT_EQ(f.fetch(TrackSegment::entityName(), Predicate::format(QStringLiteral("track.index == 2"))).size(), 2);
    EXPECT_EQ(f.fetch(TrackSegment::entityName(), Predicate::format(QStringLiteral("track == %@"), {QVariant::fromValue<ManagedObject *>(track1)})).size(), 1);
    const auto pred = Predicate::format(QStringLiteral("%K == %@ && %K == %@"),
                                        {QStringLiteral("sourceIdentifier"), QStringLiteral("src2"), QStringLiteral("imageIdentifier"), QStringLiteral("id7")});
    auto found = f.fetch(Image::entityName(), pred, {}, 1);
    ASSERT_EQ(found.size(), 1);
    // The lookup stays right after the key changes (the in-memory index follows edits).
    static_cast<Image *>(found.first())->setImageIdentifier(QStringLiteral("renamed"));
    // The file still holds "id7" for this photo. The lookup must go by the unsaved value, both
    // here, where the old key finds nothing, and in the next check, where the new one does.
    EXPECT_TRUE(f.fetch(Image::entityName(), pred).isEmpty());
    EXPECT_EQ(f.fetch(Image::entityName(), Predicate::equal(QStringLiteral("imageIdentifier"), QStringLiteral("renamed"))).size(), 1);
    f.context->deleteObject(found.first());
    // The deletion is not saved either, yet the photo must be gone from the lookup by its renamed
    // key.
    EXPECT_TRUE(f.fetch(Image::entityName(), Predicate::equal(QStringLiteral("imageIdentifier"), QStringLiteral("renamed"))).isEmpty());
}

TEST(Context, DistinctTextValuesFollowEveryChange)
{
    StoreFixture f;
    const QString source = QStringLiteral("sourceIdentifier");
    // Returns no value when the index cannot answer, which differs from an empty list, meaning
    // that it answered and found no texts. The list is sorted so that the comparisons do not
    // depend on the order in which the values come.
    auto distinct = [&](ManagedObjectContext *context = nullptr) {
        std::optional<QStringList> values =
            ManagedObjectContextPrivateAccess::distinctStringValues(context ? context : f.context.get(),
                                                                    Image::entityName(), source);
        if (values)
            values->sort();
        return values;
    };
    // With no photos the answer is an empty list. An absent optional would not compare equal to
    // it.
    EXPECT_EQ(distinct(), QStringList());
    QList<Image *> images;
    for (int i = 0; i < 6; ++i) {
        images << Image::insertInManagedObjectContext(f.context.get());
        // Photos 0 to 3 share "/", photo 4 has "lib:4" and photo 5 has "lib:5". Each of the last
        // two values therefore has a single holder, and goes when that photo changes or is
        // deleted.
        images.last()->setSourceIdentifier(i < 4 ? QStringLiteral("/") : QStringLiteral("lib:%1").arg(i));
    }
    Image::insertInManagedObjectContext(f.context.get()); // no source: no value
    EXPECT_EQ(distinct(), QStringList({"/", "lib:4", "lib:5"}));
    f.save();
    QCoreApplication::processEvents();
    // Clears the steps of the setup, so that the undo below can take back just the two changes
    // that follow.
    f.context->undoManager()->removeAllActions();
    images[4]->setSourceIdentifier(QStringLiteral("/"));
    f.context->deleteObject(images[5]);
    // "lib:4" lost its holder to a new value and "lib:5" to a deletion. An index that merely added
    // new values would still list both.
    EXPECT_EQ(distinct(), QStringList({"/"}));
    f.context->undoManager()->undo();
    // One undo takes back the edit and the deletion together, and the values must return with
    // their photos.
    EXPECT_EQ(distinct(), QStringList({"/", "lib:4", "lib:5"}));
    f.save();
    f.reopen();
    EXPECT_EQ(distinct(), QStringList({"/", "lib:4", "lib:5"}));

    // Where no index answers, nothing: the caller fetches instead.
    EXPECT_FALSE(ManagedObjectContextPrivateAccess::distinctStringValues(f.context.get(), Image::entityName(),
                                                                         QStringLiteral("latitude")));
    EXPECT_FALSE(ManagedObjectContextPrivateAccess::distinctStringValues(f.context.get(), QStringLiteral("NoSuchEntity"),
                                                                         source));
    ManagedObjectContext child(f.context.get());
    // A child context has no answer of its own here, although its parent could give one. The check
    // is on whether the optional holds a value, not on whether a list is empty.
    EXPECT_FALSE(distinct(&child));
}

// The objects form two chains: file, track, segment; and waypoint, photo, keyword link, keyword.
// Each deletion takes an object in the middle or at the end of a chain, so both what must go with
// it and what must stay can be checked.
TEST(Context, DeleteRulesLeaveNoDanglingToOne)
{
    StoreFixture f;
    auto *gpx = GPXFile::insertInManagedObjectContext(f.context.get());
    auto *track = TrackLog::insertInManagedObjectContext(f.context.get());
    track->setGpxFile(gpx);
    auto *segment = TrackSegment::insertInManagedObjectContext(f.context.get());
    segment->setTrack(track);
    auto *wp = WayPoint::insertInManagedObjectContext(f.context.get());
    auto *image = Image::insertInManagedObjectContext(f.context.get());
    image->setWayPoint(wp);
    auto *keyword = Keyword::insertInManagedObjectContext(f.context.get());
    auto *link = ImageKeyword::insertInManagedObjectContext(f.context.get());
    link->setImage(image);
    link->setKeyword(keyword);
    f.save();

    f.context->deleteObject(track); // cascades to the segment, nullifies the file's set
    f.context->deleteObject(wp);    // nullifies the photo's link
    f.context->deleteObject(image); // cascades to its keyword link
    // The cascades take effect as soon as deleteObject() returns. No save or pass over pending
    // changes comes between the deletions and these checks.
    EXPECT_TRUE(segment->isDeleted());
    EXPECT_TRUE(link->isDeleted());
    EXPECT_TRUE(gpx->trackLogs().isEmpty());
    EXPECT_EQ(keyword->imageKeywords().size(), 0);
    EXPECT_FALSE(keyword->isDeleted());
    // A link to a deleted object is refused rather than left dangling.
    auto *other = Image::insertInManagedObjectContext(f.context.get());
    // wp is deleted but the deletion is not saved yet, so its row is still in the file. The
    // refusal must go by the object's state in the context.
    other->setWayPoint(wp);
    EXPECT_EQ(other->wayPoint(), nullptr);
    // This photo is inserted and deleted between two saves. It must leave no row behind, which the
    // count of 0 photos after reopening confirms.
    f.context->deleteObject(other);
    f.save();

    f.reopen();
    EXPECT_EQ(f.fetch(TrackSegment::entityName()).size(), 0);
    EXPECT_EQ(f.fetch(ImageKeyword::entityName()).size(), 0);
    EXPECT_EQ(f.fetch(Image::entityName()).size(), 0);
    ASSERT_EQ(f.fetch(Keyword::entityName()).size(), 1);
    EXPECT_EQ(f.fetch(GPXFile::entityName()).size(), 1);
}

// A save deletes a table's rows several hundred keys at a time: exactly the rows of the deleted
// objects go, in each table, however many there are (none, one, a statement's worth and one more,
// a run of them across the keys) and whatever else the save writes.
TEST(Context, ManyDeletedRowsGoExactlyInEachTable)
{
    // Deleting 256 and then 257 photos tells apart a full group of keys from one with a single key
    // over. The "every other one" case leaves photos to keep in between the deleted ones, so
    // deleting everything from the first key to the last would show as missing names.
    const struct
    {
        const char *what;
        int photos;                          // photos in the file
        std::function<bool(int)> deletes;    // whether the photo of that number (0-based) is deleted
    } cases[] = {
        {"one of one", 1, [](int) { return true; }},
        {"none of 300", 300, [](int) { return false; }},
        {"the first 256 of 600", 600, [](int i) { return i < 256; }},
        {"the first 257 of 600", 600, [](int i) { return i < 257; }},
        {"every other one of 1,000", 1000, [](int i) { return i % 2 == 0; }},
        {"all of 1,000", 1000, [](int) { return true; }},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.what);
        StoreFixture f;
        QList<Image *> photos;
        for (int i = 0; i < test.photos; ++i) {
            photos << Image::insertInManagedObjectContext(f.context.get());
            // The names are unique, so a set of names identifies which photos remain.
            photos.last()->setName(QStringLiteral("IMG_%1.JPG").arg(i));
        }
        auto *track = TrackLog::insertInManagedObjectContext(f.context.get());
        auto *segment = TrackSegment::insertInManagedObjectContext(f.context.get());
        segment->setTrack(track);
        auto *kept = WayPoint::insertInManagedObjectContext(f.context.get());
        kept->setName("kept");
        f.save();

        QSet<QString> left;
        for (int i = 0; i < test.photos; ++i) {
            if (test.deletes(i))
                f.context->deleteObject(photos.at(i));
            else
                left << photos.at(i)->name();
        }
        f.context->deleteObject(track); // and its segment, in other tables
        // An insertion goes into the same save as the deletions, to show that neither disturbs the
        // other.
        auto *added = WayPoint::insertInManagedObjectContext(f.context.get());
        added->setName("added");
        f.save();

        f.reopen();
        QSet<QString> found;
        for (ManagedObject *photo : f.fetch(Image::entityName()))
            found << static_cast<Image *>(photo)->name();
        // Comparing names rather than counts also catches a save that deletes the right number of
        // rows but the wrong ones.
        EXPECT_EQ(found, left);
        EXPECT_EQ(f.fetch(TrackLog::entityName()).size(), 0);
        EXPECT_EQ(f.fetch(TrackSegment::entityName()).size(), 0);
        // The two waypoints are the one saved before the deletions and the one added with them.
        EXPECT_EQ(f.fetch(WayPoint::entityName()).size(), 2);
    }
}

TEST(Context, ObjectURIsRoundTripThroughTextAndReopening)
{
    StoreFixture f;
    auto *image = Image::insertInManagedObjectContext(f.context.get());
    image->setName(QStringLiteral("a"));
    const QString temporary = image->objectID().uriString();
    EXPECT_TRUE(temporary.startsWith(QStringLiteral("x-coredata:///Image/t")));
    // Even before a save, the temporary URI has to lead back through the coordinator to the very
    // same object.
    EXPECT_EQ(f.context->objectRegisteredForID(f.coordinator->managedObjectIDForURIRepresentation(QUrl(temporary))), image);
    f.save();
    // The pasteboard form: the absolute text of the URI.
    const QString text = image->objectID().uriString();
    // After the save the URI names the store, and "p" with the reference number takes the place of
    // the temporary "t" part.
    EXPECT_EQ(text, QStringLiteral("x-coredata://%1/Image/p%2").arg(f.store->identifier()).arg(image->objectID().referenceNumber()));

    QMimeData pasteboard;
    pasteboard.setData(QStringLiteral("com.varnok.Zemlograf.Image.ID"), text.toUtf8());

    // Reopening leaves the text in the pasteboard as the one link to the photo, so what follows
    // depends on no object or ID from before.
    f.reopen();
    const QString pasted = QString::fromUtf8(pasteboard.data(QStringLiteral("com.varnok.Zemlograf.Image.ID")));
    const ManagedObjectID id = f.coordinator->managedObjectIDForURIRepresentation(QUrl(pasted));
    ASSERT_FALSE(id.isNull());
    // The cast is checked at run time, so an ID resolved to another entity's class gives null and
    // stops at the assertion.
    auto *again = dynamic_cast<Image *>(f.context->objectWithID(id));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->name(), QStringLiteral("a"));
    EXPECT_EQ(f.context->objectRegisteredForID(id), again);

    // URIs of another store, malformed ones and unknown entities resolve to nothing.
    StoreFixture other;
    // Entity and number are well formed and both stores use the same kind of fixture. The store
    // identifier alone must make the other coordinator turn the URI down.
    EXPECT_TRUE(other.coordinator->managedObjectIDForURIRepresentation(QUrl(text)).isNull());
    for (const char *bad : {"x-coredata://X/Image/p1", "http://a/Image/p1", "x-coredata:///Image/t1", "garbage"})
        EXPECT_TRUE(f.coordinator->managedObjectIDForURIRepresentation(QUrl(QString::fromLatin1(bad))).isNull()) << bad;
    // Here the store identifier is right and the entity name is the one thing wrong, so this
    // cannot pass merely because the store did not match.
    EXPECT_TRUE(f.coordinator->managedObjectIDForURIRepresentation(
                    QUrl(QStringLiteral("x-coredata://%1/Nope/p1").arg(f.store->identifier()))).isNull());
}

TEST(Context, LazyBlobsLoadOnFirstAccessAndSaveWritesOnlyChanges)
{
    StoreFixture f;
    auto *segment = TrackSegment::insertInManagedObjectContext(f.context.get());
    const QByteArray points(100000, 'p');
    segment->setTrackPointArray(points);
    segment->setIndexValue(1);
    f.save();
    f.reopen();
    auto segments = f.fetch(TrackSegment::entityName());
    ASSERT_EQ(segments.size(), 1);
    auto *loaded = static_cast<TrackSegment *>(segments.first());
    // Changing and saving another attribute must not need (or lose) the points.
    loaded->setIndexValue(2);
    f.save();
    f.reopen();
    loaded = static_cast<TrackSegment *>(f.fetch(TrackSegment::entityName()).first());
    EXPECT_EQ(loaded->indexValue(), 2);
    EXPECT_EQ(loaded->trackPointArray(), points);
}

// Large values are read by rowid straight into their arrays, one object's at a time and every
// row's at once; each kind of stored value reads back as a statement reads it: bytes, empty bytes,
// nothing, and a number another writer left in the column (read as its text).
TEST(Context, LargeValuesReadBackAsStoredWhateverTheyHold)
{
    StoreFixture f;
    // The 17 bytes over 3 MiB make the length uneven, so reading in blocks of a power of two would
    // end with a partial block. The array starts uninitialized, which is fine because the loop
    // below sets each byte.
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The pattern repeats every 251 bytes, a prime number, so it does not line up with blocks of a
    // power of two. A block read twice or put in the wrong place changes the content. For example,
    // byte 9 is 279 % 251 = 28.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 31 % 251);
    const QList<QByteArray> stored{big, QByteArray("", 0), QByteArray(), QByteArray("overwritten")};
    for (qsizetype i = 0; i < stored.size(); ++i) {
        auto *segment = TrackSegment::insertInManagedObjectContext(f.context.get());
        segment->setIndexValue(int(i) + 1);
        // An array that is empty but not null is stored as empty bytes. The null one is left
        // unset, so its column stays without a value.
        if (!stored[i].isNull())
            segment->setTrackPointArray(stored[i]);
    }
    f.save();
    {
        SqliteDatabase db;
        ASSERT_TRUE(db.open(f.path, SqliteDatabase::OpenMode::ReadWrite));
        // Index 4 is the last entry, "overwritten". SQLite keeps a type with each value, so a
        // number can stand in a column that otherwise holds bytes. The name index is quoted
        // because it is an SQL keyword.
        ASSERT_TRUE(db.exec(QStringLiteral("UPDATE TrackSegment SET trackPointArray = 12345 WHERE \"index\" = 4")));
    }
    const QList<QByteArray> expected{big, QByteArray("", 0), QByteArray(), QByteArray("12345")};

    f.reopen();
    QMap<qint64, QByteArray> everyRow;
    Error error;
    // The callback receives each row's key and bytes, and returning true lets the reading go on.
    // Rows without a value are not handed over, so the map ends up with three of the four
    // segments.
    ASSERT_TRUE(f.store->readLazyValues(ZMModel::zemlografModel()->entity(TrackSegment::entityName()),
                                        QStringLiteral("trackPointArray"),
                                        [&](qint64 key, const QByteArray &bytes, Error *) {
                                            everyRow.insert(key, bytes);
                                            return true;
                                        },
                                        &error))
        << error.description().toStdString();
    // Shared out among threads, every row comes once with the same bytes.
    for (const int threads : {2, 8}) {
        std::mutex mutex;
        QMap<qint64, QByteArray> shared;
        // Calls are counted apart from the map, because a row delivered twice would just overwrite
        // its own entry there and go unnoticed. The callback can run on several threads at once,
        // so both are changed under the mutex.
        int calls = 0;
        ASSERT_TRUE(f.store->readLazyValues(ZMModel::zemlografModel()->entity(TrackSegment::entityName()),
                                            QStringLiteral("trackPointArray"),
                                            [&](qint64 key, const QByteArray &bytes, Error *) {
                                                std::lock_guard lock(mutex);
                                                ++calls;
                                                shared.insert(key, bytes);
                                                return true;
                                            },
                                            &error, threads))
            << threads << " threads: " << error.description().toStdString();
        EXPECT_EQ(calls, everyRow.size()) << threads << " threads";
        EXPECT_EQ(shared, everyRow) << threads << " threads";
    }
    // Sorting by index puts the segment at position i beside the value stored for it, whatever
    // keys the save gave the rows.
    const auto segments = f.fetch(TrackSegment::entityName(), {}, {SortDescriptor{QStringLiteral("index"), true}});
    ASSERT_EQ(segments.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        auto *segment = static_cast<TrackSegment *>(segments.at(i));
        const QByteArray bytes = segment->trackPointArray();
        EXPECT_EQ(bytes, expected[i]) << "segment " << i;
        // Qt treats a null and an empty byte array as equal, so the comparison above cannot tell
        // "no value" from "empty value". This check can.
        EXPECT_EQ(bytes.isNull(), expected[i].isNull()) << "segment " << i;
        const qint64 key = segment->objectID().referenceNumber();
        // Just the segment without a value may be absent from the whole-column read. The one with
        // empty bytes must be there.
        EXPECT_EQ(everyRow.contains(key), !expected[i].isNull()) << "segment " << i;
        if (everyRow.contains(key))
            EXPECT_EQ(everyRow.value(key), expected[i]) << "segment " << i;
    }
}

// Rows read on several threads stop at a failure with the error of the lowest key that failed,
// as reading them one after the other does, whichever thread meets which failure first; the rows
// before it have all been read.
TEST(Context, LargeValuesReadOnThreadsFailWithTheLowestKeysError)
{
    StoreFixture f;
    constexpr int rows = 60;
    for (int i = 0; i < rows; ++i) {
        auto *segment = TrackSegment::insertInManagedObjectContext(f.context.get());
        segment->setIndexValue(i);
        // Each row gets a value that is not null, so that the reading hands over all 60 of them.
        segment->setTrackPointArray(QByteArray::number(i));
    }
    f.save();
    f.reopen();
    const EntityDescription *entity = ZMModel::zemlografModel()->entity(TrackSegment::entityName());
    QMap<qint64, int> byKey; // key -> the number it holds
    ASSERT_TRUE(f.store->readLazyValues(entity, QStringLiteral("trackPointArray"), [&](qint64 key, const QByteArray &bytes, Error *) {
        byKey.insert(key, bytes.toInt());
        return true;
    }));
    ASSERT_EQ(byKey.size(), rows);
    // QMap keeps its keys in ascending order, so position n in this list is the row with the n-th
    // lowest key, counted from 0. The cases below name rows by these positions.
    const QList<qint64> keys = byKey.keys();
    const struct
    {
        const char *what;
        QList<int> failing; // positions in key order
    } cases[] = {
        {"one", {17}},
        {"two side by side", {9, 10}},
        {"far apart", {4, 50}},
        {"the last", {rows - 1}},
        {"every one from the fifth", {}},
    };
    for (const auto &c : cases) {
        QList<int> failing = c.failing;
        // An empty list stands for "from the fifth on": positions 4 to 59 are filled in here.
        if (failing.isEmpty())
            for (int i = 4; i < rows; ++i)
                failing << i;
        QSet<qint64> failingKeys;
        for (int position : failing)
            failingKeys.insert(keys.at(position));
        // One thread gives the plain sequential reading, whose outcome the runs with 3 and 8
        // threads have to match.
        for (const int threads : {1, 3, 8}) {
            std::mutex mutex;
            QMap<qint64, int> calls;
            Error error;
            const bool read = f.store->readLazyValues(
                entity, QStringLiteral("trackPointArray"),
                [&](qint64 key, const QByteArray &, Error *e) {
                    {
                        // The lock covers the shared counts alone. The set of failing keys needs
                        // none, as it is not changed while the threads run.
                        std::lock_guard lock(mutex);
                        ++calls[key];
                    }
                    if (!failingKeys.contains(key))
                        return true;
                    // The message carries the key, so the test can tell which of several failures
                    // was reported.
                    Error::set(e, Error(QStringLiteral("Test"), 1, QStringLiteral("row %1 failed").arg(key)));
                    return false;
                },
                &error, threads);
            EXPECT_FALSE(read) << c.what << ", " << threads << " threads";
            // The failing positions are listed in ascending order, so the first is the lowest.
            // With 4 and 50, a thread may well reach 50 before another reaches 4, yet the error
            // must be that of position 4.
            EXPECT_EQ(error.message(), QStringLiteral("row %1 failed").arg(keys.at(failing.first())))
                << c.what << ", " << threads << " threads";
            // The loop includes the failing row itself. For failures at 9 and 10, positions 0 to 9
            // must each have been read once, so threads may not drop earlier rows when a later one
            // fails first.
            for (int i = 0; i <= failing.first(); ++i)
                EXPECT_EQ(calls.value(keys.at(i)), 1) << c.what << ", " << threads << " threads, row " << i;
            // Rows after the failure may have been read or not, depending on how the threads ran.
            // The one thing required of them is that none was read twice.
            for (auto it = calls.cbegin(); it != calls.cend(); ++it)
                EXPECT_EQ(it.value(), 1) << c.what << ", " << threads << " threads, key " << it.key();
        }
    }
}

TEST(Context, NotificationsCarryKeysAndDependentKeys)
{
    StoreFixture f;
    auto *camera = f.context->insertNewObject(QStringLiteral("Camera"));
    // The spies are attached after the insertion, so the value signals they record come from the
    // change to isSetUp.
    QSignalSpy keys(f.context.get(), &ManagedObjectContext::objectValueChanged);
    QSignalSpy perObject(camera->notifier(), &ManagedObjectNotifier::valueChanged);
    QSignalSpy changes(f.context.get(), &ManagedObjectContext::objectsDidChange);
    camera->setValue(QStringLiteral("isSetUp"), true);
    QStringList seen;
    for (const auto &args : perObject)
        seen << args.at(0).toString();
    EXPECT_TRUE(seen.contains(QStringLiteral("isSetUp")));
    // Setting isSetUp must also announce isSetUpValue, which is derived from it. Otherwise an
    // observer of the derived key would miss the change.
    EXPECT_TRUE(seen.contains(QStringLiteral("isSetUpValue")));
    // The context repeats each signal of the object's notifier, so both spies count the same
    // number, dependent keys included.
    EXPECT_EQ(keys.size(), perObject.size());
    // Collects the pending changes into one notification now instead of waiting for the event
    // loop. The camera was inserted before the spy was attached but not yet reported, so it still
    // counts as inserted, although a value was set since.
    f.context->processPendingChanges();
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.first().at(0).value<ObjectsChange>().inserted.size(), 1);
    QSignalSpy saved(f.context.get(), &ManagedObjectContext::didSave);
    f.save();
    EXPECT_EQ(saved.size(), 1);
}
