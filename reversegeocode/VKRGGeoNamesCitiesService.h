#pragma once
// VKRGGeoNamesCitiesService ("geonamesCities"): reverse geocoding without network access from a
// GeoNames city database in SQLite form. For a position it searches the nearest populated places
// in growing circles (10, 20, 40, 80, 160 km), picks the most important of the nearest ones and
// names its first- and second-level divisions and its country, in the requested language when the
// database holds a name in it.
//
// Database (read only): geonames(geonameid, name, latitudeRad, longitudeRad, fcode, population,
// admin1, admin2, country, elevation), alternatenames(geonameid, isoLanguage, alternatename,
// isPreferredName), admin1Codes(code "CC.A1", name, geonameid), admin2Codes(code "CC.A1.A2",
// name, geonameid), countryinfo(iso_alpha2, name, geonameid); optionally the R*Tree
// geonames_rtree(id, minLat, maxLat, minLon, maxLon) over the positions (radians), used when
// present. The program ships such a file (shippedCitiesDatabasePath()).

#include "platform/VKCoordinate2D.h"
#include "reversegeocode/VKError.h"
#include "reversegeocode/VKPlacemark.h"
#include "reversegeocode/VKRGService.h"

#include <memory>
#include <optional>

class VKRGDatabasePool;

class VKREVERSEGEOCODE_EXPORT VKRGGeoNamesCitiesService : public VKRGService
{
public:
    // The database new instances read; by default the file shipped with the program.
    static void setCitiesDatabasePath(const QString &path);
    static QString citiesDatabasePath();
    // Where the program's own copy of the database lies (next to the library in the build tree,
    // or in the installed data folder); empty when none is found.
    static QString shippedCitiesDatabasePath();

    static QStringList supportedLanguageCodes(); // "en", "de", "fr", "es"
    static uint maxBatchSize() { return 1; }
    static QString licenseString();

    VKRGGeoNamesCitiesService();
    explicit VKRGGeoNamesCitiesService(const QString &databasePath);
    ~VKRGGeoNamesCitiesService() override;

    QString databasePath() const { return m_databasePath; }

    bool process(const VKRGRequest &request) override;
    bool preFlightCheck(const QVariantMap &options, VKError *error) override;
    bool usesNetwork() const override { return false; }

    // The lookup itself, synchronous, from any thread: the placemark, or none with `error` set
    // (1000 nothing within 160 km, 1011 the database cannot be read). `languageCode` "default",
    // "short" or empty means the database's own names.
    std::optional<VKPlacemark> placemarkForCoordinate(VKCoordinate2D coordinate, const QString &languageCode,
                                                      VKError *error);

private:
    QString m_databasePath;
    std::unique_ptr<VKRGDatabasePool> m_pool;
};
