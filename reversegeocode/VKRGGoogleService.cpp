/*
 * Looks up a coordinate with Google's geocoder and turns the first result into a placemark. The
 * key lives in one file-wide credential that the constructor copies, so a key set later reaches
 * new instances but not existing ones. process passes that copy, the address builder and
 * placemarkFromReply to a shared lookup helper, whose outcome it returns. The parser keeps no
 * state and can be called on its own.
 */
#include "reversegeocode/VKRGGoogleService.h"

#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKRGWebSupport.h"
#include "reversegeocode/VKReverseGeocoder.h"

namespace {

VKRGClassCredential g_credential;
const QString Endpoint = QStringLiteral("google");
const char *const Unreachable = "Cannot connect to the Google Maps server";

QString address(const QString &latitude, const QString &longitude, const QString &key)
{
    // The three values are filled in by one arg call, so a percent escape inside one of them is
    // not mistaken for a place marker.
    return QStringLiteral("/maps/api/geocode/json?sensor=false&latlng=%1,%2&key=%3").arg(latitude, longitude, key);
}

} // namespace

void VKRGGoogleService::setGoogleAPIKey(const QString &credential)
{
    g_credential.set(credential);
}

QString VKRGGoogleService::googleAPIKey()
{
    return g_credential.get();
}

VKRGGoogleService::VKRGGoogleService()
    : m_credential(googleAPIKey())
{
    Q_ASSERT_X(!m_credential.isNull(), "VKRGGoogleService", "Please call +[VKRGGoogleService setGoogleAPIKey:] first");
}

bool VKRGGoogleService::preFlightCheck(const QVariantMap &, VKError *error)
{
    return vkRGWebPreFlightCheck(Endpoint, Unreachable, error, true);
}

bool VKRGGoogleService::process(const VKRGRequest &request)
{
    return vkRGRunKeyedOwnTextLookup(request, Endpoint, Unreachable, m_credential, address,
                                     "The Google Maps server returned an error (code: %1)", placemarkFromReply);
}

std::optional<VKPlacemark> VKRGGoogleService::placemarkFromReply(const QVariant &reply, VKError &error)
{
    const QVariantMap map = reply.toMap();
    const QVariant first = vkReverseGeocodeFirstObject(map.value(QStringLiteral("results")));
    // An empty result list is not a failure by itself: ZERO_RESULTS and OK return none with error
    // untouched, while a status such as OVER_QUERY_LIMIT becomes the code in the message.
    if (!first.isValid()) {
        const QString status = vkRGText(map.value(QStringLiteral("status")));
        if (status != QLatin1String("ZERO_RESULTS") && status != QLatin1String("OK"))
            error = vkRGServiceError(VKReverseGeocodeErrorBadReply,
                                     "The Google Maps server returned an error (code: %1)",
                                     status.isNull() ? QStringLiteral("(null)") : status);
        return std::nullopt;
    }
    const QVariantMap result = first.toMap();
    QString country, administrativeArea, locality;
    for (const QVariant &item : result.value(QStringLiteral("address_components")).toList()) {
        const QVariantMap component = item.toMap();
        // The first type alone decides: ["locality", "political"] counts as a locality.
        const QVariant type = vkReverseGeocodeFirstObject(component.value(QStringLiteral("types")));
        if (type.typeId() != QMetaType::QString)
            continue;
        QString value = vkRGText(component.value(QStringLiteral("long_name")));
        if (value.isEmpty())
            value = vkRGText(component.value(QStringLiteral("short_name")));
        const QString kind = type.toString();
        if (kind == QLatin1String("country"))
            country = value;
        else if (kind == QLatin1String("administrative_area_level_1"))
            administrativeArea = value;
        else if (kind == QLatin1String("locality"))
            locality = value;
        else if (kind == QLatin1String("administrative_area_level_2") && locality.isNull())
            locality = value;
    }
    const QVariantMap location = vkRGValueForKeyPath(result, QStringLiteral("geometry.location")).toMap();
    // Without this test a missing key would convert to 0 and place the result on the equator or
    // the prime meridian.
    if (!location.contains(QStringLiteral("lat")) || !location.contains(QStringLiteral("lng"))) {
        error = VKError::reverseGeocodeError(VKReverseGeocodeErrorIncompleteReply);
        return std::nullopt;
    }
    VKPlacemark placemark(VKCoordinate2D{location.value(QStringLiteral("lat")).toDouble(),
                                         location.value(QStringLiteral("lng")).toDouble()});
    placemark.setCountry(country);
    placemark.setAdministrativeArea(administrativeArea);
    placemark.setLocality(locality);
    placemark.setExtendedInfo(result);
    return placemark;
}
