/*
 * Translates the coordinate unit into an output form for the base class; units other than 1 and 2
 * fall back to decimal degrees.
 */
#include "util/ZMCoordinatesFormatter.h"

ZMCoordinatesFormatter::ZMCoordinatesFormatter(unsigned formatterType, qint64 coordinateUnit)
    : VKCoordinatesFormatter(formatterType, formatForUnit(coordinateUnit))
{
}

unsigned ZMCoordinatesFormatter::formatForUnit(qint64 coordinateUnit)
{
    switch (coordinateUnit) {
    case 1:
        return DegreesDecimalMinutes;
    case 2:
        return DegreesMinutesSeconds;
    default:
        return DecimalDegrees;
    }
}
