#pragma once
// Keeping a photo whole while ExifTool rewrites it in place.
//
// A file with several hard links is written in place ("-overwrite_original_in_place"): ExifTool
// writes the new file as "<name>_exiftool_tmp", then copies it over the original, so a kill of
// ExifTool or of the program during that copy leaves the photo half old, half new. Before such a
// write, a complete copy of the original goes into a record of its own in the support folder
// ("Interrupted Writes/write-XXXXXX/"):
//     original   the file's bytes, with its access and modification times
//     target     the photo's path (its bytes), written once the copy is on disk: a record without it
//                never got as far as the write and is simply removed
// The record goes only once the rewritten photo has been flushed to disk (fsync). A write that did
// not finish gets the original back, in place (the photo keeps its identity and its other links),
// with its times. Records a killed program left behind are restored at the next start
// (recoverInterruptedWrites) or before the next write of the same file, whichever comes first.
//
// Any thread; records being written by this process are never taken for left-over ones.

#include <QString>
#include <QStringList>

#include <memory>

class ZMInPlaceWrite
{
public:
    // Keeps a complete copy of `path` (already resolved, no symbolic link). nullptr, with the reason
    // in `errorText`, when the copy cannot be made (no support folder, a full disk).
    static std::unique_ptr<ZMInPlaceWrite> begin(const QString &path, QString *errorText);

    // A record neither finished nor restored stays, to be restored at the next start.
    ~ZMInPlaceWrite();
    ZMInPlaceWrite(const ZMInPlaceWrite &) = delete;
    ZMInPlaceWrite &operator=(const ZMInPlaceWrite &) = delete;

    // The write finished: the photo is flushed to disk and the copy removed. False (with the reason)
    // when the photo cannot be flushed; the record then stays for restore().
    bool finish(QString *errorText);
    // The write did not finish: the original's bytes and times are put back in place when the photo
    // differs from them, the photo is flushed and the record removed. False (with the reason) when
    // that fails; the record then stays, so the original is never lost.
    bool restore(QString *errorText);

    // Restores the photo of every record that no write of this process holds (the program start).
    // Returns the number of photos put back; the problems met are appended to `problems`.
    static int recoverInterruptedWrites(QStringList *problems = nullptr);
    // The same for the records of one photo, before it is written again. False (with the reason)
    // when a record for it is left and cannot be restored.
    static bool recoverInterruptedWrite(const QString &path, QString *errorText);

    // "<support folder>/Interrupted Writes", or the folder set for tests (empty: the default again).
    static QString recordsFolder();
    static void setRecordsFolder(const QString &folder);

private:
    ZMInPlaceWrite(const QString &path, const QString &record);
    QString m_path;
    QString m_record;
    bool m_done = false;
};
