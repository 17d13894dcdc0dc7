// The UDDF dive-log reader: one log per dive with timed samples, site values, titles, time zones,
// re-reading in another zone, and files it refuses.
#include "tracks/ZMUDDFParser.h"

#include "TestSupport.h"
#include "model/ZMTrackPointKeys.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

namespace K = ZMTrackPointKey;

namespace {

// Runs ZMUDDFParser on a fixture and on small documents built in the tests, then checks the maps
// it hands back. A parser gets its URL and a time zone when built, parseFile() does the reading,
// and only then are the logs, value keys, parsed zone or error looked at. Each log is a map with
// its title and dates, and its samples are a list of maps nested under K::points. Expected times
// carry a Z and QDateTime compares instants, so the checks hold whatever zone a result is
// expressed in.
QDateTime utc(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

// Uses one fixed name per directory, so each call replaces the previous document; a parser must
// have finished parseFile() before the next call. The file is closed when f goes out of scope,
// which flushes the content before the caller can open the path.
QString writeTemp(QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath(QStringLiteral("log.uddf"));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content);
    return path;
}

} // namespace

TEST(ZMUDDFParser, DivesBecomeLogsWithSiteValues)
{
    ZMUDDFParser parser(QUrl::fromLocalFile(zmtest::sourcePath("tests/tracks/fixtures/dives.uddf")), QTimeZone::utc());
    ASSERT_TRUE(parser.parseFile()) << parser.parserError().description().toStdString();
    const QVariantList logs = parser.supplementalLogPropertyArray();
    ASSERT_EQ(logs.size(), 3); // the dive without samples gives none
    // Runs parallel to the logs, one set of keys for each.
    ASSERT_EQ(parser.valueKeyArray().size(), 3);

    const QVariantMap reef = logs[0].toMap();
    EXPECT_EQ(reef.value(K::name).toString(), "12 - Reef");
    // This start text names no zone, so the UTC passed to the constructor puts the begin date
    // below at 10:00Z.
    EXPECT_EQ(reef.value("datetime").toString(), "2021-06-01T10:00:00");
    EXPECT_EQ(reef.value("divenumber").toString(), "12");
    EXPECT_EQ(reef.value(K::beginDate).toDateTime(), utc("2021-06-01T10:00:00Z"));
    // The end date is the time of the last sample, r[2] below.
    EXPECT_EQ(reef.value(K::endDate).toDateTime(), utc("2021-06-01T10:02:00Z"));
    const QVariantList r = reef.value(K::points).toList();
    ASSERT_EQ(r.size(), 3);
    // Sorted by time.
    EXPECT_EQ(r[0].toMap().value(K::timestamp).toDateTime(), utc("2021-06-01T10:00:00Z"));
    EXPECT_EQ(r[1].toMap().value(K::timestamp).toDateTime(), utc("2021-06-01T10:01:00Z"));
    EXPECT_EQ(r[2].toMap().value(K::timestamp).toDateTime(), utc("2021-06-01T10:02:00Z"));
    // Seconds since the start of the dive: 10:00:00 plus 60 gives the 10:01:00 checked above.
    EXPECT_EQ(r[1].toMap().value("timeinterval").toDouble(), 60);
    const QVariantMap first = r[0].toMap();
    // UDDF stores temperatures in kelvin, and 300 K becomes 300 - 273.15 = 26.85. The subtraction
    // need not land exactly on the nearest double, hence the tolerance.
    EXPECT_NEAR(first.value(K::ambientTemperature).toDouble(), 26.85, 1e-9);
    EXPECT_EQ(first.value(K::heading).toDouble(), 45);
    EXPECT_EQ(first.value(K::waterDepth).toDouble(), 0);
    EXPECT_EQ(r[1].toMap().value(K::waterDepth).toDouble(), 12.5);
    EXPECT_NEAR(r[2].toMap().value(K::ambientTemperature).toDouble(), 26.0, 1e-9);
    // Position and place are read from the sample itself, so a point can be used without going
    // back to its log or site.
    EXPECT_EQ(first.value(K::latitude).toDouble(), 7.1312);
    EXPECT_EQ(first.value(K::longitude).toDouble(), 134.2201);
    EXPECT_EQ(first.value("location").toString(), "Reef");
    EXPECT_EQ(first.value("city").toString(), "Koror");
    EXPECT_EQ(first.value("country").toString(), "Palau");
    // The title belongs to the log alone and is not copied into its samples.
    EXPECT_FALSE(first.contains(K::name));
    EXPECT_TRUE(parser.valueKeyArray()[0].contains("timeinterval"));
    EXPECT_TRUE(parser.valueKeyArray()[0].contains(K::latitude));

    // A site with a latitude but no longitude keeps neither; its location element wins.
    const QVariantMap wall = logs[1].toMap();
    // Without a dive number the site name leads and the number of the day follows in brackets.
    EXPECT_EQ(wall.value(K::name).toString(), "Wall (2)");
    const QVariantMap w = wall.value(K::points).toList()[0].toMap();
    EXPECT_FALSE(w.contains(K::latitude));
    EXPECT_FALSE(w.contains(K::longitude));
    EXPECT_EQ(w.value("location").toString(), "North Wall");
    EXPECT_EQ(wall.value(K::beginDate).toDateTime(), utc("2021-06-01T05:00:00Z"));

    // No number, no site: empty title; upper-case element names are read.
    const QVariantMap plain = logs[2].toMap();
    EXPECT_EQ(plain.value(K::name).toString(), "");
    EXPECT_EQ(plain.value(K::points).toList()[0].toMap().value(K::waterDepth).toDouble(), 3);

    // Only the second dive's start states a zone (times without one state none).
    EXPECT_EQ(parser.parsedTimeZone().offsetFromUtc(QDateTime::currentDateTimeUtc()), 9 * 3600);
}

TEST(ZMUDDFParser, Titles)
{
    // A null field means that the element is left out of the document. The rows show the
    // precedence: the number of the day counts only when there is no dive number, so 12, Reef and
    // 2 give "12 - Reef", while Reef and 2 give "Reef (2)".
    struct Case {
        const char *number, *site, *ofDay, *title;
    } const cases[] = {
        {"12", "Reef", nullptr, "12 - Reef"}, {nullptr, "Reef", "2", "Reef (2)"}, {"12", nullptr, nullptr, "12"},
        {nullptr, nullptr, "2", "2"},         {"12", "Reef", "2", "12 - Reef"},   {nullptr, nullptr, nullptr, ""},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        QByteArray xml = "<uddf><divesite><site id='s'><name>";
        xml += c.site ? c.site : "";
        xml += "</name></site></divesite><profiledata><repetitiongroup><dive><informationbeforedive>";
        // The site element is written in every case; what ties a dive to it is this link.
        if (c.site)
            xml += "<link ref='s'/>";
        xml += "<datetime>2021-06-01T10:00:00Z</datetime>";
        if (c.number)
            xml += QByteArray("<divenumber>") + c.number + "</divenumber>";
        if (c.ofDay)
            xml += QByteArray("<divenumberofday>") + c.ofDay + "</divenumberofday>";
        // One waypoint is enough, but it is needed: a dive without samples gives no log, and the
        // size check below would fail.
        xml += "</informationbeforedive><samples><waypoint><divetime>0</divetime></waypoint></samples></dive>"
               "</repetitiongroup></profiledata></uddf>";
        ZMUDDFParser parser(QUrl::fromLocalFile(writeTemp(dir, xml)), QTimeZone::utc());
        ASSERT_TRUE(parser.parseFile());
        ASSERT_EQ(parser.supplementalLogPropertyArray().size(), 1);
        EXPECT_EQ(parser.supplementalLogPropertyArray()[0].toMap().value(K::name).toString(), QString::fromLatin1(c.title));
    }
}

TEST(ZMUDDFParser, ZonesAndReprocessing)
{
    QTemporaryDir dir;
    // The start states no zone, so its meaning depends on the zone handed to the parser. Berlin is
    // two hours ahead of UTC in June, which makes 10:00 there 08:00Z.
    const QByteArray xml = "<uddf><profiledata><repetitiongroup>"
                           "<dive><informationbeforedive><datetime>2021-06-01T10:00:00</datetime></informationbeforedive>"
                           "<samples><waypoint><divetime>0</divetime></waypoint><waypoint><divetime>90</divetime>"
                           "</waypoint></samples></dive></repetitiongroup></profiledata></uddf>";
    ZMUDDFParser parser(QUrl::fromLocalFile(writeTemp(dir, xml)), QTimeZone("Europe/Berlin"));
    ASSERT_TRUE(parser.parseFile());
    const QVariantMap log = parser.supplementalLogPropertyArray()[0].toMap();
    EXPECT_EQ(log.value(K::beginDate).toDateTime(), utc("2021-06-01T08:00:00Z"));
    // Works from the log map alone, without the file. The clock reading of 10:00 is kept and read
    // in the new zone, so the begin date moves from 08:00Z to 10:00Z, and the end and the samples
    // move with it: 90 seconds in is 10:01:30Z.
    const QVariantMap moved = ZMUDDFParser::reprocess(log, QTimeZone::utc());
    EXPECT_EQ(moved.value(K::beginDate).toDateTime(), utc("2021-06-01T10:00:00Z"));
    EXPECT_EQ(moved.value(K::endDate).toDateTime(), utc("2021-06-01T10:01:30Z"));
    EXPECT_EQ(moved.value(K::points).toList()[1].toMap().value(K::timestamp).toDateTime(), utc("2021-06-01T10:01:30Z"));

    // Both starts state +02:00, so the parser reports that offset, 2 * 3600 = 7200, and not the
    // UTC it was given.
    const QByteArray offsets = "<uddf><profiledata><repetitiongroup>"
                               "<dive><informationbeforedive><datetime>2021-06-01T10:00:00+02:00</datetime></informationbeforedive>"
                               "<samples><waypoint><divetime>0</divetime></waypoint></samples></dive>"
                               "<dive><informationbeforedive><datetime>2021-06-02T10:00:00+02:00</datetime></informationbeforedive>"
                               "<samples><waypoint><divetime>0</divetime></waypoint></samples></dive>"
                               "</repetitiongroup></profiledata></uddf>";
    ZMUDDFParser same(QUrl::fromLocalFile(writeTemp(dir, offsets)), QTimeZone::utc());
    ASSERT_TRUE(same.parseFile());
    EXPECT_EQ(same.parsedTimeZone().offsetFromUtc(QDateTime::currentDateTimeUtc()), 7200);
}

TEST(ZMUDDFParser, FilesItRefuses)
{
    QTemporaryDir dir;
    struct Case {
        QByteArray xml;
        const char *message; // nullptr: the XML reader's own message
    } const cases[] = {
        {"<dives><dive/></dives>", "Not a valid UDDF file"},
        {"<uddf><uddf/></uddf>", "Not a valid UDDF file"},
        // Version 2 lays dives out otherwise: said, not an empty success.
        {"<uddf version='2.2.0'><profiledata><repetitiongroup><dive><informationbeforedive><datetime>2021-06-01T10:00:00Z"
         "</datetime></informationbeforedive></dive></repetitiongroup></profiledata></uddf>",
         "Unsupported UDDF version 2.2.0"},
        {"<uddf version='1.0'/>", "Unsupported UDDF version 1.0"},
        {"<uddf><profiledata>", nullptr},
        {"<uddf>&xxe;</uddf>", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        ZMUDDFParser parser(QUrl::fromLocalFile(writeTemp(dir, c.xml)), QTimeZone::utc());
        EXPECT_FALSE(parser.parseFile()) << c.xml.constData();
        if (c.message) {
            EXPECT_EQ(parser.parserError().message(), QString::fromLatin1(c.message));
        } else {
            // These documents fail in the XML layer, so the error must carry that reader's domain;
            // its wording is left to the reader's own tests.
            EXPECT_EQ(parser.parserError().domain(), "ZMXMLStreamReader");
        }
        // A refused file leaves no partial logs behind.
        EXPECT_TRUE(parser.supplementalLogPropertyArray().isEmpty());
    }
    // A dive whose start does not read yields no log; the parse still succeeds.
    ZMUDDFParser badStart(QUrl::fromLocalFile(writeTemp(dir, "<uddf><profiledata><repetitiongroup><dive><informationbeforedive>"
                                                             "<datetime>soon</datetime></informationbeforedive><samples>"
                                                             "<waypoint><divetime>1</divetime></waypoint></samples></dive>"
                                                             "</repetitiongroup></profiledata></uddf>")),
                          QTimeZone::utc());
    EXPECT_TRUE(badStart.parseFile());
    EXPECT_TRUE(badStart.supplementalLogPropertyArray().isEmpty());
    ZMUDDFParser notFile(QUrl(QStringLiteral("https://example.com/a.uddf")), QTimeZone::utc());
    EXPECT_FALSE(notFile.parseFile());
    // A URL that is not a local file fails without setting an error, so callers must check the
    // return value and not the error alone.
    EXPECT_TRUE(notFile.parserError().isNull());
}

TEST(ZMUDDFParser, SiteLinkFollowedByOtherLinks)
{
    // A desktop program writes the buddy's link after the site's: the site stays with the dive.
    QTemporaryDir dir;
    // Both orders are needed: a parser that kept the last link would lose the site in the first,
    // and one that kept the first link would lose it in the second. Only a ref that matches a
    // site's id may set the site.
    for (const char *links : {"<link ref='site1'/><link ref='buddy1'/>", "<link ref='buddy1'/><link ref='site1'/>"}) {
        const QByteArray xml = QByteArray("<uddf version='3.2.1'><diver><buddy id='buddy1'><personal><firstname>Ana</firstname>"
                                          "</personal></buddy></diver><divesite><site id='site1'><name>Northern Arch</name>"
                                          "<geography><latitude>-0.5</latitude><longitude>-90.25</longitude></geography></site>"
                                          "</divesite><profiledata><repetitiongroup><dive><informationbeforedive>")
                               + links
                               + "<datetime>2021-06-01T10:00:00Z</datetime><divenumber>942</divenumber>"
                                 "</informationbeforedive><samples><waypoint><divetime>0</divetime><depth>3</depth>"
                                 "</waypoint></samples></dive></repetitiongroup></profiledata></uddf>";
        ZMUDDFParser parser(QUrl::fromLocalFile(writeTemp(dir, xml)), QTimeZone::utc());
        ASSERT_TRUE(parser.parseFile()) << links;
        // value(0) gives an empty QVariant when the list is empty, so a missing log shows up as
        // failed comparisons and not as an out-of-range access.
        const QVariantMap log = parser.supplementalLogPropertyArray().value(0).toMap();
        EXPECT_EQ(log.value(K::name).toString(), QStringLiteral("942 - Northern Arch")) << links;
        const QVariantMap sample = log.value(K::points).toList().value(0).toMap();
        // Both coordinates have exact binary forms, so plain equality is enough, and their minus
        // signs must survive.
        EXPECT_EQ(sample.value(K::latitude).toDouble(), -0.5) << links;
        EXPECT_EQ(sample.value(K::longitude).toDouble(), -90.25) << links;
    }
    EXPECT_TRUE(ZMUDDFParser::isSupportedVersion(QStringLiteral("3.0")));
    // An empty version counts as supported, which is why the documents above without a version
    // attribute are read.
    EXPECT_TRUE(ZMUDDFParser::isSupportedVersion(QString()));
    EXPECT_FALSE(ZMUDDFParser::isSupportedVersion(QStringLiteral("2.1.0")));
}
