#pragma once
// Paths kept in a project (a photo's files, a photo library's folder) and in the settings and
// files that hold them the same way have the current user's home folder written as "~"
// ("~/Pictures/IMG_1.JPG", "~" alone for the home folder itself). Inside the program every such
// path is the absolute one: these convert where a path is written there or read from there, and
// nowhere else.

#include <QString>

class Image;

namespace ZMStoredPath {

// The absolute path of a stored one: a leading "~" or "~user" expanded. Any other path (an
// absolute one, a relative one, an empty one) comes back as it is.
QString filePath(const QString &storedPath);

// The stored form of a path: the current user's home folder written as "~". A path outside it, a
// relative one and an empty one come back as they are.
QString storedPath(const QString &filePath);

// A photo's files as absolute paths, read from its stored `masterPath`, `alternateMasterPath` and
// `previewPath`: everything that opens, writes, shows in a file manager or links a photo's file
// takes these. Empty when the photo has no such file.
QString masterFilePath(const Image *image);
QString alternateMasterFilePath(const Image *image);
QString previewFilePath(const Image *image);

} // namespace ZMStoredPath
