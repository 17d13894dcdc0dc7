#pragma once
// Numbers at the start of a text, read the way the log formats write them: "." as decimal
// separator whatever the user's locale, blanks before the number skipped, anything after it
// ignored ("1520.5 m" -> 1520.5).

#include <QtGlobal>

#include <string_view>

namespace ZMTextNumbers {
// The decimal number the text begins with (optional sign, digits, fraction, exponent); false when
// it begins with none (then *value is NaN). "inf" and "nan" are no numbers.
bool leadingDecimal(std::string_view text, double *value);
// The integer the text begins with, 0 when there is none; clamped to the 32-bit range.
qint32 leadingInteger(std::string_view text);
} // namespace ZMTextNumbers
