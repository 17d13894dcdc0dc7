#pragma once
// Committing a QSaveFile safely.

class QSaveFile;
#include <QString>

// Commits a QSaveFile only when everything written reached the disk: Qt 6.4's commit() renames
// the new file over the old one even when the last buffered write failed (a full disk leaves an
// empty file in place of the old one). False with `error` (when given); the old file is then
// untouched and the new one discarded.
bool zm_commitSaveFile(QSaveFile &file, QString *error);

// Why `path` (a file or folder to be made or written) cannot be written, as the user reads it, found
// by looking at the disk: "The folder “/a/b” does not exist.", "“/a/b” is not a folder.", "You
// don't have permission to write in the folder “/a/b”." or "… to “/a/b/c.csv”.". Empty when the
// disk shows no such reason (the caller then gives the system's own).
QString zm_writeFailureReason(const QString &path);

// Why the file or folder `path` may not be written, for the system's `errorNumber` from trying:
// "You don't have permission to write in the folder “/a/b”." (or "… to “/a/b/c.csv”.") for a
// permission refused, else the system's reason: "The folder “/a/b” cannot be written: Read-only
// file system.".
QString zm_writeRefusalReason(const QString &path, bool isFolder, int errorNumber);

// Makes the folder `path` and every missing folder above it; true when it is there. False with
// `reason` (as zm_writeFailureReason, else the system's words) when it cannot be made.
bool zm_makeFolder(const QString &path, QString *reason);

// The message for a file that could not be written: "“/a/b/c.csv” could not be written: " and the
// reason, zm_writeFailureReason's when the disk shows one, else `systemReason` ("Permission denied").
QString zm_fileWriteError(const QString &path, const QString &systemReason);
