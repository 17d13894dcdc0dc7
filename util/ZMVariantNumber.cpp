/*
 * Decides by the type held, not by whether QVariant could convert it, so the text "12" and the
 * boolean true both give nothing.
 */
#include "util/ZMVariantNumber.h"

#include <cmath>

std::optional<double> zm_finiteNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float: {
        // Integers beyond 2^53 can lose their last digits here.
        const double number = value.toDouble();
        if (std::isfinite(number))
            return number;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}
