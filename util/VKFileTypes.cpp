/*
 * Finds MIME types of files, tests them against a type or a whole family, and lists the entries of
 * a folder that pass that test. The folder listing and the image and movie checks share
 * vk_typeConformsTo, so they follow the same matching rule.
 */
#include "util/VKFileTypes.h"

#include "util/VKPathAdditions.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QMimeDatabase>

QMimeType vk_UTTypeForFileAtPath(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QString standard = vk_stringByStandardizingPath(path);
    const QFileInfo info(standard);
    // The database can name a type from the file name alone, so a missing file has to be ruled out
    // first.
    if (!info.exists())
        return {};
    return QMimeDatabase().mimeTypeForFile(info);
}

bool vk_typeConformsTo(const QMimeType &type, const QString &parent)
{
    if (!type.isValid() || parent.isEmpty())
        return false;
    if (parent.endsWith(QLatin1String("/*"))) {
        // The slash is kept, so the prefix matches the complete family name and not a longer one
        // that begins alike.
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

std::optional<QStringList> vk_directoryContentsAtPath(const QString &folder, const QStringList &types,
                                                      bool deep, bool fullPath, Error *error)
{
    const QFileInfo info(folder);
    // A folder needs the execute permission as well, to reach the entries whose names it lists.
    if (!info.isDir() || !info.isReadable() || !info.isExecutable()) {
        // The code is 257 when the path exists but is no listable folder, 260 when nothing is
        // there.
        Error e(QStringLiteral("NSCocoaErrorDomain"), info.exists() ? 257 : 260,
                QCoreApplication::translate("VKFileTypes", "The folder “%1” cannot be listed.").arg(folder));
        e.setUserInfoValue(Error::FilePathKey, folder);
        Error::set(error, e);
        return std::nullopt;
    }
    const QString base = info.absoluteFilePath();
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    deep ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    QMimeDatabase database;
    QStringList result;
    while (it.hasNext()) {
        const QString path = it.next();
        const QMimeType type = database.mimeTypeForFile(it.fileInfo());
        // With no types given nothing matches, and the result is an empty list, not nullopt.
        if (std::any_of(types.begin(), types.end(), [&type](const QString &t) { return vk_typeConformsTo(type, t); }))
            result.append(fullPath ? path : path.mid(base.size() + 1));
    }
    return result;
}
