#pragma once
// Keeping a photo whole while its metadata is rewritten, and knowing afterwards what a write left.
//
// A file with several hard links is written in place: ExifTool reads a copy of the original and
// writes the new version as a new file beside it ("new.<extension>" in the record, "-o"), and we
// copy that into the photo's own file, so that no fallback of another program decides what
// becomes of the photo. ExifTool never writes over a file that is there already: the copy stays
// as it is, and nothing of ExifTool's write has to reach the disk before ours does. Before such a
// write, a complete copy of the original goes into a record of its own in the support folder
// ("Interrupted Writes/write-XXXXXX/", a folder only this user reads):
//     lock       held (an open file description lock) by the writing process for the record's
//                life, and touched every second while it lives: a record whose lock is held is
//                live and never restored; the lock's modification time tells when its writer ended
//     original   the file's bytes, with its access and modification times
//     read.<ext> a symbolic link to the copy, by which ExifTool reads it
//     new.<ext>  the new version, written by ExifTool from the copy of the original
//     record     written once the copy is made: the photo's path, its identity (device and
//                inode), the size and SHA-256 of the copy, when the write began; before the new
//                version goes into the photo, its size and SHA-256 too, and only then are the copy
//                and the record flushed to disk (the copy goes there while ExifTool writes). A
//                record without it never got as far as the write and is simply removed
//     target     the photo's path alone, for earlier versions of the program, once the copy is on disk
// The photo is then held to what was asked: the same file (device, inode, links) under its name,
// with the new version's size and bytes. Anything else (a full disk part-way) is a failed write:
// the original's bytes go back into the same file and the message says why. Only the photo's
// bytes tell whether another program changed it (not its links, attributes or times): a photo that
// is not its original when its new version is about to go in is left as it is. The new version
// goes in a piece (1 MiB) at a time, and only the pieces that differ from the original: each is
// checked right before it is written over and read back right after, and what a shorter version
// cuts off is checked too, so bytes neither of the original nor of the new version (another
// program's) are never written over, by the copy or by the original put back; the photo is then
// left as it is, and the copies stay once bytes of ours are in it. Pieces of zeros go in as holes
// where the file system makes them, so a sparse file keeps its holes (the copies in the record
// keep them too); room for what goes where the photo has no blocks is taken, or found free,
// before a byte is written. The record goes only once the photo is flushed to disk (fsync).
// Records a killed program left behind are settled at the next start (recoverInterruptedWrites)
// or before the next write of the same file, whichever comes first.
//
// A record and the copies in it go only once the photo's bytes are proven to be its original or
// its new version (sizes and SHA-256 recorded), whatever kind of photo its name says: as they are
// (read through a folder that became a symbolic link, when the file is the one written), or after
// the original was put back into the photo the write left (a path without symbolic links to a
// file with the recorded identity, changed at most until its writer ended, holding no byte but
// the original's and the new version's, put back piece by piece as the write goes in). A photo
// that is not its original before the new version was described was changed by another program
// alone, and is left as it is. Anything else (a photo gone, replaced,
// changed since, under another device number) keeps the record, is retried at each start and is
// told about once, with where the copies are. A photo that is gone is never made again.
//
// A write in replace mode ("-overwrite_original") keeps a record too, without a copy: it names the
// "<name>_exiftool_tmp" a killed ExifTool may leave, which is removed only when the record shows
// that write made it. No other file of that name is ever removed.
//
// Records' files are opened without waiting and only as plain files (a FIFO there stops nothing).
// Any thread; records being written by this process or another are never taken for left-over ones.

#include "platform/Error.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include <sys/stat.h>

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
    // In-place writes: where ExifTool writes the new version (a file that is not there yet), and
    // the copy of the original it reads to make it (a link to it under the photo's extension;
    // never written).
    QString newVersionPath() const;
    QString originalPath() const;
    // In-place writes: puts the complete new version (newVersionPath()) into the photo's own file
    // and holds the photo to it; the modification date stays when `keepModified`. False with the
    // reason when anything else came of it: the original is then back in the photo (or, when it
    // cannot be put back or another program changed the photo, the record stays and the reason
    // says where it is). Settled either way.
    bool writeBack(bool keepModified, QString *errorText);
    // Tests: called before each piece of the new version is written into a photo (and each piece
    // of an original put back from a left record), with its offset and the length about to be
    // written, before the photo's bytes there are checked; may shorten the length, and returns 0
    // or the errno value that ends the copy there (a full disk at a chosen byte).
    using WriteHook = std::function<int(qint64 at, qint64 *length)>;
    static void setWriteHook(WriteHook hook);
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
    struct stat m_before{}; // the photo when the write began
};
