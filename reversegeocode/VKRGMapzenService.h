#pragma once
// VKRGMapzenService ("mapzenOSM"): the Mapzen search service's reverse geocoding over
// OpenStreetMap data, with a search key. One lookup at a time per instance, including its pause.
//   GET /v1/reverse?api_key=<key>&point.lat=<lat>&point.lon=<lng>&source=osm

#include "reversegeocode/VKPlacemark.h"
#include "reversegeocode/VKRGService.h"

#include <QSemaphore>

#include <optional>

class VKREVERSEGEOCODE_EXPORT VKRGMapzenService : public VKRGService
{
public:
    static void setMapzenSearchKey(const QString &key);
    static QString mapzenSearchKey();

    static QStringList supportedLanguageCodes() { return {QStringLiteral("en")}; }
    static uint maxBatchSize() { return 1; }
    static QString licenseString();

    VKRGMapzenService();
    QString searchKey() const { return m_mapzenSearchKey; }

    bool process(const VKRGRequest &request) override;
    bool preFlightCheck(const QVariantMap &options, VKError *error) override;

    static std::optional<VKPlacemark> placemarkFromReply(const QVariant &reply, VKError &error);

private:
    QString m_mapzenSearchKey;
    QSemaphore m_semaphore{1};
};
