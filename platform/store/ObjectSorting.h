#pragma once
// The order that sort descriptors give objects: fetch requests and array controllers sort with
// the same rules. Each descriptor's key path is read from both objects and compared with the
// store's value order (zmCompareValues); related objects compare by their object ID's reference
// number (absent first). Equal objects keep their relative order (the sort is stable).

#include "platform/SortDescriptor.h"

#include <QVariant>

#include <vector>

class ManagedObject;

// <0, 0, >0 for two sort key values (store values or related objects).
int zmCompareSortValues(const QVariant &a, const QVariant &b);
// <0, 0, >0 for two objects under the descriptors (0 when every key compares equal).
int zmCompareObjects(const ManagedObject *a, const ManagedObject *b, const SortDescriptors &sort);
// Sorts stably by the descriptors (each key read once per object); with a limit above 0 only the
// first `limit` objects are kept.
void zmSortObjects(std::vector<ManagedObject *> *objects, const SortDescriptors &sort, int limit = 0);
