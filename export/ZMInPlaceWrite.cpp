#include "export/ZMInPlaceWrite.h"

#include "imaging/ZMImageFiles.h"
#include "util/VKTemporary.h"
#include "util/ZMFileDescriptor.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <functional>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace {

const char *OriginalName = "original";
const char *TargetName = "target"; // the path alone, as earlier versions wrote and read it
const char *RecordName = "record";
const char *LockName = "lock";
const char *ToldName = "told";     // the user was told why the record is still there
const char *NewName = "new";       // ExifTool's new version of the photo: "new.<extension>"
const char *const FileNames[] = {RecordName, TargetName, ToldName, OriginalName, "record.new", "target.new", LockName};
const char *RecordHeader = "zemlograf-write-record 1";
const char *TemporarySuffix = "_exiftool_tmp";
constexpr qint64 MaxRecordBytes = 64 * 1024;
// How long after its writer's last sign of life a photo or ExifTool's temporary file may still have
// been changed by that write (its ExifTool ends on the parent-death signal).
constexpr time_t SlackSeconds = 3;
// A record folder still being made (".new-XXXXXX") is taken for one a killed writer left only
// after this long.
constexpr time_t StagingSeconds = 600;

QMutex g_lock;                 // guards the three below and serialises recoveries
QSet<QString> g_activeRecords; // records of writes this process is doing now
QString g_folderOverride;
ZMInPlaceWrite::WriteHook g_writeHook;

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

QString problem(const QString &what, const QString &path, int number)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, systemError(number));
}

using Descriptor = ZMFileDescriptor;

int openPath(const QString &path, int flags, mode_t mode = 0)
{
    int fd;
    while ((fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, mode)) < 0 && errno == EINTR) {
    }
    return fd;
}

// A file of a record (or the photo) opened only when it is a plain file, without waiting and
// without following a link: opening a FIFO for reading waits for a writer, forever. -1 with errno
// (EINVAL for anything but a plain file).
int openRegular(const QString &path, int flags, mode_t mode = 0)
{
    const int fd = openPath(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int failure = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = failure;
        return -1;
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

// copyOver's answer when what it was about to write over is no longer what `before` holds.
constexpr int ChangedByAnother = -1;

ssize_t readAt(int fd, char *buffer, size_t size, off_t at)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, buffer + got, size - got, at + off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += size_t(n);
    }
    return ssize_t(got);
}

// Whether `to`, into which `at` bytes were copied from its start, still holds what `before` holds
// from there to `end` (at most its length), and is still the length the copy left: 0, or
// ChangedByAnother, or the errno value of a failed read.
int stillAsBefore(int to, int before, off_t at, off_t end)
{
    struct stat was, is;
    if (::fstat(before, &was) != 0 || ::fstat(to, &is) != 0)
        return errno;
    if (is.st_size != std::max(was.st_size, at))
        return ChangedByAnother;
    static constexpr size_t BlockSize = 1 << 20;
    std::unique_ptr<char[]> left(new char[BlockSize]), right(new char[BlockSize]);
    for (end = std::min(end, was.st_size); at < end;) {
        const size_t size = size_t(std::min<off_t>(end - at, off_t(BlockSize)));
        const ssize_t a = readAt(before, left.get(), size, at);
        const ssize_t b = readAt(to, right.get(), size, at);
        if (a < 0 || b < 0)
            return errno ? errno : EIO;
        if (a != ssize_t(size) || b != ssize_t(size) || std::memcmp(left.get(), right.get(), size) != 0)
            return ChangedByAnother;
        at += off_t(size);
    }
    return 0;
}

// Copies everything from `from` (read from its start) over `to` (written from its start, cut to
// the copied length) and flushes `to`, adding the bytes to `hash` when given. With `before` (what
// `to` holds), the bytes about to be written over are read back first, the whole file before the
// first write: when they are no longer its bytes, another program changed `to` and the copy stops
// there (ChangedByAnother), so that nothing of another program's is ever written over. `copied`
// receives how many bytes went into `to`. Returns 0 or the errno value.
int copyOver(int from, int to, QCryptographicHash *hash = nullptr, const ZMInPlaceWrite::WriteHook &hook = {},
             int before = -1, qint64 *copied = nullptr)
{
    if (copied)
        *copied = 0;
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
        for (qint64 done = 0; done < n;) {
            qint64 allowed = n - done;
            const int stop = hook ? hook(qint64(length) + done, &allowed) : 0;
            allowed = std::clamp<qint64>(allowed, 0, n - done);
            const off_t at = length + off_t(done);
            if (before >= 0) {
                const off_t end = at == 0 ? std::numeric_limits<off_t>::max() : at + off_t(allowed);
                if (const int changed = stillAsBefore(to, before, at, end); changed != 0)
                    return changed;
            }
            if (!writeAll(to, buffer.get() + done, size_t(allowed)))
                return errno ? errno : EIO;
            done += allowed;
            if (copied)
                *copied = qint64(at) + allowed;
            if (stop != 0)
                return stop;
            if (allowed == 0)
                return EIO;
        }
        if (hash)
            hash->addData(QByteArrayView(buffer.get(), n));
        length += n;
    }
    if (::ftruncate(to, length) != 0 || ::fsync(to) != 0)
        return errno;
    return 0;
}

// Whether every byte of `photo` is the byte of `original` or of `next` at the same place, and its
// length one that a copy of `next` over `original` leaves, cut short anywhere or not: whether
// nothing but that copy changed it. 1 or 0; -1 on a read error.
int onlyOriginalOrNew(int photo, int original, int next)
{
    struct stat p, o, n;
    if (::fstat(photo, &p) != 0 || ::fstat(original, &o) != 0 || ::fstat(next, &n) != 0)
        return -1;
    if (p.st_size != n.st_size && (p.st_size < o.st_size || p.st_size > std::max(o.st_size, n.st_size)))
        return 0;
    static constexpr size_t BlockSize = 1 << 20;
    std::unique_ptr<char[]> a(new char[BlockSize]), b(new char[BlockSize]), c(new char[BlockSize]);
    for (off_t at = 0; at < p.st_size;) {
        const size_t size = size_t(std::min<off_t>(p.st_size - at, off_t(BlockSize)));
        const ssize_t got = readAt(photo, a.get(), size, at);
        const ssize_t fromOriginal = readAt(original, b.get(), size, at);
        const ssize_t fromNext = readAt(next, c.get(), size, at);
        if (got != ssize_t(size) || fromOriginal < 0 || fromNext < 0)
            return -1;
        if (!(fromOriginal == got && std::memcmp(a.get(), b.get(), size) == 0)
            && !(fromNext == got && std::memcmp(a.get(), c.get(), size) == 0)) {
            for (size_t i = 0; i < size; ++i) {
                if (!(ssize_t(i) < fromOriginal && a[i] == b[i]) && !(ssize_t(i) < fromNext && a[i] == c[i]))
                    return 0;
            }
        }
        at += off_t(size);
    }
    return 1;
}

// True when both descriptors hold the same bytes; -1 on a read error.
int sameContents(int a, int b)
{
    const int same = stillAsBefore(b, a, 0, std::numeric_limits<off_t>::max());
    return same == 0 ? 1 : same == ChangedByAnother ? 0 : -1;
}

// SHA-256 of everything `fd` holds (read from its start), in hexadecimal; empty on a read error.
QByteArray contentHash(int fd)
{
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    static constexpr size_t BlockSize = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[BlockSize]);
    for (;;) {
        const ssize_t n = readSome(fd, buffer.get(), BlockSize);
        if (n < 0)
            return {};
        if (n == 0)
            return hash.result().toHex();
        hash.addData(QByteArrayView(buffer.get(), n));
    }
}

bool later(const timespec &a, const timespec &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

timespec now()
{
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

timespec plusSlack(timespec t)
{
    t.tv_sec += SlackSeconds;
    return t;
}

// Takes the record's lock: an open file description lock, so that it holds against other
// processes (another instance on the same home) and against other descriptors of this one.
bool takeLock(int fd)
{
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Touches the locks of the live records every second, so that a record's lock tells when its writer
// was last alive. Never destroyed: its thread may outlive the static objects at exit.
class Keeper
{
public:
    void add(int fd)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_fds.insert(fd);
        if (!m_started) {
            m_started = true;
            std::thread([this] { run(); }).detach();
        }
        m_wake.notify_one();
    }
    // Once this returns, `fd` is not touched again (it may be closed).
    void remove(int fd)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_fds.erase(fd);
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        for (;;) {
            m_wake.wait(guard, [this] { return !m_fds.empty(); });
            m_wake.wait_for(guard, std::chrono::seconds(1));
            for (int fd : m_fds)
                ::futimens(fd, nullptr);
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::set<int> m_fds;
    bool m_started = false;
};

Keeper &keeper()
{
    static Keeper *const instance = new Keeper;
    return *instance;
}

QString filePath(const QString &record, const char *name)
{
    return record + QLatin1Char('/') + QLatin1String(name);
}

// Removes a record: its description first, so that a record half removed reads as one that never
// got as far as the write.
bool removeRecord(const QString &record, QString *errorText, bool sync = true)
{
    const QString parent = QFileInfo(record).path();
    for (const char *name : FileNames) {
        const QByteArray path = QFile::encodeName(filePath(record, name));
        if (::unlink(path.constData()) != 0 && errno != ENOENT) {
            *errorText = problem(QStringLiteral("Cannot remove"), QFile::decodeName(path), errno);
            return false;
        }
        if (sync && qstrcmp(name, RecordName) == 0)
            syncFolder(record);
    }
    // The new version, and what ExifTool left of its own write of it.
    const QStringList newFiles = QDir(record).entryList({QLatin1String(NewName), QLatin1String(NewName) + QStringLiteral(".*")},
                                                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : newFiles) {
        const QByteArray path = QFile::encodeName(record + QLatin1Char('/') + name);
        if (::unlink(path.constData()) != 0 && errno != ENOENT) {
            *errorText = problem(QStringLiteral("Cannot remove"), QFile::decodeName(path), errno);
            return false;
        }
    }
    if (::rmdir(QFile::encodeName(record).constData()) != 0 && errno != ENOENT) {
        *errorText = problem(QStringLiteral("Cannot remove"), record, errno);
        return false;
    }
    if (sync)
        syncFolder(parent);
    return true;
}

bool writeFile(const QString &path, const QByteArray &bytes, bool sync)
{
    const QString pending = path + QStringLiteral(".new");
    bool ok;
    {
        const Descriptor file(openPath(pending, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        ok = file.fd >= 0 && writeAll(file.fd, bytes.constData(), size_t(bytes.size())) && (!sync || ::fsync(file.fd) == 0);
    }
    if (ok && ::rename(QFile::encodeName(pending).constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    const int failure = errno ? errno : EIO;
    ::unlink(QFile::encodeName(pending).constData());
    errno = failure;
    return false;
}

// A file of the record (no link followed), at most MaxRecordBytes; nullopt when it is not there.
std::optional<QByteArray> readRecordFile(const QString &record, const char *name, int *failure)
{
    *failure = 0;
    const Descriptor fd(openRegular(filePath(record, name), O_RDONLY));
    if (fd.fd < 0) {
        if (errno != ENOENT)
            *failure = errno;
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = readSome(fd.fd, buffer, sizeof buffer);
        if (n < 0) {
            *failure = errno;
            return std::nullopt;
        }
        if (n == 0)
            return bytes;
        bytes.append(buffer, n);
        if (bytes.size() > MaxRecordBytes) {
            *failure = EFBIG;
            return std::nullopt;
        }
    }
}

// What a record says of its write.
struct Fields
{
    bool keepCopy = true;
    QByteArray target; // the photo's path as the file system spells it
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;    // of the copy
    QByteArray sha256;  // of the copy, hexadecimal
    qint64 newSize = -1; // of the new version once it is complete (-1: not yet)
    QByteArray newSha256;
    timespec begun{};
};

// An absolute path whose every part is a name (no ".", "..", empty part or NUL).
bool isCleanAbsolutePath(const QByteArray &path)
{
    if (!path.startsWith('/') || path.size() < 2 || path.contains('\0') || path.endsWith('/'))
        return false;
    for (const QByteArray &part : path.mid(1).split('/')) {
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    }
    return true;
}

QByteArray formatFields(const Fields &f)
{
    QByteArray text = QByteArray(RecordHeader) + '\n';
    text += QByteArray("kind ") + (f.keepCopy ? "in-place" : "replace") + '\n';
    text += "target " + f.target.toPercentEncoding("/") + '\n';
    text += "device " + QByteArray::number(f.device) + '\n';
    text += "inode " + QByteArray::number(f.inode) + '\n';
    if (f.keepCopy) {
        text += "size " + QByteArray::number(f.size) + '\n';
        text += "sha256 " + f.sha256 + '\n';
        if (f.newSize >= 0) {
            text += "new-size " + QByteArray::number(f.newSize) + '\n';
            text += "new-sha256 " + f.newSha256 + '\n';
        }
    }
    text += "begun " + QByteArray::number(qint64(f.begun.tv_sec)) + ' ' + QByteArray::number(qint64(f.begun.tv_nsec)) + '\n';
    return text;
}

// Reads a record written by formatFields: every line known, every value well formed, nothing
// missing; nullopt otherwise.
std::optional<Fields> parseFields(const QByteArray &text)
{
    if (!text.endsWith('\n'))
        return std::nullopt;
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    if (lines.isEmpty() || lines.first() != RecordHeader)
        return std::nullopt;
    Fields f;
    QSet<QByteArray> seen;
    const auto number = [](const QByteArray &value, quint64 *out) {
        bool ok = false;
        *out = value.toULongLong(&ok);
        return ok && !value.isEmpty() && value.at(0) >= '0' && value.at(0) <= '9';
    };
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            return std::nullopt;
        const QByteArray key = line.left(space);
        const QByteArray value = line.mid(space + 1);
        if (seen.contains(key))
            return std::nullopt;
        seen.insert(key);
        quint64 n = 0;
        if (key == "kind") {
            if (value != "in-place" && value != "replace")
                return std::nullopt;
            f.keepCopy = value == "in-place";
        } else if (key == "target") {
            f.target = QByteArray::fromPercentEncoding(value);
        } else if (key == "device" && number(value, &n)) {
            f.device = n;
        } else if (key == "inode" && number(value, &n)) {
            f.inode = n;
        } else if (key == "size" && number(value, &n) && n <= quint64(std::numeric_limits<qint64>::max())) {
            f.size = qint64(n);
        } else if ((key == "sha256" || key == "new-sha256") && value.size() == 64 && !QByteArray::fromHex(value).isEmpty()
                   && QByteArray::fromHex(value).toHex() == value) {
            (key == "sha256" ? f.sha256 : f.newSha256) = value;
        } else if (key == "new-size" && number(value, &n) && n <= quint64(std::numeric_limits<qint64>::max())) {
            f.newSize = qint64(n);
        } else if (key == "begun") {
            const QList<QByteArray> parts = value.split(' ');
            quint64 seconds = 0, nanoseconds = 0;
            if (parts.size() != 2 || !number(parts.at(0), &seconds) || !number(parts.at(1), &nanoseconds)
                || seconds > quint64(std::numeric_limits<time_t>::max()) || nanoseconds >= 1000000000)
                return std::nullopt;
            f.begun.tv_sec = time_t(seconds);
            f.begun.tv_nsec = long(nanoseconds);
        } else {
            return std::nullopt;
        }
    }
    QSet<QByteArray> required = {"kind", "target", "device", "inode", "begun"};
    if (f.keepCopy)
        required += QSet<QByteArray>{"size", "sha256"};
    // The new version is described once it is complete, and only for an in-place write.
    if (f.keepCopy && seen.contains("new-size") && seen.contains("new-sha256"))
        required += QSet<QByteArray>{"new-size", "new-sha256"};
    if (seen != required || !isCleanAbsolutePath(f.target))
        return std::nullopt;
    return f;
}

// Opens `path` (a clean absolute path) without following a symbolic link anywhere on it. Returns
// the file's descriptor, or -1 with errno (ELOOP or ENOTDIR for a link on the way, ENOENT for a
// missing part); `folder` receives the descriptor of the file's folder when that was reached.
int openWithoutLinks(const QByteArray &path, int flags, int *folder)
{
    *folder = -1;
    int at = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0)
        return -1;
    const QList<QByteArray> parts = path.mid(1).split('/');
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(at, parts.at(i).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int failure = errno;
        ::close(at);
        if (next < 0) {
            errno = failure;
            return -1;
        }
        at = next;
    }
    *folder = at;
    int fd;
    while ((fd = ::openat(at, parts.last().constData(), flags | O_NOFOLLOW | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    return fd;
}

// Removes ExifTool's temporary file `name` in `folder` when the write of the record made it: a
// plain file of this user with one link, made after the write began and before its writer ended.
// Anything else of that name is someone else's and stays.
void dropTemporary(int folder, const QByteArray &name, const QString &path, const timespec &begun, const timespec &aliveUntil)
{
    struct stat st;
    if (folder < 0 || ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid() || later(begun, st.st_ctim)
        || later(st.st_ctim, plusSlack(aliveUntil)))
        return;
    if (::unlinkat(folder, name.constData(), 0) == 0)
        qWarning().noquote() << "Removed" << path << "left by a write that did not finish";
    else
        qWarning().noquote() << problem(QStringLiteral("Cannot remove"), path, errno);
}

// Whether the program writes a file of that name: a photo or video of a kind it has ExifTool write
// (the writer's own list, whatever the system's type database knows of the name), or an XMP
// sidecar. Nothing else is ever put back from a record.
bool writtenByThisProgram(const QString &path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension == QLatin1String("xmp") || vk_exifToolPhotoFileExtensions().contains(extension);
}

QString tr(const char *text)
{
    return QCoreApplication::translate("ZMInPlaceWrite", text);
}

// What became of a record.
struct Settlement
{
    enum Kind {
        Restored, // the original is back; the record went
        Nothing,  // nothing to put back (the photo is its original or its new version, or no write began); the record went
        Kept,     // the photo is not proven to be either: the record stays, with the copies it holds
    } kind = Nothing;
    QString text; // for Kept
};

// "new.<extension>" in `record`: where ExifTool writes the new version of `path`.
QString newVersionIn(const QString &record, const QString &path)
{
    const QString suffix = QFileInfo(path).suffix();
    return filePath(record, NewName) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

// Why a photo is left as it is when bytes neither of its original nor of its new version are in it.
QString anotherProgramsChange()
{
    return tr("another program changed it during the write, and it was left as it is");
}

bool isPlainFile(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the file open as `fd` holds the record's original or its described new version, byte for
// byte: 1 or 0; -1 with errno on a read error.
int holdsOriginalOrNew(int fd, const Fields &f)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return -1;
    if (st.st_size != f.size && (f.newSize < 0 || st.st_size != f.newSize))
        return 0;
    errno = 0;
    const QByteArray hash = contentHash(fd);
    if (hash.isEmpty()) {
        errno = errno ? errno : EIO;
        return -1;
    }
    return (st.st_size == f.size && hash == f.sha256) || (f.newSize >= 0 && st.st_size == f.newSize && hash == f.newSha256);
}

// Settles an in-place record whose write is over. The record (with the copies it holds) goes only
// once the photo's bytes are proven to be its original or its new version: they are already (also
// when a folder on its path became a symbolic link: nothing is written through one, but the file
// written, reached through it, may be read), or the original is put back into the photo the write
// left (identity, changed at most until `aliveUntil`, no byte in it but the original's and the new
// version's) from a complete copy (its SHA-256 checked when `checkCopy`). Anything else keeps the
// record and says where its copies are; a photo that is gone is never made again.
Settlement settleInPlace(const QString &record, const Fields &f, const timespec &aliveUntil, bool checkCopy)
{
    const QString path = QFile::decodeName(f.target);
    const QString copyPath = filePath(record, OriginalName);
    const QByteArray temporary = QFile::encodeName(QFileInfo(path).fileName()) + TemporarySuffix;
    const auto kept = [&](const QString &why) {
        // An earlier version's write left its new version beside the photo.
        const QString temporaryPath = path + QLatin1String(TemporarySuffix);
        const QString where
            = isPlainFile(newVersionIn(record, path))
                  ? tr("The copy of its original and its new version are kept in %1; remove that folder once the photo is "
                       "as it should be.").arg(record)
              : isPlainFile(temporaryPath)
                  ? tr("The copy of its original is kept in %1 and its new version in %2; remove them once the photo is "
                       "as it should be.").arg(record, temporaryPath)
                  : tr("The copy of its original is kept in %1; remove that folder once the photo is as it should be.").arg(record);
        return Settlement{Settlement::Kept, tr("%1 was not put back: %2. %3").arg(path, why, where)};
    };
    if (!writtenByThisProgram(path))
        return kept(tr("it is no photo, so this program did not write it"));

    int folderFd = -1;
    const Descriptor photo(openWithoutLinks(f.target, O_RDWR | O_NONBLOCK, &folderFd));
    const int openFailure = errno;
    const Descriptor folder(folderFd);
    if (photo.fd < 0) {
        if (openFailure == ENOENT)
            return kept(tr("it is gone (it is not made again)"));
        if (openFailure == ELOOP || openFailure == ENOTDIR) {
            const Descriptor through(openRegular(path, O_RDONLY));
            struct stat st;
            if (through.fd >= 0 && ::fstat(through.fd, &st) == 0 && quint64(st.st_ino) == f.inode
                && quint64(st.st_dev) == f.device && holdsOriginalOrNew(through.fd, f) == 1)
                return Settlement{Settlement::Nothing, {}};
            return kept(tr("there is a symbolic link on its path"));
        }
        return kept(systemError(openFailure));
    }
    // The photo is settled: ExifTool's temporary file of an earlier version's write, when that write made it, goes.
    const auto settled = [&](Settlement::Kind kind) {
        dropTemporary(folder.fd, temporary, path + QLatin1String(TemporarySuffix), f.begun, aliveUntil);
        return Settlement{kind, {}};
    };
    struct stat st;
    if (::fstat(photo.fd, &st) != 0)
        return kept(systemError(errno));
    if (!S_ISREG(st.st_mode))
        return kept(tr("it is no longer a plain file"));

    // Bytes prove what the photo is; its metadata and its device number do not.
    switch (holdsOriginalOrNew(photo.fd, f)) {
    case 1:
        return settled(Settlement::Nothing);
    case -1:
        return kept(systemError(errno));
    default:
        break;
    }

    // Neither: the original goes back only into the photo the write left, unchanged since.
    if (quint64(st.st_ino) != f.inode)
        return kept(tr("it was replaced by another file since"));
    if (quint64(st.st_dev) != f.device)
        return kept(tr("it is on another device than the one it was written on (replaced by another file, or its disk "
                       "came back under another number)"));
    if (later(st.st_ctim, plusSlack(aliveUntil)))
        return kept(tr("it was changed after the write ended"));

    const Descriptor original(openRegular(copyPath, O_RDONLY));
    struct stat copy;
    if (original.fd < 0 || ::fstat(original.fd, &copy) != 0) {
        if (errno == ENOENT)
            return kept(tr("the copy of its original is missing"));
        if (errno == EINVAL)
            return kept(tr("the copy of its original is not a plain file"));
        return kept(systemError(errno));
    }
    if (copy.st_size != f.size || f.size == 0 || (checkCopy && contentHash(original.fd) != f.sha256))
        return kept(tr("the copy of its original is incomplete"));
    // Once its new version was going in, the write made nothing of the photo but bytes of the
    // original and of the new version: any other byte is another program's, and is never written over.
    if (f.newSize >= 0) {
        const Descriptor next(openRegular(newVersionIn(record, path), O_RDONLY));
        struct stat written;
        if (next.fd >= 0 && ::fstat(next.fd, &written) == 0 && written.st_size == f.newSize
            && (!checkCopy || contentHash(next.fd) == f.newSha256) && onlyOriginalOrNew(photo.fd, original.fd, next.fd) == 0)
            return kept(anotherProgramsChange());
    }
    if (const int failure = copyOver(original.fd, photo.fd); failure != 0)
        return kept(systemError(failure));
    if (sameContents(original.fd, photo.fd) != 1)
        return kept(tr("its original could not be put back whole"));
    const timespec times[2] = {copy.st_atim, copy.st_mtim};
    if (::futimens(photo.fd, times) != 0)
        qWarning().noquote() << problem(QStringLiteral("Cannot set the dates of"), path, errno);
    qWarning().noquote() << "Put back the original of" << path << "after an in-place write that did not finish";
    return settled(Settlement::Restored);
}

// Settles a replace record: ExifTool's temporary file goes when that write made it.
void settleReplace(const Fields &f, const timespec &aliveUntil)
{
    int folderFd = -1;
    const QByteArray folderPath = f.target.left(f.target.lastIndexOf('/'));
    const QByteArray name = f.target.mid(f.target.lastIndexOf('/') + 1) + TemporarySuffix;
    // The folder itself, opened as the last part of its path.
    const Descriptor folder(folderPath.isEmpty() ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                                 : openWithoutLinks(folderPath, O_RDONLY | O_DIRECTORY, &folderFd));
    const Descriptor parent(folderFd);
    dropTemporary(folder.fd, name, QFile::decodeName(f.target) + QLatin1String(TemporarySuffix), f.begun, aliveUntil);
}

// What a left record needs; `only` (when not empty) restricts it to the records of one photo.
struct Found
{
    Settlement settlement;
    QString path; // the photo's
    bool matched = true;
    bool live = false;
};

// Marks a kept record as told; true the first time.
bool firstTelling(const QString &record)
{
    const Descriptor fd(openPath(filePath(record, ToldName), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    return fd.fd >= 0 || errno != EEXIST;
}

// Settles one record a write left (no live write holds it). g_lock is held.
Found settleLeftRecord(const QString &record, const QString &only)
{
    Found found;
    const Descriptor lock(openRegular(filePath(record, LockName), O_RDWR));
    const int lockFailure = lock.fd < 0 ? errno : 0;
    timespec aliveUntil{};
    if (lock.fd >= 0) {
        if (!takeLock(lock.fd)) {
            // Its writer lives (another run of the program, or this one).
            found.live = true;
            int ignored = 0;
            const std::optional<QByteArray> text = readRecordFile(record, RecordName, &ignored);
            const std::optional<Fields> fields = text ? parseFields(*text) : std::nullopt;
            found.path = fields ? QFile::decodeName(fields->target) : QString();
            found.matched = only.isEmpty() || found.path == only;
            return found;
        }
        struct stat st;
        if (::fstat(lock.fd, &st) == 0)
            aliveUntil = st.st_mtim;
        const timespec current = now();
        if (later(aliveUntil, current))
            aliveUntil = current;
    }
    int failure = 0;
    const std::optional<QByteArray> text = readRecordFile(record, RecordName, &failure);
    const auto keptRecord = [&](const QString &why) {
        found.settlement = {Settlement::Kept, why};
        return found;
    };
    // A record that cannot be read names no photo: it holds up no write.
    const auto unreadable = [&](int number) {
        found.matched = only.isEmpty();
        return keptRecord(problem(tr("Cannot read the record of an interrupted write"), record, number));
    };
    if (!text) {
        if (failure != 0)
            return unreadable(failure);
        int targetFailure = 0;
        const std::optional<QByteArray> target = lockFailure == ENOENT ? readRecordFile(record, TargetName, &targetFailure)
                                                                         : std::nullopt;
        if (lockFailure != 0 && lockFailure != ENOENT)
            return unreadable(lockFailure);
        if (targetFailure != 0)
            return unreadable(targetFailure);
        if (!target && targetFailure == 0) {
            // It never got as far as the write.
            found.matched = only.isEmpty();
            if (found.matched) {
                QString errorText;
                if (!removeRecord(record, &errorText))
                    qWarning().noquote() << errorText;
            }
            return found;
        }
        // An earlier version's record: the path alone, which proves nothing of the photo.
        found.path = QFile::decodeName(*target);
        found.matched = only.isEmpty() || found.path == only;
        return keptRecord(tr("%1 was not put back: an earlier version of the program kept a copy of its original in %2 "
                             "during a write that did not finish, and whether the photo is still the one it left cannot "
                             "be checked. Compare them, and remove that folder once the photo is as it should be.")
                              .arg(found.path, record));
    }
    const std::optional<Fields> fields = lock.fd >= 0 ? parseFields(*text) : std::nullopt;
    if (!fields) {
        found.matched = only.isEmpty();
        return keptRecord(tr("%1 is not a record of an interrupted write that this program can read; it was kept.")
                              .arg(record));
    }
    found.path = QFile::decodeName(fields->target);
    found.matched = only.isEmpty() || found.path == only;
    if (!found.matched)
        return found;
    if (fields->keepCopy) {
        found.settlement = settleInPlace(record, *fields, aliveUntil, true);
    } else {
        settleReplace(*fields, aliveUntil);
        found.settlement = {Settlement::Nothing, {}};
    }
    if (found.settlement.kind != Settlement::Kept) {
        QString errorText;
        if (!removeRecord(record, &errorText))
            qWarning().noquote() << errorText;
    }
    return found;
}

bool ensureFolder(const QString &folder)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    // Copies of the user's photos: for this user alone.
    struct stat st;
    const QByteArray bytes = QFile::encodeName(folder);
    return ::lstat(bytes.constData(), &st) == 0 && S_ISDIR(st.st_mode)
           && ((st.st_mode & 07777) == 0700 || ::chmod(bytes.constData(), 0700) == 0);
}

// The records in `folder` that no write of this process holds (staging folders a killed writer
// left long ago are removed on the way); g_lock is held.
QStringList leftRecords(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    QStringList records;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name)) {
        const QString record = folder + QLatin1Char('/') + name;
        if (name.startsWith(QLatin1String(".new-"))) {
            struct stat st;
            const Descriptor lock(openRegular(filePath(record, LockName), O_RDWR));
            const bool free = lock.fd < 0 ? errno == ENOENT : takeLock(lock.fd);
            if (free && ::lstat(QFile::encodeName(record).constData(), &st) == 0
                && st.st_ctim.tv_sec + StagingSeconds < now().tv_sec) {
                QString ignored;
                removeRecord(record, &ignored);
            }
            continue;
        }
        if (!g_activeRecords.contains(record))
            records.append(record);
    }
    return records;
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

ZMInPlaceWrite::ZMInPlaceWrite(const QString &path, const QString &record, int lock, bool keepCopy)
    : m_path(path), m_record(record), m_lock(lock), m_keepCopy(keepCopy)
{
}

ZMInPlaceWrite::~ZMInPlaceWrite()
{
    keeper().remove(m_lock);
    QMutexLocker lock(&g_lock);
    ::close(m_lock); // the record is no longer live
    g_activeRecords.remove(m_record);
}

std::unique_ptr<ZMInPlaceWrite> ZMInPlaceWrite::begin(const QString &path, QString *errorText, bool keepCopy)
{
    const QString folder = recordsFolder();
    if (!ensureFolder(folder)) {
        *errorText = QStringLiteral("Cannot keep a copy of %1 while it is written: no folder for it").arg(path);
        return nullptr;
    }
    // The folder of the records is named: the record of a write that failed is gone.
    const auto cannotKeep = [&](int number) {
        return tr("Cannot keep a copy of %1 in %2: %3").arg(path, folder, systemError(number));
    };
    QString record;
    int lock = -1;
    {
        // The record is made under another name and takes its lock before it gets its own, so that
        // no recovery, in this process or another, ever takes it for a left one.
        QMutexLocker guard(&g_lock);
        QByteArray staging = QFile::encodeName(folder + QStringLiteral("/.new-XXXXXX"));
        if (!::mkdtemp(staging.data())) {
            *errorText = cannotKeep(errno);
            return nullptr;
        }
        const QString stagingPath = QFile::decodeName(staging);
        lock = openPath(filePath(stagingPath, LockName), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        const int failure = lock < 0 ? errno : takeLock(lock) ? 0 : errno;
        record = folder + QStringLiteral("/write-") + stagingPath.mid(stagingPath.lastIndexOf(QLatin1Char('-')) + 1);
        if (failure != 0 || ::rename(staging.constData(), QFile::encodeName(record).constData()) != 0) {
            *errorText = cannotKeep(failure ? failure : errno);
            if (lock >= 0)
                ::close(lock);
            QString ignored;
            removeRecord(stagingPath, &ignored);
            return nullptr;
        }
        g_activeRecords.insert(record);
    }
    keeper().add(lock);
    std::unique_ptr<ZMInPlaceWrite> write(new ZMInPlaceWrite(path, record, lock, keepCopy));
    const auto fail = [&](int number) {
        *errorText = cannotKeep(number);
        QString ignored;
        removeRecord(record, &ignored);
        write->m_done = true;
        return nullptr;
    };

    Fields fields;
    fields.keepCopy = keepCopy;
    fields.target = QFile::encodeName(path);
    fields.begun = now();
    if (!isCleanAbsolutePath(fields.target))
        return fail(EINVAL);
    const Descriptor photo(openRegular(path, O_RDONLY));
    struct stat st;
    if (photo.fd < 0 || ::fstat(photo.fd, &st) != 0)
        return fail(errno);
    fields.device = quint64(st.st_dev);
    fields.inode = quint64(st.st_ino);
    write->m_before = st;
    if (keepCopy) {
        const Descriptor copy(openPath(filePath(record, OriginalName), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        if (copy.fd < 0)
            return fail(errno);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (const int failure = copyOver(photo.fd, copy.fd, &hash); failure != 0)
            return fail(failure);
        struct stat copied;
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(copy.fd, times) != 0 || ::fchmod(copy.fd, st.st_mode & 07777) != 0 || ::fsync(copy.fd) != 0
            || ::fstat(copy.fd, &copied) != 0)
            return fail(errno);
        fields.size = copied.st_size;
        fields.sha256 = hash.result().toHex();
        // The file ExifTool writes: a copy of ours, so that its own way of putting a new file in
        // place never touches the photo.
        const Descriptor next(openPath(write->newVersionPath(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        if (next.fd < 0)
            return fail(errno);
        if (const int failure = copyOver(copy.fd, next.fd); failure != 0)
            return fail(failure);
    }

    // The description last, once the copy is on disk: from here on the record is restored when left.
    if (!writeFile(filePath(record, RecordName), formatFields(fields), keepCopy))
        return fail(errno);
    // Only a copy matters to earlier versions of the program; what they would read, on a best effort.
    if (keepCopy && !writeFile(filePath(record, TargetName), fields.target, false))
        qWarning().noquote() << problem(QStringLiteral("Cannot write"), filePath(record, TargetName), errno);
    if (keepCopy && (!syncFolder(record) || !syncFolder(folder)))
        return fail(errno ? errno : EIO);
    return write;
}

bool ZMInPlaceWrite::finish(QString *errorText)
{
    if (m_done)
        return true;
    if (m_keepCopy) {
        const Descriptor photo(openPath(m_path, O_RDONLY | O_NOFOLLOW));
        if (photo.fd < 0 || ::fsync(photo.fd) != 0) {
            *errorText = problem(QStringLiteral("Cannot save"), m_path, errno);
            return false;
        }
    }
    if (!removeRecord(m_record, errorText, m_keepCopy))
        qWarning().noquote() << *errorText; // the photo is whole: the record restores nothing new
    m_done = true;
    return true;
}

QString ZMInPlaceWrite::newVersionPath() const
{
    return newVersionIn(m_record, m_path);
}

void ZMInPlaceWrite::setWriteHook(WriteHook hook)
{
    QMutexLocker lock(&g_lock);
    g_writeHook = std::move(hook);
}

bool ZMInPlaceWrite::writeBack(bool keepModified, QString *errorText)
{
    if (m_done || !m_keepCopy) {
        *errorText = QStringLiteral("No in-place write of %1 is under way").arg(m_path);
        return false;
    }
    int failure = 0;
    const std::optional<QByteArray> text = readRecordFile(m_record, RecordName, &failure);
    std::optional<Fields> fields = text ? parseFields(*text) : std::nullopt;
    if (!fields) {
        *errorText = problem(QStringLiteral("Cannot read the record of"), m_path, failure ? failure : EINVAL);
        return false;
    }
    // The new version is described in the record before any byte of the photo changes, so that a
    // photo that holds it whole counts as written whatever ends the program.
    const Descriptor next(openRegular(newVersionPath(), O_RDONLY));
    struct stat written;
    if (next.fd < 0 || ::fstat(next.fd, &written) != 0) {
        *errorText = problem(QStringLiteral("Cannot read the new version of"), m_path, errno);
        return false;
    }
    fields->newSize = written.st_size;
    fields->newSha256 = contentHash(next.fd);
    if (fields->newSha256.isEmpty()) {
        *errorText = problem(QStringLiteral("Cannot read the new version of"), m_path, errno ? errno : EIO);
        return false;
    }
    if (!writeFile(filePath(m_record, RecordName), formatFields(*fields), true) || !syncFolder(m_record)) {
        *errorText = problem(QStringLiteral("Cannot keep a copy of"), m_path, errno ? errno : EIO);
        return false;
    }

    const Descriptor original(openRegular(filePath(m_record, OriginalName), O_RDONLY));
    if (original.fd < 0) {
        *errorText = problem(QStringLiteral("Cannot read the copy of the original of"), m_path, errno);
        return false;
    }
    // Nothing of ours went into the photo: the record goes, and the photo is what it is.
    const auto leftAsItIs = [&](const QString &text) {
        *errorText = text;
        QString ignored;
        if (!removeRecord(m_record, &ignored))
            qWarning().noquote() << ignored;
        m_done = true;
        return false;
    };
    // The photo is left as it is, and the record stays with both copies.
    const auto keptAsItIs = [&](const QString &text) {
        *errorText = text;
        m_done = true;
        return false;
    };

    int folderFd = -1;
    const Descriptor photo(openWithoutLinks(fields->target, O_RDWR | O_NONBLOCK, &folderFd));
    const int openFailure = errno;
    const Descriptor folder(folderFd);
    struct stat st;
    if (photo.fd < 0 && (openFailure == ELOOP || openFailure == ENOTDIR)) {
        // Nothing is written through a symbolic link; the photo's bytes, read through it, tell whether
        // it is still whole.
        const QString why = tr("%1 was not written: a folder on its path was replaced by a symbolic link during the write, "
                               "and nothing is written through one.").arg(m_path);
        const Settlement settlement = settleInPlace(m_record, *fields, now(), false);
        if (settlement.kind == Settlement::Kept)
            return keptAsItIs(why + QLatin1Char(' ') + settlement.text);
        return leftAsItIs(why + QLatin1Char(' ') + tr("It is as it was before."));
    }
    if (photo.fd < 0 || ::fstat(photo.fd, &st) != 0) {
        *errorText = problem(QStringLiteral("Cannot write"), m_path, photo.fd < 0 ? openFailure : errno);
        return false;
    }
    const auto sameIdentity = [this](const struct stat &now) {
        return now.st_dev == m_before.st_dev && now.st_ino == m_before.st_ino && now.st_nlink == m_before.st_nlink;
    };
    const QString changedBefore
        = tr("%1 was changed by another program while its metadata was being written; it was left as it is").arg(m_path);
    if (!S_ISREG(st.st_mode) || !sameIdentity(st) || st.st_size != m_before.st_size
        || later(st.st_ctim, m_before.st_ctim) || later(m_before.st_ctim, st.st_ctim))
        return leftAsItIs(changedBefore);

    // What went wrong, once the new version is in: the photo is held to what was asked.
    QString why;
    bool changedByAnother = false;
    // Room for its growth first, so that a full disk fails the write before the photo changes.
    if (written.st_size > st.st_size && ::fallocate(photo.fd, FALLOC_FL_KEEP_SIZE, 0, written.st_size) != 0
        && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        why = systemError(errno);
    if (why.isEmpty()) {
        WriteHook hook;
        {
            QMutexLocker lock(&g_lock);
            hook = g_writeHook;
        }
        // What it overwrites is read back first: still the original's bytes, or the copy stops.
        qint64 copied = 0;
        const int copyFailure = copyOver(next.fd, photo.fd, nullptr, hook, original.fd, &copied);
        if (copyFailure == ChangedByAnother && copied == 0)
            return leftAsItIs(changedBefore);
        if (copyFailure == ChangedByAnother) {
            changedByAnother = true;
        } else if (copyFailure != 0) {
            why = systemError(copyFailure);
            if (copyFailure == ENOSPC || copyFailure == EDQUOT || copyFailure == EFBIG)
                failure = copyFailure;
        }
    } else {
        failure = errno;
    }
    if (failure == ENOSPC || failure == EDQUOT) {
        struct statvfs disk;
        const qint64 growth = qint64(written.st_size) - qint64(m_before.st_size);
        if (failure == EDQUOT)
            why = tr("your disk quota is exceeded on the disk holding it (its new version is %1 bytes larger)").arg(growth);
        else if (::fstatvfs(photo.fd, &disk) == 0)
            why = tr("the disk holding it is full (%1 bytes are free; its new version is %2 bytes larger)")
                      .arg(qint64(disk.f_bavail) * qint64(disk.f_frsize))
                      .arg(growth);
    }
    if (why.isEmpty() && !changedByAnother) {
        struct stat now, named;
        const QByteArray name = fields->target.mid(fields->target.lastIndexOf('/') + 1);
        if (::fstat(photo.fd, &now) != 0 || ::fstatat(folder.fd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0)
            why = systemError(errno);
        else if (!sameIdentity(now) || named.st_dev != now.st_dev || named.st_ino != now.st_ino)
            why = tr("its name no longer leads to the file that was written, or its links changed");
        else if (now.st_size != written.st_size || sameContents(next.fd, photo.fd) != 1)
            why = tr("it does not hold its new version as written");
    }
    if (changedByAnother || !why.isEmpty()) {
        // The original goes back only over what the copy made of the photo: bytes of its original
        // and of its new version. Another program's are never written over.
        const int ours = changedByAnother ? 0 : onlyOriginalOrNew(photo.fd, original.fd, next.fd);
        const QString where = tr("the copy of its original and its new version are kept in %1").arg(m_record);
        if (ours == 0)
            return keptAsItIs(tr("%1 was not written: %2; %3").arg(m_path, anotherProgramsChange(), where));
        if (ours < 0)
            return keptAsItIs(tr("%1 was not written: %2. It could not be read back (%3), so it was left as it is; %4")
                                  .arg(m_path, why, systemError(errno ? errno : EIO), where));
        int restoreFailure = copyOver(original.fd, photo.fd);
        if (restoreFailure == 0 && sameContents(original.fd, photo.fd) != 1)
            restoreFailure = EIO;
        if (restoreFailure != 0) {
            // The record stays: the next start puts the original back, or says where it is.
            return keptAsItIs(tr("%1 was not written: %2. Its original could not be put back (%3); the copy of its "
                                 "original and its new version are kept in %4")
                                  .arg(m_path, why, systemError(restoreFailure), m_record));
        }
        const timespec times[2] = {m_before.st_atim, m_before.st_mtim};
        if (::futimens(photo.fd, times) != 0)
            qWarning().noquote() << problem(QStringLiteral("Cannot set the dates of"), m_path, errno);
        return leftAsItIs(tr("%1 was not written: %2. It is as it was before").arg(m_path, why));
    }
    if (keepModified) {
        const timespec times[2] = {{0, UTIME_OMIT}, m_before.st_mtim};
        if (::futimens(photo.fd, times) != 0 || ::fsync(photo.fd) != 0)
            qWarning().noquote() << problem(QStringLiteral("Cannot set the dates of"), m_path, errno);
    }
    QString problemText;
    if (!removeRecord(m_record, &problemText))
        qWarning().noquote() << problemText; // the photo is whole: the record restores nothing new
    m_done = true;
    return true;
}

bool ZMInPlaceWrite::restore(QString *errorText)
{
    if (m_done)
        return true;
    int failure = 0;
    const std::optional<QByteArray> text = readRecordFile(m_record, RecordName, &failure);
    const std::optional<Fields> fields = text ? parseFields(*text) : std::nullopt;
    if (!fields) {
        *errorText = problem(QStringLiteral("Cannot read the record of"), m_path, failure ? failure : EINVAL);
        return false;
    }
    Settlement settlement;
    if (m_keepCopy)
        settlement = settleInPlace(m_record, *fields, now(), false);
    else
        settleReplace(*fields, now());
    if (settlement.kind == Settlement::Kept) {
        *errorText = settlement.text;
        return false;
    }
    QString problemText;
    if (!removeRecord(m_record, &problemText, m_keepCopy))
        qWarning().noquote() << problemText;
    m_done = true;
    return true;
}

int ZMInPlaceWrite::recoverInterruptedWrites(QStringList *problems, QStringList *restored)
{
    const QString folder = recordsFolder();
    QMutexLocker lock(&g_lock);
    if (!QFileInfo(folder).isDir())
        return 0;
    if (!ensureFolder(folder))
        qWarning().noquote() << problem(QStringLiteral("Cannot make private"), folder, errno);
    int count = 0;
    for (const QString &record : leftRecords(folder)) {
        const Found found = settleLeftRecord(record, {});
        if (found.live)
            continue;
        switch (found.settlement.kind) {
        case Settlement::Restored:
            ++count;
            if (restored)
                restored->append(found.path);
            break;
        case Settlement::Nothing:
            break;
        case Settlement::Kept:
            qWarning().noquote() << found.settlement.text;
            if (problems && firstTelling(record))
                problems->append(found.settlement.text);
            break;
        }
    }
    return count;
}

Error ZMInPlaceWrite::recoverInterruptedWritesForUser()
{
    QStringList problems, restored;
    recoverInterruptedWrites(&problems, &restored);
    if (problems.isEmpty() && restored.isEmpty())
        return {};
    QStringList lines;
    for (const QString &path : std::as_const(restored))
        lines << tr("%1 was put back as it was before.").arg(path);
    lines << problems;
    const QString message = problems.isEmpty()
                                ? tr("Photos whose writing was cut short when the program last ended were put back as they were.")
                                : tr("Not every photo whose writing was cut short when the program last ended could be put back.");
    return Error(QStringLiteral("Zemlograf"), 1, message, lines.join(QLatin1Char('\n')));
}

bool ZMInPlaceWrite::recoverInterruptedWrite(const QString &path, QString *errorText)
{
    const QString folder = recordsFolder();
    QMutexLocker lock(&g_lock);
    if (!QFileInfo(folder).isDir())
        return true;
    for (const QString &record : leftRecords(folder)) {
        const Found found = settleLeftRecord(record, path);
        if (!found.matched)
            continue;
        if (found.live) {
            *errorText = tr("%1 is being written by another run of the program").arg(path);
            return false;
        }
        if (found.settlement.kind == Settlement::Kept) {
            *errorText = found.settlement.text;
            return false;
        }
    }
    return true;
}
