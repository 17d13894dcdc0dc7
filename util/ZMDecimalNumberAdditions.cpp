#include "util/ZMDecimalNumberAdditions.h"


#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

ZMDecimal multiply(ZMDecimal number, long double factor)
{
    return zm_decimalResult(zm_decimalValue(number.value_or(0.0)) * factor);
}

} // namespace

long double zm_decimalValue(double value)
{
    if (!std::isfinite(value) || value == 0)
        return value;
    // The shortest decimal text that reads back as `value`, read as a long double: the value the
    // user typed, without the binary noise of the double. Written without allocating, since the
    // track matcher converts every interpolated value this way.
    char text[64];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text - 1, value);
    *written.ptr = '\0';
    return std::strtold(text, nullptr);
}

ZMDecimal zm_decimalResult(long double value)
{
    const double result = static_cast<double>(value);
    if (!std::isfinite(result))
        return std::nullopt;
    return result;
}

ZMDecimal vk_multiplyByMinusOne(ZMDecimal number)
{
    return multiply(number, -1.0L);
}

ZMDecimal vk_metricSpeedFromKiloMetricSpeed(ZMDecimal number)
{
    return zm_decimalResult(zm_decimalValue(number.value_or(0.0)) * 1000.0L / 3600.0L);
}

ZMDecimal vk_kiloMetricSpeedFromMetricSpeed(ZMDecimal number)
{
    return zm_decimalResult(zm_decimalValue(number.value_or(0.0)) * 3600.0L / 1000.0L);
}

ZMDecimal vk_metricSpeedFromKiloImperialSpeed(ZMDecimal number)
{
    return multiply(number, static_cast<long double>(0.44704f));
}

ZMDecimal vk_metricSpeedFromKnotSpeed(ZMDecimal number)
{
    return multiply(number, static_cast<long double>(0.514444444f));
}

ZMDecimal vk_abs(ZMDecimal number)
{
    if (number && *number < 0)
        return vk_multiplyByMinusOne(number);
    return number.value_or(0.0);
}

ZMDecimal vk_decimalNumberWithNumber(ZMDecimal number)
{
    return number;
}
