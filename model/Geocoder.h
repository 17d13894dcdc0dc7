#pragma once
// Geocoder: the stand-in for the platform's geocoder (the "coreLocation" service). For a position
// it answers the nearest important place of the offline city database, with its names and its time
// zone; offline, synchronous and fast (a few index lookups), callable from any thread.

#include "model/Placemark.h"
#include "platform/Error.h"

#include <QMutex>

#include <memory>
#include <optional>

class VKPlacemark;
class VKRGGeoNamesCitiesService;

class Geocoder
{
public:
    Geocoder();
    ~Geocoder();
    static Geocoder *shared();

    // The place for `location`; none and no error when nothing lies within 160 km; none with the
    // error when the database cannot be read.
    std::optional<Placemark> reverseGeocodeLocation(const LocationCoordinate2D &location, Error *error = nullptr);

    static Placemark placemarkFromVKPlacemark(const VKPlacemark &placemark);

private:
    QMutex m_lock;
    QString m_databasePath;
    std::unique_ptr<VKRGGeoNamesCitiesService> m_service;
};
