/*
 * Orders managed objects by sort descriptors. One function compares two key values, a second
 * applies it descriptor by descriptor to two objects, and the sort uses the same value comparison
 * on keys it has read beforehand. Because the keys are laid out by each object's original
 * position, that position must travel with the object while the rows are reordered. The result is
 * written back into the caller's vector.
 */
#include "platform/store/ObjectSorting.h"

#include "platform/store/ManagedObject.h"
#include "platform/store/Predicate.h"

#include <QDateTime>

#include <algorithm>

int zmCompareSortValues(const QVariant &x, const QVariant &y)
{
    const QMetaType objectType = QMetaType::fromType<ManagedObject *>();
    // One side holding an object is enough: the other, if it converts to no object, counts as -1.
    // So null against reference number 7 compares -1 with 7 and gives -1.
    if (x.metaType() == objectType || y.metaType() == objectType) {
        auto *ox = x.value<ManagedObject *>();
        auto *oy = y.value<ManagedObject *>();
        const qint64 nx = ox ? ox->objectID().referenceNumber() : -1;
        const qint64 ny = oy ? oy->objectID().referenceNumber() : -1;
        return nx < ny ? -1 : (nx > ny ? 1 : 0);
    }
    return zmCompareValues(x, y);
}

int zmCompareObjects(const ManagedObject *a, const ManagedObject *b, const SortDescriptors &sort)
{
    for (const SortDescriptor &s : sort) {
        const int c = zmCompareSortValues(a->valueForKeyPath(s.key), b->valueForKeyPath(s.key));
        // The first key that differs decides; later descriptors only break ties.
        if (c != 0)
            return s.ascending ? c : -c;
    }
    return 0;
}

void zmSortObjects(std::vector<ManagedObject *> *objects, const SortDescriptors &sort, int limit)
{
    if (!sort.isEmpty() && objects->size() > 1) {
        // The sort keys of all objects in one array, each object's in a row of it.
        const size_t width = size_t(sort.size());
        std::vector<QVariant> keys;
        keys.reserve(objects->size() * width);
        struct Keyed
        {
            ManagedObject *object;
            // Index of the object's row in `keys`, which stays in input order while `keyed` is
            // sorted.
            size_t position;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(objects->size());
        for (size_t i = 0; i < objects->size(); ++i) {
            keyed.push_back({(*objects)[i], i});
            for (const SortDescriptor &s : sort)
                keys.push_back(keyed.back().object->valueForKeyPath(s.key));
        }
        // A column of dates only (the usual sort of photos and points) is compared as numbers, as
        // zmCompareSortValues compares two dates, without looking at the values' types each time.
        std::vector<qint64> times;
        std::vector<char> timed(width, 0);
        for (size_t i = 0; i < width; ++i) {
            timed[i] = 1;
            // One value of another type, a null included, stops the scan and sends the whole
            // column to the general comparison.
            for (size_t row = 0; row < keyed.size() && timed[i]; ++row)
                timed[i] = keys[row * width + i].metaType().id() == QMetaType::QDateTime;
            // Sized like `keys`, so one index serves both arrays; entries of untimed columns are
            // never read.
            if (timed[i] && times.empty())
                times.resize(keys.size());
            for (size_t row = 0; row < keyed.size() && timed[i]; ++row)
                times[row * width + i] = static_cast<const QDateTime *>(keys[row * width + i].constData())->toMSecsSinceEpoch();
        }
        auto less = [&sort, &keys, &times, &timed, width](const Keyed &a, const Keyed &b) {
            for (size_t i = 0; i < width; ++i) {
                // With two descriptors, the second key of the object at position 3 is at 3 * 2 + 1
                // = 7.
                const size_t x = a.position * width + i, y = b.position * width + i;
                const int c = timed[i] ? (times[x] < times[y] ? -1 : (times[x] > times[y] ? 1 : 0))
                                       : zmCompareSortValues(keys[x], keys[y]);
                if (c != 0)
                    return sort.at(qsizetype(i)).ascending ? c < 0 : c > 0;
            }
            // Neither std::sort nor std::partial_sort keeps equal elements in order, so the
            // original position settles ties.
            return a.position < b.position;
        };
        // Only the kept front needs ordering: for a limit of 10 among 5000 objects, the other 4990
        // are dropped unsorted.
        if (limit > 0 && size_t(limit) < keyed.size()) {
            std::partial_sort(keyed.begin(), keyed.begin() + limit, keyed.end(), less);
            keyed.resize(size_t(limit));
        } else {
            std::sort(keyed.begin(), keyed.end(), less);
        }
        objects->clear();
        for (const Keyed &k : keyed)
            objects->push_back(k.object);
    }
    // Still needed when the sorting above was skipped for want of descriptors.
    if (limit > 0 && objects->size() > size_t(limit))
        objects->resize(size_t(limit));
}
