/*
 * Answers a reverse-geocoding request with one GET to the BigDataCloud endpoint and turns the JSON
 * reply into a placemark. The constructor copies the process-wide key, so the key has to be set
 * before an instance is made. process() hands the shared web lookup a function that builds the
 * address, sends it and passes the decoded reply to placemarkFromReply(). A failed request and an
 * error code inside a reply body both become errors through factoryError().
 */
#include "reversegeocode/VKRGBigDataCloudService.h"

#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKRGWebSupport.h"
#include "reversegeocode/VKReverseGeocoder.h"

#include <QRegularExpression>

namespace {

VKRGClassCredential g_key;
const QString Endpoint = QStringLiteral("bigDataCloud");
const char *const Unreachable = "Cannot connect to the BigDataCloud server";

VKError factoryError(qint64 status, const VKError *transport)
{
    return vkReverseGeocodeErrorForService(QStringLiteral("BigDataCloud"), status, transport, true,
                                           QStringLiteral("API key"));
}

} // namespace

void VKRGBigDataCloudService::setBigDataCloudKey(const QString &key)
{
    g_key.set(key);
}

QString VKRGBigDataCloudService::bigDataCloudKey()
{
    return g_key.get();
}

QStringList VKRGBigDataCloudService::supportedLanguageCodes()
{
    return {"preferred", "local", "de", "en", "es", "fr", "it", "ja", "nl", "pt"};
}

QString VKRGBigDataCloudService::licenseString()
{
    return vkRGLicenseText(QStringLiteral("BigDataCloudLicense"));
}

QString VKRGBigDataCloudService::preferredLocalityLanguage(const QString &languageCode)
{
    const QString matched = vkReverseGeocodeSupportedLanguageCode(supportedLanguageCodes(), languageCode);
    if (matched == QLatin1String("local"))
        return QStringLiteral("default");
    if (matched != QLatin1String("preferred"))
        return matched;
    const QStringList languages = vkReverseGeocodePreferredLanguages();
    const QString first = languages.isEmpty() ? QString() : languages.first();
    if (!first.isEmpty()) {
        static const QRegularExpression separators(QStringLiteral("[-_]"));
        // Either separator works: "pt-BR" and "pt_BR" both give "pt". An entry that begins with a
        // separator gives an empty piece and falls through to "en".
        const QString piece = first.split(separators).first().toLower();
        if (!piece.isEmpty())
            return piece;
    }
    return QStringLiteral("en");
}

VKRGBigDataCloudService::VKRGBigDataCloudService()
    : m_bigDataCloudKey(bigDataCloudKey())
{
    // The key was copied just above, so a later setBigDataCloudKey() does not reach an instance
    // that already exists.
    Q_ASSERT_X(!m_bigDataCloudKey.isNull(), "VKRGBigDataCloudService",
               "Please call +[VKRGBigDataCloudService setBigDataCloudKey:] first");
}

bool VKRGBigDataCloudService::preFlightCheck(const QVariantMap &, VKError *error)
{
    return vkRGWebPreFlightCheck(Endpoint, Unreachable, error, true);
}

std::optional<VKPlacemark> VKRGBigDataCloudService::placemarkFromReply(const VKCoordinate2D &coordinate, const QVariant &decoded,
                                                                       VKError &error)
{
    // Only a body that was not JSON stops here. JSON of another shape, such as a list, converts to
    // an empty map and ends in the no-name case below.
    if (!decoded.isValid()) {
        error = vkRGServiceError(VKReverseGeocodeErrorBadReply, "Failed to decode server response");
        return std::nullopt;
    }
    const QVariantMap map = decoded.toMap();
    const QString country = vkRGText(map.value(QStringLiteral("countryName")));
    const QString city = vkRGText(map.value(QStringLiteral("city")));
    const QString locality = vkRGText(map.value(QStringLiteral("locality")));
    // One of the three names is enough for a placemark. With none of them, a body holding
    // "httpStatusCode": 403 becomes factoryError(403), with no transport error because a reply did
    // arrive; a body without that entry leaves `error` untouched.
    if (country.isNull() && city.isNull() && locality.isNull()) {
        if (map.contains(QStringLiteral("httpStatusCode")))
            error = factoryError(map.value(QStringLiteral("httpStatusCode")).toLongLong(), nullptr);
        return std::nullopt;
    }
    VKPlacemark placemark(coordinate);
    placemark.setCountry(country);
    placemark.setCountryCode(vkRGText(map.value(QStringLiteral("countryCode"))));
    placemark.setAdministrativeArea(vkRGText(map.value(QStringLiteral("principalSubdivision"))));
    placemark.setLocality(city);
    placemark.setSubLocality(locality);
    // The whole reply is kept, so values without a field of their own are still reachable.
    placemark.setExtendedInfo(map);
    return placemark;
}

bool VKRGBigDataCloudService::process(const VKRGRequest &request)
{
    const QString key = m_bigDataCloudKey;
    return vkRGRunWebLookup(request, Endpoint, Unreachable, 0.1, [&](VKError &error) -> std::optional<VKPlacemark> {
        const VKCoordinate2D coordinate = request.coordinate();
        const QString language = preferredLocalityLanguage(request.optionString(QStringLiteral("languageCode")));
        // All four values go into a single arg() call, which substitutes in one pass. With chained
        // calls, an escape such as "%3A" in an encoded value could be taken for the place marker
        // %3.
        const QString address =
            QStringLiteral("/data/reverse-geocode?latitude=%1&longitude=%2&localityLanguage=%3&key=%4")
                .arg(vkRGEncode(vkRGFormatCoordinate(coordinate.latitude, 0, 4)),
                     vkRGEncode(vkRGFormatCoordinate(coordinate.longitude, 0, 4)), vkRGEncode(language),
                     vkRGEncode(key));
        const VKRGHttpReply reply =
            vkRGSendSynchronousRequest(vkRGMakeRequest(vkRGMakeUrl(VKRGWebEndpoints::baseUrl(Endpoint), address)));
        // A 200 without a body counts as a failure too. This has to come before decoding, so that
        // the status and the transport error decide the message.
        if (reply.status != 200 || !reply.hasData) {
            error = factoryError(reply.status, &reply.transportError);
            return std::nullopt;
        }
        return placemarkFromReply(coordinate, vkRGDecodeJson(reply.data), error);
    });
}
