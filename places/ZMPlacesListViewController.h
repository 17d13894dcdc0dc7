#pragma once
// ZMPlacesListViewController: the left side of the places window: the outline of groups and places
// with the buttons that add a place or a group, duplicate a place and remove the selection. It
// inserts new items where the selection says (after the selected place, at the top of the selected
// group, else at the end), creates places for other parts of the program (from coordinates,
// placemarks and photos), names a place made from bare coordinates with the geocoder (given up
// after 5 s, or when the place is edited or deleted first), and takes drops: places and groups
// dragged inside the outline are reordered or moved into a group (one undo step); photos dragged
// from a project onto a place take the place's values.
//
// Actions (responder chain; each validated by validateUserInterfaceItem through the item's
// "action" property): addPlace, addPlaceGroup, duplicate, removePlaceItem.

#include "places/ZMPlacesListOutlineView.h"
#include "ui/ZMViewController.h"

#include <QList>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <limits>

class Image;
class ManagedObjectContext;
class Placemark;
class PlaceGroup;
class PlaceItem;
class QMimeData;
class QToolButton;
class WayPoint;
class Geocoder;
class ZMPlacesTreeController;
struct ObjectsChange;

class ZMPlacesListViewController : public ZMViewController, public ZMPlacesListOutlineViewDelegate
{
    Q_OBJECT
public:
    static constexpr int NamingTimeoutMs = 5000;
    static constexpr qsizetype AtEnd = std::numeric_limits<qsizetype>::max();

    explicit ZMPlacesListViewController(QWidget *parent = nullptr);
    ~ZMPlacesListViewController() override;

    ZMPlacesListOutlineView *outlineView() const { return m_outlineView; }
    ZMPlacesTreeController *treeController() const { return m_treeController; }

    QList<PlaceItem *> selectedPlaceItems() const { return m_selectedPlaceItems; }
    QList<Place *> selectedPlaces() const { return m_selectedPlaces; }
    QList<PlaceItem *> topLevelPlaceItems() const;

    Q_INVOKABLE void addPlace(QObject *sender = nullptr);
    Q_INVOKABLE void addPlaceGroup(QObject *sender = nullptr);
    Q_INVOKABLE void duplicate(QObject *sender = nullptr);
    Q_INVOKABLE void removePlaceItem(QObject *sender = nullptr);
    Q_INVOKABLE bool validateUserInterfaceItem(QObject *item);
    // Whether the action (by name) may run now.
    bool validateAction(const QByteArray &action) const;

    // Inserts what `block` makes (given the context and the items selected before) into `group` at
    // `targetIndex`; with AtEnd and no group the place follows the selection (see above). The new
    // item is selected and its name put into editing.
    PlaceItem *addPlaceItemWithBlock(const std::function<PlaceItem *(ManagedObjectContext *, const QList<PlaceItem *> &)> &block,
                                     PlaceGroup *group = nullptr, qsizetype targetIndex = AtEnd);

    // New places for other parts of the program (inserted as addPlace does).
    Place *createPlaceWithLatitude(double latitude, double longitude);
    Place *createPlaceFromPlacemark(const Placemark &placemark);
    Place *createPlaceFromPlacemark(const WayPoint *wayPoint);
    Place *createPlaceFromPlacemark(const Place *place);
    Place *createPlaceFromImage(const Image *image);

    // Names `place` from its position with the geocoder (nothing without a valid position).
    void reverseGeocode(Place *place);
    void cancelReverseGeocode();
    bool isNaming() const { return m_pendingPlace != nullptr; }

    // Starts editing the name of the selected row.
    void editSelected();

    // ZMPlacesListOutlineViewDelegate
    bool placesOutlineViewIsItemExpanded(PlaceItem *item) override;
    QList<Place *> draggedPlaces() const override;
    void setDraggedItems(const QList<PlaceItem *> &items) override;
    void setCurrentDropSource(QObject *source) override;

    // The drop rules (also used by the tree controller): `row` -1 means onto `parent`.
    bool handleDrop(const QMimeData *data, Qt::DropAction action, int row, const QModelIndex &parent, bool perform);

signals:
    void selectedPlaceItemsChanged();

protected:
    void loadView() override;
    void showEvent(QShowEvent *event) override;

private:
    void updateSelection();
    void updateButtons();
    bool reorder(PlaceGroup *group, int position);
    void contextObjectsDidChange(const ObjectsChange &change);
    template <class Fill> Place *createPlace(Fill fill);

    ManagedObjectContext *m_context = nullptr;
    ZMPlacesListOutlineView *m_outlineView = nullptr;
    ZMPlacesTreeController *m_treeController = nullptr;
    QToolButton *m_addPlaceButton = nullptr;
    QToolButton *m_addGroupButton = nullptr;
    QToolButton *m_duplicateButton = nullptr;
    QToolButton *m_removeButton = nullptr;
    QList<PlaceItem *> m_selectedPlaceItems;
    QList<Place *> m_selectedPlaces;
    QList<PlaceItem *> m_draggedItems;
    QPointer<QObject> m_dropSource;
    bool m_dropFromOtherProcess = false;
    Geocoder *m_geocoder = nullptr;
    QTimer m_namingTimer;
    Place *m_pendingPlace = nullptr;
    bool m_isSaving = false;
    bool m_selectFirstPending = false;
};
