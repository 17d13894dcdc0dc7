/*
 * Looks up a coordinate directly at OpenCage with the user's own key. process builds the address
 * from coordinate, key, optional subkey and language, sends it and lets vkRGOpenCageInterpretReply
 * produce the placemark or the error. The key is copied from the file-wide credential at
 * construction, so it must be set first.
 */
#include "reversegeocode/VKRGOpenCageService.h"

#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKRGWebSupport.h"
#include "reversegeocode/VKReverseGeocoder.h"

namespace {

VKRGClassCredential g_userKey;
const QString Endpoint = QStringLiteral("openCage");
const char *const Unreachable = "Cannot connect to the OpenCage server";

} // namespace

void VKRGOpenCageService::setOpenCageUserKey(const QString &key)
{
    g_userKey.set(key);
}

QString VKRGOpenCageService::openCageUserKey()
{
    return g_userKey.get();
}

QStringList VKRGOpenCageService::supportedLanguageCodes()
{
    // The list also serves the proxy service, and both pass it to vkRGOpenCageLanguagePart when
    // they build an address.
    return {"preferred", "local", "de", "en", "es", "fr", "it", "ja", "nl", "pt"};
}

QString VKRGOpenCageService::licenseString()
{
    return vkRGLicenseText(QStringLiteral("OpenCageGeocodingLicense"));
}

VKRGOpenCageService::VKRGOpenCageService()
    : m_openCageUserKey(openCageUserKey())
{
    // The assertion works in debug builds; it tests for null, so an empty but non-null key passes.
    Q_ASSERT_X(!m_openCageUserKey.isNull(), "VKRGOpenCageService",
               "Please call +[VKRGOpenCageService setOpenCageUserKey:] first");
}

bool VKRGOpenCageService::preFlightCheck(const QVariantMap &, VKError *error)
{
    return vkRGWebPreFlightCheck(Endpoint, Unreachable, error, true);
}

bool VKRGOpenCageService::process(const VKRGRequest &request)
{
    const QString key = m_openCageUserKey;
    // key and request are captured by reference and must outlive the call.
    return vkRGRunWebLookup(request, Endpoint, Unreachable, 0.2, [&](VKError &error) -> std::optional<VKPlacemark> {
        const VKCoordinate2D coordinate = request.coordinate();
        QString address = QStringLiteral("/geocode/v1/json?q=%1,%2&limit=1&key=%3")
                              .arg(vkRGEncode(vkRGFormatCoordinate(coordinate.latitude, 0, 4)),
                                   vkRGEncode(vkRGFormatCoordinate(coordinate.longitude, 0, 4)), vkRGEncode(key));
        // Tests for the option itself, so an empty subkey is still sent.
        if (request.options().contains(QStringLiteral("subkey")))
            address += QStringLiteral("&subkey=") + vkRGEncode(request.optionString(QStringLiteral("subkey")));

        QByteArray acceptLanguage;
        address += vkRGOpenCageLanguagePart(supportedLanguageCodes(),
                                            request.optionString(QStringLiteral("languageCode")), &acceptLanguage);
        QNetworkRequest httpRequest = vkRGMakeRequest(vkRGMakeUrl(VKRGWebEndpoints::baseUrl(Endpoint), address));
        // Null means that the language part asked for no header.
        if (!acceptLanguage.isNull())
            httpRequest.setRawHeader("Accept-Language", acceptLanguage);

        const VKRGHttpReply reply = vkRGSendSynchronousRequest(httpRequest);
        // personalKeyProvided tells the interpreter whose key was used; the proxy service passes
        // false here.
        return vkRGOpenCageInterpretReply(reply, request.optionBool(QStringLiteral("personalKeyProvided")), error);
    });
}
