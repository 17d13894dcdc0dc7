#pragma once
// VKRGOpenCageProxyService ("openCageProxy"): OpenCage through the maker's signing proxy, which
// holds the OpenCage credentials. The library identifies itself with a service token and signs
// every request: X-App-Signature is the lower-case hex HMAC-SHA256, keyed with the signing key, of
// "GET\n/openCage/v1/json\n<X-App-Timestamp>\n<X-App-Version>".
//   GET /openCage/v1/json?q=<lat>,<lng>&limit=1[&subkey=..][&language=..|&lt=..]
//
// The proxy's address (endpoint "openCageProxy"), the default service token and the signing key
// belong to the deployment: the application supplies them from its settings. None is built in.

#include "reversegeocode/VKRGService.h"

#include <QDateTime>

class VKREVERSEGEOCODE_EXPORT VKRGOpenCageProxyService : public VKRGService
{
public:
    // The token new instances send (the application's).
    static void setServiceToken(const QString &token);
    static QString serviceToken();
    // The token sent when neither the instance nor the request has one (deployment setting).
    static void setDefaultServiceToken(const QString &token);
    static QString defaultServiceToken();
    // The key of the request signatures (deployment setting; its UTF-8 bytes key the HMAC).
    static void setSigningKey(const QString &key);
    static QString signingKey();

    static QStringList supportedLanguageCodes();
    static uint maxBatchSize() { return 1; }
    static QString licenseString();

    // The signature of a request sent at `timestamp` (RFC 3339 text) by application `version`.
    static QByteArray signature(const QString &timestamp, const QString &version, const QByteArray &key);
    // RFC 3339 in UTC without fractions: "2026-08-04T10:15:00Z".
    static QString rfc3339Timestamp(const QDateTime &time);

    VKRGOpenCageProxyService();
    QString instanceServiceToken() const { return m_serviceToken; }

    bool process(const VKRGRequest &request) override;
    bool preFlightCheck(const QVariantMap &options, VKError *error) override;

private:
    QString m_serviceToken;
};
