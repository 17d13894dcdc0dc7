#include "photos/ZMImagesArrayController.h"

#include "model/Image.h"
#include "platform/store/ObjectSorting.h"

#include <QSet>

#include <algorithm>
#include <vector>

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
    const SortDescriptors first{next.first()};
    const SortDescriptors rest = next.mid(1);
    // Each run of photos equal in the first key goes back into the order of the others.
    qsizetype start = 0;
    while (start < reversed.size()) {
        qsizetype end = start + 1;
        while (end < reversed.size() && zmCompareObjects(reversed.at(start), reversed.at(end), first) == 0)
            ++end;
        if (end - start > 1) {
            std::vector<ManagedObject *> run(reversed.cbegin() + start, reversed.cbegin() + end);
            // The run came out backwards: turning it round first keeps full ties in their
            // earlier order.
            std::reverse(run.begin(), run.end());
            zmSortObjects(&run, rest);
            std::copy(run.cbegin(), run.cend(), reversed.begin() + start);
        }
        start = end;
    }
    return reversed;
}

ManagedObjectList ZMImagesArrayController::arrangeObjects(const ManagedObjectList &objects)
{
    if (m_inSetSortDescriptors && arrangedIsSorted() && objects == arrangedObjects()
        && isDirectionChangeOnly(m_previousSortDescriptors, sortDescriptors()))
        return reversedArrangement(objects, sortDescriptors());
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
