#pragma once
// Angle arithmetic in one place: longitudes, headings, short-way differences and interpolation
// across the antimeridian. Every angle is in degrees. Each operation also comes in extended
// precision (long double) for decimal arithmetic that is rounded to a double only once.

#include "util/LocationCoordinate2D.h"

#include <optional>

class ZMAngles
{
public:
    // A longitude (degrees, any value) folded into -180..180. Values already in range come back
    // unchanged (including -0, -180 and 180); an odd multiple of 180 keeps the sign of the input
    // (540 -> 180, -540 -> -180). 190 -> -170, 360 -> 0. NaN and infinities give NaN.
    static double normalizeLongitude(double degrees);
    static long double normalizeLongitude(long double degrees);

    // A heading or bearing (degrees, any value) folded into 0..360, 360 excluded:
    // 360 -> 0, -10 -> 350, -0 -> 0. NaN and infinities give NaN.
    static double normalizeHeading(double degrees);
    static long double normalizeHeading(long double degrees);

    // How far to turn from `from` to reach `to` (degrees) the short way round, in -180..180:
    // positive is eastwards / clockwise. 179.9 -> -179.9 gives 0.2; a half turn stays +-180 as
    // the plain difference gives it.
    static double shortestDifference(double from, double to);
    static long double shortestDifference(long double from, long double to);

    // The longitude a `fraction` (0..1) of the way from `from` to `to`, going the short way,
    // in -180..180 (a result of exactly 180 stays 180).
    static double interpolateLongitude(double from, double to, double fraction);
    static long double interpolateLongitude(long double from, long double to, long double fraction);

    // The heading a `fraction` (0..1) of the way from `from` to `to`, going the short way,
    // in 0..360 (360 excluded): 350 -> 10 at 0.5 gives 0.
    static double interpolateHeading(double from, double to, double fraction);
    static long double interpolateHeading(long double from, long double to, long double fraction);

    // The point a `fraction` of the way along the shorter great circle from `from` to `to`
    // (degrees, a sphere): `from` for a fraction of 0 or less and for points equal within the
    // double epsilon, `to` for 1 or more. No result for antipodal points (their distance within
    // 1e-6 rad of a half circle), which have no single shortest route.
    static std::optional<LocationCoordinate2D> greatCirclePoint(const LocationCoordinate2D &from,
                                                                const LocationCoordinate2D &to, double fraction);
    // Below this distance (rad) from a half circle two points count as antipodal.
    static constexpr double kAntipodalTolerance = 1e-6;
};
