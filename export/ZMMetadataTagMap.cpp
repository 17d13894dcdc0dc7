/*
 * Turns the values of one photo and the export choices into a map of ExifTool tag names and
 * values. tagDictionary starts from the default tags in its options, lets the writers for
 * position, measurements, dates and texts overwrite them through Tags, then applies the additional
 * tags, removes the preserved ones and escapes the values at the end. A property group that was
 * not chosen adds no tags of its own, while a chosen one without a value usually writes a clearing
 * entry. The user's collections are cached separately behind a mutex; tagDictionary does not read
 * that cache but takes what the caller put into the options.
 */
#include "export/ZMMetadataTagMap.h"

#include "platform/UserDefaults.h"
#include "util/NumberFormatter.h"
#include "util/VKStringAdditions.h"
#include "util/ZMDecimalNumberAdditions.h"
#include "util/ZMVariantNumber.h"

#include <QDebug>
#include <QLocale>

#include <cmath>
#include <mutex>
#include <optional>

namespace {

// ExifTool 12.57, "exiftool -listw -File:All -System:All", lower case, without "Comment" (a real
// tag stored in the file). Writing any of these renames, moves, links or re-permissions files.
const QSet<QString> &fileSystemTags()
{
    // Entries must be lower case and without a group, because isFileSystemTag reduces a key to
    // that form before it looks it up.
    static const QSet<QString> tags = {
        "directory", "exifbyteorder", "exifunicodebyteorder", "filecreatedate", "filegroupid",
        "filemodifydate", "filename", "filepermissions", "fileuserid", "geosync", "geotag", "geotime",
        "hardlink", "mditemfscreationdate", "mditemfslabel", "mditemfindercomment",
        "mditemusertags", "previewimage", "symlink", "testname", "trailer", "xattrquarantine", "zoneidentifier",
    };
    return tags;
}

// What one read of the user defaults yields; the two maps have already passed
// withoutFileSystemTags.
struct Collections
{
    QVariantMap defaults;
    QVariantMap additional;
    QStringList preserved;
    bool gpsToXMP = false;
};

// Guards g_collections, which is filled on first use by whichever thread asks first.
std::mutex g_collectionsLock;
// Empty until the first read; resetting it is what makes the next call read the defaults again.
std::optional<Collections> g_collections;

// Returns a copy, so a caller never holds a reference into the cache after the lock is released or
// the cache is reset. The first read happens under the lock, which is not recursive: nothing
// called from here may ask for the collections again.
Collections collections()
{
    std::lock_guard lock(g_collectionsLock);
    if (!g_collections) {
        Collections c;
        // Without standard defaults an empty set is cached just the same, and it stays until the
        // cache is reset.
        if (UserDefaults *d = UserDefaults::standard()) {
            c.defaults = ZMMetadataTagMap::withoutFileSystemTags(
                d->dictionaryForKey(QStringLiteral("defaultAttributeValues")), QStringLiteral("defaultAttributeValues"));
            c.additional = ZMMetadataTagMap::withoutFileSystemTags(
                d->dictionaryForKey(QStringLiteral("additionalAttributeValues")), QStringLiteral("additionalAttributeValues"));
            // Entries that are not strings are skipped rather than converted.
            for (const QVariant &key : d->arrayForKey(QStringLiteral("preservedAttributeKeys")))
                if (key.typeId() == QMetaType::QString)
                    c.preserved.append(key.toString());
            c.gpsToXMP = d->boolForKey(QStringLiteral("eeWriteGPSTagsToXMP"));
        }
        g_collections = c;
    }
    return *g_collections;
}

// The dictionary being built: the program's own tags go in under lower-cased names.
class Tags
{
public:
    // Keeps a reference, so the map must outlive this object; tagDictionary goes on editing the
    // same map afterwards.
    explicit Tags(QVariantMap &map) : m(map) {}
    // The last call for a name wins: "GPS:GPSLatitude" and "gps:gpslatitude" both end up as
    // "gps:gpslatitude".
    void set(const QString &name, const QVariant &value) { m.insert(name.toLower(), value); }
    void clear(const QString &name) { set(name, QStringLiteral("-")); }
    void set(const QStringList &names, const QVariant &value)
    {
        for (const QString &name : names)
            set(name, value);
    }
    void clear(const QStringList &names) { set(names, QStringLiteral("-")); }

private:
    QVariantMap &m;
};

// An empty result is what the position and measurement writers take as absent and turn into a
// clearing entry.
std::optional<double> number(const QVariant &value)
{
    return zm_finiteNumber(value);
}

// A typed text as it is written: cleaned as one line (a description keeps its lines), "-" (clear)
// when nothing is left.
QString textOrClear(const QString &text, VKTextLines lines = VKTextLines::Single)
{
    const QString written = vk_writtenText(text, lines);
    return written.isEmpty() ? QStringLiteral("-") : written;
}

// The GPS value rows of the table: a name with its reference, in the mode in use.
struct GPSNames
{
    QStringList values;
    QStringList refs;
};

// Builds the names for a value and its reference. "GPSAltitude" gives GPSAltitude and
// GPSAltitudeRef in the preferred mode; otherwise it gives GPS:GPSAltitude and GPS:GPSAltitudeRef,
// joined by the same two names under XMP: when xmpToo is set.
GPSNames gpsNames(const QString &tag, bool preferred, bool xmpToo)
{
    const QString ref = tag + QStringLiteral("Ref");
    if (preferred)
        return {{tag}, {ref}};
    GPSNames names{{QStringLiteral("GPS:") + tag}, {QStringLiteral("GPS:") + ref}};
    if (xmpToo) {
        names.values.append(QStringLiteral("XMP:") + tag);
        names.refs.append(QStringLiteral("XMP:") + ref);
    }
    return names;
}

// Writes the position groups named in keys. The difference between a missing key and a missing
// value matters: without the key the photo's tags stay as they are, with the key but no value they
// are deleted. The preferred argument has already been combined with the GPS-to-XMP option by
// tagDictionary.
void addGPSValues(Tags &tags, const ZMMetadataImageValues &v, const QSet<QString> &keys, bool preferred)
{
    if (keys.contains(QStringLiteral("coordinates"))) {
        const auto latitude = number(v.latitude);
        const auto longitude = number(v.longitude);
        struct Axis { const char *tag; std::optional<double> value; const char *negative; const char *positive; };
        // EXIF stores a position without sign and puts the hemisphere into the reference, while
        // XMP takes the signed number. Latitude -33.5 in the explicit mode becomes 33.5000000 with
        // "S" in the GPS group and -33.5000000 in XMP. Zero counts as north or east. Each axis is
        // handled alone, so one may be set while the other is cleared.
        for (const Axis &axis : {Axis{"GPSLatitude", latitude, "S", "N"}, Axis{"GPSLongitude", longitude, "W", "E"}}) {
            const QString tag = QLatin1String(axis.tag);
            if (!axis.value) {
                if (preferred)
                    tags.clear({tag, tag + QStringLiteral("Ref")});
                else
                    tags.clear({QStringLiteral("GPS:") + tag, QStringLiteral("GPS:") + tag + QStringLiteral("Ref"),
                                QStringLiteral("XMP:") + tag});
                continue;
            }
            const double value = *axis.value;
            const QString ref = QLatin1String(value < 0 ? axis.negative : axis.positive);
            if (preferred) {
                tags.set(tag, ZMMetadataTagMap::doubleText(value));
                tags.set(tag + QStringLiteral("Ref"), ref);
            } else {
                tags.set(QStringLiteral("GPS:") + tag, ZMMetadataTagMap::doubleText(std::fabs(value)));
                tags.set(QStringLiteral("GPS:") + tag + QStringLiteral("Ref"), ref);
                tags.set(QStringLiteral("XMP:") + tag, ZMMetadataTagMap::doubleText(value));
            }
        }
        const QStringList coordinateTags = {QStringLiteral("quicktime:gpscoordinates"), QStringLiteral("keys:gpscoordinates")};
        // These tags hold latitude and longitude in one text, so they can be written only when
        // both are known.
        if (latitude && longitude)
            tags.set(coordinateTags, QStringLiteral("%1,%2").arg(ZMMetadataTagMap::doubleText(*latitude),
                                                                 ZMMetadataTagMap::doubleText(*longitude)));
        const QStringList status = {QStringLiteral("GPSProcessingMethod"), QStringLiteral("GPSHPositioningError"),
                                    QStringLiteral("GPSStatus")};
        // One known axis is enough to mark the position as set by hand. Accuracy and status are
        // cleared then, since they would go on describing the position that was replaced.
        if (latitude || longitude) {
            if (preferred)
                tags.set(QStringLiteral("GPSMapDatum"), QStringLiteral("WGS-84"));
            else
                tags.set({QStringLiteral("GPS:GPSMapDatum"), QStringLiteral("XMP:GPSMapDatum")}, QStringLiteral("WGS-84"));
            tags.set(QStringLiteral("GPSProcessingMethod"), QStringLiteral("MANUAL"));
            tags.clear({QStringLiteral("GPSHPositioningError"), QStringLiteral("GPSStatus")});
        } else {
            tags.clear(status + coordinateTags);
        }
    }

    if (keys.contains(QStringLiteral("altitude"))) {
        const GPSNames names = gpsNames(QStringLiteral("GPSAltitude"), preferred, true);
        // The sign moves into the reference, so both must be written together: -12.5 becomes
        // 12.5000000 with "below". The XMP names get the same unsigned form.
        if (const auto altitude = number(v.altitude)) {
            tags.set(names.values, ZMMetadataTagMap::doubleText(std::fabs(*altitude)));
            tags.set(names.refs, *altitude < 0 ? QStringLiteral("below") : QStringLiteral("above"));
        } else {
            tags.clear(names.values + names.refs);
        }
    }

    // Heading and viewing direction: "T" (true north) references, float format.
    for (const auto &[key, tag, value] : {std::tuple{"heading", "GPSTrack", v.heading},
                                          std::tuple{"direction", "GPSImgDirection", v.viewingDirection}}) {
        if (!keys.contains(QLatin1String(key)))
            continue;
        const GPSNames names = gpsNames(QLatin1String(tag), preferred, true);
        // Zero is a valid direction and is written as 0.0000; only an absent value clears the
        // tags.
        if (const auto degrees = number(value)) {
            tags.set(names.values, ZMMetadataTagMap::floatText(*degrees));
            tags.set(names.refs, QStringLiteral("T"));
        } else {
            tags.clear(names.values + names.refs);
        }
    }

    if (keys.contains(QStringLiteral("speed"))) {
        const GPSNames names = gpsNames(QStringLiteral("GPSSpeed"), preferred, true);
        const auto speed = number(v.speed);
        // The photo's value is in metres per second, the written one in km/h: 10 becomes 36.0000.
        const auto kmh = speed ? vk_kiloMetricSpeedFromMetricSpeed(speed) : std::nullopt;
        // Has to come first: it covers both a missing speed and a failed conversion, so the next
        // branch can read the speed without a further test.
        if (!kmh) {
            tags.clear(names.values + names.refs);
        } else if (*speed >= 0) {
            tags.set(names.values, ZMMetadataTagMap::floatText(*kmh));
            tags.set(names.refs, QStringLiteral("km/h"));
        } else {
            // EXIF cannot hold a negative speed: clear it there, keep the value in XMP.
            tags.clear({QStringLiteral("GPS:GPSSpeed"), QStringLiteral("GPS:GPSSpeedRef")});
            // The groups are named here even in the preferred mode, because an ungrouped name
            // could not clear one group and fill the other.
            tags.set(QStringLiteral("XMP:GPSSpeed"), ZMMetadataTagMap::floatText(*kmh));
            tags.set(QStringLiteral("XMP:GPSSpeedRef"), QStringLiteral("km/h"));
        }
    }
}

// Writes water depth and weather under ungrouped names in both naming modes. Choosing the weather
// handles its three tags one by one, so a photo with only a temperature gets that written and its
// humidity and pressure cleared.
void addMeasurements(Tags &tags, const ZMMetadataImageValues &v, const QSet<QString> &keys)
{
    auto setOrClear = [&](const char *tag, const QVariant &value) {
        if (const auto n = number(value))
            tags.set(QLatin1String(tag), ZMMetadataTagMap::doubleText(*n));
        else
            tags.clear(QLatin1String(tag));
    };
    if (keys.contains(QStringLiteral("waterDepth")))
        setOrClear("WaterDepth", v.waterDepth);
    if (keys.contains(QStringLiteral("weather"))) {
        setOrClear("AmbientTemperature", v.ambientTemperature);
        setOrClear("Humidity", v.ambientHumidity);
        setOrClear("Pressure", v.ambientPressure);
    }
}

// Unlike the other writers, this one clears nothing when the photo has no valid time: the dates
// already in the file stay as they are.
void addDates(Tags &tags, const ZMMetadataImageValues &v, const ZMMetadataTagOptions &o)
{
    if (!o.propertyKeys.contains(QStringLiteral("timestamp")) || !v.timestamp.isValid())
        return;
    // Both GPS tags receive the full date and time; ExifTool takes the part that each of them
    // stores. The IPTC date and time pairs below work the same way.
    const QString gps = ZMMetadataTagMap::gpsDateText(v.timestamp);
    tags.set({QStringLiteral("GPSTimeStamp"), QStringLiteral("GPSDateStamp")}, gps);
    if (o.sidecar)
        tags.set(QStringLiteral("XMP-exif:GPSDateTime"), gps + QLatin1Char('Z'));

    // The same instant as the GPS text, but shown on the clock of the export zone and followed by
    // its offset. An invalid zone counts as UTC.
    const QString capture = ZMMetadataTagMap::captureDateText(v.timestamp, o.timeZone);
    tags.set({QStringLiteral("SubSecDateTimeOriginal"), QStringLiteral("XMP:DateTimeOriginal"),
              QStringLiteral("QuickTime:CreationDate")},
             capture);
    if (o.sidecar)
        tags.set(QStringLiteral("XMP-photoshop:DateCreated"), capture);
    if (o.writeDatesToIPTC)
        tags.set({QStringLiteral("IPTC:DateCreated"), QStringLiteral("IPTC:TimeCreated")}, capture);
    // The IPTC digital creation tags need both options, this one and the one for IPTC dates.
    if (o.writeDigitalCreationDate) {
        tags.set({QStringLiteral("SubSecCreateDate"), QStringLiteral("CreateDate"), QStringLiteral("QuickTime:CreateDate")},
                 capture);
        if (o.writeDatesToIPTC)
            tags.set({QStringLiteral("IPTC:DigitalCreationDate"), QStringLiteral("IPTC:DigitalCreationTime")}, capture);
    }
    // The offset is taken at the photo's own time, so daylight saving follows the capture date and
    // not today's.
    const int offset = o.timeZone.isValid() ? o.timeZone.secondsFromGMT(v.timestamp) : 0;
    // The tag holds whole hours only: 7200 seconds give "2", while 19800 seconds (+05:30) leave a
    // remainder of 1800 and clear the tag instead of storing a rounded hour.
    tags.set(QStringLiteral("TimeZoneOffset"), offset % 3600 == 0 ? QString::number(offset / 3600) : QStringLiteral("-"));
}

// Writes the descriptive texts, each under several names so that the EXIF, IPTC, XMP and QuickTime
// copies agree.
void addTexts(Tags &tags, const ZMMetadataImageValues &v, const ZMMetadataTagOptions &o, bool preferred)
{
    const QSet<QString> &keys = o.propertyKeys;
    static const QStringList textKeys = {"label", "longLabel", "place", "keywords", "artist", "copyright"};
    bool any = false;
    for (const QString &key : textKeys)
        any = any || keys.contains(key);
    // Stops before the character set is touched, so an export without texts does not change how
    // the IPTC texts already in the file are read.
    if (!any)
        return;
    // Marks the IPTC texts as UTF-8; without it readers may take non-ASCII letters for another
    // encoding.
    tags.set(preferred ? QStringLiteral("codedcharacterset") : QStringLiteral("iptc:codedcharacterset"),
             QStringLiteral("UTF8"));

    // Writes one text under all its names. A key that was not chosen changes nothing, and a chosen
    // one with an empty text clears every name. The names in bothNames carry their group already
    // and are added in either mode.
    auto row = [&](const char *key, const QString &value, const QStringList &preferredNames,
                   const QStringList &explicitNames, const QStringList &bothNames = {}) {
        if (!keys.contains(QLatin1String(key)))
            return;
        tags.set((preferred ? preferredNames : explicitNames) + bothNames,
                 textOrClear(value, qstrcmp(key, "longLabel") == 0 ? VKTextLines::Multiple : VKTextLines::Single));
    };
    row("label", v.label, {"title", "objectname", "headline"},
        {"xmp:title", "iptc:headline", "xmp:headline", "iptc:objectname"}, {"QuickTime:DisplayName"});
    row("longLabel", v.longLabel, {"imagedescription", "caption-abstract", "description"},
        {"exif:imagedescription", "iptc:caption-abstract", "xmp:description"}, {"QuickTime:Description"});
    row("place", v.country, {"country-PrimaryLocationName", "country"}, {"iptc:country-PrimaryLocationName", "xmp:country"});
    row("place", v.countryCode, {"country-PrimaryLocationCode", "countryCode"},
        {"iptc:country-PrimaryLocationCode", "xmp:countryCode"});
    // "xmp:state" is the XMP province; there is no "xmp:ProvinceState" tag.
    row("place", v.province, {"Province-State", "State"}, {"iptc:Province-State", "xmp:state"});
    row("place", v.city, {"city", "xmp:city"}, {"iptc:city", "xmp:city"});
    row("place", v.location, {"Sub-location", "location"}, {"iptc:Sub-location", "xmp:location"});
    // The fallback name counts only when the photo has no artist; if both are empty, the row
    // clears the artist tags.
    const QString artist = !v.artist.isEmpty() ? v.artist : o.artistName;
    row("artist", artist, {"artist", "by-line", "creator"}, {"exif:artist", "iptc:by-line", "xmp:creator", "xmp:artist"});
    row("copyright", v.copyright, {"copyright", "copyrightnotice", "rights"},
        {"exif:copyright", "iptc:copyrightnotice", "xmp:copyright", "xmp:rights"});

    if (keys.contains(QStringLiteral("place"))) {
        if (o.writeLocationCreated) {
            const QString prefix = preferred ? QString() : QStringLiteral("xmp:");
            // Pointers avoid copying the texts; they refer to the caller's values, which outlive
            // the loop.
            const std::pair<const char *, const QString *> fields[] = {
                {"LocationCreatedCountryName", &v.country}, {"LocationCreatedCountryCode", &v.countryCode},
                {"LocationCreatedProvinceState", &v.province}, {"LocationCreatedCity", &v.city},
                {"LocationCreatedSublocation", &v.location}};
            for (const auto &[name, value] : fields)
                tags.set(prefix + QLatin1String(name), textOrClear(*value));
        } else {
            // With the option off the structure is removed as a whole, so an older created
            // location cannot remain beside the new place.
            tags.clear(QStringLiteral("LocationCreated"));
        }
    }

    if (keys.contains(QStringLiteral("keywords"))) {
        const QStringList names = preferred ? QStringList{"subject", "keywords"}
                                            : QStringList{"xmp:subject", "iptc:keywords", "xmp:keywords"};
        const QStringList keywords = vk_writtenTexts(v.keywords, VKTextLines::Single);
        if (!keywords.isEmpty()) {
            // Stays a list up to here, so that each keyword becomes an item of its own;
            // protectedValue then treats the items one by one.
            tags.set(names + QStringList{"QuickTime:Keywords"}, QVariant(keywords));
        } else {
            tags.clear(names);
        }
    }
}

} // namespace

QString ZMMetadataTagMap::doubleText(double value)
{
    // One formatter per thread, built on first use, so exports on several threads share none. The
    // eighth decimal appears only when needed: 12.5 gives 12.5000000, 12.12345678 keeps all eight.
    thread_local const NumberFormatter formatter = NumberFormatter::patternFormatter(QStringLiteral("0.0000000#"), QLocale::c());
    return formatter.stringFromNumber(value);
}

QString ZMMetadataTagMap::floatText(double value)
{
    // Four decimals at all times: 271.25 gives 271.2500.
    thread_local const NumberFormatter formatter = NumberFormatter::patternFormatter(QStringLiteral("0.0000"), QLocale::c());
    return formatter.stringFromNumber(value);
}

namespace {

QString wallClockText(const QDateTime &local)
{
    // Cut off, not rounded: 987 ms give ".98" and 45 ms give ".04". Rounding could yield 100 and
    // would need a carry into the seconds.
    const int hundredths = local.time().msec() / 10;
    return local.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")) + QStringLiteral(".%1").arg(hundredths, 2, 10, QLatin1Char('0'));
}

} // namespace

QString ZMMetadataTagMap::captureDateText(const QDateTime &date, const VKTimeZone &zone)
{
    const int offset = zone.isValid() ? zone.secondsFromGMT(date) : 0;
    // Shifts the UTC clock by the offset, so the date and time fields read as in the export zone
    // while the value stays marked as UTC. The computer's own zone and its daylight-saving gaps
    // thus have no influence.
    const QDateTime local = date.toUTC().addSecs(offset);
    QString text = wallClockText(QDateTime(local.date(), local.time(), Qt::UTC));
    if (offset == 0)
        return text + QLatin1Char('Z');
    // The sign is written separately, so hours and minutes come from the absolute value: -12600
    // seconds are 210 minutes and give "-03:30".
    const int minutes = std::abs(offset) / 60;
    return text + QStringLiteral("%1%2:%3")
                      .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                      .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString ZMMetadataTagMap::gpsDateText(const QDateTime &date)
{
    return wallClockText(date.toUTC());
}

bool ZMMetadataTagMap::isFileSystemTag(const QString &key)
{
    // Only the part after the last colon counts; without a colon the search yields -1 and the
    // whole key is taken. "System:FileName#" becomes "filename#" here and "filename" after the
    // loop, as a trailing "#" only changes how ExifTool converts the value, not which tag is
    // written.
    QString name = key.mid(key.lastIndexOf(QLatin1Char(':')) + 1).trimmed().toLower();
    while (name.endsWith(QLatin1Char('#')))
        name.chop(1);
    return fileSystemTags().contains(name);
}

// Keeps the remaining keys in their own spelling; source appears only in the warning.
QVariantMap ZMMetadataTagMap::withoutFileSystemTags(const QVariantMap &dictionary, const QString &source)
{
    QVariantMap result;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        if (isFileSystemTag(it.key())) {
            qWarning().noquote() << QStringLiteral("WARNING: Ignoring the file system tag \"%1\" of \"%2\"").arg(it.key(), source);
            continue;
        }
        result.insert(it.key(), it.value());
    }
    return result;
}

// Must run exactly once per value, because its own result begins with the prefix it looks for and
// would be encoded again. "base64:hi" becomes "base64:YmFzZTY0Omhp". Numbers and other types pass
// unchanged.
QVariant ZMMetadataTagMap::protectedValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString) {
        // Cleaning comes before the test, so a text that begins with the prefix only once it is
        // cleaned is encoded too.
        const QString text = vk_writtenText(value.toString(), VKTextLines::Multiple);
        if (text.startsWith(QLatin1String("base64:")))
            return QString(QStringLiteral("base64:") + QString::fromLatin1(text.toUtf8().toBase64()));
        return text;
    }
    if (value.typeId() == QMetaType::QStringList) {
        QVariantList list;
        for (const QString &item : value.toStringList())
            list.append(protectedValue(item));
        return list;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list;
        for (const QVariant &item : value.toList())
            list.append(protectedValue(item));
        return list;
    }
    return value;
}

QVariantMap ZMMetadataTagMap::defaultAttributeValues()
{
    return collections().defaults;
}

QVariantMap ZMMetadataTagMap::additionalAttributeValues()
{
    return collections().additional;
}

QStringList ZMMetadataTagMap::preservedAttributeKeys()
{
    return collections().preserved;
}

bool ZMMetadataTagMap::writeGPSTagsToXMP()
{
    return collections().gpsToXMP;
}

void ZMMetadataTagMap::resetUserCollectionsForTesting()
{
    std::lock_guard lock(g_collectionsLock);
    g_collections.reset();
}

// The order of the steps decides who wins: each later one replaces or removes what the earlier
// ones entered under the same key.
QVariantMap ZMMetadataTagMap::tagDictionary(const ZMMetadataImageValues &values, const ZMMetadataTagOptions &options)
{
    // Filtered again here, since the options are filled by the caller and need not come from the
    // cached collections.
    QVariantMap map = withoutFileSystemTags(options.defaultAttributeValues, QStringLiteral("defaultAttributeValues"));
    Tags tags(map);
    const bool preferred = options.writeToPreferredGroup;
    // Covers the GPS values only; the texts and the metadata date keep following the plain
    // preferred setting.
    const bool gpsPreferred = preferred && !options.writeGPSTagsToXMP;

    tags.set(preferred ? QStringLiteral("MetadataDate") : QStringLiteral("XMP:MetadataDate"), QStringLiteral("now"));
    addGPSValues(tags, values, options.propertyKeys, gpsPreferred);
    addMeasurements(tags, values, options.propertyKeys);
    addDates(tags, values, options);
    static const QStringList gpsKeys = {"timestamp", "coordinates", "altitude", "heading", "direction", "speed"};
    for (const QString &key : gpsKeys) {
        // One chosen GPS group is enough, even if its value turns out to be absent; the entry is
        // the same for all of them.
        if (options.propertyKeys.contains(key)) {
            tags.set(QStringLiteral("GPSVersionID"), QStringLiteral("2.3.0.0"));
            break;
        }
    }
    addTexts(tags, values, options, preferred);

    const QVariantMap additional =
        withoutFileSystemTags(options.additionalAttributeValues, QStringLiteral("additionalAttributeValues"));
    // Inserted as spelled, not lower-cased, so an entry replaces one of the program's tags only
    // when its key is in lower case.
    for (auto it = additional.cbegin(); it != additional.cend(); ++it)
        map.insert(it.key(), it.value());
    // Comes after all tags are in, because a removed key leaves the photo's own value alone,
    // whereas "-" would delete it. The match is exact, so a tag set by the program is found under
    // its lower-cased name.
    for (const QString &key : options.preservedAttributeKeys)
        map.remove(key);
    // Done in one pass at the end, so the user's values and the program's get the same treatment
    // and none gets it twice.
    for (auto it = map.begin(); it != map.end(); ++it)
        it.value() = protectedValue(it.value());
    // Entered last, so that neither the user's tags nor the preserved keys can replace or remove
    // it; "*" makes ExifTool apply the entry to whichever file it is given.
    map.insert(QStringLiteral("SourceFile"), QStringLiteral("*"));
    return map;
}
