#pragma once
// ZMMapContainerView: the view that holds the map provider's view inside the map pane, and the
// drop target for photos ("com.varnok.Zemlograf.Image.ID") and waypoints
// ("com.varnok.Zemlograf.WayPoint.ID") dragged from a list of the same window. The dragged objects
// come from the drag's source (ZMImagesDraggingSource or ZMWayPointsDraggingSource), never from the
// mime data, which only tells the kind. A drag from another window, from a source that is no such
// list, or with nothing in it is refused.
//
// The drag's own picture and cursor belong to its source, so while a drag that may drop is over
// the map, the container draws the drop point: cross-hairs for photos, a pointing mark for
// waypoints.

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QWidget>

class Image;
class QMimeData;
class WayPoint;
class ZMMapContainerView;

class ZMMapContainerViewDelegate
{
public:
    virtual ~ZMMapContainerViewDelegate() = default;
    // The drop point is in window coordinates. True when the drop was taken.
    virtual bool imagesWereDropped(ZMMapContainerView *container, const QPointF &windowPoint, const QList<Image *> &images) = 0;
    virtual bool wayPointsWereDropped(ZMMapContainerView *container, const QPointF &windowPoint,
                                      const QList<WayPoint *> &wayPoints) = 0;
};

class ZMMapContainerView : public QWidget
{
    Q_OBJECT
public:
    enum class DropKind { None, Images, WayPoints };

    explicit ZMMapContainerView(QWidget *parent = nullptr);
    ~ZMMapContainerView() override;

    ZMMapContainerViewDelegate *delegate() const { return m_delegate; }
    void setDelegate(ZMMapContainerViewDelegate *delegate) { m_delegate = delegate; }

    // What a drag of `data` from `source` would drop here (None: refused).
    DropKind dropKind(const QMimeData *data, QObject *source) const;
    // The steps of a drag over the container (`position` in container coordinates), as its drag
    // events run them with the event's source: entering or moving answers whether the drag may
    // drop (and shows the mark), leaving hides the mark, dropping answers whether it was taken.
    bool dragOver(const QMimeData *data, QObject *source, const QPointF &position);
    void dragLeft();
    bool drop(const QMimeData *data, QObject *source, const QPointF &position);
    // The drop mark shown now (None: no drag over the map) and where (container coordinates).
    DropKind shownMark() const { return m_mark; }
    QPointF markPosition() const { return m_markPosition; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    void showMark(DropKind kind, const QPointF &position);
    void hideMark();

    ZMMapContainerViewDelegate *m_delegate = nullptr;
    QWidget *m_overlay = nullptr;
    DropKind m_mark = DropKind::None;
    QPointF m_markPosition;
};
