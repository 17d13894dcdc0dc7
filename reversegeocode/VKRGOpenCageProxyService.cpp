/*
 * Sends OpenCage lookups through a proxy, with a token and a signature in the request headers.
 * process builds the address, adds the identifying headers, signs timestamp and version, and
 * leaves the reply to the interpreter for OpenCage replies. The service token is copied at
 * construction, whereas the default token and the signing key are read during each lookup, so
 * changing those two also affects existing instances.
 */
#include "reversegeocode/VKRGOpenCageProxyService.h"

#include "reversegeocode/VKRGOpenCageService.h"
#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKRGWebSupport.h"
#include "reversegeocode/VKReverseGeocoder.h"

#include <QCoreApplication>
#include <QMessageAuthenticationCode>

namespace {

VKRGClassCredential g_serviceToken;
VKRGClassCredential g_defaultServiceToken;
VKRGClassCredential g_signingKey;

const QString Endpoint = QStringLiteral("openCageProxy");
const QString OpenCageEndpoint = QStringLiteral("openCage");
// Used both in the request address and in the signed message, so the two cannot drift apart.
const QString Path = QStringLiteral("/openCage/v1/json");

// The date this library was built, in the C preprocessor's form ("Aug  4 2026").
const char *const BuildDate = __DATE__;

} // namespace

void VKRGOpenCageProxyService::setServiceToken(const QString &token)
{
    g_serviceToken.set(token);
}

QString VKRGOpenCageProxyService::serviceToken()
{
    return g_serviceToken.get();
}

void VKRGOpenCageProxyService::setDefaultServiceToken(const QString &token)
{
    g_defaultServiceToken.set(token);
}

QString VKRGOpenCageProxyService::defaultServiceToken()
{
    return g_defaultServiceToken.get();
}

void VKRGOpenCageProxyService::setSigningKey(const QString &key)
{
    g_signingKey.set(key);
}

QString VKRGOpenCageProxyService::signingKey()
{
    return g_signingKey.get();
}

QStringList VKRGOpenCageProxyService::supportedLanguageCodes()
{
    // Shares the direct service's list, so a language added there is offered here too.
    return VKRGOpenCageService::supportedLanguageCodes();
}

QString VKRGOpenCageProxyService::licenseString()
{
    return vkRGLicenseText(QStringLiteral("OpenCageProxyGeocodingLicense"));
}

QByteArray VKRGOpenCageProxyService::signature(const QString &timestamp, const QString &version,
                                               const QByteArray &key)
{
    // The path is signed without its query. The order and the line feeds are part of the
    // signature, and there is none after the version. The result is 64 hex digits, two for each of
    // the 32 hash bytes.
    const QByteArray message = (QStringLiteral("GET\n") + Path + QLatin1Char('\n') + timestamp + QLatin1Char('\n')
                                + version)
                                   .toUtf8();
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toHex();
}

QString VKRGOpenCageProxyService::rfc3339Timestamp(const QDateTime &time)
{
    // The Z is literal text, so the conversion to UTC must come first: 12:15 at +02:00 becomes
    // 10:15:00Z.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

VKRGOpenCageProxyService::VKRGOpenCageProxyService()
    : m_serviceToken(serviceToken())
{
}

bool VKRGOpenCageProxyService::preFlightCheck(const QVariantMap &, VKError *error)
{
    // The proxy is checked first; if that fails, its error stands and OpenCage is not checked.
    if (!vkRGWebPreFlightCheck(Endpoint, "Cannot connect to the proxy server", error, true))
        return false;
    return vkRGWebPreFlightCheck(OpenCageEndpoint, "Cannot connect to the OpenCage server", error, true);
}

bool VKRGOpenCageProxyService::process(const VKRGRequest &request)
{
    return vkRGRunWebLookup(request, Endpoint, "Cannot connect to the OpenCage server", 0.2,
                            [&](VKError &error) -> std::optional<VKPlacemark> {
        const VKCoordinate2D coordinate = request.coordinate();
        QString address = Path
                          + QStringLiteral("?q=%1,%2&limit=1")
                                .arg(vkRGEncode(vkRGFormatCoordinate(coordinate.latitude, 0, 4)),
                                     vkRGEncode(vkRGFormatCoordinate(coordinate.longitude, 0, 4)));
        const QString subkey = request.optionString(QStringLiteral("subkey"));
        // An option that is present but empty still adds the parameter, while the subkey header
        // further down needs a non-empty value.
        if (request.options().contains(QStringLiteral("subkey")))
            address += QStringLiteral("&subkey=") + vkRGEncode(subkey);

        QByteArray acceptLanguage;
        // May extend the address, so it has to run before the URL is made. acceptLanguage stays
        // null when no such header is wanted.
        address += vkRGOpenCageLanguagePart(supportedLanguageCodes(),
                                            request.optionString(QStringLiteral("languageCode")), &acceptLanguage);
        QNetworkRequest httpRequest = vkRGMakeRequest(vkRGMakeUrl(VKRGWebEndpoints::baseUrl(Endpoint), address));
        if (!acceptLanguage.isNull())
            httpRequest.setRawHeader("Accept-Language", acceptLanguage);

        // The same version string goes into the header and the signature; reading it once keeps
        // them equal.
        const QString version = QCoreApplication::applicationVersion();
        httpRequest.setRawHeader("X-App-Name", QCoreApplication::applicationName().toUtf8());
        httpRequest.setRawHeader("X-App-Version", version.toUtf8());
        httpRequest.setRawHeader("X-Service-Date", BuildDate);

        // The instance's token wins, then the request's serviceToken option, then the default. If
        // all are empty, the token header is left out.
        QString token = m_serviceToken;
        if (token.isEmpty())
            token = request.optionString(QStringLiteral("serviceToken"));
        if (token.isEmpty())
            token = defaultServiceToken();
        if (!subkey.isEmpty())
            httpRequest.setRawHeader("X-App-Service-Subkey", subkey.toUtf8());
        if (!token.isEmpty())
            httpRequest.setRawHeader("X-App-Service-Token", token.toUtf8());

        // Taken once, so that the timestamp sent is the very one that was signed.
        const QString timestamp = rfc3339Timestamp(QDateTime::currentDateTimeUtc());
        httpRequest.setRawHeader("X-App-Timestamp", timestamp.toUtf8());
        httpRequest.setRawHeader("X-App-Signature", signature(timestamp, version, signingKey().toUtf8()));

        const VKRGHttpReply reply = vkRGSendSynchronousRequest(httpRequest);
        // The proxy never uses a personal key.
        return vkRGOpenCageInterpretReply(reply, false, error);
    });
}
