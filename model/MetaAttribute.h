#pragma once
// MetaAttribute: one project setting row (key -> opaque bytes whose encoding the using feature
// chooses). One row per key; lookups take the first match.

#include "model/_MetaAttribute.h"

#include <QByteArray>
#include <QHash>

class MetaAttribute : public _MetaAttribute
{
public:
    // The row for `key`, inserted (an ordinary, undoable change) when missing and `create` is
    // set; nullptr when missing or when the fetch failed (logged, nothing created then).
    static MetaAttribute *metaAttributeWithKey(const QString &key, ManagedObjectContext *context, bool create);
    static MetaAttribute *metaAttributeWithKey(const QString &key, ManagedObjectContext *context)
    {
        return metaAttributeWithKey(key, context, true);
    }
    // The row's bytes (the row is not created); without row or value the registered default.
    static QByteArray attributeDataForKey(const QString &key, ManagedObjectContext *context);
    // Stores the bytes (null QByteArray: none). The row is created only for non-null bytes;
    // bytes equal to the stored ones write nothing (no change, no undo step); null clears the
    // value of an existing row and keeps the row.
    static void setAttributeData(const QByteArray &data, const QString &key, ManagedObjectContext *context);
    static void removeMetaAttributeForKey(const QString &key, ManagedObjectContext *context);

    // Process-wide registered default bytes (main thread only).
    static QHash<QString, QByteArray> &defaultData();
    static void registerDefaultData(const QByteArray &data, const QString &key);
    static QByteArray defaultDataForKey(const QString &key);
};
