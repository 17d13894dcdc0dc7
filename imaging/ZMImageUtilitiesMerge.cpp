// The metadata merge: ExifTool tag dictionaries (sidecar first) -> image property dictionary and
// camera set-up info.
//
// ExifTool is run with -n, so numbers come unconverted: "EXIF:GPSLatitude": 53.38 with
// "EXIF:GPSLatitudeRef": "N" (no sign: the sign is in the reference or in "Composite:GPSLatitude"),
// "EXIF:GPSTrack": 90 with "EXIF:GPSTrackRef": "T", dates as "2021:07:04 18:30:00",
// "2016:09:28 18:18:05.813" or "2005:11:21 17:07:14+01:00".
#include "imaging/ZMImageUtilities.h"

#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace {

// --- Values -------------------------------------------------------------------------------------

bool isNumeric(const QVariant &value)
{
    // Bool, strings and lists land in the default branch, so a true flag is not read as the number
    // 1, although text() below does render it as "1".
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// A value that is a number, or a string read as one; nullopt otherwise or when not a number.
std::optional<double> number(const QVariant &value)
{
    // Strings go through numberValue, which answers NaN when no number leads the text. NaN is
    // itself a double and passes isNumeric, so the NaN test below is what turns an unreadable
    // string into nullopt. Lists and missing values come back unchanged and stop at isNumeric.
    const QVariant n = ZMImageUtilities::numberValue(value);
    if (!isNumeric(n))
        return std::nullopt;
    const double d = n.toDouble();
    if (std::isnan(d) || std::isinf(d))
        return std::nullopt;
    return d;
}

// A number as stored (strings are not converted).
std::optional<double> storedNumber(const QVariant &value)
{
    if (!isNumeric(value))
        return std::nullopt;
    const double d = value.toDouble();
    if (std::isnan(d) || std::isinf(d))
        return std::nullopt;
    return d;
}

// The textual description of a value; a null QString when there is none.
QString text(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return QVariant(value.toDouble()).toString(); // shortest round-trip text
    // Tags that hold several values arrive as lists. Each element goes through the same rules, so
    // [1.5, "a"] becomes "1.5, a".
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        QStringList parts;
        for (const QVariant &element : value.toList())
            parts << text(element);
        return parts.join(QStringLiteral(", "));
    }
    // QVariant itself would give "true" or "false" here.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return value.toString();
}

// Makes reference letters and datum names comparable whatever their case or padding. A missing tag
// gives an empty string, which callers treat as "not stated".
QString trimmedUpper(const QVariant &value)
{
    return text(value).trimmed().toUpper();
}

// Serves the blank test in mergeTitles: removing every space and tab, inner ones included, shows
// whether anything else is left. The stored text is never the stripped one.
QString stripped(const QString &s)
{
    QString t = s;
    t.remove(QLatin1Char(' '));
    t.remove(QLatin1Char('\t'));
    return t;
}

// Null means that no tag was found and leaves the key out of the result; an empty string that was
// found is still stored. Callers rely on that difference between null and empty.
void setString(QVariantMap &result, const QString &key, const QString &value)
{
    if (!value.isNull())
        result.insert(key, value);
}

// --- Position -------------------------------------------------------------------------------------

bool isAcceptableDatum(const QString &datum)
{
    // No datum counts as acceptable. The argument must already be upper case, as trimmedUpper
    // delivers it. The WGS names may stand anywhere in the text, while "TOKYO" must be the whole
    // of it.
    if (datum.isEmpty())
        return true;
    for (const char *wgs : {"WGS-84", "WGS 84", "WGS 1984", "WGS84"}) {
        if (datum.contains(QLatin1String(wgs)))
            return true;
    }
    return datum == QLatin1String("TOKYO");
}

// Stores both coordinates or neither, so the result never holds half a position. The limits
// themselves, 90 and 180 degrees, are accepted.
bool takePair(std::optional<double> latitude, std::optional<double> longitude, QVariantMap &result)
{
    if (!latitude || !longitude || std::fabs(*latitude) > 90.0 || std::fabs(*longitude) > 180.0)
        return false;
    result.insert(QStringLiteral("latitude"), *latitude);
    result.insert(QStringLiteral("longitude"), *longitude);
    return true;
}

// Both coordinates come from one dictionary and one group, so a sidecar latitude is never paired
// with an image longitude. The first usable pair ends the search, and an earlier dictionary is
// exhausted before the next one is looked at. Returns false and leaves the result alone when no
// pair is usable.
bool mergePosition(const QList<QVariantMap> &dictionaries, QVariantMap &result)
{
    for (const QVariantMap &d : dictionaries) {
        const QString exifDatum = trimmedUpper(d.value(QStringLiteral("EXIF:GPSMapDatum")));
        const QString xmpDatum = trimmedUpper(d.value(QStringLiteral("XMP:GPSMapDatum")));
        const auto composite = [&] {
            return takePair(number(d.value(QStringLiteral("Composite:GPSLatitude"))),
                            number(d.value(QStringLiteral("Composite:GPSLongitude"))), result);
        };
        // With no datum stated, the composite pair goes first because its sign is already applied.
        // Once a datum is named, the group's own values are tried before it.
        if (exifDatum.isEmpty() && xmpDatum.isEmpty() && composite())
            return true;
        // Stays false only when both groups name a datum and neither is acceptable; the composite
        // pair is then not used as a last resort.
        bool tried = false;
        if (isAcceptableDatum(exifDatum)) {
            tried = true;
            auto latitude = number(d.value(QStringLiteral("EXIF:GPSLatitude")));
            auto longitude = number(d.value(QStringLiteral("EXIF:GPSLongitude")));
            // The sign comes from the reference: 33.9 with "S" becomes -33.9. The test for >= 0
            // keeps a value that already carries its minus sign from being turned back to north;
            // the longitude below follows the same rule with "W".
            if (latitude && *latitude >= 0 && trimmedUpper(d.value(QStringLiteral("EXIF:GPSLatitudeRef"))) == QLatin1String("S"))
                *latitude = -*latitude;
            if (longitude && *longitude >= 0 && trimmedUpper(d.value(QStringLiteral("EXIF:GPSLongitudeRef"))) == QLatin1String("W"))
                *longitude = -*longitude;
            if (takePair(latitude, longitude, result))
                return true;
        }
        if (isAcceptableDatum(xmpDatum)) {
            tried = true;
            // No reference tag is consulted for this group, so the numbers are taken with the sign
            // they have.
            if (takePair(number(d.value(QStringLiteral("XMP:GPSLatitude"))),
                         number(d.value(QStringLiteral("XMP:GPSLongitude"))), result))
                return true;
        }
        if (tried && composite())
            return true;
    }
    return false;
}

// --- Motion ---------------------------------------------------------------------------------------

constexpr double MetresPerSecondPerKilometrePerHour = 1000.0 / 3600.0;
// 1609.344 metres to the statute mile, and 1852 to the nautical mile below, each spread over the
// 3600 seconds of an hour.
constexpr double MetresPerSecondPerMilePerHour = 1609.344 / 3600.0;
constexpr double MetresPerSecondPerKnot = 1852.0 / 3600.0;

// Stores metres per second: 90 with reference "K" gives 90 * 1000 / 3600 = 25. The first value
// with a known unit wins, EXIF before XMP within a dictionary. A missing reference counts as km/h,
// while an unknown one passes the search on to the next group instead of guessing a unit.
void mergeSpeed(const QList<QVariantMap> &dictionaries, QVariantMap &result)
{
    for (const QVariantMap &d : dictionaries) {
        for (const char *group : {"EXIF", "XMP"}) {
            const auto value = number(d.value(QStringLiteral("%1:GPSSpeed").arg(QLatin1String(group))));
            if (!value)
                continue;
            const QString ref = trimmedUpper(d.value(QStringLiteral("%1:GPSSpeedRef").arg(QLatin1String(group))));
            double factor;
            if (ref.isEmpty() || ref == QLatin1String("K"))
                factor = MetresPerSecondPerKilometrePerHour;
            else if (ref == QLatin1String("M"))
                factor = MetresPerSecondPerMilePerHour;
            else if (ref == QLatin1String("N"))
                factor = MetresPerSecondPerKnot;
            else
                continue;
            result.insert(QStringLiteral("speed"), *value * factor);
            return;
        }
    }
}

// A direction (degrees from true north) from "<group>:<tag>" and its reference.
std::optional<double> direction(const QList<QVariantMap> &dictionaries, const QString &tag, const QVariantMap &result)
{
    // References are compared after trimmedUpper, so the entries must be upper case. A missing
    // reference is in neither list, and a direction without one is therefore skipped.
    static const QStringList trueRefs = {"T", "TRUE", "TRUE NORTH", "TRUENORTH"};
    static const QStringList magneticRefs = {"M", "MAG", "MAGNETIC", "MAGNETIC NORTH", "MAGNETICNORTH", "MAGNNORTH"};
    for (const QVariantMap &d : dictionaries) {
        for (const char *group : {"EXIF", "XMP"}) {
            const auto value = number(d.value(QStringLiteral("%1:%2").arg(QLatin1String(group), tag)));
            if (!value)
                continue;
            const QString ref = trimmedUpper(d.value(QStringLiteral("%1:%2Ref").arg(QLatin1String(group), tag)));
            if (trueRefs.contains(ref))
                return *value;
            // A magnetic bearing can be turned into a true one only where the position is known.
            // The position is read from the result, so mergePosition has to run first; without it
            // the value is passed over and the search goes on.
            if (magneticRefs.contains(ref) && result.contains(QStringLiteral("latitude")) &&
                result.contains(QStringLiteral("longitude"))) {
                return *value + ZMImageUtilities::magneticDeclination(result.value(QStringLiteral("latitude")).toDouble(),
                                                                      result.value(QStringLiteral("longitude")).toDouble());
            }
        }
    }
    return std::nullopt;
}

// The direction of travel is the preferred heading, with the camera direction then stored relative
// to it. When only the camera direction is known it becomes the heading itself, and no offset is
// stored.
void mergeDirections(const QList<QVariantMap> &dictionaries, QVariantMap &result)
{
    const auto travel = direction(dictionaries, QStringLiteral("GPSTrack"), result);
    const auto camera = direction(dictionaries, QStringLiteral("GPSImgDirection"), result);
    if (travel) {
        result.insert(QStringLiteral("heading"), *travel);
        if (camera) {
            // The offset is how far the camera points clockwise from the direction of travel,
            // brought into 0 to 360 by whole turns. Travel 350 and camera 10 give -340, then 20.
            double offset = *camera - *travel;
            while (offset < 0)
                offset += 360.0;
            while (offset > 360.0)
                offset -= 360.0;
            result.insert(QStringLiteral("viewingDirectionOffset"), offset);
        }
    } else if (camera) {
        result.insert(QStringLiteral("heading"), *camera);
    }
}

// --- Texts ----------------------------------------------------------------------------------------

QString firstText(const QList<QVariantMap> &dictionaries, const QStringList &keys, QString *foundKey = nullptr)
{
    // The lookup follows valueForKey: dictionary order outranks key order. A value that is present
    // but empty is the answer too, and later keys are not tried.
    return text(ZMImageUtilities::valueForKey(foundKey, dictionaries, keys));
}

// Sets "label" from the title-like tags and "longLabel" from the description-like ones. foundKey
// tells which tag supplied the description, since only some tags are suspected of holding a copy
// of the title.
void mergeTitles(const QList<QVariantMap> &dictionaries, QVariantMap &result)
{
    const QString label = firstText(dictionaries, {"XMP:Title", "IPTC:Headline", "XMP:Headline", "IPTC:ObjectName",
                                                   "QuickTime:DisplayName"});
    setString(result, QStringLiteral("label"), label);

    QString foundKey;
    QString description = firstText(dictionaries, {"Composite:Description", "XMP:Description", "EXIF:ImageDescription",
                                                   "XMP:ImageDescription", "IPTC:Caption-Abstract", "QuickTime:Description"},
                                    &foundKey);
    static const QStringList copiedFrom = {"XMP:ImageDescription", "EXIF:ImageDescription", "Composite:Description"};
    if (!description.isNull() && description == label && copiedFrom.contains(foundKey)) {
        // A tool may have copied the title into the image description; the real description is then
        // the XMP one.
        const QString d = firstText(dictionaries, {"XMP:ImageDescription"});
        // The replacement needs strong evidence: image description, title, headline and label must
        // all agree, and the XMP description must differ. With "Harbour" in all of those and in
        // Composite:Description, and "Boats at dusk" in XMP:Description, the long label becomes
        // "Boats at dusk". If neither replacement tag exists, the description turns null and no
        // long label is stored.
        const QString t = firstText(dictionaries, {"XMP:Title"});
        const QString h = firstText(dictionaries, {"XMP:Headline", "IPTC:Headline"});
        const QString x = firstText(dictionaries, {"XMP:Description"});
        if (!d.isNull() && d == t && d == h && d == label && d != x)
            description = firstText(dictionaries, {"XMP:Description", "IPTC:Caption-Abstract"});
    }
    // A description made up of spaces and tabs is dropped. Otherwise the text is stored as found,
    // with its spacing.
    if (!description.isNull() && !stripped(description).isEmpty())
        result.insert(QStringLiteral("longLabel"), description);
}

// Fills the five place attributes, XMP before IPTC for each. The XMP and the IPTC source are
// chosen separately, so the sidecar may supply one group while both dictionaries remain open for
// the other.
void mergePlaceNames(const QList<QVariantMap> &dictionaries, const std::optional<QVariantMap> &sidecar,
                     QVariantMap &result)
{
    // When the sidecar has a non-blank value under one of the keys, it alone serves the whole
    // group, which keeps places from being mixed. With city "Bergen" in the sidecar and "Oslo" and
    // "Norway" in the image, the image's XMP country is not added to Bergen. Otherwise all
    // dictionaries are searched. The country code does not count in this test, although it is read
    // from the source chosen here.
    const auto sourceFor = [&](const QStringList &keys) {
        if (sidecar) {
            for (const QString &key : keys) {
                if (!text(sidecar->value(key)).trimmed().isEmpty())
                    return QList<QVariantMap>{*sidecar};
            }
        }
        return dictionaries;
    };
    const QList<QVariantMap> xmp = sourceFor({"XMP:Location", "XMP:City", "XMP:State", "XMP:Country"});
    const QList<QVariantMap> iptc =
        sourceFor({"IPTC:Sub-location", "IPTC:City", "IPTC:Province-State", "IPTC:Country-PrimaryLocationName"});
    const struct
    {
        const char *attribute, *xmpKey, *iptcKey;
    } rows[] = {
        {"location", "XMP:Location", "IPTC:Sub-location"},
        {"city", "XMP:City", "IPTC:City"},
        {"province", "XMP:State", "IPTC:Province-State"},
        {"country", "XMP:Country", "IPTC:Country-PrimaryLocationName"},
        {"countryCode", "XMP:CountryCode", "IPTC:Country-PrimaryLocationCode"},
    };
    for (const auto &row : rows) {
        QString value = firstText(xmp, {QLatin1String(row.xmpKey)});
        // Only a missing XMP value falls back to IPTC; an empty string that is present stands and
        // is stored.
        if (value.isNull())
            value = firstText(iptc, {QLatin1String(row.iptcKey)});
        setString(result, QLatin1String(row.attribute), value);
    }
}

// An infinite bound leaves that side open. The first value found decides: if it is out of range,
// such as a humidity of 120, the attribute is left out and the other key is not tried.
void mergeEnvironment(const QList<QVariantMap> &dictionaries, QVariantMap &result)
{
    const struct
    {
        const char *attribute, *exifKey, *xmpKey;
        double minimum, maximum;
    } rows[] = {
        {"waterDepth", "EXIF:WaterDepth", "XMP:WaterDepth", 0.0, INFINITY},
        {"ambientTemperature", "EXIF:AmbientTemperature", "XMP:AmbientTemperature", -INFINITY, INFINITY},
        {"ambientHumidity", "EXIF:Humidity", "XMP:Humidity", 0.0, 100.0},
        {"ambientPressure", "EXIF:Pressure", "XMP:Pressure", -INFINITY, INFINITY},
    };
    for (const auto &row : rows) {
        const QVariant value = ZMImageUtilities::valueForKey(nullptr, dictionaries,
                                                             {QLatin1String(row.exifKey), QLatin1String(row.xmpKey)});
        // A value held as a string is ignored here, even when it looks like a number.
        const auto n = storedNumber(value);
        if (n && *n >= row.minimum && *n <= row.maximum)
            result.insert(QLatin1String(row.attribute), *n);
    }
}

// The tag found first supplies the whole list; keywords from several tags are not combined.
// Without any such tag the key "keywordStrings" is absent.
void mergeKeywords(const QList<QVariantMap> &dictionaries, QVariantMap &result)
{
    const QVariant value =
        ZMImageUtilities::valueForKey(nullptr, dictionaries, {"Composite:Keywords", "IPTC:Keywords", "XMP:Subject", "XMP:Keywords"});
    if (!value.isValid())
        return;
    // A lone keyword can arrive as a plain value instead of a list, and is wrapped so that both
    // forms take the same path. The text() call below also turns a numeric keyword such as 2021
    // into "2021".
    const QVariantList elements = value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList{value};
    QStringList keywords;
    for (const QVariant &element : elements) {
        const QString t = text(element);
        if (!t.isNull())
            keywords << t;
    }
    result.insert(QStringLiteral("keywordStrings"), keywords);
}

// Several creators are joined with "; " instead of the ", " that text() would use, because a
// single name may itself contain a comma.
void mergeCreator(const QList<QVariantMap> &dictionaries, QVariantMap &result)
{
    QVariant artist =
        ZMImageUtilities::valueForKey(nullptr, dictionaries, {"Composite:Creator", "EXIF:Artist", "XMP:Artist", "IPTC:By-line"});
    // An empty string ends the lookup above, so XMP:Artist gets a second chance here. This must
    // come before the list test, since the replacement may be a list as well.
    if (artist.typeId() == QMetaType::QString && artist.toString().isEmpty())
        artist = ZMImageUtilities::valueForKey(nullptr, dictionaries, {"XMP:Artist"});
    if (artist.typeId() == QMetaType::QVariantList) {
        QString joined;
        for (const QVariant &element : artist.toList()) {
            // Testing the joined text, and not the position, keeps a separator from appearing in
            // front of the first non-empty name.
            if (!joined.isEmpty())
                joined += QStringLiteral("; ");
            joined += text(element);
        }
        result.insert(QStringLiteral("artist"), joined);
    } else {
        setString(result, QStringLiteral("artist"), text(artist));
    }
    setString(result, QStringLiteral("copyright"),
              firstText(dictionaries, {"Composite:Copyright", "EXIF:Copyright", "XMP:Copyright", "IPTC:CopyrightNotice",
                                       "XMP:Rights"}));
}

// --- Capture time ---------------------------------------------------------------------------------

struct CaptureTime
{
    // The date text as it was finally read: with "T" replaced, completed by a time of day, or
    // taken from a more precise tag. It may end in a zone.
    QString text;
    // Invalid when the clock reading is known but its relation to UTC is not.
    QDateTime instant;
    // In hours, and set only from EXIF:TimeZoneOffset; offsets found in another way show up in the
    // instant alone.
    std::optional<qint64> timeZoneOffset;
};

// Off when there is no defaults object, so the inferences below run only when switched on.
bool defaultOn(const char *key)
{
    UserDefaults *defaults = UserDefaults::standard();
    return defaults && defaults->boolForKey(QLatin1String(key));
}

// The camera's offset from UTC when the photo states it (steps a to c); the instant, or invalid.
QDateTime instantFromLocalReading(const QVariantMap &d, const QString &key, const QDateTime &local, CaptureTime &capture)
{
    // a. The EXIF time-zone offset (hours).
    if (key == QLatin1String("Composite:DateTimeOriginal") || key == QLatin1String("Composite:ModifyDate")) {
        // The EXIF tag can hold two numbers, the first for the original date and the second for
        // the modification date. A single number serves both.
        QVariant offset = d.value(QStringLiteral("EXIF:TimeZoneOffset"));
        if (offset.typeId() == QMetaType::QVariantList) {
            const QVariantList list = offset.toList();
            offset = list.isEmpty() ? QVariant() : key == QLatin1String("Composite:DateTimeOriginal") ? list.first() : list.last();
        }
        if (const auto hours = number(offset)) {
            capture.timeZoneOffset = qint64(*hours);
            // "local" carries the camera's clock digits labelled as UTC, so subtracting the offset
            // gives the true instant: 18:30 with offset 2 becomes 16:30 UTC. The other steps use
            // the same sign.
            return local.addMSecs(-qint64(std::llround(*hours * 3600000.0)));
        }
    }
    const QString make = text(d.value(QStringLiteral("EXIF:Make"))).toLower();
    // b. Maker notes.
    if (defaultOn("iiInferTimeZoneFromMakerNotes")) {
        if (make.startsWith(QLatin1String("canon")) || make.startsWith(QLatin1String("nikon"))) {
            const auto minutes = number(d.value(QStringLiteral("MakerNotes:TimeZone")));
            const QVariant daylight = d.value(QStringLiteral("MakerNotes:DaylightSavings"));
            const auto daylightValue = number(daylight);
            // A daylight tag that is present but unreadable makes the zone uncertain, and the step
            // is given up for the GPS one. For Nikon the daylight hour is added to the zone: 60
            // minutes and a flag of 1 give 3600 + 3600 = 7200 seconds. For Canon the flag must be
            // readable but is not added.
            if (minutes && (!daylight.isValid() || daylightValue)) {
                double seconds = *minutes * 60.0;
                if (daylightValue && *daylightValue != 0 && make.startsWith(QLatin1String("nikon")))
                    seconds += *daylightValue * 3600.0;
                return local.addMSecs(-qint64(std::llround(seconds * 1000.0)));
            }
        } else if (const auto minutes = number(d.value(QStringLiteral("QuickTime:TimeZone")))) {
            return local.addMSecs(-qint64(std::llround(*minutes * 60000.0)));
        }
    }
    // c. The GPS time, when it lies within minutes of a whole-hour offset.
    if (defaultOn("iiInferTimeZoneFromGPSDateTime")) {
        const QString gpsText = text(d.value(QStringLiteral("Composite:GPSDateTime")));
        // The GPS text must state its zone, since a reading without one is not parsed by this
        // function and would leave nothing to compare the camera clock with.
        const QDateTime gps = gpsText.isEmpty() ? QDateTime() : ZMImageUtilities::parseZoneDateTime(gpsText);
        if (gps.isValid()) {
            // Positive when the camera clock is ahead of UTC. A difference of a day or more cannot
            // be a zone offset and is ignored.
            const double difference = gps.msecsTo(local) / 1000.0;
            const qint64 s = qint64(difference);
            if (s >= -86399 && s <= 86399) {
                qint64 n = s / 3600;
                // Splits the difference into the nearest whole hour n and a remainder r. A
                // difference of 7290 s gives n = 2, r = 90. 7100 s first gives n = 1, r = 3500,
                // which the loop turns into n = 2, r = -100.
                double r = difference - double(n) * 3600.0;
                while (r > 1800.0) {
                    r -= 3600.0;
                    ++n;
                }
                while (r < -1800.0) {
                    r += 3600.0;
                    --n;
                }
                // The remainder is the gap between camera clock and GPS fix. More than five
                // minutes is refused, which also rules out half-hour zones: 19800 s leaves r =
                // 1800. For "apple" the clock may lag the fix by no more than a minute.
                const bool refused = n > 12 || std::fabs(r) > 300.0 || (r < -60.0 && make == QLatin1String("apple"));
                if (!refused)
                    return local.addSecs(-n * 3600);
            }
        }
    }
    // An invalid instant is a normal outcome: the caller then keeps the date text alone.
    return {};
}

// How a date tag is read.
enum class DateReading {
    CameraClock, // the steps of the photo's own dates: zone, "T", a finer alternative, local reading
    UTC,         // defined as UTC by the file format (QuickTime's movie header)
    Local,       // another group's original or creation date: zone when it has one, else local reading
};

// The alternatives are looked up in the same dictionary as the key, so a sidecar date is not
// refined with an image tag.
struct DateKey
{
    QString key;
    DateReading reading;
    QStringList alternatives; // CameraClock only: a more precise form of the same reading
};

// The date keys in the order they are tried, within each dictionary. After the photo's own dates
// come those that ExifTool reads for videos and raw formats in the file's own group; only when
// none holds a date does the file's creation date stand in.
const QList<DateKey> &dateKeys()
{
    // The order is the preference: the first key with a readable date wins, so moving an entry
    // changes the capture time of files that hold several. The two names
    // Composite:DateTimeOriginal and Composite:ModifyDate are also compared literally in
    // withTimeOfDay and instantFromLocalReading and must stay the same there.
    static const QList<DateKey> keys = {
        {"Composite:DateTimeOriginal", DateReading::CameraClock, {"XMP:DateTimeOriginal", "XMP:DateCreated", "APP1:DateTimeOriginal"}},
        {"QuickTime:CreationDate", DateReading::CameraClock, {}},
        {"Composite:CreateDate", DateReading::CameraClock, {"XMP:CreateDate"}},
        {"Composite:ModifyDate", DateReading::CameraClock, {"XMP:ModifyDate"}},
        // MOV, MP4 (phones and cameras that write no CreationDate).
        {"QuickTime:CreateDate", DateReading::UTC, {}},
        {"QuickTime:DateTimeOriginal", DateReading::Local, {}},
        {"QuickTime:ContentCreateDate", DateReading::Local, {}},
        // AVI, MTS, MKV, DV.
        {"RIFF:DateTimeOriginal", DateReading::Local, {}},
        {"RIFF:DateCreated", DateReading::Local, {}},
        {"H264:DateTimeOriginal", DateReading::Local, {}},
        {"Matroska:DateTimeOriginal", DateReading::Local, {}},
        {"Matroska:CreateDate", DateReading::Local, {}},
        {"DV:DateTimeOriginal", DateReading::Local, {}},
        // CRW, Kyocera and Casio raw files (ExifTool files their dates under MakerNotes), X3F.
        {"MakerNotes:DateTimeOriginal", DateReading::Local, {}},
        {"SigmaRaw:DateTimeOriginal", DateReading::Local, {}},
    };
    return keys;
}

// A day-only MWG date ("2021:07:04", from a day-only XMP DateCreated) completed with the time of
// day that IPTC keeps apart ("18:30:00+02:00"); the text unchanged otherwise.
QString withTimeOfDay(const QVariantMap &d, const QString &key, const QString &s)
{
    // The joined text "2021:07:04 18:30:00+02:00" is then read with its zone as 16:30 UTC. A bare
    // day has no form that parseDate accepts, so without a usable time it is left to the
    // alternatives or to the next key.
    static const QRegularExpression dayOnly(QStringLiteral(R"(^\d{4}:\d{2}:\d{2}$)"));
    static const QRegularExpression timeOfDay(QStringLiteral(R"(^\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}(:?\d{2})?)?$)"));
    if (key != QLatin1String("Composite:DateTimeOriginal") || !dayOnly.match(s).hasMatch())
        return s;
    const QString time = text(d.value(QStringLiteral("IPTC:TimeCreated"))).trimmed();
    return timeOfDay.match(time).hasMatch() ? s + QLatin1Char(' ') + time : s;
}

// The capture time from one date value; nullopt when the text is no date these steps read.
std::optional<CaptureTime> captureTimeFrom(const QVariantMap &d, const DateKey &dateKey, const QString &value)
{
    QString s = withTimeOfDay(d, dateKey.key, value);
    // 1. With a zone.
    QDateTime instant = ZMImageUtilities::parseZoneDateTime(s);
    if (instant.isValid())
        return CaptureTime{s, instant, std::nullopt};
    // 2. ISO 8601 "T" separator.
    bool replacedT = false;
    if (const qsizetype t = s.indexOf(QLatin1Char('T')); t >= 0) {
        // The replacement stays in s for the later steps, because the parsers accept only a space
        // between date and time.
        s[t] = QLatin1Char(' ');
        replacedT = true;
        instant = ZMImageUtilities::parseZoneDateTime(s);
        if (instant.isValid())
            return CaptureTime{s, instant, std::nullopt};
    }
    // 3. A more precise form of the same reading in another tag.
    for (const QString &alternativeKey : dateKey.alternatives) {
        QString alternative = text(d.value(alternativeKey));
        if (alternative.isNull())
            continue;
        // The alternative gets the same treatment as s, otherwise the prefix comparison below
        // would fail at the "T".
        if (replacedT) {
            if (const qsizetype t = alternative.indexOf(QLatin1Char('T')); t >= 0)
                alternative[t] = QLatin1Char(' ');
        }
        // The alternative must continue the same reading, not state another one: "2016:09:28
        // 18:18:05" may be extended by "2016:09:28 18:18:05.813+02:00". It must also bring a zone;
        // extra fraction digits alone are not enough to replace s.
        if (alternative != s && alternative.startsWith(s)) {
            instant = ZMImageUtilities::parseZoneDateTime(alternative);
            if (instant.isValid())
                return CaptureTime{alternative, instant, std::nullopt};
        }
    }
    // 4. A clock reading without zone: UTC by the format, or local with the offset from elsewhere
    // when the photo states it.
    const QDateTime local = ZMImageUtilities::parseUTCDateTime(s);
    if (!local.isValid())
        return std::nullopt;
    CaptureTime capture;
    capture.text = s;
    // Only UTC is told apart here. Local dates go through the same inference as the photo's own,
    // except that the EXIF offset is tied to two composite keys.
    if (dateKey.reading == DateReading::UTC)
        capture.instant = local;
    else
        capture.instant = instantFromLocalReading(d, dateKey.key, local, capture);
    // Keeps the rule that an offset is reported only together with an instant.
    if (!capture.instant.isValid())
        capture.timeZoneOffset.reset();
    return capture;
}

// Tries every key in one dictionary before the next dictionary. A date without a known zone
// already counts as found, so it wins over a zoned date under a later key. Text that cannot be
// read as a date merely moves the search on.
std::optional<CaptureTime> findCaptureTime(const QList<QVariantMap> &dictionaries)
{
    for (const QVariantMap &d : dictionaries) {
        for (const DateKey &dateKey : dateKeys()) {
            const QVariant value = d.value(dateKey.key);
            if (!value.isValid() || value.isNull())
                continue;
            if (std::optional<CaptureTime> capture = captureTimeFrom(d, dateKey, text(value)))
                return capture;
        }
    }
    return std::nullopt;
}

// --- Date texts -----------------------------------------------------------------------------------

struct DateParts
{
    // Date and time are the digits as written; offsetSeconds, positive east of UTC, is not yet
    // applied and is empty when the text has no zone.
    QDate date;
    QTime time;
    std::optional<int> offsetSeconds;
};

// The flags are exact demands, not permissions: a text with a fraction is refused when subSecond
// is false, and one with a zone when zone is false. Callers can therefore tell from success alone
// which form they had.
std::optional<DateParts> parseDate(const QString &text, bool subSecond, bool zone)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4}):(\d{2}):(\d{2}) (\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const bool hasFraction = m.capturedLength(7) > 0;
    const bool hasZone = m.capturedLength(8) > 0;
    if (hasFraction != subSecond || hasZone != zone)
        return std::nullopt;
    DateParts parts;
    parts.date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int milliseconds = 0;
    // Any number of digits from one to nine is scaled as a decimal fraction, so ".5" is 500 ms and
    // ".813" is 813 ms.
    if (hasFraction)
        milliseconds = int(std::lround((QStringLiteral("0.") + m.captured(7)).toDouble() * 1000.0));
    parts.time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks only digits. An unset date such as "0000:00:00 00:00:00" matches it and
    // is refused here, which lets the search continue with another tag.
    if (!parts.date.isValid() || !parts.time.isValid())
        return std::nullopt;
    parts.time = parts.time.addMSecs(milliseconds); // .9995 rounds into the next second
    if (hasZone) {
        const QString z = m.captured(8);
        if (z == QLatin1String("Z")) {
            parts.offsetSeconds = 0;
        } else {
            const int sign = z.startsWith(QLatin1Char('-')) ? -1 : 1;
            // Dropping the colon makes "+05:30" and "+0530" alike: "0530" gives 5 * 3600 + 30 * 60
            // = 19800 seconds. "+02" has no minutes and counts as 02:00.
            const QString digits = z.mid(1).remove(QLatin1Char(':'));
            const int hours = digits.left(2).toInt();
            const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
            if (hours > 18 || minutes > 59)
                return std::nullopt;
            parts.offsetSeconds = sign * (hours * 3600 + minutes * 60);
        }
    }
    return parts;
}

// Subtracts the offset to reach UTC: "2005:11:21 17:07:14+01:00" becomes 16:07:14 UTC. Without an
// offset the digits are labelled UTC unchanged. Empty input gives an invalid QDateTime, so parse
// failures pass through to the caller.
QDateTime toDateTime(const std::optional<DateParts> &parts)
{
    if (!parts)
        return {};
    QDateTime dateTime(parts->date, QTime(0, 0), Qt::UTC);
    dateTime = dateTime.addMSecs(parts->time.msecsSinceStartOfDay());
    if (parts->offsetSeconds)
        dateTime = dateTime.addSecs(-*parts->offsetSeconds);
    return dateTime;
}

} // namespace

// The zone is required; text without one gives an invalid result instead of an assumed UTC.
QDateTime ZMImageUtilities::parseZoneDateTime(const QString &text, bool subSecond)
{
    return toDateTime(parseDate(text, subSecond, true));
}

// The counterpart for text without a zone. The result is UTC only in name when the digits come
// from a camera clock; the caller must apply the offset.
QDateTime ZMImageUtilities::parseUTCDateTime(const QString &text, bool subSecond)
{
    return toDateTime(parseDate(text, subSecond, false));
}

// Tries the form with a fraction, then the one without. A text can satisfy at most one of them, so
// the order does not affect the result.
QDateTime ZMImageUtilities::parseZoneDateTime(const QString &text)
{
    const QDateTime d = parseZoneDateTime(text, true);
    return d.isValid() ? d : parseZoneDateTime(text, false);
}

QDateTime ZMImageUtilities::parseUTCDateTime(const QString &text)
{
    const QDateTime d = parseUTCDateTime(text, true);
    return d.isValid() ? d : parseUTCDateTime(text, false);
}

// Drops fractions of a second and adds no zone mark, so the text has the form that
// parseUTCDateTime reads.
QString ZMImageUtilities::utcDateTimeString(const QDateTime &dateTime)
{
    return posixLocale().toString(dateTime.toUTC(), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
}

// A fixed locale keeps date texts the same whatever language or region the user has set.
QLocale ZMImageUtilities::posixLocale()
{
    return QLocale::c();
}

// The dictionaries form the outer loop, so a less preferred key in the sidecar beats the most
// preferred key in the image. A value counts as soon as it is valid, even an empty string. When
// nothing is found the result is an invalid QVariant and foundKey is not written.
QVariant ZMImageUtilities::valueForKey(QString *foundKey, const QList<QVariantMap> &dictionaries, const QStringList &keys)
{
    for (const QVariantMap &d : dictionaries) {
        for (const QString &key : keys) {
            const auto it = d.constFind(key);
            if (it != d.cend() && it->isValid()) {
                if (foundKey)
                    *foundKey = key;
                return *it;
            }
        }
    }
    return {};
}

// Values other than strings are returned as they are, whatever their type, so callers still have
// to check it. For a string only the leading number counts: "12.5 m" gives 12.5. Text without one,
// or with one too large for a double, gives NaN.
QVariant ZMImageUtilities::numberValue(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return value;
    static const QRegularExpression leadingNumber(QStringLiteral(R"(^\s*[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)"));
    const QRegularExpressionMatch m = leadingNumber.match(value.toString());
    if (!m.hasMatch())
        return std::nan("");
    bool ok = false;
    const double d = m.captured(0).trimmed().toDouble(&ok);
    return ok && !std::isinf(d) ? d : std::nan("");
}

// Takes and returns degrees; a negative result means that magnetic north lies west of true north.
// Adding it to a magnetic bearing gives the true one. At latitude 0, longitude -14.3, a quarter
// turn east of the pole, it is about -13.7, so magnetic 100 is true 86.3.
double ZMImageUtilities::magneticDeclination(double latitude, double longitude)
{
    // A centred dipole whose north pole lies at 76.3 N, 104.3 W: the declination is the bearing
    // from the position to that pole.
    constexpr double sinPoleLatitude = 0.9713816149946635;
    constexpr double cosPoleLatitude = 0.23752422623883931;
    constexpr double poleLongitude = -104.3;
    constexpr double radians = M_PI / 180.0;
    const double phi = latitude * radians;
    // May exceed half a turn, for example -274.3 degrees at longitude 170. It needs no wrapping
    // because only its sine and cosine are used.
    const double deltaLambda = (poleLongitude - longitude) * radians;
    const double bearing = std::atan2(std::sin(deltaLambda) * cosPoleLatitude,
                                      std::cos(phi) * sinPoleLatitude - std::sin(phi) * cosPoleLatitude * std::cos(deltaLambda));
    double degrees = std::fmod(bearing / radians, 360.0);
    if (degrees > 180.0)
        degrees -= 360.0;
    else if (degrees < -180.0)
        degrees += 360.0;
    return degrees;
}

// The result holds a key only where a usable value was found. cameraSetupInfo may be null, and its
// target is overwritten only when both an instant and a clock reading are known; otherwise the
// caller's map keeps its contents.
QVariantMap ZMImageUtilities::imagePropertiesForFile(const QString &filePath, const QVariantMap &imageDictionary,
                                                     const std::optional<QVariantMap> &sidecarDictionary,
                                                     QVariantMap *cameraSetupInfo)
{
    QList<QVariantMap> dictionaries;
    // This order gives the sidecar precedence in each of the merge steps below.
    if (sidecarDictionary)
        dictionaries << *sidecarDictionary;
    dictionaries << imageDictionary;

    QVariantMap result;
    mergePosition(dictionaries, result);
    // Searched independently of the position, so the altitude may come from another dictionary
    // than the coordinates. An XMP altitude in the sidecar goes before the composite one of the
    // image.
    for (const QVariantMap &d : dictionaries) {
        bool done = false;
        for (const char *key : {"Composite:GPSAltitude", "EXIF:GPSAltitude", "XMP:GPSAltitude"}) {
            if (const auto altitude = number(d.value(QLatin1String(key)))) {
                result.insert(QStringLiteral("altitude"), *altitude);
                done = true;
                break;
            }
        }
        if (done)
            break;
    }
    mergeSpeed(dictionaries, result);
    // Has to follow mergePosition, because magnetic directions need the latitude and longitude in
    // the result.
    mergeDirections(dictionaries, result);
    mergeTitles(dictionaries, result);
    mergePlaceNames(dictionaries, sidecarDictionary, result);
    mergeEnvironment(dictionaries, result);

    if (const auto capture = findCaptureTime(dictionaries)) {
        if (capture->instant.isValid()) {
            result.insert(QStringLiteral("dateTime"), capture->instant);
            if (cameraSetupInfo) {
                // Recovers the camera's clock digits from the text by cutting off the zone. 22
                // characters hold the date, the time and two fraction digits; 19 hold date and
                // time alone. For "2005:11:21 17:07:14+01:00" the first cut ends in "+01", which
                // is refused as a zone, and the second gives 17:07:14.
                QDateTime clockReading;
                if (capture->text.size() >= 22)
                    clockReading = parseUTCDateTime(capture->text.left(22), true);
                if (!clockReading.isValid() && capture->text.size() >= 19)
                    clockReading = parseUTCDateTime(capture->text.left(19), false);
                if (clockReading.isValid()) {
                    QVariantMap info;
                    info.insert(QStringLiteral("dateTime"), capture->instant);
                    // Clock minus instant, so positive when the camera runs ahead of UTC: 17:07:14
                    // against 16:07:14 UTC gives 3600.
                    info.insert(QStringLiteral("totalOffsetSeconds"), capture->instant.msecsTo(clockReading) / 1000.0);
                    if (capture->timeZoneOffset)
                        info.insert(QStringLiteral("timeZoneOffset"), *capture->timeZoneOffset);
                    *cameraSetupInfo = info;
                }
            }
        }
        // Stored even when the instant is unknown, so "dateTimeString" can be present without
        // "dateTime".
        result.insert(QStringLiteral("dateTimeString"), capture->text);
    } else {
        // The file's creation time stands in as text only, in the computer's local time. No
        // "dateTime" is set, so the result does not present it as a known instant. Where the file
        // system has no creation time, both keys stay absent.
        const QDateTime created = QFileInfo(filePath).birthTime();
        if (created.isValid())
            result.insert(QStringLiteral("dateTimeString"),
                          posixLocale().toString(created.toLocalTime(), QStringLiteral("yyyy:MM:dd HH:mm:ss")));
    }

    mergeKeywords(dictionaries, result);
    mergeCreator(dictionaries, result);
    return result;
}
