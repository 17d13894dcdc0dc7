#include "platform/SaveFile.h"

#include "platform/SystemError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool zm_commitSaveFile(QSaveFile &file, QString *error)
{
    if (!file.flush() || file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

namespace {

QString displayPath(const QString &path) { return QDir::toNativeSeparators(path); }

QString translated(const char *text) { return QCoreApplication::translate("SaveFile", text); }

// 0 when `path` may be written, else the system's error number (EACCES, EROFS, ...).
int writeErrorNumber(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0 ? 0 : (errno ? errno : EACCES);
}

bool isPermission(int errorNumber) { return errorNumber == EACCES || errorNumber == EPERM; }

} // namespace

QString zm_writeFailureReason(const QString &path)
{
    const QFileInfo info(QDir::cleanPath(QDir(path).absolutePath()));
    const QString folder = info.absolutePath();
    const QFileInfo folderInfo(folder);
    if (!folderInfo.exists())
        return translated("The folder \u201c%1\u201d does not exist.").arg(displayPath(folder));
    if (!folderInfo.isDir())
        return translated("\u201c%1\u201d is not a folder.").arg(displayPath(folder));
    // The file's own permission first; what holds for the whole folder (a read-only file
    // system) is said of the folder.
    const int fileCode = info.exists() && !info.isDir() ? writeErrorNumber(info.absoluteFilePath()) : 0;
    if (isPermission(fileCode))
        return zm_writeRefusalReason(info.absoluteFilePath(), false, fileCode);
    if (const int code = writeErrorNumber(folder))
        return zm_writeRefusalReason(folder, true, code);
    if (fileCode != 0)
        return zm_writeRefusalReason(info.absoluteFilePath(), false, fileCode);
    return {};
}

QString zm_writeRefusalReason(const QString &path, bool isFolder, int errorNumber)
{
    // Permission in our words; anything else (a read-only file system) in the system's.
    if (isPermission(errorNumber))
        return isFolder ? translated("You don\u2019t have permission to write in the folder \u201c%1\u201d.").arg(displayPath(path))
                        : translated("You don\u2019t have permission to write to \u201c%1\u201d.").arg(displayPath(path));
    return isFolder ? translated("The folder \u201c%1\u201d cannot be written: %2.").arg(displayPath(path), zm_systemReason(errorNumber))
                    : translated("\u201c%1\u201d cannot be written: %2.").arg(displayPath(path), zm_systemReason(errorNumber));
}

bool zm_makeFolder(const QString &path, QString *reason)
{
    const QString target = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(target).isDir() || QDir().mkpath(target))
        return true;
    // The outermost folder missing on the way says why.
    QString missing = target;
    while (!QFileInfo(QFileInfo(missing).absolutePath()).exists() && QFileInfo(missing).absolutePath() != missing)
        missing = QFileInfo(missing).absolutePath();
    if (reason) {
        if (QFileInfo(missing).exists() && !QFileInfo(missing).isDir()) {
            *reason = translated("\u201c%1\u201d is not a folder.").arg(displayPath(missing));
        } else {
            *reason = zm_writeFailureReason(missing);
            if (reason->isEmpty()) {
                // The system's words, from making the outermost missing folder once more.
                const int code = ::mkdir(QFile::encodeName(missing).constData(), 0777) == 0 || errno == EEXIST ? 0 : errno;
                if (code == 0 && QDir().mkpath(target))
                    return true;
                *reason = zm_systemReason(code);
            }
        }
    }
    return false;
}

QString zm_fileWriteError(const QString &path, const QString &systemReason)
{
    QString reason = zm_writeFailureReason(path);
    if (reason.isEmpty())
        reason = systemReason;
    return translated("\u201c%1\u201d could not be written: %2").arg(displayPath(QFileInfo(path).absoluteFilePath()), reason);
}
