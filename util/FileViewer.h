#pragma once
// FileViewer: shows files in the desktop's file manager, selected
// (org.freedesktop.FileManager1.ShowItems over the session bus); where no file manager answers
// that call, opens the folder that holds the first file. A file itself is never opened: a path
// from a project could name a program.

#include <QStringList>

#include <functional>

class QUrl;

namespace FileViewer {

// Reveals `paths` (absolute paths of existing files or folders). Returns false when nothing could
// be shown: no path exists, or neither the file manager nor the folder could be opened.
bool revealFiles(const QStringList &paths);

// Opens the folder at `path` in the file manager without selecting anything in it. False when
// it is not a folder or could not be opened.
bool openFolder(const QString &path);

// Tests replace the two ways out: the D-Bus call (answers whether the file manager took it) and
// the opening of a folder URL. Passing empty functions restores the real ones.
void setHandlersForTesting(std::function<bool(const QStringList &uris)> showItems,
                           std::function<bool(const QUrl &folder)> openFolder);

} // namespace FileViewer
