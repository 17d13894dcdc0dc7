#pragma once
// VKRGOpenCageService ("openCage"): the OpenCage geocoding API with the user's key (or a shared
// one the application supplies), an optional subkey, and an explicit language or the user's
// preferred languages.
//   GET /geocode/v1/json?q=<lat>,<lng>&limit=1&key=<key>[&subkey=..][&language=..|&lt=..]

#include "reversegeocode/VKRGService.h"

class VKREVERSEGEOCODE_EXPORT VKRGOpenCageService : public VKRGService
{
public:
    static void setOpenCageUserKey(const QString &key);
    static QString openCageUserKey();

    static QStringList supportedLanguageCodes();
    static uint maxBatchSize() { return 1; }
    static QString licenseString();

    VKRGOpenCageService();
    QString userKey() const { return m_openCageUserKey; }

    bool process(const VKRGRequest &request) override;
    bool preFlightCheck(const QVariantMap &options, VKError *error) override;

private:
    QString m_openCageUserKey;
};
