#pragma once
// What a drag from the media browser carries, for drop targets: whether it holds media-browser
// objects, and the objects (MediaBrowserObject, as QObject pointers, in the drag's order; they
// live as long as the program). Main thread.

#include <QVariantList>

class QMimeData;

bool hasZemlografMediaBrowserObjects(const QMimeData *data);
// The objects; an empty list (QVariantList is never "nil") when the drag carries none.
QVariantList zemlografMediaBrowserObjects(const QMimeData *data);
