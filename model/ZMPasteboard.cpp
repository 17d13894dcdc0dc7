/*
 * Turns store objects into lines of ID text in mime data and finds the objects again through a
 * context. Writing puts one ID URI on each line under the caller's type; reading splits that text,
 * resolves each line to an ID and asks the context for the object.
 */
#include "model/ZMPasteboard.h"

#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/PersistentStoreCoordinator.h"

#include <QMimeData>

QString zm_objectIDPasteboardString(const ManagedObject *object)
{
    return object ? object->objectID().uriString() : QString();
}

void zm_writeObjectIDs(QMimeData *data, const QString &type, const QList<const ManagedObject *> &objects)
{
    if (!data)
        return;
    QStringList lines;
    for (const ManagedObject *o : objects)
        if (o)
            lines << zm_objectIDPasteboardString(o);
    data->setData(type, lines.join(QLatin1Char('\n')).toUtf8());
}

QList<ManagedObject *> zm_readObjectIDs(const QMimeData *data, const QString &type, ManagedObjectContext *context)
{
    QList<ManagedObject *> objects;
    if (!data || !context || !data->hasFormat(type))
        return objects;
    PersistentStoreCoordinator *coordinator = context->persistentStoreCoordinator();
    const QStringList lines = QString::fromUtf8(data->data(type)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        ManagedObjectID id;
        // Without a coordinator the ID stays null, and the line goes on to the search of the
        // inserted objects.
        if (coordinator)
            id = coordinator->managedObjectIDForURIRepresentation(QUrl(line.trimmed()));
        if (id.isNull()) {
            // Objects not saved yet have temporary IDs, which only their own context knows.
            for (ManagedObject *o : context->insertedObjects())
                if (o->objectID().uriString() == line.trimmed())
                    id = o->objectID();
        }
        // A line that leads to no ID is dropped; a repeated line gives its object again.
        if (id.isNull())
            continue;
        if (ManagedObject *o = context->existingObjectWithID(id))
            objects << o;
    }
    return objects;
}
