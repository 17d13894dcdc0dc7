#pragma once
// Reading and storing a record's position through its optional latitude and longitude values, the
// one rule that photos and waypoints share.

#include "util/LocationCoordinate2D.h"

#include <QVariant>

// The position of any record with optional `latitude()` / `longitude()` values (QVariant, invalid
// when absent): kLocationCoordinate2DInvalid unless both are present.
template<typename Record>
LocationCoordinate2D zm_locationCoordinateOf(const Record &record)
{
    const QVariant lat = record.latitude();
    const QVariant lon = record.longitude();
    if (!lat.isValid() || !lon.isValid())
        return kLocationCoordinate2DInvalid;
    return {lat.toDouble(), lon.toDouble()};
}

// Stores a position into such a record; an invalid coordinate clears both values.
template<typename Record>
void zm_setLocationCoordinateOf(Record &record, const LocationCoordinate2D &coordinate)
{
    if (coordinate.isValid()) {
        record.setLatitude(coordinate.latitude);
        record.setLongitude(coordinate.longitude);
    } else {
        record.setLatitude(QVariant());
        record.setLongitude(QVariant());
    }
}
