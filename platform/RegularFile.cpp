#include "platform/RegularFile.h"
#include "platform/SystemError.h"

#include "platform/FileName.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString quoted(const QString &path)
{
    return QStringLiteral("\u201c%1\u201d").arg(path);
}

// What a file that is no regular file is, in words.
QString notRegular(const QString &path, mode_t mode)
{
    const char *kind = nullptr;
    if (S_ISFIFO(mode))
        kind = QT_TRANSLATE_NOOP("RegularFile", "%1 is a named pipe, not a regular file");
    else if (S_ISCHR(mode) || S_ISBLK(mode))
        kind = QT_TRANSLATE_NOOP("RegularFile", "%1 is a device, not a regular file");
    else if (S_ISSOCK(mode))
        kind = QT_TRANSLATE_NOOP("RegularFile", "%1 is a socket, not a regular file");
    else if (S_ISDIR(mode))
        kind = QT_TRANSLATE_NOOP("RegularFile", "%1 is a folder, not a regular file");
    else
        kind = QT_TRANSLATE_NOOP("RegularFile", "%1 is not a regular file");
    return QCoreApplication::translate("RegularFile", kind).arg(quoted(path));
}

QString unreadable(const QString &path, int number)
{
    // A path that names nothing may be the text of a name that is not UTF-8: that file is named.
    if (number == ENOENT)
        if (const QString why = FileName::unnamableAlong(path); !why.isEmpty())
            return why;
    return QCoreApplication::translate("RegularFile", "%1 could not be opened: %2")
        .arg(quoted(path), zm_systemReason(number));
}

// One of the program's own resources (":/…", "qrc:/…"), which are never pipes.
bool isResource(const QString &path)
{
    return path.startsWith(QLatin1Char(':')) || path.startsWith(QLatin1String("qrc:"));
}

void say(QString *why, const QString &text)
{
    if (why)
        *why = text;
}

} // namespace

int RegularFile::openForReading(const QString &path, QString *why)
{
    if (path.isEmpty()) {
        say(why, unreadable(path, ENOENT));
        return -1;
    }
    const QByteArray name = QFile::encodeName(path);
    int fd;
    while ((fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) < 0 && errno == EINTR) {
    }
    if (fd < 0) {
        say(why, unreadable(path, errno));
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int failure = errno;
        ::close(fd);
        say(why, unreadable(path, failure));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        say(why, notRegular(path, st.st_mode));
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int failure = errno;
        ::close(fd);
        say(why, unreadable(path, failure));
        return -1;
    }
    return fd;
}

bool RegularFile::open(QFile &file, const QString &path, QString *why, QIODevice::OpenMode mode)
{
    mode |= QIODevice::ReadOnly;
    if (isResource(path)) {
        file.setFileName(path);
        if (file.open(mode))
            return true;
        say(why, QCoreApplication::translate("RegularFile", "%1 could not be opened: %2").arg(quoted(path), file.errorString()));
        return false;
    }
    const int fd = openForReading(path, why);
    if (fd < 0)
        return false;
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        say(why, unreadable(path, EIO));
        return false;
    }
    return true;
}

bool RegularFile::check(const QString &path, QString *why)
{
    if (isResource(path) && QFile::exists(path))
        return true;
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) {
        say(why, unreadable(path, path.isEmpty() ? ENOENT : errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        say(why, notRegular(path, st.st_mode));
        return false;
    }
    return true;
}

QString RegularFile::whyNotRegular(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || isResource(path))
        return {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT ? FileName::unnamableAlong(path) : QString();
    if (S_ISREG(st.st_mode))
        return {};
    return notRegular(path, st.st_mode);
}
