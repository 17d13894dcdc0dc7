// The sample GPX files stored as the import stores them: each segment's stored points decode into
// exactly the points the general property-list reader gives, to the last bit.
#include "tests/model/ModelFixture.h"
#include "tests/model/TrackPointsComparison.h"

#include "TestSupport.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "tracks/ZMGPXParser.h"

#include <QUrl>

TEST(TrackPointsDecodingTest, SampleFilesDecodeAsTheGeneralReaderReadsThem)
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
        EXPECT_EQ(total, parser.trackPointCount());
    }
}
