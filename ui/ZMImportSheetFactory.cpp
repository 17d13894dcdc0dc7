/*
 * Installs and makes the two import pages through ZMFeatureSheetFactory, and reports what an
 * import left aside. No maker is kept here: the maker functions pass an action key, and the other
 * factory's table holds the entry. The reports come in two steps: filesNotTaken and
 * foldersWithNothingTaken only look at paths and the disk, and the matching register functions
 * turn their result into one error on the sheet.
 */
#include "ui/ZMImportSheetFactory.h"

#include "imaging/ZMImageFiles.h"
#include "model/TrackLog.h"
#include "ui/ZMFeatureSheetFactory.h"
#include "ui/ZMSheetController.h"
#include "ui/ZMSheetViewController.h"
#include "util/Formatter.h"
#include "util/VKPathAdditions.h"
#include "util/ZMQuotedNames.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMultiHash>

#include <algorithm>

#include <sys/stat.h>

namespace {

// The master pane's commands that begin the two sheets: their keys in the window's table.
const QByteArray kImageImportAction = "imageImportAction";
const QByteArray kTrackImportAction = "trackImportAction";

// The window's table expects makers that take a project window, so the given one is wrapped in a
// lambda that ignores it. An empty maker is passed on as empty: wrapped, it would look installed
// and throw when called.
void setMaker(const QByteArray &action, ZMImportSheetFactory::SheetMaker maker)
{
    ZMFeatureSheetFactory::SheetMaker windowMaker;
    if (maker)
        windowMaker = [maker = std::move(maker)](ZMProjectWindow *) { return maker(); };
    ZMFeatureSheetFactory::setSheetMaker(action, std::move(windowMaker));
}

// The result looks the maker up by its key when it is called, not now. It can pass a null window
// because makers installed through setMaker ignore that argument. An empty result makes
// makeCheckedPage answer nullptr.
ZMImportSheetFactory::SheetMaker maker(const QByteArray &action)
{
    if (!ZMFeatureSheetFactory::hasSheetMaker(action))
        return {};
    return [action] { return ZMFeatureSheetFactory::makeSheet(action, nullptr); };
}

} // namespace

// makeCheckedPage passes true for a null page, so a maker that made nothing is not treated as one
// whose page lacks the interface.
ZMSheetViewController *ZMImportSheetFactory::keepPageIf(ZMSheetViewController *page, bool hasInterface)
{
    return ZMFeatureSheetFactory::keepPageIf(page, hasInterface);
}

void ZMImportSheetFactory::setImageImportSheetMaker(SheetMaker maker) { setMaker(kImageImportAction, std::move(maker)); }
void ZMImportSheetFactory::setTrackImportSheetMaker(SheetMaker maker) { setMaker(kTrackImportAction, std::move(maker)); }
bool ZMImportSheetFactory::hasImageImportSheetMaker() { return ZMFeatureSheetFactory::hasSheetMaker(kImageImportAction); }
bool ZMImportSheetFactory::hasTrackImportSheetMaker() { return ZMFeatureSheetFactory::hasSheetMaker(kTrackImportAction); }

ZMSheetViewController *ZMImportSheetFactory::makeImageImportSheet()
{
    return makeCheckedPage<ZMImageImportSheet>(maker(kImageImportAction));
}

ZMSheetViewController *ZMImportSheetFactory::makeTrackImportSheet()
{
    return makeCheckedPage<ZMTrackImportSheet>(maker(kTrackImportAction));
}

// The page and the interface are unrelated base classes of one object, so only a dynamic_cast can
// cross between them. The result points into the page and must not be deleted separately.
ZMImageImportSheet *ZMImportSheetFactory::imageImportSheet(ZMSheetViewController *page)
{
    return dynamic_cast<ZMImageImportSheet *>(page);
}

ZMTrackImportSheet *ZMImportSheetFactory::trackImportSheet(ZMSheetViewController *page)
{
    return dynamic_cast<ZMTrackImportSheet *>(page);
}

namespace {

// The entries of a folder that can be named as text, by their lower-case base name; listed once
// for all the sidecars of one call.
class FolderNames
{
public:
    // "IMG_1.jpg", "IMG_1.mov" and "img_1.xmp" all come under "img_1", which is why a key can hold
    // several names. Use the returned reference before asking for another folder, as inserting
    // that one may move the entries.
    const QMultiHash<QString, QString> &of(const QString &folder)
    {
        auto found = m_folders.find(folder);
        if (found == m_folders.end()) {
            QMultiHash<QString, QString> names;
            for (const QByteArray &bytes : vk_entryNamesInFolder(folder)) {
                const QString name = QFile::decodeName(bytes);
                if (QFile::encodeName(name) == bytes) // a name that is not UTF-8 reads as another
                    names.insert(QFileInfo(name).completeBaseName().toLower(), name);
            }
            found = m_folders.insert(folder, names);
        }
        return *found;
    }

private:
    QHash<QString, QMultiHash<QString, QString>> m_folders;
};

// Compares device and inode, so two spellings or links that lead to the same file match. If either
// path cannot be read by stat, the answer is false.
bool sameFile(const QString &a, const QString &b)
{
    struct stat first, second;
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 && ::stat(QFile::encodeName(b).constData(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Whether `xmp` is the sidecar of a photo or video beside it: the file the photo's reader takes,
// its base name followed by ".xmp" or ".XMP" (which a file system that ignores case answers in
// either spelling). Names are compared as text, never as a pattern: "trip[1].xmp" belongs to
// "trip[1].jpg", not to "trip1.jpg".
bool hasPhotoPartner(const QFileInfo &xmp, FolderNames &folders)
{
    const QString folder = xmp.path();
    // The lower-case lookup only finds candidates; sameFile decides. "IMG_1.xmp" beside
    // "IMG_1.JPG" matches through the base "IMG_1". Where case matters, "img_1.xmp" beside that
    // photo is a candidate too, but "IMG_1.xmp" and "IMG_1.XMP" do not exist, so it has no
    // partner.
    const auto names = folders.of(folder).equal_range(xmp.completeBaseName().toLower());
    for (auto it = names.first; it != names.second; ++it) {
        const QString photo = folder + QLatin1Char('/') + *it;
        if (*it == xmp.fileName() || !vk_isPhotoFile(photo))
            continue;
        const QString base = folder + QLatin1Char('/') + QFileInfo(*it).completeBaseName();
        for (const char *extension : {".xmp", ".XMP"})
            if (sameFile(base + QLatin1String(extension), xmp.filePath()))
                return true;
    }
    return false;
}

} // namespace

QStringList ZMImportSheetFactory::filesNotTaken(const QStringList &givenPaths)
{
    QStringList files;
    FolderNames folders;
    for (const QString &path : givenPaths) {
        const QFileInfo info(path);
        // Folders and paths that no longer exist drop out here as well, so they are not reported
        // as files that were left aside.
        if (!info.isFile() || TrackLog::isTrackLogFile(path) || vk_isPhotoFile(path))
            continue;
        // The suffix is tested first, so a folder is listed only when an XMP file needs it.
        if (info.suffix().compare(QLatin1String("xmp"), Qt::CaseInsensitive) == 0 && hasPhotoPartner(info, folders))
            continue; // a sidecar, read with its photo
        files << path;
    }
    return files;
}

void ZMImportSheetFactory::registerFilesNotTaken(ZMSheetController *sheet, const QStringList &files)
{
    if (!sheet || files.isEmpty())
        return;
    QStringList names;
    for (const QString &file : files)
        names << QFileInfo(file).fileName();
    const QString list = zm_quotedNames(names, 20);
    QStringList extensions(TrackLog::readableExtensions().cbegin(), TrackLog::readableExtensions().cend());
    extensions.sort();
    for (QString &extension : extensions)
        extension.prepend(QLatin1Char('.'));
    const QString why = files.size() == 1
        ? zm_localizedString("%1 is neither a photo or video nor a track log that Zemlograf reads (%2).")
        : zm_localizedString("%1 are neither photos or videos nor track logs that Zemlograf reads (%2).");
    // Both values go into one arg call, which fills the places in a single pass. With chained
    // calls, a file name containing "%2" would receive the list of extensions.
    sheet->registerErrorWithMessage(
        zm_localizedCountString(files.size(), "%1 file was not loaded", "%1 files were not loaded"),
        why.arg(list, extensions.join(QStringLiteral(", "))));
}

QStringList ZMImportSheetFactory::foldersWithNothingTaken(const QStringList &givenPaths, const QStringList &takenFiles)
{
    QStringList folders;
    for (const QString &path : givenPaths) {
        const QFileInfo info(path);
        if (!info.isDir())
            continue;
        // The scan's files are resolved: the folder is compared resolved too.
        QString folder = info.canonicalFilePath();
        if (folder.isEmpty())
            folder = info.absoluteFilePath();
        // The closing slash keeps "/a/trip" from matching "/a/trip2/x.jpg"; the root already ends
        // in one. Files at any depth below the folder count as inside it.
        const QString inside = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        const QString given = info.absoluteFilePath() + QLatin1Char('/');
        if (std::none_of(takenFiles.cbegin(), takenFiles.cend(),
                         [&](const QString &file) { return file.startsWith(inside) || file.startsWith(given); }))
            folders << path;
    }
    return folders;
}

void ZMImportSheetFactory::registerFoldersWithNothingTaken(ZMSheetController *sheet, const QStringList &folders, bool trackLogs)
{
    if (!sheet || folders.isEmpty())
        return;
    QStringList names;
    for (const QString &folder : folders)
        names << QStringLiteral("\u201c%1\u201d").arg(QFileInfo(folder).fileName());
    const QString list = names.join(QStringLiteral(", "));
    // The count and trackLogs pick one of four whole sentences, so each can be translated as a
    // unit.
    const bool one = folders.size() == 1;
    const QString why = trackLogs ? (one ? zm_localizedString("The folder %1 holds no track log that Zemlograf reads.")
                                         : zm_localizedString("The folders %1 hold no track log that Zemlograf reads."))
                                  : (one ? zm_localizedString("The folder %1 holds no photo or video.")
                                         : zm_localizedString("The folders %1 hold no photo or video."));
    sheet->registerErrorWithMessage(zm_localizedCountString(folders.size(), "%1 folder had nothing to load",
                                                            "%1 folders had nothing to load"),
                                    why.arg(list));
}
