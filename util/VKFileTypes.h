#pragma once
// Content types of files, as MIME types (QMimeDatabase: the file's name and, where the name does
// not decide, its content).

#include "platform/Error.h"

#include <QMimeType>
#include <QString>
#include <QStringList>

#include <optional>

// The content type of the file at `path` ("~" expanded); an invalid QMimeType for an empty or
// missing path. A folder is "inode/directory".
QMimeType vk_UTTypeForFileAtPath(const QString &path);

// Whether `type` is `parent` or inherits from it ("image/jpeg" conforms to "image/jpeg");
// the parent "image/*", "video/*", "audio/*" or "text/*" stands for the whole family.
bool vk_typeConformsTo(const QMimeType &type, const QString &parent);
bool vk_isImageType(const QMimeType &type);
bool vk_isMovieType(const QMimeType &type);

// The entries of `folder` (every level when `deep`, else the first) whose type conforms to one of
// `types` (see vk_typeConformsTo), as full paths or relative to the folder, in listing order.
// Nothing (and an error) when the folder cannot be listed.
std::optional<QStringList> vk_directoryContentsAtPath(const QString &folder, const QStringList &types,
                                                      bool deep, bool fullPath, Error *error = nullptr);
