/*
 * Looks up a coordinate with OpenStreetMap's Nominatim and builds a placemark from the address
 * object of the reply. The class holds no key and no state of its own, so process depends on the
 * request and the endpoint settings alone. Its lambda builds the address and gives it, with
 * placemarkFromReply, to the shared JSON lookup, which hands back the placemark or fills in error.
 */
#include "reversegeocode/VKRGNominatimService.h"

#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKRGWebSupport.h"
#include "reversegeocode/VKReverseGeocoder.h"

namespace {

const QString Endpoint = QStringLiteral("nominatim");
const char *const Unreachable = "Cannot connect to the OpenStreetMap server";

} // namespace

QString VKRGNominatimService::licenseString()
{
    return vkRGLicenseText(QStringLiteral("NominatimLicense"));
}

bool VKRGNominatimService::preFlightCheck(const QVariantMap &, VKError *error)
{
    return vkRGWebPreFlightCheck(Endpoint, Unreachable, error, true);
}

bool VKRGNominatimService::process(const VKRGRequest &request)
{
    // request is captured by reference, so the lambda must finish before process returns.
    return vkRGRunWebLookup(request, Endpoint, Unreachable, 0.3, [&](VKError &error) -> std::optional<VKPlacemark> {
        const VKCoordinate2D coordinate = request.coordinate();
        const QString address = QStringLiteral("/reverse?format=json&lat=%1&lon=%2")
                                    .arg(vkRGEncode(vkRGFormatCoordinate(coordinate.latitude, 0, 4)),
                                         vkRGEncode(vkRGFormatCoordinate(coordinate.longitude, 0, 4)));
        return vkRGOwnTextJsonLookup(Endpoint, address, "The OpenStreetMap server returned an error (code: %1)",
                                     placemarkFromReply, error);
    });
}

std::optional<VKPlacemark> VKRGNominatimService::placemarkFromReply(const QVariant &reply, VKError &error)
{
    const QVariantMap map = reply.toMap();
    // A reply without an address sets an error on both paths below; a place that cannot be found
    // is therefore a failure here, not an empty result.
    if (!map.contains(QStringLiteral("address"))) {
        if (map.contains(QStringLiteral("error"))) {
            const QVariant entry = map.value(QStringLiteral("error"));
            // The error entry may be an object with a message or plain text: {"error": "Unable to
            // geocode"} puts that text in the parentheses.
            const QString text = entry.typeId() == QMetaType::QVariantMap
                                     ? vkRGText(entry.toMap().value(QStringLiteral("message")))
                                     : vkRGText(entry);
            error = vkRGServiceError(VKReverseGeocodeErrorIncompleteReply,
                                     "The OpenStreetMap server returned an error (%1)", text.isNull() ? QString("") : text);
        } else {
            error = VKError::reverseGeocodeError(VKReverseGeocodeErrorIncompleteReply);
        }
        return std::nullopt;
    }
    const QVariantMap address = map.value(QStringLiteral("address")).toMap();
    const QVariant lat = map.value(QStringLiteral("lat"));
    const QVariant lon = map.value(QStringLiteral("lon"));
    if (!lat.isValid() || !lon.isValid()) {
        error = VKError::reverseGeocodeError(VKReverseGeocodeErrorIncompleteReply);
        return std::nullopt;
    }
    VKPlacemark placemark(VKCoordinate2D{lat.toDouble(), lon.toDouble()});
    placemark.setCountry(vkRGText(address.value(QStringLiteral("country"))));
    placemark.setAdministrativeArea(vkRGText(address.value(QStringLiteral("state"))));
    // Presence of the key decides, not its content: state_district is read only when county is
    // absent.
    placemark.setSubAdministrativeArea(vkRGText(address.contains(QStringLiteral("county"))
                                                    ? address.value(QStringLiteral("county"))
                                                    : address.value(QStringLiteral("state_district"))));
    // The order runs from larger to smaller settlements and the first key present wins, so an
    // address with both town and village gives the town. With none of them the locality is left
    // unset.
    for (const char *key : {"city", "town", "village", "hamlet"}) {
        if (address.contains(QLatin1String(key))) {
            placemark.setLocality(vkRGText(address.value(QLatin1String(key))));
            break;
        }
    }
    // Only the address object is kept, not the whole reply.
    placemark.setExtendedInfo(address);
    return placemark;
}
