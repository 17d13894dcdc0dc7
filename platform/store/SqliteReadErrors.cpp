#include "platform/store/SqliteReadErrors.h"

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>

namespace {

// The file control that answers the note of a file (an int: the system's error number, 0).
constexpr int NoteControl = 0x5A4D5201;

// What the layer keeps of a file, after SQLite's own layer's file in the same memory: SQLite's
// layer works on its part as it would without ours.
struct Note
{
    std::atomic<int> failedRead{0};
};

// SQLite's layer's methods for its files, with the read and the file controls passing through
// ours first: one copy for each kind of file that layer opens (it has a few locking styles).
struct Methods
{
    sqlite3_io_methods methods;
    const sqlite3_io_methods *original;
};

sqlite3_vfs *g_real = nullptr;
int g_noteOffset = 0;
std::atomic<int> g_failingReads = 0;

Note &noteOf(sqlite3_file *file) { return *reinterpret_cast<Note *>(reinterpret_cast<char *>(file) + g_noteOffset); }
const sqlite3_io_methods *originalOf(sqlite3_file *file) { return reinterpret_cast<const Methods *>(file->pMethods)->original; }

// What the Unix layer answers for a read the disk refused with `number`.
int refusedReadCode(int number)
{
    return number == EIO || number == ENXIO || number == ERANGE ? SQLITE_IOERR_CORRUPTFS : SQLITE_IOERR_READ;
}

int noteRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    Note &note = noteOf(file);
    const sqlite3_io_methods *original = originalOf(file);
    if (const int number = g_failingReads.load()) {
        note.failedRead = number;
        errno = number;
        return refusedReadCode(number);
    }
    const int rc = original->xRead(file, buffer, amount, offset);
    if (rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ) {
        note.failedRead = 0;
    } else if ((rc & 0xff) == SQLITE_IOERR && rc != SQLITE_IOERR_NOMEM) {
        int number = 0;
        original->xFileControl(file, SQLITE_FCNTL_LAST_ERRNO, &number);
        note.failedRead = number ? number : EIO;
    }
    return rc;
}

int noteFileControl(sqlite3_file *file, int op, void *argument)
{
    if (op == NoteControl) {
        *static_cast<int *>(argument) = noteOf(file).failedRead;
        return SQLITE_OK;
    }
    return originalOf(file)->xFileControl(file, op, argument);
}

// Our methods for files that SQLite's layer gives `original`; `original` itself should there be
// more kinds than foreseen (its files are then read without notes).
const sqlite3_io_methods *methodsFor(const sqlite3_io_methods *original)
{
    static std::array<Methods, 8> kinds;
    static size_t count = 0;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < count; ++i)
        if (kinds[i].original == original)
            return &kinds[i].methods;
    if (count == kinds.size() || !original->xRead || !original->xFileControl)
        return original;
    Methods &kind = kinds[count++];
    kind.methods = *original;
    kind.methods.xRead = noteRead;
    kind.methods.xFileControl = noteFileControl;
    kind.original = original;
    return &kind.methods;
}

int openNoted(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    new (&noteOf(file)) Note;
    file->pMethods = nullptr;
    const int rc = g_real->xOpen(g_real, name, file, flags, outFlags);
    if (file->pMethods)
        file->pMethods = methodsFor(file->pMethods);
    return rc;
}

sqlite3_vfs *registeredVfs()
{
    static sqlite3_vfs vfs;
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        g_real = sqlite3_vfs_find(nullptr);
        if (!g_real)
            return;
        // SQLite's layer as it is (its other calls take no notice of the layer they are called
        // as), but for opening files.
        vfs = *g_real;
        vfs.pNext = nullptr;
        g_noteOffset = (g_real->szOsFile + int(alignof(Note)) - 1) & ~(int(alignof(Note)) - 1);
        vfs.szOsFile = g_noteOffset + int(sizeof(Note));
        vfs.zName = "zm-read-errors";
        vfs.xOpen = openNoted;
        registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    });
    return registered ? &vfs : nullptr;
}

int noteOfFile(sqlite3_file *file)
{
    int number = 0;
    if (file && file->pMethods && file->pMethods->xFileControl && file->pMethods->xFileControl(file, NoteControl, &number) == SQLITE_OK)
        return number;
    return 0;
}

} // namespace

namespace SqliteReadErrors {
sqlite3_vfs *vfs()
{
    sqlite3_vfs *layer = registeredVfs();
    return layer ? layer : sqlite3_vfs_find(nullptr);
}

const char *vfsName()
{
    sqlite3_vfs *layer = registeredVfs();
    return layer ? layer->zName : "";
}

int failedReadOf(sqlite3 *db)
{
    if (!db)
        return 0;
    int number = 0;
    if (sqlite3_file_control(db, "main", NoteControl, &number) == SQLITE_OK && number)
        return number;
    sqlite3_file *journal = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) == SQLITE_OK)
        return noteOfFile(journal);
    return 0;
}

void setFailingReads(int systemErrorNumber) { g_failingReads = systemErrorNumber > 0 ? systemErrorNumber : 0; }
} // namespace SqliteReadErrors
