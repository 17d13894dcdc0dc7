/*
 * Reads several variant forms of a text set into one QSet and writes it back as a sorted list.
 */
#include "model/ZMStringSet.h"

#include "platform/KeyedArchive.h"

#include <QStringList>

#include <algorithm>

QSet<QString> zm_stringSetFromVariant(const QVariant &value)
{
    QSet<QString> set;
    if (!value.isValid())
        return set;
    if (value.metaType() == QMetaType::fromType<QSet<QString>>())
        return value.value<QSet<QString>>();
    QVariantList list;
    if (value.metaType() == QMetaType::fromType<KeyedArchiveSet>())
        list = value.value<KeyedArchiveSet>().values;
    else if (value.metaType().id() == QMetaType::QStringList) {
        for (const QString &s : value.toStringList())
            set.insert(s);
        return set;
    } else
        list = value.toList();
    // Entries that are not strings are left out, not converted: "a", 5, "a" gives just "a".
    for (const QVariant &v : list)
        if (v.metaType().id() == QMetaType::QString)
            set.insert(v.toString());
    return set;
}

QVariant zm_stringSetVariant(const QSet<QString> &set)
{
    QStringList list(set.cbegin(), set.cend());
    // QSet has no fixed order, so without the sort equal sets could be stored as different lists.
    std::sort(list.begin(), list.end());
    return QVariant(list);
}

QVariant zm_stringSetVariant(const QVariant &value)
{
    if (!value.isValid())
        return {};
    return zm_stringSetVariant(zm_stringSetFromVariant(value));
}
