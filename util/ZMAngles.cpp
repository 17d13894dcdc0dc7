#include "util/ZMAngles.h"

#include <cmath>

namespace {

template <typename T>
T foldLongitude(T degrees)
{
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
