/*
 * Turns a position into a placemark by querying a GeoNames SQLite file for populated places in
 * growing circles, then naming the divisions and country of the chosen place with further queries.
 * process() wraps placemarkForCoordinate() with the request's notifications, while
 * preFlightCheck() only tests that a connection can be had. All queries run on a connection leased
 * from the instance's pool, which is given setUpConnection() because the nearby query depends on
 * an SQL function registered there. The static path is read by the default constructor alone, so
 * it must be set before such an instance is created.
 */
#include "reversegeocode/VKRGGeoNamesLocalService.h"

#include "reversegeocode/VKRGDatabase.h"
#include "reversegeocode/VKRGGeoNamesSearch.h"
#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKReverseGeocoder.h"

#include <QMutex>

#include <cmath>

namespace {


// Guards g_databasePath: a QString may not be assigned in one thread while another copies it.
QMutex g_pathLock;
QString g_databasePath;

// ?1 and ?2 are the position in radians, ?3 to ?8 the search box from vkRGBindNearbyQuery(). The
// ascending order is required, not cosmetic: the scan takes its reference distance from the first
// row and stops at the first row too far away. The box is only a filter, so a place in one of its
// corners can lie a little beyond the radius.
const QByteArray Nearby = QByteArrayLiteral(
    "SELECT *, distance(latitudeRad, longitudeRad, ?1, ?2) AS distance FROM geonames"
    " WHERE latitudeRad > ?3 AND latitudeRad < ?4"
    " AND ((longitudeRad > ?5 AND longitudeRad < ?6) OR (longitudeRad > ?7 AND longitudeRad < ?8))"
    " AND fclass = 'P' ORDER BY distance ASC");
// Division codes repeat from one country to the next, so the country is part of every condition.
const QByteArray ThirdLevel = QByteArrayLiteral(
    "SELECT * FROM geonames WHERE country = ?1 AND admin1 = ?2 AND admin2 = ?3 AND admin3 = ?4"
    " AND fcode = 'ADM3' LIMIT 1");
const QByteArray SecondLevel = QByteArrayLiteral(
    "SELECT * FROM geonames WHERE country = ?1 AND admin1 = ?2 AND admin2 = ?3 AND fcode = 'ADM2' LIMIT 1");
const QByteArray FirstLevel = QByteArrayLiteral("SELECT * FROM admin1Codes WHERE code = ?1 LIMIT 1");
const QByteArray Country = QByteArrayLiteral("SELECT * FROM countryinfo WHERE iso_alpha2 = ?1 LIMIT 1");

// Binds `values` to ?1, ?2 and so on in list order, so the list must follow the numbering in
// `sql`. Without a matching row the result is a null string, which the caller treats as a missing
// level.
QString firstName(VKRGDatabase &db, const QByteArray &sql, const QStringList &values)
{
    VKRGQuery query(db.statement(sql));
    for (int i = 0; i < values.size(); ++i)
        query.bind(i + 1, values.at(i));
    if (!query.next())
        return QString();
    return query.text(query.columnIndex("name"));
}

// SQLite keeps user functions per connection, so "distance" has to be registered on each one
// before the nearby query can be prepared. The table test turns down a file that opens but holds
// no GeoNames data, since SQLite opens even an empty file without complaint.
bool setUpConnection(VKRGDatabase &db)
{
    db.setLogsErrors(true);
    return vkRGRegisterDistanceFunction(db) && db.hasTable("geonames");
}

} // namespace

void VKRGGeoNamesLocalService::setGeoNamesDatabasePath(const QString &path)
{
    QMutexLocker locker(&g_pathLock);
    g_databasePath = path;
}

QString VKRGGeoNamesLocalService::geoNamesDatabasePath()
{
    QMutexLocker locker(&g_pathLock);
    return g_databasePath;
}

QString VKRGGeoNamesLocalService::licenseString()
{
    return vkRGLicenseText(QStringLiteral("GeoNamesLocalLicense"));
}

// The path is copied here once; a later setGeoNamesDatabasePath() affects only instances created
// after it.
VKRGGeoNamesLocalService::VKRGGeoNamesLocalService()
    : VKRGGeoNamesLocalService(geoNamesDatabasePath())
{
}

VKRGGeoNamesLocalService::VKRGGeoNamesLocalService(const QString &databasePath)
    : m_databasePath(databasePath)
    , m_pool(std::make_unique<VKRGDatabasePool>(databasePath, setUpConnection))
{
    if (databasePath.isEmpty())
        qWarning("VKRGGeoNamesLocalService: no database path set (setGeoNamesDatabasePath)");
}

// Defined here because the header only forward-declares VKRGDatabasePool, and unique_ptr needs the
// complete type to delete it.
VKRGGeoNamesLocalService::~VKRGGeoNamesLocalService() = default;

bool VKRGGeoNamesLocalService::preFlightCheck(const QVariantMap &, VKError *error)
{
    // Obtaining a lease is the whole test; no query is run. On success an empty error is stored,
    // which clears whatever the caller's variable held.
    VKRGDatabasePool::Lease db = m_pool->acquire();
    VKError::set(error, db ? VKError()
                           : VKError::reverseGeocodeError(VKReverseGeocodeErrorServiceUnavailable,
                                                          vkRGLocalizedString("Cannot load GeoNames database")));
    return bool(db);
}

// Runs the lookup in the calling thread. The result is posted on failure too, then with no
// placemark and the error filled in.
bool VKRGGeoNamesLocalService::process(const VKRGRequest &request)
{
    request.postQuerying(true);
    VKError error;
    const std::optional<VKPlacemark> placemark = placemarkForCoordinate(request.coordinate(), &error);
    request.postResult(placemark, error);
    return placemark.has_value();
}

std::optional<VKPlacemark> VKRGGeoNamesLocalService::placemarkForCoordinate(VKCoordinate2D coordinate,
                                                                           VKError *error)
{
    // The lease must outlive `nearby` and the name queries below, as they all use statements of
    // this one connection.
    VKRGDatabasePool::Lease db = m_pool->acquire();
    VKRGStatement *nearby = db ? db->statement(Nearby) : nullptr;
    if (!nearby) {
        VKError::set(error, VKError::reverseGeocodeError(VKReverseGeocodeErrorServiceUnavailable,
                                                         vkRGLocalizedString("Failed to read GeoNames database file")));
        return std::nullopt;
    }
    double latitude = 0, longitude = 0;
    // An unusable position counts as "no result", not as a service failure. The search uses the
    // adjusted longitude, not the one in `coordinate`.
    if (!vkRGSearchPosition(coordinate, &latitude, &longitude)) {
        VKError::set(error, VKError::reverseGeocodeError(VKReverseGeocodeErrorNoResult));
        return std::nullopt;
    }

    // Column positions belong to the statement, so they are looked up once for all radii.
    // "gtopo30" is optional, hence the test for a negative index in the scan below.
    const int admin3Column = nearby->columnIndex("admin3");
    const int gtopoColumn = nearby->columnIndex("gtopo30");

    std::optional<double> altitude; // carries over from one radius to the next
    // Tries 10, 20, 40, 80 and 160 km; these doubles are exact, so the last one passes the <=
    // test. The first circle that yields a place ends the search.
    for (double radius = 10.0; radius <= 160.0; radius *= 2.0) {
        // Adds the third-level code, which the shared VKRGNearbyPlace does not carry.
        struct Chosen : VKRGNearbyPlace
        {
            QString admin3;
        };
        // Starts empty for each radius. Every better row overwrites it, so after the scan it holds
        // the best one.
        std::optional<Chosen> chosen;
        vkRGScanNearby(
            nearby, latitude, longitude, radius,
            [&](const VKRGQuery &query, VKRGNearbyPlace &&place) { chosen = Chosen{std::move(place), query.text(admin3Column)}; },
            [&](const VKRGQuery &query) {
                // The elevation may come from a row that is not chosen, even the one ending the scan.
                if (!altitude && gtopoColumn >= 0 && !query.isNull(gtopoColumn)) {
                    const double value = query.doubleValue(gtopoColumn);
                    // Values of -9999 or less are passed over, leaving `altitude` unset so that a
                    // later row can still supply it.
                    if (value > -9999.0)
                        altitude = value;
                }
            });
        if (!chosen)
            continue;

        // An empty code skips its query and leaves the name empty. Each query also passes the
        // codes of the levels above.
        const QString thirdLevel =
            chosen->admin3.isEmpty()
                ? QString()
                : firstName(*db, ThirdLevel, {chosen->country, chosen->admin1, chosen->admin2, chosen->admin3});
        const QString secondLevel = chosen->admin2.isEmpty()
                                        ? QString()
                                        : firstName(*db, SecondLevel, {chosen->country, chosen->admin1, chosen->admin2});
        const QString firstLevel =
            chosen->admin1.isEmpty()
                ? QString()
                : firstName(*db, FirstLevel, {QStringLiteral("%1.%2").arg(chosen->country, chosen->admin1)});
        const QString country = firstName(*db, Country, {chosen->country});

        // The placemark carries the position of the place found, not the one asked for.
        VKPlacemark placemark(VKCoordinate2D{chosen->latitude, chosen->longitude});
        placemark.setCountry(country);
        placemark.setCountryCode(chosen->country);
        placemark.setAdministrativeArea(firstLevel);
        // With a second-level name B, a third-level name C and a place P, the result is sub-area
        // B, locality C, sub-locality P. Without C, P becomes the locality. Without B, C moves up
        // to the sub-area, which may then be empty, and P is the locality.
        if (!secondLevel.isEmpty()) {
            placemark.setSubAdministrativeArea(secondLevel);
            if (!thirdLevel.isEmpty()) {
                placemark.setLocality(thirdLevel);
                placemark.setSubLocality(chosen->name);
            } else {
                placemark.setLocality(chosen->name);
            }
        } else {
            placemark.setSubAdministrativeArea(thirdLevel);
            placemark.setLocality(chosen->name);
        }
        placemark.setExtendedInfo(chosen->info);
        placemark.setAltitude(altitude);
        VKError::set(error, VKError());
        return placemark;
    }
    VKError::set(error, VKError::reverseGeocodeError(VKReverseGeocodeErrorNoResult));
    return std::nullopt;
}
