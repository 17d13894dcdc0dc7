/*
 * Finds candidate places around a position and picks one by importance and distance, for any
 * prepared query that follows the shared parameter and column layout. vkRGScanNearby() drives it:
 * it binds the position and search box, steps through the rows, offers each to a VKRGPlaceChoice
 * and hands every improvement to the caller. The query must sort by the SQL function "distance",
 * registered on the connection beforehand. Positions come in as degrees, while the bound values
 * and the database columns are radians.
 */
#include "reversegeocode/VKRGGeoNamesSearch.h"

#include "platform/VKCoordinate2D.h"
#include "reversegeocode/VKRGDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

namespace {

// Called by SQLite for each row. Unusable arguments give NULL instead of an error, so one
// incomplete row does not abort the query.
void distanceFunction(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    if (argc != 4) {
        sqlite3_result_null(context);
        return;
    }
    double values[4];
    for (int i = 0; i < 4; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            sqlite3_result_null(context);
            return;
        }
        values[i] = sqlite3_value_double(argv[i]);
    }
    sqlite3_result_double(context, vkRGCentralAngle(values[0], values[1], values[2], values[3]));
}

constexpr double DegreesToRadians = M_PI / 180.0;

} // namespace

double vkRGCentralAngle(double lat1, double lon1, double lat2, double lon2)
{
    // The longitudes enter only through the cosine of their difference, so two points on either
    // side of ±180° need no special case. For (0, 0) and (0, π/2) the cosine is 0 and the angle
    // π/2.
    const double cosine = std::sin(lat1) * std::sin(lat2) + std::cos(lat1) * std::cos(lat2) * std::cos(lon2 - lon1);
    return std::acos(std::clamp(cosine, -1.0, 1.0));
}

bool vkRGRegisterDistanceFunction(VKRGDatabase &database)
{
    // SQLITE_DETERMINISTIC promises that equal arguments give equal results, which lets SQLite
    // avoid repeated calls. The function must therefore stay free of outside state.
    return sqlite3_create_function_v2(database.handle(), "distance", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      distanceFunction, nullptr, nullptr, nullptr)
           == SQLITE_OK;
}

VKRGSearchBox vkRGSearchBox(double latitude, double longitude, double radiusKm)
{
    // At latitude 60° with a 10 km radius the latitude span is 10/111 = 0.090°, and the longitude
    // span 10/(0.5 × 111) = 0.180°, because meridians draw together towards the poles.
    const double latitudeSpan = radiusKm / 111.0;
    const double cosine = std::fabs(std::cos(latitude * DegreesToRadians));
    // At a pole the cosine is almost zero; the guard avoids a huge quotient, and 360 leads to the
    // whole-circle branch below.
    const double longitudeSpan = cosine > 1e-12 ? radiusKm / (cosine * 111.0) : 360.0;

    VKRGSearchBox box;
    const double south = latitude - latitudeSpan;
    const double north = latitude + latitudeSpan;
    // A band that reaches a pole holds every longitude near that pole.
    const bool reachesPole = south <= -90.0 || north >= 90.0;
    // Strict comparisons in the query: widen the clipped edges a hair so a place on the edge stays in.
    box.minLatitude = std::max(south, -90.0 - 1e-9) * DegreesToRadians;
    box.maxLatitude = std::min(north, 90.0 + 1e-9) * DegreesToRadians;

    const double wholeCircle = 180.0 + 1e-9;
    // One range covers all longitudes here, so the second keeps its empty default. The small
    // excess in wholeCircle keeps a place at exactly ±180° inside the strict comparisons.
    if (reachesPole || longitudeSpan >= 180.0) {
        box.minLongitude1 = -wholeCircle * DegreesToRadians;
        box.maxLongitude1 = wholeCircle * DegreesToRadians;
        return box;
    }
    const double west = longitude - longitudeSpan;
    const double east = longitude + longitudeSpan;
    // Longitude -179.95 with a span of 0.09 gives west = -180.04. The first range then runs from
    // -180 to -179.86, and the second from 179.96 to 180.
    if (west < -180.0) {
        box.minLongitude1 = -wholeCircle * DegreesToRadians;
        box.maxLongitude1 = east * DegreesToRadians;
        box.minLongitude2 = (west + 360.0) * DegreesToRadians;
        box.maxLongitude2 = wholeCircle * DegreesToRadians;
    } else if (east > 180.0) {
        // The mirror case: longitude 179.95 with the same span gives east = 180.04, so the second
        // range runs from -180 to -179.96.
        box.minLongitude1 = west * DegreesToRadians;
        box.maxLongitude1 = wholeCircle * DegreesToRadians;
        box.minLongitude2 = -wholeCircle * DegreesToRadians;
        box.maxLongitude2 = (east - 360.0) * DegreesToRadians;
    } else {
        box.minLongitude1 = west * DegreesToRadians;
        box.maxLongitude1 = east * DegreesToRadians;
    }
    return box;
}

// Codes must match exactly, including case. An unlisted code gets 0, which still beats the initial
// rank of -1 in VKRGPlaceChoice, so such a place can be chosen when nothing better is near.
int vkRGFeatureCodeRank(QByteArrayView code)
{
    if (code == "PPL")
        return 1;
    if (code == "PPLA")
        return 7;
    if (code == "PPLA2")
        return 6;
    if (code == "PPLA3")
        return 5;
    if (code == "PPLA4")
        return 4;
    if (code == "PPLA5")
        return 3;
    if (code == "PPLC")
        return 8;
    if (code == "PPLG")
        return 2;
    return 0;
}

// The outputs are written only on success. std::remainder maps 190 to -170 and leaves 180 as it
// is, which keeps vkRGSearchBox() to at most one crossing of ±180°.
bool vkRGSearchPosition(const VKCoordinate2D &coordinate, double *latitude, double *longitude)
{
    if (!std::isfinite(coordinate.latitude) || !std::isfinite(coordinate.longitude)
        || std::fabs(coordinate.latitude) > 90.0)
        return false;
    *latitude = coordinate.latitude;
    *longitude = std::remainder(coordinate.longitude, 360.0);
    return true;
}

void vkRGBindNearbyQuery(VKRGQuery &query, double latitude, double longitude, double radiusKm)
{
    const VKRGSearchBox box = vkRGSearchBox(latitude, longitude, radiusKm);
    query.bind(1, latitude * DegreesToRadians);
    query.bind(2, longitude * DegreesToRadians);
    query.bind(3, box.minLatitude);
    query.bind(4, box.maxLatitude);
    query.bind(5, box.minLongitude1);
    query.bind(6, box.maxLongitude1);
    // Bound even when the second range is unused: its defaults 1 and 0 make that half of the
    // condition false for every row.
    query.bind(7, box.minLongitude2);
    query.bind(8, box.maxLongitude2);
}

// The angle times the earth radius gives metres, so 0.001 rad becomes 6378.1 m. If the first row
// lies at 200 m, rows up to 1000 m compete; if it lies at 500 m, the limit is 1500 m.
VKRGPlaceChoice::Outcome vkRGOfferRow(const VKRGQuery &query, VKRGPlaceChoice &choice, int distanceColumn,
                                      int fcodeColumn, int populationColumn, double *distanceMetres)
{
    *distanceMetres = query.doubleValue(distanceColumn) * VKRGEarthRadiusMetres;
    const qint64 population = query.isNull(populationColumn) ? 0 : query.int64Value(populationColumn);
    return choice.offer(*distanceMetres, vkRGFeatureCodeRank(query.textView(fcodeColumn)), population);
}

QVariantMap vkRGRowInfo(const VKRGQuery &query, double distanceMetres)
{
    QVariantMap info = query.allColumnsAsText();
    // Must follow allColumnsAsText(), so that the metres replace the query's own "distance" value,
    // which is an angle in radians.
    info.insert(QStringLiteral("distance"), distanceMetres);
    return info;
}

bool vkRGScanNearby(VKRGStatement *nearby, double latitude, double longitude, double radiusKm,
                    const std::function<void(const VKRGQuery &, VKRGNearbyPlace &&)> &choose,
                    const std::function<void(const VKRGQuery &)> &visit)
{
    constexpr double RadiansToDegrees = 57.2957795;
    const int nameColumn = nearby->columnIndex("name");
    const int latitudeColumn = nearby->columnIndex("latituderad");
    const int longitudeColumn = nearby->columnIndex("longituderad");
    const int fcodeColumn = nearby->columnIndex("fcode");
    const int populationColumn = nearby->columnIndex("population");
    const int admin1Column = nearby->columnIndex("admin1");
    const int admin2Column = nearby->columnIndex("admin2");
    const int countryColumn = nearby->columnIndex("country");
    const int distanceColumn = nearby->columnIndex("distance");

    // The statement is reused from scan to scan, but the choice is new each time, so the reference
    // distance comes from the first row of this circle.
    VKRGQuery query(nearby);
    vkRGBindNearbyQuery(query, latitude, longitude, radiusKm);
    VKRGPlaceChoice choice;
    while (query.next()) {
        // Comes before the offer so that the visitor also sees the row that ends the scan.
        if (visit)
            visit(query);
        double distance = 0;
        const VKRGPlaceChoice::Outcome outcome =
            vkRGOfferRow(query, choice, distanceColumn, fcodeColumn, populationColumn, &distance);
        // Ending here is right only because rows arrive nearest first: all later ones are at least
        // as far away.
        if (outcome == VKRGPlaceChoice::Stop)
            break;
        if (outcome == VKRGPlaceChoice::Skip)
            continue;
        VKRGNearbyPlace place;
        place.name = query.text(nameColumn);
        place.admin1 = query.text(admin1Column);
        place.admin2 = query.text(admin2Column);
        place.country = query.text(countryColumn);
        place.latitude = query.doubleValue(latitudeColumn) * RadiansToDegrees;
        place.longitude = query.doubleValue(longitudeColumn) * RadiansToDegrees;
        place.info = vkRGRowInfo(query, distance);
        // May run several times per scan, so the callback should replace its earlier place, not
        // collect them.
        choose(query, std::move(place));
    }
    // next() returning false can mean the end of the rows or a failed step; the query's error
    // tells them apart.
    return !query.error();
}
