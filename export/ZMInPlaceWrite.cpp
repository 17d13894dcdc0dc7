#include "export/ZMInPlaceWrite.h"

#include "imaging/ZMImageFiles.h"
#include "platform/SystemError.h"
#include "util/VKTemporary.h"
#include "util/ZMFileDescriptor.h"

#include <QCoreApplication>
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
#include <linux/fs.h>
#include <openssl/evp.h>
#include <sys/ioctl.h>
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
const char *ReadName = "read";     // the copy of the original as ExifTool reads it (by the photo's
                                   // extension): "read.<extension>", a symbolic link to it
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
QMutex g_hookLock; // guards the one below (taken while g_lock may be held)
ZMInPlaceWrite::WriteHook g_writeHook;

QString systemError(int number)
{
    return zm_systemReason(number);
}

// What could not be done to the file `path` and why, in the form of every such message:
// `failed` names it as %1 ("%1 could not be removed" gives "“/a/b” could not be removed: …").
QString problem(const QString &failed, const QString &path, int number)
{
    return zm_failureMessage(failed.arg(QStringLiteral("\u201c%1\u201d").arg(path)), number);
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

// What a piece writer answers when the photo holds bytes that neither it nor the copy put there.
constexpr int ChangedByAnother = -1;
// The photo is read, compared and written a piece at a time: a piece is checked right before it is
// written over and read back right after, so that another program's change never waits long
// between our look and our write.
constexpr size_t PieceBytes = 1 << 20;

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

bool writeAt(int fd, const char *bytes, size_t size, off_t at)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes += n;
        at += n;
        size -= size_t(n);
    }
    return true;
}

bool allZero(const char *bytes, size_t size)
{
    return size == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

// Writes `bytes` into `fd` at `at` in runs of 4 KiB blocks, leaving out the blocks for which
// `kept(offset, length)` (offsets within `bytes`) says the file may stay as it is. False with errno.
template <typename Kept>
bool writeBlocks(int fd, const char *bytes, size_t size, off_t at, const Kept &kept)
{
    constexpr size_t Block = 4096; // as ChangeBlock below
    const auto keep = [&](size_t from) { return kept(from, std::min(Block, size - from)); };
    for (size_t begin = 0; begin < size;) {
        if (keep(begin)) {
            begin += Block;
            continue;
        }
        size_t end = begin + Block;
        while (end < size && !keep(end))
            end += Block;
        end = std::min(end, size);
        if (!writeAt(fd, bytes + begin, end - begin, at + off_t(begin)))
            return false;
        begin = end;
    }
    return true;
}

// Writes `bytes` into `fd` at `at` where they differ from `current` (what it holds there, `got`
// bytes of it): blocks that hold them already (holes among them) stay as they are. False with errno.
bool writeDiffering(int fd, const char *bytes, const char *current, ssize_t got, size_t size, off_t at)
{
    return writeBlocks(fd, bytes, size, at, [&](size_t from, size_t n) {
        return ssize_t(from + n) <= got && std::memcmp(bytes + from, current + from, n) == 0;
    });
}

struct Buffers
{
    std::unique_ptr<char[]> a{new char[PieceBytes]}, b{new char[PieceBytes]}, c{new char[PieceBytes]}, d{new char[PieceBytes]};
};

// Whole files are read in larger runs than the pieces written into a photo.
constexpr size_t RunBytes = 8 << 20;

// True when both descriptors hold the same bytes; -1 on a read error.
int sameContents(int a, int b)
{
    struct stat x, y;
    if (::fstat(a, &x) != 0 || ::fstat(b, &y) != 0)
        return -1;
    if (x.st_size != y.st_size)
        return 0;
    std::unique_ptr<char[]> left(new char[RunBytes]), right(new char[RunBytes]);
    for (off_t at = 0; at < x.st_size;) {
        const size_t size = size_t(std::min<off_t>(x.st_size - at, off_t(RunBytes)));
        const ssize_t l = readAt(a, left.get(), size, at);
        const ssize_t r = readAt(b, right.get(), size, at);
        if (l < 0 || r < 0)
            return -1;
        if (l != ssize_t(size) || r != ssize_t(size) || std::memcmp(left.get(), right.get(), size) != 0)
            return 0;
        at += off_t(size);
    }
    return 1;
}

// SHA-256 by the system's cryptography library, which uses the processor's SHA instructions
// where it has them (several times the speed of a portable implementation).
class Sha256
{
public:
    Sha256() : m_context(EVP_MD_CTX_new())
    {
        m_ok = m_context && EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) == 1;
    }
    ~Sha256() { EVP_MD_CTX_free(m_context); }
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void add(const char *bytes, size_t size) { m_ok = m_ok && EVP_DigestUpdate(m_context, bytes, size) == 1; }
    // In hexadecimal; empty when the library failed.
    QByteArray hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!m_ok || EVP_DigestFinal_ex(m_context, digest, &length) != 1)
            return {};
        m_ok = false;
        return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
    }

private:
    EVP_MD_CTX *m_context;
    bool m_ok = false;
};

// A SHA-256 taken on a thread of its own from runs of bytes handed to it in turn, while the
// caller reads the next run: two buffers, one being hashed while the other is filled.
class RunHasher
{
public:
    RunHasher() : m_thread([this] { work(); }) {}
    ~RunHasher()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    RunHasher(const RunHasher &) = delete;
    RunHasher &operator=(const RunHasher &) = delete;
    // The buffer to fill next: not the one being hashed.
    char *buffer() { return m_buffers[m_next].get(); }
    // Hashes the first `size` bytes of buffer() after those handed over before.
    void add(size_t size)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_changed.wait(guard, [this] { return m_size == 0; });
        m_bytes = m_buffers[m_next].get();
        m_size = size;
        m_next = 1 - m_next;
        guard.unlock();
        m_changed.notify_all();
    }
    QByteArray hex()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_changed.wait(guard, [this] { return m_size == 0; });
        return m_hash.hex();
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        for (;;) {
            m_changed.wait(guard, [this] { return m_size != 0 || m_quit; });
            if (m_size == 0)
                return;
            guard.unlock();
            m_hash.add(m_bytes, m_size);
            guard.lock();
            m_size = 0;
            m_changed.notify_all();
        }
    }
    std::unique_ptr<char[]> m_buffers[2]{std::unique_ptr<char[]>(new char[RunBytes]), std::unique_ptr<char[]>(new char[RunBytes])};
    int m_next = 0;
    Sha256 m_hash;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const char *m_bytes = nullptr;
    size_t m_size = 0;
    bool m_quit = false;
    std::thread m_thread; // last: started once the rest is there
};

// Writes the 4 KiB blocks of `bytes` that are not all zeros into the file `fd`, whose bytes there
// are holes (a new file): blocks of zeros stay holes. False with errno.
bool writeNonZero(int fd, const char *bytes, size_t size, off_t at)
{
    return writeBlocks(fd, bytes, size, at, [&](size_t from, size_t n) { return allZero(bytes + from, n); });
}

// SHA-256 of everything `fd` holds, in hexadecimal; empty on a read error. Reads at offsets, so
// that it may run beside other readers of the same descriptor.
QByteArray contentHash(int fd)
{
    RunHasher hash;
    for (off_t at = 0;;) {
        const ssize_t n = readAt(fd, hash.buffer(), RunBytes, at);
        if (n < 0)
            return {};
        if (n == 0)
            return hash.hex();
        hash.add(size_t(n));
        at += n;
    }
}

// Copies everything `from` holds into the empty file `to` (blocks of zeros are left as holes) in
// one pass over it, and takes the SHA-256 of the bytes copied from the same reads. `*size`
// receives how many bytes were copied (all there were, also when the file grew meanwhile). 0 or
// the errno value.
int copyAndHash(int from, int to, qint64 *size, QByteArray *sha256)
{
    RunHasher hash;
    off_t at = 0;
    for (;;) {
        char *const bytes = hash.buffer();
        const ssize_t n = readAt(from, bytes, RunBytes, at);
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        hash.add(size_t(n)); // read only, beside the write
        if (!writeNonZero(to, bytes, size_t(n), at))
            return errno;
        // The copy is kept on disk: it goes there as it is made, not all at its sync.
        ::sync_file_range(to, at, n, SYNC_FILE_RANGE_WRITE);
        at += n;
    }
    if (::ftruncate(to, at) != 0)
        return errno;
    *size = at;
    *sha256 = hash.hex();
    return sha256->isEmpty() ? EIO : 0;
}

// The copy of `from` into the empty file `to` and its SHA-256, by the file system's sharing of
// blocks where it can (nothing is copied; the copy's bytes are hashed), else by copyAndHash. 0 or
// the errno value.
int copyKeepingHoles(int from, int to, qint64 *size, QByteArray *sha256)
{
    if (::ioctl(to, FICLONE, from) == 0) {
        struct stat st;
        if (::fstat(to, &st) != 0)
            return errno;
        *size = st.st_size;
        *sha256 = contentHash(to);
        return sha256->isEmpty() ? EIO : 0;
    }
    return copyAndHash(from, to, size, sha256);
}

// A range of bytes, [begin, end).
struct Range
{
    qint64 begin = 0;
    qint64 end = 0;
};

// The new version as one pass over it sees it: its size and SHA-256, and the blocks (ChangeBlock)
// in which it differs from the original (all that a copy of it into the photo has to write).
constexpr size_t ChangeBlock = 4096;
struct NewVersion
{
    qint64 size = 0;
    QByteArray sha256;
    std::vector<Range> changed;
};

// 0 or the errno value of a failed read.
int readNewVersion(int next, int original, NewVersion *version)
{
    // Its SHA-256 from the same reads as the comparison, on a thread of its own.
    RunHasher hash;
    std::unique_ptr<char[]> was(new char[RunBytes]);
    version->changed.clear();
    off_t at = 0;
    for (;;) {
        char *const is = hash.buffer();
        const ssize_t n = readAt(next, is, RunBytes, at);
        const ssize_t o = n > 0 ? readAt(original, was.get(), size_t(n), at) : 0;
        if (n < 0 || o < 0)
            return errno ? errno : EIO;
        if (n == 0)
            break;
        hash.add(size_t(n));
        if (o != n || std::memcmp(is, was.get(), size_t(n)) != 0) {
            // Which of its blocks differ: only they need room where the photo has none.
            for (ssize_t block = 0; block < n; block += ssize_t(ChangeBlock)) {
                const ssize_t size = std::min(n - block, ssize_t(ChangeBlock));
                if (block + size <= o && std::memcmp(is + block, was.get() + block, size_t(size)) == 0)
                    continue;
                if (!version->changed.empty() && version->changed.back().end == at + block)
                    version->changed.back().end = at + block + size;
                else
                    version->changed.push_back({at + block, at + block + size});
            }
        }
        at += n;
    }
    version->size = at;
    version->sha256 = hash.hex();
    return version->sha256.isEmpty() ? EIO : 0;
}

// Room for the ranges about to be written into `photo` where it has no blocks (its holes, and
// past its end), taken before a byte is written: allocated where the file system can, else
// checked against the free space. 0, or the errno value (ENOSPC: the photo cannot take them).
int reserveRoom(int photo, const std::vector<Range> &ranges)
{
    struct stat st;
    if (::fstat(photo, &st) != 0)
        return errno;
    std::vector<Range> empty; // the parts of the ranges without blocks
    for (const Range &range : ranges) {
        qint64 at = range.begin;
        while (at < range.end) {
            if (at >= st.st_size) {
                empty.push_back({at, range.end});
                break;
            }
            const off_t data = ::lseek(photo, at, SEEK_DATA);
            if (data < 0 && errno != ENXIO)
                return 0; // the file system does not say where its holes are: the writes will tell
            const qint64 holeEnd = data < 0 ? range.end : std::min<qint64>(range.end, data);
            if (holeEnd > at)
                empty.push_back({at, holeEnd});
            if (holeEnd >= range.end)
                break;
            const off_t hole = ::lseek(photo, holeEnd, SEEK_HOLE);
            if (hole < 0)
                return 0;
            at = std::max<qint64>(hole, holeEnd + 1);
        }
    }
    qint64 needed = 0;
    for (const Range &range : empty)
        needed += range.end - range.begin;
    if (needed == 0)
        return 0;
    struct statvfs disk;
    if (::fstatvfs(photo, &disk) == 0 && qint64(disk.f_bavail) * qint64(disk.f_frsize) < needed)
        return ENOSPC;
    for (size_t i = 0; i < empty.size(); ++i) {
        const Range &range = empty[i];
        if (::fallocate(photo, FALLOC_FL_KEEP_SIZE, range.begin, range.end - range.begin) == 0)
            continue;
        const int failure = errno;
        if (failure == EOPNOTSUPP || failure == ENOSYS || failure == EINVAL) {
            // No allocation ahead here: the free space must hold what is written, with room for
            // the file system's own records of it.
            return qint64(disk.f_bavail) * qint64(disk.f_frsize) < needed + needed / 64 ? ENOSPC : 0;
        }
        // The room taken so far goes back where it still reads as the zeros it was taken for.
        std::unique_ptr<char[]> buffer(new char[PieceBytes]);
        for (size_t j = 0; j < i; ++j) {
            for (qint64 at = empty[j].begin; at < empty[j].end;) {
                const qint64 size = std::min<qint64>(empty[j].end - at, qint64(PieceBytes));
                const ssize_t got = readAt(photo, buffer.get(), size_t(size), at);
                if (got > 0 && allZero(buffer.get(), size_t(got)))
                    ::fallocate(photo, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, got);
                at += size;
            }
        }
        return failure;
    }
    return 0;
}

// Tests: the write hook of the moment.
ZMInPlaceWrite::WriteHook writeHook()
{
    QMutexLocker lock(&g_hookLock);
    return g_writeHook;
}

// Whether the photo's bytes `photo` (`got` of them, read at `at`) may be written over: each is the
// original's at that place (`original`, `originalGot` of them) or, when `next` is given, the new
// version's; a byte the photo lacks is one the copy may have cut off (at or past `cut`).
bool onlyOurs(const char *photo, ssize_t got, const char *original, ssize_t originalGot, const char *next, ssize_t nextGot,
              qint64 at, ssize_t size, qint64 cut)
{
    if (got == size && originalGot == size && std::memcmp(photo, original, size_t(size)) == 0)
        return true;
    if (next && got == size && nextGot == size && std::memcmp(photo, next, size_t(size)) == 0)
        return true;
    for (ssize_t i = 0; i < size; ++i) {
        if (i >= got) {
            if (at + i < cut)
                return false;
            continue;
        }
        if (!(i < originalGot && photo[i] == original[i]) && !(next && i < nextGot && photo[i] == next[i]))
            return false;
    }
    return true;
}

// Writes `source` into `photo` over `ranges` and cuts the photo at `length` (the source's size),
// a piece at a time: a piece that already holds the source's bytes is left alone (so holes stay
// holes), any other is first checked to hold nothing but the original's bytes (`original`) or,
// when `next` is given, the new version's, written, and read back. Bytes of another program's
// are never written over: the copy stops there (ChangedByAnother). `written` receives how many
// bytes went into the photo. The photo is flushed. `hook` (tests) is called before a piece is
// written. With `originalFirst`, the whole photo must still be its original when the first piece
// is about to go in. Unless `flush` is false the photo is flushed at the end; either way each piece
// goes on its way to the disk as it is written. 0, ChangedByAnother or the errno value.
int putPieces(int photo, int source, int original, int next, const std::vector<Range> &ranges, qint64 length,
              qint64 *written, const ZMInPlaceWrite::WriteHook &hook, bool originalFirst = false, bool flush = true)
{
    *written = 0;
    struct stat o, n;
    if (::fstat(original, &o) != 0 || (next >= 0 && ::fstat(next, &n) != 0))
        return errno;
    // Where a copy may have cut the photo short: the shorter of the two versions.
    const qint64 cut = next >= 0 ? std::min<qint64>(o.st_size, n.st_size) : o.st_size;
    Buffers buffers;
    char *const from = buffers.a.get(), *const is = buffers.b.get(), *const was = buffers.c.get(), *const other = buffers.d.get();
    // Reads the `size` bytes at `at` of the photo (into `is`, `*got` of them, unless `photoRead`:
    // they are there already), the original (unless `originalBytes` holds them) and the new
    // version, and checks that the photo holds nothing there but theirs: all `size` bytes with
    // `whole`, else the bytes the photo has. 0, ChangedByAnother or the errno value.
    const auto checkOnlyOurs = [&](qint64 at, ssize_t size, bool whole, ssize_t *got, bool photoRead = false,
                                   const char *originalBytes = nullptr) -> int {
        if (!photoRead)
            *got = readAt(photo, is, size_t(size), at);
        const ssize_t originalGot = originalBytes ? size : readAt(original, was, size_t(size), at);
        const ssize_t nextGot = next >= 0 ? readAt(next, other, size_t(size), at) : 0;
        if (*got < 0 || originalGot < 0 || nextGot < 0)
            return errno;
        return onlyOurs(is, *got, originalBytes ? originalBytes : was, originalGot, next >= 0 ? other : nullptr, nextGot, at,
                        whole ? size : *got, cut)
                   ? 0
                   : ChangedByAnother;
    };
    for (const Range &range : ranges) {
        for (qint64 at = std::min(range.begin, length); at < std::min(range.end, length);) {
            const qint64 piece = std::min<qint64>(std::min(range.end, length) - at, qint64(PieceBytes));
            if (readAt(source, from, size_t(piece), at) != ssize_t(piece))
                return errno ? errno : EIO;
            const ssize_t there = readAt(photo, is, size_t(piece), at);
            if (there < 0)
                return errno;
            if (there == ssize_t(piece) && std::memcmp(from, is, size_t(piece)) == 0) {
                at += piece;
                continue;
            }
            qint64 allowed = piece;
            const int stop = hook ? hook(at, &allowed) : 0;
            const ssize_t size = ssize_t(std::clamp<qint64>(allowed, 0, piece));
            const bool lookedAtWhole = originalFirst;
            if (originalFirst) {
                // Before the first byte goes in: still the original, every byte of it.
                originalFirst = false;
                if (const int same = sameContents(original, photo); same != 1)
                    return same == 0 ? ChangedByAnother : errno ? errno : EIO;
            }
            // What is about to be written over, as it is now: the bytes just read, unless the
            // hook or the look at the whole photo came in between. The original's bytes are the
            // ones to write when it is put back.
            ssize_t got = there;
            if (const int theirs = checkOnlyOurs(at, size, true, &got, !hook && !lookedAtWhole, source == original ? from : nullptr);
                theirs != 0)
                return theirs;
            // Zeros go in as a hole where the file system makes one; else as bytes.
            struct stat now;
            const bool punched = size > 0 && allZero(from, size_t(size)) && ::fstat(photo, &now) == 0 && at + size <= now.st_size
                                 && ::fallocate(photo, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, size) == 0;
            if (!punched && !writeDiffering(photo, from, is, got, size_t(size), at))
                return errno;
            *written += size;
            if (readAt(photo, is, size_t(size), at) != size || std::memcmp(from, is, size_t(size)) != 0)
                return ChangedByAnother;
            ::sync_file_range(photo, at, size, SYNC_FILE_RANGE_WRITE);
            at += size;
            if (stop != 0)
                return stop;
            if (size == 0)
                return EIO;
        }
    }
    // Past the end: what the cut takes is the original's or the new version's alone.
    struct stat st;
    if (::fstat(photo, &st) != 0)
        return errno;
    for (qint64 at = length; at < st.st_size;) {
        const ssize_t size = ssize_t(std::min<qint64>(st.st_size - at, qint64(PieceBytes)));
        ssize_t got = 0;
        if (const int theirs = checkOnlyOurs(at, size, false, &got); theirs != 0)
            return theirs;
        at += size;
    }
    if ((st.st_size != length && ::ftruncate(photo, length) != 0) || (flush && ::fsync(photo) != 0))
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
    Buffers buffers;
    for (off_t at = 0; at < p.st_size;) {
        const ssize_t size = ssize_t(std::min<off_t>(p.st_size - at, off_t(PieceBytes)));
        const ssize_t got = readAt(photo, buffers.a.get(), size_t(size), at);
        const ssize_t fromOriginal = readAt(original, buffers.b.get(), size_t(size), at);
        const ssize_t fromNext = readAt(next, buffers.c.get(), size_t(size), at);
        if (got != size || fromOriginal < 0 || fromNext < 0)
            return -1;
        if (!onlyOurs(buffers.a.get(), got, buffers.b.get(), fromOriginal, buffers.c.get(), fromNext, at, size, p.st_size))
            return 0;
        at += off_t(size);
    }
    return 1;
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
            *errorText = problem(QStringLiteral("%1 could not be removed"), QFile::decodeName(path), errno);
            return false;
        }
        if (sync && qstrcmp(name, RecordName) == 0)
            syncFolder(record);
    }
    // The new version, and what ExifTool left of its own write of it.
    const QStringList newFiles = QDir(record).entryList({QLatin1String(NewName), QLatin1String(NewName) + QStringLiteral(".*"),
                                                         QLatin1String(ReadName), QLatin1String(ReadName) + QStringLiteral(".*")},
                                                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : newFiles) {
        const QByteArray path = QFile::encodeName(record + QLatin1Char('/') + name);
        if (::unlink(path.constData()) != 0 && errno != ENOENT) {
            *errorText = problem(QStringLiteral("%1 could not be removed"), QFile::decodeName(path), errno);
            return false;
        }
    }
    if (::rmdir(QFile::encodeName(record).constData()) != 0 && errno != ENOENT) {
        *errorText = problem(QStringLiteral("%1 could not be removed"), record, errno);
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
        qWarning().noquote() << problem(QStringLiteral("%1 could not be removed"), path, errno);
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

// "<name>.<extension of path>" in `record`.
QString withExtensionOf(const QString &record, const char *name, const QString &path)
{
    const QString suffix = QFileInfo(path).suffix();
    return filePath(record, name) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

// "new.<extension>" in `record`: where ExifTool writes the new version of `path`.
QString newVersionIn(const QString &record, const QString &path)
{
    return withExtensionOf(record, NewName, path);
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
// version's, each piece checked right before it is written over) from a complete copy (its
// SHA-256 checked when `checkCopy`). A photo that is not its original before the new version was
// described holds another program's change alone. Anything else keeps the record and says where
// its copies are; a photo that is gone is never made again.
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
    // Nothing of ours goes into the photo before its new version is described in the record: a
    // photo that is not its original before then was changed by another program. After that, the
    // write made nothing of it but bytes of the original and of the new version: any other byte is
    // another program's, and is never written over. An earlier version's write, whose ExifTool wrote
    // into the photo itself, is told by what that ExifTool left ("<name>_exiftool_tmp") when it is
    // there; without it there is nothing to tell its bytes by. Such a record names its photo in
    // "target" and holds no new version; a record of this version has "target" only once its new
    // version is described.
    const QString nextPath = newVersionIn(record, path);
    const bool earlierVersion = f.newSize < 0 && !isPlainFile(nextPath) && isPlainFile(filePath(record, TargetName));
    if (f.newSize < 0 && !earlierVersion)
        return kept(anotherProgramsChange());
    const Descriptor next(openRegular(earlierVersion ? path + QLatin1String(TemporarySuffix) : nextPath, O_RDONLY));
    if (!earlierVersion) {
        struct stat written;
        if (next.fd < 0 || ::fstat(next.fd, &written) != 0 || written.st_size != f.newSize
            || (checkCopy && contentHash(next.fd) != f.newSha256))
            return kept(tr("its new version is missing or incomplete, so whether another program changed it cannot be told"));
    }
    if (next.fd >= 0 && onlyOriginalOrNew(photo.fd, original.fd, next.fd) == 0)
        return kept(anotherProgramsChange());
    // The original goes back a piece at a time, each checked right before it is written over.
    qint64 written = 0;
    // (Without a new version to tell its bytes by, the photo's own stand in: nothing is refused.)
    const int failure = putPieces(photo.fd, original.fd, original.fd, next.fd >= 0 ? next.fd : photo.fd, {{0, f.size}}, f.size, &written, writeHook());
    if (failure == ChangedByAnother)
        return kept(anotherProgramsChange());
    if (failure != 0)
        return kept(systemError(failure));
    if (sameContents(original.fd, photo.fd) != 1)
        return kept(anotherProgramsChange());
    const timespec times[2] = {copy.st_atim, copy.st_mtim};
    if (::futimens(photo.fd, times) != 0)
        qWarning().noquote() << problem(QStringLiteral("The dates of %1 could not be set"), path, errno);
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
        return keptRecord(problem(tr("The record of an interrupted write, %1, could not be read"), record, number));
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
        *errorText = tr("A copy of \u201c%1\u201d could not be kept while it is written: there is no folder for it.").arg(path);
        return nullptr;
    }
    // The folder of the records is named: the record of a write that failed is gone.
    const auto cannotKeep = [&](int number) {
        return zm_failureMessage(tr("A copy of \u201c%1\u201d could not be kept in \u201c%2\u201d").arg(path, folder), number);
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
    const auto failWith = [&](const QString &text) {
        *errorText = text;
        QString ignored;
        removeRecord(record, &ignored);
        write->m_done = true;
        return nullptr;
    };
    const auto fail = [&](int number) { return failWith(cannotKeep(number)); };

    Fields fields;
    fields.keepCopy = keepCopy;
    fields.target = QFile::encodeName(path);
    fields.begun = now();
    if (!isCleanAbsolutePath(fields.target))
        return fail(EINVAL);
    const Descriptor photo(openRegular(path, O_RDONLY));
    struct stat st;
    if (photo.fd < 0 || ::fstat(photo.fd, &st) != 0) {
        const int failure = errno;
        return failWith(zm_openFailureMessage(tr("The file \u201c%1\u201d").arg(path), failure));
    }
    fields.device = quint64(st.st_dev);
    fields.inode = quint64(st.st_ino);
    write->m_before = st;
    if (keepCopy) {
        // The copy comes of one read of the photo, which gives its SHA-256 too (or shares the
        // photo's blocks, where the file system can). ExifTool reads it to write the new version
        // as a file of its own, so nothing but this program ever writes into the photo.
        const Descriptor copy(openPath(filePath(record, OriginalName), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        if (copy.fd < 0)
            return fail(errno);
        if (const int failure = copyKeepingHoles(photo.fd, copy.fd, &fields.size, &fields.sha256); failure != 0)
            return fail(failure);
        // ExifTool tells what it writes by the name of the file it reads.
        if (::symlink(OriginalName, QFile::encodeName(write->originalPath()).constData()) != 0)
            return fail(errno);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(copy.fd, times) != 0 || ::fchmod(copy.fd, st.st_mode & 07777) != 0)
            return fail(errno);
    }

    // The description, so that another run of the program sees whose write this is. It need not
    // reach the disk yet: until writeBack() describes the new version, nothing goes into the photo,
    // and a record left before then proves the photo is its original (its copy is never trusted
    // unchecked after a restart). The copy reaches the disk while ExifTool writes, and is flushed
    // before the photo changes.
    if (!writeFile(filePath(record, RecordName), formatFields(fields), false))
        return fail(errno);
    return write;
}

bool ZMInPlaceWrite::finish(QString *errorText)
{
    if (m_done)
        return true;
    if (m_keepCopy) {
        const Descriptor photo(openPath(m_path, O_RDONLY | O_NOFOLLOW));
        if (photo.fd < 0 || ::fsync(photo.fd) != 0) {
            *errorText = problem(QStringLiteral("%1 could not be saved"), m_path, errno);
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

QString ZMInPlaceWrite::originalPath() const
{
    return withExtensionOf(m_record, ReadName, m_path);
}

void ZMInPlaceWrite::setWriteHook(WriteHook hook)
{
    QMutexLocker lock(&g_hookLock);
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
        *errorText = problem(QStringLiteral("The record of the write of %1 could not be read"), m_path, failure ? failure : EINVAL);
        return false;
    }
    const Descriptor next(openRegular(newVersionPath(), O_RDONLY));
    const Descriptor original(openRegular(filePath(m_record, OriginalName), O_RDONLY));
    if (next.fd < 0 || original.fd < 0) {
        *errorText = problem(next.fd < 0 ? QStringLiteral("The new version of %1 could not be read")
                                         : QStringLiteral("The copy of the original of %1 could not be read"),
                             m_path, errno);
        return false;
    }
    // One pass over the new version: its size and SHA-256, and the pieces that differ from the
    // original. It is described in the record before any byte of the photo changes, so that a
    // photo that holds it whole counts as written whatever ends the program.
    NewVersion version;
    if (const int readFailure = readNewVersion(next.fd, original.fd, &version); readFailure != 0) {
        *errorText = problem(QStringLiteral("The new version of %1 could not be read"), m_path, readFailure);
        return false;
    }
    fields->newSize = version.size;
    fields->newSha256 = version.sha256;
    // The copy on disk first (most of it went there while ExifTool wrote), then the record that
    // names it, and the record's folder in the records folder.
    if (::fsync(original.fd) != 0 || !writeFile(filePath(m_record, RecordName), formatFields(*fields), true)) {
        *errorText = problem(QStringLiteral("A copy of %1 could not be kept"), m_path, errno ? errno : EIO);
        return false;
    }
    // Only a copy on disk matters to earlier versions of the program; what they would read, on a best effort.
    if (!writeFile(filePath(m_record, TargetName), fields->target, false))
        qWarning().noquote() << problem(QStringLiteral("%1 could not be written"), filePath(m_record, TargetName), errno);
    if (!syncFolder(m_record) || !syncFolder(QFileInfo(m_record).path())) {
        *errorText = problem(QStringLiteral("A copy of %1 could not be kept"), m_path, errno ? errno : EIO);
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
        const QString why = tr("\u201c%1\u201d was not written: a folder on its path was replaced by a symbolic link during the write, "
                               "and nothing is written through one.").arg(m_path);
        const Settlement settlement = settleInPlace(m_record, *fields, now(), false);
        if (settlement.kind == Settlement::Kept)
            return keptAsItIs(why + QLatin1Char(' ') + settlement.text);
        return leftAsItIs(why + QLatin1Char(' ') + tr("It is as it was before."));
    }
    if (photo.fd < 0 || ::fstat(photo.fd, &st) != 0) {
        *errorText = problem(QStringLiteral("%1 could not be written"), m_path, photo.fd < 0 ? openFailure : errno);
        return false;
    }
    // The same file; what else happened to it (its links, its attributes, its access time) is no
    // change of the photo: its bytes decide, piece by piece as they are written over.
    const auto sameFile = [this](const struct stat &now) {
        return now.st_dev == m_before.st_dev && now.st_ino == m_before.st_ino;
    };
    const QString changedBefore
        = tr("\u201c%1\u201d was changed by another program while its metadata was being written; it was left as it is").arg(m_path);
    if (!S_ISREG(st.st_mode) || !sameFile(st) || st.st_size != fields->size)
        return leftAsItIs(changedBefore);

    // What went wrong, once the new version is in: the photo is held to what was asked.
    QString why;
    const timespec keptModified[2] = {{0, UTIME_OMIT}, m_before.st_mtim};
    bool changedByAnother = false;
    // Room for what goes where the photo has no blocks (its growth, its holes) first, so that a
    // full disk fails the write before the photo changes.
    if (const int room = reserveRoom(photo.fd, version.changed); room != 0) {
        why = systemError(room);
        failure = room;
    } else {
        qint64 copied = 0;
        // Flushed below, once the whole photo is proven to be the new version.
        const int copyFailure
            = putPieces(photo.fd, next.fd, original.fd, -1, version.changed, version.size, &copied, writeHook(), true, false);
        if (copyFailure == ChangedByAnother && copied == 0)
            return leftAsItIs(changedBefore);
        if (copyFailure == ChangedByAnother) {
            changedByAnother = true;
        } else if (copyFailure != 0) {
            why = systemError(copyFailure);
            if (copyFailure == ENOSPC || copyFailure == EDQUOT || copyFailure == EFBIG)
                failure = copyFailure;
        }
    }
    if (failure == ENOSPC || failure == EDQUOT) {
        struct statvfs disk;
        const qint64 growth = version.size - fields->size;
        const QString larger = growth > 0 ? tr("its new version is %1 bytes larger").arg(growth)
                                          : tr("its new version needs room where the photo has none");
        if (failure == EDQUOT)
            why = tr("your disk quota is exceeded on the disk holding it (%1)").arg(larger);
        else if (::fstatvfs(photo.fd, &disk) == 0)
            why = tr("%1 (the disk holding it is full: %2 bytes are free; %3)")
                      .arg(zm_systemReason(ENOSPC))
                      .arg(qint64(disk.f_bavail) * qint64(disk.f_frsize))
                      .arg(larger);
    }
    if (why.isEmpty() && !changedByAnother) {
        struct stat now, named;
        const QByteArray name = fields->target.mid(fields->target.lastIndexOf('/') + 1);
        if (::fstat(photo.fd, &now) != 0 || ::fstatat(folder.fd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0)
            why = systemError(errno);
        else if (!sameFile(now) || named.st_dev != now.st_dev || named.st_ino != now.st_ino)
            why = tr("its name no longer leads to the file that was written");
        else if (const int same = sameContents(next.fd, photo.fd); same < 0)
            why = systemError(errno ? errno : EIO);
        else if (same == 0)
            changedByAnother = true; // every piece written was read back: the rest is another program's
        else if (keepModified && ::futimens(photo.fd, keptModified) != 0)
            qWarning().noquote() << problem(QStringLiteral("The dates of %1 could not be set"), m_path, errno);
        // Only a photo on disk is written.
        if (why.isEmpty() && !changedByAnother && ::fsync(photo.fd) != 0)
            why = systemError(errno);
    }
    if (changedByAnother || !why.isEmpty()) {
        // The original goes back only over what the copy made of the photo: bytes of its original
        // and of its new version. Another program's are never written over.
        const int ours = changedByAnother ? 0 : onlyOriginalOrNew(photo.fd, original.fd, next.fd);
        const QString where = tr("the copy of its original and its new version are kept in %1").arg(m_record);
        if (ours == 0)
            return keptAsItIs(tr("\u201c%1\u201d was not written: %2; %3").arg(m_path, anotherProgramsChange(), where));
        if (ours < 0)
            return keptAsItIs(tr("\u201c%1\u201d was not written: %2. It could not be read back (%3), so it was left as it is; %4")
                                  .arg(m_path, why, systemError(errno ? errno : EIO), where));
        qint64 restored = 0;
        int restoreFailure = putPieces(photo.fd, original.fd, original.fd, next.fd, {{0, fields->size}}, fields->size, &restored, {});
        if (restoreFailure == ChangedByAnother || (restoreFailure == 0 && sameContents(original.fd, photo.fd) != 1))
            return keptAsItIs(tr("\u201c%1\u201d was not written: %2; %3").arg(m_path, anotherProgramsChange(), where));
        if (restoreFailure != 0) {
            // The record stays: the next start puts the original back, or says where it is.
            return keptAsItIs(tr("\u201c%1\u201d was not written: %2. Its original could not be put back (%3); the copy of its "
                                 "original and its new version are kept in %4")
                                  .arg(m_path, why, systemError(restoreFailure), m_record));
        }
        const timespec times[2] = {m_before.st_atim, m_before.st_mtim};
        if (::futimens(photo.fd, times) != 0)
            qWarning().noquote() << problem(QStringLiteral("The dates of %1 could not be set"), m_path, errno);
        return leftAsItIs(tr("\u201c%1\u201d was not written: %2. It is as it was before").arg(m_path, why));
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
        *errorText = problem(QStringLiteral("The record of the write of %1 could not be read"), m_path, failure ? failure : EINVAL);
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
        qWarning().noquote() << problem(QStringLiteral("%1 could not be made private"), folder, errno);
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
