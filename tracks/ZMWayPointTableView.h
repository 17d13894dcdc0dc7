#pragma once
// The waypoint list's table. It is a ZMWayPointsDraggingSource: while a drag of waypoints that
// started here is under way, draggedWayPoints() names them (the map and the photo inspector read
// them from the drag's source). Its rows are dragged as their waypoints' IDs under
// "com.varnok.Zemlograf.WayPoint.ID", shown as labels of their names.

#include "model/ZMWayPointsDraggingSource.h"
#include "ui/ZMTableView.h"

#include <functional>

class ZMWayPointTableView : public ZMTableView, public ZMWayPointsDraggingSource
{
    Q_OBJECT
public:
    explicit ZMWayPointTableView(QWidget *parent = nullptr);

    QList<WayPoint *> draggedWayPoints() const override { return m_draggedWayPoints; }
    // Edit > Delete while the table has the focus: removeWayPoints, as the delete keys.
    Q_INVOKABLE void delete_(QObject *sender);
    // Delete is enabled as the list's pane says.
    Q_INVOKABLE bool validateUserInterfaceItem(QObject *item);

    // The waypoints at `rows` (nothing unless every row holds one).
    using RowsWayPoints = std::function<QList<WayPoint *>(const QList<int> &rows)>;
    void setRowsWayPoints(RowsWayPoints handler) { m_rowsWayPoints = std::move(handler); }

    // The label a dragged waypoint shows: its name, "Unnamed Waypoint" without one, a name of
    // more than 55 characters cut to its first 50 and "…".
    static QString dragLabelText(const QString &name);
    // The picture of a drag of `wayPoints`: one label per waypoint, one under the other.
    static QPixmap dragPixmap(const QList<WayPoint *> &wayPoints);

protected:
    void startDrag(Qt::DropActions supportedActions) override;

private:
    QList<WayPoint *> m_draggedWayPoints;
    RowsWayPoints m_rowsWayPoints;
};
