#pragma once
// Numbers in dynamic values: what counts as a number in a dictionary read from a property list,
// a hint dictionary or a track point.

#include <QVariant>

#include <optional>

// The value as a double when it holds a finite number (integer or floating point types);
// nothing for absent values, booleans, texts, dates and non-finite numbers.
std::optional<double> zm_finiteNumber(const QVariant &value);
