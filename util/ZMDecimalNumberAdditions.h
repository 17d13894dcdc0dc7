#pragma once
// Decimal helpers: negation, absolute value and speed conversions of numbers that may be missing.
//
// Values are doubles; the arithmetic runs in extended precision and the result is rounded once to
// a double, so values typed as decimals come back as the decimals they were (36 km/h is 10 m/s).
// A result that overflows (or is not a number) is no value.

#include <optional>

using ZMDecimal = std::optional<double>;

// The decimal value of a double, in extended precision: the shortest text that reads back as the
// double, read as a long double (293.15 stays 293.15 rather than 293.149999999999977).
long double zm_decimalValue(double value);
// Rounds an extended-precision result to a double; no value when it is not finite.
ZMDecimal zm_decimalResult(long double value);

// number x -1; a missing number counts as zero.
ZMDecimal vk_multiplyByMinusOne(ZMDecimal number);
// km/h to m/s (x 1000 / 60 / 60); a missing number counts as zero.
ZMDecimal vk_metricSpeedFromKiloMetricSpeed(ZMDecimal number);
// m/s to km/h (x 3.6); a missing number counts as zero.
ZMDecimal vk_kiloMetricSpeedFromMetricSpeed(ZMDecimal number);
// mph to m/s with the factor 0.44703999161720276 (the single-precision value of 0.44704, kept
// because stored values were computed with it); a missing number counts as zero.
ZMDecimal vk_metricSpeedFromKiloImperialSpeed(ZMDecimal number);
// knots to m/s with the factor 0.5144444704055786 (the single-precision value of 0.514444444);
// a missing number counts as zero.
ZMDecimal vk_metricSpeedFromKnotSpeed(ZMDecimal number);
// |number|; a missing number counts as zero.
ZMDecimal vk_abs(ZMDecimal number);
// The number itself; a missing number stays missing.
ZMDecimal vk_decimalNumberWithNumber(ZMDecimal number);
