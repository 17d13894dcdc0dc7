#include "platform/SystemError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString zm_systemReason(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber ? errorNumber : EIO));
}

int zm_readErrorNumber(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno ? errno : EIO;
    ::close(fd);
    return 0;
}

QString zm_openFailureMessage(const QString &subject, int errorNumber)
{
    if (errorNumber == ENOENT || errorNumber == ENOTDIR)
        return QCoreApplication::translate("SystemError", "%1 could not be opened because it does not exist.").arg(subject);
    return QCoreApplication::translate("SystemError", "%1 could not be opened: %2.").arg(subject, zm_systemReason(errorNumber));
}

QString zm_fileInTheWay(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray bytes = QFile::encodeName(clean);
    for (qsizetype i = 1; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes.at(i) != '/')
            continue;
        struct stat st;
        if (::stat(bytes.left(i).constData(), &st) != 0)
            return {};
        if (!S_ISDIR(st.st_mode))
            return QFile::decodeName(bytes.left(i));
    }
    return {};
}
