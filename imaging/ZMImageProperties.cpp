/*
 * Turns a photo file's path into a property dictionary and that dictionary into an Image. The base
 * dictionary comes from the path, the metadata read from the file is laid over a copy of it, and
 * the last step looks up the two identifiers before it inserts a new photo. Nothing is kept
 * between calls: the dictionary carries the data from step to step, so its keys must stay the same
 * in all three.
 */
#include "imaging/ZMImageProperties.h"

#include "imaging/ZMImageFiles.h"
#include "model/Image.h"
#include "platform/Error.h"
#include "platform/store/ManagedObjectContext.h"
#include "model/ZMStoredPath.h"
#include "util/VKPathAdditions.h"

QVariantMap ZMImageProperties::propertiesWithPath(const QString &path)
{
    const int mediaType = vk_mediaType(path);
    // The dictionary holds the paths as the project stores them.
    const QString stored = ZMStoredPath::storedPath(vk_stringByStandardizingPath(path));
    // For a stored path "~/a/b.jpg" the identifier, preview and master entries are that text and
    // "name" is "b.jpg"; only "sourceDictionary" keeps the caller's own spelling.
    return {
        {QStringLiteral("sourceIdentifier"), QStringLiteral("/")},
        {QStringLiteral("imageIdentifier"), stored},
        {QStringLiteral("mediaType"), qint64(mediaType)},
        {QStringLiteral("previewPath"), stored},
        {QStringLiteral("masterPath"), stored},
        {QStringLiteral("name"), stored.section(QLatin1Char('/'), -1)},
        {QStringLiteral("sourceDictionary"),
         QVariantMap{{QStringLiteral("origin"), QStringLiteral("File")}, {QStringLiteral("path"), path}}},
    };
}

std::optional<QVariantMap> ZMImageProperties::loadPropertiesFromFile(const QVariantMap &properties,
                                                                                    QVariantMap *cameraSetupInfo,
                                                                                    QVariantMap *error,
                                                                                    ZMImageReadReport *report)
{
    QString path = properties.value(QStringLiteral("masterPath")).toString();
    if (path.isEmpty())
        path = properties.value(QStringLiteral("previewPath")).toString();
    const std::optional<QVariantMap> metadata =
        ZMImageUtilities::propertiesWithPath(ZMStoredPath::filePath(path), cameraSetupInfo, error, report);
    if (!metadata)
        return std::nullopt;
    QVariantMap merged = properties;
    // Metadata wins where both have a key; base entries that the metadata does not mention stay as
    // they were.
    for (auto it = metadata->constBegin(); it != metadata->constEnd(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

Image *ZMImageProperties::createImageWithProperties(const QVariantMap &properties, ManagedObjectContext *context,
                                                    Error *error, bool *found)
{
    // Cleared first, so that every early return below leaves it false.
    if (found)
        *found = false;
    if (!properties.contains(QStringLiteral("previewPath")) || !context)
        return nullptr;
    Error lookupError;
    if (Image *image = Image::fetchImageWithSource(properties.value(QStringLiteral("sourceIdentifier")).toString(),
                                                   properties.value(QStringLiteral("imageIdentifier")).toString(), context, &lookupError)) {
        if (found)
            *found = true;
        return image;
    }
    // A null image means either no such photo or a failed lookup. Only the error tells them apart,
    // and inserting after a failure could duplicate a photo already in the project.
    if (lookupError) {
        Error::set(error, lookupError);
        return nullptr;
    }
    Image *image = context->insert<Image>();
    image->loadImageProperties(properties);
    return image;
}
