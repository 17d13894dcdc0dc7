#pragma once
// VKRGGoogleService ("google"): the Google Geocoding API. Failures carry the service's own text; no
// language is sent and no request option is read.
//   GET /maps/api/geocode/json?sensor=false&latlng=<lat>,<lng>&key=<key>

#include "reversegeocode/VKPlacemark.h"
#include "reversegeocode/VKRGService.h"

#include <optional>

class VKREVERSEGEOCODE_EXPORT VKRGGoogleService : public VKRGService
{
public:
    static void setGoogleAPIKey(const QString &credential);
    static QString googleAPIKey();

    static QStringList supportedLanguageCodes() { return {QStringLiteral("preferred")}; }
    static uint maxBatchSize() { return 1; }
    static QString licenseString() { return QString(); }

    VKRGGoogleService();
    QString apiKey() const { return m_credential; }

    bool process(const VKRGRequest &request) override;
    bool preFlightCheck(const QVariantMap &options, VKError *error) override;

    // The placemark in a decoded reply (none and no error: nothing found).
    static std::optional<VKPlacemark> placemarkFromReply(const QVariant &reply, VKError &error);

private:
    QString m_credential;
};
