/*
 * Turns coordinates into Placemark values along two separate paths. A request runs from
 * reverseGeocodeLocation() through the library's geocoder and Delegate, or through the test
 * lookup, and ends in finish(), which hands the answer to the completion. m_generation and
 * m_geocoding decide whether an answer still counts. The synchronous lookup uses none of that
 * request state: it asks the city database directly and keeps its service and path behind m_lock.
 */
#include "model/Geocoder.h"

#include "reversegeocode/VKError.h"
#include "reversegeocode/VKPlacemark.h"
#include "reversegeocode/VKRGGeoNamesCitiesService.h"
#include "reversegeocode/VKReverseGeocoder.h"

#include <QPointer>
#include <QTimer>

namespace {

// One lookup for all geocoders; while it is empty, requests go to the real service.
Geocoder::Lookup &testLookup()
{
    static Geocoder::Lookup lookup;
    return lookup;
}

Error noResultError()
{
    return Error(Geocoder::ErrorDomain, Geocoder::NoResult, QStringLiteral("No result"));
}

Error errorFrom(const VKError &vk)
{
    // Code 1000 of the library's domain becomes this class's own NoResult; the synchronous lookup
    // treats the same code as no error.
    if (vk.is(VKReverseGeocodeErrorDomain, 1000))
        return noResultError();
    return Error(vk.domain(), vk.code(), vk.message(), vk.recoverySuggestion());
}

// Deleted on a later turn: the library may be calling out of it right now.
template<typename T>
void releaseLater(std::unique_ptr<T> &object)
{
    // release() empties the owner's pointer at once, so a new request can fill it in the same turn
    // while the old object waits.
    if (T *released = object.release())
        QTimer::singleShot(0, [released] { delete released; });
}

} // namespace

class Geocoder::Delegate : public VKReverseGeocoderDelegate
{
public:
    explicit Delegate(Geocoder *owner) : m_owner(owner) {}
    void reverseGeocoderDidFailWithError(VKReverseGeocoder *, const VKError &error) override
    {
        if (m_owner)
            m_owner->finish({}, errorFrom(error));
    }
    void reverseGeocoderDidFindPlacemark(VKReverseGeocoder *, const VKPlacemark &placemark) override
    {
        if (m_owner)
            m_owner->finish({placemarkFromVKPlacemark(placemark)}, Error());
    }

private:
    // Goes null when the geocoder dies, as releaseLater() lets the delegate outlive its owner by a
    // turn.
    QPointer<Geocoder> m_owner;
};

Geocoder::Geocoder(QObject *parent) : QObject(parent) {}

Geocoder::~Geocoder() { cancelGeocode(); }

Geocoder *Geocoder::shared()
{
    // Never torn down: it may be asked until the process ends.
    static Geocoder *geocoder = new Geocoder;
    return geocoder;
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

// ---- Requests --------------------------------------------------------------------------------------------

void Geocoder::setLookupForTesting(Lookup lookup) { testLookup() = std::move(lookup); }

bool Geocoder::isGeocoding() const { return m_geocoding; }

void Geocoder::cancelGeocode()
{
    // Makes answers still under way stale: one started at generation 1 finds 2 here and is
    // dropped.
    ++m_generation;
    m_geocoding = false;
    m_completion = nullptr;
    if (m_request)
        m_request->cancel();
    releaseLater(m_request);
    releaseLater(m_delegate);
}

void Geocoder::reverseGeocodeLocation(const LocationCoordinate2D &location, double altitude, Completion completion)
{
    Q_UNUSED(altitude);
    // Must come first: it clears m_completion and moves m_generation on, both of which are set up
    // for the new request below.
    cancelGeocode();
    m_completion = std::move(completion);
    m_geocoding = true;
    const quint64 generation = m_generation;
    if (testLookup()) {
        QPointer<Geocoder> self(this);
        // The lookup may answer at once, so m_completion and m_geocoding are already set when it
        // is called.
        testLookup()(location, [self, generation](const QList<Placemark> &placemarks, const Error &error) {
            if (self && self->m_generation == generation)
                self->finish(placemarks, error);
        });
        return;
    }
    m_delegate = std::make_unique<Delegate>(this);
    m_request = std::make_unique<VKReverseGeocoder>(VKCoordinate2D{location.latitude, location.longitude},
                                                    QVariantMap{{QStringLiteral("serviceName"), QStringLiteral("coreLocation")}});
    m_request->setDelegate(m_delegate.get());
    if (!m_request->start()) {
        // No such service: answered on the next turn, like any other failure.
        QPointer<Geocoder> self(this);
        QTimer::singleShot(0, this, [self, generation] {
            if (self && self->m_generation == generation)
                self->finish({}, Error(VKReverseGeocodeErrorDomain, 1011, QStringLiteral("The geocoding service is not available.")));
        });
    }
}

void Geocoder::finish(const QList<Placemark> &placemarks, const Error &error)
{
    if (!m_geocoding)
        return;
    // All state is settled before the completion runs, so it may start another request from inside
    // the call. A second answer to the same request stops at the m_geocoding check.
    Completion completion = std::move(m_completion);
    m_completion = nullptr;
    m_geocoding = false;
    releaseLater(m_request);
    if (completion)
        completion(placemarks, placemarks.isEmpty() && error.isNull() ? noResultError() : error);
}

// ---- Synchronous lookup ------------------------------------------------------------------------------------

std::optional<Placemark> Geocoder::reverseGeocodeLocation(const LocationCoordinate2D &location, Error *error)
{
    // Cleared first, so an error left in it afterwards stems from this lookup.
    Error::set(error, Error());
    if (!location.isValid())
        return std::nullopt;
    // Held to the end of the lookup, as another thread might otherwise replace m_service while it
    // is in use.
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
