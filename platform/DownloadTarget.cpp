/*
 * Stores a downloaded file and its sidecars in one folder under names that are still free.
 * createFile() opens a hidden temporary file per name, the caller writes through the returned
 * descriptor, finishFile() flushes it and compares its size, and commit() closes the descriptors
 * and renames the files. The first file created is the main one and decides the base of the rest,
 * so it has to be created first. All steps share m_files, where an empty temporary path or a
 * descriptor of -1 means nothing is left to remove or close; discard() relies on that when it
 * cleans up.
 */
#include "platform/DownloadTarget.h"
#include "platform/SystemError.h"

#include <QFile>
#include <QFileInfo>
#include <QDebug>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Error writeError(const QString &path, int code)
{
    return Error(DownloadTarget::ErrorDomain, DownloadTarget::WriteFailed,
                 QStringLiteral("The file “%1” could not be written: %2").arg(QFileInfo(path).fileName(), zm_systemReason(code)))
        .setUserInfoValue(Error::FilePathKey, path);
}

// Splits "IMG_1.JPG" into "IMG_1" and ".JPG" (a leading dot is part of the base).
std::pair<QString, QString> splitName(const QString &name)
{
    // Only the last dot splits: "a.tar.gz" gives "a.tar" and ".gz". Position -1 is a name without
    // a dot and 0 a name such as ".nomedia"; both stay whole with an empty extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

} // namespace

bool DownloadTarget::isUsableName(const QString &name)
{
    // A "/" would make the name a path into another folder, and a NUL would end the C string
    // handed to the system calls early.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0));
}

Error DownloadTarget::unusableNameError(const QString &name)
{
    return Error(ErrorDomain, UnusableName, QStringLiteral("The file name “%1” from the device cannot be used").arg(name));
}

QString DownloadTarget::numberedName(const QString &name, int n)
{
    const auto [base, extension] = splitName(name);
    // The three values go into one arg() call, which replaces the markers in a single pass, so a
    // device name that itself holds "%2" is kept as it is.
    return QStringLiteral("%1-%2%3").arg(base, QString::number(n), extension);
}

QString DownloadTarget::nameWithBaseOf(const QString &name, const QString &savedName)
{
    return splitName(savedName).first + splitName(name).second;
}

DownloadTarget::DownloadTarget(QString folder) : m_folder(std::move(folder)) {}

DownloadTarget::~DownloadTarget() { discard(); }

int DownloadTarget::createFile(const QString &name, Error *error)
{
    if (!isUsableName(name)) {
        Error::set(error, unusableNameError(name));
        return -1;
    }
    // Hidden, beside the final file (same file system, so the rename is atomic).
    QByteArray pattern = QFile::encodeName(m_folder + QStringLiteral("/.") + name + QStringLiteral(".download-XXXXXX"));
    // mkostemp() writes the random letters over the X's in the buffer, so pattern holds the real
    // path afterwards. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        Error::set(error, writeError(m_folder + QLatin1Char('/') + name, errno));
        return -1;
    }
    // mkostemp makes the file 0600; a downloaded photo gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    m_files.append({name, QFile::decodeName(pattern), fd});
    return fd;
}

// Looks the descriptor up among the files of this object and leaves it open, since commit() closes
// it. The outcome is not remembered, so the caller must not go on to commit() after a false.
bool DownloadTarget::finishFile(int fd, qint64 expectedSize, Error *error)
{
    for (const File &file : m_files) {
        if (file.fd != fd)
            continue;
        // Flushed before any rename, so that a final name does not appear for data the disk has
        // not taken yet.
        if (::fsync(fd) != 0) {
            Error::set(error, writeError(m_folder + QLatin1Char('/') + file.name, errno));
            return false;
        }
        struct stat status {};
        if (::fstat(fd, &status) != 0) {
            Error::set(error, writeError(m_folder + QLatin1Char('/') + file.name, errno));
            return false;
        }
        if (expectedSize >= 0 && status.st_size != expectedSize) {
            Error::set(error, Error(ErrorDomain, SizeMismatch,
                                    QStringLiteral("The file “%1” arrived incomplete (%2 of %3 bytes).")
                                        .arg(file.name, QString::number(qint64(status.st_size)),
                                             QString::number(expectedSize))));
            return false;
        }
        return true;
    }
    // The descriptor did not come from createFile(), or its file has already been committed or
    // discarded.
    Error::set(error, writeError(m_folder, EBADF));
    return false;
}

bool DownloadTarget::renameWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // These three codes mean the flag or the call is not supported here. Other codes, EEXIST among
    // them, are the real answer and stay in errno, which commit() reads.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // File systems without RENAME_NOREPLACE: link(2) fails on a taken name too.
    if (::link(source.constData(), target.constData()) != 0)
        return false;
    ::unlink(source.constData());
    return true;
}

QStringList DownloadTarget::commit(Error *error)
{
    QStringList saved;
    if (m_files.isEmpty())
        return saved;
    for (File &file : m_files) {
        // Closing can report a late write error, so all files are closed before the first rename.
        // The descriptor is forgotten even on failure: its number may already belong to another
        // file when discard() runs.
        if (file.fd >= 0 && ::close(file.fd) != 0) {
            file.fd = -1;
            Error::set(error, writeError(m_folder + QLatin1Char('/') + file.name, errno));
            discard();
            return {};
        }
        file.fd = -1;
    }
    // lstat() does not follow links, so a dangling symbolic link counts as a taken name too.
    auto taken = [this](const QString &name) {
        struct stat status {};
        return ::lstat(QFile::encodeName(m_folder + QLatin1Char('/') + name).constData(), &status) == 0;
    };
    // The main file: the first number whose names are all free, so that the sidecars keep the
    // main file's base; the rename itself decides a race.
    const File &main = m_files.first();
    QString mainName;
    // With IMG_1.JPG and its sidecar IMG_1.XMP, where the folder already has an IMG_1.XMP, n = 0
    // fails on the sidecar and n = 1 gives IMG_1-1.JPG and later IMG_1-1.XMP. If another program
    // takes the name after the check, the rename fails with EEXIST and the next number is tried.
    for (int n = 0; n < 100000 && mainName.isEmpty(); ++n) {
        const QString candidate = n == 0 ? main.name : numberedName(main.name, n);
        bool free = !taken(candidate);
        for (qsizetype i = 1; free && i < m_files.size(); ++i)
            free = !taken(nameWithBaseOf(m_files[i].name, candidate));
        if (!free)
            continue;
        if (renameWithoutReplacing(main.temporaryPath, m_folder + QLatin1Char('/') + candidate))
            mainName = candidate;
        else if (errno != EEXIST) {
            Error::set(error, writeError(m_folder + QLatin1Char('/') + candidate, errno));
            discard();
            return {};
        }
    }
    if (mainName.isEmpty()) {
        Error::set(error, writeError(m_folder + QLatin1Char('/') + main.name, EEXIST));
        discard();
        return {};
    }
    // The temporary path no longer exists under that name, so discard() must not unlink it.
    m_files.first().temporaryPath.clear();
    saved << mainName;
    for (qsizetype i = 1; i < m_files.size(); ++i) {
        File &file = m_files[i];
        const QString wanted = nameWithBaseOf(file.name, mainName);
        QString name;
        // The wanted name was free a moment ago, but a second sidecar with the same extension or
        // another program may have taken it: "IMG_1-1.XMP" then becomes "IMG_1-1-1.XMP".
        for (int n = 0; n < 100000 && name.isEmpty(); ++n) {
            const QString candidate = n == 0 ? wanted : numberedName(wanted, n);
            if (renameWithoutReplacing(file.temporaryPath, m_folder + QLatin1Char('/') + candidate))
                name = candidate;
            else if (errno != EEXIST)
                break;
        }
        if (name.isEmpty()) {
            // The main file is in place: a sidecar that cannot be placed is logged and answered
            // as an empty name, and its temporary copy goes.
            qWarning().noquote() << writeError(m_folder + QLatin1Char('/') + wanted, errno ? errno : EEXIST).description();
            saved << QString();
            continue;
        }
        file.temporaryPath.clear();
        saved << name;
    }
    // Removes the temporary copies of sidecars that were not placed and empties the list, so a
    // second commit() returns an empty list.
    discard();
    return saved;
}

// Can be called repeatedly: the list is empty after the first call. Files already renamed have an
// empty temporary path and are left alone.
void DownloadTarget::discard()
{
    for (File &file : m_files) {
        if (file.fd >= 0)
            ::close(file.fd);
        file.fd = -1;
        if (!file.temporaryPath.isEmpty())
            ::unlink(QFile::encodeName(file.temporaryPath).constData());
        file.temporaryPath.clear();
    }
    m_files.clear();
}
