#pragma once
// A geographic position in decimal degrees (WGS 84): latitude -90..90 (north positive), longitude
// -180..180 (east positive). Boxed in a QVariant with QVariant::fromValue().

#include <QMetaType>
#include <QVariant>

#include <cmath>
#include <utility>

struct LocationCoordinate2D
{
    double latitude = 0;  // degrees, -90..90
    double longitude = 0; // degrees, -180..180

    bool isValid() const
    {
        return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90
               && std::fabs(longitude) <= 180;
    }
    friend bool operator==(const LocationCoordinate2D &, const LocationCoordinate2D &) = default;
};

Q_DECLARE_METATYPE(LocationCoordinate2D)

// The coordinate that stands for "no position" (fails LocationCoordinate2D::isValid()).
inline constexpr LocationCoordinate2D kLocationCoordinate2DInvalid{-180.0, -180.0};

// The position that a record's optional latitude and longitude values (QVariant, invalid when
// absent) give: kLocationCoordinate2DInvalid unless both are present.
inline LocationCoordinate2D zm_locationCoordinateFromValues(const QVariant &latitude, const QVariant &longitude)
{
    if (!latitude.isValid() || !longitude.isValid())
        return kLocationCoordinate2DInvalid;
    return {latitude.toDouble(), longitude.toDouble()};
}

// The latitude and longitude values that store a position in such a record: both numbers for a
// valid coordinate, both absent for any other.
inline std::pair<QVariant, QVariant> zm_valuesOfLocationCoordinate(const LocationCoordinate2D &coordinate)
{
    if (!coordinate.isValid())
        return {};
    return {coordinate.latitude, coordinate.longitude};
}
