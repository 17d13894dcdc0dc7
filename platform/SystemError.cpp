#include "platform/SystemError.h"

#include "platform/Error.h"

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

int zm_writeErrorNumber(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno ? errno : EIO;
    ::close(fd);
    return 0;
}

QString zm_failureMessage(const QString &failed, int errorNumber, bool madeThere)
{
    if (errorNumber == ENOENT || errorNumber == ENOTDIR)
        return madeThere ? QCoreApplication::translate("SystemError", "%1 because its folder does not exist.").arg(failed)
                         : QCoreApplication::translate("SystemError", "%1 because it does not exist.").arg(failed);
    return QCoreApplication::translate("SystemError", "%1: %2.").arg(failed, zm_systemReason(errorNumber));
}

QString zm_openFailureMessage(const QString &subject, int errorNumber)
{
    return zm_failureMessage(QCoreApplication::translate("SystemError", "%1 could not be opened").arg(subject), errorNumber);
}

namespace {
const QString PosixDomain = QStringLiteral("NSPOSIXErrorDomain");
}

Error zm_systemError(int errorNumber)
{
    const int number = errorNumber ? errorNumber : EIO;
    return Error(PosixDomain, number, zm_systemReason(number));
}

int zm_systemErrorNumber(const Error &error)
{
    for (const Error *e = &error; e; e = e->underlyingError())
        if (e->domain() == PosixDomain && e->code() > 0)
            return int(e->code());
    return 0;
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
