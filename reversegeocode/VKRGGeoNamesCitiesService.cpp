/*
 * Finds the nearest known place to a coordinate in a local GeoNames SQLite file and fills a
 * placemark with its names, altitude and time zone. process() hands the request to
 * placemarkForCoordinate(), which leases a connection from the pool, searches boxes of growing
 * size until one holds a place, then looks up the names of its regions and country.
 * setUpConnection() prepares each new connection, and the flag and cached names stay with that
 * connection, so a replaced file starts afresh. The database path is one setting for the whole
 * class, guarded by a lock and read when a service is built without a path.
 */
#include "reversegeocode/VKRGGeoNamesCitiesService.h"

#include "reversegeocode/VKRGDatabase.h"
#include "reversegeocode/VKRGDatabasePaths.h"
#include "reversegeocode/VKRGGeoNamesSearch.h"
#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKReverseGeocoder.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

#include <sqlite3.h>

#include <cmath>
#include <dlfcn.h>

namespace {

constexpr int UsesRTree = 1;

QMutex g_pathLock;
QString g_citiesDatabasePath;
bool g_pathSet = false;

// The nearby-places query: the rows in the box, nearest first, at most 20. Both longitude ranges
// of the box are searched (the second is empty unless the box crosses ±180°). With the R*Tree the
// candidates are ranked on the index's own coordinates (single precision, about a metre), so only
// the 20 nearest are read from the table, where their exact distance is computed.
const QByteArray NearbyWithRTree = QByteArrayLiteral(
    "SELECT g.*, distance(g.latitudeRad, g.longitudeRad, ?1, ?2) AS distance FROM ("
    " SELECT id, d FROM ("
    "  SELECT id, distance(minLat, minLon, ?1, ?2) AS d FROM geonames_rtree"
    "   WHERE maxLat >= ?3 AND minLat <= ?4 AND maxLon >= ?5 AND minLon <= ?6"
    "  UNION ALL"
    "  SELECT id, distance(minLat, minLon, ?1, ?2) AS d FROM geonames_rtree"
    "   WHERE ?7 <= ?8 AND maxLat >= ?3 AND minLat <= ?4 AND maxLon >= ?7 AND minLon <= ?8)"
    " ORDER BY d LIMIT 20) n"
    " CROSS JOIN geonames g ON g.geonameid = n.id"
    " ORDER BY distance ASC");
// For files without the R*Tree. It numbers its parameters like the query above, so one caller can
// bind either. An empty second range, with ?7 above ?8, matches no row because no longitude is
// both greater than ?7 and less than ?8.
const QByteArray NearbyPlain = QByteArrayLiteral(
    "SELECT *, distance(latitudeRad, longitudeRad, ?1, ?2) AS distance FROM geonames"
    " WHERE latitudeRad > ?3 AND latitudeRad < ?4"
    " AND ((longitudeRad > ?5 AND longitudeRad < ?6) OR (longitudeRad > ?7 AND longitudeRad < ?8))"
    " ORDER BY distance ASC LIMIT 20");

// Name lookups: ?1 the key, ?2 the language. The alternate names belong to a record through the
// shared geonameid; a preferred name comes first.
struct NameQuery
{
    // Fetches the alternate in a subquery, so a record without one still gives its row, with NULL
    // as alternatename.
    QByteArray withLanguage;
    // Used without a language, or where the other text does not compile because the file lacks a
    // table it names; takes no ?2.
    QByteArray withoutLanguage;
};
const NameQuery PlaceName{
    "SELECT g.name, (SELECT a.alternatename FROM alternatenames a WHERE a.geonameid = g.geonameid"
    " AND a.isoLanguage = ?2 ORDER BY a.isPreferredName DESC LIMIT 1) AS alternatename"
    " FROM geonames g WHERE g.geonameid = ?1 LIMIT 1",
    "SELECT name FROM geonames WHERE geonameid = ?1 LIMIT 1"};
const NameQuery Admin2Name{
    "SELECT c.name, (SELECT a.alternatename FROM alternatenames a WHERE a.geonameid = c.geonameid"
    " AND a.isoLanguage = ?2 ORDER BY a.isPreferredName DESC LIMIT 1) AS alternatename"
    " FROM admin2Codes c WHERE c.code = ?1 LIMIT 1",
    "SELECT name FROM admin2Codes WHERE code = ?1 LIMIT 1"};
const NameQuery Admin1Name{
    "SELECT c.name, (SELECT a.alternatename FROM alternatenames a WHERE a.geonameid = c.geonameid"
    " AND a.isoLanguage = ?2 ORDER BY a.isPreferredName DESC LIMIT 1) AS alternatename"
    " FROM admin1Codes c WHERE c.code = ?1 LIMIT 1",
    "SELECT name FROM admin1Codes WHERE code = ?1 LIMIT 1"};
const NameQuery CountryName{
    "SELECT c.name, (SELECT a.alternatename FROM alternatenames a WHERE a.geonameid = c.geonameid"
    " AND a.isoLanguage = ?2 ORDER BY a.isPreferredName DESC LIMIT 1) AS alternatename"
    " FROM countryinfo c WHERE c.iso_alpha2 = ?1 LIMIT 1",
    "SELECT name FROM countryinfo WHERE iso_alpha2 = ?1 LIMIT 1"};
// The zone name of a place's timezone number (databases built before the column have neither).
const QByteArray TimeZoneName = QByteArrayLiteral("SELECT name FROM timezones WHERE id = ?1 LIMIT 1");

// The name of `key` in `language` when stored, else the record's own name; null when there is no
// record. A file without alternate names is asked without a language. A step that fails (a
// damaged page) sets `*failed`: that is not "no record".
QString lookUpName(VKRGDatabase &db, const NameQuery &sql, const QVariant &key, const QString &language,
                   bool *failed, const QString &fallbackName = QString(), bool useFallback = false)
{
    VKRGStatement *statement = language.isEmpty() ? nullptr : db.statement(sql.withLanguage);
    const bool withLanguage = statement != nullptr;
    if (!statement)
        statement = db.statement(sql.withoutLanguage);
    VKRGQuery query(statement);
    // A number is bound as an integer and a code as text: SQLite does not convert between them for
    // every column, and an unconverted pair never compares equal.
    if (key.typeId() == QMetaType::LongLong || key.typeId() == QMetaType::Int)
        query.bind(1, key.toLongLong());
    else
        query.bind(1, key.toString());
    if (withLanguage)
        query.bind(2, language);
    // next() is false both for no row and for a failed step; only error() tells them apart. Either
    // way the name is null, so the caller must look at `*failed`.
    if (!query.next()) {
        if (query.error())
            *failed = true;
        return QString();
    }
    const int alternate = query.columnIndex("alternatename");
    if (alternate >= 0 && !query.isNull(alternate))
        return query.text(alternate);
    return useFallback ? fallbackName : query.text(query.columnIndex("name"));
}

// lookUpName for names that repeat from one lookup to the next (regions, countries, time zones),
// kept per connection. `kind` tells the tables apart. A failed step is not kept.
QString cachedName(VKRGDatabase &db, QChar kind, const NameQuery &sql, const QVariant &key, const QString &language,
                   bool *failed)
{
    // The kind keeps equal codes of different tables apart, and the separator U+001F keeps the
    // code from running into the language: region DE.02 in French is stored as "1DE.02", the
    // separator and "fr".
    const QString cacheKey = kind + key.toString() + QChar(0x1f) + language;
    const auto found = db.cachedTexts.constFind(cacheKey);
    if (found != db.cachedTexts.cend())
        return *found;
    bool stepFailed = false;
    const QString name = lookUpName(db, sql, key, language, &stepFailed);
    if (stepFailed) {
        *failed = true;
        return QString();
    }
    constexpr qsizetype MaximumCachedNames = 20000;
    // The whole map is emptied, time zones included, rather than dropping single entries; names
    // still in use are simply read again.
    if (db.cachedTexts.size() >= MaximumCachedNames)
        db.cachedTexts.clear();
    // A null name is stored as well, so a missing record is not asked for again on this
    // connection.
    db.cachedTexts.insert(cacheKey, name);
    return name;
}

// The name of time zone number `id` (null when the file has none), kept per connection.
QString cachedTimeZoneName(VKRGDatabase &db, qint64 id)
{
    const QString cacheKey = QLatin1Char('z') + QString::number(id);
    const auto found = db.cachedTexts.constFind(cacheKey);
    if (found != db.cachedTexts.cend())
        return *found;
    VKRGStatement *statement = db.statement(TimeZoneName);
    if (!statement)
        return QString();
    VKRGQuery query(statement);
    query.bind(1, id);
    const QString name = query.next() ? query.text(0) : QString();
    // A null name is kept when the table has no such number, but not after a failed step, so the
    // next lookup tries again.
    if (!query.error())
        db.cachedTexts.insert(cacheKey, name);
    return name;
}

// The pool runs this on each new connection and closes it on false, so a connection it leases out
// has the distance function and a geonames table.
bool setUpConnection(VKRGDatabase &db)
{
    db.setLogsErrors(true);
    sqlite3_extended_result_codes(db.handle(), 1);
    // The nearby queries call distance(), and SQLite refuses to compile them until the function is
    // registered on that same connection.
    if (!vkRGRegisterDistanceFunction(db))
        return false;
    if (!db.hasTable("geonames"))
        return false;
    // The index is optional. Its presence is noted per connection because a replaced file may
    // differ from the one before.
    if (db.hasTable("geonames_rtree"))
        db.flags |= UsesRTree;
    return true;
}

VKError unreadableDatabaseError()
{
    return VKError::reverseGeocodeError(VKReverseGeocodeErrorServiceUnavailable,
                                        vkRGLocalizedString("Failed to read GeoNames cities database file"));
}

QString libraryFolder()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&VKRGGeoNamesCitiesService::shippedCitiesDatabasePath), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return QString();
}

} // namespace

// Affects services built afterwards; an existing one keeps the path its pool was given. An empty
// path brings the shipped database back.
void VKRGGeoNamesCitiesService::setCitiesDatabasePath(const QString &path)
{
    QMutexLocker locker(&g_pathLock);
    g_citiesDatabasePath = path;
    g_pathSet = true;
}

QString VKRGGeoNamesCitiesService::citiesDatabasePath()
{
    {
        QMutexLocker locker(&g_pathLock);
        if (g_pathSet && !g_citiesDatabasePath.isEmpty())
            return g_citiesDatabasePath;
    }
    return shippedCitiesDatabasePath();
}

QString VKRGGeoNamesCitiesService::shippedCitiesDatabasePath()
{
    // The search runs once, on the first call, and its result is kept for the life of the process,
    // a null path included. A file put in place later is not noticed.
    static const QString path = [] {
        const QString fileName = QStringLiteral("GeoNamesCities.sqlite");
        QStringList candidates;
        const QString folder = libraryFolder();
        if (!folder.isEmpty()) {
            candidates << QDir(folder).filePath(QStringLiteral("data/") + fileName)
                       << QDir(folder).filePath(QStringLiteral("../share/zemlograf/") + fileName);
        }
        for (const QString &candidate : {vkRGBuildDatabasePath(), vkRGInstallDatabasePath()}) {
            if (!candidate.isEmpty())
                candidates << candidate;
        }
        // The order is the precedence: a database found from the library's folder wins over the
        // build tree's, and that over the installed one.
        for (const QString &candidate : std::as_const(candidates)) {
            if (QFileInfo(candidate).isFile())
                return QFileInfo(candidate).absoluteFilePath();
        }
        return QString();
    }();
    return path;
}

// Not enforced: a lookup in another language runs the same way and gives the records' own names
// where no alternate is stored.
QStringList VKRGGeoNamesCitiesService::supportedLanguageCodes()
{
    return {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("es")};
}

QString VKRGGeoNamesCitiesService::licenseString()
{
    return vkRGLicenseText(QStringLiteral("GeoNamesCitiesLicense"));
}

VKRGGeoNamesCitiesService::VKRGGeoNamesCitiesService()
    : VKRGGeoNamesCitiesService(citiesDatabasePath())
{
}

// Opens nothing yet: the pool connects on first use, so a wrong path shows up in preFlightCheck()
// or the first lookup.
VKRGGeoNamesCitiesService::VKRGGeoNamesCitiesService(const QString &databasePath)
    : m_databasePath(databasePath)
    , m_pool(std::make_unique<VKRGDatabasePool>(databasePath, setUpConnection))
{
}

VKRGGeoNamesCitiesService::~VKRGGeoNamesCitiesService() = default;

// Does a real acquire, so success means that the file opened and passed setUpConnection(). The
// connection goes back to the pool, where the first lookup can reuse it.
bool VKRGGeoNamesCitiesService::preFlightCheck(const QVariantMap &, VKError *error)
{
    VKRGDatabasePool::Lease db = m_pool->acquire();
    VKError::set(error, db ? VKError() : unreadableDatabaseError());
    return bool(db);
}

bool VKRGGeoNamesCitiesService::process(const VKRGRequest &request)
{
    request.postQuerying(true);
    QString language = request.optionString(QStringLiteral("languageCode"));
    VKError error;
    const std::optional<VKPlacemark> placemark = placemarkForCoordinate(request.coordinate(), language, &error);
    request.postResult(placemark, error);
    return placemark.has_value();
}

std::optional<VKPlacemark> VKRGGeoNamesCitiesService::placemarkForCoordinate(VKCoordinate2D coordinate,
                                                                            const QString &languageCode,
                                                                            VKError *error)
{
    // Held to the end of the method: the statements and cached names used below belong to this
    // connection.
    VKRGDatabasePool::Lease db = m_pool->acquire();
    if (!db) {
        VKError::set(error, unreadableDatabaseError());
        return std::nullopt;
    }
    double latitude = 0, longitude = 0;
    if (!vkRGSearchPosition(coordinate, &latitude, &longitude)) {
        VKError::set(error, VKError::reverseGeocodeError(VKReverseGeocodeErrorNoResult));
        return std::nullopt;
    }
    // These two option values ask for no particular language; the empty string then selects each
    // record's own name.
    const QString language = (languageCode == QLatin1String("default") || languageCode == QLatin1String("short"))
                                 ? QString()
                                 : languageCode;

    VKRGStatement *nearby = db->statement((db->flags & UsesRTree) ? NearbyWithRTree : NearbyPlain);
    if (!nearby) {
        VKError::set(error, unreadableDatabaseError());
        return std::nullopt;
    }
    // Positions are looked up once, since they are the same for each run of this statement. A file
    // without the timezone column gives -1 for it, which is checked below.
    const int idColumn = nearby->columnIndex("geonameid");
    const int elevationColumn = nearby->columnIndex("elevation");
    const int timeZoneColumn = nearby->columnIndex("timezone");

    // Tries the radii 10, 20, 40, 80 and 160 and stops at the first with a place, so a dense area
    // reads a small box only and an empty one costs five scans.
    for (double radius = 10.0; radius <= 160.0; radius *= 2.0) {
        struct Chosen : VKRGNearbyPlace
        {
            qint64 geonameid = 0;
            std::optional<double> elevation;
            std::optional<qint64> timeZone;
        };
        std::optional<Chosen> chosen;
        const bool read = vkRGScanNearby(nearby, latitude, longitude, radius, [&](const VKRGQuery &query, VKRGNearbyPlace &&place) {
            Chosen row{std::move(place), query.intValue(idColumn), std::nullopt, std::nullopt};
            if (!query.isNull(elevationColumn))
                row.elevation = query.doubleValue(elevationColumn);
            if (timeZoneColumn >= 0 && !query.isNull(timeZoneColumn))
                row.timeZone = query.intValue(timeZoneColumn);
            // Each call overwrites the choice before it, so the place handed over last is the one
            // used.
            chosen = std::move(row);
        });
        if (!read) {
            // A damaged file is not "nothing here": say the database cannot be read.
            VKError::set(error, unreadableDatabaseError());
            return std::nullopt;
        }
        if (!chosen)
            continue;

        VKPlacemark placemark(VKCoordinate2D{chosen->latitude, chosen->longitude});
        bool failed = false;
        // Without a language the place's own name is the one just read.
        const QString locality = chosen->name.isEmpty() ? QString()
                                 : language.isEmpty()     ? chosen->name
                                                          : lookUpName(*db, PlaceName, QVariant(chosen->geonameid), language,
                                                  &failed, chosen->name, true);
        // The code column holds the whole chain of codes: country DE, admin1 02 and admin2 091
        // give the key "DE.02.091", while the region below is found under "DE.02".
        const QString subAdministrativeArea =
            chosen->admin2.isEmpty()
                ? QString()
                : cachedName(*db, u'2', Admin2Name,
                             QStringLiteral("%1.%2.%3").arg(chosen->country, chosen->admin1, chosen->admin2),
                             language, &failed);
        const QString administrativeArea =
            chosen->admin1.isEmpty()
                ? QString()
                : cachedName(*db, u'1', Admin1Name, QStringLiteral("%1.%2").arg(chosen->country, chosen->admin1),
                             language, &failed);
        const QString country =
            chosen->country.isEmpty() ? QString() : cachedName(*db, u'c', CountryName, chosen->country, language, &failed);
        if (failed) {
            // A placemark without the names the file should have given is not a result.
            VKError::set(error, unreadableDatabaseError());
            return std::nullopt;
        }
        placemark.setCountryCode(chosen->country);
        placemark.setCountry(country);
        placemark.setAdministrativeArea(administrativeArea);
        placemark.setSubAdministrativeArea(subAdministrativeArea);
        placemark.setLocality(locality);
        placemark.setExtendedInfo(chosen->info);
        placemark.setAltitude(chosen->elevation);
        // Unlike the names above, a zone that cannot be read leaves the field unset and does not
        // fail the lookup.
        if (chosen->timeZone) {
            const QString zone = cachedTimeZoneName(*db, *chosen->timeZone);
            if (!zone.isNull())
                placemark.setTimeZoneName(zone);
        }
        VKError::set(error, VKError());
        return placemark;
    }
    // Reached only when all five radii were read without an error and held no place.
    VKError::set(error, VKError::reverseGeocodeError(VKReverseGeocodeErrorNoResult));
    return std::nullopt;
}
