/*
 * Queries the Mapzen search service and makes a placemark of the first feature that names a
 * locality. Here process runs the whole sequence itself: it announces the query, takes the
 * instance's semaphore, checks the host, sends, decodes, pauses, releases and posts the result.
 * Failures on the way are collected in one error variable, so each path reaches the same pause,
 * release and post at the end. The search key is copied from the file-wide credential at
 * construction.
 */
#include "reversegeocode/VKRGMapzenService.h"

#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKRGWebSupport.h"
#include "reversegeocode/VKReverseGeocoder.h"

namespace {

VKRGClassCredential g_key;
const QString Endpoint = QStringLiteral("mapzenOSM");
const char *const Unreachable = "Cannot connect to the Mapzen server";

} // namespace

void VKRGMapzenService::setMapzenSearchKey(const QString &key)
{
    g_key.set(key);
}

QString VKRGMapzenService::mapzenSearchKey()
{
    return g_key.get();
}

QString VKRGMapzenService::licenseString()
{
    return vkRGLicenseText(QStringLiteral("MapzenOSMLicense"));
}

VKRGMapzenService::VKRGMapzenService()
    : m_mapzenSearchKey(mapzenSearchKey())
{
    Q_ASSERT_X(!m_mapzenSearchKey.isNull(), "VKRGMapzenService",
               "Please call +[VKRGMapzenService setMapzenSearchKey:] first");
}

bool VKRGMapzenService::preFlightCheck(const QVariantMap &, VKError *error)
{
    return vkRGWebPreFlightCheck(Endpoint, Unreachable, error, true);
}

bool VKRGMapzenService::process(const VKRGRequest &request)
{
    request.postQuerying(true);
    const QString key = m_mapzenSearchKey;
    // The querying notice has already gone out, so a request waiting here for another lookup on
    // this instance counts as querying.
    m_semaphore.acquire();
    VKError error;
    std::optional<VKPlacemark> placemark;
    if (!vkReverseGeocodeIsHostAccessible(VKRGWebEndpoints::baseUrl(Endpoint).host())) {
        error = vkRGHostUnreachableError(Unreachable);
    } else {
        // This object's scope ends with the branch, before the pause; succeeded must be called
        // inside it.
        VKRGCachedLookup cached;
        const VKCoordinate2D coordinate = request.coordinate();
        const QString address = QStringLiteral("/v1/reverse?api_key=%1&point.lat=%2&point.lon=%3&source=osm")
                                    .arg(vkRGEncode(key), vkRGEncode(vkRGFormatCoordinate(coordinate.latitude, 0, 4)),
                                         vkRGEncode(vkRGFormatCoordinate(coordinate.longitude, 0, 4)));
        const VKRGHttpReply reply =
            vkRGSendSynchronousRequest(vkRGMakeRequest(vkRGMakeUrl(VKRGWebEndpoints::baseUrl(Endpoint), address)));
        // This test has to precede the general one, which would otherwise take 429 and report it
        // by number. A 503, for example, gives error code 503 and the text "(code: 503)".
        if (reply.status == 429) {
            error = vkRGServiceError(VKReverseGeocodeErrorTooManyRequests, "The Mapzen server returned an error (%1)",
                                     vkRGLocalizedString("Too many requests"));
        } else if (reply.status != 200 || !reply.hasData) {
            error = vkRGServiceError(reply.status, "The Mapzen server returned an error (code: %1)",
                                     QString::number(reply.status));
        } else {
            const QVariant decoded = vkRGDecodeJson(reply.data);
            if (!decoded.isValid())
                error = vkRGServiceError(VKReverseGeocodeErrorBadReply, "Failed to decode server response");
            else
                placemark = placemarkFromReply(decoded, error);
        }
        // A reply that merely found nothing has no error either, so both conditions are needed to
        // mark success.
        if (placemark && error.isNull())
            cached.succeeded();
    }
    // Pausing while the semaphore is held spaces out lookups on the same instance, failed ones
    // included.
    vkRGPause(0.2);
    // Released before the result is posted, so a receiver that starts another lookup on this
    // instance does not wait on this one.
    m_semaphore.release();
    request.postResult(placemark, error);
    return placemark.has_value();
}

std::optional<VKPlacemark> VKRGMapzenService::placemarkFromReply(const QVariant &reply, VKError &error)
{
    const QVariantMap map = reply.toMap();
    for (const QVariant &item : map.value(QStringLiteral("features")).toList()) {
        const QVariantMap feature = item.toMap();
        const QVariantMap properties = feature.value(QStringLiteral("properties")).toMap();
        // Features without a locality are passed over: with a country first and a town second, the
        // town is used.
        if (!properties.contains(QStringLiteral("locality")))
            continue;
        const QVariantList position = vkRGValueForKeyPath(feature, QStringLiteral("geometry.coordinates")).toList();
        if (position.size() < 2 || !position.at(0).isValid() || position.at(0).isNull() || !position.at(1).isValid()
            || position.at(1).isNull()) {
            error = VKError::reverseGeocodeError(VKReverseGeocodeErrorIncompleteReply);
            return std::nullopt;
        }
        VKPlacemark placemark(VKCoordinate2D{position.at(1).toDouble(), position.at(0).toDouble()});
        placemark.setCountry(vkRGText(properties.value(QStringLiteral("country"))));
        placemark.setCountryCode(vkRGText(properties.value(QStringLiteral("country_a"))));
        placemark.setAdministrativeArea(vkRGText(properties.value(QStringLiteral("region"))));
        placemark.setSubAdministrativeArea(vkRGText(properties.value(QStringLiteral("county"))));
        placemark.setLocality(vkRGText(properties.value(QStringLiteral("locality"))));
        placemark.setExtendedInfo(feature);
        return placemark;
    }
    // Reached when no feature has a locality. The service's first error text is reported if there
    // is one; otherwise the result is none without error.
    const QVariant firstError = vkReverseGeocodeFirstObject(map.value(QStringLiteral("errors")));
    if (firstError.isValid())
        error = vkRGServiceError(VKReverseGeocodeErrorBadReply, "The Mapzen server returned an error (%1)",
                                 firstError.toString());
    return std::nullopt;
}
