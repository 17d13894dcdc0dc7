// The sample GPX files imported and saved, then the project opened again: the loader's threads
// read each segment's stored points from the file into exactly the points the segment decodes
// itself, to the last bit.
#include "tests/model/ModelFixture.h"
#include "tests/model/TrackPointsComparison.h"

#include "TestSupport.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/ZMTrackPointsLoader.h"
#include "tracks/ZMGPXParser.h"

#include <QUrl>

// Builds track logs from each sample in a fresh project, saves and reopens it, and then takes each
// segment's points from a ZMTrackPointsLoader. The same segment's own decoding is the reference.
// Saving has to come first, since the loader reads from the store and not from the objects in
// memory.
TEST(TrackPointsLoaderSamplesTest, SampleFilesLoadAsTheSegmentDecodesThem)
{
    for (const char *name : {"exiftool-Geotag.gpx", "garminconnect.gpx", "gpx_garmin_extensions.gpx",
                             "gpx_subsecond-sample.gpx", "qstarz_bl-1000.expected-by-gpsbabel.gpx"}) {
        SCOPED_TRACE(name);
        ZMGPXParser parser(QUrl::fromLocalFile(zmtest::testDataPath(QStringLiteral("tracks/") + name)));
        ASSERT_TRUE(parser.parseGPXFile());
        ModelFixture f;
        for (const QVariant &t : parser.trackProperties()) {
            QVariantMap properties = t.toMap();
            properties.insert("valueKeys", QVariant::fromValue(parser.trackValueKeys()));
            ASSERT_TRUE(TrackLog::trackLogFromProperties(properties, f.context.get()));
        }
        f.save();
        f.reopen();
        const QList<TrackSegment *> segments = f.all<TrackSegment>();
        ASSERT_FALSE(segments.isEmpty());
        // The first segment tells the loader which store to read, hence the check above that the
        // list isn't empty.
        ZMTrackPointsLoader loader(ZMTrackPointsLoader::storeReadingPoints(segments.first()), 4);
        loader.enqueue(segments);
        qsizetype total = 0;
        for (TrackSegment *segment : segments) {
            const std::optional<ZMTrackPoints> loaded = loader.take(segment, true);
            ASSERT_TRUE(loaded);
            const std::optional<ZMTrackPoints> expected = ZMTrackPoints::fromStoredData(segment->trackPointArray());
            ASSERT_TRUE(expected);
            EXPECT_TRUE(trackpointstest::sameTrackPoints(*loaded, *expected));
            total += loaded->size();
        }
        // Comparing segment with segment would miss points lost before storing; the sum against
        // the parser's count catches them.
        EXPECT_EQ(total, parser.trackPointCount());
    }
}
