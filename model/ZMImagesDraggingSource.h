#pragma once
// A view that photos are dragged from. A drop target in this program reads the dragged photos from
// the drag's source (QDropEvent::source(), cast to this interface), never from the mime data: the
// mime data only carries "com.varnok.Zemlograf.Image.ID" so that a target can tell the kind of drag.
// Adopted by the photo table and the photo grid.

#include <QList>
#include <QObject>

class Image;

class ZMImagesDraggingSource
{
public:
    virtual ~ZMImagesDraggingSource() = default;
    // The photos of the drag that started in this view and is still under way; empty otherwise.
    virtual QList<Image *> draggedImages() const = 0;

    // The source of a drag as this interface, or nullptr when it is not one.
    static ZMImagesDraggingSource *from(QObject *dragSource)
    {
        return dynamic_cast<ZMImagesDraggingSource *>(dragSource);
    }
};
