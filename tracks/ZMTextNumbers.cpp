/*
 * Both readers walk the character range by pointer and compare with its end before each read, so
 * the text needs no terminating zero and may be empty.
 */
#include "tracks/ZMTextNumbers.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

namespace {
inline bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
} // namespace

bool ZMTextNumbers::leadingDecimal(std::string_view s, double *value)
{
    *value = std::numeric_limits<double>::quiet_NaN();
    const char *p = s.data();
    const char *end = p + s.size();
    while (p < end && isBlank(*p))
        ++p;
    // std::from_chars accepts a minus sign but no plus, so the plus is stepped over here.
    if (p < end && *p == '+')
        ++p;
    const char *digits = p < end && *p == '-' ? p + 1 : p;
    // std::from_chars would also read "inf" and "nan", so a digit, or a point followed by a digit,
    // has to come first: "-.5" passes, "-inf" and "." do not.
    if (digits >= end || !((*digits >= '0' && *digits <= '9') || (*digits == '.' && digits + 1 < end && digits[1] >= '0' && digits[1] <= '9')))
        return false;
    const auto result = std::from_chars(p, end, *value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond the double range: infinity or zero, as the text's magnitude says.
        *value = std::strtod(std::string(p, size_t(result.ptr - p)).c_str(), nullptr);
        return true;
    }
    if (result.ec != std::errc()) {
        *value = std::numeric_limits<double>::quiet_NaN();
        return false;
    }
    return true;
}

qint32 ZMTextNumbers::leadingInteger(std::string_view s)
{
    const char *p = s.data();
    const char *end = p + s.size();
    while (p < end && isBlank(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    qint64 value = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        // Capping at one above the 32-bit maximum keeps the product from overflowing however many
        // digits follow, yet leaves room for -2147483648. "99999999999" stays at 2147483648 and is
        // clamped to 2147483647.
        value = std::min<qint64>(value * 10 + (*p - '0'), qint64(std::numeric_limits<qint32>::max()) + 1);
        ++p;
    }
    value = negative ? -value : value;
    return qint32(std::clamp<qint64>(value, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}
