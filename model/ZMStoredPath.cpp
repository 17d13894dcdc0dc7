/*
 * Converts paths between the "~" form and the absolute one; the photo functions put an image's
 * stored path through the same expansion.
 */
#include "model/ZMStoredPath.h"

#include "model/Image.h"
#include "util/VKPathAdditions.h"

namespace ZMStoredPath {

QString filePath(const QString &storedPath)
{
    return vk_stringByExpandingTildeInPath(storedPath);
}

QString storedPath(const QString &filePath)
{
    return vk_stringByAbbreviatingWithTildeInPath(filePath);
}

// Needs a non-null image, as do the two below.
QString masterFilePath(const Image *image)
{
    return filePath(image->masterPath());
}

QString alternateMasterFilePath(const Image *image)
{
    return filePath(image->alternateMasterPath());
}

QString previewFilePath(const Image *image)
{
    return filePath(image->previewPath());
}

} // namespace ZMStoredPath
