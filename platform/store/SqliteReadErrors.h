#pragma once
// The file layer every SqliteDatabase connection reaches its files through: SQLite's own Unix
// layer, which also notes, for each open file, whether its last read was refused by the disk and
// with which system error.
//
// SQLite answers a read that the disk refuses with EIO (a bad sector, a network share that went
// away) as if the file were damaged: "database disk image is malformed", with no system error
// under it. The note lets the access layer tell that from damage (SqliteDatabase reports such a
// failure as the read error it is, with the system's error under it). A read that succeeds
// clears the note of its file.
//
// Fault injection for tests: SqliteFaultInjection::failReads() (SqliteDatabase.h) makes every read
// through the layer fail as the Unix layer fails a read the disk refuses.

struct sqlite3;
struct sqlite3_vfs;

namespace SqliteReadErrors {
// The layer, registered the first time it is asked for; SQLite's default layer when SQLite has
// none to build it on.
sqlite3_vfs *vfs();
// The layer's name for sqlite3_open_v2(); empty when it could not be registered.
const char *vfsName();
// The system's error number of the last read of the database file of `db` (or of its rollback
// journal, when that is open) when the disk refused that read; 0 when the last reads succeeded.
int failedReadOf(sqlite3 *db);
// For the fault injection: every read fails with `systemErrorNumber` (0 switches it off).
void setFailingReads(int systemErrorNumber);
}
