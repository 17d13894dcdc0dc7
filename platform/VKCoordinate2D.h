#pragma once
// VKCoordinate2D: a position in decimal degrees (WGS 84), latitude first, as the library's callers
// hand it in and its placemarks carry it. Boxed into a QVariant with
// vkValueWithCLLocationCoordinate2D() and read back with vkCLLocationCoordinate2Value().

#include <QMetaType>
#include <QVariant>

struct VKCoordinate2D
{
    double latitude = 0;  // degrees, -90..90 (north positive)
    double longitude = 0; // degrees, -180..180 (east positive)

    friend bool operator==(const VKCoordinate2D &, const VKCoordinate2D &) = default;
};

Q_DECLARE_METATYPE(VKCoordinate2D)

inline QVariant vkValueWithCLLocationCoordinate2D(VKCoordinate2D coordinate)
{
    return QVariant::fromValue(coordinate);
}

// The coordinate boxed in `value`; (0, 0) when the value holds none.
inline VKCoordinate2D vkCLLocationCoordinate2Value(const QVariant &value)
{
    return value.value<VKCoordinate2D>();
}
