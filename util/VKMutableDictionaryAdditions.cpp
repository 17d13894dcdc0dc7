#include "util/VKMutableDictionaryAdditions.h"

void vk_setString(QVariantMap &dictionary, const QVariant &value, const QString &key)
{
    if (!value.isValid())
        return;
    if (value.metaType().id() == QMetaType::QString) {
        dictionary.insert(key, value);
        return;
    }
    const QString text = value.toString();
    if (!text.isNull())
        dictionary.insert(key, text);
}

void vk_setNumber(QVariantMap &dictionary, const QVariant &value, const QString &key)
{
    switch (value.metaType().id()) {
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
        dictionary.insert(key, value);
        break;
    default:
        break;
    }
}
