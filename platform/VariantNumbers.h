#pragma once
// Which QVariant types hold a number (booleans and characters included, as they do in stored
// attributes and formatter input).

#include <QMetaType>
#include <QVariant>

inline bool zmIsNumberTypeId(int typeId)
{
    switch (typeId) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

inline bool zmVariantHoldsNumber(const QVariant &value)
{
    return zmIsNumberTypeId(value.metaType().id());
}
