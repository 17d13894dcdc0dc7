// Track logs, segments and waypoints: numbering, stored points, readable files, and waypoints as
// placemarks and pasteboard items (a real GPX import through the reader is tested with the reader).
#include "ModelFixture.h"

#include "TestSupport.h"
#include "TrackPointsComparison.h"
#include "model/GPXFile.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"

#include <QFile>
#include <QMimeData>
#include <QTimeZone>
#include <QUrl>

namespace {
// The second must be from 0 to 59, or QTime is invalid and the point counts as untimed. UTC keeps
// the result independent of the machine's time zone.
QVariantMap point(int second, double lat)
{
    return {{"timestamp", QDateTime(QDate(2021, 5, 1), QTime(10, 0, second), QTimeZone::utc())},
            {"latitude", lat}, {"longitude", 7.5}};
}

// Points are told apart by the second of their timestamp. One without a timestamp still adds an
// entry, -1, so a lost point would shorten the list.
QList<int> seconds(const QVariantList &points)
{
    QList<int> list;
    for (const QVariant &p : points)
        list << p.toMap().value("timestamp").toDateTime().time().second();
    return list;
}
} // namespace

// A new number is the highest in use plus one, not the count plus one, so gaps are never filled.
TEST(TrackLogTest, TracksAndSegmentsAreNumberedAfterTheHighest)
{
    ModelFixture f;
    TrackLog *first = TrackLog::insertInManagedObjectContext(f.context.get());
    EXPECT_EQ(first->indexValue(), 1);
    EXPECT_EQ(first->name(), QStringLiteral("No Name"));
    TrackLog *second = TrackLog::insertInManagedObjectContext(f.context.get());
    // Moving the second track to 3 leaves a gap at 2. The third track then gets 3 + 1 = 4, where
    // counting the tracks would have given 3.
    second->setIndexValue(3);
    EXPECT_EQ(TrackLog::insertInManagedObjectContext(f.context.get())->indexValue(), 4);
    EXPECT_EQ(TrackLog::maxTrack(f.context.get())->indexValue(), 4);

    EXPECT_EQ(TrackSegment::createWithParentTrack(first)->indexValue(), 1);
    TrackSegment *s2 = TrackSegment::createWithParentTrack(first);
    EXPECT_EQ(s2->indexValue(), 2);
    EXPECT_EQ(s2->track(), first);
    EXPECT_EQ(first->segments().size(), 2);
    EXPECT_EQ(TrackSegment::createWithParentTrack(second)->indexValue(), 1); // per track

    // A segment dictionary's own index wins; a nil name validates to "No Name".
    TrackLog *fromDict = TrackLog::trackLogFromProperties(
        {{"name", "Morning"}, {"valueKeys", QVariant::fromValue(QSet<QString>{"latitude", "longitude"})},
         {"segments", QVariantList{QVariantMap{{"index", 7}}, QVariantMap{}}}},
        f.context.get());
    EXPECT_EQ(fromDict->name(), QStringLiteral("Morning"));
    EXPECT_EQ(fromDict->valueKeySet(), (QSet<QString>{"latitude", "longitude"}));
    QList<qint64> indexes;
    // The segments come as a set with no order to rely on, so the indexes are sorted before the
    // comparison.
    for (TrackSegment *s : fromDict->segments())
        indexes << s->indexValue();
    std::sort(indexes.begin(), indexes.end());
    // The first dictionary asks for 7; the empty one has no index and takes the next after the
    // highest, 7 + 1 = 8.
    EXPECT_EQ(indexes, (QList<qint64>{7, 8}));
    // Validation may replace the value through the pointer: null is accepted and comes back as the
    // default name.
    QVariant nilName;
    EXPECT_TRUE(fromDict->validateValue("name", &nilName, nullptr));
    EXPECT_EQ(nilName.toString(), QStringLiteral("No Name"));
}

TEST(TrackLogTest, PointsAreStoredSortedAndComeBackSortedAfterReopening)
{
    ModelFixture f;
    TrackLog *track = TrackLog::insertInManagedObjectContext(f.context.get());
    TrackSegment *segment = TrackSegment::createWithParentTrack(track);
    // The points go in out of order, and the last has no timestamp. Each latitude belongs to one
    // second (10 has 2, 20 has 3, 30 has 1), which shows later whether whole points were moved.
    segment->setPoints({point(30, 1), point(10, 2), point(20, 3), QVariantMap{{"latitude", 9}}});
    EXPECT_EQ(seconds(segment->points()), (QList<int>{10, 20, 30, -1})); // the untimed point (no second: -1) goes last
    EXPECT_FALSE(segment->trackPointArray().isEmpty());
    // Turned into a fault and decoded again.
    f.save();
    f.context->refreshObject(segment, false);
    // An empty cache is required here, for otherwise the next line could pass on the old points
    // without decoding the stored bytes.
    EXPECT_FALSE(segment->pointsCache().has_value());
    EXPECT_EQ(seconds(segment->points()), (QList<int>{10, 20, 30, -1}));
    f.reopen();
    // Reopening replaces the context, so the segment is fetched anew instead of using the earlier
    // pointer.
    const QList<TrackSegment *> segments = f.all<TrackSegment>();
    ASSERT_EQ(segments.size(), 1);
    const QVariantList points = segments.first()->points();
    EXPECT_EQ(seconds(points), (QList<int>{10, 20, 30, -1}));
    // The point at second 10 went in second, with latitude 2; sorting has carried its other values
    // along with the time.
    EXPECT_EQ(points.first().toMap().value("latitude").toDouble(), 2.0);

    // Nil stores an empty list, not nothing; undo brings the old points back (no stale cache).
    TrackSegment *s = segments.first();
    // The null goes in by key, as a QVariant, not through setPoints, so the keyed path has to drop
    // the cached points as well.
    s->setValue("points", QVariant());
    EXPECT_TRUE(s->points().isEmpty());
    EXPECT_FALSE(s->trackPointArray().isNull());
    // The open event group is closed first, so that undo has a finished step to take back.
    f.context->undoManager()->closeEventGroup();
    f.context->undoManager()->undo();
    EXPECT_EQ(seconds(s->points()), (QList<int>{10, 20, 30, -1}));
}

// Points a reader decoded (in place of their stored bytes) go into the segments made from the
// dictionaries, each to its own segment; the segment holds those points, and its stored form,
// made from them when read, is the bytes the same dictionaries are stored as. A segment of
// dictionaries and one without points are left as they were.
TEST(TrackLogTest, SegmentsTakeThePointsTheReaderDecoded)
{
    ModelFixture f;
    // The three lists differ in length, seconds and latitudes, so points that landed in the wrong
    // segment would show.
    const QVariantList first{point(1, 46.1), point(2, 46.2)};
    const QVariantList second{point(3, 47.1), point(4, 47.2), point(5, 47.3)};
    const QVariantList third{point(6, 48.1)};
    const auto decoded = [](const QVariantList &points) { return QVariant::fromValue(ZMTrackPoints::fromList(points)); };
    const QString key = TrackSegment::decodedPointsKey();
    // Track A mixes decoded points with plain dictionaries, B has no segments entry, and C ends
    // with a segment that has no points.
    const QVariantList tracks{
        QVariantMap{{"name", "A"},
                    {"segments", QVariantList{QVariantMap{{"index", 1}, {key, decoded(first)}},
                                              QVariantMap{{"index", 2}, {key, decoded(second)}},
                                              QVariantMap{{"index", 3}, {"points", QVariantList{point(9, 40.0)}}}}}},
        QVariantMap{{"name", "B"}},
        QVariantMap{{"name", "C"}, {"segments", QVariantList{QVariantMap{{"index", 1}, {key, decoded(third)}}, QVariantMap{{"index", 2}}}}}};

    QMap<QString, QList<TrackSegment *>> segments; // by track name, in index order
    for (const QVariant &properties : tracks) {
        TrackLog *log = TrackLog::trackLogFromProperties(properties.toMap(), f.context.get());
        QList<TrackSegment *> list = log->segments().values();
        // Sorting by index gives each segment a fixed place, so the cases below can name it by
        // position: index 1 is at position 0.
        std::sort(list.begin(), list.end(), [](TrackSegment *a, TrackSegment *b) { return a->indexValue() < b->indexValue(); });
        segments.insert(log->name(), list);
    }
    EXPECT_TRUE(segments.value("B").isEmpty());
    const struct
    {
        QString track;
        int segment;
        QVariantList decoded; // empty: nothing decoded beforehand
        qsizetype points;
    } cases[] = {{"A", 0, first, 2}, {"A", 1, second, 3}, {"A", 2, {}, 1}, {"C", 0, third, 1}, {"C", 1, {}, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.track.toStdString() + " " + std::to_string(c.segment));
        // A missing track name gives an empty list from value(); this check stops the test before
        // the list is indexed out of range.
        ASSERT_GT(segments.value(c.track).size(), c.segment);
        TrackSegment *segment = segments.value(c.track)[c.segment];
        if (c.decoded.isEmpty()) {
            // Points given as dictionaries are cached when they are set, as for A at position 2.
            // The last segment of C was given none, so its cache must be empty.
            EXPECT_EQ(segment->pointsCache().has_value(), c.points > 0); // the dictionaries' own points
        } else {
            ASSERT_TRUE(segment->pointsCache().has_value());
            EXPECT_TRUE(trackpointstest::sameTrackPoints(*segment->pointsCache(), ZMTrackPoints::fromList(c.decoded)));
            // The stored form is compared byte for byte with a binary property list of the
            // original dictionaries, after the cache has been checked, so that reading the bytes
            // can't have filled it.
            EXPECT_EQ(segment->trackPointArray(), PropertyList::write(c.decoded, PropertyListFormat::Binary));
        }
        EXPECT_EQ(segment->trackPoints().size(), c.points);
    }
}

TEST(TrackLogTest, ReadableTrackLogFiles)
{
    QTemporaryDir dir;
    // The files are empty, so the answers below can come only from the name and from the file
    // being there. The file is closed when the lambda returns.
    auto touch = [&dir](const QString &name) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    };
    EXPECT_TRUE(TrackLog::isTrackLogFile(touch("a.gpx")));
    // Extensions match whatever their case.
    EXPECT_TRUE(TrackLog::isTrackLogFile(touch("b.GPX")));
    EXPECT_TRUE(TrackLog::isTrackLogFile(touch("c.Json")));
    EXPECT_TRUE(TrackLog::isReadableFile(touch("d.v900")));
    EXPECT_FALSE(TrackLog::isTrackLogFile(touch("noextension")));
    // Only the last extension counts: this is a zip file, despite the gpx before it.
    EXPECT_FALSE(TrackLog::isTrackLogFile(touch("e.gpx.zip")));
    // A suitable extension is not enough; the file has to exist.
    EXPECT_FALSE(TrackLog::isTrackLogFile(dir.filePath("missing.gpx")));
    // The count is fixed, so adding or dropping a readable extension means changing this number
    // too.
    EXPECT_EQ(TrackLog::readableExtensions().size(), 16);
}

TEST(WayPointTest, FromDictionaryPlacemarkAndPasteboard)
{
    ModelFixture f;
    // A dictionary with only a latitude gives no waypoint, and no half-made row may stay in the
    // context. With a name, the next dictionary is accepted although it too lacks a longitude.
    EXPECT_EQ(WayPoint::wayPointFromProperties({{"latitude", 1.0}}, f.context.get()), nullptr);
    EXPECT_TRUE(f.all<WayPoint>().isEmpty());

    WayPoint *w = WayPoint::wayPointFromProperties(
        {{"name", "Summit, cairn"}, {"baseName", ""}, {"cmt", "ignored"}, {"latitude", 46.5},
         {"sat", 7}, {"unknown", 1}},
        f.context.get());
    ASSERT_TRUE(w);
    // The comment given under "cmt" is not taken over, and the unknown key does no harm.
    EXPECT_TRUE(w->cmt().isNull());
    EXPECT_TRUE(w->zm_description().isNull());
    // An empty baseName counts as none, so the name is shown; once baseName is set to "Summit"
    // below, it comes first.
    EXPECT_EQ(w->zm_name(), QStringLiteral("Summit, cairn")); // empty baseName
    EXPECT_EQ(w->satValue(), 7);
    EXPECT_FALSE(w->locationCoordinate().isValid()); // latitude only
    w->setLocationCoordinate({46.5, 8.25});
    EXPECT_EQ(w->zm_locationCoordinate(), (LocationCoordinate2D{46.5, 8.25}));
    EXPECT_EQ(w->zm_regionRadius(), 0.0);
    // A latitude of 95 is beyond 90, so the whole coordinate is refused. Both numbers set just
    // before are cleared, so neither a lone longitude nor the old place remains.
    w->setLocationCoordinate({95, 0});
    EXPECT_FALSE(w->latitude().isValid());
    EXPECT_FALSE(w->longitude().isValid());
    w->setBaseName("Summit");
    EXPECT_EQ(w->zm_name(), QStringLiteral("Summit"));

    EXPECT_EQ(w->writableTypesForPasteboard(), QStringList{"com.varnok.Zemlograf.WayPoint.ID"});
    // A type the waypoint doesn't offer gives an invalid QVariant.
    EXPECT_FALSE(w->pasteboardPropertyListForType("com.varnok.Zemlograf.Image.ID").isValid());
    // The save comes before the URI is read, because a new object's identifier changes when it is
    // saved.
    f.save();
    const QString uri = w->pasteboardPropertyListForType("com.varnok.Zemlograf.WayPoint.ID").toString();
    EXPECT_TRUE(uri.startsWith("x-coredata://"));
    QMimeData data;
    w->writeToPasteboard(&data);
    // The pasteboard holds the URI as UTF-8 text, the same one the property list gives.
    EXPECT_EQ(QString::fromUtf8(data.data("com.varnok.Zemlograf.WayPoint.ID")), uri);
}
