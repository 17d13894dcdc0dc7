#pragma once
// VKPlacemark: the result of a reverse-geocoding lookup. The position of the place found is fixed
// at creation; every other field is optional (a null QString or an empty optional is "none").
// Filled by its service, then handed to the main thread and not changed any more.

#include "platform/VKCoordinate2D.h"
#include "reversegeocode/VKReverseGeocodeGlobal.h"

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>

class VKREVERSEGEOCODE_EXPORT VKPlacemark
{
public:
    VKPlacemark() = default;
    explicit VKPlacemark(VKCoordinate2D coordinate)
        : m_coordinate(coordinate)
    {
    }

    // Position of the place found (degrees).
    VKCoordinate2D coordinate() const { return m_coordinate; }

    // Elevation (metres above sea level); none when the service gives none.
    std::optional<double> altitude() const { return m_altitude; }
    void setAltitude(std::optional<double> altitude) { m_altitude = altitude; }

    // City, town or village.
    QString locality() const { return m_locality; }
    void setLocality(const QString &value) { m_locality = value; }
    // District or neighbourhood within the locality.
    QString subLocality() const { return m_subLocality; }
    void setSubLocality(const QString &value) { m_subLocality = value; }
    // First-level division: state, province, region.
    QString administrativeArea() const { return m_administrativeArea; }
    void setAdministrativeArea(const QString &value) { m_administrativeArea = value; }
    // Second-level division: county, district.
    QString subAdministrativeArea() const { return m_subAdministrativeArea; }
    void setSubAdministrativeArea(const QString &value) { m_subAdministrativeArea = value; }
    QString country() const { return m_country; }
    void setCountry(const QString &value) { m_country = value; }
    // Country code as the service gives it (ISO 3166 alpha-2 for the offline services).
    QString countryCode() const { return m_countryCode; }
    void setCountryCode(const QString &value) { m_countryCode = value; }
    // The IANA time zone of the place ("Europe/Berlin"); none when the service gives none.
    QString timeZoneName() const { return m_timeZoneName; }
    void setTimeZoneName(const QString &value) { m_timeZoneName = value; }
    // Everything else the service passes on (per service).
    QVariantMap extendedInfo() const { return m_extendedInfo; }
    void setExtendedInfo(const QVariantMap &value) { m_extendedInfo = value; }

private:
    VKCoordinate2D m_coordinate;
    std::optional<double> m_altitude;
    QString m_locality;
    QString m_subLocality;
    QString m_administrativeArea;
    QString m_subAdministrativeArea;
    QString m_country;
    QString m_countryCode;
    QString m_timeZoneName;
    QVariantMap m_extendedInfo;
};

Q_DECLARE_METATYPE(VKPlacemark)
