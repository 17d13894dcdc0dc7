#pragma once
// What the two offline GeoNames services share: the SQL function "distance", the search box around
// a position, the rank of GeoNames feature codes and the choice of the most important place among
// the nearest ones.

#include "reversegeocode/VKReverseGeocodeGlobal.h"

#include <QByteArrayView>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <limits>

class VKRGDatabase;
class VKRGQuery;
class VKRGStatement;
struct VKCoordinate2D;

// Registers "distance(lat1, lon1, lat2, lon2)" (radians in, central angle in radians out; NULL
// when any argument is NULL) on the connection.
VKREVERSEGEOCODE_EXPORT bool vkRGRegisterDistanceFunction(VKRGDatabase &database);

// The central angle (radians) between two positions given in radians (spherical law of cosines;
// the cosine is clamped to [-1, 1] so rounding never turns it into NaN).
VKREVERSEGEOCODE_EXPORT double vkRGCentralAngle(double lat1, double lon1, double lat2, double lon2);

// Mean radius used to turn central angles into metres.
inline constexpr double VKRGEarthRadiusMetres = 6378.1 * 1000.0;

// The box searched around a position, in radians: a latitude band clipped at the poles and one or
// two longitude ranges (two when the box crosses ±180°). An unused second range is empty
// (minimum above maximum). Ranges are open: a row must lie strictly inside.
struct VKRGSearchBox
{
    double minLatitude = 0;
    double maxLatitude = 0;
    double minLongitude1 = 0;
    double maxLongitude1 = 0;
    double minLongitude2 = 1;
    double maxLongitude2 = 0;
};

// The box for a radius of `radiusKm` around (latitude, longitude) in degrees: ±radius/111 degrees
// of latitude and ±radius/(111·|cos latitude|) degrees of longitude.
VKREVERSEGEOCODE_EXPORT VKRGSearchBox vkRGSearchBox(double latitude, double longitude, double radiusKm);

// Rank of a populated place's feature code: PPLC 8, PPLA 7, PPLA2 6, PPLA3 5, PPLA4 4, PPLA5 3,
// PPLG 2, PPL 1, anything else 0.
VKREVERSEGEOCODE_EXPORT int vkRGFeatureCodeRank(QByteArrayView featureCode);

// The scan of the nearest rows (nearest first): the first row sets the reference distance, rows
// beyond max(3 × reference, 1000 m) end the scan, and among the others the highest rank wins,
// then the larger population, then the smaller distance.
class VKRGPlaceChoice
{
public:
    enum Outcome { Stop, Skip, Choose };

    Outcome offer(double distanceMetres, int rank, qint64 population)
    {
        if (m_limit < 0)
            m_limit = std::max(3.0 * distanceMetres, 1000.0);
        if (distanceMetres > m_limit)
            return Stop;
        const bool better = rank > m_rank || (rank == m_rank && population > m_population)
                            || (rank == m_rank && population == m_population && distanceMetres < m_distance);
        if (!better)
            return Skip;
        m_rank = rank;
        m_population = population;
        m_distance = distanceMetres;
        return Choose;
    }

private:
    double m_limit = -1;
    int m_rank = -1;
    qint64 m_population = -1;
    double m_distance = std::numeric_limits<double>::max();
};

// The position to search around: latitude as given, longitude brought into -180..180; false for a
// position that is not a number or lies beyond a pole.
VKREVERSEGEOCODE_EXPORT bool vkRGSearchPosition(const VKCoordinate2D &coordinate, double *latitude, double *longitude);

// Binds ?1..?8 of a nearby-places query: the position in radians, then the box for `radiusKm`
// (latitude band, first and second longitude range).
VKREVERSEGEOCODE_EXPORT void vkRGBindNearbyQuery(VKRGQuery &query, double latitude, double longitude, double radiusKm);

// Offers the current row of a nearby-places query to `choice`: its "distance" (central angle,
// stored into `distanceMetres` in metres), "fcode" and "population" (NULL counts as 0).
VKREVERSEGEOCODE_EXPORT VKRGPlaceChoice::Outcome vkRGOfferRow(const VKRGQuery &query, VKRGPlaceChoice &choice,
                                                              int distanceColumn, int fcodeColumn,
                                                              int populationColumn, double *distanceMetres);

// Every non-NULL column of the current row as text, with "distance" in metres.
VKREVERSEGEOCODE_EXPORT QVariantMap vkRGRowInfo(const VKRGQuery &query, double distanceMetres);

// A place read from the row of a nearby-places query: its name, division codes and country code,
// its position (degrees) and the row as text (vkRGRowInfo).
struct VKRGNearbyPlace
{
    QString name, admin1, admin2, country;
    double latitude = 0, longitude = 0;
    QVariantMap info;
};

// One scan of `nearby` (a nearby-places query, bound by vkRGBindNearbyQuery) around (latitude,
// longitude) in degrees within `radiusKm`: each row is offered (vkRGOfferRow) to one
// VKRGPlaceChoice and each row it takes is handed to `choose` (the last one handed is the
// place chosen; `choose` may read more columns of the query). `visit` (may be empty) sees every
// row read, before it is offered. Returns false when a step failed (a damaged file); the rows
// read before it have been handed on.
VKREVERSEGEOCODE_EXPORT bool vkRGScanNearby(VKRGStatement *nearby, double latitude, double longitude, double radiusKm,
                                            const std::function<void(const VKRGQuery &, VKRGNearbyPlace &&)> &choose,
                                            const std::function<void(const VKRGQuery &)> &visit = {});
