#pragma once
// Keeping a photo whole while ExifTool rewrites it, and knowing afterwards what a write left.
//
// A file with several hard links is written in place ("-overwrite_original_in_place"): ExifTool
// writes the new file as "<name>_exiftool_tmp", then copies it over the original, so a kill of
// ExifTool or of the program during that copy leaves the photo half old, half new. Before such a
// write, a complete copy of the original goes into a record of its own in the support folder
// ("Interrupted Writes/write-XXXXXX/", a folder only this user reads):
//     lock       held (an open file description lock) by the writing process for the record's
//                life, and touched every second while it lives: a record whose lock is held is
//                live and never restored; the lock's modification time tells when its writer ended
//     original   the file's bytes, with its access and modification times
//     record     written once the copy is on disk: the photo's path, its identity (device and
//                inode), the size and SHA-256 of the copy, when the write began. A record without
//                it never got as far as the write and is simply removed
//     target     the photo's path alone, for earlier versions of the program
// The record goes only once the rewritten photo has been flushed to disk (fsync). A write that did
// not finish gets the original back, in place (the photo keeps its identity and its other links),
// with its times. Records a killed program left behind are restored at the next start
// (recoverInterruptedWrites) or before the next write of the same file, whichever comes first.
//
// A record is restored only when it proves the photo is the one its write left: a path without
// symbolic links to a photo with the recorded identity, changed at most until its writer ended, and
// a complete copy. A photo that is gone is never made again, one changed since is left as it is
// (and its record dropped); a record that cannot be restored now stays, and is told about once.
//
// A write in replace mode ("-overwrite_original") keeps a record too, without a copy: it names the
// "<name>_exiftool_tmp" a killed ExifTool may leave, which is removed only when the record shows
// that write made it. No other file of that name is ever removed.
//
// Any thread; records being written by this process or another are never taken for left-over ones.

#include "platform/Error.h"

#include <QString>
#include <QStringList>

#include <memory>

class ZMInPlaceWrite
{
public:
    // Keeps a record of the write of `path` (already resolved, no symbolic link): with a complete
    // copy of the photo when `keepCopy` (an in-place write), else only the name of ExifTool's
    // temporary file. nullptr, with the reason in `errorText`, when the record cannot be made (no
    // support folder, a full disk).
    static std::unique_ptr<ZMInPlaceWrite> begin(const QString &path, QString *errorText, bool keepCopy = true);

    // A record neither finished nor restored stays, to be restored at the next start.
    ~ZMInPlaceWrite();
    ZMInPlaceWrite(const ZMInPlaceWrite &) = delete;
    ZMInPlaceWrite &operator=(const ZMInPlaceWrite &) = delete;

    // The write finished: the photo is flushed to disk and the record removed. False (with the
    // reason) when the photo cannot be flushed; the record then stays for restore().
    bool finish(QString *errorText);
    // The write did not finish: the original's bytes and times are put back in place when the photo
    // differs from them, the photo is flushed and the record removed. A photo that is gone or is no
    // longer the one written is left alone. False (with the reason) when the original is not back;
    // the record then stays while it may still be needed, so the original is never lost.
    bool restore(QString *errorText);

    // Settles every record that no live write holds (the program start). Returns the number of
    // photos put back (their paths appended to `restored`); the records that cannot be restored
    // and were not told about before are appended to `problems`.
    static int recoverInterruptedWrites(QStringList *problems = nullptr, QStringList *restored = nullptr);
    // The same, as the one message for the user: null when there is nothing to tell.
    static Error recoverInterruptedWritesForUser();
    // The same for the records of one photo, before it is written again: afterwards
    // "<path>_exiftool_tmp" exists only when no record of ours made it. False (with the reason)
    // when a record for it is left and cannot be restored.
    static bool recoverInterruptedWrite(const QString &path, QString *errorText);

    // "<support folder>/Interrupted Writes", or the folder set for tests (empty: the default again).
    static QString recordsFolder();
    static void setRecordsFolder(const QString &folder);

private:
    ZMInPlaceWrite(const QString &path, const QString &record, int lock, bool keepCopy);
    QString m_path;
    QString m_record;
    int m_lock = -1;
    bool m_keepCopy = true;
    bool m_done = false;
};
