#pragma once
// ZMImageUtilities: reading a photo's metadata through ExifTool into the image property dictionary
// and the camera set-up info, and the merge that turns ExifTool's tag dictionaries into them.
//
// The image property dictionary maps `Image` attribute names to values ("latitude", "longitude"
// (degrees, WGS 84, north/east positive), "altitude" (metres), "speed" (metres per second),
// "heading" (degrees clockwise from true north), "viewingDirectionOffset" (degrees, 0..360), "label",
// "longLabel", "location", "city", "province", "country", "countryCode", "waterDepth" (metres),
// "ambientTemperature" (degrees Celsius), "ambientHumidity" (percent), "ambientPressure" (hPa),
// "dateTime" (QDateTime, UTC), "dateTimeString" (the camera's text), "keywordStrings"
// (QStringList), "artist", "copyright"). An absent key leaves the attribute unchanged.
//
// The camera set-up info holds "dateTime" (the capture instant, UTC), "totalOffsetSeconds" (double:
// seconds by which the camera's clock reading, taken as UTC, is ahead of the instant) and, when the
// photo declared it, "timeZoneOffset" (qint64, hours east of UTC).
//
// ExifTool runs in a small pool of persistent processes ("-stay_open"), each command carrying exactly
// the per-photo argument list of vk_imagePropertiesExifToolArguments; the results are those of one
// process per photo. A command that does not finish within the time-out is a failure (its process is
// killed and replaced).
//
// Every function may be called from any thread, several at once.

#include "platform/Error.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// What a read could not do, beyond failing outright.
struct ZMImageReadReport
{
    // ExifTool could not read the file (only the image fallback answered) or its existing sidecar:
    // values that only ExifTool reads (XMP keywords, place names, directions, the sidecar's
    // position) may be missing from the result, so it must not replace stored ones.
    bool incomplete = false;
    // Neither ExifTool nor the image reader takes the content for a photo or a video (a text file
    // named .jpg): the result holds at most file dates.
    bool notPhotoOrVideo = false;
};

class ZMImageUtilities
{
public:
    // Reads the metadata of the photo or video file at the absolute `path` (XMP sidecar first, then the file;
    // when ExifTool fails on the file, the image fallback). Returns the property dictionary, or
    // nullopt when the file cannot be read at all: then `error` (when given) receives the read error
    // dictionary {"error": 1 (unreadable), 2 (missing) or 3 (no regular file: "reason" says what it
    // is), "path", "name"}. `cameraSetupInfo` is
    // written only when a capture time with a known offset was found. `report` (optional) tells
    // how complete the read was (ZMImageReadReport).
    static std::optional<QVariantMap> propertiesWithPath(const QString &path, QVariantMap *cameraSetupInfo,
                                                         QVariantMap *error, ZMImageReadReport *report = nullptr);
    static std::optional<QVariantMap> propertiesWithPath(const QString &path, QVariantMap *error)
    {
        return propertiesWithPath(path, nullptr, error);
    }

    // Reads metadata from XMP text (a Lightroom object's XMP) by feeding it to ExifTool on standard
    // input. `path` is the photo's path, used only for the file-date fallback. nullopt on any
    // failure, and at once (no process) for empty text.
    static std::optional<QVariantMap> propertiesForPath(const QString &path, const QString &xmpString,
                                                        QVariantMap *cameraSetupInfo);

    // The full ExifTool argument list for reading `path` ("-config", its value, the 120 (118 unless
    // the path ends in ".xmp") option and tag arguments, the path). Empty for an empty path. "-"
    // reads standard input; another path beginning with "-" is made absolute.
    static QStringList vk_imagePropertiesExifToolArguments(const QString &path);

    // --- The merge -------------------------------------------------------------------------------

    // Merges ExifTool tag dictionaries (the sidecar's first, when given) into a new property
    // dictionary; `filePath` serves only the file-creation-date fallback of "dateTimeString".
    static QVariantMap imagePropertiesForFile(const QString &filePath, const QVariantMap &imageDictionary,
                                              const std::optional<QVariantMap> &sidecarDictionary,
                                              QVariantMap *cameraSetupInfo);

    // The first value found, walking the dictionaries first and the keys second; `foundKey` gets the
    // key that matched. An invalid QVariant when none has any of the keys.
    static QVariant valueForKey(QString *foundKey, const QList<QVariantMap> &dictionaries, const QStringList &keys);

    // A string read as a decimal number (NaN when it is none); any other value unchanged.
    static QVariant numberValue(const QVariant &value);

    // The POSIX locale and the shared date readers/writers of the merge (also used by the metadata
    // writer): "yyyy:MM:dd HH:mm:ssZZZZZ", "yyyy:MM:dd HH:mm:ss.SSZZZZZ" (zone from the text) and
    // "yyyy:MM:dd HH:mm:ss", "yyyy:MM:dd HH:mm:ss.SS" (UTC). Parsers return an invalid QDateTime
    // when the text does not match.
    static QLocale posixLocale();
    static QDateTime parseZoneDateTime(const QString &text);          // sub-second, then plain
    static QDateTime parseUTCDateTime(const QString &text);           // sub-second, then plain
    static QDateTime parseZoneDateTime(const QString &text, bool subSecond);
    static QDateTime parseUTCDateTime(const QString &text, bool subSecond);
    static QString utcDateTimeString(const QDateTime &dateTime);      // "yyyy:MM:dd HH:mm:ss" in UTC

    // The ExifTool command time-out (milliseconds; default 60 s). Tests shorten it.
    static void setExifToolTimeout(int milliseconds);
    static int exifToolTimeout();

    // Magnetic declination (degrees east) at a position, from a centred-dipole field model.
    static double magneticDeclination(double latitude, double longitude);
};
