#pragma once
// VKRGGeoNamesService ("geonames"): the nearest populated place from the GeoNames web services
// (findNearbyPlaceName, JSON), with the user's or the shared GeoNames user name and an optional
// language.
//   GET /findNearbyPlaceNameJSON?lat=<lat>&lng=<lng>[&username=..][&lang=..]

#include "reversegeocode/VKPlacemark.h"
#include "reversegeocode/VKRGService.h"

#include <optional>

struct VKRGHttpReply;

class VKREVERSEGEOCODE_EXPORT VKRGGeoNamesService : public VKRGService
{
public:
    static void setGeoNamesUsername(const QString &username);
    static QString geoNamesUsername();

    static QStringList supportedLanguageCodes(); // "en", "de", "fr", "es", "local"
    static uint maxBatchSize() { return 1; }
    static QString licenseString();
    // The reply as the nearest place; `error` set from the service's status, a reply that is not
    // JSON or a place without position; none without error when it names no place.
    static std::optional<VKPlacemark> placemarkFromReply(const VKRGHttpReply &reply, bool personalKey, VKError &error);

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
