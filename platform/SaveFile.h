#pragma once
// Committing a QSaveFile safely.

class QSaveFile;
class QString;

// Commits a QSaveFile only when everything written reached the disk: Qt 6.4's commit() renames
// the new file over the old one even when the last buffered write failed (a full disk leaves an
// empty file in place of the old one). False with `error` (when given); the old file is then
// untouched and the new one discarded.
bool zm_commitSaveFile(QSaveFile &file, QString *error);
