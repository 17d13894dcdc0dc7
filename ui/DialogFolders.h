#pragma once
// The folder an open or save dialog starts in, kept per kind of file.
//
// Each kind has a user-defaults key holding the folder last chosen for it ("imagesPath",
// "projectsPath", "exportPath_kmz", ...). A dialog starts there while that folder still exists;
// otherwise in the user's Pictures folder (XDG), or the home folder when there is none. Never in
// the program's working folder, which a dialog without a start folder would show.

#include <QString>

class DialogFolders
{
public:
    // The folder to start a dialog for `key` in (an existing folder, absolute).
    static QString startFolder(const QString &key);
    // The user's Pictures folder when it exists, else the home folder.
    static QString defaultFolder();
    // Remembers the folder holding the chosen `path` (a file, or a folder to be written) for `key`.
    static void remember(const QString &key, const QString &path);
    // Remembers the chosen `folder` itself for `key` (dialogs that choose a folder).
    static void rememberFolder(const QString &key, const QString &folder);
    // `name` inside the start folder of `key`: the proposed path of a save dialog.
    static QString proposedPath(const QString &key, const QString &name);
};
