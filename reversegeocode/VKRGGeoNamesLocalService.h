#pragma once
// VKRGGeoNamesLocalService ("geonamesLocal"): offline reverse geocoding from a full GeoNames
// database in SQLite form (every feature, division records included): the nearest populated
// places (feature class "P"), the elevation from the "gtopo30" column, and up to three levels of
// divisions named from the GeoNames division records (ADM2, ADM3). No language choice.
//
// Database (read only): geonames(name, latitudeRad, longitudeRad, fclass, fcode, population,
// admin1, admin2, admin3, country, gtopo30 optional), admin1Codes(code "CC.A1", name),
// countryinfo(iso_alpha2, name).

#include "platform/VKCoordinate2D.h"
#include "reversegeocode/VKPlacemark.h"
#include "reversegeocode/VKRGService.h"

#include <memory>
#include <optional>

class VKRGDatabasePool;

class VKREVERSEGEOCODE_EXPORT VKRGGeoNamesLocalService : public VKRGService
{
public:
    static void setGeoNamesDatabasePath(const QString &path);
    static QString geoNamesDatabasePath();

    static QStringList supportedLanguageCodes() { return {QStringLiteral("en")}; }
    static uint maxBatchSize() { return 1; }
    static QString licenseString();

    VKRGGeoNamesLocalService();
    explicit VKRGGeoNamesLocalService(const QString &databasePath);
    ~VKRGGeoNamesLocalService() override;

    QString databasePath() const { return m_databasePath; }

    bool process(const VKRGRequest &request) override;
    bool preFlightCheck(const QVariantMap &options, VKError *error) override;
    bool usesNetwork() const override { return false; }

    // The lookup itself, synchronous, from any thread.
    std::optional<VKPlacemark> placemarkForCoordinate(VKCoordinate2D coordinate, VKError *error);

private:
    QString m_databasePath;
    std::unique_ptr<VKRGDatabasePool> m_pool;
};
