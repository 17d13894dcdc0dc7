#pragma once
// VKRGBingService ("bing"): the Bing Maps REST Locations service. Failures carry the service's own text; no
// language is sent and no request option is read.
//   GET /REST/v1/Locations/<lat>,<lng>?key=<key>

#include "reversegeocode/VKPlacemark.h"
#include "reversegeocode/VKRGService.h"

#include <optional>

class VKREVERSEGEOCODE_EXPORT VKRGBingService : public VKRGService
{
public:
    static void setBingCredentials(const QString &credential);
    static QString bingCredentials();

    static uint maxBatchSize() { return 1; }
    static QString licenseString() { return QString(); }

    VKRGBingService();
    QString credentials() const { return m_credential; }

    bool process(const VKRGRequest &request) override;
    bool preFlightCheck(const QVariantMap &options, VKError *error) override;

    // The placemark in a decoded reply (none and no error: nothing found).
    static std::optional<VKPlacemark> placemarkFromReply(const QVariant &reply, VKError &error);

private:
    QString m_credential;
};
