// The Kestrel weather-log reader: real export variants (preamble, both time-column names, 12- and
// 24-hour times under a 12-hour date format, quoted decimal commas, CRLF), units, time zones,
// re-reading in another zone, and the files it must refuse.
#include "tracks/ZMKestrelParser.h"

#include "TestSupport.h"
#include "model/ZMTrackPointKeys.h"
#include "util/VKFileReader.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

namespace K = ZMTrackPointKey;

namespace {

QString fixture(const char *name) { return zmtest::sourcePath(QStringLiteral("tests/tracks/fixtures/") + QLatin1String(name)); }

QDateTime utc(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

QVariantList readings(const ZMKestrelParser &p)
{
    return p.supplementalLogProperties().value(K::points).toList();
}

QString writeTemp(QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content);
    return path;
}

} // namespace

TEST(ZMKestrelParser, Kestrel5500ExportWith24HourTimesUnderA12HourFormat)
{
    // Device preamble, "FORMATTED DATE_TIME", °F / % / inHg / ft, altitude and density altitude.
    ZMKestrelParser parser(QUrl::fromLocalFile(fixture("kestrel-5500-24hour.csv")), QTimeZone("Europe/Berlin"));
    ASSERT_TRUE(parser.parseFile()) << parser.parserError().description().toStdString();
    EXPECT_EQ(parser.dateFormat(), "yyyy-MM-dd hh:mm:ss a");
    EXPECT_EQ(parser.valueKeys(), (QSet<QString>{"ambientTemperature", "ambientHumidity", "ambientPressure", "altitude",
                                                 "data type"}));
    const QVariantList r = readings(parser);
    ASSERT_EQ(r.size(), 3); // the second row repeats the first one's time
    const QVariantMap first = r[0].toMap();
    EXPECT_EQ(first.value(K::timestamp).toDateTime(), utc("2019-06-12T12:03:22Z"));
    EXPECT_EQ(first.value("timestamp_raw").toString(), "2019-06-12 14:03:22");
    EXPECT_NEAR(first.value("ambientTemperature").toDouble(), 22.5, 1e-9);
    EXPECT_NEAR(first.value("ambientHumidity").toDouble(), 45.1, 1e-9);
    EXPECT_NEAR(first.value("ambientPressure").toDouble(), 29.92 * 33.863886666667, 1e-6);
    EXPECT_NEAR(first.value("altitude").toDouble(), 304.8, 1e-9); // the leftmost altitude column
    EXPECT_EQ(first.value("data type").toString(), "point");
    EXPECT_FALSE(r[1].toMap().contains("ambientTemperature")); // "-"
    EXPECT_FALSE(r[2].toMap().contains("altitude"));
    const QVariantMap log = parser.supplementalLogProperties();
    EXPECT_EQ(log.value(K::beginDate).toDateTime(), utc("2019-06-12T07:05:22Z"));
    EXPECT_EQ(log.value(K::endDate).toDateTime(), utc("2019-06-12T12:04:22Z"));
    EXPECT_FALSE(parser.parsedTimeZone().isValid());
    EXPECT_EQ(parser.supplementalLogPropertyArray().size(), 1);
    EXPECT_EQ(parser.valueKeyArray().size(), 1);
}

// A missing value written "--" or left empty costs that cell only, not the whole log.
TEST(ZMKestrelParser, DashesAndEmptyCellsAreMissingValuesOfThatCellOnly)
{
    QTemporaryDir dir;
    const QString path = writeTemp(dir, "FORMATTED DATE_TIME,Temperature,Relative Humidity\n"
                                        "yyyy-MM-dd HH:mm:ss,\xC2\xB0""C,%\n"
                                        "2023-08-07 15:20:00,--,40.5\n"
                                        "2023-08-07 15:21:00,21.5,\n"
                                        "2023-08-07 15:22:00,22.0,41.0\n");
    ZMKestrelParser parser(QUrl::fromLocalFile(path), QTimeZone::utc());
    ASSERT_TRUE(parser.parseFile()) << parser.parserError().description().toStdString();
    const QVariantList r = readings(parser);
    ASSERT_EQ(r.size(), 3);
    EXPECT_FALSE(r[0].toMap().contains("ambientTemperature"));
    EXPECT_NEAR(r[0].toMap().value("ambientHumidity").toDouble(), 40.5, 1e-9);
    EXPECT_NEAR(r[1].toMap().value("ambientTemperature").toDouble(), 21.5, 1e-9);
    EXPECT_FALSE(r[1].toMap().contains("ambientHumidity"));
    EXPECT_NEAR(r[2].toMap().value("ambientTemperature").toDouble(), 22.0, 1e-9);
}

// French exports write the day half as "a.m."/"p.m."; any case, with or without dots, reads.
TEST(ZMKestrelParser, DayHalfMarkersWithDots)
{
    QTemporaryDir dir;
    const QString path = writeTemp(dir, "FORMATTED DATE_TIME,Temperature,Relative Humidity\n"
                                        "yyyy-MM-dd hh:mm:ss a,\xC2\xB0""C,%\n"
                                        "2023-08-07 03:20:00 p.m.,20,40\n"
                                        "2023-08-07 03:21:00 P.M,21,40\n"
                                        "2023-08-07 03:22:00 pm,22,40\n"
                                        "2023-08-08 11:23:00 a.m.,23,40\n"
                                        "2023-08-08 12:24:00 A.M.,24,40\n");
    ZMKestrelParser parser(QUrl::fromLocalFile(path), QTimeZone::utc());
    ASSERT_TRUE(parser.parseFile()) << parser.parserError().description().toStdString();
    const QVariantList r = readings(parser);
    ASSERT_EQ(r.size(), 5);
    EXPECT_EQ(r[0].toMap().value(K::timestamp).toDateTime(), utc("2023-08-07T15:20:00Z"));
    EXPECT_EQ(r[1].toMap().value(K::timestamp).toDateTime(), utc("2023-08-07T15:21:00Z"));
    EXPECT_EQ(r[2].toMap().value(K::timestamp).toDateTime(), utc("2023-08-07T15:22:00Z"));
    EXPECT_EQ(r[3].toMap().value(K::timestamp).toDateTime(), utc("2023-08-08T11:23:00Z"));
    EXPECT_EQ(r[4].toMap().value(K::timestamp).toDateTime(), utc("2023-08-08T00:24:00Z"));
    // Re-reading in another zone reads the same markers.
    const QVariantMap moved = ZMKestrelParser::reprocess(parser.supplementalLogProperties(), QTimeZone("Europe/Paris"), parser.dateFormat());
    EXPECT_EQ(moved.value(K::points).toList()[0].toMap().value(K::timestamp).toDateTime(), utc("2023-08-07T13:20:00Z"));
}

TEST(ZMKestrelParser, Kestrel5200ExportWith12HourTimesAndDecimalCommas)
{
    // "FORMATTED DATE-TIME", AM/PM times, quoted decimal commas, CRLF line ends, °C / mb / meters.
    // Before, the carriage return stayed in the last cell, so "Altitude\r" named no known column
    // and the altitudes were lost.
    ZMKestrelParser parser(QUrl::fromLocalFile(fixture("kestrel-5200-12hour-decimal-comma.csv")), QTimeZone::utc());
    ASSERT_TRUE(parser.parseFile()) << parser.parserError().description().toStdString();
    const QVariantList r = readings(parser);
    ASSERT_EQ(r.size(), 2);
    const QVariantMap a = r[0].toMap(), b = r[1].toMap();
    EXPECT_EQ(a.value(K::timestamp).toDateTime(), utc("2020-01-05T14:15:00Z"));
    EXPECT_EQ(b.value(K::timestamp).toDateTime(), utc("2020-01-05T00:30:00Z"));
    EXPECT_NEAR(a.value("ambientTemperature").toDouble(), 21.5, 1e-9);
    EXPECT_NEAR(b.value("ambientTemperature").toDouble(), -1.25, 1e-9);
    EXPECT_NEAR(a.value("ambientHumidity").toDouble(), 40.0, 1e-9);
    EXPECT_NEAR(a.value("ambientPressure").toDouble(), 1013.2, 1e-9);
    EXPECT_NEAR(a.value("altitude").toDouble(), 350.5, 1e-9);
    EXPECT_NEAR(b.value("altitude").toDouble(), 351, 1e-9);
    EXPECT_FALSE(parser.parsedTimeZone().isValid());
}

TEST(ZMKestrelParser, ZonesStatedByTheTimes)
{
    ZMKestrelParser same(QUrl::fromLocalFile(fixture("kestrel-iso-offset.csv")), QTimeZone::utc());
    ASSERT_TRUE(same.parseFile()) << same.parserError().description().toStdString();
    EXPECT_TRUE(same.didSetParsedTimeZone());
    EXPECT_EQ(same.parsedTimeZone().offsetFromUtc(QDateTime::currentDateTimeUtc()), 7200);
    EXPECT_EQ(readings(same)[0].toMap().value(K::timestamp).toDateTime(), utc("2021-03-01T08:00:00Z"));

    QTemporaryDir dir;
    ZMKestrelParser differing(QUrl::fromLocalFile(writeTemp(dir, "Time,Temperature,Humidity\nISO 8601,celsius,%\n"
                                                                  "2021-03-01T10:00:00+02:00,1,2\n"
                                                                  "2021-03-01T10:00:00+01:00,1,2\n")),
                              QTimeZone::utc());
    ASSERT_TRUE(differing.parseFile());
    EXPECT_FALSE(differing.parsedTimeZone().isValid());
}

TEST(ZMKestrelParser, ReprocessingShiftsOnlyTimesWithoutTheirOwnZone)
{
    QTemporaryDir dir;
    ZMKestrelParser parser(QUrl::fromLocalFile(writeTemp(dir, "Time,Temperature,Humidity\nISO 8601,celsius,%\n"
                                                              "2021-03-01 10:00:00,1,2\n"
                                                              "2021-03-01T10:05:00+02:00,1,2\n")),
                           QTimeZone::utc());
    ASSERT_TRUE(parser.parseFile());
    const QVariantMap moved = ZMKestrelParser::reprocess(parser.supplementalLogProperties(), QTimeZone(3600), parser.dateFormat());
    const QVariantList r = moved.value(K::points).toList();
    EXPECT_EQ(r[0].toMap().value(K::timestamp).toDateTime(), utc("2021-03-01T09:00:00Z"));
    EXPECT_EQ(r[1].toMap().value(K::timestamp).toDateTime(), utc("2021-03-01T08:05:00Z"));
    EXPECT_EQ(moved.value(K::beginDate).toDateTime(), utc("2021-03-01T08:05:00Z"));
    EXPECT_EQ(moved.value(K::endDate).toDateTime(), utc("2021-03-01T09:00:00Z"));

    // With the file's own 12-hour format.
    ZMKestrelParser twelve(QUrl::fromLocalFile(fixture("kestrel-5200-12hour-decimal-comma.csv")), QTimeZone::utc());
    ASSERT_TRUE(twelve.parseFile());
    const QVariantMap shifted = ZMKestrelParser::reprocess(twelve.supplementalLogProperties(), QTimeZone("Asia/Tokyo"),
                                                           twelve.dateFormat());
    EXPECT_EQ(shifted.value(K::points).toList()[0].toMap().value(K::timestamp).toDateTime(), utc("2020-01-05T05:15:00Z"));
}

TEST(ZMKestrelParser, FilesItRefuses)
{
    QTemporaryDir dir;
    struct Case {
        QByteArray content;
        bool ok;
        const char *message;
        int readings;
    } const cases[] = {
        {"Time,Temperature,Humidity\n1,2\n", false, "Missing or invalid header lines", 0},
        {"Time,Temperature,Humidity\n", true, nullptr, 0},                      // header as last line
        {"Time,Temperature,Humidity\nISO 8601,parsecs,lumens\n1,2,3\n", false, "Missing or invalid header lines", 0},
        {"Date,Temperature,Humidity\nISO 8601,celsius,%\n", false, "Missing or invalid header lines", 0},
        {"", false, "Missing or invalid header lines", 0},
        {"Time,Temperature,Humidity\nISO 8601,celsius,%\n2021-03-01T10:00:00Z,abc,1\n", false,
         "Failed to parse value (abc) in line 1", 0},
        {"Time,Temperature,Humidity\nISO 8601,celsius,%\n2021-03-01T10:00:00Z,1,2\nnot a time,1,2\n", false,
         "Failed to parse value (not a time) in line 2", 0},
        // A short row gives no values for its missing cells.
        {"Time,Temperature,Humidity\nISO 8601,celsius,%\n2021-03-01T10:00:00Z\n", true, nullptr, 1},
        // A stated date format that asks for more digits than a field can hold: the wide year
        // overflowed the time arithmetic, the wide day wrapped round to the first of the month.
        {"Time,Temperature,Humidity\nyyyyyyyyyMMdd HH:mm,celsius,%\n9999999991231 10:00,1,2\n", false,
         "Failed to parse value (9999999991231 10:00) in line 1", 0},
        {"Time,Temperature,Humidity\nyyyyyyyyyyyyyyyyyyyyMMdd HH:mm,celsius,%\n999999999999999999991231 10:00,1,2\n",
         false, "Failed to parse value (999999999999999999991231 10:00) in line 1", 0},
        {"Time,Temperature,Humidity\nyyyyMMddddddddddHH:mm,celsius,%\n202001429496729710:00,1,2\n", false,
         "Failed to parse value (202001429496729710:00) in line 1", 0},
        // Binary garbage.
        {QByteArray("\x00\x01\x02\xff\xfe,,,\n\x00\x00", 12), false, "Missing or invalid header lines", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content.constData());
        const QString path = writeTemp(dir, c.content);
        ZMKestrelParser parser(QUrl::fromLocalFile(path), QTimeZone::utc());
        EXPECT_EQ(parser.parseFile(), c.ok);
        if (c.ok) {
            EXPECT_EQ(readings(parser).size(), c.readings);
            EXPECT_TRUE(ZMKestrelParser::isKestrelFile(path));
        } else {
            EXPECT_EQ(parser.parserError().message(), QString::fromLatin1(c.message));
            EXPECT_EQ(parser.parserError().domain(), "ZMKestrelParser");
            EXPECT_TRUE(parser.supplementalLogPropertyArray().isEmpty());
        }
    }
    ZMKestrelParser missing(QUrl::fromLocalFile(dir.filePath("none.csv")), QTimeZone::utc());
    EXPECT_FALSE(missing.parseFile());
    EXPECT_EQ(missing.parserError().message(), "Missing or invalid header lines");
    ZMKestrelParser notFile(QUrl(QStringLiteral("https://example.com/log.csv")), QTimeZone::utc());
    EXPECT_FALSE(notFile.parseFile());
    EXPECT_TRUE(notFile.parserError().isNull());
}

TEST(ZMKestrelParser, CsvRecords)
{
    QTemporaryDir dir;
    const QString path = writeTemp(dir, "a,\"b,c\",\nd,\"multi\nline\",e\n\"open\n");
    VKFileReader reader(path);
    EXPECT_EQ(ZMKestrelParser::readLine(reader), (QStringList{"a", "b,c"})); // no empty last cell
    EXPECT_EQ(ZMKestrelParser::readLine(reader), (QStringList{"d", "multi\nline", "e"}));
    EXPECT_FALSE(ZMKestrelParser::readLine(reader).has_value()); // unclosed quote at the end
}

// A French export (made for this test after the layout of a user's file: device preamble in French,
// CRLF, the units row naming "YYYY-MM-DD HH:MM:SS" though the times carry "a.m."/"p.m.", decimal
// commas in quoted cells, "--" for no value, and a first row of whole numbers). Such files were
// refused with "Failed to parse value (2023-08-07 12:10:00 p.m.) in line 1", and the first row's
// whole numbers left the decimal separator at "." for the rest of the file.
TEST(ZMKestrelParser, FrenchExportWithDayHalfMarkersAndDecimalCommas)
{
    ZMKestrelParser parser(QUrl::fromLocalFile(fixture("kestrel-french-day-half-decimal-comma.csv")), QTimeZone::utc());
    ASSERT_TRUE(parser.parseFile()) << parser.parserError().description().toStdString();
    EXPECT_EQ(parser.dateFormat(), "YYYY-MM-DD HH:MM:SS");
    const QVariantList r = readings(parser);
    ASSERT_EQ(r.size(), 4);
    const struct
    {
        const char *time;
        double temperature, humidity, pressure;
    } expected[] = {
        {"2023-08-07T12:10:00Z", 23, 41, 1013},       // 12 p.m. is noon
        {"2023-08-07T15:20:00Z", 24.5, 73.3, 1012.8}, // 03 p.m.
        {"2023-08-07T00:05:00Z", -1, 74.0, 1012.1},   // 12 a.m. is midnight; "--" is no value
        {"2023-08-07T11:59:59Z", 22.25, 70, 1013.4},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QVariantMap reading = r[i].toMap();
        EXPECT_EQ(reading.value(K::timestamp).toDateTime(), utc(expected[i].time));
        if (expected[i].temperature < 0) {
            EXPECT_FALSE(reading.contains("ambientTemperature"));
        } else {
            EXPECT_NEAR(reading.value("ambientTemperature").toDouble(), expected[i].temperature, 1e-9);
        }
        EXPECT_NEAR(reading.value("ambientHumidity").toDouble(), expected[i].humidity, 1e-9);
        EXPECT_NEAR(reading.value("ambientPressure").toDouble(), expected[i].pressure, 1e-9);
    }
    EXPECT_NEAR(r[1].toMap().value("altitude").toDouble(), 351.5, 1e-9);

    // Read again in another zone, the day-half markers still count.
    const QVariantMap again =
        ZMKestrelParser::reprocess(parser.supplementalLogProperties(), QTimeZone("Europe/Paris"), parser.dateFormat());
    EXPECT_EQ(again.value(K::points).toList().at(1).toMap().value(K::timestamp).toDateTime(), utc("2023-08-07T13:20:00Z"));
    EXPECT_EQ(again.value(K::beginDate).toDateTime(), utc("2023-08-06T22:05:00Z"));
}
