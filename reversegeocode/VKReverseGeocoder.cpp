/*
 * Implements both sides of a reverse-geocoding request: the caller's VKReverseGeocoder and the
 * VKRGRequest handle that the services work through. Both hold the same VKReverseGeocoderState by
 * shared pointer, so queued work stays valid after the caller destroys the request. start() passes
 * the request to the shared service factory; outcomes come back through the post functions, which
 * queue steps for the main thread. Those steps test the owner and the cancelled flag when they
 * run, not when they are posted, so a late cancel() still suppresses a waiting result.
 */
#include "reversegeocode/VKReverseGeocoder.h"

#include "reversegeocode/VKRGServiceFactory.h"
#include "reversegeocode/VKRGSupport.h"

#include <QObject>
#include <QPointer>

#include <atomic>

// Shared between the caller's request object and the work queued for it. The coordinates and
// options never change; everything else is touched on the main thread only.
struct VKReverseGeocoderState
{
    QList<VKCoordinate2D> coordinates;
    QVariantMap options;

    // Null once the request object is destroyed; the queued steps test it before touching anything
    // else.
    VKReverseGeocoder *owner = nullptr;
    bool querying = false;
    QList<VKPlacemark> placemarks;
    VKReverseGeocoderDelegate *delegate = nullptr;
    QPointer<QObject> delegateObject;
    // Tells a QObject delegate that has died from one that never was a QObject; delegateObject is
    // null in both cases.
    bool delegateIsObject = false;
    // Atomic because workers may poll it while the main thread sets it. Nothing sets it back to
    // false, so a cancelled request delivers nothing even if it is started again.
    std::atomic<bool> cancelled{false};

    VKReverseGeocoderDelegate *liveDelegate() const
    {
        if (delegateIsObject && !delegateObject)
            return nullptr;
        return delegate;
    }
    // Whether results may still be handed over.
    bool delivers() const { return owner && !cancelled.load(); }
};

VKReverseGeocoderDelegate::~VKReverseGeocoderDelegate() = default;

void VKReverseGeocoderDelegate::reverseGeocoderDidFindPlacemark(VKReverseGeocoder *, const VKPlacemark &) {}

void VKReverseGeocoderDelegate::reverseGeocoderDidFindPlacemarks(VKReverseGeocoder *geocoder,
                                                                 const QList<VKPlacemark> &placemarks)
{
    if (!placemarks.isEmpty())
        reverseGeocoderDidFindPlacemark(geocoder, placemarks.first());
}

VKReverseGeocoder::VKReverseGeocoder(const QList<VKCoordinate2D> &coordinates, const QVariantMap &options)
    : m_state(std::make_shared<VKReverseGeocoderState>())
{
    // Checked in debug builds only; in a release build an empty list gets through and coordinate()
    // then returns a default VKCoordinate2D.
    Q_ASSERT_X(!coordinates.isEmpty(), "VKReverseGeocoder", "At least one coordinate must be provided");
    m_state->coordinates = coordinates;
    m_state->options = options;
    m_state->owner = this;
}

VKReverseGeocoder::VKReverseGeocoder(VKCoordinate2D coordinate, const QVariantMap &options)
    : VKReverseGeocoder(QList<VKCoordinate2D>{coordinate}, options)
{
}

VKReverseGeocoder::~VKReverseGeocoder()
{
    // The state can outlive this object in queued steps, so it is marked dead here rather than
    // freed. Coordinates and options stay readable for work still running.
    m_state->cancelled = true;
    m_state->owner = nullptr;
    m_state->delegate = nullptr;
}

QList<VKCoordinate2D> VKReverseGeocoder::coordinates() const
{
    return m_state->coordinates;
}

VKCoordinate2D VKReverseGeocoder::coordinate() const
{
    return m_state->coordinates.isEmpty() ? VKCoordinate2D{} : m_state->coordinates.first();
}

QVariantMap VKReverseGeocoder::options() const
{
    return m_state->options;
}

VKReverseGeocoderDelegate *VKReverseGeocoder::delegate() const
{
    return m_state->liveDelegate();
}

void VKReverseGeocoder::setDelegate(VKReverseGeocoderDelegate *delegate)
{
    m_state->delegate = delegate;
    // Cross-casts from the delegate interface to a possible QObject base, so the delegate must be
    // alive here. One that isn't a QObject can't be tracked: clear it with setDelegate(nullptr)
    // before destroying it.
    QObject *object = dynamic_cast<QObject *>(delegate);
    m_state->delegateIsObject = object != nullptr;
    m_state->delegateObject = object;
}

bool VKReverseGeocoder::isQuerying() const
{
    return m_state->querying;
}

void VKReverseGeocoder::setQuerying(bool querying)
{
    m_state->querying = querying;
}

QList<VKPlacemark> VKReverseGeocoder::placemarks() const
{
    return m_state->placemarks;
}

void VKReverseGeocoder::setPlacemarks(const QList<VKPlacemark> &placemarks)
{
    m_state->placemarks = placemarks;
}

std::optional<VKPlacemark> VKReverseGeocoder::placemark() const
{
    if (m_state->placemarks.isEmpty())
        return std::nullopt;
    return m_state->placemarks.first();
}

void VKReverseGeocoder::setPlacemark(const std::optional<VKPlacemark> &placemark)
{
    // Passing no placemark leaves the list empty, so placemark() then returns nullopt.
    m_state->placemarks.clear();
    if (placemark)
        m_state->placemarks.append(*placemark);
}

bool VKReverseGeocoder::start()
{
    return VKRGServiceFactory::sharedServiceFactory()->startReverseGeocoder(this);
}

void VKReverseGeocoder::cancel()
{
    m_state->cancelled = true;
}

bool VKReverseGeocoder::isCancelled() const
{
    return m_state->cancelled.load();
}

bool VKReverseGeocoder::preFlightCheck(const QVariantMap &options, VKError *error)
{
    return VKRGServiceFactory::sharedServiceFactory()->preFlightCheck(options, error);
}

// ---- the service's view of a request

VKRGRequest::VKRGRequest(std::shared_ptr<VKReverseGeocoderState> state)
    : m_state(std::move(state))
{
}

QList<VKCoordinate2D> VKRGRequest::coordinates() const
{
    return m_state->coordinates;
}

VKCoordinate2D VKRGRequest::coordinate() const
{
    return m_state->coordinates.isEmpty() ? VKCoordinate2D{} : m_state->coordinates.first();
}

QVariantMap VKRGRequest::options() const
{
    return m_state->options;
}

QString VKRGRequest::optionString(const QString &key) const
{
    const auto it = m_state->options.constFind(key);
    if (it == m_state->options.constEnd() || !it->isValid())
        return QString();
    QString text = it->toString();
    // Keeps null for "absent": a valid option whose text converts to a null string comes back
    // empty but not null, so callers can tell the two apart with isNull().
    return text.isNull() ? QStringLiteral("") : text;
}

bool VKRGRequest::optionBool(const QString &key) const
{
    const QVariant value = m_state->options.value(key);
    // Text is parsed here because QVariant's own conversion would count a string such as "no" as
    // true. " YES " and "2" give true; "no", "0" and "abc" give false, since toInt() yields 0 for
    // text that isn't a number.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        return text == QLatin1String("yes") || text == QLatin1String("true") || text.toInt() != 0;
    }
    return value.toBool();
}

bool VKRGRequest::isCancelled() const
{
    return !m_state->owner || m_state->cancelled.load();
}

void VKRGRequest::applyQuerying(bool querying) const
{
    if (m_state->owner)
        m_state->querying = querying;
}

void VKRGRequest::postQuerying(bool querying) const
{
    // Tests only the owner, not the cancelled flag, so a cancelled request still returns to not
    // querying when its work ends.
    vkRGPerformOnMainThread([state = m_state, querying] {
        if (state->owner)
            state->querying = querying;
    });
}

void VKRGRequest::postPlacemark(const VKPlacemark &placemark) const
{
    vkRGPerformOnMainThread([state = m_state, placemark] {
        if (!state->delivers())
            return;
        // Stored before the delegate is told, so the delegate can read placemarks() from its
        // callback; stored even without a delegate. The state isn't used after the call, and the
        // step's own reference keeps it alive if the delegate destroys the request.
        state->placemarks = {placemark};
        if (VKReverseGeocoderDelegate *delegate = state->liveDelegate())
            delegate->reverseGeocoderDidFindPlacemark(state->owner, placemark);
    });
}

void VKRGRequest::postPlacemarks(const QList<VKPlacemark> &placemarks) const
{
    vkRGPerformOnMainThread([state = m_state, placemarks] {
        if (!state->delivers())
            return;
        state->placemarks = placemarks;
        if (VKReverseGeocoderDelegate *delegate = state->liveDelegate())
            delegate->reverseGeocoderDidFindPlacemarks(state->owner, placemarks);
    });
}

void VKRGRequest::postError(const VKError &error) const
{
    // Leaves the placemarks alone, so a result stored earlier is still there after a failure.
    vkRGPerformOnMainThread([state = m_state, error] {
        if (!state->delivers())
            return;
        if (VKReverseGeocoderDelegate *delegate = state->liveDelegate())
            delegate->reverseGeocoderDidFailWithError(state->owner, error);
    });
}

void VKRGRequest::postResult(const std::optional<VKPlacemark> &placemark, const VKError &error) const
{
    if (placemark)
        postPlacemark(*placemark);
    else
        postError(error.isNull() ? VKError::reverseGeocodeError(VKReverseGeocodeErrorNoResult) : error);
    // Posted last, so the delegate is called before this step clears the querying flag. With
    // neither placemark nor error, the delegate gets VKReverseGeocodeErrorNoResult first, then
    // querying turns false.
    postQuerying(false);
}
