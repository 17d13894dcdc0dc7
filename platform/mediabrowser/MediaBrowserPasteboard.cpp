/*
 * Turns media browser objects into mime data and back. writeObjects packs the fields of each
 * non-null object into a map, serialises the maps as one list, and adds the local files as plain
 * URLs beside it. readObjects goes the other way, replacing or skipping values it cannot use. Both
 * sides share the map keys, so a key changed in one has to change in the other. The resolver is
 * shared state: until setAssetResolver has installed one, readObjects gives photo objects no
 * asset.
 */
#include "platform/mediabrowser/MediaBrowserPasteboard.h"

#include "platform/PropertyList.h"
#include "platform/mediabrowser/MediaBrowserObject.h"

#include <QMimeData>
#include <QUrl>

namespace {

// A static inside the function is built on first use, so the resolver can be set at any point of
// program start.
MediaBrowserPasteboard::AssetResolver &resolver()
{
    static MediaBrowserPasteboard::AssetResolver r;
    return r;
}

int kindNumber(MediaBrowserObject::Kind kind) { return int(kind); }

// Numbers outside the listed kinds become Other, so a list with an unknown kind still yields a
// usable object.
MediaBrowserObject::Kind kindOf(int number)
{
    switch (number) {
    case int(MediaBrowserObject::Kind::PhotosAsset):
        return MediaBrowserObject::Kind::PhotosAsset;
    case int(MediaBrowserObject::Kind::LightroomImage):
        return MediaBrowserObject::Kind::LightroomImage;
    case int(MediaBrowserObject::Kind::File):
        return MediaBrowserObject::Kind::File;
    default:
        return MediaBrowserObject::Kind::Other;
    }
}

} // namespace

namespace MediaBrowserPasteboard {

void setAssetResolver(AssetResolver r) { resolver() = std::move(r); }

void writeObjects(QMimeData *data, const QList<MediaBrowserObject *> &objects)
{
    QVariantList list;
    QList<QUrl> urls;
    for (const MediaBrowserObject *object : objects) {
        if (!object)
            continue;
        QVariantMap entry{{QStringLiteral("kind"), kindNumber(object->kind())},
                          {QStringLiteral("identifier"), object->zemlografIdentifer()},
                          {QStringLiteral("name"), object->zemlografName()},
                          {QStringLiteral("mediaType"), object->zemlografMediaType()},
                          {QStringLiteral("url"), object->zemlografURL().toString()},
                          {QStringLiteral("previewURL"), object->zemlografPreviewURL().toString()}};
        Error error;
        const QVariant metadata = PropertyList::normalized(object->varnokMetadata(), &error);
        // Metadata that cannot be normalised is left out of its entry; the object itself is still
        // written.
        if (!error && !object->varnokMetadata().isEmpty())
            entry.insert(QStringLiteral("metadata"), metadata);
        list << entry;
        // Remote URLs stay in the property list only; the plain URL list is for files on this
        // machine.
        if (object->zemlografURL().isLocalFile())
            urls << object->zemlografURL();
    }
    Error error;
    const QByteArray bytes = PropertyList::write(list, PropertyListFormat::Binary, &error);
    if (!error)
        data->setData(MimeType, bytes);
    if (!urls.isEmpty())
        data->setUrls(urls);
}

QList<MediaBrowserObject *> readObjects(const QMimeData *data, QObject *owner, bool *present)
{
    QList<MediaBrowserObject *> objects;
    if (present)
        *present = false;
    if (!data || !data->hasFormat(MimeType))
        return objects;
    Error error;
    const QVariant value = PropertyList::read(data->data(MimeType), &error);
    if (error || value.typeId() != QMetaType::QVariantList)
        return objects;
    for (const QVariant &item : value.toList()) {
        const QVariantMap entry = item.toMap();
        const QString identifier = entry.value(QStringLiteral("identifier")).toString();
        // An entry that is not a map turns into an empty one and is skipped here too.
        if (identifier.isEmpty())
            continue;
        const MediaBrowserObject::Kind kind = kindOf(entry.value(QStringLiteral("kind")).toInt());
        const int mediaType = entry.value(QStringLiteral("mediaType")).toInt();
        // Media types outside 1 to 3 become 0: 2 stays 2, 7 turns into 0.
        auto *object = new MediaBrowserObject(kind, identifier, entry.value(QStringLiteral("name")).toString(),
                                              mediaType >= 1 && mediaType <= 3 ? mediaType : 0,
                                              QUrl(entry.value(QStringLiteral("url")).toString()), owner);
        object->setPreviewURL(QUrl(entry.value(QStringLiteral("previewURL")).toString()));
        object->setMetadata(entry.value(QStringLiteral("metadata")).toMap());
        if (kind == MediaBrowserObject::Kind::PhotosAsset && resolver())
            object->setAsset(resolver()(identifier));
        objects << object;
    }
    // Stays false when the list was readable but had no entry with an identifier.
    if (present)
        *present = !objects.isEmpty();
    return objects;
}

} // namespace MediaBrowserPasteboard
