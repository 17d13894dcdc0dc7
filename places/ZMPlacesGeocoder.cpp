/*
 * Runs one reverse-geocoding request at a time and delivers its answer through finish, whether it
 * comes from the library's delegate callbacks, the test lookup or a failed start. cancelGeocode
 * raises m_generation and drops the completion, so test answers and queued failures that captured
 * an older generation are ignored. Library objects are handed to zero-length timers instead of
 * being deleted in place, because an answer can arrive from inside the library's own call.
 */
#include "places/ZMPlacesGeocoder.h"

#include "reversegeocode/VKReverseGeocoder.h"

#include <QPointer>
#include <QTimer>

namespace {

ZMPlacesGeocoder::Lookup &testLookup()
{
    static ZMPlacesGeocoder::Lookup lookup;
    return lookup;
}

Placemark placemarkFrom(const VKPlacemark &vk)
{
    Placemark p;
    p.location = LocationCoordinate2D{vk.coordinate().latitude, vk.coordinate().longitude};
    p.altitude = vk.altitude();
    p.locality = vk.locality();
    p.administrativeArea = vk.administrativeArea();
    p.country = vk.country();
    p.ISOcountryCode = vk.countryCode();
    p.name = vk.locality();
    return p;
}

// VKReverseGeocode code 1000 becomes NoResult (8) in this class's own domain, while code 1011 from
// the same library domain keeps its domain, code and message.
Error errorFrom(const VKError &vk)
{
    if (vk.is(QStringLiteral("VKReverseGeocode"), 1000))
        return Error(ZMPlacesGeocoder::ErrorDomain, ZMPlacesGeocoder::NoResult, QStringLiteral("No result"));
    return Error(vk.domain(), vk.code(), vk.message());
}

} // namespace

class ZMPlacesGeocoder::Delegate : public VKReverseGeocoderDelegate
{
public:
    explicit Delegate(ZMPlacesGeocoder *owner) : m_owner(owner) {}
    void reverseGeocoderDidFailWithError(VKReverseGeocoder *, const VKError &error) override
    {
        if (m_owner)
            m_owner->finish({}, errorFrom(error));
    }
    void reverseGeocoderDidFindPlacemark(VKReverseGeocoder *, const VKPlacemark &placemark) override
    {
        if (m_owner)
            m_owner->finish({placemarkFrom(placemark)}, Error());
    }

private:
    QPointer<ZMPlacesGeocoder> m_owner;
};

ZMPlacesGeocoder::ZMPlacesGeocoder(QObject *parent) : QObject(parent) {}

// The deletion timers started by cancelGeocode have no context object, so they don't depend on
// this object still existing when they fire.
ZMPlacesGeocoder::~ZMPlacesGeocoder() { cancelGeocode(); }

void ZMPlacesGeocoder::setLookupForTesting(Lookup lookup) { testLookup() = std::move(lookup); }

bool ZMPlacesGeocoder::isGeocoding() const { return m_geocoding; }

void ZMPlacesGeocoder::cancelGeocode()
{
    ++m_generation;
    m_geocoding = false;
    m_completion = nullptr;
    if (m_request) {
        m_request->cancel();
        // Dropped later: the library may be calling out of it right now.
        VKReverseGeocoder *request = m_request.release();
        QTimer::singleShot(0, [request] { delete request; });
    }
    if (m_delegate) {
        Delegate *delegate = m_delegate.release();
        QTimer::singleShot(0, [delegate] { delete delegate; });
    }
}

void ZMPlacesGeocoder::reverseGeocodeLocation(const LocationCoordinate2D &coordinate, double altitude, Completion completion)
{
    Q_UNUSED(altitude);
    cancelGeocode();
    m_completion = std::move(completion);
    m_geocoding = true;
    // Taken after cancelGeocode has raised the counter: if this request holds 1, the next call
    // makes it 2 and a late answer holding 1 is dropped.
    const quint64 generation = m_generation;
    if (testLookup()) {
        QPointer<ZMPlacesGeocoder> self(this);
        // The lookup may answer at once, which is why m_completion and m_geocoding are set before
        // this call.
        testLookup()(coordinate, [self, generation](const QList<Placemark> &placemarks, const Error &error) {
            if (self && self->m_generation == generation)
                self->finish(placemarks, error);
        });
        return;
    }
    m_delegate = std::make_unique<Delegate>(this);
    m_request = std::make_unique<VKReverseGeocoder>(VKCoordinate2D{coordinate.latitude, coordinate.longitude},
                                                    QVariantMap{{QStringLiteral("serviceName"), QStringLiteral("coreLocation")}});
    m_request->setDelegate(m_delegate.get());
    if (!m_request->start()) {
        // No such service: answered on the next turn, like any other failure.
        QPointer<ZMPlacesGeocoder> self(this);
        QTimer::singleShot(0, this, [self, generation] {
            if (self && self->m_generation == generation)
                self->finish({}, Error(QStringLiteral("VKReverseGeocode"), 1011, QStringLiteral("The geocoding service is not available.")));
        });
    }
}

void ZMPlacesGeocoder::finish(const QList<Placemark> &placemarks, const Error &error)
{
    // Drops a second answer to the same request, since the first one left m_geocoding false.
    if (!m_geocoding)
        return;
    // The completion is moved out and the state cleared before it is called, so it can start a new
    // request from inside; no member is touched after it returns.
    Completion completion = std::move(m_completion);
    m_completion = nullptr;
    m_geocoding = false;
    if (m_request) {
        VKReverseGeocoder *request = m_request.release();
        QTimer::singleShot(0, [request] { delete request; });
    }
    if (completion)
        completion(placemarks, placemarks.isEmpty() && error.isNull() ? Error(ErrorDomain, NoResult, QStringLiteral("No result")) : error);
}
