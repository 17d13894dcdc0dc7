/*
 * Looks up a coordinate through the CloudMade service and builds a placemark from the first
 * feature of the answer. The shared keyed lookup drives the request, calling address() for the
 * path and placemarkFromReply() for the decoded reply. Each instance works with the credential
 * that was stored when it was made, so setCloudMadeCredentials() has to come first.
 */
#include "reversegeocode/VKRGCloudMadeService.h"

#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKRGWebSupport.h"
#include "reversegeocode/VKReverseGeocoder.h"

namespace {

VKRGClassCredential g_credential;
const QString Endpoint = QStringLiteral("cloudMade");
const char *const Unreachable = "Cannot connect to the CloudMade server";

QString address(const QString &latitude, const QString &longitude, const QString &key)
{
    // The key fills the first path segment although it arrives as the last argument. The single
    // arg() call substitutes in one pass, so a percent sign inside a value is not read as a place
    // marker.
    return QStringLiteral("/%1/geocoding/v2/find.js?distance=closest&object_type=area&around=%2,%3"
                          "&return_geometry=false&return_location=true&results=10")
        .arg(key, latitude, longitude);
}

} // namespace

void VKRGCloudMadeService::setCloudMadeCredentials(const QString &credential)
{
    g_credential.set(credential);
}

QString VKRGCloudMadeService::cloudMadeCredentials()
{
    return g_credential.get();
}

VKRGCloudMadeService::VKRGCloudMadeService()
    : m_credential(cloudMadeCredentials())
{
    Q_ASSERT_X(!m_credential.isNull(), "VKRGCloudMadeService", "Please call +[VKRGCloudMadeService setCloudMadeCredentials:] first");
}

bool VKRGCloudMadeService::preFlightCheck(const QVariantMap &, VKError *error)
{
    return vkRGWebPreFlightCheck(Endpoint, Unreachable, error, false);
}

bool VKRGCloudMadeService::process(const VKRGRequest &request)
{
    return vkRGRunKeyedOwnTextLookup(request, Endpoint, Unreachable, m_credential, address,
                                     "The CloudMade server returned an error (code: %1)", placemarkFromReply);
}

std::optional<VKPlacemark> VKRGCloudMadeService::placemarkFromReply(const QVariant &reply, VKError &error)
{
    // Only the first feature is used, though the address asks for up to 10. An answer whose first
    // feature is not a map returns none and leaves `error` unset.
    const QVariant first = vkReverseGeocodeFirstObject(reply.toMap().value(QStringLiteral("features")));
    if (first.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap feature = first.toMap();
    const QVariantMap location = feature.value(QStringLiteral("location")).toMap();
    const QVariantList position = vkRGValueForKeyPath(feature, QStringLiteral("centroid.coordinates")).toList();
    // A feature was found, so a centroid with fewer than two numbers is reported as an incomplete
    // reply instead of "nothing found".
    if (position.size() < 2) {
        error = VKError::reverseGeocodeError(VKReverseGeocodeErrorIncompleteReply);
        return std::nullopt;
    }
    VKPlacemark placemark(VKCoordinate2D{position.at(0).toDouble(), position.at(1).toDouble()});
    placemark.setCountry(vkRGText(location.value(QStringLiteral("country"))));
    placemark.setAdministrativeArea(vkRGText(location.value(QStringLiteral("county"))));
    // The feature's own name stands in only when the location has no "city" entry; an entry that
    // is present wins whatever it holds.
    placemark.setLocality(vkRGText(location.contains(QStringLiteral("city"))
                                       ? location.value(QStringLiteral("city"))
                                       : vkRGValueForKeyPath(feature, QStringLiteral("properties.name"))));
    placemark.setExtendedInfo(feature);
    return placemark;
}
