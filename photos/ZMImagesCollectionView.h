#pragma once
// ZMImagesCollectionView: the photo grid. A list view in icon mode (static, wrapping, uniform
// cells, batched layout) whose cells come from its ZMImagesCollectionViewLayout and whose items
// one delegate draws (the controller keeps the state of the items on screen).
//
// Beyond the list view it draws a hint 61 points below the top while it has no photos, sends
// Space to quickLookImages and the delete keys to removeImages (up the responder chain, the
// grid as sender), selects by name as plain letters are typed, scrolls with Page Up/Down, Home
// and End without moving the selection, turns a pinch into zoom (0..1), offers a one-point
// header bar for its scroll area, and names the photos of a drag that started in it
// (ZMImagesDraggingSource).
//
// Clicks that hit no part of an item (the background, transparent parts of a picture) hit no
// index, so they reach the grid itself.

#include "model/ZMImagesDraggingSource.h"

#include <QListView>
#include <QPointer>

#include <functional>

#include <QMenu>
class ZMHeaderView;
class ZMImagesCollectionViewLayout;

class ZMImagesCollectionView : public QListView, public ZMImagesDraggingSource
{
    Q_OBJECT
    Q_PROPERTY(double zoomValue READ zoomValue WRITE setZoomValue NOTIFY zoomValueChanged)
public:
    static constexpr int EmptyOverlayTop = 61;

    explicit ZMImagesCollectionView(QWidget *parent = nullptr);
    ~ZMImagesCollectionView() override;

    // The layout (not owned; may be null). The grid's cells follow it.
    ZMImagesCollectionViewLayout *collectionViewLayout() const { return m_layout; }
    void setCollectionViewLayout(ZMImagesCollectionViewLayout *layout);
    // Takes the layout's item size again (after a zoom or cell-mode change); a pending reveal ends.
    void updateGridSize();

    // The layout's zoom value (0 without a layout); setting passes it to the layout unchanged.
    double zoomValue() const;
    void setZoomValue(double value);

    QString emptyOverlayString() const { return m_emptyOverlayString; }
    void setEmptyOverlayString(const QString &text);
    // Where the hint is drawn now (viewport coordinates); empty when it is not drawn.
    QRect emptyOverlayRect() const;

    QList<Image *> draggedImages() const override { return m_draggedImages; }
    void setDraggedImages(const QList<Image *> &images) { m_draggedImages = images; }

    // Made on first request: one point high, as wide as the grid, a top border and no fill.
    ZMHeaderView *headerView();

    // The menu of a right click (the pane's action menu).
    void setMenu(QMenu *menu) { m_menu = menu; }
    QMenu *menu() const { return m_menu; }

    // Narrows hits to what an item draws: the controller answers whether a viewport point hits
    // the item at an index.
    using HitFilter = std::function<bool(const QModelIndex &index, const QPoint &viewportPoint)>;
    void setHitFilter(HitFilter filter) { m_hitFilter = std::move(filter); }
    QModelIndex indexAt(const QPoint &point) const override;

    // The drag from the grid: the controller makes it (nullptr: no drag).
    using DragStarter = std::function<void(Qt::DropActions actions)>;
    void setDragStarter(DragStarter starter) { m_dragStarter = std::move(starter); }

    // A left press at a viewport point on an index; true when the handler took it (a flag button).
    using PressHandler = std::function<bool(const QModelIndex &index, const QPoint &viewportPoint)>;
    void setPressHandler(PressHandler handler) { m_pressHandler = std::move(handler); }

    void scrollToBeginningOfDocument();
    void scrollToEndOfDocument();

    // Scrolls `index` to the top, now if it is laid out, else as soon as its batch is; the whole
    // item, picture and lines, comes into view when the grid is at least one item tall. The reveal
    // is repeated as the items are laid out anew while the grid itself keeps its size (the width
    // changes as the scroll bar comes or goes), until the user scrolls, clicks, types or zooms,
    // the grid is resized, the item size changes, photos come or go, or another index is revealed.
    // From then on the grid keeps its place.
    void revealIndex(const QModelIndex &index);
    void doItemsLayout() override;
    // The scroll range goes on to the bottom of what the last row draws (the name's second line of
    // a plain item reaches below its cell).
    void updateGeometries() override;

signals:
    void zoomValueChanged(double value);
    // The pointer moved over another index (invalid: none) or left the grid.
    void hoveredIndexChanged(const QModelIndex &index);
    // The visible part moved (scrolling, a new size).
    void viewportScrolled();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void scrollContentsBy(int dx, int dy) override;
    void timerEvent(QTimerEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;

private:
    void setHoveredIndex(const QModelIndex &index);
    void applyGridSize();
    void revealPendingIndex();
    void endReveal();
    void extendScrollRangeToLastRow();

    ZMImagesCollectionViewLayout *m_layout = nullptr;
    QString m_emptyOverlayString;
    QList<Image *> m_draggedImages;
    QPointer<ZMHeaderView> m_headerView;
    QPointer<QMenu> m_menu;
    HitFilter m_hitFilter;
    DragStarter m_dragStarter;
    PressHandler m_pressHandler;
    QPersistentModelIndex m_hovered;
    QPersistentModelIndex m_reveal;
    // The grid's own size when the pending reveal first scrolled (invalid before).
    QSize m_revealedAtSize;
    bool m_revealing = false;
};
