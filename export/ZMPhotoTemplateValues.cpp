/*
 * Fills a map with the values of a photo under the names a template can refer to. The constructor
 * fixes the time zone and the display units, addPhotoValues then goes through the photo, and
 * addTimeTexts and addMeasured turn one time or number into several entries: localized, plain and,
 * for numbers, raw. Most absent values leave their keys out of the map instead of adding empty
 * ones.
 */
#include "export/ZMPhotoTemplateValues.h"

#include "model/Image.h"
#include "platform/UserDefaults.h"
#include "util/Formatter.h"
#include "util/VKStringAdditions.h"
#include "util/VKTimeZone.h"
#include "util/ZMAltitudeFormatter.h"
#include "util/ZMCoordinatesFormatter.h"
#include "util/ZMDirectionFormatter.h"
#include "util/ZMFormatterFactory.h"
#include "util/ZMHumidityFormatter.h"
#include "util/ZMPressureFormatter.h"
#include "util/ZMSpeedFormatter.h"
#include "util/ZMTemperatureFormatter.h"
#include "util/ZMVariantNumber.h"

ZMPhotoTemplateValues::ZMPhotoTemplateValues(const VKTimeZone &displayZone)
{
    m_localized.setDateStyle(ZMDateFormatterStyle::Short);
    m_localized.setTimeStyle(ZMDateFormatterStyle::Short);
    // An invalid zone falls back to that of the computer; it affects the localized texts only, as
    // the other two forms are in UTC.
    m_localized.setTimeZone(displayZone.isValid() ? displayZone : VKTimeZone::systemTimeZone());
    UserDefaults *defaults = UserDefaults::standard();
    // The units are read once, so a later change of the settings does not reach an existing object
    // and its photos stay consistent.
    m_coordinateUnit = defaults->integerForKey(QStringLiteral("coordinateUnit"));
    m_distanceUnit = defaults->integerForKey(QStringLiteral("distanceUnit"));
    m_speedUnit = defaults->integerForKey(QStringLiteral("speedUnit"));
    m_temperatureUnit = defaults->integerForKey(QStringLiteral("temperatureUnit"));
    m_pressureUnit = defaults->integerForKey(QStringLiteral("pressureUnit"));
}

// The prefix goes into the middle of the key: "Xyz" gives "localizedXyzTimestamp", an empty one
// "localizedTimestamp". The w3c and gmt forms differ only in the "T" or space between date and
// time.
void ZMPhotoTemplateValues::addTimeTexts(const QDateTime &time, QVariantMap *entry, const QString &prefix) const
{
    entry->insert(QStringLiteral("localized") + prefix + QStringLiteral("Timestamp"), m_localized.stringFromDate(time));
    entry->insert(QStringLiteral("w3c") + prefix + QStringLiteral("Timestamp"),
                  time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")));
    entry->insert(QStringLiteral("gmt") + prefix + QStringLiteral("Timestamp"),
                  time.toUTC().toString(QStringLiteral("yyyy-MM-dd' 'HH:mm:ss'Z'")));
}

// Adds up to three entries: "altitude" gives altitudeValue with the raw number, localizedAltitude
// and the plain altitude. Only the localized one follows the display unit; the plain text shows
// the number as stored. An absent number adds none of them.
void ZMPhotoTemplateValues::addMeasured(const QString &name, const QVariant &value, const Formatter *formatter,
                                        const NumberFormatter &plain, QVariantMap *entry)
{
    const std::optional<double> number = zm_finiteNumber(value);
    if (!number)
        return;
    entry->insert(name + QStringLiteral("Value"), *number);
    if (formatter) {
        const QString text = formatter->stringForObjectValue(*number);
        // A null text from the formatter drops the localized entry alone; the raw and plain ones
        // remain.
        if (!text.isNull())
            entry->insert(QStringLiteral("localized") + name.left(1).toUpper() + name.mid(1), text);
    }
    entry->insert(name, plain.stringFromNumber(*number));
}

void ZMPhotoTemplateValues::addPhotoValues(Image *image, QVariantMap *entry) const
{
    const QDateTime timestamp = image->timestamp();
    if (timestamp.isValid()) {
        entry->insert(QStringLiteral("timestampValue"), timestamp);
        addTimeTexts(timestamp, entry);
    }
    auto measured = [&](const char *name, const QVariant &value, const Formatter *formatter, const NumberFormatter &plain) {
        addMeasured(QLatin1String(name), value, formatter, plain, entry);
    };
    measured("latitude", image->latitude(), zm_latitudeFormatter(m_coordinateUnit), coordinate);
    measured("longitude", image->longitude(), zm_longitudeFormatter(m_coordinateUnit), coordinate);
    measured("altitude", image->altitude(), zm_altitudeFormatter(m_distanceUnit), altitude);
    measured("depth", image->waterDepth(), zm_altitudeFormatter(m_distanceUnit), depth);
    measured("viewingDirection", image->viewingDirection(), zm_directionFormatter(), direction);
    measured("viewOffset", image->viewingDirectionOffset(), zm_directionFormatter(), direction);
    measured("heading", image->heading(), zm_directionFormatter(), direction);
    measured("speed", image->speed(), zm_speedFormatter(m_speedUnit), direction);
    measured("ambientHumidity", image->ambientHumidity(), zm_humidityFormatter(), ambient);
    measured("ambientPressure", image->ambientPressure(), zm_pressureFormatter(m_pressureUnit), ambient);
    measured("ambientTemperature", image->ambientTemperature(), zm_temperatureFormatter(m_temperatureUnit), ambient);

    // Texts as every writer writes them: one line each, the description with its lines.
    auto text = [&](const char *key, const QString &value, VKTextLines lines = VKTextLines::Single) {
        // Null means absent and adds no key, while a text that is empty but not null still gets
        // one.
        if (!value.isNull())
            entry->insert(QLatin1String(key), vk_writtenText(value, lines));
    };
    text("name", image->name());
    // The test uses the cleaned text, so a label with nothing left to write gives way to the
    // photo's name.
    const QString label = vk_writtenText(image->label(), VKTextLines::Single).isEmpty() ? image->name() : image->label();
    text("label", label);
    text("title", label);
    text("longLabel", image->longLabel(), VKTextLines::Multiple);
    text("description", image->longLabel(), VKTextLines::Multiple);
    // Entered even without keywords, as an empty text, so this key exists for every photo.
    entry->insert(QStringLiteral("keywords"), vk_writtenTexts(image->keywordStrings(), VKTextLines::Single).join(QLatin1Char(',')));
    text("creator", image->artist());
    text("copyright", image->copyright());
    text("location", image->location());
    text("city", image->city());
    text("province", image->province());
    text("country", image->country());
    text("countryCode", image->countryCode());
}
