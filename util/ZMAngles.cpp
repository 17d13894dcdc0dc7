#include "util/ZMAngles.h"

#include <cmath>

double ZMAngles::normalizeLongitude(double degrees)
{
    if (degrees >= -180.0 && degrees <= 180.0)
        return degrees;
    // remainder() answers within -180..180 exactly; a tie (an odd multiple of 180) takes the
    // sign of the input so that 540 stays east and -540 west.
    const double folded = std::remainder(degrees, 360.0);
    return std::fabs(folded) == 180.0 ? std::copysign(180.0, degrees) : folded;
}

double ZMAngles::normalizeHeading(double degrees)
{
    double folded = std::fmod(degrees, 360.0);
    if (folded < 0.0)
        folded += 360.0;
    // A tiny negative input plus 360 rounds to 360 itself; adding 0.0 turns -0 into +0.
    if (folded >= 360.0)
        folded = 0.0;
    return folded + 0.0;
}

double ZMAngles::shortestDifference(double from, double to)
{
    double delta = to - from;
    if (delta > 180.0 || delta < -180.0)
        delta = normalizeLongitude(delta);
    return delta;
}

double ZMAngles::interpolateLongitude(double from, double to, double fraction)
{
    return normalizeLongitude(from + shortestDifference(from, to) * fraction);
}

double ZMAngles::interpolateHeading(double from, double to, double fraction)
{
    return normalizeHeading(from + shortestDifference(from, to) * fraction);
}
