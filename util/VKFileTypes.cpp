#include "util/VKFileTypes.h"

#include "util/VKPathAdditions.h"

#include <QFileInfo>
#include <QMimeDatabase>

QMimeType vk_UTTypeForFileAtPath(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QString standard = vk_stringByStandardizingPath(path);
    const QFileInfo info(standard);
    if (!info.exists())
        return {};
    return QMimeDatabase().mimeTypeForFile(info);
}

bool vk_typeConformsTo(const QMimeType &type, const QString &parent)
{
    if (!type.isValid() || parent.isEmpty())
        return false;
    if (parent.endsWith(QLatin1String("/*"))) {
        const QString family = parent.left(parent.size() - 1); // "image/"
        if (type.name().startsWith(family))
            return true;
        const QStringList ancestors = type.allAncestors();
        return std::any_of(ancestors.begin(), ancestors.end(),
                           [&family](const QString &a) { return a.startsWith(family); });
    }
    return type.inherits(parent);
}

bool vk_isImageType(const QMimeType &type)
{
    return vk_typeConformsTo(type, QStringLiteral("image/*"));
}

bool vk_isMovieType(const QMimeType &type)
{
    return vk_typeConformsTo(type, QStringLiteral("video/*"));
}
