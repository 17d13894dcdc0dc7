#pragma once
// SortDescriptor: one sort key of a fetch or an array controller ("key", ascending or not).
// Stored in settings as a keyed archive ("NSKey", "NSAscending").

#include <QList>
#include <QMetaType>
#include <QString>

struct SortDescriptor
{
    QString key;
    bool ascending = true;

    bool operator==(const SortDescriptor &) const = default;
};

using SortDescriptors = QList<SortDescriptor>;

Q_DECLARE_METATYPE(SortDescriptor)
Q_DECLARE_METATYPE(SortDescriptors)
