/*
 * Asks Mapbox for the place at a coordinate and builds a placemark from the first feature of the
 * reply. The constructor copies the file-wide token, so the token must be set before an instance
 * is made. process hands a lambda to vkRGRunWebLookup; the lambda sends the request, sorts out
 * HTTP failures and leaves the decoded body to placemarkFromReply.
 */
#include "reversegeocode/VKRGMapBoxService.h"

#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKRGWebSupport.h"
#include "reversegeocode/VKReverseGeocoder.h"

namespace {

VKRGClassCredential g_token;
const QString Endpoint = QStringLiteral("mapBox");
const char *const Unreachable = "Cannot connect to the Mapbox server";

QString contextName(const QVariantMap &context, const QString &key)
{
    return vkRGText(context.value(key).toMap().value(QStringLiteral("name")));
}

} // namespace

void VKRGMapBoxService::setMapBoxAccessToken(const QString &token)
{
    g_token.set(token);
}

QString VKRGMapBoxService::mapBoxAccessToken()
{
    return g_token.get();
}

VKRGMapBoxService::VKRGMapBoxService()
    : m_mapBoxAccessToken(mapBoxAccessToken())
{
    Q_ASSERT_X(!m_mapBoxAccessToken.isNull(), "VKRGMapBoxService",
               "Please call +[VKRGMapBoxService setMapBoxAccessToken:] first");
}

bool VKRGMapBoxService::preFlightCheck(const QVariantMap &, VKError *error)
{
    return vkRGWebPreFlightCheck(Endpoint, Unreachable, error, true);
}

std::optional<VKPlacemark> VKRGMapBoxService::placemarkFromReply(const QVariant &decoded, VKError &error)
{
    const QVariant first = vkReverseGeocodeFirstObject(decoded.toMap().value(QStringLiteral("features")));
    // Nothing found is told apart from failure here: error stays as it was.
    if (first.typeId() != QMetaType::QVariantMap || first.toMap().isEmpty())
        return std::nullopt;
    const QVariantMap feature = first.toMap();
    const QVariantMap properties = feature.value(QStringLiteral("properties")).toMap();
    const QVariantList position = vkRGValueForKeyPath(feature, QStringLiteral("geometry.coordinates")).toList();
    // Both numbers must be present, since a missing one would become 0.
    if (position.size() < 2 || !position.at(0).isValid() || !position.at(1).isValid()) {
        error = VKError::reverseGeocodeError(VKReverseGeocodeErrorIncompleteReply);
        return std::nullopt;
    }
    const QVariantMap context = properties.value(QStringLiteral("context")).toMap();
    // GeoJSON puts longitude first, so [13.4, 52.5] becomes latitude 52.5 and longitude 13.4.
    VKPlacemark placemark(VKCoordinate2D{position.at(1).toDouble(), position.at(0).toDouble()});
    placemark.setCountry(contextName(context, QStringLiteral("country")));
    placemark.setAdministrativeArea(contextName(context, QStringLiteral("region")));
    QString locality = contextName(context, QStringLiteral("place"));
    // When the context names no place, the feature's own name serves as the locality.
    if (locality.isNull())
        locality = vkRGText(properties.value(QStringLiteral("name")));
    placemark.setLocality(locality);
    placemark.setExtendedInfo(feature);
    return placemark;
}

bool VKRGMapBoxService::process(const VKRGRequest &request)
{
    const QString token = m_mapBoxAccessToken;
    // The lambda captures request and token by reference, so it must not be kept or run after
    // process returns.
    return vkRGRunWebLookup(request, Endpoint, Unreachable, 0.3, [&](VKError &error) -> std::optional<VKPlacemark> {
        const VKCoordinate2D coordinate = request.coordinate();
        const QString address =
            QStringLiteral("/search/geocode/v6/reverse?longitude=%1&latitude=%2&permanent=true&access_token=%3")
                .arg(vkRGEncode(vkRGFormatCoordinate(coordinate.longitude, 5, 10)),
                     vkRGEncode(vkRGFormatCoordinate(coordinate.latitude, 5, 10)), vkRGEncode(token));
        const VKRGHttpReply reply =
            vkRGSendSynchronousRequest(vkRGMakeRequest(vkRGMakeUrl(VKRGWebEndpoints::baseUrl(Endpoint), address)));
        // A 200 reply without a body is handled as a service error too and never reaches the
        // decoder.
        if (reply.status != 200 || !reply.hasData) {
            error = vkReverseGeocodeErrorForService(QStringLiteral("Mapbox"), reply.status, &reply.transportError, true,
                                                    QStringLiteral("access token"));
            return std::nullopt;
        }
        QString decodeError;
        const QVariant decoded = vkRGDecodeJson(reply.data, &decodeError);
        // A body that is not JSON is only logged. The invalid variant then yields no feature, so
        // the lookup ends with neither placemark nor error.
        if (!decoded.isValid())
            vkRGLogJsonFailure(decodeError);
        return placemarkFromReply(decoded, error);
    });
}
