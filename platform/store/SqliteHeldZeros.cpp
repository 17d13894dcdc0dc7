#include "platform/store/SqliteHeldZeros.h"

#include "platform/store/SqliteReadErrors.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A page whose bytes past its first `headSize` are zeros: an overflow page of a value not yet
// written starts with the number of the next page (4 bytes).
constexpr int HeadLimit = 8;
// Pages held at most at once; past that, pages are written as they come.
constexpr size_t HeldLimit = size_t(1) << 18;

struct HeldPage
{
    int size;
    int headSize;
    unsigned char head[HeadLimit];
};

struct State
{
    sqlite3_int64 written = 0; // the file's length on the disk
    sqlite3_int64 size = 0;    // its length as SQLite sees it (at least `written`)
    std::map<sqlite3_int64, HeldPage> held; // by offset; never written since held
    int failure = SQLITE_OK; // writing out what was held failed: told by every later call
    // The file's pages written since the disk was last asked to take them (a copy is synced
    // whole before it is used, and what is on its way by then makes that sync short), through a
    // descriptor of the layer's own. (Closing it drops the process's locks on the file, as any
    // close does: it is closed with the connection, the copy's only one.)
    int descriptor = -1;
    sqlite3_int64 unsent = 0;
};

// The disk is asked to take the pages written each time this many bytes more have been written.
constexpr sqlite3_int64 SendRun = sqlite3_int64(8) << 20;

void noteWritten(State &s, int amount)
{
#ifdef SYNC_FILE_RANGE_WRITE
    if (s.descriptor < 0 || (s.unsent += amount) < SendRun)
        return;
    // Started only, for all the file's pages not yet on their way: it returns before they are on
    // the disk.
    ::sync_file_range(s.descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
    s.unsent = 0;
#else
    (void)s, (void)amount;
#endif
}

// A main database file through the layer: ours first, SQLite's own after it.
struct HeldFile
{
    sqlite3_file base;
    State *state;
};

constexpr int RealFileOffset = int((sizeof(HeldFile) + 15) & ~size_t(15));

sqlite3_file *realFile(sqlite3_file *file) { return reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + RealFileOffset); }
State &stateOf(sqlite3_file *file) { return *reinterpret_cast<HeldFile *>(file)->state; }
sqlite3_vfs *realVfs(sqlite3_vfs *vfs) { return static_cast<sqlite3_vfs *>(vfs->pAppData); }

// The number of bytes up to the last one that is not zero (0 for zeros only), when that is at
// most HeadLimit; -1 otherwise.
int headSize(const void *buffer, int amount)
{
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    // From the end: a page of data ends in data, and is told apart at once.
    int end = amount;
    while (end > HeadLimit && (end & 7) != 0)
        if (bytes[--end] != 0)
            return -1;
    while (end >= HeadLimit + 64) {
        std::uint64_t any = 0;
        for (int i = end - 64; i < end; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            any |= word;
        }
        if (any != 0)
            return -1;
        end -= 64;
    }
    while (end > HeadLimit)
        if (bytes[--end] != 0)
            return -1;
    while (end > 0 && bytes[end - 1] == 0)
        --end;
    return end;
}

// Writes out the held pages' first bytes (the rest are zeros where the file has never been
// written) and gives the file its length as SQLite sees it.
int writeHeld(sqlite3_file *file)
{
    State &s = stateOf(file);
    sqlite3_file *real = realFile(file);
    if (s.failure != SQLITE_OK)
        return s.failure;
    int rc = SQLITE_OK;
    for (auto it = s.held.begin(); rc == SQLITE_OK && it != s.held.end(); it = s.held.erase(it))
        if (it->second.headSize > 0)
            rc = real->pMethods->xWrite(real, it->second.head, it->second.headSize, it->first);
    if (rc == SQLITE_OK && s.size > s.written)
        rc = real->pMethods->xTruncate(real, s.size);
    if (rc != SQLITE_OK) {
        s.failure = rc;
        return rc;
    }
    s.written = s.size;
    return SQLITE_OK;
}

// The held pages that share bytes with [offset, end): from the last that starts before `end`,
// back while they reach past `offset` (they never overlap one another).
std::pair<std::map<sqlite3_int64, HeldPage>::iterator, std::map<sqlite3_int64, HeldPage>::iterator>
overlapping(State &s, sqlite3_int64 offset, sqlite3_int64 end)
{
    const auto last = s.held.lower_bound(end);
    auto first = last;
    while (first != s.held.begin() && std::prev(first)->first + std::prev(first)->second.size > offset)
        --first;
    return {first, last};
}

int heldClose(sqlite3_file *file)
{
    const int rc = writeHeld(file);
    sqlite3_file *real = realFile(file);
    const int closed = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    if (stateOf(file).descriptor >= 0)
        ::close(stateOf(file).descriptor);
    delete &stateOf(file);
    file->pMethods = nullptr;
    return rc != SQLITE_OK ? rc : closed;
}

int heldRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    State &s = stateOf(file);
    sqlite3_file *real = realFile(file);
    if (s.failure != SQLITE_OK)
        return s.failure;
    const sqlite3_int64 end = offset + amount;
    const auto [first, last] = overlapping(s, offset, end);
    if (first != last && first->first == offset && first->second.size == amount) {
        // A held page read whole (the common case): no call.
        std::memset(buffer, 0, size_t(amount));
        std::memcpy(buffer, first->second.head, size_t(first->second.headSize));
        return SQLITE_OK;
    }
    int rc = SQLITE_OK;
    if (offset < s.written) {
        rc = real->pMethods->xRead(real, buffer, amount, offset); // zeros past the end (a short read)
        if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
            return rc;
    } else {
        std::memset(buffer, 0, size_t(amount));
    }
    rc = end <= s.size ? SQLITE_OK : SQLITE_IOERR_SHORT_READ;
    for (auto it = first; it != last; ++it) {
        const sqlite3_int64 from = std::max(offset, it->first);
        const sqlite3_int64 to = std::min(end, it->first + it->second.size);
        char *into = static_cast<char *>(buffer);
        std::memset(into + (from - offset), 0, size_t(to - from));
        const sqlite3_int64 headEnd = std::min(to, it->first + it->second.headSize);
        if (headEnd > from)
            std::memcpy(into + (from - offset), it->second.head + (from - it->first), size_t(headEnd - from));
    }
    return rc;
}

int heldWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    State &s = stateOf(file);
    sqlite3_file *real = realFile(file);
    if (s.failure != SQLITE_OK)
        return s.failure;
    const sqlite3_int64 end = offset + amount;
    auto [first, last] = overlapping(s, offset, end);
    const bool same = first != last && std::next(first) == last && first->first == offset && first->second.size == amount;
    if (first != last && !same) {
        // Pages of another size (the page size changed): what was held is written out first.
        if (const int rc = writeHeld(file); rc != SQLITE_OK)
            return rc;
        first = last = s.held.end();
    }
    // Held only where the file holds nothing yet: past its end, or a page held before.
    if (same || offset >= s.written) {
        const int head = amount >= HeadLimit && (same || s.held.size() < HeldLimit) ? headSize(buffer, amount) : -1;
        if (head >= 0) {
            HeldPage &page = same ? first->second : s.held[offset];
            page.size = amount;
            page.headSize = head;
            std::memcpy(page.head, buffer, size_t(head));
            s.size = std::max(s.size, end);
            return SQLITE_OK;
        }
    }
    const int rc = real->pMethods->xWrite(real, buffer, amount, offset);
    if (rc != SQLITE_OK)
        return rc;
    noteWritten(s, amount);
    if (same)
        s.held.erase(first);
    s.written = std::max(s.written, end);
    s.size = std::max(s.size, end);
    return SQLITE_OK;
}

int heldTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    State &s = stateOf(file);
    sqlite3_file *real = realFile(file);
    if (s.failure != SQLITE_OK)
        return s.failure;
    // Pages past the new end go; the others are written out, and the file cut (or lengthened).
    s.held.erase(s.held.lower_bound(size), s.held.end());
    if (!s.held.empty() && std::prev(s.held.end())->first + std::prev(s.held.end())->second.size > size)
        std::prev(s.held.end())->second.size = int(size - std::prev(s.held.end())->first);
    s.size = s.written;
    if (const int rc = writeHeld(file); rc != SQLITE_OK)
        return rc;
    const int rc = real->pMethods->xTruncate(real, size);
    if (rc == SQLITE_OK)
        s.written = s.size = size;
    return rc;
}

int heldSync(sqlite3_file *file, int flags)
{
    if (const int rc = writeHeld(file); rc != SQLITE_OK)
        return rc;
    sqlite3_file *real = realFile(file);
    return real->pMethods->xSync(real, flags);
}

int heldFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    State &s = stateOf(file);
    if (s.failure != SQLITE_OK)
        return s.failure;
    *size = s.size;
    return SQLITE_OK;
}

int heldLock(sqlite3_file *file, int level)
{
    State &s = stateOf(file);
    sqlite3_file *real = realFile(file);
    const int rc = real->pMethods->xLock(real, level);
    // A transaction begins with the file as it is on the disk (another connection may have
    // written it); nothing is held between transactions.
    if (rc == SQLITE_OK && level == SQLITE_LOCK_SHARED && s.held.empty() && s.failure == SQLITE_OK) {
        sqlite3_int64 size = 0;
        if (real->pMethods->xFileSize(real, &size) == SQLITE_OK)
            s.written = s.size = size;
    }
    return rc;
}

int heldUnlock(sqlite3_file *file, int level)
{
    // A transaction ends: what it held is written out (a failure is told by the next call).
    const int rc = writeHeld(file);
    sqlite3_file *real = realFile(file);
    const int unlocked = real->pMethods->xUnlock(real, level);
    return rc != SQLITE_OK ? rc : unlocked;
}

int heldCheckReservedLock(sqlite3_file *file, int *out)
{
    sqlite3_file *real = realFile(file);
    return real->pMethods->xCheckReservedLock(real, out);
}

int heldFileControl(sqlite3_file *file, int op, void *argument)
{
    if (op == SqliteHeldZeros::WriteHeldPagesControl)
        return writeHeld(file);
    if (op == SQLITE_FCNTL_COMMIT_PHASETWO) {
        if (const int rc = writeHeld(file); rc != SQLITE_OK)
            return rc;
    }
    sqlite3_file *real = realFile(file);
    return real->pMethods->xFileControl(real, op, argument);
}

int heldSectorSize(sqlite3_file *file)
{
    sqlite3_file *real = realFile(file);
    return real->pMethods->xSectorSize(real);
}

int heldDeviceCharacteristics(sqlite3_file *file)
{
    sqlite3_file *real = realFile(file);
    return real->pMethods->xDeviceCharacteristics(real);
}

int heldShmMap(sqlite3_file *file, int page, int pageSize, int extend, void volatile **out)
{
    sqlite3_file *real = realFile(file);
    return real->pMethods->xShmMap(real, page, pageSize, extend, out);
}

int heldShmLock(sqlite3_file *file, int offset, int n, int flags)
{
    sqlite3_file *real = realFile(file);
    return real->pMethods->xShmLock(real, offset, n, flags);
}

void heldShmBarrier(sqlite3_file *file)
{
    sqlite3_file *real = realFile(file);
    real->pMethods->xShmBarrier(real);
}

int heldShmUnmap(sqlite3_file *file, int deleteFlag)
{
    sqlite3_file *real = realFile(file);
    return real->pMethods->xShmUnmap(real, deleteFlag);
}

// Version 2: no memory-mapped reads, which would see the file without what is held.
const sqlite3_io_methods HeldMethods = {
    2,
    heldClose,
    heldRead,
    heldWrite,
    heldTruncate,
    heldSync,
    heldFileSize,
    heldLock,
    heldUnlock,
    heldCheckReservedLock,
    heldFileControl,
    heldSectorSize,
    heldDeviceCharacteristics,
    heldShmMap,
    heldShmLock,
    heldShmBarrier,
    heldShmUnmap,
    nullptr,
    nullptr,
};

int heldOpen(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    sqlite3_vfs *real = realVfs(vfs);
    // Journals and temporary files are SQLite's own files, as they are without the layer.
    if (!(flags & SQLITE_OPEN_MAIN_DB))
        return real->xOpen(real, name, file, flags, outFlags);
    auto *held = reinterpret_cast<HeldFile *>(file);
    held->base.pMethods = nullptr;
    held->state = nullptr;
    sqlite3_file *inner = realFile(file);
    inner->pMethods = nullptr;
    int rc = real->xOpen(real, name, inner, flags, outFlags);
    sqlite3_int64 size = 0;
    if (rc == SQLITE_OK)
        rc = inner->pMethods->xFileSize(inner, &size);
    if (rc != SQLITE_OK) {
        if (inner->pMethods)
            inner->pMethods->xClose(inner);
        return rc;
    }
    held->state = new State;
    held->state->written = held->state->size = size;
    if (name)
        held->state->descriptor = ::open(name, O_RDONLY | O_CLOEXEC);
    held->base.pMethods = &HeldMethods;
    return SQLITE_OK;
}

int heldDelete(sqlite3_vfs *vfs, const char *name, int syncDir) { return realVfs(vfs)->xDelete(realVfs(vfs), name, syncDir); }
int heldAccess(sqlite3_vfs *vfs, const char *name, int flags, int *out) { return realVfs(vfs)->xAccess(realVfs(vfs), name, flags, out); }
int heldFullPathname(sqlite3_vfs *vfs, const char *name, int n, char *out) { return realVfs(vfs)->xFullPathname(realVfs(vfs), name, n, out); }
void *heldDlOpen(sqlite3_vfs *vfs, const char *name) { return realVfs(vfs)->xDlOpen(realVfs(vfs), name); }
void heldDlError(sqlite3_vfs *vfs, int n, char *out) { realVfs(vfs)->xDlError(realVfs(vfs), n, out); }
void (*heldDlSym(sqlite3_vfs *vfs, void *handle, const char *symbol))(void) { return realVfs(vfs)->xDlSym(realVfs(vfs), handle, symbol); }
void heldDlClose(sqlite3_vfs *vfs, void *handle) { realVfs(vfs)->xDlClose(realVfs(vfs), handle); }
int heldRandomness(sqlite3_vfs *vfs, int n, char *out) { return realVfs(vfs)->xRandomness(realVfs(vfs), n, out); }
int heldSleep(sqlite3_vfs *vfs, int microseconds) { return realVfs(vfs)->xSleep(realVfs(vfs), microseconds); }
int heldCurrentTime(sqlite3_vfs *vfs, double *out) { return realVfs(vfs)->xCurrentTime(realVfs(vfs), out); }
int heldGetLastError(sqlite3_vfs *vfs, int n, char *out) { return realVfs(vfs)->xGetLastError(realVfs(vfs), n, out); }
int heldCurrentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *out) { return realVfs(vfs)->xCurrentTimeInt64(realVfs(vfs), out); }

sqlite3_vfs *registeredVfs()
{
    static sqlite3_vfs vfs;
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        // Built on the layer that notes reads the disk refuses, as every other connection is.
        sqlite3_vfs *real = SqliteReadErrors::vfs();
        // Built on a layer of version 2 or more whose files have the methods used here.
        if (!real || real->iVersion < 2 || !real->xCurrentTimeInt64)
            return;
        vfs = sqlite3_vfs{};
        vfs.iVersion = 2;
        vfs.szOsFile = RealFileOffset + real->szOsFile;
        vfs.mxPathname = real->mxPathname;
        vfs.zName = "zm-held-zeros";
        vfs.pAppData = real;
        vfs.xOpen = heldOpen;
        vfs.xDelete = heldDelete;
        vfs.xAccess = heldAccess;
        vfs.xFullPathname = heldFullPathname;
        vfs.xDlOpen = heldDlOpen;
        vfs.xDlError = heldDlError;
        vfs.xDlSym = heldDlSym;
        vfs.xDlClose = heldDlClose;
        vfs.xRandomness = heldRandomness;
        vfs.xSleep = heldSleep;
        vfs.xCurrentTime = heldCurrentTime;
        vfs.xGetLastError = heldGetLastError;
        vfs.xCurrentTimeInt64 = heldCurrentTimeInt64;
        registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    });
    return registered ? &vfs : nullptr;
}

} // namespace

namespace SqliteHeldZeros {
const char *vfsName()
{
    sqlite3_vfs *vfs = registeredVfs();
    return vfs ? vfs->zName : "";
}
} // namespace SqliteHeldZeros
