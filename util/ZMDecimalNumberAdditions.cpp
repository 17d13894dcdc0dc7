#include "util/ZMDecimalNumberAdditions.h"


#include <array>
#include <bit>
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

// Powers of ten that a double holds exactly.
constexpr double kDoublePowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The usual case of a value someone wrote down (a coordinate, an altitude): between 10^-8 and 10^15
// with a shortest text of at most 15 significant digits. No two decimals of at most 15 digits read
// back as the same double, so that text's value is the one found by scaling the value to 15
// digits, rounding to an integer and checking that it reads back; then no text is written.
// Nothing when the check fails (the text needs 16 or 17 digits).
std::optional<long double> readFifteenDigits(double value)
{
    if constexpr (std::numeric_limits<long double>::digits < 64) {
        return std::nullopt;
    } else {
        const double magnitude = std::fabs(value);
        if (!(magnitude >= 1e-8 && magnitude < 1e15))
            return std::nullopt;
        // floor(log10(magnitude)) from the binary exponent: this or one less.
        const int binaryExponent = int((std::bit_cast<std::uint64_t>(magnitude) >> 52) & 0x7ff) - 1023;
        int scale = 14 - ((binaryExponent * 78913) >> 18);
        if (scale < 0 || scale > 22)
            return std::nullopt;
        double scaled = magnitude * kDoublePowers[scale];
        if (scaled >= 1e15) {
            if (scale == 0)
                return std::nullopt;
            scaled = magnitude * kDoublePowers[--scale];
        }
        // Off the integer by less than 0.2 when a 15-digit text exists.
        const auto digits = static_cast<double>(static_cast<std::int64_t>(scaled + 0.5));
        // Both operands are exact, so the division rounds once: it reads back as the double the
        // text names.
        if (digits >= 1e15 || digits / kDoublePowers[scale] != magnitude)
            return std::nullopt;
        const long double decimal = static_cast<long double>(digits) / static_cast<long double>(kDoublePowers[scale]);
        return value < 0 ? -decimal : decimal;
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
    if (const std::optional<long double> read = readFifteenDigits(value))
        return *read;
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
