#pragma once
// Content types of files, as MIME types (QMimeDatabase: the file's name and, where the name does
// not decide, its content).

#include <QMimeType>
#include <QString>

// The content type of the file at `path` ("~" expanded); an invalid QMimeType for an empty or
// missing path. A folder is "inode/directory".
QMimeType vk_UTTypeForFileAtPath(const QString &path);

// Whether `type` is `parent` or inherits from it ("image/jpeg" conforms to "image/jpeg");
// the parent "image/*", "video/*", "audio/*" or "text/*" stands for the whole family.
bool vk_typeConformsTo(const QMimeType &type, const QString &parent);
bool vk_isImageType(const QMimeType &type);
bool vk_isMovieType(const QMimeType &type);
