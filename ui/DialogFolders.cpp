/*
 * Keeps a start folder per settings key and checks it against the disk each time it is read, so a
 * folder deleted since then gives way to the default one.
 */
#include "ui/DialogFolders.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace {
// A remembered value may be a path or, as older settings store it, a file URL.
QString localPath(const QString &value)
{
    if (value.startsWith(QLatin1String("file:")))
        return QUrl(value).toLocalFile();
    return value;
}
} // namespace

QString DialogFolders::defaultFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return QDir::cleanPath(pictures);
    return QDir::homePath();
}

QString DialogFolders::startFolder(const QString &key)
{
    if (!key.isEmpty()) {
        const QString stored = localPath(UserDefaults::standard()->stringForKey(key));
        const QFileInfo info(stored);
        // isDir() would test a relative value against the working folder, so such a value is
        // refused even where the folder exists.
        if (!stored.isEmpty() && info.isAbsolute() && info.isDir())
            return QDir::cleanPath(info.absoluteFilePath());
    }
    return defaultFolder();
}

void DialogFolders::remember(const QString &key, const QString &path)
{
    // Drops the last component without looking at the disk, so the file need not exist yet:
    // /a/b.kmz stores /a.
    if (!path.isEmpty())
        rememberFolder(key, QFileInfo(path).absolutePath());
}

void DialogFolders::rememberFolder(const QString &key, const QString &folder)
{
    if (key.isEmpty() || folder.isEmpty())
        return;
    // Made absolute before it is stored, since startFolder() refuses relative values.
    UserDefaults::standard()->setValue(key, QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
}

QString DialogFolders::proposedPath(const QString &key, const QString &name)
{
    const QString folder = startFolder(key);
    return name.isEmpty() ? folder : QDir(folder).filePath(name);
}
