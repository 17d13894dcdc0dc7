#pragma once
// Writes and reads latitudes and longitudes in decimal degrees (WGS 84; positive is north and east).
//
// Output forms (format): 0 decimal degrees "48.13715° N", 1 degrees and decimal minutes
// "48° 8.23' N", 2 degrees, minutes and seconds "48° 8' 13.75\" N", each in the user's locale's
// decimal separator. The formatter never writes a sign, only hemisphere letters.
//
// Reading accepts any of the three forms, with or without the symbols ° ' ’ " ” and with a
// hemisphere letter before or after the numbers ("S 33 52.3", "33 52.3 S"); "S" makes a latitude
// and "W" a longitude negative. A minus sign in front of the first number negates the whole value
// ("-48 30" is -48.5); a sign that contradicts the letter ("-47 N", "+8 W") is refused, as are
// two different letters of one value.

#include "util/Formatter.h"
#include "util/LocationCoordinate2D.h"
#include "util/NumberFormatter.h"

#include "platform/VKCoordinate2D.h"

#include <memory>

class VKCoordinatesFormatter : public Formatter
{
public:
    enum Type : unsigned { Latitude = 0, Longitude = 1, LatitudeLongitude = 2 };
    enum Format : unsigned { DecimalDegrees = 0, DegreesDecimalMinutes = 1, DegreesMinutesSeconds = 2 };

    // A longitude formatter in decimal degrees.
    VKCoordinatesFormatter();
    VKCoordinatesFormatter(unsigned formatterType, unsigned format);

    unsigned formatterType() const { return m_formatterType; }
    void setFormatterType(unsigned type) { m_formatterType = type; }
    unsigned format() const { return m_format; }
    // Sets the output form and rebuilds the component formatters (any value other than 1 or 2
    // behaves as 0).
    void setFormat(unsigned format);

    // Component formatters; a missing one means that component is neither computed nor written.
    std::shared_ptr<NumberFormatter> degreesFormatter() const { return m_degreesFormatter; }
    void setDegreesFormatter(std::shared_ptr<NumberFormatter> f) { m_degreesFormatter = std::move(f); }
    std::shared_ptr<NumberFormatter> minutesFormatter() const { return m_minutesFormatter; }
    void setMinutesFormatter(std::shared_ptr<NumberFormatter> f) { m_minutesFormatter = std::move(f); }
    std::shared_ptr<NumberFormatter> secondsFormatter() const { return m_secondsFormatter; }
    void setSecondsFormatter(std::shared_ptr<NumberFormatter> f) { m_secondsFormatter = std::move(f); }

    // Rebuilds the component formatters from format(), in the current default locale.
    void updateFormat();

    // A number (decimal degrees) or a LocationCoordinate2D or VKCoordinate2D ("lat, lon"); nothing gives a null text, a latitude
    // beyond 90 or a longitude beyond 180 the empty text, anything else "## ERROR ##".
    QString stringForObjectValue(const QVariant &value) const override;
    // One number as a latitude (type 0), longitude (type 1) or bare magnitude (any other type).
    QString formatNumber(double value, unsigned type) const;
    // Reads decimal degrees (a double) or no value; messages "Unsupported parser type",
    // "Value out of bounds", "Unexpected input".
    bool getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const override;

private:
    unsigned m_formatterType = Longitude;
    unsigned m_format = DecimalDegrees;
    std::shared_ptr<NumberFormatter> m_degreesFormatter;
    std::shared_ptr<NumberFormatter> m_minutesFormatter;
    std::shared_ptr<NumberFormatter> m_secondsFormatter;
};
