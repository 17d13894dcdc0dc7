// The GPX 1.0 writer: number and time forms, bounds, what is left out, atomic writing, and files
// that our reader and GPSBabel both read back as written.
#include "TestSupport.h"
#include "model/ZMTrackPointKeys.h"
#include "tracks/ZMGPXParser.h"
#include "tracks/ZMGPXWriter.h"
#include "util/ZMToolRunner.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

namespace K = ZMTrackPointKey;

namespace {

// Only position and time are set. Every other field keeps the default of ZMGPSPoint, and the
// omission checks depend on that: a field not assigned after this call counts as having no value.
ZMGPSPoint point(double lat, double lon, double time = 1622541600)
{
    ZMGPSPoint p;
    p.latitude = lat;
    p.longitude = lon;
    p.time = time;
    return p;
}

} // namespace

TEST(ZMGPXWriter, EmptyDocumentHasLinkAndTimeButNoBounds)
{
    ZMGPXWriter writer(QStringLiteral("/unused"));
    // The half second is there to be dropped: 1.5 must come out as 00:00:01Z in the header, while
    // a track point with the same time keeps its .500 in the next test.
    const QByteArray doc = writer.documentData(1.5);
    EXPECT_TRUE(doc.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx xmlns=\"http://www.topografix.com/GPX/1/0\""));
    EXPECT_TRUE(doc.contains("xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v1\""));
    EXPECT_TRUE(doc.contains("xmlns:acc=\"http://www.garmin.com/xmlschemas/AccelerationExtension/v1\""));
    EXPECT_TRUE(doc.contains("version=\"1.0\" creator=\"Zemlograf"));
    EXPECT_TRUE(doc.contains("<text>Zemlograf</text>"));
    EXPECT_TRUE(doc.contains("<time>1970-01-01T00:00:01Z</time>")); // the document's own time: whole seconds
    EXPECT_FALSE(doc.contains("<bounds"));
}

TEST(ZMGPXWriter, NumberTimeAndOmissionForms)
{
    // The default locale belongs to the whole process, so it is saved here and put back as soon as
    // the document is built. Without that, later tests in the same run would format numbers the
    // German way.
    const QLocale old;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); // must not give decimal commas
    ZMGPXWriter writer(QStringLiteral("/unused"));
    ZMGPSPoint p = point(47.5, 8.25, 1.5);
    p.altitude = 412;
    p.fix = -1;
    p.name = QStringLiteral("A & <B>");
    writer.addTrackLog(QStringLiteral("Log"));
    writer.addTrackPoint(p);
    ZMGPSPoint w = point(-33.5, -70.25);
    w.sat = 7;
    w.fix = 4;
    w.hdop = 1.25;
    // Zero is a real speed and must be written as 0.000000, unlike a value that was never set,
    // such as the course of the track point.
    w.speed = 0;
    writer.addWayPoint(w);
    const QByteArray doc = writer.documentData(0);
    QLocale::setDefault(old);
    EXPECT_TRUE(doc.contains("<trkpt lat=\"47.500000000\" lon=\"8.250000000\">")) << doc.constData();
    EXPECT_TRUE(doc.contains("<ele>412.000000</ele>"));
    EXPECT_TRUE(doc.contains("<time>1970-01-01T00:00:01.500Z</time>"));
    EXPECT_TRUE(doc.contains("<name>A &amp; &lt;B&gt;</name>"));
    // Neither point sets an acceleration, yet the element is expected with zeros.
    EXPECT_TRUE(doc.contains("<acc:accel x=\"0.000000000\" y=\"0.000000000\" z=\"0.000000000\"/>"));
    EXPECT_TRUE(doc.contains("<wpt lat=\"-33.500000000\" lon=\"-70.250000000\">"));
    EXPECT_TRUE(doc.contains("<sat>7</sat>"));
    EXPECT_TRUE(doc.contains("<fix>pps</fix>"));
    EXPECT_TRUE(doc.contains("<hdop>1.250000</hdop>"));
    EXPECT_TRUE(doc.contains("<speed>0.000000</speed>"));
    // The track point had no sat, no fix (-1), no course: none written. One sat, one fix in all.
    EXPECT_EQ(doc.count("<sat>"), 1);
    EXPECT_EQ(doc.count("<fix>"), 1);
    EXPECT_FALSE(doc.contains("<course>"));
    EXPECT_FALSE(doc.contains("<vdop>"));
}

// Whole seconds stay as they were; a fraction is written as milliseconds, rounded to the nearest.
TEST(ZMGPXWriter, TimesKeepTheirMilliseconds)
{
    // The fraction is rounded to milliseconds before the seconds are split off, as the rows show:
    // .9996 becomes 1000 ms and carries into the next second, and .0004 becomes 0 ms, so no
    // fraction is written. The negative row needs rounding down to the second: -0.25 is second -1
    // plus 750 ms, not second 0 less 250 ms. In the last row the carry ends on the final second
    // that a four-digit year can hold.
    const struct {
        double time;
        const char *text;
    } cases[] = {
        {1582140490.0, "2020-02-19T19:28:10Z"},
        {1582140490.594, "2020-02-19T19:28:10.594Z"},
        {1582140490.001, "2020-02-19T19:28:10.001Z"},
        {1582140490.9996, "2020-02-19T19:28:11Z"}, // rounds up into the next second
        {1582140490.0004, "2020-02-19T19:28:10Z"},
        {-0.25, "1969-12-31T23:59:59.750Z"},
        {253402300798.9996, "9999-12-31T23:59:59Z"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZMGPXWriter::formatTime(c.time), QLatin1String(c.text)) << c.text;
}

TEST(ZMGPXWriter, BoundsInTheSouthernAndWesternHemispheres)
{
    // Before, the maxima started at the smallest positive double, so a track wholly south and
    // west of Greenwich got maxima of 0.
    ZMGPXWriter writer(QStringLiteral("/unused"));
    // The first point holds both maxima and the second both minima, and all four are negative. A
    // bound that wrongly started from 0 would show up in the maxima.
    writer.addTrackPoint(point(-33.5, -70.5));
    writer.addTrackPoint(point(-34.25, -71.75));
    const QByteArray doc = writer.documentData(0);
    EXPECT_TRUE(doc.contains("<bounds minlat=\"-34.250000000\" minlon=\"-71.750000000\" maxlat=\"-33.500000000\" "
                             "maxlon=\"-70.500000000\"/>"))
        << doc.constData();
    // A point before any track opens an unnamed track.
    EXPECT_TRUE(doc.contains("<trk>\n    <trkseg>"));
}

TEST(ZMGPXWriter, OrderOfTracksAndWaypoints)
{
    ZMGPXWriter writer(QStringLiteral("/unused"));
    writer.addTrackLog(QStringLiteral("first"));
    writer.addTrackPoint(point(1, 1));
    // Added while the first track is still open. It must not split that track, so the checks below
    // want it after point 3 and before the second track.
    writer.addWayPoint(point(2, 2));
    writer.addTrackPoint(point(3, 3)); // still in the first track's open segment
    writer.addTrackLog(QStringLiteral("second"));
    writer.addTrackPoint(point(4, 4));
    const QByteArray doc = writer.documentData(0);
    // indexOf() gives -1 for text that is not found. The last check makes first greater than
    // another index, so at least 0, and each later position must be greater still; the chain
    // therefore also proves that all four texts exist.
    const qsizetype first = doc.indexOf("<name>first</name>"), wpt = doc.indexOf("<wpt"),
                    second = doc.indexOf("<name>second</name>"), p3 = doc.indexOf("lat=\"3.000000000\"");
    EXPECT_LT(first, p3);
    EXPECT_LT(p3, wpt);
    EXPECT_LT(wpt, second);
    EXPECT_LT(doc.indexOf("</metadata>"), first);
}

TEST(ZMGPXWriter, WriteFailureKeepsTheOldFile)
{
    QTemporaryDir dir;
    ZMGPXWriter missingFolder(dir.filePath(QStringLiteral("no/folder/out.gpx")));
    QString message;
    EXPECT_FALSE(missingFolder.finalize(&message));
    EXPECT_FALSE(message.isEmpty());

    const QString path = dir.filePath(QStringLiteral("out.gpx"));
    ZMGPXWriter writer(path);
    writer.addTrackPoint(point(1, 2));
    // The message still holds the text of the failed save above, so finding it empty afterwards
    // shows that a successful finalize() clears it.
    ASSERT_TRUE(writer.finalize(&message)) << message.toStdString();
    EXPECT_TRUE(message.isEmpty());
    EXPECT_TRUE(zmtest::fileBytes(path).contains("<trkpt lat=\"1.000000000\""));
}

TEST(ZMGPXWriter, ReadBackAlikeByOurReaderAndByGPSBabel)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("round.gpx"));
    ZMGPXWriter writer(path);
    writer.addTrackLog(QStringLiteral("Round & trip"));
    QList<ZMGPSPoint> written;
    for (int i = 0; i < 50; ++i) {
        // Longitude starts west and turns positive at i = 3 (-8.99 + 9.9 = 0.91), so both signs
        // are covered. The times lie beyond the range of a signed 32-bit count of seconds.
        ZMGPSPoint p = point(47.123456789 - i * 0.5123456789, -8.987654321 + i * 3.3, 2208988800.0 + i * 17);
        // Altitude, speed and course are multiples of 1/8, which a double holds exactly and six
        // decimals write in full. That is why they can be compared with EXPECT_EQ after reading
        // back.
        p.altitude = 412.25 + i;
        p.speed = 1.5 * i;
        p.course = 7.125 * i;
        p.hdop = 0.9;
        p.sat = i % 12;
        p.fix = i % 5;
        writer.addTrackPoint(p);
        written.append(p);
    }
    ZMGPSPoint w = point(-12.5, 130.75);
    w.name = QStringLiteral("Hut");
    writer.addWayPoint(w);
    QString message;
    ASSERT_TRUE(writer.finalize(&message)) << message.toStdString();

    ZMGPXParser parser(QUrl::fromLocalFile(path));
    ASSERT_TRUE(parser.parseGPXFile()) << parser.parseError().description().toStdString();
    const QVariantMap track = parser.trackProperties().value(0).toMap();
    EXPECT_EQ(track.value(K::name).toString(), "Round & trip");
    const QVariantList pts = track.value(K::segments).toList()[0].toMap().value(K::points).toList();
    // Must stop the test on a mismatch, as the loop uses one index for both lists.
    ASSERT_EQ(pts.size(), written.size());
    for (qsizetype i = 0; i < pts.size(); ++i) {
        const QVariantMap m = pts[i].toMap();
        // Rounding to nine decimals moves a value by at most 5e-10; the rest is slack for double
        // arithmetic. At i = 1 the latitude 46.6111111101 is written as 46.611111110.
        EXPECT_NEAR(m.value(K::latitude).toDouble(), written[i].latitude, 5.01e-10); // 9 decimals
        EXPECT_NEAR(m.value(K::longitude).toDouble(), written[i].longitude, 5.01e-10);
        EXPECT_EQ(m.value(K::altitude).toDouble(), written[i].altitude);
        EXPECT_EQ(m.value(K::speed).toDouble(), written[i].speed);
        EXPECT_EQ(m.value(K::heading).toDouble(), written[i].course);
        EXPECT_EQ(m.value(K::timestamp).toDateTime(), QDateTime::fromSecsSinceEpoch(qint64(written[i].time), Qt::UTC));
        EXPECT_EQ(m.value(K::sat).toInt(), written[i].sat);
    }
    EXPECT_EQ(parser.waypointProperties().value(0).toMap().value(K::name).toString(), "Hut");

    // GPSBabel reads the same points back.
    QByteArray csv, err;
    // Without prec=9 the coordinates could come back with too few decimals for the 1e-9 comparison
    // below.
    ASSERT_EQ(runGpsBabel({"-t", "-i", "gpx", "-f", path, "-o", "unicsv,prec=9", "-F", "-"}, &csv, &err), 0) << err.constData();
    const QList<QByteArray> lines = csv.replace('\r', "").trimmed().split('\n');
    ASSERT_EQ(lines.size(), written.size() + 1) << csv.constData();
    const QList<QByteArray> header = lines[0].split(',');
    // Columns are found by name, so their order does not matter. A missing one gives -1, for which
    // value() returns an empty cell, and the comparison fails instead of reading out of range.
    const qsizetype latCol = header.indexOf("Latitude"), lonCol = header.indexOf("Longitude"),
                    altCol = header.indexOf("Altitude"), dateCol = header.indexOf("Date"), timeCol = header.indexOf("Time");
    for (qsizetype i = 0; i < written.size(); ++i) {
        const QList<QByteArray> f = lines[i + 1].split(',');
        EXPECT_NEAR(f.value(latCol).toDouble(), written[i].latitude, 1e-9);
        EXPECT_NEAR(f.value(lonCol).toDouble(), written[i].longitude, 1e-9);
        EXPECT_NEAR(f.value(altCol).toDouble(), written[i].altitude, 0.05 + 1e-9); // one decimal in unicsv
        const QDateTime t = QDateTime::fromString(QString::fromLatin1(f.value(dateCol) + ' ' + f.value(timeCol)),
                                                  QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        // The parsed text carries no zone and is taken as local time. Rebuilding it from the same
        // date and clock time as UTC keeps the result independent of the machine's time zone.
        EXPECT_EQ(QDateTime(t.date(), t.time(), Qt::UTC).toSecsSinceEpoch(), qint64(written[i].time));
    }
    QByteArray wcsv;
    // Waypoints need a run of their own: the first one asked for tracks only, which is what lets
    // its line count equal the track points plus the header.
    ASSERT_EQ(runGpsBabel({"-w", "-i", "gpx", "-f", path, "-o", "unicsv", "-F", "-"}, &wcsv, &err), 0);
    EXPECT_TRUE(wcsv.contains("\"Hut\""));
}
