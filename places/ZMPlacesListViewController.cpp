/*
 * Runs the places list: builds the outline, its tree controller and the buttons, and turns clicks,
 * drops and calls from elsewhere into changes of the manager's object context. New items go
 * through addPlaceItemWithBlock, which settles the position, has the manager insert the item,
 * reloads the tree, selects the row and opens its name editor. Selection changes and model resets
 * come back through updateSelection, whose cached lists insertion, duplication and removal then
 * read. A place made from bare coordinates is named by a geocoder lookup; one lookup is pending at
 * a time, and it is given up on a timeout or when the place changes.
 */
#include "places/ZMPlacesListViewController.h"

#include "model/Geocoder.h"
#include "model/Image.h"
#include "model/Place.h"
#include "model/PlaceGroup.h"
#include "model/WayPoint.h"
#include "model/ZMImagesDraggingSource.h"
#include "places/ZMPlacesManager.h"
#include "places/ZMPlacesTreeController.h"
#include "platform/SameElements.h"
#include "platform/store/ManagedObjectContext.h"

#include <QHBoxLayout>
#include <QMimeData>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Only the presence of this format is tested in handleDrop; the images themselves are taken from
// the drag's source object, not from the mime data.
const QString kImageType = QStringLiteral("com.varnok.Zemlograf.Image.ID");

// The visible row of `index` counted from the top of the outline.
int visualRow(const QTreeView *view, QModelIndex index)
{
    // Starting at -1 makes the step onto the index itself count as 0, so the top row is 0. An
    // invalid index leaves -1.
    int row = -1;
    while (index.isValid()) {
        ++row;
        index = view->indexAbove(index);
    }
    return row;
}

// Walks down from the first row. A negative row gives the first row, and a row past the end gives
// an invalid index.
QModelIndex indexAtVisualRow(const QTreeView *view, int row)
{
    QModelIndex index = view->model() ? view->model()->index(0, 0) : QModelIndex();
    for (int i = 0; i < row && index.isValid(); ++i)
        index = view->indexBelow(index);
    return index;
}

// Counts only rows that can be reached with the groups expanded as they are now, so children of a
// collapsed group are not included.
int visualRowCount(const QTreeView *view)
{
    int count = 0;
    for (QModelIndex index = view->model() ? view->model()->index(0, 0) : QModelIndex(); index.isValid(); index = view->indexBelow(index))
        ++count;
    return count;
}

} // namespace

ZMPlacesListViewController::ZMPlacesListViewController(QWidget *parent) : ZMViewController(parent)
{
    setObjectName(QStringLiteral("placesList"));
    // The timer limits how long a lookup may stay pending. It is single shot and is started anew
    // by each reverseGeocode.
    m_namingTimer.setSingleShot(true);
    m_namingTimer.setInterval(NamingTimeoutMs);
    connect(&m_namingTimer, &QTimer::timeout, this, [this] {
        if (m_pendingPlace)
            cancelReverseGeocode();
    });
    loadViewIfNeeded();
}

ZMPlacesListViewController::~ZMPlacesListViewController()
{
    cancelReverseGeocode();
    // The tree controller is a child object and is deleted only after this body has run, so it is
    // detached from the context first.
    if (m_treeController)
        m_treeController->setManagedObjectContext(nullptr);
}

void ZMPlacesListViewController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_outlineView = new ZMPlacesListOutlineView(this);
    // The delegate has to be set before setTreeController, because applyExpansionState returns
    // without doing anything while there is no delegate.
    m_outlineView->setOutlineDelegate(this);
    m_treeController = new ZMPlacesTreeController(this);
    m_treeController->setDropHandler([this](const QMimeData *data, Qt::DropAction action, int row, const QModelIndex &parent, bool perform) {
        return handleDrop(data, action, row, parent, perform);
    });
    layout->addWidget(m_outlineView, 1);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("placesListButtons"));
    auto *buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(4, 2, 4, 2);
    buttons->setSpacing(2);
    auto makeButton = [&](const QString &name, const QString &text, const QString &toolTip, void (ZMPlacesListViewController::*slot)(QObject *)) {
        auto *button = new QToolButton(bar);
        button->setObjectName(name);
        button->setText(text);
        button->setToolTip(toolTip);
        button->setAutoRaise(true);
        // The object name doubles as the action name, which validateUserInterfaceItem reads back
        // from this property.
        button->setProperty("action", name.toLatin1());
        connect(button, &QToolButton::clicked, this, [this, slot, button] { (this->*slot)(button); });
        buttons->addWidget(button);
        return button;
    };
    m_addPlaceButton = makeButton(QStringLiteral("addPlace"), QStringLiteral("+"), tr("New Place"), &ZMPlacesListViewController::addPlace);
    m_addGroupButton = makeButton(QStringLiteral("addPlaceGroup"), tr("+ Group"), tr("New Group"), &ZMPlacesListViewController::addPlaceGroup);
    m_duplicateButton = makeButton(QStringLiteral("duplicate"), tr("Duplicate"), tr("Duplicate Place"), &ZMPlacesListViewController::duplicate);
    m_removeButton = makeButton(QStringLiteral("removePlaceItem"), QStringLiteral("\u2212"), tr("Remove"), &ZMPlacesListViewController::removePlaceItem);
    buttons->addStretch(1);
    layout->addWidget(bar);

    ZMPlacesManager *manager = ZMPlacesManager::sharedPlacesManager();
    m_context = manager->managedObjectContext();
    if (!m_context)
        qWarning().noquote() << "Failed to load places";
    // This gives the view its model and with it a new selection model, so the connection to
    // selectionModel() below must come afterwards.
    m_outlineView->setTreeController(m_treeController);
    m_treeController->setManagedObjectContext(m_context);
    connect(m_outlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ZMPlacesListViewController::updateSelection);
    // A model reset clears the selection without a selectionChanged signal, so the cached
    // selection would go stale without this second connection.
    connect(m_treeController, &ZMPlacesTreeController::modelReset, this, &ZMPlacesListViewController::updateSelection);
    if (m_context) {
        // The flag marks the span of a save, in which contextObjectsDidChange does not take
        // changes for edits.
        connect(m_context, &ManagedObjectContext::willSave, this, [this] { m_isSaving = true; });
        connect(m_context, &ManagedObjectContext::didSave, this, [this] { m_isSaving = false; });
        connect(m_context, &ManagedObjectContext::objectsDidChange, this, &ZMPlacesListViewController::contextObjectsDidChange);
    }
    // The first item is selected once the view is up, unless something is selected by then.
    m_selectFirstPending = true;
    // Waits for the next turn of the event loop. addPlaceItemWithBlock clears the flag, so an item
    // added before then keeps its selection and its open editor.
    QTimer::singleShot(0, this, [this] {
        if (!m_selectFirstPending)
            return;
        m_selectFirstPending = false;
        if (m_selectedPlaceItems.isEmpty() && !m_treeController->topLevelItems().isEmpty())
            m_treeController->vk_setSelectedObjects({m_treeController->topLevelItems().first()});
    });
    updateButtons();
}

void ZMPlacesListViewController::showEvent(QShowEvent *event)
{
    ZMViewController::showEvent(event);
    m_outlineView->applyExpansionState();
}

QList<PlaceItem *> ZMPlacesListViewController::topLevelPlaceItems() const { return m_treeController->topLevelItems(); }

// Caches the selected items and, separately, the places among them, leaving out groups. The
// comparison is made before the old list is overwritten, and the signal comes last so that
// receivers already find the new lists and button states.
void ZMPlacesListViewController::updateSelection()
{
    const QList<PlaceItem *> items = m_treeController->selectedObjects();
    QList<Place *> places;
    for (PlaceItem *item : items)
        if (auto *place = dynamic_cast<Place *>(item))
            places << place;
    const bool changed = !sameElements(items, m_selectedPlaceItems);
    m_selectedPlaceItems = items;
    m_selectedPlaces = places;
    updateButtons();
    if (changed)
        emit selectedPlaceItemsChanged();
}

void ZMPlacesListViewController::updateButtons()
{
    // The buttons are created together in loadView, so testing one is enough to know whether they
    // exist yet.
    if (!m_addPlaceButton)
        return;
    m_addPlaceButton->setEnabled(m_context);
    m_addGroupButton->setEnabled(m_context);
    m_duplicateButton->setEnabled(validateAction("duplicate"));
    m_removeButton->setEnabled(m_treeController->canRemove());
}

// An action not named here is allowed, and so is an empty name, which is what an object without
// the "action" property yields.
bool ZMPlacesListViewController::validateAction(const QByteArray &action) const
{
    if (action == "duplicate")
        return m_selectedPlaces.size() == 1;
    if (action == "removePlaceItem")
        return !m_selectedPlaceItems.isEmpty();
    return true;
}

bool ZMPlacesListViewController::validateUserInterfaceItem(QObject *item)
{
    return !item || validateAction(item->property("action").toByteArray());
}

// ---- Insertion --------------------------------------------------------------------------------

PlaceItem *ZMPlacesListViewController::addPlaceItemWithBlock(
    const std::function<PlaceItem *(ManagedObjectContext *, const QList<PlaceItem *> &)> &block, PlaceGroup *group, qsizetype targetIndex)
{
    loadViewIfNeeded();
    m_selectFirstPending = false;
    // Copied because the reload and the new selection below replace m_selectedPlaceItems, while
    // the block is given the selection as it was at the call.
    const QList<PlaceItem *> selected = m_selectedPlaceItems;
    // Without a fixed position, a given group takes the item at its end. Otherwise the first
    // selected item decides: a selected group takes it as its first child, a selected place gets
    // it as its next sibling, and with no selection it goes to the end of the top level. For
    // example, with the second of three siblings selected, `at` is 1 and the target index is 2.
    if (targetIndex == AtEnd) {
        PlaceItem *first = selected.isEmpty() ? nullptr : selected.first();
        if (group) {
            targetIndex = group->childrenCount();
        } else if (auto *selectedGroup = dynamic_cast<PlaceGroup *>(first)) {
            group = selectedGroup;
            targetIndex = 0;
        } else if (first) {
            // The parent is null for a top-level item; the null group then stands for the top
            // level in the calls that follow.
            group = first->parent();
            const QList<PlaceItem *> siblings = m_treeController->childrenOf(group);
            const qsizetype at = siblings.indexOf(first);
            targetIndex = at < 0 ? siblings.size() : at + 1;
        } else {
            targetIndex = m_treeController->topLevelItems().size();
        }
    }
    PlaceItem *item = ZMPlacesManager::sharedPlacesManager()->addPlaceItemWithBlock(
        [&](ManagedObjectContext *context) { return block(context, selected); }, group, targetIndex);
    if (!item)
        return nullptr;
    // The new row must exist in the tree before its group can be expanded and the item selected.
    m_treeController->reload();
    // In a collapsed group the new row would not be visible for editing. Expanding also clears the
    // group's `collapsed` flag through the view's rememberExpansion, so the group stays open after
    // later reloads.
    if (group)
        m_outlineView->expand(m_treeController->indexForItem(group));
    m_treeController->vk_setSelectedObjects({item});
    editSelected();
    // Once more on the next turn: a reload on the way would have closed the editor.
    QPointer<ZMPlacesListViewController> self(this);
    QTimer::singleShot(0, this, [self, item] {
        // Skipped when the item was deleted or is no longer the sole selection, so that the editor
        // does not open on a row the user has moved to.
        if (self && !item->isDeleted() && self->m_selectedPlaceItems == QList<PlaceItem *>{item})
            self->editSelected();
    });
    return item;
}

// Works on the view's current index, so the item has to be selected before this is called. An
// editor that is already open is left alone, which keeps the repeated call from
// addPlaceItemWithBlock from disturbing what is being typed.
void ZMPlacesListViewController::editSelected()
{
    const QModelIndex index = m_outlineView->selectionModel()->currentIndex();
    if (!index.isValid())
        return;
    m_outlineView->scrollTo(index);
    if (!m_outlineView->isEditing())
        m_outlineView->edit(index);
}

void ZMPlacesListViewController::addPlace(QObject *)
{
    addPlaceItemWithBlock([](ManagedObjectContext *context, const QList<PlaceItem *> &) -> PlaceItem * {
        return Place::insertInManagedObjectContext(context);
    });
}

void ZMPlacesListViewController::addPlaceGroup(QObject *)
{
    addPlaceItemWithBlock([](ManagedObjectContext *context, const QList<PlaceItem *> &) -> PlaceItem * {
        return PlaceGroup::insertInManagedObjectContext(context);
    });
}

void ZMPlacesListViewController::duplicate(QObject *)
{
    // Both lists must hold exactly one entry: the selection is then a single item and that item is
    // a place, not a group.
    if (m_selectedPlaceItems.size() != 1 || m_selectedPlaces.size() != 1)
        return;
    Place *source = m_selectedPlaces.first();
    addPlaceItemWithBlock([source](ManagedObjectContext *context, const QList<PlaceItem *> &) -> PlaceItem * {
        Place *copy = Place::insertInManagedObjectContext(context);
        copy->copyAttributesFromPlace(source);
        return copy;
    });
}

void ZMPlacesListViewController::removePlaceItem(QObject *)
{
    if (!m_context || m_selectedPlaceItems.isEmpty())
        return;
    // The row is measured before anything is deleted, since the indexes mean nothing afterwards.
    int lastRow = -1;
    for (const QModelIndex &index : m_outlineView->selectionModel()->selectedRows())
        lastRow = std::max(lastRow, visualRow(m_outlineView, index));
    const int count = int(m_selectedPlaceItems.size());
    // Clearing the selection runs updateSelection, which empties m_selectedPlaceItems, so the
    // items to delete are copied first.
    const QList<PlaceItem *> doomed = m_selectedPlaceItems;
    m_outlineView->selectionModel()->clearSelection();
    // Deleting one item may already have taken a later one along, hence the test before each
    // deletion.
    for (PlaceItem *item : doomed)
        if (!item->isDeleted())
            m_context->deleteObject(item);
    m_context->processPendingChanges();
    m_treeController->reload();
    QPointer<ZMPlacesListViewController> self(this);
    QTimer::singleShot(0, this, [self, lastRow, count] {
        // A selection made in the meantime takes precedence over the row chosen here.
        if (!self || !self->m_selectedPlaceItems.isEmpty())
            return;
        const int rows = visualRowCount(self->m_outlineView);
        if (rows == 0)
            return;
        // Picks the row that moved up into the gap. Removing rows 3, 4 and 5 gives 5 - 3 + 1 = 3,
        // the former row 6. If only three rows remain, the limit is 2 and the new last row is
        // selected.
        const QModelIndex index = indexAtVisualRow(self->m_outlineView, std::min(lastRow - count + 1, rows - 1));
        if (PlaceItem *item = self->m_treeController->itemForIndex(index))
            self->m_treeController->vk_setSelectedObjects({item});
    });
}

// ---- Places for other parts of the program ----------------------------------------------------

template <class Fill>
Place *ZMPlacesListViewController::createPlace(Fill fill)
{
    // The fill function runs inside the block, so the place has its values before the tree is
    // reloaded and the name editor opens. The result is null when nothing was inserted.
    return dynamic_cast<Place *>(addPlaceItemWithBlock([&](ManagedObjectContext *context, const QList<PlaceItem *> &) -> PlaceItem * {
        Place *place = Place::insertInManagedObjectContext(context);
        fill(place);
        return place;
    }));
}

Place *ZMPlacesListViewController::createPlaceWithLatitude(double latitude, double longitude)
{
    return createPlace([&](Place *place) {
        place->setLatitude(latitude);
        place->setLongitude(longitude);
        // Must follow both setters, since reverseGeocode returns at once for a place without a
        // latitude or longitude.
        reverseGeocode(place);
    });
}

// This and the overloads below copy what their source already holds and, unlike
// createPlaceWithLatitude, request no lookup here.
Place *ZMPlacesListViewController::createPlaceFromPlacemark(const Placemark &placemark)
{
    return createPlace([&](Place *place) { place->copyPropertiesFromPlacemark(placemark, false); });
}

Place *ZMPlacesListViewController::createPlaceFromPlacemark(const WayPoint *wayPoint)
{
    return createPlace([&](Place *place) { place->copyPropertiesFromPlacemark(wayPoint, false); });
}

Place *ZMPlacesListViewController::createPlaceFromPlacemark(const Place *source)
{
    return createPlace([&](Place *place) { place->copyPropertiesFromPlacemark(source, false); });
}

Place *ZMPlacesListViewController::createPlaceFromImage(const Image *image)
{
    return createPlace([&](Place *place) { place->copyPropertiesFromImage(image); });
}

// ---- Naming -----------------------------------------------------------------------------------

void ZMPlacesListViewController::reverseGeocode(Place *place)
{
    if (!place || !place->latitude().isValid() || !place->longitude().isValid())
        return;
    const LocationCoordinate2D coordinate = place->zm_locationCoordinate();
    if (!coordinate.isValid())
        return;
    // Drops an earlier lookup first. The call also clears m_pendingPlace and stops the timer, so
    // both must be set after it, not before.
    cancelReverseGeocode();
    m_pendingPlace = place;
    if (!m_geocoder)
        m_geocoder = new Geocoder(this);
    m_namingTimer.start();
    QPointer<ZMPlacesListViewController> self(this);
    // An unset altitude is passed on as 0.
    const double altitude = place->altitude().isValid() ? place->altitude().toDouble() : 0.0;
    m_geocoder->reverseGeocodeLocation(coordinate, altitude, [self, place](const QList<Placemark> &placemarks, const Error &) {
        if (!self)
            return;
        // Cleared before the names are copied, so that contextObjectsDidChange does not take the
        // copying for an edit by the user.
        self->m_pendingPlace = nullptr;
        self->m_namingTimer.stop();
        // When the lookup finds nothing or fails without a placemark, the place keeps the name it
        // has.
        if (place->isDeleted() || placemarks.isEmpty())
            return;
        // The answer names the place; its position stays where the user put it (the answer's is
        // the named town's centre, possibly kilometres away).
        const Placemark first = placemarks.first();
        place->copyNamesFromPlacemark(first);
        // Once more after this turn, so values the store derives on the way are settled.
        QTimer::singleShot(0, self, [place, first] {
            // Tested again because the place may have been deleted between the two turns.
            if (!place->isDeleted())
                place->copyNamesFromPlacemark(first);
        });
    });
}

void ZMPlacesListViewController::cancelReverseGeocode()
{
    if (m_geocoder)
        m_geocoder->cancelGeocode();
    m_namingTimer.stop();
    m_pendingPlace = nullptr;
}

// Gives up the lookup once its place is updated or deleted, so that a name typed by the user has
// priority over the geocoder's. Changes reported during a save do not count.
void ZMPlacesListViewController::contextObjectsDidChange(const ObjectsChange &change)
{
    if (!m_pendingPlace || m_isSaving)
        return;
    if (change.updated.contains(m_pendingPlace) || change.deleted.contains(m_pendingPlace))
        cancelReverseGeocode();
}

// ---- Drag and drop ----------------------------------------------------------------------------

bool ZMPlacesListViewController::placesOutlineViewIsItemExpanded(PlaceItem *item)
{
    auto *group = dynamic_cast<PlaceGroup *>(item);
    // Reads the same flag that the view's rememberExpansion writes. Null and places give false.
    return group && !group->collapsedValue();
}

// Filled only while a drag from the outline is running, as the view empties the list when the drag
// ends. Dragged groups are left out and their places are not added in their stead.
QList<Place *> ZMPlacesListViewController::draggedPlaces() const
{
    QList<Place *> places;
    for (PlaceItem *item : m_draggedItems)
        if (auto *place = dynamic_cast<Place *>(item))
            places << place;
    return places;
}

void ZMPlacesListViewController::setDraggedItems(const QList<PlaceItem *> &items) { m_draggedItems = items; }

// The view calls this on every enter, move and drop event before its base class handles the event,
// so handleDrop judges by the source of the current drag.
void ZMPlacesListViewController::setCurrentDropSource(QObject *source)
{
    m_dropSource = source;
    m_dropFromOtherProcess = source == nullptr;
}

// Answers whether a drop is acceptable and, only with `perform` set, carries it out. A row of 0 or
// more means a gap between rows of the parent; a negative row means the drop is on the parent
// itself.
bool ZMPlacesListViewController::handleDrop(const QMimeData *data, Qt::DropAction action, int row, const QModelIndex &parent, bool perform)
{
    if (!data || !m_context)
        return false;
    PlaceItem *target = m_treeController->itemForIndex(parent);
    if (data->hasFormat(Place::PasteboardType) || data->hasFormat(PlaceGroup::PasteboardType)) {
        // Only a reordering drag from this outline is taken.
        const bool reordering = !m_dropFromOtherProcess && m_dropSource == m_outlineView && !m_draggedItems.isEmpty()
                             && action != Qt::CopyAction;
        if (!reordering)
            return false;
        if (target && target->isLeaf())
            return false;
        // Not into a dragged group or anything below it.
        for (const PlaceItem *up = target; up; up = up->parent())
            if (m_draggedItems.contains(const_cast<PlaceItem *>(up)))
                return false;
        if (!perform)
            return true;
        auto *group = dynamic_cast<PlaceGroup *>(target);
        // Dropped on a group, the items become its first children. Dropped on empty space, they go
        // to the end of the top level, position 5 when there are five top-level items.
        const int position = row >= 0 ? row : group ? 0 : int(m_treeController->topLevelItems().size());
        return reorder(group, position);
    }
    if (data->hasFormat(kImageType)) {
        auto *place = dynamic_cast<Place *>(target);
        // Images are accepted only directly on a place, not between rows.
        if (!place || row >= 0 || m_dropFromOtherProcess)
            return false;
        ZMImagesDraggingSource *source = ZMImagesDraggingSource::from(m_dropSource);
        const QList<Image *> images = source ? source->draggedImages() : QList<Image *>();
        if (images.isEmpty())
            return false;
        if (perform)
            Place::applyPlacemark(place, images);
        return true;
    }
    return false;
}

bool ZMPlacesListViewController::reorder(PlaceGroup *group, int position)
{
    QList<PlaceItem *> siblings = m_treeController->childrenOf(group);
    QList<PlaceItem *> moving;
    for (PlaceItem *item : m_draggedItems) {
        // An item below another dragged item travels with it. When a group and a place inside it
        // are both dragged, only the group is moved and the place stays in it.
        bool inside = false;
        for (const PlaceItem *up = item->parent(); up && !inside; up = up->parent())
            inside = m_draggedItems.contains(const_cast<PlaceItem *>(up));
        if (!inside && !item->isDeleted())
            moving << item;
    }
    const QList<PlaceItem *> selected = m_selectedPlaceItems;
    // Holds back rebuilds of the tree while parents and sort indexes are only partly rewritten.
    m_outlineView->setSuspendReload(true);
    int p = std::clamp(position, 0, int(siblings.size()));
    for (PlaceItem *item : moving) {
        if (item->parent() == group && siblings.contains(item)) {
            const int from = int(siblings.indexOf(item));
            // Taking an item out from above the gap shifts the gap up by one. Moving A in A, B, C,
            // D to position 3 lowers p to 2 and gives B, C, A, D, with A in the gap before D as
            // dropped.
            if (from < p)
                --p;
            siblings.move(from, std::clamp(p, 0, int(siblings.size()) - 1));
        } else {
            siblings.insert(std::clamp(p, 0, int(siblings.size())), item);
        }
        // A group takes the whole ordered list at once. The top level has no owning object, so
        // there each item's parent is cleared and its sort index set to its place in the list.
        if (group) {
            group->setChildren(siblings);
        } else {
            for (int i = 0; i < siblings.size(); ++i) {
                if (siblings[i]->parent())
                    siblings[i]->setParent(nullptr);
                // Writes only where the index is unset or differs, so items that keep their place
                // are not changed. Swapping the last two of three items leaves the first
                // untouched.
                if (!siblings[i]->placeSortIndex().isValid() || siblings[i]->placeSortIndexValue() != i)
                    siblings[i]->setPlaceSortIndexValue(i);
            }
        }
        // The next item goes right after this one, which keeps the dragged items in their order.
        ++p;
    }
    // Changes are processed while reloads are still suspended, so the notifications do not rebuild
    // the tree once for each step.
    m_context->processPendingChanges();
    m_outlineView->setSuspendReload(false);
    m_treeController->reload();
    // Selecting needs the reloaded rows. If nothing was moved, the selection from before the drop
    // is restored.
    m_treeController->vk_setSelectedObjects(moving.isEmpty() ? selected : moving);
    ZMPlacesManager::sharedPlacesManager()->save();
    return true;
}
