#pragma once
// VKRGMapBoxService ("mapBox"): reverse geocoding with the Mapbox search API, version 6, with the
// user's access token.
//   GET /search/geocode/v6/reverse?longitude=<lng>&latitude=<lat>&permanent=true&access_token=..

#include "reversegeocode/VKPlacemark.h"
#include "reversegeocode/VKRGService.h"

#include <optional>

class VKREVERSEGEOCODE_EXPORT VKRGMapBoxService : public VKRGService
{
public:
    static void setMapBoxAccessToken(const QString &token);
    static QString mapBoxAccessToken();

    static uint maxBatchSize() { return 1; }
    static QString licenseString() { return QString(); }
    // The decoded reply (invalid when it was not JSON) as a placemark: the first feature; none
    // without error when there is none.
    static std::optional<VKPlacemark> placemarkFromReply(const QVariant &decoded, VKError &error);

    VKRGMapBoxService();
    QString accessToken() const { return m_mapBoxAccessToken; }

    bool process(const VKRGRequest &request) override;
    bool preFlightCheck(const QVariantMap &options, VKError *error) override;

private:
    QString m_mapBoxAccessToken;
};
