#pragma once
// VKRGNominatimService ("nominatim"): the OpenStreetMap Nominatim reverse service; no credential,
// no language sent. Registered but not offered by the application.
//   GET /reverse?format=json&lat=<lat>&lon=<lng>

#include "reversegeocode/VKPlacemark.h"
#include "reversegeocode/VKRGService.h"

#include <optional>

class VKREVERSEGEOCODE_EXPORT VKRGNominatimService : public VKRGService
{
public:
    static QStringList supportedLanguageCodes() { return {QStringLiteral("preferred")}; }
    static uint maxBatchSize() { return 1; }
    static QString licenseString();

    bool process(const VKRGRequest &request) override;
    bool preFlightCheck(const QVariantMap &options, VKError *error) override;

    static std::optional<VKPlacemark> placemarkFromReply(const QVariant &reply, VKError &error);
};
