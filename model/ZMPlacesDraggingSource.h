#pragma once
// A view that saved places are dragged from. Drop targets read the dragged places from the drag's
// source (QDropEvent::source(), cast to this interface), never from the mime data, which only carries
// "com.varnok.Zemlograf.Place.ID". Adopted by the places list; groups are never among the places.

#include <QList>
#include <QObject>

class Place;

class ZMPlacesDraggingSource
{
public:
    virtual ~ZMPlacesDraggingSource() = default;
    // The places of the drag that started in this view and is still under way; empty otherwise.
    virtual QList<Place *> draggedPlaces() const = 0;

    static ZMPlacesDraggingSource *from(QObject *dragSource)
    {
        return dynamic_cast<ZMPlacesDraggingSource *>(dragSource);
    }
};
