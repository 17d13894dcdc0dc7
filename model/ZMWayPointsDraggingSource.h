#pragma once
// A view that waypoints are dragged from. Drop targets read the dragged waypoints from the drag's
// source (QDropEvent::source(), cast to this interface), never from the mime data, which only carries
// "com.varnok.Zemlograf.WayPoint.ID". Adopted by the waypoint table.

#include <QList>
#include <QObject>

class WayPoint;

class ZMWayPointsDraggingSource
{
public:
    virtual ~ZMWayPointsDraggingSource() = default;
    // The waypoints of the drag that started in this view and is still under way; empty otherwise.
    virtual QList<WayPoint *> draggedWayPoints() const = 0;

    static ZMWayPointsDraggingSource *from(QObject *dragSource)
    {
        return dynamic_cast<ZMWayPointsDraggingSource *>(dragSource);
    }
};
