#include "util/ZMDecimalNumberAdditions.h"


#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace {

ZMDecimal multiply(ZMDecimal number, long double factor)
{
    return zm_decimalResult(zm_decimalValue(number.value_or(0.0)) * factor);
}

// Powers of ten that a long double holds exactly (5^27 < 2^63).
constexpr int kExactPowers = 27;

long double exactPowerOfTen(int exponent)
{
    static const auto powers = [] {
        std::array<long double, kExactPowers + 1> p{};
        p[0] = 1;
        for (int i = 1; i <= kExactPowers; ++i)
            p[size_t(i)] = p[size_t(i - 1)] * 10;
        return p;
    }();
    return powers[size_t(exponent)];
}

// "[-]d[.ddd]e±x" with at most 19 digits, read as digits × 10^exponent: both factors are exact in
// a long double with a 64-bit significand, so one multiplication or division rounds once, to the
// same value strtold gives. Nothing for any other text or a narrower long double.
std::optional<long double> readShortDecimal(const char *text)
{
    if constexpr (std::numeric_limits<long double>::digits < 64) {
        return std::nullopt;
    } else {
        const char *c = text;
        const bool negative = *c == '-';
        if (negative)
            ++c;
        std::uint64_t digits = 0;
        int count = 0;
        int fractionDigits = 0;
        bool inFraction = false;
        for (; *c != 'e'; ++c) {
            if (*c == '.' && !inFraction) {
                inFraction = true;
                continue;
            }
            if (*c < '0' || *c > '9' || ++count > 19)
                return std::nullopt;
            digits = digits * 10 + std::uint64_t(*c - '0');
            fractionDigits += inFraction ? 1 : 0;
        }
        int exponent = 0;
        const std::from_chars_result read = std::from_chars(c + 1 + (c[1] == '+' ? 1 : 0), c + std::strlen(c), exponent);
        if (read.ec != std::errc() || *read.ptr != '\0' || count == 0)
            return std::nullopt;
        const int scale = exponent - fractionDigits;
        if (scale < -kExactPowers || scale > kExactPowers)
            return std::nullopt;
        const auto mantissa = static_cast<long double>(digits);
        const long double result = scale >= 0 ? mantissa * exactPowerOfTen(scale) : mantissa / exactPowerOfTen(-scale);
        return negative ? -result : result;
    }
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
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text - 1, value, std::chars_format::scientific);
    *written.ptr = '\0';
    if (const std::optional<long double> read = readShortDecimal(text))
        return *read;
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
