/*
 * Turns the data of a media-browser drag into objects for drop targets, or just tells whether it
 * holds some.
 */
#include "import/MediaBrowserPasteboardReaders.h"

#include "platform/mediabrowser/MediaBrowserObject.h"
#include "platform/mediabrowser/MediaBrowserPasteboard.h"

#include <QCoreApplication>
#include <QMimeData>

bool hasZemlografMediaBrowserObjects(const QMimeData *data)
{
    if (!data || !data->hasFormat(MediaBrowserPasteboard::MimeType))
        return false;
    // Owns the objects that are read merely to learn the answer, so they are deleted when the
    // function returns.
    QObject scratch;
    bool present = false;
    MediaBrowserPasteboard::readObjects(data, &scratch, &present);
    return present;
}

QVariantList zemlografMediaBrowserObjects(const QMimeData *data)
{
    QVariantList objects;
    // The import reads them after the drop is over: they belong to the application.
    for (MediaBrowserObject *object : MediaBrowserPasteboard::readObjects(data, QCoreApplication::instance()))
        objects << QVariant::fromValue<QObject *>(object);
    return objects;
}
