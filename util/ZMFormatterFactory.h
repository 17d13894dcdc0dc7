#pragma once
// The formatters of the program, one instance per thread and per unit: each call returns the
// calling thread's instance, creating it on first request; it lives as long as the thread. After
// the default locale changed, a request makes a new instance in that locale (the old one stays
// valid).
// A formatter is therefore never shared between threads. Callers pass the unit they read from the
// user defaults ("coordinateUnit", "distanceUnit", "speedUnit", "temperatureUnit",
// "pressureUnit"); a unit outside a formatter's table still gets its own instance (which writes
// "## ERROR ##"; a coordinate unit other than 1 or 2 gives decimal degrees).
//
// Also here: the POSIX number formatters used wherever numbers are written to or read from files
// ("." as decimal separator, no grouping, whatever the user's locale).

#include "util/NumberFormatter.h"

#include <optional>

class ZMAltitudeFormatter;
class ZMCoordinatesFormatter;
class ZMDirectionFormatter;
class ZMDirectionOffsetFormatter;
class ZMHumidityFormatter;
class ZMPressureFormatter;
class ZMSecondsFormatter;
class ZMSpeedFormatter;
class ZMTemperatureFormatter;

// Cached per thread under "zm_latitudeFormatter_%ld" and the like (the unit in place of %ld).
ZMCoordinatesFormatter *zm_latitudeFormatter(qint64 coordinateUnit);
ZMCoordinatesFormatter *zm_longitudeFormatter(qint64 coordinateUnit);
ZMCoordinatesFormatter *zm_latLonFormatter(qint64 coordinateUnit);
ZMSpeedFormatter *zm_speedFormatter(qint64 speedUnit);
ZMAltitudeFormatter *zm_altitudeFormatter(qint64 distanceUnit);
ZMTemperatureFormatter *zm_temperatureFormatter(qint64 temperatureUnit);
ZMPressureFormatter *zm_pressureFormatter(qint64 pressureUnit);
ZMHumidityFormatter *zm_humidityFormatter();
ZMDirectionFormatter *zm_directionFormatter();
ZMDirectionOffsetFormatter *zm_directionOffsetFormatter();
ZMSecondsFormatter *zm_secondsFormatter();

// POSIX formatters cached per thread: "0.0000000#" (seven to eight decimals) and "0.0000".
NumberFormatter *usDoubleNumberFormatter();
NumberFormatter *usFloatNumberFormatter();
// The same two, new on every call (the caller owns them).
NumberFormatter createPosixDoubleNumberFormatter();
NumberFormatter createPosixFloatNumberFormatter();

// The formatter's text of the number, or defaultString (unchanged, even when null) without one.
QString vk_stringFromNumber(const NumberFormatter &formatter, std::optional<double> number, const QString &defaultString);

// The formatter the calling thread keeps under a factory key, or nullptr (for tests).
const Formatter *zm_threadFormatterForKey(const QString &key);
