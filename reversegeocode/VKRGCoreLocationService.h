#pragma once
// VKRGCoreLocationService ("coreLocation"): the platform geocoder. Linux has no system reverse
// geocoder, so this service answers from the offline GeoNames city database (the file the
// "geonamesCities" service reads when the instance is made) and fills the same placemark fields a
// system geocoder does. Like the system geocoder it admits one lookup at a time per instance and
// pauses half a second after each; it always runs on the library's worker threads.

#include "reversegeocode/VKRGService.h"

#include <QSemaphore>

#include <memory>

class VKRGGeoNamesCitiesService;

class VKREVERSEGEOCODE_EXPORT VKRGCoreLocationService : public VKRGService
{
public:
    static QStringList supportedLanguageCodes(); // "preferred", "de", "en", "es", "fr"
    static uint maxBatchSize() { return 1; }
    static QString licenseString();

    // Pause after each lookup (seconds); tests shorten it.
    static void setPauseSeconds(double seconds);

    VKRGCoreLocationService();
    ~VKRGCoreLocationService() override;

    bool process(const VKRGRequest &request) override;
    bool preFlightCheck(const QVariantMap &options, VKError *error) override;

private:
    std::unique_ptr<VKRGGeoNamesCitiesService> m_geocoder;
    QSemaphore m_semaphore{1};
};
