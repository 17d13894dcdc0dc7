#include "export/ZMInPlaceWrite.h"

#include "util/VKTemporary.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *OriginalName = "original";
const char *TargetName = "target";

QMutex g_lock;                 // guards the two below and serialises recoveries
QSet<QString> g_activeRecords; // records of writes this process is doing now
QString g_folderOverride;

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

QString problem(const QString &what, const QString &path, int number)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, systemError(number));
}

// A descriptor closed when it goes out of scope.
struct Descriptor
{
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
};

int openPath(const QString &path, int flags, mode_t mode = 0)
{
    int fd;
    while ((fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, mode)) < 0 && errno == EINTR) {
    }
    return fd;
}

bool syncFolder(const QString &folder)
{
    const Descriptor fd(openPath(folder, O_RDONLY | O_DIRECTORY));
    return fd.fd >= 0 && ::fsync(fd.fd) == 0;
}

ssize_t readSome(int fd, char *buffer, size_t size)
{
    ssize_t n;
    while ((n = ::read(fd, buffer, size)) < 0 && errno == EINTR) {
    }
    return n;
}

bool writeAll(int fd, const char *bytes, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

// Copies everything from `from` (read from its start) over `to` (written from its start, cut to
// the copied length) and flushes `to`. Returns 0 or the errno value.
int copyOver(int from, int to)
{
    if (::lseek(from, 0, SEEK_SET) < 0 || ::lseek(to, 0, SEEK_SET) < 0)
        return errno;
    static constexpr size_t BlockSize = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[BlockSize]);
    off_t length = 0;
    for (;;) {
        const ssize_t n = readSome(from, buffer.get(), BlockSize);
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        if (!writeAll(to, buffer.get(), size_t(n)))
            return errno ? errno : EIO;
        length += n;
    }
    if (::ftruncate(to, length) != 0 || ::fsync(to) != 0)
        return errno;
    return 0;
}

// True when both descriptors hold the same bytes (read from their starts); -1 on a read error.
int sameContents(int a, int b)
{
    struct stat sa, sb;
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0)
        return -1;
    if (sa.st_size != sb.st_size)
        return 0;
    if (::lseek(a, 0, SEEK_SET) < 0 || ::lseek(b, 0, SEEK_SET) < 0)
        return -1;
    static constexpr size_t BlockSize = 1 << 20;
    std::unique_ptr<char[]> left(new char[BlockSize]), right(new char[BlockSize]);
    for (;;) {
        const ssize_t n = readSome(a, left.get(), BlockSize);
        if (n < 0)
            return -1;
        if (n == 0)
            return 1;
        ssize_t got = 0;
        while (got < n) {
            const ssize_t m = readSome(b, right.get() + got, size_t(n - got));
            if (m <= 0)
                return m < 0 ? -1 : 0;
            got += m;
        }
        if (std::memcmp(left.get(), right.get(), size_t(n)) != 0)
            return 0;
    }
}

// Removes a record: its target first, so that a record half removed reads as one that never got
// as far as the write.
bool removeRecord(const QString &record, QString *errorText)
{
    const QString parent = QFileInfo(record).path();
    for (const char *name : {TargetName, OriginalName}) {
        const QByteArray path = QFile::encodeName(record + QLatin1Char('/') + QLatin1String(name));
        if (::unlink(path.constData()) != 0 && errno != ENOENT) {
            *errorText = problem(QStringLiteral("Cannot remove"), QFile::decodeName(path), errno);
            return false;
        }
        if (qstrcmp(name, TargetName) == 0)
            syncFolder(record);
    }
    if (::rmdir(QFile::encodeName(record).constData()) != 0 && errno != ENOENT) {
        *errorText = problem(QStringLiteral("Cannot remove"), record, errno);
        return false;
    }
    syncFolder(parent);
    return true;
}

// The path a record was made for; empty when it has none (it never got as far as the write).
QString recordTarget(const QString &record)
{
    QFile file(record + QLatin1Char('/') + QLatin1String(TargetName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QFile::decodeName(file.readAll());
}

// Puts the original kept in `record` back into `path` and removes the record.
bool restoreRecord(const QString &record, const QString &path, QString *errorText)
{
    const QString originalPath = record + QLatin1Char('/') + QLatin1String(OriginalName);
    const Descriptor original(openPath(originalPath, O_RDONLY));
    if (original.fd < 0) {
        *errorText = problem(QStringLiteral("Cannot read the copy of"), path, errno);
        return false;
    }
    struct stat kept;
    if (::fstat(original.fd, &kept) != 0) {
        *errorText = problem(QStringLiteral("Cannot read the copy of"), path, errno);
        return false;
    }
    // In place, so that the photo keeps its identity and its other links; a photo that ExifTool
    // removed on its way (it does when the copy fails) is made again.
    const Descriptor photo(openPath(path, O_RDWR | O_CREAT | O_NOFOLLOW, kept.st_mode & 07777));
    if (photo.fd < 0) {
        *errorText = problem(QStringLiteral("Cannot put back the original of"), path, errno);
        return false;
    }
    const int same = sameContents(original.fd, photo.fd);
    if (same != 1) {
        const int failure = copyOver(original.fd, photo.fd);
        if (failure != 0) {
            *errorText = problem(QStringLiteral("Cannot put back the original of"), path, failure);
            return false;
        }
        const timespec times[2] = {kept.st_atim, kept.st_mtim};
        if (::futimens(photo.fd, times) != 0)
            qWarning().noquote() << problem(QStringLiteral("Cannot set the dates of"), path, errno);
        qWarning().noquote() << "Put back the original of" << path << "after an in-place write that did not finish";
    }
    return removeRecord(record, errorText);
}

// The records in `folder` that no write of this process holds; g_lock is held.
QStringList leftRecords(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    QStringList records;
    for (const QString &name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString record = folder + QLatin1Char('/') + name;
        if (!g_activeRecords.contains(record))
            records.append(record);
    }
    return records;
}

// Restores a record a killed program left. ExifTool's "<path>_exiftool_tmp" then belongs to the
// write that did not finish, and the photo is whole again without it.
bool recoverRecord(const QString &record, const QString &path, QString *errorText)
{
    if (!restoreRecord(record, path, errorText))
        return false;
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral("_exiftool_tmp"));
    struct stat st;
    if (::lstat(temporary.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(temporary.constData()) != 0)
        qWarning().noquote() << problem(QStringLiteral("Cannot remove"), QFile::decodeName(temporary), errno);
    return true;
}

} // namespace

QString ZMInPlaceWrite::recordsFolder()
{
    {
        QMutexLocker lock(&g_lock);
        if (!g_folderOverride.isEmpty())
            return g_folderOverride;
    }
    const QString support = zemlografSupportFolder();
    return support.isEmpty() ? QString() : support + QStringLiteral("/Interrupted Writes");
}

void ZMInPlaceWrite::setRecordsFolder(const QString &folder)
{
    QMutexLocker lock(&g_lock);
    g_folderOverride = folder;
}

ZMInPlaceWrite::ZMInPlaceWrite(const QString &path, const QString &record)
    : m_path(path), m_record(record)
{
}

ZMInPlaceWrite::~ZMInPlaceWrite()
{
    QMutexLocker lock(&g_lock);
    g_activeRecords.remove(m_record);
}

std::unique_ptr<ZMInPlaceWrite> ZMInPlaceWrite::begin(const QString &path, QString *errorText)
{
    const QString folder = recordsFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        *errorText = QStringLiteral("Cannot keep a copy of %1 while it is written: no folder for it").arg(path);
        return nullptr;
    }
    QByteArray pattern = QFile::encodeName(folder + QStringLiteral("/write-XXXXXX"));
    QString record;
    {
        // Under the lock, so that no recovery takes the new record for a left one.
        QMutexLocker lock(&g_lock);
        if (!::mkdtemp(pattern.data())) {
            *errorText = problem(QStringLiteral("Cannot keep a copy of"), path, errno);
            return nullptr;
        }
        record = QFile::decodeName(pattern);
        g_activeRecords.insert(record);
    }
    std::unique_ptr<ZMInPlaceWrite> write(new ZMInPlaceWrite(path, record));
    const auto fail = [&](int number) {
        *errorText = problem(QStringLiteral("Cannot keep a copy of"), path, number);
        QString ignored;
        removeRecord(record, &ignored);
        write->m_done = true;
        return nullptr;
    };

    const Descriptor photo(openPath(path, O_RDONLY | O_NOFOLLOW));
    struct stat st;
    if (photo.fd < 0 || ::fstat(photo.fd, &st) != 0)
        return fail(errno);
    const Descriptor copy(openPath(record + QLatin1Char('/') + QLatin1String(OriginalName),
                                   O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (copy.fd < 0)
        return fail(errno);
    if (const int failure = copyOver(photo.fd, copy.fd); failure != 0)
        return fail(failure);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(copy.fd, times) != 0 || ::fchmod(copy.fd, st.st_mode & 07777) != 0 || ::fsync(copy.fd) != 0)
        return fail(errno);

    // The target last, once the copy is on disk: from here on the record is restored when left.
    const QString targetPath = record + QLatin1Char('/') + QLatin1String(TargetName);
    const QString pending = targetPath + QStringLiteral(".new");
    {
        const Descriptor target(openPath(pending, O_WRONLY | O_CREAT | O_EXCL, 0600));
        const QByteArray bytes = QFile::encodeName(path);
        if (target.fd < 0 || !writeAll(target.fd, bytes.constData(), size_t(bytes.size())) || ::fsync(target.fd) != 0) {
            const int failure = errno ? errno : EIO;
            ::unlink(QFile::encodeName(pending).constData());
            return fail(failure);
        }
    }
    if (::rename(QFile::encodeName(pending).constData(), QFile::encodeName(targetPath).constData()) != 0) {
        const int failure = errno;
        ::unlink(QFile::encodeName(pending).constData());
        return fail(failure);
    }
    if (!syncFolder(record) || !syncFolder(folder))
        return fail(errno ? errno : EIO);
    return write;
}

bool ZMInPlaceWrite::finish(QString *errorText)
{
    if (m_done)
        return true;
    const Descriptor photo(openPath(m_path, O_RDONLY | O_NOFOLLOW));
    if (photo.fd < 0 || ::fsync(photo.fd) != 0) {
        *errorText = problem(QStringLiteral("Cannot save"), m_path, errno);
        return false;
    }
    if (!removeRecord(m_record, errorText))
        qWarning().noquote() << *errorText; // the photo is whole: the record restores nothing new
    m_done = true;
    return true;
}

bool ZMInPlaceWrite::restore(QString *errorText)
{
    if (m_done)
        return true;
    if (!restoreRecord(m_record, m_path, errorText))
        return false;
    m_done = true;
    return true;
}

int ZMInPlaceWrite::recoverInterruptedWrites(QStringList *problems)
{
    const QString folder = recordsFolder();
    QMutexLocker lock(&g_lock);
    int restored = 0;
    for (const QString &record : leftRecords(folder)) {
        const QString path = recordTarget(record);
        QString errorText;
        const bool ok = path.isEmpty() ? removeRecord(record, &errorText) : recoverRecord(record, path, &errorText);
        if (!ok) {
            qWarning().noquote() << errorText;
            if (problems)
                problems->append(errorText);
        } else if (!path.isEmpty()) {
            ++restored;
        }
    }
    return restored;
}

bool ZMInPlaceWrite::recoverInterruptedWrite(const QString &path, QString *errorText)
{
    const QString folder = recordsFolder();
    QMutexLocker lock(&g_lock);
    for (const QString &record : leftRecords(folder)) {
        if (recordTarget(record) == path && !recoverRecord(record, path, errorText))
            return false;
    }
    return true;
}
