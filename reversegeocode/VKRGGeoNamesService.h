#pragma once
// VKRGGeoNamesService ("geonames"): the nearest populated place from the GeoNames web services
// (findNearbyPlaceName, JSON), with the user's or the shared GeoNames user name and an optional
// language.
//   GET /findNearbyPlaceNameJSON?lat=<lat>&lng=<lng>[&username=..][&lang=..]

#include "reversegeocode/VKRGService.h"

class VKREVERSEGEOCODE_EXPORT VKRGGeoNamesService : public VKRGService
{
public:
    static void setGeoNamesUsername(const QString &username);
    static QString geoNamesUsername();

    static QStringList supportedLanguageCodes(); // "en", "de", "fr", "es", "local"
    static uint maxBatchSize() { return 1; }
    static QString licenseString();

    VKRGGeoNamesService();
    QString username() const { return m_username; }

    bool process(const VKRGRequest &request) override;
    bool preFlightCheck(const QVariantMap &options, VKError *error) override;

private:
    QString m_username;
};

// The error for a GeoNames status "value" as the place-name service maps it (none for 0).
VKREVERSEGEOCODE_EXPORT VKError vkRGGeoNamesStatusError(qint64 value, const QString &message, bool personalKey,
                                                        bool forElevation);
