#pragma once
// The tag dictionary that ExifTool imports for one photo ("-j=" file): which ExifTool tags are set,
// cleared ("-", deleted by "-f") or left alone for the property groups the user chose.
//
// Two naming modes: in the preferred-group mode tags carry no group and ExifTool puts each into
// its preferred group; in the explicit mode the EXIF/GPS, IPTC, XMP and QuickTime groups are named.
// GPS tags follow the preferred mode only while "eeWriteGPSTagsToXMP" is off.
//
// Every tag the program sets is stored under its lower-cased name, so names differing in case
// replace each other. The user's collections ("defaultAttributeValues" first, then
// "additionalAttributeValues" last, "preservedAttributeKeys" removed at the end) keep their own
// case, except that keys naming a file-system tag of ExifTool (FileName, Directory, HardLink,
// SymLink, FilePermissions, FileModifyDate, ... in any group or case; Comment is a real tag and
// stays) are dropped with a warning: they would move, link or re-permission the user's files.
//
// Texts are written as vk_writtenText makes them: the typed fields as one line each (keywords one by
// one, a keyword with nothing left dropped), the description and every other text with its lines.
// Texts that begin with "base64:" are sent base64-encoded ("base64:" + base64 of the UTF-8), since
// ExifTool's JSON import would otherwise decode them.
//
// Number texts: positions, altitude, depth and weather "0.0000000#", heading, direction and speed
// "0.0000" (C locale). Capture dates "yyyy:MM:dd HH:mm:ss.SS" with "+05:30" (or "Z") in the export
// zone; GPS dates the same without offset, in UTC (with "Z" in the XMP GPS date of a sidecar).

#include "util/VKTimeZone.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// A copy of the photo's values, taken on the main thread.
struct ZMMetadataImageValues
{
    // Degrees (north/east positive), metres, degrees, degrees, metres per second, metres, degrees
    // Celsius, percent, hPa. An invalid QVariant is "absent".
    QVariant latitude, longitude, altitude, heading, viewingDirection, speed, waterDepth;
    QVariant ambientTemperature, ambientHumidity, ambientPressure;
    QDateTime timestamp;
    QString name, label, longLabel, country, countryCode, province, city, location, artist, copyright;
    QStringList keywords;
};

struct ZMMetadataTagOptions
{
    QSet<QString> propertyKeys;
    VKTimeZone timeZone; // the export zone (the caller resolves a missing one to the camera's)
    bool writeToPreferredGroup = false;
    bool writeDigitalCreationDate = false;
    bool writeDatesToIPTC = false;
    bool writeLocationCreated = false;
    bool writeGPSTagsToXMP = false; // "eeWriteGPSTagsToXMP"
    // The dictionary goes into an XMP sidecar: the capture time also replaces the "Date Created" a
    // new sidecar copied from the photo at the camera's own time, and the GPS time, which has only
    // EXIF tags in a photo, goes into the XMP GPS date.
    bool sidecar = false;
    QString artistName;              // fallback artist; may be empty
    QVariantMap defaultAttributeValues;
    QVariantMap additionalAttributeValues;
    QStringList preservedAttributeKeys;
};

class ZMMetadataTagMap
{
public:
    // The tag dictionary of one photo, "SourceFile" = "*".
    static QVariantMap tagDictionary(const ZMMetadataImageValues &values, const ZMMetadataTagOptions &options);

    // The three user-default collections, read once per run of the program (the first use fixes
    // them); unsafe keys already dropped.
    static QVariantMap defaultAttributeValues();
    static QVariantMap additionalAttributeValues();
    static QStringList preservedAttributeKeys();
    static bool writeGPSTagsToXMP();
    // Forgets the collections read so far, so the next use reads them again (for tests).
    static void resetUserCollectionsForTesting();

    // True when `key` names one of ExifTool's writable file-system tags (any group prefix, any
    // case), which the user's collections may not set.
    static bool isFileSystemTag(const QString &key);
    // `dictionary` without such keys (each dropped one logged with "WARNING: ").
    static QVariantMap withoutFileSystemTags(const QVariantMap &dictionary, const QString &source);

    // The value as written (texts cleaned by vk_writtenText, keeping their lines) in the form
    // ExifTool's JSON import reads unchanged (texts beginning "base64:" encoded; lists item by item).
    static QVariant protectedValue(const QVariant &value);

    // Formats: "0.0000000#" and "0.0000" in the C locale.
    static QString doubleText(double value);
    static QString floatText(double value);
    // "yyyy:MM:dd HH:mm:ss.SS" in `zone` followed by "Z" or "+hh:mm"/"-hh:mm".
    static QString captureDateText(const QDateTime &date, const VKTimeZone &zone);
    // "yyyy:MM:dd HH:mm:ss.SS" in UTC.
    static QString gpsDateText(const QDateTime &date);
};
