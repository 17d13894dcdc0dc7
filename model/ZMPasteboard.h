#pragma once
// Pasteboard forms of store objects: the object-identifier types
// ("com.varnok.Zemlograf.Image.ID", ".WayPoint.ID", ".Place.ID", ".PlaceGroup.ID") carry the
// absolute text of the object's ID URI. On Linux the pasteboard is QMimeData and the type is the
// MIME type; the value is stored as UTF-8 text.

#include <QString>
#include <QStringList>
#include <QVariant>

class ManagedObject;
class ManagedObjectContext;
class QMimeData;

// The object-ID text of `object` for the pasteboard.
QString zm_objectIDPasteboardString(const ManagedObject *object);

// Writes the ID texts of `objects` under `type` (one object: its text; several: one per line).
void zm_writeObjectIDs(QMimeData *data, const QString &type, const QList<const ManagedObject *> &objects);

// The objects of `context` named by the ID texts under `type` (unknown IDs are skipped).
QList<ManagedObject *> zm_readObjectIDs(const QMimeData *data, const QString &type, ManagedObjectContext *context);
