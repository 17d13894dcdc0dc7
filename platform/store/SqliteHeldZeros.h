#pragma once
// The file layer SQLite writes a new copy of a store through (SqliteDatabase::FileAccess::
// HoldZeroPages): SQLite's own Unix layer, except that a page written past the end of what the
// file holds on the disk whose bytes are zeros after its first few (a large value's pages when
// its row is made, before the value is written over them) is not written: the layer keeps its
// first bytes, answers reads of it from them, and drops them once the page is written over. What
// is still held is written out, and the file given its whole length, before the file is synced or
// closed, when a transaction ends, or when SqliteDatabase::writeHeldPages() asks for it; a
// failure then is told by every later call. Without it, each such page would cost a write, a
// read when its value is written over it, and a second write. The layer also has the disk start
// taking the pages it writes as it goes, so that the sync before the copy is put in place finds
// little left to do (it still waits for all of it).

struct sqlite3_vfs;

namespace SqliteHeldZeros {
// The layer's name for sqlite3_open_v2(), registered the first time it is asked for; empty
// when SQLite has no default layer to build it on.
const char *vfsName();
// The file control that writes out what is held (SQLITE_NOTFOUND from any other layer).
constexpr int WriteHeldPagesControl = 0x5A4D4801;
}
