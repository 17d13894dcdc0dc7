#pragma once
// The values of a photo that the template exports (CSV, KML) show, and the formatters they are
// written with. A time gives "localizedTimestamp" (short date and time in the display zone),
// "w3cTimestamp" and "gmtTimestamp"; a measured value gives "<name>Value" (the number),
// "localized<Name>" (the user's units) and "<name>" (a POSIX text of the export's precision);
// a missing value leaves its keys out. Main thread (reads the user defaults and the photo).

#include "util/NumberFormatter.h"
#include "util/ZMDateFormatter.h"

#include <QString>
#include <QVariantMap>

class Formatter;
class Image;
class VKTimeZone;

class ZMPhotoTemplateValues
{
public:
    // The units come from the user defaults; an invalid zone means the system's.
    explicit ZMPhotoTemplateValues(const VKTimeZone &displayZone);

    // The POSIX texts of the measured values, by kind (set them before use): coordinates
    // (latitude, longitude), altitude, depth, directions and speed (viewing direction, view
    // offset, heading, speed), ambient values (humidity, pressure, temperature).
    NumberFormatter coordinate, altitude, depth, direction, ambient;

    const ZMDateFormatter &localizedFormatter() const { return m_localized; }

    // "localized<Prefix>Timestamp", "w3c<Prefix>Timestamp" and "gmt<Prefix>Timestamp".
    void addTimeTexts(const QDateTime &time, QVariantMap *entry, const QString &prefix = {}) const;
    // "<name>Value", "localized<Name>" (when `formatter` writes one) and "<name>" of a finite number.
    static void addMeasured(const QString &name, const QVariant &value, const Formatter *formatter,
                            const NumberFormatter &plain, QVariantMap *entry);
    // The photo's time ("timestampValue" and its texts), measured values and texts ("name",
    // "label", "title", "longLabel", "description", "keywords", "creator", "copyright",
    // "location", "city", "province", "country", "countryCode"), written as vk_writtenText makes
    // them: one line each, the description with its lines.
    void addPhotoValues(Image *image, QVariantMap *entry) const;

private:
    ZMDateFormatter m_localized;
    qint64 m_coordinateUnit = 0, m_distanceUnit = 0, m_speedUnit = 0, m_temperatureUnit = 0, m_pressureUnit = 0;
};
