#include "model/Geocoder.h"

#include "reversegeocode/VKError.h"
#include "reversegeocode/VKPlacemark.h"
#include "reversegeocode/VKRGGeoNamesCitiesService.h"

Geocoder::Geocoder() = default;
Geocoder::~Geocoder() = default;

Geocoder *Geocoder::shared()
{
    static Geocoder geocoder;
    return &geocoder;
}

Placemark Geocoder::placemarkFromVKPlacemark(const VKPlacemark &placemark)
{
    Placemark result;
    result.location = {placemark.coordinate().latitude, placemark.coordinate().longitude};
    result.altitude = placemark.altitude();
    result.name = placemark.locality();
    result.locality = placemark.locality();
    result.administrativeArea = placemark.administrativeArea();
    result.country = placemark.country();
    result.ISOcountryCode = placemark.countryCode();
    result.timeZoneName = placemark.timeZoneName();
    return result;
}

std::optional<Placemark> Geocoder::reverseGeocodeLocation(const LocationCoordinate2D &location, Error *error)
{
    Error::set(error, Error());
    if (!location.isValid())
        return std::nullopt;
    QMutexLocker locker(&m_lock);
    // A database chosen anew (a downloaded update) is opened afresh.
    const QString path = VKRGGeoNamesCitiesService::citiesDatabasePath();
    if (!m_service || path != m_databasePath) {
        m_service = std::make_unique<VKRGGeoNamesCitiesService>(path);
        m_databasePath = path;
    }
    VKError lookupError;
    const std::optional<VKPlacemark> placemark =
        m_service->placemarkForCoordinate({location.latitude, location.longitude}, QString(), &lookupError);
    if (placemark)
        return placemarkFromVKPlacemark(*placemark);
    if (lookupError && !lookupError.is(VKReverseGeocodeErrorDomain, 1000))
        Error::set(error, Error(lookupError.domain(), lookupError.code(), lookupError.message(),
                                lookupError.recoverySuggestion()));
    return std::nullopt;
}
