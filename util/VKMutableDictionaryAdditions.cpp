/*
 * Puts a value into a dictionary only when it can stand as text or counts as a number; otherwise
 * the map, with an older entry under the key, stays as it was.
 */
#include "util/VKMutableDictionaryAdditions.h"

#include "platform/VariantNumbers.h"

void vk_setString(QVariantMap &dictionary, const QVariant &value, const QString &key)
{
    if (!value.isValid())
        return;
    if (value.metaType().id() == QMetaType::QString) {
        dictionary.insert(key, value);
        return;
    }
    // A type without a text form, such as a map, converts to a null string and is dropped.
    const QString text = value.toString();
    if (!text.isNull())
        dictionary.insert(key, text);
}

void vk_setNumber(QVariantMap &dictionary, const QVariant &value, const QString &key)
{
    // Numbers and booleans; a character is not a number here.
    const int type = value.metaType().id();
    if (zmIsNumberTypeId(type) && type != QMetaType::Char && type != QMetaType::SChar && type != QMetaType::UChar)
        dictionary.insert(key, value);
}
