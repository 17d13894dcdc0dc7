#pragma once
// Reads of a root context's in-memory indexes, for the few callers that ask after every change
// and must not scan every object each time.

#include <QString>
#include <QStringList>

#include <optional>

class ManagedObjectContext;

class ManagedObjectContextPrivateAccess
{
public:
    // The different texts the text attribute `key` holds among the objects of the entity and its
    // subentities, read from the key's value index: the work grows with the number of different
    // values, not of objects. Nothing (not an empty list) for a child context, an unknown entity,
    // a key that is no text attribute or an unreadable store: the caller fetches instead.
    static std::optional<QStringList> distinctStringValues(ManagedObjectContext *context, const QString &entityName,
                                                           const QString &key);
};
