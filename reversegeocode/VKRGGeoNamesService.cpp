/*
 * Looks up the nearest place name through the GeoNames web service and turns its JSON reply into a
 * placemark. process() builds the address and sends it inside the shared web lookup, then passes
 * the reply to placemarkFromReply(), which tells service errors, transport errors and usable
 * places apart. Status values in the reply body go through vkRGGeoNamesStatusError(), which has a
 * separate mode for elevation replies. The username is shared by the class but copied into each
 * instance at construction.
 */
#include "reversegeocode/VKRGGeoNamesService.h"

#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKRGWebSupport.h"
#include "reversegeocode/VKReverseGeocoder.h"

namespace {

VKRGClassCredential g_username;
const QString Endpoint = QStringLiteral("geonames");
const char *const Unreachable = "Cannot connect to the GeoNames server";

// Gives all failures the same service name and the same word for the credential. `status` is an
// HTTP status, and `transport` may be null when the failure was reported in the reply body.
VKError factoryError(qint64 status, const VKError *transport, bool personalKey)
{
    return vkReverseGeocodeErrorForService(QStringLiteral("GeoNames"), status, transport, personalKey,
                                           QStringLiteral("username"));
}

} // namespace

// Translates the service's own status values into HTTP statuses where one fits, so that the shared
// code chooses the error: 19, for example, is handled like HTTP 429. Values 15 and 17 mean "no
// result" for a place lookup, but for an elevation lookup they fall through to the general message
// below.
VKError vkRGGeoNamesStatusError(qint64 value, const QString &message, bool personalKey, bool forElevation)
{
    switch (value) {
    case 10:
        return factoryError(403, nullptr, personalKey);
    case 13:
    case 22:
        return factoryError(503, nullptr, personalKey);
    case 18:
    case 19:
    case 20:
        return factoryError(429, nullptr, personalKey);
    case 15:
    case 17:
        if (!forElevation)
            return VKError::reverseGeocodeError(VKReverseGeocodeErrorNoResult);
        break;
    default:
        break;
    }
    // Tests for null, not for empty: a message that is present but blank still takes this path.
    if (!message.isNull())
        return vkRGServiceError(VKReverseGeocodeErrorIncompleteReply, "The GeoNames server returned an error (%1)",
                                message);
    // Without a message an elevation error shows the bare status value; a place lookup gets the
    // plain incomplete-reply error.
    if (forElevation)
        return vkRGServiceError(VKReverseGeocodeErrorIncompleteReply, "The GeoNames server returned an error (%1)",
                                QString::number(value));
    return VKError::reverseGeocodeError(VKReverseGeocodeErrorIncompleteReply);
}

void VKRGGeoNamesService::setGeoNamesUsername(const QString &username)
{
    g_username.set(username);
}

QString VKRGGeoNamesService::geoNamesUsername()
{
    return g_username.get();
}

QStringList VKRGGeoNamesService::supportedLanguageCodes()
{
    return {"en", "de", "fr", "es", "local"};
}

QString VKRGGeoNamesService::licenseString()
{
    return vkRGLicenseText(QStringLiteral("GeoNamesLicense"));
}

// A later setGeoNamesUsername() does not reach an instance that already exists.
VKRGGeoNamesService::VKRGGeoNamesService()
    : m_username(geoNamesUsername())
{
}

bool VKRGGeoNamesService::preFlightCheck(const QVariantMap &, VKError *error)
{
    return vkRGWebPreFlightCheck(Endpoint, Unreachable, error, false);
}

// The order of the checks matters. A status object in the body comes first, as it says more than
// the HTTP status; the HTTP and transport errors are used only when no JSON could be decoded.
std::optional<VKPlacemark> VKRGGeoNamesService::placemarkFromReply(const VKRGHttpReply &reply, bool personalKey, VKError &error)
{
    QVariant decoded;
    if (reply.hasData) {
        QString decodeError;
        decoded = vkRGDecodeJson(reply.data, &decodeError);
        if (!decoded.isValid())
            vkRGLogJsonFailure(decodeError);
    }

    const QVariantMap map = decoded.toMap();
    const QVariant status = map.value(QStringLiteral("status"));
    // The type checks come first because toMap() gives an empty map for anything that is not an
    // object, which would hide the difference between a missing status and one of another type.
    if (decoded.typeId() == QMetaType::QVariantMap && status.typeId() == QMetaType::QVariantMap
        && status.toMap().contains(QStringLiteral("value"))) {
        const QVariantMap statusMap = status.toMap();
        error = vkRGGeoNamesStatusError(statusMap.value(QStringLiteral("value")).toLongLong(),
                                        vkRGText(statusMap.value(QStringLiteral("message"))), personalKey, false);
        return std::nullopt;
    }
    if (!decoded.isValid()) {
        error = factoryError(reply.status, &reply.transportError, personalKey);
        return std::nullopt;
    }
    const QVariant first = vkReverseGeocodeFirstObject(map.value(QStringLiteral("geonames")));
    // No place in the list: `error` stays as the caller passed it in.
    if (!first.isValid())
        return std::nullopt;
    const QVariantMap place = first.toMap();
    const QVariant lat = place.value(QStringLiteral("lat"));
    const QVariant lng = place.value(QStringLiteral("lng"));
    // A missing coordinate would otherwise convert to 0 and place the result on the equator or the
    // prime meridian.
    if (!lat.isValid() || !lng.isValid()) {
        error = VKError::reverseGeocodeError(VKReverseGeocodeErrorIncompleteReply);
        return std::nullopt;
    }
    VKPlacemark placemark(VKCoordinate2D{lat.toDouble(), lng.toDouble()});
    placemark.setLocality(vkRGText(place.value(QStringLiteral("name"))));
    placemark.setAdministrativeArea(vkRGText(place.value(QStringLiteral("adminName1"))));
    placemark.setCountry(vkRGText(place.value(QStringLiteral("countryName"))));
    // Keeps the whole entry, so fields not mapped above remain available to the caller.
    placemark.setExtendedInfo(place);
    return placemark;
}

bool VKRGGeoNamesService::process(const VKRGRequest &request)
{
    const QString username = m_username;
    return vkRGRunWebLookup(request, Endpoint, Unreachable, 0.1, [&](VKError &error) -> std::optional<VKPlacemark> {
        const VKCoordinate2D coordinate = request.coordinate();
        // The path is relative; the base URL is looked up and put in front when the request is
        // sent. Both coordinates are formatted and encoded before they enter the query string.
        QString address = QStringLiteral("/findNearbyPlaceNameJSON?lat=%1&lng=%2")
                              .arg(vkRGEncode(vkRGFormatCoordinate(coordinate.latitude, 5, 10)),
                                   vkRGEncode(vkRGFormatCoordinate(coordinate.longitude, 5, 10)));
        // A null username leaves the parameter out, whereas an empty but non-null one is still
        // sent.
        if (!username.isNull())
            address += QStringLiteral("&username=") + vkRGEncode(username);
        // Without the option no language is sent, and the choice is left to the server.
        if (request.options().contains(QStringLiteral("languageCode")))
            address += QStringLiteral("&lang=") + vkRGEncode(request.optionString(QStringLiteral("languageCode")));

        // Blocks until the reply is there or the request has failed, so the reply can be evaluated
        // directly afterwards.
        const VKRGHttpReply reply =
            vkRGSendSynchronousRequest(vkRGMakeRequest(vkRGMakeUrl(VKRGWebEndpoints::baseUrl(Endpoint), address)));
        return placemarkFromReply(reply, request.optionBool(QStringLiteral("personalKeyProvided")), error);
    });
}
