/*
 * Finds places by name, either by prefix in an in-memory index of the GeoNames cities database or
 * by asking one of five web services. The index is built once, shared by the whole process and not
 * changed afterwards. Each web service has its own request path and reply parser, and the parsers
 * all end in the same placemark builder. A search runs on a private thread pool and its result is
 * posted back to the application's thread. There a generation number decides whether the result is
 * still wanted, so a newer search or a cancellation silently drops older ones.
 */
#include "reversegeocode/VKForwardGeocoder.h"

#include "reversegeocode/VKRGDatabase.h"
#include "reversegeocode/VKRGGeoNamesCitiesService.h"
#include "reversegeocode/VKRGGeoNamesSearch.h"
#include "reversegeocode/VKRGWebSupport.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// ---- Offline index ---------------------------------------------------------------------------------------

struct CityEntry
{
    // The sort and search key, made by foldedText(). Queries must be folded in the same way to
    // match.
    QString folded;
    QString name;
    // Radians as read from the database, which the distance calculation takes directly. They
    // become degrees only when a placemark is made.
    double latitudeRad = 0;
    double longitudeRad = 0;
    QString administrativeArea;
    QString country;
    QString countryCode;
    qint64 population = 0;
};

// Holds either entries or an error. When the error is set, the entries are empty.
struct CityIndex
{
    std::vector<CityEntry> entries; // sorted by folded name
    VKError error;
};

// Guards the pointer below, not the index it points to. That is const once published, so searches
// read it without the lock.
QMutex g_indexLock;
std::shared_ptr<const CityIndex> g_index;

// Reads the whole database into memory. The result is never a null pointer, since a failure is
// reported through the error member.
std::shared_ptr<const CityIndex> buildIndex()
{
    auto index = std::make_shared<CityIndex>();
    const QString path = VKRGGeoNamesCitiesService::citiesDatabasePath();
    QString message;
    std::unique_ptr<VKRGDatabase> db = path.isEmpty() ? nullptr : VKRGDatabase::open(path, &message);
    if (!db || !db->hasTable("geonames")) {
        index->error = VKError::reverseGeocodeError(VKReverseGeocodeErrorServiceUnavailable,
                                                    QStringLiteral("Failed to read GeoNames cities database file"));
        return index;
    }
    // Code-to-name tables for the main loop. Both database tables are optional: without them
    // cities are still found, but with no country or division name.
    QHash<QString, QString> countries, divisions;
    if (db->hasTable("countryinfo")) {
        if (VKRGStatement *statement = db->statement("SELECT iso_alpha2, name FROM countryinfo")) {
            VKRGQuery query(statement);
            while (query.next())
                countries.insert(query.text(0), query.text(1));
        }
    }
    if (db->hasTable("admin1Codes")) {
        if (VKRGStatement *statement = db->statement("SELECT code, name FROM admin1Codes")) {
            VKRGQuery query(statement);
            while (query.next())
                divisions.insert(query.text(0), query.text(1));
        }
    }
    // The column order is tied to the numeric indexes used in the loop below.
    VKRGStatement *statement = db->statement("SELECT name, latitudeRad, longitudeRad, admin1, country, population FROM geonames");
    if (!statement) {
        index->error = VKError::reverseGeocodeError(VKReverseGeocodeErrorServiceUnavailable,
                                                    QStringLiteral("Failed to read GeoNames cities database file"));
        return index;
    }
    VKRGQuery query(statement);
    while (query.next()) {
        CityEntry entry;
        entry.name = query.text(0);
        entry.folded = VKForwardGeocoder::foldedText(entry.name);
        // A city without a usable name or without coordinates can be neither found nor ranked, so
        // it is left out.
        if (entry.folded.isEmpty() || query.isNull(1) || query.isNull(2))
            continue;
        entry.latitudeRad = query.doubleValue(1);
        entry.longitudeRad = query.doubleValue(2);
        entry.countryCode = query.text(4);
        entry.country = countries.value(entry.countryCode);
        const QString admin1 = query.text(3);
        // Division codes are unique only within a country, so the key joins both: "US" and "CA"
        // look up "US.CA". An unknown key gives an empty name.
        if (!admin1.isEmpty())
            entry.administrativeArea = divisions.value(entry.countryCode + QLatin1Char('.') + admin1);
        // An unknown population counts as 0 and so loses ties in the ranking.
        entry.population = query.isNull(5) ? 0 : query.int64Value(5);
        index->entries.push_back(std::move(entry));
    }
    // Plain QString order, the same as in the binary search of offlineSearch(). A locale-aware
    // order here would break that search and scatter names sharing a prefix.
    std::sort(index->entries.begin(), index->entries.end(),
              [](const CityEntry &a, const CityEntry &b) { return a.folded < b.folded; });
    return index;
}

// The lock is held during the build, so callers arriving together wait and share one index. A
// failed index is built again on the next call, which lets a database that turns up later be used.
// The returned pointer keeps the index alive for its caller.
std::shared_ptr<const CityIndex> cityIndex()
{
    QMutexLocker locker(&g_indexLock);
    if (!g_index || !g_index->error.isNull())
        g_index = buildIndex();
    return g_index;
}

VKPlacemark placemarkForEntry(const CityEntry &entry)
{
    // Radians to degrees: an entry at pi/4 becomes 45.
    VKPlacemark placemark(VKCoordinate2D{entry.latitudeRad * 180.0 / M_PI, entry.longitudeRad * 180.0 / M_PI});
    placemark.setLocality(entry.name);
    if (!entry.administrativeArea.isEmpty())
        placemark.setAdministrativeArea(entry.administrativeArea);
    if (!entry.country.isEmpty())
        placemark.setCountry(entry.country);
    if (!entry.countryCode.isEmpty())
        placemark.setCountryCode(entry.countryCode);
    placemark.setExtendedInfo({{QStringLiteral("name"), entry.name}});
    return placemark;
}

// ---- Web replies -----------------------------------------------------------------------------------------

bool usable(double latitude, double longitude)
{
    // The limits are inclusive, so latitude 90 and longitude 180 pass while 180.5 does not. NaN
    // and infinity fail.
    return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90 && std::fabs(longitude) <= 180;
}

// Accepts numbers and numeric text alike, so both 48.85 and "48.85" pass. On failure the output is
// left untouched.
bool numberOf(const QVariant &value, double *out)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !value.isValid())
        return false;
    *out = number;
    return true;
}

// The common end of all the reply parsers. Latitude comes before longitude here, whatever order
// the service uses, and empty texts leave their field unset.
void addPlacemark(QList<VKPlacemark> *out, double latitude, double longitude, const QString &name,
                  const QString &locality, const QString &area, const QString &country, const QString &countryCode)
{
    // Unusable positions are dropped without an error, and so are places beyond the maximum,
    // whatever number the service sent.
    if (!usable(latitude, longitude) || out->size() >= VKForwardGeocoder::kMaximumResults)
        return;
    VKPlacemark placemark(VKCoordinate2D{latitude, longitude});
    if (!locality.isEmpty())
        placemark.setLocality(locality);
    if (!area.isEmpty())
        placemark.setAdministrativeArea(area);
    if (!country.isEmpty())
        placemark.setCountry(country);
    if (!countryCode.isEmpty())
        placemark.setCountryCode(countryCode);
    // The display name falls back to the locality when the service gave none.
    placemark.setExtendedInfo({{QStringLiteral("name"), name.isEmpty() ? locality : name}});
    out->append(placemark);
}

QList<VKPlacemark> parseOpenCage(const QVariant &json)
{
    QList<VKPlacemark> result;
    // A missing or differently shaped "results" turns into an empty list, so the loop does not run
    // and the result is empty. The other parsers rely on this too.
    for (const QVariant &item : vkRGValueForKeyPath(json, QStringLiteral("results")).toList()) {
        double latitude = 0, longitude = 0;
        if (!numberOf(vkRGValueForKeyPath(item, QStringLiteral("geometry.lat")), &latitude)
            || !numberOf(vkRGValueForKeyPath(item, QStringLiteral("geometry.lng")), &longitude))
            continue;
        const QVariantMap components = item.toMap().value(QStringLiteral("components")).toMap();
        QString locality;
        // The keys run from larger to smaller settlements and the first with text wins: a place
        // with both "town" and "hamlet" gets the town.
        for (const char *key : {"city", "town", "village", "hamlet"})
            if (locality.isEmpty())
                locality = vkRGText(components.value(QLatin1String(key)));
        const QString formatted = vkRGText(item.toMap().value(QStringLiteral("formatted")));
        // The name is the part before the first comma: "Lyon, Rhône, France" gives "Lyon". The
        // country code is brought to upper case, "fr" to "FR".
        addPlacemark(&result, latitude, longitude, formatted.section(QLatin1Char(','), 0, 0).trimmed(), locality,
                     vkRGText(components.value(QStringLiteral("state"))), vkRGText(components.value(QStringLiteral("country"))),
                     vkRGText(components.value(QStringLiteral("country_code"))).toUpper());
    }
    return result;
}

QList<VKPlacemark> parseMapbox(const QVariant &json)
{
    QList<VKPlacemark> result;
    for (const QVariant &item : vkRGValueForKeyPath(json, QStringLiteral("features")).toList()) {
        const QVariantList center = item.toMap().value(QStringLiteral("center")).toList();
        double latitude = 0, longitude = 0;
        // Mapbox puts longitude first, so element 1 is the latitude.
        if (center.size() != 2 || !numberOf(center[1], &latitude) || !numberOf(center[0], &longitude))
            continue;
        QString area, country, countryCode, locality;
        // The enclosing places come as a list whose ids begin with their kind, as in "region.123".
        // Should a kind appear twice, the later entry replaces the earlier.
        for (const QVariant &part : item.toMap().value(QStringLiteral("context")).toList()) {
            const QString id = vkRGText(part.toMap().value(QStringLiteral("id")));
            const QString text = vkRGText(part.toMap().value(QStringLiteral("text")));
            if (id.startsWith(QLatin1String("place.")))
                locality = text;
            else if (id.startsWith(QLatin1String("region.")))
                area = text;
            else if (id.startsWith(QLatin1String("country."))) {
                country = text;
                countryCode = vkRGText(part.toMap().value(QStringLiteral("short_code"))).toUpper();
            }
        }
        addPlacemark(&result, latitude, longitude, vkRGText(item.toMap().value(QStringLiteral("text"))), locality, area,
                     country, countryCode);
    }
    return result;
}

QList<VKPlacemark> parseGoogle(const QVariant &json)
{
    QList<VKPlacemark> result;
    for (const QVariant &item : vkRGValueForKeyPath(json, QStringLiteral("results")).toList()) {
        double latitude = 0, longitude = 0;
        if (!numberOf(vkRGValueForKeyPath(item, QStringLiteral("geometry.location.lat")), &latitude)
            || !numberOf(vkRGValueForKeyPath(item, QStringLiteral("geometry.location.lng")), &longitude))
            continue;
        QString locality, area, country, countryCode;
        for (const QVariant &component : item.toMap().value(QStringLiteral("address_components")).toList()) {
            const QVariantMap map = component.toMap();
            // A component can carry several types. It fills just the first field that matches in
            // the order below.
            const QStringList types = map.value(QStringLiteral("types")).toStringList();
            if (types.contains(QLatin1String("locality")))
                locality = vkRGText(map.value(QStringLiteral("long_name")));
            else if (types.contains(QLatin1String("administrative_area_level_1")))
                area = vkRGText(map.value(QStringLiteral("long_name")));
            else if (types.contains(QLatin1String("country"))) {
                country = vkRGText(map.value(QStringLiteral("long_name")));
                // The short name supplies the code ("FR") where the long one supplies the
                // country's name ("France").
                countryCode = vkRGText(map.value(QStringLiteral("short_name")));
            }
        }
        const QString formatted = vkRGText(item.toMap().value(QStringLiteral("formatted_address")));
        addPlacemark(&result, latitude, longitude, formatted.section(QLatin1Char(','), 0, 0).trimmed(), locality, area,
                     country, countryCode);
    }
    return result;
}

QList<VKPlacemark> parseGeoNames(const QVariant &json)
{
    QList<VKPlacemark> result;
    for (const QVariant &item : vkRGValueForKeyPath(json, QStringLiteral("geonames")).toList()) {
        const QVariantMap map = item.toMap();
        double latitude = 0, longitude = 0;
        if (!numberOf(map.value(QStringLiteral("lat")), &latitude) || !numberOf(map.value(QStringLiteral("lng")), &longitude))
            continue;
        const QString name = vkRGText(map.value(QStringLiteral("name")));
        // The one name serves as both display name and locality.
        addPlacemark(&result, latitude, longitude, name, name, vkRGText(map.value(QStringLiteral("adminName1"))),
                     vkRGText(map.value(QStringLiteral("countryName"))), vkRGText(map.value(QStringLiteral("countryCode"))));
    }
    return result;
}

QList<VKPlacemark> parseBing(const QVariant &json)
{
    QList<VKPlacemark> result;
    const QVariantList sets = vkRGValueForKeyPath(json, QStringLiteral("resourceSets")).toList();
    // first() must not be called on an empty list. Only the first resource set is read.
    if (sets.isEmpty())
        return result;
    for (const QVariant &item : sets.first().toMap().value(QStringLiteral("resources")).toList()) {
        const QVariantList point = vkRGValueForKeyPath(item, QStringLiteral("point.coordinates")).toList();
        double latitude = 0, longitude = 0;
        // Bing gives latitude first, the reverse of Mapbox.
        if (point.size() != 2 || !numberOf(point[0], &latitude) || !numberOf(point[1], &longitude))
            continue;
        const QVariantMap address = item.toMap().value(QStringLiteral("address")).toMap();
        // No country code is taken from this reply, so that field stays unset.
        addPlacemark(&result, latitude, longitude, vkRGText(item.toMap().value(QStringLiteral("name"))),
                     vkRGText(address.value(QStringLiteral("locality"))), vkRGText(address.value(QStringLiteral("adminDistrict"))),
                     vkRGText(address.value(QStringLiteral("countryRegion"))), QString());
    }
    return result;
}

} // namespace

// ---- Search --------------------------------------------------------------------------------------------

VKForwardGeocoder::VKForwardGeocoder(QObject *parent) : QObject(parent)
{
    // Queued connections to finished() can carry these argument types across threads only once
    // they are registered.
    qRegisterMetaType<QList<VKPlacemark>>();
    qRegisterMetaType<VKError>();
}

VKForwardGeocoder::~VKForwardGeocoder() = default;

// The names that search() accepts, compared case-sensitively. Each needs a branch in webSearch(),
// or its searches come back empty without an error.
QStringList VKForwardGeocoder::searchServiceNames()
{
    return {QStringLiteral("openCage"), QStringLiteral("mapBox"), QStringLiteral("google"), QStringLiteral("geonames"),
            QStringLiteral("bing")};
}

// Makes names comparable regardless of accents, case and spacing: " São  Paulo" becomes "sao
// paulo". A letter that has no decomposition, such as "ø", keeps its form.
QString VKForwardGeocoder::foldedText(const QString &text)
{
    // Decomposition splits "é" into "e" and a separate accent, which the loop can then drop.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing || c.category() == QChar::Mark_SpacingCombining
            || c.category() == QChar::Mark_Enclosing)
            continue;
        folded += c;
    }
    // Also trims the ends, so "New " is searched as "new" and still matches "Newark".
    return folded.toCaseFolded().simplified();
}

// Builds the index ahead of the first search, blocking the calling thread meanwhile. On success
// the error is reset to null.
bool VKForwardGeocoder::prepareOfflineIndex(VKError *error)
{
    const std::shared_ptr<const CityIndex> index = cityIndex();
    VKError::set(error, index->error);
    return index->error.isNull();
}

// Returns the best matches for a typed beginning of a name. The error is written only when the
// index is unavailable. An empty query or a limit below 1 gives an empty list.
QList<VKPlacemark> VKForwardGeocoder::offlineSearch(const QString &text, VKCoordinate2D center, int limit, VKError *error)
{
    const QString prefix = foldedText(text);
    if (prefix.isEmpty() || limit <= 0)
        return {};
    const std::shared_ptr<const CityIndex> index = cityIndex();
    if (!index->error.isNull()) {
        VKError::set(error, index->error);
        return {};
    }
    const auto &entries = index->entries;
    // Finds the first name not sorted before the prefix. Names sharing a prefix stand together
    // from there, so the scan can stop at the first mismatch: "par" takes "paris" and "parma" and
    // ends at "pasadena".
    auto it = std::lower_bound(entries.begin(), entries.end(), prefix,
                               [](const CityEntry &entry, const QString &value) { return entry.folded < value; });
    const double latitude = center.latitude * M_PI / 180.0, longitude = center.longitude * M_PI / 180.0;
    struct Match
    {
        bool whole; // the whole name was typed
        double distance;
        // Points into the shared index, which the local shared pointer keeps alive until the
        // function returns.
        const CityEntry *entry;
    };
    std::vector<Match> matches;
    // Given that the name starts with the prefix, equal lengths mean the two are identical.
    for (; it != entries.end() && it->folded.startsWith(prefix); ++it)
        matches.push_back({it->folded.size() == prefix.size(), vkRGCentralAngle(latitude, longitude, it->latitudeRad, it->longitudeRad), &*it});
    // Keeps the middle iterator of the partial sort within the range. The cast is sound because
    // the limit is known to be positive here.
    const size_t count = std::min(matches.size(), size_t(limit));
    // Only the first "count" matches are put in order. A whole name beats any distance: for
    // "york", a far York comes before a near Yorktown.
    std::partial_sort(matches.begin(), matches.begin() + qsizetype(count), matches.end(), [](const Match &a, const Match &b) {
        if (a.whole != b.whole)
            return a.whole;
        if (a.distance != b.distance)
            return a.distance < b.distance;
        // Population decides only between places at exactly the same distance.
        return a.entry->population > b.entry->population;
    });
    QList<VKPlacemark> result;
    for (size_t i = 0; i < count; ++i)
        result.append(placemarkForEntry(*matches[i].entry));
    return result;
}

namespace {

// Searches wait on the network: they run on a pool of their own, never on Qt's global one, whose
// threads the raster engine and image conversions of every thread wait for.
QThreadPool *searchPool()
{
    // Created on first use. Its destructor waits for searches still running when the process
    // exits.
    static QThreadPool pool;
    return &pool;
}

} // namespace

// Blocks until the service answers, so it belongs on a worker thread. The error is set only when
// no data came at all. A refused, undecodable or empty answer gives an empty list without an
// error.
QList<VKPlacemark> VKForwardGeocoder::webSearch(const QString &serviceName, const QString &credential, const QString &text,
                                                VKCoordinate2D center, VKError *error)
{
    const QString q = vkRGEncode(text);
    const QString key = vkRGEncode(credential);
    // The point 0,0 stands for "no centre given", so results are then not drawn towards it.
    const bool hasCenter = usable(center.latitude, center.longitude) && !(center.latitude == 0 && center.longitude == 0);
    const QString lat = vkRGFormatCoordinate(center.latitude, 0, 6), lon = vkRGFormatCoordinate(center.longitude, 0, 6);
    QString path;
    // Chosen together with the path, so a reply is read by the parser of the service that was
    // asked. It is set in every branch that goes on to send a request.
    QList<VKPlacemark> (*parse)(const QVariant &) = nullptr;
    if (serviceName == QLatin1String("openCage")) {
        // Both markers are replaced in one pass, so an escape such as "%20" in the query is not
        // mistaken for a marker. For the same reason the position is formatted separately and then
        // appended, not filled into the finished path.
        path = QStringLiteral("/geocode/v1/json?q=%1&key=%2&limit=10").arg(q, key);
        if (hasCenter)
            path += QStringLiteral("&proximity=%1,%2").arg(lat, lon);
        parse = parseOpenCage;
    } else if (serviceName == QLatin1String("mapBox")) {
        // Here the query is part of the path itself, and the position is sent longitude first.
        path = QStringLiteral("/geocoding/v5/mapbox.places/%1.json?access_token=%2&limit=10").arg(q, key);
        if (hasCenter)
            path += QStringLiteral("&proximity=%1,%2").arg(lon, lat);
        parse = parseMapbox;
    } else if (serviceName == QLatin1String("google")) {
        // Neither a centre nor a limit is sent, so addPlacemark() alone caps the number of
        // results.
        path = QStringLiteral("/maps/api/geocode/json?address=%1&key=%2").arg(q, key);
        parse = parseGoogle;
    } else if (serviceName == QLatin1String("geonames")) {
        // This service takes the credential as a user name.
        path = QStringLiteral("/searchJSON?q=%1&maxRows=10&username=%2").arg(q, key);
        parse = parseGeoNames;
    } else if (serviceName == QLatin1String("bing")) {
        path = QStringLiteral("/REST/v1/Locations?query=%1&maxResults=10&key=%2").arg(q, key);
        if (hasCenter)
            path += QStringLiteral("&userLocation=%1,%2").arg(lat, lon);
        parse = parseBing;
    } else {
        return {};
    }
    // Declared before the request and told of success only after places were found, so every early
    // return below leaves it unconfirmed.
    VKRGCachedLookup cached;
    const VKRGHttpReply reply = vkRGSendSynchronousRequest(vkRGMakeRequest(vkRGMakeUrl(VKRGWebEndpoints::baseUrl(serviceName), path)));
    if (!reply.hasData) {
        // The transport's own message is preferred, with a general sentence when it has none.
        VKError::set(error, VKError::reverseGeocodeError(VKReverseGeocodeErrorServiceUnavailable,
                                                         reply.transportError.message().isEmpty()
                                                             ? QStringLiteral("The search service cannot be reached.")
                                                             : reply.transportError.message()));
        return {};
    }
    if (reply.status != 200)
        return {};
    QString decodeError;
    const QVariant json = vkRGDecodeJson(reply.data, &decodeError);
    if (!json.isValid())
        return {};
    const QList<VKPlacemark> found = parse(json);
    // An answer without places may be an error in the service's own words: asked again next time.
    if (!found.isEmpty())
        cached.succeeded();
    return found;
}

// Starts a search and returns at once. The generation and the searching flag have no lock and are
// also used when results arrive on the application's thread, so call this and cancel() from that
// thread.
void VKForwardGeocoder::search(const QString &text, VKCoordinate2D center, const QVariantMap &options)
{
    // Outdates any search still running: if "Par" ran as 5 and "Pari" starts as 6, the result
    // carrying 5 is dropped.
    const quint64 generation = ++m_generation;
    // Clearing the text thus cancels the earlier search, and finished() is not emitted.
    if (text.trimmed().isEmpty()) {
        m_searching = false;
        return;
    }
    m_searching = true;
    const QString serviceName = options.value(QStringLiteral("serviceName")).toString();
    const QString credential = options.value(QStringLiteral("credential")).toString();
    // An unknown service or a missing credential falls back to the offline index.
    const bool web = searchServiceNames().contains(serviceName) && !credential.isEmpty();
    // Becomes null when the geocoder is destroyed. The worker only passes it on, and it is
    // examined on the application's thread.
    QPointer<VKForwardGeocoder> self(this);
    // Everything is captured by value, so the worker touches no member of the geocoder while it
    // may be changing or going away.
    searchPool()->start([self, generation, web, serviceName, credential, text, center] {
        VKError error;
        QList<VKPlacemark> placemarks = web ? webSearch(serviceName, credential, text, center, &error)
                                            : offlineSearch(text, center, kMaximumResults, &error);
        // Only a service that cannot be reached is told as an error.
        if (!error.is(VKReverseGeocodeErrorDomain, VKReverseGeocodeErrorServiceUnavailable))
            error = VKError();
        // Posted to the application object, not to the geocoder, which may be gone by the time the
        // worker is done.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, placemarks, error] {
                if (!self || self->m_generation != generation)
                    return;
                // Cleared before the signal, so that a slot which starts a new search does not
                // have its flag wiped afterwards.
                self->m_searching = false;
                emit self->finished(placemarks, error);
            },
            Qt::QueuedConnection);
    });
}

// Does not stop a request already running. Its result is dropped on arrival, and finished() is not
// emitted for it.
void VKForwardGeocoder::cancel()
{
    ++m_generation;
    m_searching = false;
}
