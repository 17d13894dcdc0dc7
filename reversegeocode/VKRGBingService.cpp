/*
 * Looks up a coordinate through the Bing Maps REST service and reads the place from the first
 * resource of the first resource set. process() leaves the request to the shared keyed lookup and
 * gives it two functions: address() to build the path and placemarkFromReply() to read the decoded
 * answer. The credential is copied from process-wide storage when the instance is made, so it must
 * be set earlier.
 */
#include "reversegeocode/VKRGBingService.h"

#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKRGWebSupport.h"
#include "reversegeocode/VKReverseGeocoder.h"

namespace {

VKRGClassCredential g_credential;
const QString Endpoint = QStringLiteral("bing");
const char *const Unreachable = "Cannot connect to the Bing Maps server";

// The shared lookup calls this through a pointer, so the parameter order is fixed by that caller
// and not by the order in the path.
QString address(const QString &latitude, const QString &longitude, const QString &key)
{
    return QStringLiteral("/REST/v1/Locations/%1,%2?key=%3").arg(latitude, longitude, key);
}

} // namespace

void VKRGBingService::setBingCredentials(const QString &credential)
{
    g_credential.set(credential);
}

QString VKRGBingService::bingCredentials()
{
    return g_credential.get();
}

VKRGBingService::VKRGBingService()
    : m_credential(bingCredentials())
{
    Q_ASSERT_X(!m_credential.isNull(), "VKRGBingService", "Please call +[VKRGBingService setBingCredentials:] first");
}

bool VKRGBingService::preFlightCheck(const QVariantMap &, VKError *error)
{
    return vkRGWebPreFlightCheck(Endpoint, Unreachable, error, false);
}

bool VKRGBingService::process(const VKRGRequest &request)
{
    return vkRGRunKeyedOwnTextLookup(request, Endpoint, Unreachable, m_credential, address,
                                     "The Bing Maps server returned an error (code: %1)", placemarkFromReply);
}

std::optional<VKPlacemark> VKRGBingService::placemarkFromReply(const QVariant &reply, VKError &error)
{
    // A level that is missing or not a map converts to an empty map, so a break anywhere on the
    // way down ends at the type test below as "nothing found", without an error.
    const QVariant set = vkReverseGeocodeFirstObject(reply.toMap().value(QStringLiteral("resourceSets")));
    const QVariant first = vkReverseGeocodeFirstObject(set.toMap().value(QStringLiteral("resources")));
    if (first.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap resource = first.toMap();
    const QVariantMap address = resource.value(QStringLiteral("address")).toMap();
    const QVariantList position = vkRGValueForKeyPath(resource, QStringLiteral("point.coordinates")).toList();
    // Both numbers are needed before at(0) and at(1) may be read. A place without them is an
    // error, unlike an empty answer.
    if (position.size() < 2) {
        error = VKError::reverseGeocodeError(VKReverseGeocodeErrorIncompleteReply);
        return std::nullopt;
    }
    VKPlacemark placemark(VKCoordinate2D{position.at(0).toDouble(), position.at(1).toDouble()});
    placemark.setCountry(vkRGText(address.value(QStringLiteral("countryRegion"))));
    placemark.setAdministrativeArea(vkRGText(address.value(QStringLiteral("adminDistrict"))));
    // The presence of the key decides, not its content: "adminDistrict2" is used only when the
    // address has no "locality" entry at all.
    placemark.setLocality(vkRGText(address.contains(QStringLiteral("locality")) ? address.value(QStringLiteral("locality"))
                                                                              : address.value(QStringLiteral("adminDistrict2"))));
    placemark.setExtendedInfo(resource);
    return placemark;
}
