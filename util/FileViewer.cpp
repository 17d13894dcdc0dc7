/*
 * Turns paths into file URLs and passes them to the file manager over D-Bus, with opening a folder
 * as the fallback. revealFiles() skips paths that don't exist, tries to show the rest and calls
 * openFolder() only when that fails. Both ways out first look for a handler shared by the whole
 * process, which replaces the real call when set.
 */
#include "util/FileViewer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {

// Returned by reference, so that setHandlersForTesting() can replace the stored function.
std::function<bool(const QStringList &)> &showItemsHandler()
{
    static std::function<bool(const QStringList &)> handler;
    return handler;
}

std::function<bool(const QUrl &)> &openFolderHandler()
{
    static std::function<bool(const QUrl &)> handler;
    return handler;
}

bool showItemsOverDBus(const QStringList &uris)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    // ShowItems takes the URIs and a startup ID, so the second string is needed to match its
    // signature.
    call << uris << QString();
    // Blocks the caller for at most 3 seconds; a timeout comes back as an error message, which
    // counts as a failure.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

namespace FileViewer {

bool revealFiles(const QStringList &paths)
{
    QStringList uris;
    QString firstFolder;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (path.isEmpty() || !info.exists())
            continue;
        uris << QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded);
        // The parent folder of the first path that exists, also when that path is itself a folder;
        // with files from several folders, the fallback opens just this one.
        if (firstFolder.isEmpty())
            firstFolder = info.absolutePath();
    }
    if (uris.isEmpty())
        return false;
    const auto &showItems = showItemsHandler();
    if (showItems ? showItems(uris) : showItemsOverDBus(uris))
        return true;
    // Only ever a folder: never hand the file itself to the desktop.
    return openFolder(firstFolder);
}

bool openFolder(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isDir())
        return false;
    const QUrl folder = QUrl::fromLocalFile(info.absoluteFilePath());
    const auto &handler = openFolderHandler();
    return handler ? handler(folder) : QDesktopServices::openUrl(folder);
}

void setHandlersForTesting(std::function<bool(const QStringList &)> showItems,
                           std::function<bool(const QUrl &)> openFolder)
{
    showItemsHandler() = std::move(showItems);
    openFolderHandler() = std::move(openFolder);
}

} // namespace FileViewer
