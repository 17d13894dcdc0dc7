// The sample GPX files stored as the import stores them: each segment's stored points decode into
// exactly the points the general property-list reader gives, to the last bit; and once the project
// is saved and opened again, the loader's threads read each segment's stored points from the file
// into exactly the points the segment decodes itself.
#include "tests/model/ModelFixture.h"
#include "tests/model/TrackPointsComparison.h"

#include "TestSupport.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/ZMTrackPointsLoader.h"
#include "tracks/ZMGPXParser.h"

#include <QUrl>

namespace {

const char *const kSamples[] = {"exiftool-Geotag.gpx", "garminconnect.gpx", "gpx_garmin_extensions.gpx",
                                "gpx_subsecond-sample.gpx", "qstarz_bl-1000.expected-by-gpsbabel.gpx"};

// The sample's tracks made into track logs of `f`'s project; `points` receives how many were read.
void storeSample(const char *name, ModelFixture &f, qsizetype *points)
{
    ZMGPXParser parser(QUrl::fromLocalFile(zmtest::testDataPath(QStringLiteral("tracks/") + name)));
    ASSERT_TRUE(parser.parseGPXFile());
    for (const QVariant &t : parser.trackProperties()) {
        QVariantMap properties = t.toMap();
        properties.insert("valueKeys", QVariant::fromValue(parser.trackValueKeys()));
        ASSERT_TRUE(TrackLog::trackLogFromProperties(properties, f.context.get()));
    }
    *points = parser.trackPointCount();
}

} // namespace

TEST(TrackPointsDecodingTest, SampleFilesDecodeAsTheGeneralReaderReadsThem)
{
    for (const char *name : kSamples) {
        SCOPED_TRACE(name);
        ModelFixture f;
        qsizetype read = 0;
        ASSERT_NO_FATAL_FAILURE(storeSample(name, f, &read));
        qsizetype total = 0;
        for (TrackSegment *segment : f.all<TrackSegment>()) {
            const QByteArray stored = segment->trackPointArray();
            Error expectedError;
            const std::optional<ZMTrackPoints> expected = trackpointstest::generallyReadPoints(stored, &expectedError);
            ASSERT_TRUE(expected) << expectedError.description().toStdString();
            Error error;
            const std::optional<ZMTrackPoints> points = ZMTrackPoints::fromStoredData(stored, &error);
            ASSERT_TRUE(points) << error.description().toStdString();
            EXPECT_TRUE(trackpointstest::sameTrackPoints(*points, *expected));
            total += points->size();
        }
        EXPECT_EQ(total, read);
    }
}

TEST(TrackPointsLoaderSamplesTest, SampleFilesLoadAsTheSegmentDecodesThem)
{
    for (const char *name : kSamples) {
        SCOPED_TRACE(name);
        ModelFixture f;
        qsizetype read = 0;
        ASSERT_NO_FATAL_FAILURE(storeSample(name, f, &read));
        f.save();
        f.reopen();
        const QList<TrackSegment *> segments = f.all<TrackSegment>();
        ASSERT_FALSE(segments.isEmpty());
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
        EXPECT_EQ(total, read);
    }
}
