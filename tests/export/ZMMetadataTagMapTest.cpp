// The tag dictionary handed to ExifTool: names, value texts, clearing, the modes and the user's
// collections.
#include "export/ZMMetadataTagMap.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Every test names only the property groups it wants through `keys`, and the zone is fixed to UTC
// so that expected date texts do not depend on the machine. Switches not set here keep the
// struct's own defaults until a test changes them.
ZMMetadataTagOptions options(QSet<QString> keys, bool preferred = false)
{
    ZMMetadataTagOptions o;
    o.propertyKeys = std::move(keys);
    o.writeToPreferredGroup = preferred;
    o.timeZone = vk_timeZoneWithName(QStringLiteral("UTC"));
    return o;
}

// A missing key gives an invalid QVariant, which reads as an empty text, while a cleared tag reads
// as "-". The two therefore stay distinguishable, but tests that require absence ask contains() to
// say so plainly. Values holding several strings must be read as lists instead, because toString()
// yields nothing for them.
QString text(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toString();
}

} // namespace

TEST(ZMMetadataTagMapTest, PositionsInExplicitMode)
{
    ZMMetadataImageValues v;
    // South, east and below sea level together show how each sign is handled. The EXIF group takes
    // the magnitude plus a reference, so -33.8688 becomes "33.8688000" and "S", while XMP keeps
    // the sign in the number itself. Positions and altitudes carry seven decimals.
    v.latitude = -33.8688;
    v.longitude = 151.2093;
    v.altitude = -12.5;
    const QVariantMap map = ZMMetadataTagMap::tagDictionary(v, options({"coordinates", "altitude"}));
    EXPECT_EQ(text(map, "gps:gpslatitude"), "33.8688000");
    EXPECT_EQ(text(map, "gps:gpslatituderef"), "S");
    EXPECT_EQ(text(map, "xmp:gpslatitude"), "-33.8688000");
    EXPECT_EQ(text(map, "gps:gpslongituderef"), "E");
    // The QuickTime forms hold both numbers in one text: latitude first, signs kept, a comma and
    // no space between them.
    EXPECT_EQ(text(map, "quicktime:gpscoordinates"), "-33.8688000,151.2093000");
    EXPECT_EQ(text(map, "keys:gpscoordinates"), "-33.8688000,151.2093000");
    EXPECT_EQ(text(map, "gps:gpsmapdatum"), "WGS-84");
    EXPECT_EQ(text(map, "xmp:gpsmapdatum"), "WGS-84");
    EXPECT_EQ(text(map, "gpsprocessingmethod"), "MANUAL");
    EXPECT_EQ(text(map, "gpsstatus"), "-");
    // Altitude differs from latitude: -12.5 loses its sign in XMP as well, so the "below"
    // reference is what tells depth from height.
    EXPECT_EQ(text(map, "gps:gpsaltitude"), "12.5000000");
    EXPECT_EQ(text(map, "xmp:gpsaltitude"), "12.5000000");
    EXPECT_EQ(text(map, "gps:gpsaltituderef"), "below");
    EXPECT_EQ(text(map, "xmp:metadatadate"), "now");
    EXPECT_EQ(text(map, "gpsversionid"), "2.3.0.0");
    EXPECT_EQ(text(map, "SourceFile"), "*");
    // In explicit mode each position tag names its group. An unprefixed key would leave the choice
    // of group to ExifTool and write a tag nobody asked for.
    EXPECT_FALSE(map.contains("gpslatitude"));
}

TEST(ZMMetadataTagMapTest, PreferredModeAndZeroAltitude)
{
    ZMMetadataImageValues v;
    v.latitude = 47.5;
    v.longitude = -122.25;
    v.altitude = 0.0;
    // The third argument switches to unprefixed keys. One key then serves whichever group ExifTool
    // prefers, so the number keeps its sign (-122.25 stays negative) and the reference "W" is sent
    // beside it.
    const QVariantMap map = ZMMetadataTagMap::tagDictionary(v, options({"coordinates", "altitude"}, true));
    EXPECT_EQ(text(map, "gpslatitude"), "47.5000000");
    EXPECT_EQ(text(map, "gpslatituderef"), "N");
    EXPECT_EQ(text(map, "gpslongitude"), "-122.2500000");
    EXPECT_EQ(text(map, "gpslongituderef"), "W");
    // Zero is a real altitude and must not be taken for a missing one, which would give "-". It
    // counts as "above", so only values under zero are "below".
    EXPECT_EQ(text(map, "gpsaltitude"), "0.0000000");
    EXPECT_EQ(text(map, "gpsaltituderef"), "above");
    EXPECT_EQ(text(map, "gpsmapdatum"), "WGS-84");
    EXPECT_EQ(text(map, "metadatadate"), "now");
    EXPECT_FALSE(map.contains("gps:gpslatitude"));
    EXPECT_FALSE(map.contains("xmp:gpslatitude"));
}

TEST(ZMMetadataTagMapTest, MissingPositionClearsButKeepsTheDatum)
{
    // The values are default-made, so no position is set, yet "coordinates" is requested. A
    // requested group without a value clears its tags, whereas a group that is not requested is
    // not touched.
    const QVariantMap map = ZMMetadataTagMap::tagDictionary({}, options({"coordinates"}));
    // References, processing method and positioning error are cleared along with the numbers, so
    // that no remnant of an old position stays behind to describe a new one.
    for (const char *key : {"gps:gpslatitude", "gps:gpslatituderef", "xmp:gpslatitude", "gps:gpslongitude",
                            "gpsprocessingmethod", "gpshpositioningerror", "gpsstatus", "quicktime:gpscoordinates",
                            "keys:gpscoordinates"})
        EXPECT_EQ(text(map, key), "-") << key;
    // The datum keys are absent rather than "-", so a datum already in the photo is neither
    // rewritten nor removed.
    EXPECT_FALSE(map.contains("gps:gpsmapdatum"));
    EXPECT_FALSE(map.contains("xmp:gpsmapdatum"));
}

TEST(ZMMetadataTagMapTest, SpeedsDirectionsAndMeasurements)
{
    ZMMetadataImageValues v;
    v.speed = 10.0;
    v.heading = 90.5;
    v.waterDepth = 3.0;
    v.ambientTemperature = 21.25;
    QVariantMap map = ZMMetadataTagMap::tagDictionary(v, options({"speed", "heading", "direction", "waterDepth", "weather"}));
    // Speed is converted by a factor of 3.6, metres per second to kilometres per hour: 10.0
    // becomes "36.0000". Speeds and directions have four decimals, the measurements below have
    // seven.
    EXPECT_EQ(text(map, "gps:gpsspeed"), "36.0000");
    EXPECT_EQ(text(map, "xmp:gpsspeedref"), "km/h");
    EXPECT_EQ(text(map, "gps:gpstrack"), "90.5000");
    EXPECT_EQ(text(map, "xmp:gpstrackref"), "T");
    // The direction is requested but has no value, so it is cleared although the heading beside it
    // is written. Humidity below behaves the same way within "weather": each measurement is
    // decided on its own.
    EXPECT_EQ(text(map, "gps:gpsimgdirection"), "-");
    EXPECT_EQ(text(map, "waterdepth"), "3.0000000");
    EXPECT_EQ(text(map, "ambienttemperature"), "21.2500000");
    EXPECT_EQ(text(map, "humidity"), "-");

    // The EXIF speed is an unsigned number and cannot hold -3.6, so value and reference are both
    // cleared there, while XMP takes the negative text with its unit.
    v.speed = -1.0;
    map = ZMMetadataTagMap::tagDictionary(v, options({"speed"}, true));
    EXPECT_EQ(text(map, "gps:gpsspeed"), "-");
    EXPECT_EQ(text(map, "gps:gpsspeedref"), "-");
    EXPECT_EQ(text(map, "xmp:gpsspeed"), "-3.6000");
    EXPECT_EQ(text(map, "xmp:gpsspeedref"), "km/h");
    // Preferred mode is on for this call, yet speed keeps its group prefixes, because the two
    // groups need different values here.
    EXPECT_FALSE(map.contains("gpsspeed"));
}

TEST(ZMMetadataTagMapTest, CaptureDatesInTheExportZone)
{
    ZMMetadataImageValues v;
    // The milliseconds are cut to two digits, not rounded: 456 gives ".45", where rounding would
    // give ".46".
    v.timestamp = QDateTime(QDate(2024, 3, 9), QTime(6, 7, 8, 456), Qt::UTC);
    struct Case { const char *zone; const char *capture; const char *offset; };
    // The offset tag holds whole hours only, so Kolkata's +05:30 clears it while UTC gives "0" and
    // New York "-5". New York is still on winter time on this date. The same instant, 06:07 UTC,
    // reads 11:37 in Kolkata and 01:07 in New York.
    for (const Case &c : {Case{"Asia/Kolkata", "2024:03:09 11:37:08.45+05:30", "-"},
                          Case{"UTC", "2024:03:09 06:07:08.45Z", "0"},
                          Case{"America/New_York", "2024:03:09 01:07:08.45-05:00", "-5"}}) {
        ZMMetadataTagOptions o = options({"timestamp"});
        o.timeZone = vk_timeZoneWithName(QLatin1String(c.zone));
        o.writeDatesToIPTC = true;
        o.writeDigitalCreationDate = true;
        const QVariantMap map = ZMMetadataTagMap::tagDictionary(v, o);
        // All these keys get the same full text, even the IPTC ones that store only a date or only
        // a time. ExifTool takes the part each tag needs.
        for (const char *key : {"subsecdatetimeoriginal", "xmp:datetimeoriginal", "quicktime:creationdate",
                                "iptc:datecreated", "iptc:timecreated", "subseccreatedate", "createdate",
                                "quicktime:createdate", "iptc:digitalcreationdate", "iptc:digitalcreationtime"})
            EXPECT_EQ(text(map, key), QLatin1String(c.capture)) << c.zone << " " << key;
        EXPECT_EQ(text(map, "timezoneoffset"), QLatin1String(c.offset)) << c.zone;
        // The GPS time is in UTC whatever the export zone is, so the expected text is the same in
        // all three cases and carries no zone suffix. The sidecar's XMP form below does end in
        // "Z".
        EXPECT_EQ(text(map, "gpstimestamp"), "2024:03:09 06:07:08.45");
        EXPECT_EQ(text(map, "gpsdatestamp"), "2024:03:09 06:07:08.45");
        // A photo's own file keeps its Date Created and gets the GPS time in EXIF alone; a sidecar
        // gets both in XMP.
        EXPECT_FALSE(map.contains("xmp-photoshop:datecreated"));
        EXPECT_FALSE(map.contains("xmp-exif:gpsdatetime"));
        // Only this flag changes between the two dictionaries, so the extra XMP keys can come from
        // nothing else.
        o.sidecar = true;
        const QVariantMap sidecar = ZMMetadataTagMap::tagDictionary(v, o);
        EXPECT_EQ(text(sidecar, "xmp-photoshop:datecreated"), QLatin1String(c.capture)) << c.zone;
        EXPECT_EQ(text(sidecar, "xmp-exif:gpsdatetime"), "2024:03:09 06:07:08.45Z");
    }
    // Without a timestamp nothing is written or cleared, but the GPS version still is.
    const QVariantMap map = ZMMetadataTagMap::tagDictionary({}, options({"timestamp"}));
    EXPECT_FALSE(map.contains("subsecdatetimeoriginal"));
    EXPECT_FALSE(map.contains("timezoneoffset"));
    EXPECT_EQ(text(map, "gpsversionid"), "2.3.0.0");
}

TEST(ZMMetadataTagMapTest, TextsPlacesKeywordsAndArtist)
{
    ZMMetadataImageValues v;
    // Only province and city are set. The label and the country stay empty, so a single dictionary
    // shows written and cleared tags side by side.
    v.province = QStringLiteral("NSW");
    v.city = QStringLiteral("Sydney");
    v.keywords = {QStringLiteral("Beach"), QStringLiteral("Sunset")};
    ZMMetadataTagOptions o = options({"label", "place", "keywords", "artist"});
    o.artistName = QStringLiteral("Ann Example");
    QVariantMap map = ZMMetadataTagMap::tagDictionary(v, o);
    // IPTC texts are read by the character set declared with them, so UTF-8 has to be declared
    // whenever such texts are sent, or names beyond ASCII would be garbled.
    EXPECT_EQ(text(map, "iptc:codedcharacterset"), "UTF8");
    for (const char *key : {"xmp:title", "iptc:headline", "xmp:headline", "iptc:objectname", "quicktime:displayname"})
        EXPECT_EQ(text(map, key), "-") << key;
    EXPECT_EQ(text(map, "iptc:province-state"), "NSW");
    EXPECT_EQ(text(map, "xmp:state"), "NSW");
    EXPECT_FALSE(map.contains("xmp:provincestate")); // no such tag: "xmp:state" is the province
    EXPECT_EQ(text(map, "xmp:city"), "Sydney");
    EXPECT_EQ(text(map, "iptc:country-primarylocationname"), "-");
    // Without writeLocationCreated the whole structure is cleared under one key. With the switch
    // on, further down, its flattened fields are written one by one and an empty country is
    // cleared alone.
    EXPECT_EQ(text(map, "locationcreated"), "-");
    // Keywords stay a list with one entry per keyword. Joined into one string they would arrive as
    // a single keyword.
    EXPECT_EQ(map.value("xmp:subject").toStringList(), v.keywords);
    EXPECT_EQ(map.value("quicktime:keywords").toStringList(), v.keywords);
    for (const char *key : {"exif:artist", "iptc:by-line", "xmp:creator", "xmp:artist"})
        EXPECT_EQ(text(map, key), "Ann Example") << key;

    // The second pass reuses the province and city but empties keywords and artist. An empty
    // keyword list must become "-", since the aim is to clear the tag, and QuickTime keywords are
    // left out in preferred mode.
    v.keywords.clear();
    o.writeLocationCreated = true;
    o.writeToPreferredGroup = true;
    o.artistName.clear();
    map = ZMMetadataTagMap::tagDictionary(v, o);
    EXPECT_EQ(text(map, "codedcharacterset"), "UTF8");
    EXPECT_EQ(text(map, "subject"), "-");
    EXPECT_EQ(text(map, "keywords"), "-");
    EXPECT_FALSE(map.contains("quicktime:keywords"));
    EXPECT_EQ(text(map, "locationcreatedcity"), "Sydney");
    EXPECT_EQ(text(map, "locationcreatedcountryname"), "-");
    EXPECT_EQ(text(map, "artist"), "-");
    EXPECT_EQ(text(map, "state"), "NSW");
}

TEST(ZMMetadataTagMapTest, GPSToXMPWithPreferredTexts)
{
    ZMMetadataImageValues v;
    v.latitude = 1.0;
    v.longitude = 2.0;
    v.label = QStringLiteral("Title");
    ZMMetadataTagOptions o = options({"coordinates", "label"}, true);
    // This switch outranks preferred mode for the position alone: latitude goes to XMP by name and
    // its unprefixed key disappears, while the title remains unprefixed.
    o.writeGPSTagsToXMP = true;
    const QVariantMap map = ZMMetadataTagMap::tagDictionary(v, o);
    EXPECT_EQ(text(map, "xmp:gpslatitude"), "1.0000000");
    EXPECT_FALSE(map.contains("gpslatitude"));
    EXPECT_EQ(text(map, "title"), "Title");
    EXPECT_EQ(text(map, "codedcharacterset"), "UTF8");
}

TEST(ZMMetadataTagMapTest, UserCollectionsOrderAndPreservedKeys)
{
    ZMMetadataImageValues v;
    v.copyright = QStringLiteral("(c) Ann");
    ZMMetadataTagOptions o = options({"copyright"});
    o.defaultAttributeValues = {{"XMP:Rating", 3}, {"xmp:copyright", "default"}};
    o.additionalAttributeValues = {{"XMP:Label", "Red"}, {"exif:copyright", "additional"}};
    o.preservedAttributeKeys = {"xmp:rights", "XMP:Copyright"};
    const QVariantMap map = ZMMetadataTagMap::tagDictionary(v, o);
    EXPECT_EQ(map.value("XMP:Rating").toInt(), 3);
    EXPECT_EQ(text(map, "xmp:copyright"), "(c) Ann"); // the program's tag replaces the default
    EXPECT_EQ(text(map, "exif:copyright"), "additional");
    EXPECT_EQ(text(map, "XMP:Label"), "Red");
    EXPECT_FALSE(map.contains("xmp:rights"));
    EXPECT_EQ(text(map, "iptc:copyrightnotice"), "(c) Ann");
}

// Before: keys of the user's collections went to ExifTool unfiltered, and ExifTool applies
// FileName, Directory, HardLink, SymLink, FilePermissions and FileModifyDate from a "-j=" file:
// a setting (also one set from a link) could move, link or re-permission the user's photos.
TEST(ZMMetadataTagMapTest, FileSystemTagsOfTheCollectionsAreDropped)
{
    // The name is recognised in any case, behind a group prefix, behind a prefix with a family
    // number such as "1System:", and with the trailing "#" that ExifTool reads as a request for
    // the raw value.
    for (const char *key : {"FileName", "filename", "File:FileName", "System:FilePermissions", "HardLink", "SYMLINK",
                            "1System:Directory", "FileModifyDate", "XMP-x:SymLink", "FileUserID", "FileName#"})
        EXPECT_TRUE(ZMMetadataTagMap::isFileSystemTag(QLatin1String(key))) << key;
    // The whole tag name counts, not its beginning or its group: "FileSource" and "File:Comment"
    // must pass.
    for (const char *key : {"Comment", "File:Comment", "XMP:Title", "FileSource", "ImageDescription"})
        EXPECT_FALSE(ZMMetadataTagMap::isFileSystemTag(QLatin1String(key))) << key;

    // No property group is requested, so the entries checked below can come only from the two
    // collections. Both are filtered, and entry by entry: "Comment" survives next to the dropped
    // "FileName".
    ZMMetadataTagOptions o = options({});
    o.defaultAttributeValues = {{"FileName", "moved.jpg"}, {"Comment", "kept"}};
    o.additionalAttributeValues = {{"System:HardLink", "/tmp/link"}, {"Directory", "/tmp"}};
    const QVariantMap map = ZMMetadataTagMap::tagDictionary({}, o);
    EXPECT_FALSE(map.contains("FileName"));
    EXPECT_FALSE(map.contains("System:HardLink"));
    EXPECT_FALSE(map.contains("Directory"));
    EXPECT_EQ(text(map, "Comment"), "kept");
}

// Before: a title such as "base64:SGVsbG8=" arrived in the file as "Hello", decoded by ExifTool's
// JSON import.
TEST(ZMMetadataTagMapTest, Base64TextsArriveUnchanged)
{
    ZMMetadataImageValues v;
    v.label = QStringLiteral("base64:SGVsbG8=");
    v.keywords = {QStringLiteral("plain"), QStringLiteral("base64:x")};
    const QVariantMap map = ZMMetadataTagMap::tagDictionary(v, options({"label", "keywords"}));
    // The text is encoded once more and given its own "base64:" prefix. ExifTool's import undoes
    // exactly that one layer and stores the original characters.
    EXPECT_EQ(text(map, "xmp:title"), "base64:" + QString::fromLatin1(QByteArray("base64:SGVsbG8=").toBase64()));
    const QVariantList keywords = map.value("xmp:subject").toList();
    ASSERT_EQ(keywords.size(), 2);
    // Only the item that starts with the prefix is encoded; its neighbour stays readable, so the
    // check is made per keyword.
    EXPECT_EQ(keywords[0].toString(), "plain");
    EXPECT_EQ(keywords[1].toString(), "base64:" + QString::fromLatin1(QByteArray("base64:x").toBase64()));
}
