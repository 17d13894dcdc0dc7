#pragma once
// VKRGBigDataCloudService ("bigDataCloud"): the BigDataCloud reverse-geocoding data API with the
// user's key and a locality language. The placemark sits at the requested coordinate (the reply
// carries no position of the place).
//   GET /data/reverse-geocode?latitude=<lat>&longitude=<lng>&localityLanguage=<lang>&key=..

#include "reversegeocode/VKPlacemark.h"
#include "reversegeocode/VKRGService.h"

#include <optional>

class VKREVERSEGEOCODE_EXPORT VKRGBigDataCloudService : public VKRGService
{
public:
    static void setBigDataCloudKey(const QString &key);
    static QString bigDataCloudKey();

    static QStringList supportedLanguageCodes();
    static uint maxBatchSize() { return 1; }
    static QString licenseString();

    // The "localityLanguage" for a request's "languageCode" ("local" -> "default", "preferred" ->
    // the user's first language without region, "en" when there is none).
    static QString preferredLocalityLanguage(const QString &languageCode);
    // The decoded reply (invalid when it was not JSON) as the placemark at `coordinate`; none
    // without error when it names no place.
    static std::optional<VKPlacemark> placemarkFromReply(const VKCoordinate2D &coordinate, const QVariant &decoded,
                                                         VKError &error);

    VKRGBigDataCloudService();
    QString key() const { return m_bigDataCloudKey; }

    bool process(const VKRGRequest &request) override;
    bool preFlightCheck(const QVariantMap &options, VKError *error) override;

private:
    QString m_bigDataCloudKey;
};
