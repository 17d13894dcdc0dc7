#pragma once
// A geographic position in decimal degrees (WGS 84): latitude -90..90 (north positive), longitude
// -180..180 (east positive). Boxed in a QVariant with QVariant::fromValue().

#include <QMetaType>
#include <QVariant>

#include <cmath>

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
