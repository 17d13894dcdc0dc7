// The GPX reader: the track, segment, point and waypoint dictionaries, value keys, time reading,
// the Garmin extensions, real files from other programs, and malformed input.
#include "tracks/ZMGPXParser.h"

#include "TestSupport.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/ZMDocument.h"
#include "model/ZMTrackPointKeys.h"
#include "platform/UserDefaults.h"
#include "platform/store/OnDemandValue.h"
#include "util/VKDataAdditions.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <cmath>

namespace K = ZMTrackPointKey;

namespace {

// Tests the GPX reader on small documents written to a temporary folder, on sample files, and by
// reaching one result along two routes. The first tests compare dictionaries value by value. Later
// ones load the dictionaries and the form prepared for the store into two segments and compare the
// stored bytes, or read a file whole and again in small pieces. The helpers between the tests
// carry these comparisons, and serialize results where NaN values would defeat a plain comparison.
const char *kGpx11Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
                         " xmlns:tpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v1\"\n"
                         " xmlns:tp2=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v2\">\n";

// Gives each case its own temporary folder. parse() writes to the same "t.gpx" each time, so a
// second call replaces the first document; parsers made earlier are still usable because their
// results were read before parse() returned. A test that parses the path again must do so before
// writing anything else.
class GPXFixture : public ::testing::Test
{
protected:
    // The QFile closes when the function returns, which flushes the bytes before the caller opens
    // the path for reading.
    QString write(const QByteArray &content, const QString &name = QStringLiteral("t.gpx"))
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    // Parses a GPX 1.1 body (the part inside <gpx>).
    std::unique_ptr<ZMGPXParser> parseBody(const QByteArray &body, bool expectOk = true)
    {
        return parse(QByteArray(kGpx11Head) + body + "\n</gpx>\n", expectOk);
    }
    // Hands back the parser after a failed parse too, so a test can look at the error and at what
    // was read before it. `expectOk` is checked with EXPECT, so a wrong outcome is reported and
    // the test goes on.
    std::unique_ptr<ZMGPXParser> parse(const QByteArray &gpx, bool expectOk = true)
    {
        auto parser = std::make_unique<ZMGPXParser>(QUrl::fromLocalFile(write(gpx)));
        EXPECT_EQ(parser->parseGPXFile(), expectOk) << parser->parseError().description().toStdString();
        return parser;
    }
    // QList::value() gives an empty variant for an index out of range, so a missing track turns
    // into an empty map and fails the checks on it instead of crashing. points() relies on the
    // same at each level.
    static QVariantMap track(const ZMGPXParser &p, int i) { return p.trackProperties().value(i).toMap(); }
    static QVariantList points(const QVariantMap &track, int segment = 0)
    {
        return track.value(K::segments).toList().value(segment).toMap().value(K::points).toList();
    }
    // The text needs its "Z" or offset; without one Qt would read it as local time and the
    // expectation would change with the machine.
    static QDateTime utc(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

    // The setting lives in the process-wide defaults, and TimesWithAndWithoutZone changes it.
    // Removing it here also covers a case that a failed ASSERT ended early.
    void TearDown() override { UserDefaults::standard()->removeObjectForKey(QStringLiteral("gpxParserAssumeUTC")); }

    QTemporaryDir m_dir;
};

} // namespace

// A segment's points are sorted by whether they have a time. Points 1 and 3 go to "Run" and points
// 2 and 4 to "Run.1", each part keeping document order.
TEST_F(GPXFixture, MixedTimedAndUntimedSegmentSplitsIntoTwoTracks)
{
    auto p = parseBody("<trk><name>Run</name><trkseg>"
                       "<trkpt lat='1' lon='2'><time>2021-06-01T10:00:00Z</time></trkpt>"
                       "<trkpt lat='3' lon='4'/>"
                       "<trkpt lat='5' lon='6'><time>2021-06-01T10:05:00Z</time></trkpt>"
                       "<trkpt lat='7' lon='8'/>"
                       "</trkseg></trk>");
    ASSERT_EQ(p->trackProperties().size(), 2);
    const QVariantMap timed = track(*p, 0), untimed = track(*p, 1);
    EXPECT_EQ(timed.value(K::name).toString(), "Run");
    EXPECT_EQ(timed.value(K::beginDate).toDateTime(), utc("2021-06-01T10:00:00Z"));
    EXPECT_EQ(timed.value(K::endDate).toDateTime(), utc("2021-06-01T10:05:00Z"));
    ASSERT_EQ(points(timed).size(), 2);
    // Latitude 5 is the third point of the document: the untimed point before it has moved to the
    // other track.
    EXPECT_EQ(points(timed)[1].toMap().value(K::latitude).toDouble(), 5);
    const QVariantMap timedSegment = timed.value(K::segments).toList()[0].toMap();
    EXPECT_EQ(timedSegment.value(K::beginDate).toDateTime(), utc("2021-06-01T10:00:00Z"));

    EXPECT_EQ(untimed.value(K::name).toString(), "Run.1");
    EXPECT_FALSE(untimed.contains(K::beginDate));
    EXPECT_FALSE(untimed.contains(K::endDate));
    ASSERT_EQ(points(untimed).size(), 2);
    EXPECT_EQ(points(untimed)[0].toMap().value(K::latitude).toDouble(), 3);
    EXPECT_EQ(points(untimed)[1].toMap().value(K::latitude).toDouble(), 7);
    // The untimed segment holds nothing but its points, so a reader of these dictionaries must
    // cope with segments that have no dates.
    EXPECT_EQ(untimed.value(K::segments).toList()[0].toMap().keys(), QStringList{K::points});
}

TEST_F(GPXFixture, TrackShapes)
{
    // Only untimed points: one track under its own name, no dates; unnamed stays unnamed.
    auto p = parseBody("<trk><name>Walk</name><trkseg><trkpt lat='1' lon='2'/></trkseg></trk>"
                       "<trk><trkseg><trkpt lat='1' lon='2'/></trkseg></trk>"
                       // No segment: no track. Segments without valid points: a track of empty segments.
                       "<trk><name>Nothing</name></trk>"
                       "<trk><name>Empty</name><trkseg><trkpt lat='1'/></trkseg><trkseg/></trk>"
                       // Timed and untimed segments of one track.
                       "<trk><name>Two</name><trkseg><trkpt lat='1' lon='2'><time>2020-01-01T00:00:00Z</time></trkpt>"
                       "</trkseg><trkseg><trkpt lat='1' lon='2'/></trkseg></trk>"
                       // Unnamed mixed track: both parts unnamed.
                       "<trk><trkseg><trkpt lat='1' lon='2'><time>2020-01-01T00:00:00Z</time></trkpt>"
                       "<trkpt lat='1' lon='2'/></trkseg></trk>");
    const QVariantList tracks = p->trackProperties();
    // Six <trk> elements give seven tracks: one each for "Walk", the unnamed one and "Empty", none
    // for "Nothing", and two each for "Two" and the unnamed mixed track.
    ASSERT_EQ(tracks.size(), 7);
    EXPECT_EQ(tracks[0].toMap().value(K::name).toString(), "Walk");
    EXPECT_FALSE(tracks[0].toMap().contains(K::beginDate));
    EXPECT_FALSE(tracks[1].toMap().contains(K::name));
    EXPECT_EQ(tracks[2].toMap().value(K::name).toString(), "Empty");
    EXPECT_EQ(tracks[2].toMap().value(K::segments).toList().size(), 2);
    // The point had no longitude and was dropped, but its segment stays in the list, as does the
    // <trkseg/> after it.
    EXPECT_TRUE(points(tracks[2].toMap(), 0).isEmpty());
    EXPECT_FALSE(tracks[2].toMap().contains(K::beginDate));
    EXPECT_EQ(tracks[3].toMap().value(K::name).toString(), "Two");
    EXPECT_EQ(tracks[4].toMap().value(K::name).toString(), "Two.1");
    EXPECT_FALSE(tracks[5].toMap().contains(K::name));
    EXPECT_FALSE(tracks[6].toMap().contains(K::name));
    // Kept points are counted: one in "Walk", one in the unnamed track, two in "Two" and two in
    // the mixed track. The point dropped from "Empty" doesn't count.
    EXPECT_EQ(p->trackPointCount(), 6);
}

TEST_F(GPXFixture, PointValuesAndValueKeys)
{
    // The first point packs several tolerances together: a space before the latitude, element
    // names in capitals, a satellite count followed by a word, and a <pdop> that is no number. The
    // heart rate in the extension has no key of its own, which the size check further down shows.
    auto p = parseBody("<trk><trkseg>"
                       "<trkpt lat=' 47.5' lon='8.25'><ELE>1520.5</ELE><Time>2021-06-01T10:00:00.250Z</Time>"
                       "<course>90.5</course><speed>3.25</speed><fix>3d</fix><sat>7 sats</sat>"
                       "<hdop>1.5</hdop><vdop>2.5</vdop><pdop>x</pdop><name>A &amp; B</name><desc>d</desc><cmt>c</cmt>"
                       "<extensions><tpx:TrackPointExtension><tpx:atemp>21.5</tpx:atemp><tpx:wtemp>14</tpx:wtemp>"
                       "<tpx:depth>3.5</tpx:depth><tpx:hr>120</tpx:hr></tpx:TrackPointExtension>"
                       "<tpx:TrackPointExtension><tpx:wtemp>99</tpx:wtemp></tpx:TrackPointExtension></extensions>"
                       "</trkpt>"
                       // No lon: dropped, but its elevation still counts as a value key.
                       "<trkpt lat='1'><ele>5</ele></trkpt>"
                       // A coordinate that is no number: dropped as well.
                       "<trkpt lat='abc' lon='2'/>"
                       "</trkseg></trk>");
    ASSERT_EQ(p->trackProperties().size(), 1);
    const QVariantList pts = points(track(*p, 0));
    ASSERT_EQ(pts.size(), 1);
    const QVariantMap pt = pts[0].toMap();
    EXPECT_EQ(pt.value(K::latitude).toDouble(), 47.5);
    EXPECT_EQ(pt.value(K::longitude).toDouble(), 8.25);
    EXPECT_EQ(pt.value(K::altitude).toDouble(), 1520.5);
    EXPECT_EQ(pt.value(K::timestamp).toDateTime(), utc("2021-06-01T10:00:00.250Z"));
    EXPECT_EQ(pt.value(K::heading).toDouble(), 90.5);
    EXPECT_EQ(pt.value(K::speed).toDouble(), 3.25);
    EXPECT_EQ(pt.value(K::fix).toString(), "3d");
    EXPECT_EQ(pt.value(K::sat).toInt(), 7);
    EXPECT_EQ(pt.value(K::hdop).toDouble(), 1.5);
    EXPECT_EQ(pt.value(K::vdop).toDouble(), 2.5);
    // A number that doesn't read is stored as NaN and its key stays. NaN is unequal to itself, so
    // isnan() is needed here.
    EXPECT_TRUE(std::isnan(pt.value(K::pdop).toDouble()));
    EXPECT_EQ(pt.value(K::name).toString(), "A & B");
    EXPECT_EQ(pt.value(K::desc).toString(), "d");
    EXPECT_EQ(pt.value(K::cmt).toString(), "c");
    EXPECT_EQ(pt.value(K::ambientTemperature).toDouble(), 21.5);
    EXPECT_EQ(pt.value(K::waterTemperature).toDouble(), 14); // the first extension's value wins
    EXPECT_EQ(pt.value(K::waterDepth).toDouble(), 3.5);
    // Fourteen values come from the point's attributes and child elements and three from the
    // extension. A key added for <tpx:hr>, or for the second extension, would change the count.
    EXPECT_EQ(pt.size(), 17);
    // The value keys cover position, altitude, heading, speed, temperatures and depth. Time, fix,
    // satellites, the precision values and the texts are stored on the point but are not listed
    // among them.
    EXPECT_EQ(p->trackValueKeys(), (QSet<QString>{K::latitude, K::longitude, K::altitude, K::heading, K::speed,
                                                  K::ambientTemperature, K::waterTemperature, K::waterDepth}));
}

TEST_F(GPXFixture, ExtensionsOnlyInTheGarminNamespaces)
{
    // The prefixes tpx and tp2 are bound in kGpx11Head. The third prefix is bound on the element
    // itself to a foreign address, so the same local names must be told apart by namespace.
    auto p = parseBody("<trk><trkseg>"
                       // Version 2: its own course and speed set heading and speed directly.
                       "<trkpt lat='1' lon='2'><extensions><tp2:TrackPointExtension><tp2:atemp>5</tp2:atemp>"
                       "<tp2:course>45</tp2:course><tp2:speed>2</tp2:speed></tp2:TrackPointExtension></extensions></trkpt>"
                       // Another namespace: ignored.
                       "<trkpt lat='1' lon='2'><extensions><x:TrackPointExtension xmlns:x='urn:other'>"
                       "<x:atemp>7</x:atemp></x:TrackPointExtension></extensions></trkpt>"
                       "</trkseg></trk>"
                       // In a waypoint the values are dropped but their keys count.
                       "<wpt lat='1' lon='2'><extensions><tpx:TrackPointExtension><tpx:depth>9</tpx:depth>"
                       "</tpx:TrackPointExtension></extensions></wpt>");
    const QVariantList pts = points(track(*p, 0));
    // Ignoring a foreign extension doesn't drop the point that carries it.
    ASSERT_EQ(pts.size(), 2);
    EXPECT_EQ(pts[0].toMap().value(K::ambientTemperature).toDouble(), 5);
    EXPECT_EQ(pts[0].toMap().value(K::heading).toDouble(), 45);
    EXPECT_EQ(pts[0].toMap().value(K::speed).toDouble(), 2);
    EXPECT_FALSE(pts[1].toMap().contains(K::ambientTemperature));
    ASSERT_EQ(p->waypointProperties().size(), 1);
    EXPECT_FALSE(p->waypointProperties()[0].toMap().contains(K::waterDepth));
    // The key set can name a value that no point holds: here the depth was met in a waypoint,
    // whose own dictionary doesn't keep it.
    EXPECT_TRUE(p->trackValueKeys().contains(K::waterDepth));
    EXPECT_TRUE(p->trackValueKeys().contains(K::ambientTemperature));
}

TEST_F(GPXFixture, WaypointNames)
{
    auto p = parseBody("<wpt lat='1' lon='2'><name>Hut</name><desc>Closed</desc><cmt>ignored</cmt><ele>10</ele></wpt>"
                       "<wpt lat='1' lon='2'><cmt>Spring</cmt></wpt>"
                       "<wpt lat='1' lon='2'><name>Peak</name></wpt>"
                       "<wpt lat='1' lon='2'><name>Cave</name><cmt>Dark</cmt></wpt>"
                       "<wpt lat='1'><name>Lost</name></wpt>");
    const QVariantList w = p->waypointProperties();
    // Five waypoints are given and four come out, the one without a longitude being dropped.
    ASSERT_EQ(w.size(), 4);
    // The description is joined to the name with a comma and is preferred to the comment, which is
    // used when there is no description, as with "Cave, Dark". The base name keeps the <name> text
    // by itself.
    EXPECT_EQ(w[0].toMap().value(K::name).toString(), "Hut, Closed");
    EXPECT_EQ(w[0].toMap().value(K::baseName).toString(), "Hut");
    EXPECT_EQ(w[0].toMap().value(K::altitude).toDouble(), 10);
    EXPECT_EQ(w[1].toMap().value(K::name).toString(), "Spring");
    // A comment standing in for a missing name gives a display name but no base name.
    EXPECT_FALSE(w[1].toMap().contains(K::baseName));
    EXPECT_EQ(w[2].toMap().value(K::name).toString(), "Peak");
    EXPECT_EQ(w[3].toMap().value(K::name).toString(), "Cave, Dark");
    // A waypoint's elevation counts; its coordinates do not.
    EXPECT_EQ(p->trackValueKeys(), QSet<QString>{K::altitude});
    EXPECT_TRUE(p->trackProperties().isEmpty());
}

TEST_F(GPXFixture, TimesWithAndWithoutZone)
{
    const QByteArray body = "<trk><trkseg>"
                            "<trkpt lat='1' lon='2'><time>2021-06-01T10:00:00</time></trkpt>"
                            "<trkpt lat='1' lon='2'><time>2021-06-01T10:00:00+02:00</time></trkpt>"
                            "<trkpt lat='1' lon='2'><time>Jun 01, 2021 3:04:05 PM</time></trkpt>"
                            "<trkpt lat='1' lon='2'><time>\n  2021-06-01T10:00:00.5Z \n</time></trkpt>"
                            "<trkpt lat='1' lon='2'><time>yesterday</time></trkpt>"
                            "</trkseg></trk>";
    // TZ belongs to the whole process, so its value is kept before the test moves to Berlin, a
    // zone that is two hours ahead of UTC in June. In a zone equal to UTC the two settings would
    // give the same result.
    const QByteArray oldTZ = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    // The setting is stored before the parser is made. An ASSERT in here leaves the lambda alone,
    // so the code after both calls still runs.
    auto check = [&](bool assumeUTC) {
        UserDefaults::standard()->setValue(QStringLiteral("gpxParserAssumeUTC"), assumeUTC);
        auto p = parseBody(body);
        const QVariantList tracks = p->trackProperties();
        ASSERT_EQ(tracks.size(), 2); // the unreadable time leaves its point untimed
        const QVariantList pts = points(tracks[0].toMap());
        ASSERT_EQ(pts.size(), 4);
        // A time without a zone is the one case the setting changes: 10:00:00 is taken as it
        // stands, or as Berlin summer time, which is 08:00:00 UTC.
        EXPECT_EQ(pts[0].toMap().value(K::timestamp).toDateTime(),
                  assumeUTC ? utc("2021-06-01T10:00:00Z") : utc("2021-06-01T08:00:00Z"));
        // An explicit offset overrides the setting: 10:00:00+02:00 is 08:00:00 UTC in both runs.
        EXPECT_EQ(pts[1].toMap().value(K::timestamp).toDateTime(), utc("2021-06-01T08:00:00Z"));
        // The month-name form has no zone either, yet it is read as UTC in both runs: 3:04:05 PM
        // gives 15:04:05Z.
        EXPECT_EQ(pts[2].toMap().value(K::timestamp).toDateTime(), utc("2021-06-01T15:04:05Z"));
        EXPECT_EQ(pts[3].toMap().value(K::timestamp).toDateTime(), utc("2021-06-01T10:00:00.500Z"));
        EXPECT_FALSE(points(tracks[1].toMap())[0].toMap().contains(K::timestamp));
    };
    check(true);
    check(false);
    qputenv("TZ", oldTZ);
}

TEST_F(GPXFixture, Gpx10AndGpx11ReadAlike)
{
    const QByteArray body = "<wpt lat='1.5' lon='2.5'><name>W</name></wpt>"
                            "<trk><name>T</name><trkseg><trkpt lat='47.5' lon='8.25'><ele>412</ele>"
                            "<time>2021-06-01T10:00:00Z</time><speed>1</speed><course>2</course></trkpt></trkseg></trk>";
    auto p11 = parseBody(body);
    auto p10 = parse("<?xml version='1.0'?><gpx version='1.0' xmlns='http://www.topografix.com/GPX/1/0'>" + body + "</gpx>");
    // The root element here has neither a version nor a namespace, so the GPX elements must be
    // recognised without one.
    auto pNone = parse("<gpx>" + body + "</gpx>");
    EXPECT_EQ(p11->trackProperties(), p10->trackProperties());
    EXPECT_EQ(p11->waypointProperties(), p10->waypointProperties());
    EXPECT_EQ(p11->trackValueKeys(), p10->trackValueKeys());
    EXPECT_EQ(p11->trackProperties(), pNone->trackProperties());
}

TEST_F(GPXFixture, DecimalsIgnoreTheUserLocale)
{
    const QLocale old;
    // In German a comma marks decimals and a point groups thousands, so a reader that used the
    // default locale would take "47,5" as 47.5 and misread "1520.5".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto p = parseBody("<trk><trkseg><trkpt lat='47,5' lon='8.25'/><trkpt lat='1' lon='2'><ele>1520.5</ele></trkpt>"
                       "</trkseg></trk>");
    // Put back before the first ASSERT, which could otherwise leave the test with the German
    // locale still set for later ones.
    QLocale::setDefault(old);
    const QVariantList pts = points(track(*p, 0));
    ASSERT_EQ(pts.size(), 2);
    EXPECT_EQ(pts[0].toMap().value(K::latitude).toDouble(), 47); // the number the text begins with
    EXPECT_EQ(pts[1].toMap().value(K::altitude).toDouble(), 1520.5);
}

TEST_F(GPXFixture, CdataAndOddStructureFollowTheTextRule)
{
    // Text after a child element and CDATA sections are not part of an element's text; a time in a
    // segment outside a point is ignored.
    auto p = parseBody("<trk><name>T<b/>tail</name><trkseg><time>2020-01-01T00:00:00Z</time>"
                       "<trkpt lat='1' lon='2'><name><![CDATA[hidden]]></name></trkpt></trkseg></trk>");
    const QVariantMap t = track(*p, 0);
    // The "T" before the child element doesn't become the name either: the track ends up without
    // the key, not with an empty or partial name.
    EXPECT_FALSE(t.contains(K::name));
    EXPECT_FALSE(t.contains(K::beginDate));
    EXPECT_EQ(points(t)[0].toMap().value(K::name).toString(), "");
}

TEST_F(GPXFixture, NotAFileURLLeavesEarlierResults)
{
    ZMGPXParser parser(QUrl(QStringLiteral("https://example.com/a.gpx")));
    EXPECT_FALSE(parser.parseGPXFile());
    EXPECT_TRUE(parser.trackProperties().isEmpty());
}

TEST_F(GPXFixture, MalformedFilesFailWithAnErrorAndKeepWhatWasRead)
{
    // The <trkpt> is still open when </trkseg> arrives, so the error comes after the waypoint has
    // been completed. That waypoint must still be there once the parse has failed.
    auto p = parse(QByteArray(kGpx11Head) + "<wpt lat='1' lon='2'><name>ok</name></wpt><trk><trkseg><trkpt lat='1' lon='2'>"
                                            "</trkseg></trk></gpx>",
                   false);
    EXPECT_FALSE(p->parseError().isNull());
    // The test depends on this word in the error message; rewording the parser's text breaks it.
    EXPECT_TRUE(p->parseError().message().contains("Mismatched")) << p->parseError().message().toStdString();
    EXPECT_EQ(p->waypointProperties().size(), 1);

    const QByteArray cases[] = {
        QByteArray(),                                             // empty file
        "<gpx><trk>",                                             // truncated
        "not xml at all",                                         // text
        QByteArray(kGpx11Head) + "<wpt lat='1' lon='2'>&lol;</wpt></gpx>", // undeclared entity
    };
    for (const QByteArray &gpx : cases) {
        auto bad = parse(gpx, false);
        EXPECT_FALSE(bad->parseError().isNull()) << gpx.constData();
    }
    // A file that can't be opened must set an error as well, so callers can report it in the same
    // way as malformed content.
    ZMGPXParser missing(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("missing.gpx"))));
    EXPECT_FALSE(missing.parseGPXFile());
    EXPECT_FALSE(missing.parseError().isNull());
}

TEST_F(GPXFixture, SecondParseStartsFresh)
{
    const QString path = write(QByteArray(kGpx11Head) + "<wpt lat='1' lon='2'/></gpx>");
    ZMGPXParser parser(QUrl::fromLocalFile(path));
    ASSERT_TRUE(parser.parseGPXFile());
    ASSERT_TRUE(parser.parseGPXFile());
    // If the second parse added to the first one's list there would be two waypoints.
    EXPECT_EQ(parser.waypointProperties().size(), 1);
}

// Real files written by other programs (shared test data).
TEST(GPXRealFiles, ReadAsTheirWritersMeantThem)
{
    // One row for each sample, checked against the first segment of its first track. `points` 0
    // and a null `lastTime` mean that the value is not checked, not that it is zero or absent; the
    // Garmin Connect row uses both.
    struct Case {
        const char *file;
        int tracks;
        int points;
        int waypoints;
        const char *firstTime;
        double firstLat, firstLon;
        const char *lastTime;
        QSet<QString> valueKeys;
    } const cases[] = {
        {"garminconnect.gpx", 1, 0, 0, "2023-01-16T18:02:26.000Z", 40.18894976936280727386474609375,
         -105.178360976278781890869140625, nullptr, {K::latitude, K::longitude, K::altitude, K::ambientTemperature}},
        {"gpx_garmin_extensions.gpx", 1, 8, 1, "2008-08-20T07:04:48Z", 51.506172, -0.035187, "2008-08-20T07:04:55Z",
         {K::latitude, K::longitude, K::altitude}},
        {"gpx_subsecond-sample.gpx", 1, 5, 0, "2011-07-02T17:47:25.200Z", 49.794688, 9.834015,
         "2011-07-02T17:47:26.000Z", {K::latitude, K::longitude, K::altitude, K::speed}},
        // ISO-8859-1, points in descending time order (kept in document order).
        {"exiftool-Geotag.gpx", 1, 9, 0, "2003-05-24T17:10:05Z", 43.641, -116.062231, "2003-05-24T17:09:04Z",
         {K::latitude, K::longitude, K::altitude}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ZMGPXParser parser(QUrl::fromLocalFile(zmtest::testDataPath(QStringLiteral("tracks/") + QLatin1String(c.file))));
        ASSERT_TRUE(parser.parseGPXFile()) << parser.parseError().description().toStdString();
        const QVariantList tracks = parser.trackProperties();
        ASSERT_EQ(tracks.size(), c.tracks);
        const QVariantList pts =
            tracks[0].toMap().value(K::segments).toList()[0].toMap().value(K::points).toList();
        if (c.points) {
            EXPECT_EQ(pts.size(), c.points);
        }
        const QVariantMap first = pts.first().toMap();
        EXPECT_EQ(first.value(K::timestamp).toDateTime(),
                  QDateTime::fromString(QString::fromLatin1(c.firstTime), Qt::ISODateWithMs));
        // Exact equality is meant: the reader has to turn the decimal text into the same double
        // that the compiler makes of the literal, so a parser that is off in the last bit fails.
        EXPECT_EQ(first.value(K::latitude).toDouble(), c.firstLat);
        EXPECT_EQ(first.value(K::longitude).toDouble(), c.firstLon);
        if (c.lastTime) {
            EXPECT_EQ(pts.last().toMap().value(K::timestamp).toDateTime(),
                      QDateTime::fromString(QString::fromLatin1(c.lastTime), Qt::ISODateWithMs));
        }
        EXPECT_EQ(parser.waypointProperties().size(), c.waypoints);
        EXPECT_EQ(parser.trackValueKeys(), c.valueKeys);
    }
    // The descending track's dates span its earliest and latest point.
    ZMGPXParser geotag(QUrl::fromLocalFile(zmtest::testDataPath(QStringLiteral("tracks/exiftool-Geotag.gpx"))));
    ASSERT_TRUE(geotag.parseGPXFile());
    // Its points run from 17:10:05 down to 17:09:04, so taking the dates from the first and last
    // point would swap begin and end.
    const QVariantMap t = geotag.trackProperties()[0].toMap();
    EXPECT_EQ(t.value(K::name).toString(), "TESTTRK");
    EXPECT_EQ(t.value(K::beginDate).toDateTime(), QDateTime::fromString("2003-05-24T17:09:04Z", Qt::ISODate));
    EXPECT_EQ(t.value(K::endDate).toDateTime(), QDateTime::fromString("2003-05-24T17:10:05Z", Qt::ISODate));
    // Garmin's waypoint with name, comment and description.
    ZMGPXParser garmin(QUrl::fromLocalFile(zmtest::testDataPath(QStringLiteral("tracks/gpx_garmin_extensions.gpx"))));
    ASSERT_TRUE(garmin.parseGPXFile());
    EXPECT_EQ(garmin.waypointProperties()[0].toMap().value(K::name).toString(), "LAP001, LAP001");
    // The name looks like a time but is plain text from the file, one second before the first
    // point's 07:04:48.
    EXPECT_EQ(garmin.trackProperties()[0].toMap().value(K::name).toString(), "2008-08-20T07:04:47Z");
}

TEST_F(GPXFixture, HugeUnclosedTagIsRefusedWithBoundedMemory)
{
    // 80 MB of attribute value that never closes: refused once the tag passes the 64 MB limit,
    // instead of being held whole (or, in a file of hundreds of MB, until memory runs out).
    const QString path = m_dir.filePath(QStringLiteral("huge.gpx"));
    {
        // The inner braces close the file, so all of it is on disk before the parser opens it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<gpx><wpt lat='1' lon='");
        // One block is 1 MiB of digits. Written 80 times it takes the open attribute well past the
        // limit, while the test itself holds a single block.
        const QByteArray block(1 << 20, '7');
        for (int i = 0; i < 80; ++i)
            f.write(block);
    }
    ZMGPXParser parser(QUrl::fromLocalFile(path));
    EXPECT_FALSE(parser.parseGPXFile());
    // The tag never closes, so the parse would fail at the end of the file in any case. The
    // message is what shows that the limit stopped it.
    EXPECT_TRUE(parser.parseError().message().contains("larger than 64 MB")) << parser.parseError().message().toStdString();
}

namespace {

// The tracks of trackPropertiesForStore() with each segment's decoded points as their point
// dictionaries, which can be compared bit for bit (serialized()).
QVariantList comparable(QVariantList tracks)
{
    // Lists and maps come out of a QVariant as copies, so each changed level has to be put back:
    // the segment into its list, the list into the track, and the track into the result. A segment
    // without decoded points passes through unchanged.
    for (QVariant &track : tracks) {
        QVariantMap map = track.toMap();
        QVariantList segments = map.value(K::segments).toList();
        for (QVariant &segment : segments) {
            QVariantMap s = segment.toMap();
            if (s.contains(TrackSegment::decodedPointsKey()))
                s.insert(TrackSegment::decodedPointsKey(), s.value(TrackSegment::decodedPointsKey()).value<ZMTrackPoints>().toList());
            segment = s;
        }
        map.insert(K::segments, segments);
        track = map;
    }
    return tracks;
}

// QVariantMap keeps its keys sorted, so equal maps give equal bytes whatever order they were
// filled in. Comparing with == would fail on equal results that hold a NaN, such as an elevation
// of "abc".
QByteArray serialized(const QVariant &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << value; // bit for bit: NaN values and times compare as written
    EXPECT_EQ(stream.status(), QDataStream::Ok);
    return bytes;
}

// Each segment of trackPropertiesForStore() gives a segment the very bytes that the same segment of
// trackProperties() gives it through its point dictionaries, and the points decoded from them;
// the other keys are the same.
void expectStoredFormMatchesDictionaries(const ZMGPXParser &parser, int fallbackSegments = 0)
{
    // Segments are managed objects and need a context, so a document is set up just for this
    // comparison and goes away with the function.
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    ManagedObjectContext *context = document.managedObjectContext();
    const QVariantList plain = parser.trackProperties();
    const QVariantList stored = parser.trackPropertiesForStore();
    ASSERT_EQ(stored.size(), plain.size());
    int fallbacks = 0;
    for (qsizetype t = 0; t < plain.size(); ++t) {
        QVariantMap plainTrack = plain[t].toMap(), storedTrack = stored[t].toMap();
        // take() removes the segments from both maps, so what remains, such as the name and dates,
        // can be compared as a whole. The segments differ in form and are compared one by one
        // below.
        const QVariantList plainSegments = plainTrack.take(K::segments).toList();
        const QVariantList storedSegments = storedTrack.take(K::segments).toList();
        EXPECT_EQ(storedTrack, plainTrack);
        ASSERT_EQ(storedSegments.size(), plainSegments.size());
        for (qsizetype i = 0; i < plainSegments.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "track " << t << " segment " << i);
            QVariantMap plainSegment = plainSegments[i].toMap(), storedSegment = storedSegments[i].toMap();
            // Two segments under one new log are loaded from the same source segment, one through
            // the point dictionaries and one through the stored form. Whatever differs between
            // them comes from the route taken.
            TrackLog *log = TrackLog::insertInManagedObjectContext(context);
            TrackSegment *fromDictionaries = TrackSegment::createWithParentTrack(log);
            TrackSegment *fromStoredForm = TrackSegment::createWithParentTrack(log);
            fromDictionaries->loadTrackSegmentProperties(plainSegment);
            fromStoredForm->loadTrackSegmentProperties(storedSegment);
            // This reads the stored form's bytes, so the OnDemandValue check at the end of the
            // loop also shows that reading them doesn't replace what makes them.
            EXPECT_EQ(fromStoredForm->trackPointArray(), fromDictionaries->trackPointArray());
            // A stored segment may still carry point dictionaries instead of decoded points. That
            // is accepted here only where the dictionaries give no bytes, and each case is counted
            // for the check at the end.
            if (storedSegment.contains(K::points)) {
                ++fallbacks;
                EXPECT_TRUE(fromDictionaries->trackPointArray().isEmpty());
            } else {
                // The decoded points are taken out, and the point dictionaries are removed from
                // the plain map below, so that the remaining keys of both maps can be compared
                // directly.
                const QVariant decoded = storedSegment.take(TrackSegment::decodedPointsKey());
                ASSERT_EQ(decoded.userType(), qMetaTypeId<ZMTrackPoints>());
                EXPECT_FALSE(storedSegment.contains(TrackSegmentAttributes::trackPointArray()));
                plainSegment.remove(K::points);
                EXPECT_EQ(storedSegment, plainSegment);
                // The segment holds the points themselves, as they are decoded from the bytes.
                const std::optional<ZMTrackPoints> fromBytes = ZMTrackPoints::fromStoredData(fromDictionaries->trackPointArray());
                ASSERT_TRUE(fromBytes);
                // Both the points handed over and the ones the segment returns are held against a
                // decoding of the bytes made from the dictionaries, so neither is compared merely
                // with itself.
                EXPECT_EQ(serialized(decoded.value<ZMTrackPoints>().toList()), serialized(fromBytes->toList()));
                EXPECT_EQ(serialized(fromStoredForm->trackPoints().toList()), serialized(fromBytes->toList()));
                EXPECT_EQ(fromStoredForm->points().size(), plainSegments[i].toMap().value(K::points).toList().size());
                // Made when read: the segment keeps what makes them, not the bytes.
                EXPECT_TRUE(OnDemandValue::holds(fromStoredForm->storedAttributeValueAt(TrackSegment::trackPointArray_Index)));
            }
        }
    }
    // The callers leave `fallbackSegments` at 0, so a segment that silently went back to point
    // dictionaries fails here even if its bytes agree.
    EXPECT_EQ(fallbacks, fallbackSegments);
}

// takeTrackPropertiesForStore() gives what trackPropertiesForStore() gives, and leaves no tracks.
void expectTakenAsStored(const QString &path)
{
    // A parser of its own, since taking the tracks empties it and the caller's parser should keep
    // its results.
    ZMGPXParser parser(QUrl::fromLocalFile(path));
    ASSERT_TRUE(parser.parseGPXFile());
    const auto bits = [](const QVariantList &tracks) {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream << QVariant(comparable(tracks)); // bit for bit: NaN values and times compare as written
        return bytes;
    };
    // The copy has to be made before the take, after which trackPropertiesForStore() is empty.
    const QByteArray stored = bits(parser.trackPropertiesForStore());
    const qint64 pointCount = parser.trackPointCount();
    EXPECT_EQ(bits(parser.takeTrackPropertiesForStore()), stored);
    EXPECT_TRUE(parser.trackProperties().isEmpty());
    EXPECT_TRUE(parser.trackPropertiesForStore().isEmpty());
    // The count outlives the tracks, so it can still be reported after they have been handed on.
    EXPECT_EQ(parser.trackPointCount(), pointCount);
}

} // namespace

// Points out of time order (some at the same time), timeless ones, every kind of value, text
// that isn't ASCII, a number that doesn't read, a segment long enough for wider references, and a
// time beyond 2069, which a 32-bit store of seconds could not hold (stored as every other time).
TEST_F(GPXFixture, StoredPointsAreWhatASegmentStoresFromTheDictionaries)
{
    QByteArray body = R"(<trk><name>Mixed</name><trkseg>
<trkpt lat="47.5" lon="8.25"><ele>401.5</ele><time>2021-06-01T10:00:05Z</time><course>270</course><speed>3.5</speed>
 <fix>3d</fix><sat>7</sat><hdop>1.2</hdop><vdop>1.5</vdop><pdop>2</pdop><name>Brücke 𝄞</name><desc>über</desc><cmt>c</cmt>
 <extensions><tpx:TrackPointExtension><tpx:atemp>21.5</tpx:atemp><tpx:wtemp>14</tpx:wtemp><tpx:depth>3.25</tpx:depth></tpx:TrackPointExtension></extensions></trkpt>
<trkpt lat="47.4" lon="8.2"><ele>abc</ele><time>2021-06-01T10:00:01.250Z</time><fix>3d</fix><name>Brücke 𝄞</name></trkpt>
<trkpt lat="47.3" lon="8.1"><time>2021-06-01T10:00:05Z</time><sat>-1</sat></trkpt>
<trkpt lat="-47.3" lon="-170.1"><time>1999-12-31T23:59:59.999Z</time></trkpt>
</trkseg><trkseg>
<trkpt lat="1" lon="2"><name>timeless</name></trkpt><trkpt lat="3" lon="4"/>
</trkseg></trk>
<trk><name>Long</name><trkseg>
)";
    // Times are written backwards, from 05:06:40 for i = 400 down to 05:00:01 for i = 1, so the
    // whole segment has to be reversed for storing.
    for (int i = 400; i > 0; --i)
        body += QStringLiteral("<trkpt lat=\"%1\" lon=\"9\"><ele>%2</ele><time>2022-03-04T05:%3:%4Z</time></trkpt>\n")
                    .arg(45 + i * 1e-5, 0, 'f', 6).arg(i % 7).arg(i / 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'))
                    .toUtf8();
    body += R"(</trkseg></trk>
<trk><name>Far future</name><trkseg><trkpt lat="1" lon="1"><time>2100-01-01T00:00:00Z</time></trkpt></trkseg></trk>
)";
    const auto parser = parseBody(body);
    // The second segment of "Mixed" has no times at all and so becomes "Mixed.1".
    EXPECT_EQ(parser->trackProperties().size(), 4); // "Mixed", "Mixed.1", "Long", "Far future"
    expectStoredFormMatchesDictionaries(*parser);
    // Parses "t.gpx" a second time, which works because nothing has been written to it since
    // parseBody().
    expectTakenAsStored(parser->fileURL().toLocalFile());
}

// Segments long enough to be written in chunks on several threads: in time order and out of it
// (the same times several times over), with texts that repeat and one first met late, a key first
// met late, timeless points and an empty segment.
TEST_F(GPXFixture, LongSegmentsAreStoredInChunksAsFromTheDictionaries)
{
    // The base is 2021-06-01T10:00:00Z, so time(0) is that moment and time(39999) is 21:06:39 on
    // the same day.
    const auto time = [](int second) {
        return QDateTime::fromSecsSinceEpoch(1622541600 + second, Qt::UTC).toString(Qt::ISODate).toUtf8();
    };
    QByteArray body = "<trk><name>In order</name><trkseg>\n";
    for (int i = 0; i < 40000; ++i) {
        body += "<trkpt lat=\"" + QByteArray::number(47 + i * 1e-5, 'f', 6) + "\" lon=\"8.5\"><ele>"
            + QByteArray::number(i % 500) + "</ele><time>" + time(i) + "</time>";
        // Points 3, 5002 and so on up to 29997 have the fix "3d"; 34996 and 39995 have "dgps". The
        // second text therefore turns up first near the end, after the earlier chunks have met
        // only the first one.
        if (i % 4999 == 3)
            body += "<fix>" + QByteArray(i < 30000 ? "3d" : "dgps") + "</fix>";
        // The satellite key is missing from the first 35000 points, so a key table drawn up from
        // the start of the segment would lack it.
        if (i >= 35000)
            body += "<sat>" + QByteArray::number(i % 12) + "</sat>";
        body += "</trkpt>\n";
    }
    body += "</trkseg><trkseg></trkseg></trk>\n<trk><name>Out of order</name><trkseg>\n";
    for (int i = 0; i < 40000; ++i) {
        body += "<trkpt lat=\"" + QByteArray::number(-33 - i * 1e-5, 'f', 6) + "\" lon=\"151.2\">";
        // Points 5, 9006, 18007, 27008 and 36009 stay without a time and form "Out of order.1".
        // For the others the time goes 0, 7919, 15838, 23757, then back to 1665, and point i +
        // 30011 has the same time as point i, so the order among equal times is tested too.
        if (i % 9001 != 5)
            body += "<time>" + time((i * 7919) % 30011) + "</time>";
        // Six points get a name: "Ü 1", "Ü 2", "Ü 0", then the same three again, so texts repeat
        // at a distance of 21000 points.
        if (i % 7000 == 1)
            body += "<name>Ü " + QByteArray::number(i % 3) + "</name>";
        body += "</trkpt>\n";
    }
    body += "</trkseg></trk>\n";
    const auto parser = parseBody(body);
    // The empty segment makes no track of its own; it stays in "In order" as its second segment.
    EXPECT_EQ(parser->trackProperties().size(), 3); // "In order", "Out of order", "Out of order.1"
    expectStoredFormMatchesDictionaries(*parser);
    expectTakenAsStored(parser->fileURL().toLocalFile());
}

// A segment whose times go back only where one block of its points ends and the next begins
// (points of position and time take 28 bytes each; the blocks hold 1 KiB, 2 KiB, 4 KiB ...): each
// block is in order, the segment is not, and is stored sorted.
TEST_F(GPXFixture, TimesThatGoBackBetweenBlocksAreStoredInOrder)
{
    // At 28 bytes a point, 1 KiB holds 36 points, 2 KiB 73, 4 KiB 146, 8 KiB 292 and 16 KiB 585.
    // The sums are the indexes of the first point in each following block: 36, 109, 255, 547 and
    // 1132. If the size of a point or of the blocks changes, these numbers must change with it.
    const QList<int> blockEnds{36, 36 + 73, 36 + 73 + 146, 36 + 73 + 146 + 292, 36 + 73 + 146 + 292 + 585};
    QByteArray body = "<trk><name>Back</name><trkseg>\n";
    int second = 100000;
    for (int i = 0; i < 3000; ++i) {
        // Point 35 is at second 100036 and point 36 at 99036, and from there time rises again up
        // to the next block. A check for order made inside each block alone would take the segment
        // as sorted.
        second += blockEnds.contains(i) ? -1000 : 1;
        body += "<trkpt lat=\"" + QByteArray::number(47 + i * 1e-5, 'f', 6) + "\" lon=\"8.5\"><time>"
            + QDateTime::fromSecsSinceEpoch(1622541600 + second, Qt::UTC).toString(Qt::ISODate).toUtf8() + "</time></trkpt>\n";
    }
    body += "</trkseg></trk>\n";
    const auto parser = parseBody(body);
    expectStoredFormMatchesDictionaries(*parser);
    expectTakenAsStored(parser->fileURL().toLocalFile());
}

TEST(GPXRealFiles, StoredPointsAreWhatASegmentStoresFromTheDictionaries)
{
    const QDir folder(zmtest::testDataPath(QStringLiteral("tracks")));
    const QStringList files = folder.entryList({QStringLiteral("*.gpx")});
    // Without a minimum, an empty or misplaced folder would let the loop run zero times and the
    // test pass.
    ASSERT_GE(files.size(), 5);
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        ZMGPXParser parser(QUrl::fromLocalFile(folder.filePath(file)));
        ASSERT_TRUE(parser.parseGPXFile());
        expectStoredFormMatchesDictionaries(parser);
        expectTakenAsStored(folder.filePath(file));
    }
}

// Large files are read in pieces on several threads; small pieces make small files take that path.
// Every result must be what the file read on one thread gives.
namespace {

// After a parse that read the whole file, its sum is the file's, each byte counted once in order
// (whichever thread read it, a byte-order mark and a file turned into UTF-8 included): a copy made
// later is checked against it.
void expectSumOfTheFile(const ZMGPXParser &parser, const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    VKByteSum sum;
    // The reference is taken over the raw bytes on disk, in one go, before any decoding of the
    // text.
    sum.add(bytes.constData(), size_t(bytes.size()));
    EXPECT_EQ(parser.fileSum().length, sum.length);
    EXPECT_EQ(parser.fileSum().adler, sum.adler);
    // A zlib stream ends with the Adler-32 of its uncompressed bytes, so this ties the parser's
    // sum to the one that belongs to a compressed copy of the file.
    EXPECT_EQ(parser.fileSum().adler, vk_zlibStreamSum(vk_zlibDeflate(bytes), bytes.size()).adler);
}

// A plain point takes about 190 bytes, so the default sizes are a third of a point, about one
// point, and about five. Cuts thus fall inside tags, values and comments as well as between
// points.
void expectSameInPieces(const QString &path, std::initializer_list<qint64> pieceSizes = {61, 200, 1021})
{
    ZMGPXParser whole(QUrl::fromLocalFile(path));
    whole.setPieceSize(0);
    // A failed parse is a result to reproduce as well: the pieces must then fail with the same
    // description and the same partial tracks and waypoints. The sum is compared only after
    // success, since a failed parse need not have reached the end of the file.
    const bool ok = whole.parseGPXFile();
    if (ok)
        expectSumOfTheFile(whole, path);
    const QVariant tracks = whole.trackProperties(), waypoints = whole.waypointProperties();
    const QVariant stored = comparable(whole.trackPropertiesForStore());
    // A QSet has no defined order, so the keys are sorted on both sides before the lists are
    // compared.
    QStringList keys(whole.trackValueKeys().cbegin(), whole.trackValueKeys().cend());
    keys.sort();
    for (const qint64 pieceSize : pieceSizes) {
        SCOPED_TRACE(pieceSize);
        ZMGPXParser pieces(QUrl::fromLocalFile(path));
        pieces.setPieceSize(pieceSize);
        EXPECT_EQ(pieces.parseGPXFile(), ok);
        if (ok)
            expectSumOfTheFile(pieces, path);
        EXPECT_EQ(pieces.parseError().description(), whole.parseError().description());
        EXPECT_EQ(pieces.isGPXDocument(), whole.isGPXDocument());
        EXPECT_EQ(pieces.trackPointCount(), whole.trackPointCount());
        EXPECT_EQ(serialized(pieces.trackProperties()), serialized(tracks));
        EXPECT_EQ(serialized(pieces.waypointProperties()), serialized(waypoints));
        // trackPropertiesForStore() is compared separately, since its decoded points take a
        // different form from the dictionaries checked above.
        EXPECT_EQ(serialized(comparable(pieces.trackPropertiesForStore())), serialized(stored));
        QStringList pieceKeys(pieces.trackValueKeys().cbegin(), pieces.trackValueKeys().cend());
        pieceKeys.sort();
        EXPECT_EQ(pieceKeys, keys);
    }
}

// `count` track points, the i-th made by `point(i)`.
template<typename Point>
QByteArray manyPoints(int count, Point point)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += point(i);
    return out;
}

QByteArray plainPoint(int i)
{
    // The hour is fixed and the minutes wrap, so point 3600 is at 10:00:00 again. Up to 3600
    // points are in time order; longer runs jump back once every 3600 points.
    return QStringLiteral("<trkpt lat=\"%1\" lon=\"%2\"><ele>%3</ele><time>2021-06-01T10:%4:%5Z</time>"
                          "<extensions><tpx:TrackPointExtension><tpx:atemp>%6</tpx:atemp></tpx:TrackPointExtension>"
                          "</extensions></trkpt>\n")
        .arg(47 + i * 0.001).arg(8 + i * 0.002).arg(400 + i).arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(i % 60, 2, 10, QLatin1Char('0')).arg(15 + i % 7)
        .toUtf8();
}

} // namespace

TEST_F(GPXFixture, ReadInPiecesAsOnOneThread)
{
    const QByteArray head(kGpx11Head);
    const QByteArray plain = manyPoints(60, plainPoint);
    // Each row is one document whose text could mislead a reader that starts in the middle. Rows
    // that don't parse belong here too, since expectSameInPieces() compares the failures.
    struct Case {
        const char *what;
        QByteArray gpx;
    } const cases[] = {
        {"plain", head + "<trk><name>A</name><trkseg>\n" + plain + "</trkseg></trk></gpx>\n"},
        {"comments between points, one holding a point's start tag",
         head + "<trk><trkseg>" + manyPoints(40, [](int i) {
             // Two comments in three hold a complete point. A piece that begins inside such a
             // comment sees a valid start tag, but the point must not be added.
             return plainPoint(i) + (i % 3 ? QByteArray("<!-- <trkpt lat='9' lon='9'><ele>1</ele></trkpt> -->\n")
                                           : QByteArray("<!-- c -->"));
         }) + "</trkseg></trk></gpx>"},
        {"CDATA in and between points",
         head + "<trk><trkseg>" + manyPoints(40, [](int i) {
             // The start tags stand in CDATA both inside a name and between points, so finding
             // "<trkpt" in the bytes is not enough to know that a point starts there.
             return QStringLiteral("<trkpt lat='%1' lon='2'><name><![CDATA[<trkpt lat='1' lon='1'>]]>n%1</name></trkpt>"
                                   "<![CDATA[ <trkpt lat='3' lon='3'/> ]]>")
                 .arg(i).toUtf8();
         }) + "</trkseg></trk></gpx>"},
        {"references",
         head + "<trk><trkseg>" + manyPoints(40, [](int i) {
             // The references spell digits: "4&#x35;.7" is 45.7 and "&#56;.5" is 8.5. Coordinates
             // have to be resolved before they are read as numbers. The description resolves to
             // the text of a start tag, which must stay text.
             return QStringLiteral("<trkpt lat='4&#x35;.%1' lon=\"&#56;.5\"><name>a &amp; b &#x41; %1</name>"
                                   "<desc>&lt;trkpt&gt;</desc><cmt>c</cmt><fix>3d</fix><sat>%1</sat></trkpt>")
                 .arg(i).toUtf8();
         }) + "</trkseg></trk></gpx>"},
        {"prefixed GPX",
         "<?xml version='1.0'?><g:gpx version='1.1' xmlns:g='http://www.topografix.com/GPX/1/1'><g:trk><g:trkseg>"
             + manyPoints(40, [](int i) {
                   // The point's tag is "g:trkpt" here, so a search for the bare name would find
                   // no place to cut.
                   return QStringLiteral("<g:trkpt lat='%1' lon='2'><g:ele>%1</g:ele></g:trkpt>\n").arg(i).toUtf8();
               })
             + "</g:trkseg></g:trk></g:gpx>"},
        {"namespaces declared on points and extensions",
         head + "<trk><trkseg>" + manyPoints(40, [](int i) {
             // The prefix e is bound on each point, to v1 for odd i and v3 for even i, so a
             // binding kept from the point before would be wrong. The prefix tp2 comes from the
             // head, far from most pieces.
             return QStringLiteral("<trkpt lat='%1' lon='2' xmlns:e='http://www.garmin.com/xmlschemas/TrackPointExtension/v%2'>"
                                   "<extensions><e:TrackPointExtension><e:wtemp>%1</e:wtemp><e:depth>3</e:depth>"
                                   "</e:TrackPointExtension><tp2:TrackPointExtension><tp2:atemp>4</tp2:atemp>"
                                   "</tp2:TrackPointExtension><x:o xmlns:x='urn:x'><x:atemp>9</x:atemp></x:o></extensions>"
                                   "</trkpt>")
                 .arg(i).arg(i % 2 ? 1 : 3).toUtf8();
         }) + "</trkseg></trk></gpx>"},
        {"a namespace changed on the segment",
         head + "<trk><trkseg xmlns:tpx='urn:other'>" + plain + "</trkseg><trkseg>" + plain + "</trkseg></trk></gpx>"},
        {"CR LF line ends and a byte-order mark",
         "\xEF\xBB\xBF" + QByteArray(head + "<trk><trkseg>\r\n" + plain + "</trkseg></trk></gpx>").replace("\n", "\r\n")},
        {"tracks, segments, waypoints, timed and untimed points, processing instructions",
         head + "<wpt lat='1' lon='1'><name>w</name><desc>d</desc></wpt><trk><name>T</name><trkseg>" + plain
             + "<?pi x?><trkpt lat='1' lon='1'/>" + plain + "</trkseg><trkseg>" + plain
             + "<wpt lat='2' lon='2'/><TRKPT LAT='1' LON='1'/><trkpt lat='5' lon='5'><trkpt lat='6' lon='6'/></trkpt>"
             + plain + "</trkseg><extensions>" + plain + "</extensions></trk><trk><trkseg>"
             + manyPoints(30, [](int i) { return QStringLiteral("<trkpt lat='%1' lon='x'/><trkpt lat='%1' lon='1'/>").arg(i).toUtf8(); })
             + "</trkseg></trk><trk><trkseg>" + plain + "<trk><name>inner</name></trk>" + plain + "</trkseg></trk></gpx>"},
        {"UTF-16", [&] {
             // The byte-order mark announces little-endian text, and utf16() gives its units in
             // the machine's own order. The length 2 is passed for the mark, and the text's size
             // is doubled because it counts 16-bit units.
             const QString text = QString::fromUtf8(head + "<trk><trkseg>" + plain + "</trkseg></trk></gpx>");
             return QByteArray("\xFF\xFE", 2)
                 + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
         }()},
        {"ISO-8859-1",
         "<?xml version='1.0' encoding='ISO-8859-1'?><gpx><trk><trkseg>"
             + manyPoints(40, [](int i) { return QStringLiteral("<trkpt lat='%1' lon='2'><name>\xE9</name></trkpt>").arg(i).toLatin1(); })
             + "</trkseg></trk></gpx>"},
        {"truncated", (head + "<trk><trkseg>" + plain).left(head.size() + 3000)},
        {"mismatched tag in the middle", head + "<trk><trkseg>" + plain + "<trkpt lat='1' lon='1'></trkseg>" + plain
                                            + "</trkseg></trk></gpx>"},
        {"undefined entity in the middle", head + "<trk><trkseg>" + plain + "<trkpt lat='1' lon='1'><name>&x;</name></trkpt>"
                                              + plain + "</trkseg></trk></gpx>"},
        {"invalid byte in the middle", head + "<trk><trkseg>" + plain + "<trkpt lat='1' lon='1'><name>\xFF</name></trkpt>"
                                          + plain + "</trkseg></trk></gpx>"},
        {"a start tag in an attribute value", head + "<trk><trkseg>" + plain + "<trkpt lat='1' lon='1' n='<trkpt lat=\"2\">'/>"
                                                + plain + "</trkseg></trk></gpx>"},
        {"numbers that don't read", head + "<trk><trkseg>" + manyPoints(40, [](int i) {
             // Some numbers fail from the first character, while others such as "2e", "1,5" or
             // "7a" begin like a number. Both ways of reading must stop at the same place and
             // agree on which points to drop.
             return QStringLiteral("<trkpt lat='%1' lon='2e'><ele>x</ele><speed>1,5</speed><time>never</time></trkpt>"
                                   "<trkpt lat='%1a' lon='2'><ele>-</ele><course>.5</course></trkpt>")
                 .arg(i).toUtf8();
         }) + "</trkseg></trk></gpx>"},
        {"a DOCTYPE", "<!DOCTYPE gpx [<!ENTITY e 'x'>]>" + QByteArray(head).mid(QByteArray(head).indexOf("<gpx")) + "<trk><trkseg>"
                          + plain + "</trkseg></trk></gpx>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expectSameInPieces(write(c.gpx));
    }
}

// A segment whose points fill blocks of the largest size, read in pieces: the points taken from
// the pieces go into blocks the pieces gave back.
TEST_F(GPXFixture, LongSegmentReadInPiecesAsOnOneThread)
{
    // At about 190 bytes a point this makes over 11 MB, cut into pieces of 64 KiB and 256 KiB. The
    // default sizes would cut it into far more pieces, close to 190,000 of them at 61 bytes. The
    // times start over every 3600 points, so the segment is out of order as well.
    const QByteArray gpx = QByteArray(kGpx11Head) + "<trk><trkseg>\n" + manyPoints(60000, plainPoint) + "</trkseg></trk></gpx>\n";
    expectSameInPieces(write(gpx), {qint64(1) << 16, qint64(1) << 18});
}

TEST(GPXRealFiles, ReadInPiecesAsOnOneThread)
{
    const QDir folder(zmtest::testDataPath(QStringLiteral("tracks")));
    const QStringList files = folder.entryList({QStringLiteral("*.gpx")}, QDir::Files);
    // Keeps the test from passing without having compared a single file.
    ASSERT_FALSE(files.isEmpty());
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        expectSameInPieces(folder.filePath(file));
    }
}
