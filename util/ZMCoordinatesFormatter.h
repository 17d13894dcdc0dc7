#pragma once
// The coordinate formatter of the program: its output form follows the user's coordinate unit
// (user default "coordinateUnit": 0 decimal degrees, 1 degrees and decimal minutes, 2 degrees,
// minutes and seconds).

#include "util/VKCoordinatesFormatter.h"

class ZMCoordinatesFormatter : public VKCoordinatesFormatter
{
public:
    ZMCoordinatesFormatter() = default;
    ZMCoordinatesFormatter(unsigned formatterType, qint64 coordinateUnit);

    // The format for a coordinate unit: 1 gives 1, 2 gives 2, anything else 0.
    static unsigned formatForUnit(qint64 coordinateUnit);
};
