#include "photos/ZMImagesArrayController.h"

#include "model/Image.h"
#include "platform/store/ObjectSorting.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

// One date sort key read ahead: absent dates before all others, as the store orders them.
struct DateKey
{
    bool present;
    qint64 msecs;
};

int compareDateKeys(const DateKey &a, const DateKey &b)
{
    if (a.present != b.present)
        return a.present ? 1 : -1;
    return a.msecs < b.msecs ? -1 : (a.msecs > b.msecs ? 1 : 0);
}

// Sorts stably by descriptors whose values are all dates (or absent), each read once into whole
// milliseconds, which compare far faster than stored values: the photo list is ordered by time
// unless the user picks another order. False (and nothing changed) when a value is no date.
bool sortByDates(ManagedObjectList *objects, const SortDescriptors &sort)
{
    const size_t width = size_t(sort.size());
    const size_t count = size_t(objects->size());
    if (width == 0 || count < 2)
        return false;
    std::vector<DateKey> keys;
    keys.reserve(count * width);
    for (const ManagedObject *object : std::as_const(*objects)) {
        for (const SortDescriptor &descriptor : sort) {
            const QVariant value = object->valueForKeyPath(descriptor.key);
            if (!value.isValid())
                keys.push_back({false, 0});
            else if (value.metaType() == QMetaType::fromType<QDateTime>())
                keys.push_back({true, static_cast<const QDateTime *>(value.constData())->toMSecsSinceEpoch()});
            else
                return false;
        }
    }
    std::vector<quint32> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = quint32(i);
    std::sort(order.begin(), order.end(), [&](quint32 a, quint32 b) {
        for (size_t k = 0; k < width; ++k) {
            const int c = compareDateKeys(keys[a * width + k], keys[b * width + k]);
            if (c != 0)
                return sort.at(qsizetype(k)).ascending ? c < 0 : c > 0;
        }
        return a < b;
    });
    ManagedObjectList sorted;
    sorted.reserve(objects->size());
    for (const quint32 i : order)
        sorted.append(objects->at(i));
    *objects = std::move(sorted);
    return true;
}

} // namespace

ZMImagesArrayController::ZMImagesArrayController(QObject *parent) : ArrayController(Image::entityName(), parent) {}

ZMImagesArrayController::ZMImagesArrayController(const QString &entityName, QObject *parent) : ArrayController(entityName, parent) {}

void ZMImagesArrayController::setSortDescriptors(const SortDescriptors &sortDescriptors)
{
    m_previousSortDescriptors = this->sortDescriptors();
    m_inSetSortDescriptors = true;
    ArrayController::setSortDescriptors(sortDescriptors);
    m_inSetSortDescriptors = false;
    m_previousSortDescriptors.clear();
}

bool ZMImagesArrayController::isDirectionChangeOnly(const SortDescriptors &previous, const SortDescriptors &next)
{
    if (previous.isEmpty() || previous.size() != next.size())
        return false;
    for (qsizetype i = 0; i < previous.size(); ++i) {
        const SortDescriptor &a = previous.at(i);
        const SortDescriptor &b = next.at(i);
        if (a == b)
            continue;
        if (i == 0 && a.key == b.key && a.ascending != b.ascending)
            continue;
        return false;
    }
    return true;
}

ManagedObjectList ZMImagesArrayController::reversedArrangement(const ManagedObjectList &arranged, const SortDescriptors &next)
{
    ManagedObjectList reversed(arranged.crbegin(), arranged.crend());
    if (next.size() < 2 || reversed.size() < 2)
        return reversed;
    // The first key of each photo, read once.
    const QString &key = next.first().key;
    std::vector<QVariant> values;
    values.reserve(size_t(reversed.size()));
    for (const ManagedObject *object : std::as_const(reversed))
        values.push_back(object->valueForKeyPath(key));
    // Each run of photos equal in the first key came out backwards: turned round again it is
    // back in its earlier order, which is the order of the other descriptors (they are the same
    // before and after), full ties included.
    const auto begin = reversed.begin();
    size_t start = 0;
    while (start < values.size()) {
        size_t end = start + 1;
        while (end < values.size() && zmCompareSortValues(values[start], values[end]) == 0)
            ++end;
        if (end - start > 1)
            std::reverse(begin + qsizetype(start), begin + qsizetype(end));
        start = end;
    }
    return reversed;
}

ManagedObjectList ZMImagesArrayController::arrangeObjects(const ManagedObjectList &objects)
{
    if (m_inSetSortDescriptors && arrangedIsSorted() && objects == arrangedObjects()
        && isDirectionChangeOnly(m_previousSortDescriptors, sortDescriptors()))
        return reversedArrangement(objects, sortDescriptors());
    ManagedObjectList sorted = objects;
    if (sortByDates(&sorted, sortDescriptors()))
        return sorted;
    return ArrayController::arrangeObjects(objects);
}

ManagedObjectList ZMImagesArrayController::contentForFetchedObjects(const ManagedObjectList &fetched)
{
    const ManagedObjectList arranged = arrangedObjects();
    if (fetched.isEmpty() || arranged.isEmpty())
        return fetched;
    const QSet<ManagedObject *> incoming(fetched.cbegin(), fetched.cend());
    ManagedObjectList content;
    content.reserve(fetched.size());
    QSet<ManagedObject *> kept;
    for (ManagedObject *object : arranged) {
        if (incoming.contains(object)) {
            content.append(object);
            kept.insert(object);
        }
    }
    for (ManagedObject *object : fetched)
        if (!kept.contains(object))
            content.append(object);
    return content;
}
