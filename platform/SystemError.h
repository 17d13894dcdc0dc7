#pragma once
// The system's words for what went wrong with a file, in one place. A message that says why a
// file or folder could not be opened, read, written or made names the file in our words and
// gives the reason as the system states it ("Permission denied", "Read-only file system"), taken
// from the error number of the call that failed, never guessed from what is seen afterwards.

#include <QString>

class Error;

// The system's text for `errorNumber` ("Permission denied"); 0 reads as EIO.
QString zm_systemReason(int errorNumber);

// The error number opening `path` for reading gives now, 0 when it opens. A named pipe or a
// device is not waited for.
int zm_readErrorNumber(const QString &path);

// The error number opening `path` for writing (without changing it) gives now, 0 when it opens.
int zm_writeErrorNumber(const QString &path);

// The one form of every message that says what could not be done to a file and why:
// "<failed>: <the system's reason>." ("The file “a.jpg” could not be written: Read-only file
// system."). A file that is not there (ENOENT, or ENOTDIR for a file on its way): "<failed>
// because it does not exist.", or with `madeThere` (the file is to be made) "<failed> because its
// folder does not exist.". `failed` names the file and ends without a full stop.
QString zm_failureMessage(const QString &failed, int errorNumber, bool madeThere = false);

// zm_failureMessage for "<subject> could not be opened". `subject` names the file ("The file
// “a.jpg”").
QString zm_openFailureMessage(const QString &subject, int errorNumber);

// The system's error for `errorNumber`, as an underlying error ("NSPOSIXErrorDomain", the number,
// the system's reason).
Error zm_systemError(int errorNumber);
// The error number of the system's error under `error` (at any depth), 0 without one.
int zm_systemErrorNumber(const Error &error);

// The first part of `path` (the path itself or a folder above it) that is there but no folder,
// which keeps the folders below from being made; empty when there is none.
QString zm_fileInTheWay(const QString &path);
