#pragma once
// Track lines for map tests and benchmarks.

#include "map/MapModel.h"
#include "map/ZMPolyline.h"

#include <QList>

#include <cmath>
#include <memory>

namespace maptest {

// A walk of `count` vertices round `centre`, a few kilometres across.
inline MapPolylinePtr walkAround(const LocationCoordinate2D &centre, int count)
{
    QList<LocationCoordinate2D> coordinates;
    coordinates.reserve(count);
    for (int i = 0; i < count; ++i) {
        const double t = i / double(count);
        coordinates.append({centre.latitude + 0.02 * std::sin(t * 6.283) + 0.001 * std::sin(i * 0.05),
                            centre.longitude + 0.03 * std::cos(t * 6.283) + 0.001 * std::cos(i * 0.07)});
    }
    return std::make_shared<ZMPolyline>(ZMPolyline::polylineWithCoordinates(coordinates));
}

} // namespace maptest
