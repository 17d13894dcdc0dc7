/*
 * Folds angles into one turn and builds differences and interpolation on those folds. The
 * templates hold the arithmetic once, and the public double and long double overloads pick the
 * precision. Interpolation adds a fraction of the short-way difference to the start and folds the
 * sum again, since it may cross the seam. greatCirclePoint() stands apart and works with vectors
 * on a sphere.
 */
#include "util/ZMAngles.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

template <typename T>
T foldLongitude(T degrees)
{
    // NaN fails both comparisons and so reaches remainder(), which answers NaN.
    if (degrees >= T(-180) && degrees <= T(180))
        return degrees;
    // remainder() answers within -180..180 exactly; a tie (an odd multiple of 180) takes the
    // sign of the input so that 540 stays east and -540 west.
    const T folded = std::remainder(degrees, T(360));
    return std::fabs(folded) == T(180) ? std::copysign(T(180), degrees) : folded;
}

template <typename T>
T foldHeading(T degrees)
{
    // fmod() keeps the sign of its input, so -370 gives -10 here and 350 after the addition below.
    T folded = std::fmod(degrees, T(360));
    if (folded < T(0))
        folded += T(360);
    // A tiny negative input plus 360 rounds to 360 itself; adding 0 turns -0 into +0.
    if (folded >= T(360))
        folded = T(0);
    return folded + T(0);
}

template <typename T>
T difference(T from, T to)
{
    T delta = to - from;
    // From 179.9 to -179.9 the plain difference is -359.8, which folds to 0.2. Exactly 180 or -180
    // skips the fold, so a half turn keeps its direction.
    if (delta > T(180) || delta < T(-180))
        delta = foldLongitude(delta);
    return delta;
}

} // namespace

double ZMAngles::normalizeLongitude(double degrees)
{
    return foldLongitude(degrees);
}

long double ZMAngles::normalizeLongitude(long double degrees)
{
    return foldLongitude(degrees);
}

double ZMAngles::normalizeHeading(double degrees)
{
    return foldHeading(degrees);
}

long double ZMAngles::normalizeHeading(long double degrees)
{
    return foldHeading(degrees);
}

double ZMAngles::shortestDifference(double from, double to)
{
    return difference(from, to);
}

long double ZMAngles::shortestDifference(long double from, long double to)
{
    return difference(from, to);
}

double ZMAngles::interpolateLongitude(double from, double to, double fraction)
{
    // From 170 to -170 the difference is 20, so a fraction of 0.75 reaches 185, which folds to
    // -175.
    return foldLongitude(from + difference(from, to) * fraction);
}

long double ZMAngles::interpolateLongitude(long double from, long double to, long double fraction)
{
    return foldLongitude(from + difference(from, to) * fraction);
}

double ZMAngles::interpolateHeading(double from, double to, double fraction)
{
    return foldHeading(from + difference(from, to) * fraction);
}

long double ZMAngles::interpolateHeading(long double from, long double to, long double fraction)
{
    return foldHeading(from + difference(from, to) * fraction);
}

std::optional<LocationCoordinate2D> ZMAngles::greatCirclePoint(const LocationCoordinate2D &from,
                                                               const LocationCoordinate2D &to, double fraction)
{
    if (fraction <= 0)
        return from;
    if (fraction >= 1)
        return to;
    constexpr double epsilon = std::numeric_limits<double>::epsilon();
    if (std::fabs(to.latitude - from.latitude) < epsilon && std::fabs(to.longitude - from.longitude) < epsilon)
        return from;
    constexpr double toRadians = M_PI / 180.0;
    const double phi1 = from.latitude * toRadians;
    const double lambda1 = from.longitude * toRadians;
    const double phi2 = to.latitude * toRadians;
    const double lambda2 = to.longitude * toRadians;
    const double sinHalfPhi = std::sin((phi2 - phi1) / 2);
    const double sinHalfLambda = std::sin((lambda2 - lambda1) / 2);
    // Rounding can carry the haversine just past 1 for antipodes; 1 - a would then be negative.
    const double a = std::clamp(sinHalfPhi * sinHalfPhi + std::cos(phi1) * std::cos(phi2) * sinHalfLambda * sinHalfLambda,
                                0.0, 1.0);
    // The angle between the points in radians, 0 to pi. It must be checked at both ends before the
    // divisions below, because sin(delta) goes to 0 at either one.
    const double delta = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
    if (M_PI - delta < kAntipodalTolerance)
        return std::nullopt;
    if (delta <= 0)
        return from;
    // Weights of the two end points: for points 90 degrees apart and a fraction of 0.5 both are
    // sin 45 / sin 90, about 0.707, and the weighted sum of the unit vectors is again of length 1.
    const double A = std::sin((1 - fraction) * delta) / std::sin(delta);
    const double B = std::sin(fraction * delta) / std::sin(delta);
    const double x = A * std::cos(phi1) * std::cos(lambda1) + B * std::cos(phi2) * std::cos(lambda2);
    const double y = A * std::cos(phi1) * std::sin(lambda1) + B * std::cos(phi2) * std::sin(lambda2);
    const double z = A * std::sin(phi1) + B * std::sin(phi2);
    // The root is not negative, which keeps the latitude within -90 to 90; the longitude comes out
    // within -180 to 180 without a fold.
    return LocationCoordinate2D{std::atan2(z, std::sqrt(x * x + y * y)) / toRadians, std::atan2(y, x) / toRadians};
}
