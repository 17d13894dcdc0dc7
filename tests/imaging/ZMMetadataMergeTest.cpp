// The metadata merge as a table: ExifTool tag dictionaries (as ExifTool prints them with -n) in,
// image property dictionary and camera set-up info out.
#include "imaging/ZMImageUtilities.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

#include <cmath>

namespace {

// Reads one row's tag dictionary. Text that does not parse gives an empty object and so an empty
// map, without any error, so a typing mistake in a row looks like a file without tags.
QVariantMap json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object().toVariantMap();
}

// Text for failure messages. Dates are turned to UTC first, so that they can be compared by eye
// with the utc() values in the table; the compact form keeps the whole map on one line.
std::string show(const QVariantMap &map)
{
    QVariantMap printable;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        printable.insert(it.key(), it->typeId() == QMetaType::QDateTime ? QVariant(it->toDateTime().toUTC().toString(Qt::ISODateWithMs)) : *it);
    return QJsonDocument(QJsonObject::fromVariantMap(printable)).toJson(QJsonDocument::Compact).toStdString();
}

// Builds an expected instant from ISO text without a zone, with optional milliseconds:
// "2021-07-04T17:30:00.250" is 17:30:00.250 UTC.
QDateTime utc(const char *iso)
{
    QDateTime d = QDateTime::fromString(QLatin1String(iso), Qt::ISODateWithMs);
    // Without a zone in the text the date is read as local time. Setting the time spec keeps the
    // clock reading and changes only its meaning; toUTC() here would shift the hours by the zone
    // of the machine running the test.
    d.setTimeSpec(Qt::UTC);
    return d;
}

// Compares a result with the expected keys: every expected key must be there with an equal value
// (numbers to 1e-9), and no other key but those named in `ignored`.
void expectProperties(const QVariantMap &actual, const QVariantMap &expected, const QStringList &ignored = {})
{
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // ASSERT leaves only this helper, not the calling test: after a missing key the rest of
        // this comparison, the search for unexpected keys included, is skipped, and the caller
        // goes on to its next check.
        ASSERT_TRUE(actual.contains(it.key())) << "missing " << it.key().toStdString() << " in " << show(actual);
        const QVariant a = actual.value(it.key());
        // The type of the expected value picks the comparison. A tag written as 0 in the JSON
        // arrives as an integer and still matches an expected 0.0, since both sides are converted
        // to double. Dates are compared as instants, so a result held in another zone matches when
        // it means the same moment.
        if (it->typeId() == QMetaType::Double)
            EXPECT_NEAR(a.toDouble(), it->toDouble(), 1e-9) << it.key().toStdString();
        else if (it->typeId() == QMetaType::QDateTime)
            EXPECT_EQ(a.toDateTime().toMSecsSinceEpoch(), it->toDateTime().toMSecsSinceEpoch()) << it.key().toStdString();
        else
            EXPECT_EQ(a, *it) << it.key().toStdString() << " in " << show(actual);
    }
    // The opposite direction: keys that the merge produced but the row does not name. It is this
    // pass that makes an empty expected map mean "nothing at all", as for latitude 91 or the
    // magnetic direction without a position.
    for (auto it = actual.cbegin(); it != actual.cend(); ++it) {
        if (!expected.contains(it.key()) && !ignored.contains(it.key()))
            ADD_FAILURE() << "unexpected " << it.key().toStdString() << " in " << show(actual);
    }
}

// Tests that depend on the two time-zone inference settings. The settings live in the shared
// UserDefaults of the process, so each test sets them before it runs and clears them afterwards
// instead of relying on what ran earlier.
class MetadataMerge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both inferences are on by default here; the GPS and Nikon rows of the table need them.
        // Setting them anew for each test also undoes a value that an earlier test changed in its
        // body.
        UserDefaults::standard()->registerDefaults({{"iiInferTimeZoneFromGPSDateTime", true}});
        UserDefaults::standard()->registerDefaults({{"iiInferTimeZoneFromMakerNotes", true}});
    }
    void TearDown() override
    {
        // An invalid QVariant is registered in place of the value, so that no true or false set by
        // these tests stays behind for others in the same process.
        UserDefaults::standard()->registerDefaults({{"iiInferTimeZoneFromGPSDateTime", QVariant()}});
        UserDefaults::standard()->registerDefaults({{"iiInferTimeZoneFromMakerNotes", QVariant()}});
    }
};

// One row of the table: the tags of a file, those of its sidecar if it has one, and everything the
// merge must give for them.
struct Case
{
    const char *name;
    // JSON object with "Group:Tag" keys. Values follow -n, so numbers stay plain and EXIF
    // coordinates have no sign; their N/S and E/W references are separate tags.
    const char *file;
    const char *sidecar; // nullptr: none
    // The complete result, not a selection: a key left out here is a failure if the merge returns
    // it. Directions show the derived values: with track 90 and image direction 45 the heading is
    // 90 and the offset 45 - 90 = -45, brought into the circle as 315.
    QVariantMap properties;
    // Where the zone is known, this holds the same instant as the properties and
    // totalOffsetSeconds, local time minus UTC. 18:30:00 at -18000 s is therefore 23:30:00 UTC. A
    // row with only dateTimeString leaves it empty.
    QVariantMap info; // empty: no camera set-up info
};

} // namespace

TEST_F(MetadataMerge, Table)
{
    // The GPS rows compare the camera clock with GPS time and round the difference. 12:00:10 -
    // 09:59:40 is 7230 s, 30 s from two hours, so the offset becomes 7200 s and the capture
    // instant 10:00:10 UTC; the 30 s count as clock error and do not move the instant. With
    // 09:53:30 the difference is 7600 s, 400 s from two hours, and the date stays text only. In
    // the Nikon row 60 minutes plus one hour of daylight saving give 7200 s. Knots become metres
    // per second by 1852 / 3600.
    const QList<Case> cases = {
        {"zone in the capture text",
         R"({"Composite:DateTimeOriginal": "2021:07:04 18:30:00+02:00"})", nullptr,
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"dateTimeString", "2021:07:04 18:30:00+02:00"}},
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"totalOffsetSeconds", 7200.0}}},
        {"EXIF time-zone offset list",
         R"({"Composite:DateTimeOriginal": "2021:07:04 18:30:00", "EXIF:TimeZoneOffset": [-5, -5]})", nullptr,
         {{"dateTime", utc("2021-07-04T23:30:00")}, {"dateTimeString", "2021:07:04 18:30:00"}},
         {{"dateTime", utc("2021-07-04T23:30:00")}, {"totalOffsetSeconds", -18000.0}, {"timeZoneOffset", qint64(-5)}}},
        {"EXIF time-zone offset number",
         R"({"Composite:DateTimeOriginal": "2021:07:04 18:30:00", "EXIF:TimeZoneOffset": -5})", nullptr,
         {{"dateTime", utc("2021-07-04T23:30:00")}, {"dateTimeString", "2021:07:04 18:30:00"}},
         {{"dateTime", utc("2021-07-04T23:30:00")}, {"totalOffsetSeconds", -18000.0}, {"timeZoneOffset", qint64(-5)}}},
        {"no zone anywhere: text only",
         R"({"Composite:DateTimeOriginal": "2021:07:04 18:30:00"})", nullptr,
         {{"dateTimeString", "2021:07:04 18:30:00"}}, {}},
        {"ISO T separator",
         R"({"QuickTime:CreationDate": "2021:07:04T18:30:00-04:00"})", nullptr,
         {{"dateTime", utc("2021-07-04T22:30:00")}, {"dateTimeString", "2021:07:04 18:30:00-04:00"}},
         {{"dateTime", utc("2021-07-04T22:30:00")}, {"totalOffsetSeconds", -14400.0}}},
        {"sub-second zone from the XMP alternative",
         R"({"Composite:DateTimeOriginal": "2021:07:04 18:30:00", "XMP:DateTimeOriginal": "2021:07:04 18:30:00.25+01:00"})", nullptr,
         {{"dateTime", utc("2021-07-04T17:30:00.250")}, {"dateTimeString", "2021:07:04 18:30:00.25+01:00"}},
         {{"dateTime", utc("2021-07-04T17:30:00.250")}, {"totalOffsetSeconds", 3600.0}}},
        {"GPS time inference: 12:00:10 local, 09:59:40 UTC -> 2 hours",
         R"({"Composite:DateTimeOriginal": "2021:07:04 12:00:10", "Composite:GPSDateTime": "2021:07:04 09:59:40Z"})", nullptr,
         {{"dateTime", utc("2021-07-04T10:00:10")}, {"dateTimeString", "2021:07:04 12:00:10"}},
         {{"dateTime", utc("2021-07-04T10:00:10")}, {"totalOffsetSeconds", 7200.0}}},
        {"GPS time 400 s off a whole hour: nothing inferred",
         R"({"Composite:DateTimeOriginal": "2021:07:04 12:00:10", "Composite:GPSDateTime": "2021:07:04 09:53:30Z"})", nullptr,
         {{"dateTimeString", "2021:07:04 12:00:10"}}, {}},
        {"Apple clock 2 minutes behind GPS: nothing inferred",
         R"({"Composite:DateTimeOriginal": "2021:07:04 12:00:00", "Composite:GPSDateTime": "2021:07:04 10:02:00Z", "EXIF:Make": "Apple"})", nullptr,
         {{"dateTimeString", "2021:07:04 12:00:00"}}, {}},
        {"Nikon maker notes with daylight saving",
         R"({"Composite:DateTimeOriginal": "2021:07:04 12:00:00", "EXIF:Make": "NIKON CORPORATION", "MakerNotes:TimeZone": 60, "MakerNotes:DaylightSavings": 1})", nullptr,
         {{"dateTime", utc("2021-07-04T10:00:00")}, {"dateTimeString", "2021:07:04 12:00:00"}},
         {{"dateTime", utc("2021-07-04T10:00:00")}, {"totalOffsetSeconds", 7200.0}}},
        // Dates ExifTool reads outside EXIF and XMP, tried after the photo's own dates and before
        // the file's creation date.
        {"QuickTime CreateDate is a UTC reading",
         R"({"QuickTime:CreateDate": "2021:07:04 16:30:00"})", nullptr,
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"dateTimeString", "2021:07:04 16:30:00"}},
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"totalOffsetSeconds", 0.0}}},
        {"QuickTime CreationDate with its zone comes before CreateDate",
         R"({"QuickTime:CreateDate": "2021:07:04 16:30:00", "QuickTime:CreationDate": "2021:07:04 19:30:00+03:00"})", nullptr,
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"dateTimeString", "2021:07:04 19:30:00+03:00"}},
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"totalOffsetSeconds", 10800.0}}},
        {"a movie's zero date is no date",
         R"({"QuickTime:CreateDate": "0000:00:00 00:00:00", "RIFF:DateTimeOriginal": "2021:07:04 18:30:00"})", nullptr,
         {{"dateTimeString", "2021:07:04 18:30:00"}}, {}},
        {"MTS original date with zone",
         R"({"H264:DateTimeOriginal": "2021:07:04 18:30:00+02:00"})", nullptr,
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"dateTimeString", "2021:07:04 18:30:00+02:00"}},
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"totalOffsetSeconds", 7200.0}}},
        {"CRW, Kyocera or Casio raw date in the maker notes",
         R"({"MakerNotes:DateTimeOriginal": "2004:02:13 09:05:36"})", nullptr, {{"dateTimeString", "2004:02:13 09:05:36"}}, {}},
        {"X3F date",
         R"({"SigmaRaw:DateTimeOriginal": "2004:02:13 09:05:36"})", nullptr, {{"dateTimeString", "2004:02:13 09:05:36"}}, {}},
        {"a local video date takes the GPS-inferred offset",
         R"({"Matroska:CreateDate": "2021:07:04 12:00:10", "Composite:GPSDateTime": "2021:07:04 09:59:40Z"})", nullptr,
         {{"dateTime", utc("2021-07-04T10:00:10")}, {"dateTimeString", "2021:07:04 12:00:10"}},
         {{"dateTime", utc("2021-07-04T10:00:10")}, {"totalOffsetSeconds", 7200.0}}},
        {"the photo's own date wins over the group's",
         R"({"Composite:CreateDate": "2021:07:04 18:30:00+02:00", "QuickTime:CreateDate": "2021:07:04 10:00:00"})", nullptr,
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"dateTimeString", "2021:07:04 18:30:00+02:00"}},
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"totalOffsetSeconds", 7200.0}}},
        {"day-only MWG date completed with the IPTC time of day",
         R"({"Composite:DateTimeOriginal": "2021:07:04", "XMP:DateCreated": "2021:07:04", "IPTC:TimeCreated": "18:30:00"})", nullptr,
         {{"dateTimeString", "2021:07:04 18:30:00"}}, {}},
        {"day-only date without a time of day is passed over",
         R"({"Composite:DateTimeOriginal": "2021:07:04", "DV:DateTimeOriginal": "2021:07:05 08:00:00"})", nullptr,
         {{"dateTimeString", "2021:07:05 08:00:00"}}, {}},
        {"sidecar position wins over the file's",
         R"({"EXIF:GPSLatitude": 10, "EXIF:GPSLatitudeRef": "N", "EXIF:GPSLongitude": 20, "EXIF:GPSLongitudeRef": "E"})",
         R"({"Composite:GPSLatitude": -33.5, "Composite:GPSLongitude": 151.25})",
         {{"latitude", -33.5}, {"longitude", 151.25}}, {}},
        {"EXIF sign from the references (no sign with -n)",
         R"({"EXIF:GPSLatitude": 33.9, "EXIF:GPSLatitudeRef": "S", "EXIF:GPSLongitude": 18.4, "EXIF:GPSLongitudeRef": "W"})", nullptr,
         {{"latitude", -33.9}, {"longitude", -18.4}}, {}},
        {"already negative latitude with S is not negated twice",
         R"({"EXIF:GPSLatitude": -33.9, "EXIF:GPSLatitudeRef": "S", "EXIF:GPSLongitude": 18.4, "EXIF:GPSLongitudeRef": "E"})", nullptr,
         {{"latitude", -33.9}, {"longitude", 18.4}}, {}},
        {"Tokyo Datum text refuses the EXIF pair; the XMP pair is taken",
         R"({"EXIF:GPSMapDatum": "Tokyo Datum", "EXIF:GPSLatitude": 35, "EXIF:GPSLongitude": 139, "XMP:GPSLatitude": 35.5, "XMP:GPSLongitude": 139.5})", nullptr,
         {{"latitude", 35.5}, {"longitude", 139.5}}, {}},
        {"latitude 91 refused, no position",
         R"({"EXIF:GPSLatitude": 91, "EXIF:GPSLongitude": 20})", nullptr, {}, {}},
        {"(0, 0) is a position, not an absent one",
         R"({"Composite:GPSLatitude": 0, "Composite:GPSLongitude": 0})", nullptr,
         {{"latitude", 0.0}, {"longitude", 0.0}}, {}},
        {"speed 36 km/h -> 10 m/s; altitude as stored",
         R"({"EXIF:GPSSpeed": 36, "EXIF:GPSSpeedRef": "K", "EXIF:GPSAltitude": 12.5, "XMP:GPSAltitude": 99})", nullptr,
         {{"speed", 10.0}, {"altitude", 12.5}}, {}},
        {"unknown EXIF speed unit skipped, XMP knots used",
         R"({"EXIF:GPSSpeed": 36, "EXIF:GPSSpeedRef": "X", "XMP:GPSSpeed": 10, "XMP:GPSSpeedRef": "N"})", nullptr,
         {{"speed", 10 * 1852.0 / 3600.0}}, {}},
        {"track 90 T and image direction 45 T: heading 90, offset 315",
         R"({"EXIF:GPSTrack": 90, "EXIF:GPSTrackRef": "T", "EXIF:GPSImgDirection": 45, "EXIF:GPSImgDirectionRef": "T"})", nullptr,
         {{"heading", 90.0}, {"viewingDirectionOffset", 315.0}}, {}},
        {"camera direction alone becomes the heading",
         R"({"EXIF:GPSImgDirection": 370, "EXIF:GPSImgDirectionRef": "T"})", nullptr, {{"heading", 370.0}}, {}},
        {"magnetic direction without position is dropped",
         R"({"EXIF:GPSImgDirection": 45, "EXIF:GPSImgDirectionRef": "M"})", nullptr, {}, {}},
        {"environment values with their ranges",
         R"({"EXIF:WaterDepth": -1, "XMP:WaterDepth": 5, "EXIF:AmbientTemperature": -3.5, "EXIF:Humidity": 101, "XMP:Pressure": "1013"})", nullptr,
         {{"ambientTemperature", -3.5}}, {}},
        {"texts, keywords, creator list and copyright",
         R"({"XMP:Title": "Title", "IPTC:Headline": "Head", "Composite:Description": "About", "Composite:Keywords": "one",
             "Composite:Creator": ["Ann", "Bob"], "XMP:Rights": "(c) Ann"})", nullptr,
         {{"label", "Title"}, {"longLabel", "About"}, {"keywordStrings", QStringList{"one"}}, {"artist", "Ann; Bob"},
          {"copyright", "(c) Ann"}}, {}},
        {"description copied from the title gives way to the XMP description",
         R"({"XMP:Title": "Sunset", "XMP:Headline": "Sunset", "XMP:ImageDescription": "Sunset", "EXIF:ImageDescription": "Sunset",
             "XMP:Description": "The sun sets over the bay"})", nullptr,
         {{"label", "Sunset"}, {"longLabel", "The sun sets over the bay"}}, {}},
        {"blank description is dropped; empty keyword list kept",
         R"({"EXIF:ImageDescription": "   \t ", "XMP:Subject": []})", nullptr, {{"keywordStrings", QStringList{}}}, {}},
        {"place names from the sidecar as a group",
         R"({"XMP:City": "Paris", "XMP:Country": "France", "IPTC:City": "Lyon"})",
         R"({"XMP:Country": "Italy"})",
         {{"country", "Italy"}, {"city", "Lyon"}}, {}},
    };
    for (const Case &c : cases) {
        // Failures inside expectProperties carry the line of the helper, the same for all rows;
        // the trace adds the row's name.
        SCOPED_TRACE(c.name);
        // Fresh for each row, so that info from an earlier row cannot be taken for this one's.
        QVariantMap info;
        // An absent sidecar is passed as nullopt, which differs from a sidecar that is present but
        // has no tags.
        const std::optional<QVariantMap> sidecar = c.sidecar ? std::optional<QVariantMap>(json(c.sidecar)) : std::nullopt;
        // The empty path leaves the merge no file whose creation date could stand in for a missing
        // capture date. Rows without dates can therefore expect no dateTimeString.
        const QVariantMap result = ZMImageUtilities::imagePropertiesForFile(QString(), json(c.file), sidecar, &info);
        expectProperties(result, c.properties);
        expectProperties(info, c.info);
    }
}

// Uses the tags of the table's GPS inference row, which give 7200 s there, with that one setting
// turned off.
TEST_F(MetadataMerge, InferenceFollowsTheSettings)
{
    // Replaces the true set by SetUp for the rest of this test. The maker-notes inference stays
    // on, but these tags hold no maker notes for it to use.
    UserDefaults::standard()->registerDefaults({{"iiInferTimeZoneFromGPSDateTime", false}});
    QVariantMap info;
    const QVariantMap result = ZMImageUtilities::imagePropertiesForFile(
        QString(), json(R"({"Composite:DateTimeOriginal": "2021:07:04 12:00:10", "Composite:GPSDateTime": "2021:07:04 09:59:40Z"})"),
        std::nullopt, &info);
    // Without a zone the clock reading cannot become an instant, so neither dateTime nor any
    // camera set-up info may appear.
    EXPECT_FALSE(result.contains("dateTime"));
    EXPECT_TRUE(info.isEmpty());
}

TEST_F(MetadataMerge, WithoutDatesTheFileCreationDateIsTheText)
{
    QTemporaryFile file;
    // The file gets its name and exists on disk only once it is opened, and it is removed when the
    // object goes out of scope, so it has to stay alive through the merge and the birthTime query.
    ASSERT_TRUE(file.open());
    const QVariantMap result = ZMImageUtilities::imagePropertiesForFile(file.fileName(), {}, std::nullopt, nullptr);
    const QDateTime created = QFileInfo(file.fileName()).birthTime();
    // Qt reports an invalid date where no creation time is kept; there is then nothing to compare
    // with, so the test is skipped rather than failed.
    if (!created.isValid())
        GTEST_SKIP() << "this file system keeps no creation dates";
    // Local time in the colon-separated form of EXIF dates, cut to whole seconds.
    EXPECT_EQ(result.value("dateTimeString").toString(), created.toLocalTime().toString("yyyy:MM:dd HH:mm:ss"));
    // The text must be the only key: a creation date does not count as a known capture instant, so
    // no dateTime goes with it.
    EXPECT_EQ(result.size(), 1);
}

TEST(MetadataMergeHelpers, DateReadersAndNumbers)
{
    EXPECT_EQ(ZMImageUtilities::parseZoneDateTime("2021:07:04 18:30:00Z"), utc("2021-07-04T18:30:00"));
    // The fraction is a decimal part of a second, so .5 is 500 ms, and the offset may lack its
    // colon. A zone of -01:30 lies behind UTC: 18:30 + 1:30 = 20:00 UTC.
    EXPECT_EQ(ZMImageUtilities::parseZoneDateTime("2021:07:04 18:30:00.5-0130"), utc("2021-07-04T20:00:00.500"));
    // A text without zone is refused instead of being read as local time or UTC; the caller has to
    // find the offset elsewhere.
    EXPECT_FALSE(ZMImageUtilities::parseZoneDateTime("2021:07:04 18:30:00").isValid());
    // An all-zero date and a month of 13 both give an invalid date, so the merge can pass on to
    // the next candidate tag.
    EXPECT_FALSE(ZMImageUtilities::parseUTCDateTime("0000:00:00 00:00:00").isValid());
    EXPECT_FALSE(ZMImageUtilities::parseUTCDateTime("2021:13:04 18:30:00").isValid());
    EXPECT_EQ(ZMImageUtilities::parseUTCDateTime("2016:09:28 18:18:05.813"), utc("2016-09-28T18:18:05.813"));
    // The number at the start is taken and the unit after it ignored.
    EXPECT_EQ(ZMImageUtilities::numberValue("12.5 m").toDouble(), 12.5);
    // Text without a number gives NaN, not 0, which would pass for a real reading. NaN is unequal
    // even to itself, hence isnan instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(ZMImageUtilities::numberValue("north").toDouble()));
    EXPECT_EQ(ZMImageUtilities::numberValue(7).toInt(), 7);
    QString key;
    // Shows the search order: all keys are tried in the first dictionary before the second is
    // looked at. "a" comes first in the key list but is only in the second dictionary, so the
    // result is 1 under "b"; going key by key would give 2.
    EXPECT_EQ(ZMImageUtilities::valueForKey(&key, {QVariantMap{{"b", 1}}, QVariantMap{{"a", 2}}}, {"a", "b"}).toInt(), 1);
    EXPECT_EQ(key, "b");
    // The key pointer may be null when the caller does not need to know which key matched, and
    // finding nothing gives an invalid QVariant.
    EXPECT_FALSE(ZMImageUtilities::valueForKey(nullptr, {}, {"a"}).isValid());
}

TEST(MetadataMergeHelpers, MagneticDeclinationOfTheDipole)
{
    // Due south of the pole the field points at true north; east of it, west of north.
    EXPECT_NEAR(ZMImageUtilities::magneticDeclination(40.0, -104.3), 0.0, 1e-9);
    // Positive values mean east of true north. Longitude -70 lies east of the -104.3 meridian, so
    // the needle turns west and the sign is negative; -130 lies on the other side and gives a
    // positive value.
    EXPECT_LT(ZMImageUtilities::magneticDeclination(45.0, -70.0), 0.0);
    EXPECT_GT(ZMImageUtilities::magneticDeclination(45.0, -130.0), 0.0);
    // The longitudes differ by 170 + 104.3 = 274.3 degrees, more than half a circle, and the point
    // is in the southern hemisphere. Only the range is checked here, not the angle itself.
    const double d = ZMImageUtilities::magneticDeclination(-45.0, 170.0);
    EXPECT_GE(d, -180.0);
    EXPECT_LE(d, 180.0);
}
