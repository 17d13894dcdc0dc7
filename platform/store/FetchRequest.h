#pragma once
// FetchRequest: what ManagedObjectContext::executeFetchRequest() evaluates: an entity (with its
// sub-entities unless switched off), an optional predicate, sort descriptors (key paths allowed),
// a fetch limit (0: none) and the kind of result (objects, a count, or dictionaries of aggregate
// expressions such as "max:" of a key).

#include "platform/SortDescriptor.h"
#include "platform/store/Predicate.h"

#include <QList>
#include <QString>

struct ExpressionDescription
{
    QString name;      // key of the value in the result dictionary
    QString function;  // "max:", "min:", "sum:", "count:", "average:"
    QString keyPath;
};

struct FetchRequest
{
    enum class ResultType { Objects, Count, Dictionaries };

    FetchRequest() = default;
    explicit FetchRequest(const QString &entity, const Predicate &p = {}, const SortDescriptors &sort = {},
                          int limit = 0)
        : entityName(entity), predicate(p), sortDescriptors(sort), fetchLimit(limit)
    {
    }

    QString entityName;
    Predicate predicate;
    SortDescriptors sortDescriptors;
    int fetchLimit = 0;
    bool includesSubentities = true;
    // Compare an entity's own attributes and to-one relationships by the values the store holds
    // (as the store's own query would) rather than through the objects' accessors: faster, and
    // the same result for every property whose getter is not computed. Longer key paths and
    // derived keys still go through the accessors.
    bool comparesStoredValues = false;
    // Kept for callers that state it; every fetched object is fully loaded anyway.
    bool returnsObjectsAsFaults = false;
    ResultType resultType = ResultType::Objects;
    QList<ExpressionDescription> propertiesToFetch; // for Dictionaries
};
