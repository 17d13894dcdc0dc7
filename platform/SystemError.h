#pragma once
// The system's words for what went wrong with a file, in one place. A message that says why a
// file or folder could not be opened, read, written or made names the file in our words and
// gives the reason as the system states it ("Permission denied", "Read-only file system"), taken
// from the error number of the call that failed, never guessed from what is seen afterwards.

#include <QString>

// The system's text for `errorNumber` ("Permission denied"); 0 reads as EIO.
QString zm_systemReason(int errorNumber);

// The error number opening `path` for reading gives now, 0 when it opens. A named pipe or a
// device is not waited for.
int zm_readErrorNumber(const QString &path);

// "<subject> could not be opened because it does not exist." for a missing file (or a missing
// folder on its way), else "<subject> could not be opened: <the system's reason>.". `subject`
// names the file ("The file “a.jpg”").
QString zm_openFailureMessage(const QString &subject, int errorNumber);

// The first part of `path` (the path itself or a folder above it) that is there but no folder,
// which keeps the folders below from being made; empty when there is none.
QString zm_fileInTheWay(const QString &path);
