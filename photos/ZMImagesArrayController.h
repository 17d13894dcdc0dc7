#pragma once
// The array controller of photo lists (the project window's photos). On top of ArrayController:
// - a new fetch keeps the order of the photos that stay (the arranged ones first, in their
//   current order, then the new ones in fetched order), so photos that sort equal do not jump;
// - a change of the sort direction alone (the first key turned round, every other descriptor
//   the same) reverses the list instead of sorting it again; runs of photos equal in the first
//   key are then put back in the order of the other descriptors, so ties keep their order
//   (three photos of one second stay in name order whichever way the time runs).
// - orders by dates alone (the photo's time, the list's usual order) read every photo's dates
//   once into milliseconds and sort those; other orders take the general sort.
// Bursts of value changes are sorted once, on the next turn of the event loop (ArrayController).

#include "platform/store/ArrayController.h"

class ZMImagesArrayController : public ArrayController
{
    Q_OBJECT
public:
    explicit ZMImagesArrayController(QObject *parent = nullptr);
    // A photo list of another entity of the same kind.
    ZMImagesArrayController(const QString &entityName, QObject *parent);

    void setSortDescriptors(const SortDescriptors &sortDescriptors) override;

    // The descriptors in force before the running setSortDescriptors call (empty otherwise).
    SortDescriptors previousSortDescriptors() const { return m_previousSortDescriptors; }

    // Whether `next` differs from `previous` only in the direction of the first descriptor.
    static bool isDirectionChangeOnly(const SortDescriptors &previous, const SortDescriptors &next);
    // `arranged` (sorted by `previous`) in the order of `next`, where next only turns the first
    // descriptor round: reversed, then each run equal in the first key turned back, which puts
    // it in the order of the other descriptors again without sorting.
    static ManagedObjectList reversedArrangement(const ManagedObjectList &arranged, const SortDescriptors &next);

protected:
    ManagedObjectList arrangeObjects(const ManagedObjectList &objects) override;
    ManagedObjectList contentForFetchedObjects(const ManagedObjectList &fetched) override;

private:
    SortDescriptors m_previousSortDescriptors;
    bool m_inSetSortDescriptors = false;
};
