#pragma once
// ZMPlacesListOutlineView: the outline of the places window. It keeps each group's expansion in
// the group (`collapsed`), shows it again after every whole reload, and is the source of drags of
// places: drop targets elsewhere ask it for the dragged places (ZMPlacesDraggingSource). A drag
// out never deletes anything, whatever the target does with it.

#include "model/ZMPlacesDraggingSource.h"

#include <QTreeView>

class PlaceItem;
class ZMPlacesTreeController;

// What the outline asks of its owner.
class ZMPlacesListOutlineViewDelegate
{
public:
    virtual ~ZMPlacesListOutlineViewDelegate() = default;
    // Whether the group's row should be expanded.
    virtual bool placesOutlineViewIsItemExpanded(PlaceItem *item) = 0;
    // The places of the drag under way from the outline (none otherwise).
    virtual QList<Place *> draggedPlaces() const = 0;
    // A drag from the outline starts (the dragged items) or ends (empty).
    virtual void setDraggedItems(const QList<PlaceItem *> &items) = 0;
    // The source of the drag now over the outline (nullptr from another program).
    virtual void setCurrentDropSource(QObject *source) = 0;
};

class ZMPlacesListOutlineView : public QTreeView, public ZMPlacesDraggingSource
{
    Q_OBJECT
public:
    explicit ZMPlacesListOutlineView(QWidget *parent = nullptr);

    void setOutlineDelegate(ZMPlacesListOutlineViewDelegate *delegate) { m_delegate = delegate; }
    ZMPlacesListOutlineViewDelegate *outlineDelegate() const { return m_delegate; }
    void setTreeController(ZMPlacesTreeController *controller);
    ZMPlacesTreeController *treeController() const { return m_treeController; }

    // While suspended, the tree is not rebuilt; resuming rebuilds once when a rebuild was asked for.
    void setSuspendReload(bool suspend);
    bool suspendReload() const { return m_suspendReload; }

    // Expands and collapses every group as its `collapsed` flag says.
    void applyExpansionState();

    QList<Place *> draggedPlaces() const override;
    // Whether a row's name is being edited.
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void rememberExpansion(const QModelIndex &index, bool expanded);

    ZMPlacesListOutlineViewDelegate *m_delegate = nullptr;
    ZMPlacesTreeController *m_treeController = nullptr;
    bool m_suspendReload = false;
    bool m_applyingExpansion = false;
};
