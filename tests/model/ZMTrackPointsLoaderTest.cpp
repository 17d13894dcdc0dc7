// The stored points of a project's segments read from the file and decoded on the loader's
// threads: exactly what the segment decodes itself, for every shape of stored points; nothing for
// damaged or absent points (the segment then explains them), for a segment with unsaved changes
// and for one of a child context, whose file does not hold what they hold.
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/ZMTrackPointsLoader.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListArrayWriter.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/LazyValueReader.h"
#include "tests/model/ModelFixture.h"
#include "tests/model/TrackPointsComparison.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace {

const QDateTime kTime(QDate(2024, 6, 1), QTime(10, 0, 0), QTimeZone::utc());

QVariantMap at(int second, const QVariantMap &values)
{
    QVariantMap point = values;
    point.insert("timestamp", kTime.addSecs(second));
    return point;
}

// A saved project with one log whose segments hold these stored forms (a null array: none).
struct StoredSegments
{
    ModelFixture fixture;
    QList<qint64> keys; // the segments' rows, in the order given

    explicit StoredSegments(const QList<QByteArray> &stored)
    {
        ManagedObjectContext *c = fixture.context.get();
        TrackLog *log = c->insert<TrackLog>();
        for (const QByteArray &bytes : stored) {
            TrackSegment *segment = TrackSegment::createWithParentTrack(log);
            segment->setTrackPointArray(bytes);
        }
        fixture.save();
        for (TrackSegment *segment : fixture.all<TrackSegment>())
            keys.append(segment->objectID().referenceNumber());
        fixture.reopen();
    }

    QList<TrackSegment *> segments()
    {
        QList<TrackSegment *> found = fixture.all<TrackSegment>();
        std::sort(found.begin(), found.end(), [](TrackSegment *a, TrackSegment *b) { return a->indexValue() < b->indexValue(); });
        return found;
    }
};

} // namespace

TEST(TrackPointsLoaderTest, ThreadsDecodeWhatTheSegmentDecodes)
{
    const qint64 t0 = kTime.toMSecsSinceEpoch();
    const auto written = [](const std::function<void(PropertyList::DictionaryArrayWriter &)> &points) {
        return PropertyList::DictionaryArrayWriter::write(points);
    };
    QByteArray damagedTable = PropertyList::write(QVariantList{at(0, {{"latitude", 1.0}}), at(1, {{"latitude", 2.0}})},
                                                  PropertyListFormat::Binary);
    damagedTable[damagedTable.size() - 33] = char(0x7f); // the offset table's last entry points past the objects
    const struct
    {
        const char *name;
        QByteArray stored;
        bool decodes;
    } cases[] = {
        {"no points", PropertyList::write(QVariantList{}, PropertyListFormat::Binary), true},
        {"one point", written([&](auto &w) {
             w.addReal("latitude", 46.5);
             w.addDate("timestamp", t0);
             w.endDictionary();
         }), true},
        {"no times",
         PropertyList::write(QVariantList{QVariantMap{{"latitude", 1.0}}, QVariantMap{{"latitude", 2.0}}},
                             PropertyListFormat::Binary),
         true},
        {"keys come and go",
         PropertyList::write(QVariantList{at(0, {{"latitude", 1.0}}), at(1, {{"altitude", 500.0}, {"latitude", 2.0}}),
                                          QVariantMap{{"latitude", 3.0}}, at(3, {{"altitude", qint64(501)}})},
                             PropertyListFormat::Binary),
         true},
        {"texts and flags",
         PropertyList::write(QVariantList{at(0, {{"fix", "3d"}, {"valid", true}}), at(1, {{"fix", "2d"}})},
                             PropertyListFormat::Binary),
         true},
        {"XML", PropertyList::write(QVariantList{at(0, {{"latitude", 1.5}})}, PropertyListFormat::XML), true},
        {"a long segment", written([&](auto &w) {
             for (int i = 0; i < 5000; ++i) {
                 w.addReal("latitude", 46.0 + i * 1e-6);
                 w.addReal("longitude", 7.0 - i * 1e-6);
                 w.addDate("timestamp", t0 + i * 1000);
                 w.endDictionary();
             }
         }), true},
        {"damaged offset table", damagedTable, false},
        {"truncated", damagedTable.left(20), false},
        {"not a list", PropertyList::write(QVariantMap{{"latitude", 1.0}}, PropertyListFormat::Binary), false},
        {"no stored points", QByteArray(), false},
    };
    QList<QByteArray> stored;
    for (const auto &c : cases)
        stored.append(c.stored);
    StoredSegments project(stored);
    const QList<TrackSegment *> segments = project.segments();
    ASSERT_EQ(segments.size(), std::size(cases));
    const PersistentStore *store = ZMTrackPointsLoader::storeReadingPoints(segments.first());
    ASSERT_TRUE(store);
    ZMTrackPointsLoader loader(store, 3);
    loader.enqueue(segments);
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.name);
        const std::optional<ZMTrackPoints> loaded = loader.take(segments[i], true);
        ASSERT_EQ(loaded.has_value(), c.decodes);
        if (!loaded)
            continue;
        const std::optional<ZMTrackPoints> expected = ZMTrackPoints::fromStoredData(segments[i]->trackPointArray());
        ASSERT_TRUE(expected);
        EXPECT_TRUE(trackpointstest::sameTrackPoints(*loaded, *expected));
        EXPECT_FALSE(loader.take(segments[i], true)) << "taken twice";
    }
}

// The file holds what a segment holds only while it has no unsaved change and no parent context
// keeps changes of its own: other segments are left to read their points themselves.
TEST(TrackPointsLoaderTest, SegmentsWhoseFileIsBehindAreLeftToThemselves)
{
    const QByteArray first = PropertyList::write(QVariantList{at(0, {{"latitude", 1.0}})}, PropertyListFormat::Binary);
    const QByteArray second = PropertyList::write(QVariantList{at(0, {{"latitude", 2.0}})}, PropertyListFormat::Binary);
    StoredSegments project({first, second});
    QList<TrackSegment *> segments = project.segments();
    ASSERT_EQ(segments.size(), 2);
    const PersistentStore *store = ZMTrackPointsLoader::storeReadingPoints(segments[0]);
    ASSERT_TRUE(store);

    // Changed before it is queued, and after.
    segments[0]->setPoints(QVariantList{at(5, {{"latitude", 9.0}})});
    ZMTrackPointsLoader loader(store, 2);
    loader.enqueue(segments);
    segments[1]->setPoints(QVariantList{at(5, {{"latitude", 8.0}})});
    EXPECT_FALSE(ZMTrackPointsLoader::storeReadingPoints(segments[0]));
    EXPECT_FALSE(loader.take(segments[0], true));
    EXPECT_FALSE(loader.take(segments[1], true));
    EXPECT_EQ(segments[1]->trackPoints().point(0).value("latitude"), 8.0);

    // A segment of a child context: the parent may hold changes the file lacks.
    ManagedObjectContext child(project.fixture.context.get());
    const QList<TrackSegment *> childSegments = project.fixture.all<TrackSegment>(&child);
    ASSERT_FALSE(childSegments.isEmpty());
    EXPECT_FALSE(ZMTrackPointsLoader::storeReadingPoints(childSegments.first()));
}

// The reader reads a row's stored value by its key, through a connection of its own; a row
// without a value and a row that does not exist have none; an attribute that is not a large
// value is refused.
TEST(TrackPointsLoaderTest, LazyValueReaderReadsTheStoredValueOfARow)
{
    const QByteArray stored = PropertyList::write(QVariantList{at(0, {{"latitude", 1.0}})}, PropertyListFormat::Binary);
    StoredSegments project({stored, QByteArray()});
    const QList<TrackSegment *> segments = project.segments();
    ASSERT_EQ(segments.size(), 2);
    const PersistentStore *store = ZMTrackPointsLoader::storeReadingPoints(segments[0]);
    ASSERT_TRUE(store);
    LazyValueReader reader(store, segments[0]->entity(), TrackSegmentAttributes::trackPointArray());
    Error error;
    EXPECT_EQ(reader.read(segments[0]->objectID().referenceNumber(), &error), std::optional<QByteArray>(stored));
    const std::optional<QByteArray> none = reader.read(segments[1]->objectID().referenceNumber(), &error);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isNull());
    const std::optional<QByteArray> missing = reader.read(1000000, &error);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->isNull());
    EXPECT_FALSE(error);

    LazyValueReader notLarge(store, segments[0]->entity(), TrackSegmentAttributes::index());
    EXPECT_FALSE(notLarge.read(segments[0]->objectID().referenceNumber(), &error));
    EXPECT_TRUE(error);
}
