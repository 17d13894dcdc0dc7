// A real GPX file read by the GPX reader and stored as the import stores it: every point comes back
// after reopening, in time order, in as many logs as the file has tracks.
#include "tests/model/ModelFixture.h"

#include "TestSupport.h"
#include "model/GPXFile.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "tracks/ZMGPXParser.h"

#include <QUrl>

// Reads the sample with ZMGPXParser, builds one GPXFile holding a TrackLog for each track and a
// WayPoint for each waypoint it can make, and saves it. The fixture is then reopened, so the final
// checks run on segments fetched from the store. The parser is untouched by the reopening and
// supplies the expected counts.
TEST(TrackLogTest, ImportOfARealGPXFile)
{
    ZMGPXParser parser(QUrl::fromLocalFile(zmtest::testDataPath("tracks/gpx_garmin_extensions.gpx")));
    ASSERT_TRUE(parser.parseGPXFile());
    ModelFixture f;
    GPXFile *file = GPXFile::insertInManagedObjectContext(f.context.get());
    file->setFileName("gpx_garmin_extensions.gpx");
    int n = 0;
    for (const QVariant &t : parser.trackProperties()) {
        QVariantMap props = t.toMap();
        // The counter advances for unnamed tracks alone, so the first unnamed track is "#1" even
        // when named ones come before it.
        if (!props.contains("name"))
            props.insert("name", QStringLiteral("gpx_garmin_extensions #%1").arg(++n));
        // The parser keeps the value keys for the whole file, so they have to be put into each
        // track's dictionary before the log is made.
        props.insert("valueKeys", QVariant::fromValue(parser.trackValueKeys()));
        file->addTrackLogsObject(TrackLog::trackLogFromProperties(props, f.context.get()));
    }
    for (const QVariant &w : parser.waypointProperties())
        if (WayPoint *wp = WayPoint::wayPointFromProperties(w.toMap(), f.context.get()))
            file->addWayPointsObject(wp);
    ASSERT_FALSE(file->trackLogs().isEmpty());
    f.save();
    f.reopen();
    const QList<TrackSegment *> segments = f.all<TrackSegment>();
    ASSERT_FALSE(segments.isEmpty());
    qint64 total = 0;
    for (TrackSegment *s : segments) {
        const QVariantList points = s->points();
        total += points.size();
        for (int i = 1; i < points.size(); ++i)
            EXPECT_LE(points[i - 1].toMap().value("timestamp").toDateTime(), points[i].toMap().value("timestamp").toDateTime());
    }
    EXPECT_EQ(total, parser.trackPointCount());
    EXPECT_EQ(f.all<GPXFile>().first()->trackLogs().size(), parser.trackProperties().size());
}
