#pragma once
// VKRGCloudMadeService ("cloudMade"): the CloudMade geocoding service, version 2 (plain http, the key is a path segment). Failures carry the service's own text; no
// language is sent and no request option is read.
//   GET /<key>/geocoding/v2/find.js?distance=closest&object_type=area&around=<lat>,<lng>&...

#include "reversegeocode/VKPlacemark.h"
#include "reversegeocode/VKRGService.h"

#include <optional>

class VKREVERSEGEOCODE_EXPORT VKRGCloudMadeService : public VKRGService
{
public:
    static void setCloudMadeCredentials(const QString &credential);
    static QString cloudMadeCredentials();

    static uint maxBatchSize() { return 1; }
    static QString licenseString() { return QString(); }

    VKRGCloudMadeService();
    QString credentials() const { return m_credential; }

    bool process(const VKRGRequest &request) override;
    bool preFlightCheck(const QVariantMap &options, VKError *error) override;

    // The placemark in a decoded reply (none and no error: nothing found).
    static std::optional<VKPlacemark> placemarkFromReply(const QVariant &reply, VKError &error);

private:
    QString m_credential;
};
