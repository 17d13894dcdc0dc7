/*
 * Delivers a finished KML folder to the place on disk the user chose and then opens it, reveals it
 * or asks for its upload. processExport notes the files a replaced target must not hold and lets
 * the base class build the operations. The block made by copyOperationWith later passes those
 * paths to deliverFolder and sets m_delivered on success, which mainThreadWrapUp reads to decide
 * whether there is anything to show. The paths must be gathered before the base processExport
 * runs, because the block works on the copy taken when its operation is made.
 */
#include "earth/ZMImageKeyholeFolderExportSheetViewController.h"

#include "export/ZMTemplatesPreferencesViewController.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "model/ZMStoredPath.h"
#include "util/FileViewer.h"
#include "util/Formatter.h"
#include "util/VKStringAdditions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>

namespace {

// Returns a reference to one static function object, so that the setter can replace it and the
// wrap-up can test whether it is empty.
std::function<void(const QString &, const QString &)> &uploadNotice()
{
    static std::function<void(const QString &, const QString &)> notice;
    return notice;
}

bool isWebAddress(const QString &base)
{
    return base.startsWith(QLatin1String("http://")) || base.startsWith(QLatin1String("https://"));
}

// The canonical form of a path that may not exist yet (its nearest existing parent resolved).
QString resolvedPath(const QString &path)
{
    // absolutePath and cleanPath remove relative parts and a trailing slash first, so
    // "/a/b/../Trip/" is looked up as "/a/Trip".
    QFileInfo info(QDir::cleanPath(QDir(path).absolutePath()));
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    // canonicalFilePath is empty for a path that does not exist, so the direct parent is resolved
    // and the last name put back. With "/link" pointing to "/data", "/link/new" becomes
    // "/data/new". When the parent is missing too, the cleaned absolute path is the result.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    return parent.isEmpty() ? info.absoluteFilePath() : QDir(parent).filePath(info.fileName());
}

} // namespace

ZMImageKeyholeFolderExportSheetViewController::ZMImageKeyholeFolderExportSheetViewController(QWidget *parent)
    : ZMImageKeyholeExportSheetViewController(parent)
{
}

void ZMImageKeyholeFolderExportSheetViewController::setUploadNoticeForTesting(
    std::function<void(const QString &, const QString &)> notice)
{
    // An empty function brings the message box back, as the wrap-up tests for one before calling
    // it.
    uploadNotice() = std::move(notice);
}

QString ZMImageKeyholeFolderExportSheetViewController::pathPrefix() const
{
    // An empty base adds neither a slash nor the folder name, so the image addresses get no
    // prefix.
    if (m_baseURLString.isEmpty())
        return m_baseURLString;
    QString prefix = m_baseURLString;
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    // cleanPath drops a trailing slash, after which fileName would be empty. Base "/srv/maps" and
    // target "/home/Trip/" give "/srv/maps/Trip/"; only a web base has the name escaped.
    const QString name = QFileInfo(QDir::cleanPath(m_targetFolder)).fileName();
    prefix += isWebAddress(m_baseURLString) ? vk_stringByEscapingURLPath(name) : name;
    return prefix + QLatin1Char('/');
}

bool ZMImageKeyholeFolderExportSheetViewController::deliverFolder(const QString &workingFolder, const QString &target,
                                                                  const QStringList &protectedPaths, QString *error)
{
    // Target and protected paths are both resolved, since a plain text comparison would miss a
    // file reached through a symbolic link.
    const QString destination = resolvedPath(target);
    const QFileInfo existing(destination);
    // exists() follows links and is false for a link whose goal is gone, yet such a link still
    // occupies the name and has to be moved away.
    const bool replaces = existing.exists() || existing.isSymLink();
    if (replaces) {
        for (const QString &path : protectedPaths) {
            const QString resolved = resolvedPath(path);
            // The added slash limits the match to whole folder names: "/a/Trip2/x.jpg" does not
            // count as lying inside "/a/Trip".
            if (resolved == destination || resolved.startsWith(destination + QLatin1Char('/'))) {
                *error = zm_localizedString("“%@” holds the project or its photos and is not replaced.")
                             .replace(QLatin1String("%@"), QDir::toNativeSeparators(target));
                return false;
            }
        }
    }
    // Finish the new folder beside the target first.
    const QString parent = QFileInfo(destination).absolutePath();
    QString temporary;
    // The temporary name is in the target's own parent so that the last step can be a plain rename
    // there. The loop draws again while the name is taken.
    do
        temporary = QDir(parent).filePath(QStringLiteral(".%1.%2").arg(QFileInfo(destination).fileName(),
                                                                        randomStringOfLength(8)));
    while (QFileInfo::exists(temporary));
    // A rename fails across file systems, for instance; the folder is then copied, and the working
    // folder stays where it was.
    if (!QDir().rename(workingFolder, temporary)) {
        QString message;
        if (!ZMTemplatesPreferencesViewController::copyFolder(workingFolder, temporary, &message)) {
            QDir(temporary).removeRecursively(); // the partial copy made just now
            // The user knows the folder by the name chosen, not by the hidden one it is finished in.
            *error = message.replace(QDir::toNativeSeparators(temporary), QDir::toNativeSeparators(destination));
            return false;
        }
    }
    // The home trash is made inside the data folder, which must exist.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    // The old target is moved only now that the new folder is complete. If the trash refuses it,
    // the new folder is removed again and the target keeps its place.
    if (replaces && !QFile::moveToTrash(destination)) {
        QDir(temporary).removeRecursively();
        *error = zm_localizedString("“%@” could not be moved to the trash.").replace(QLatin1String("%@"), QDir::toNativeSeparators(target));
        return false;
    }
    // On failure here the finished folder is kept, and the message gives its hidden path so that
    // the user can still find the export.
    if (!QDir().rename(temporary, destination)) {
        *error = zm_localizedString("The export could not be renamed to “%1”; it is at “%2”.")
                     .replace(QLatin1String("%1"), QDir::toNativeSeparators(target))
                     .replace(QLatin1String("%2"), QDir::toNativeSeparators(temporary));
        return false;
    }
    return true;
}

void ZMImageKeyholeFolderExportSheetViewController::processExport()
{
    // Cleared for each run, so that the wrap-up does not show the result of an earlier one.
    m_delivered = false;
    m_protectedPaths.clear();
    if (auto *document = qobject_cast<ZMDocument *>(masterDocument()); document && !document->filePath().isEmpty())
        m_protectedPaths.append(document->filePath());
    // Empty paths are left out because QDir takes an empty path as the current directory, which
    // could make deliverFolder refuse an unrelated target.
    for (Image *image : imagesToExport())
        for (const QString &path : {ZMStoredPath::masterFilePath(image), ZMStoredPath::alternateMasterFilePath(image), ZMStoredPath::previewFilePath(image)})
            if (!path.isEmpty())
                m_protectedPaths.append(path);
    ZMImageKeyholeExportSheetViewController::processExport();
}

std::shared_ptr<Operation> ZMImageKeyholeFolderExportSheetViewController::copyOperationWith(const QString &directory)
{
    QPointer<ZMImageKeyholeFolderExportSheetViewController> self(this);
    const QString target = m_targetFolder;
    const QStringList protectedPaths = m_protectedPaths;
    // The block runs later from the queue, so it uses the target and paths as they were when the
    // operation was made, not later settings.
    std::shared_ptr<Operation> operation = Operation::blockOperation([self, directory, target, protectedPaths] {
        if (!self || target.isEmpty() || !self->kmlWritten())
            return; // without a KML nothing is delivered and the target stays as it is
        QString error;
        if (deliverFolder(directory, target, protectedPaths, &error))
            self->m_delivered = true;
        else
            self->registerErrorWithMessage(zm_localizedString("Failed to save KML folder"), error);
    });
    operation->setName(zm_localizedString("Copying to destination"));
    return operation;
}

void ZMImageKeyholeFolderExportSheetViewController::mainThreadWrapUp()
{
    if (m_delivered) {
        const QString kml = QDir(m_targetFolder).filePath(kmlFilename());
        // With a web base the image addresses point at the server, which gets the photos only when
        // the user uploads the folder. The folder is therefore revealed and the KML not opened,
        // whatever m_openInGoogleEarth says.
        if (isWebAddress(m_baseURLString)) {
            const QString message = zm_localizedString("Please upload “%@” to your web server")
                                        .replace(QLatin1String("%@"), QFileInfo(QDir::cleanPath(m_targetFolder)).fileName());
            const QString informative = zm_localizedString("For the KML to show photos, the folder needs to be uploaded as is to: %@")
                                            .replace(QLatin1String("%@"), m_baseURLString);
            if (uploadNotice()) {
                uploadNotice()(message, informative);
            } else {
                QMessageBox box(QMessageBox::Information, message, message, QMessageBox::Ok, window());
                box.setInformativeText(informative);
                box.exec();
            }
            FileViewer::revealFiles({m_targetFolder});
        } else if (QFileInfo::exists(kml)) {
            if (m_openInGoogleEarth)
                ZMImageKeyholeExportSheetViewController::openInGoogleEarth(kml);
            else
                FileViewer::revealFiles({kml});
        }
    }
    ZMImageKeyholeExportSheetViewController::mainThreadWrapUp();
}
