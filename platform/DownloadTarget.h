#pragma once
// DownloadTarget: the one place where names that come from a device (a camera, a phone, a memory
// card) become files in a download folder. Device names are outside input: a name that is empty,
// "." or "..", or holds "/" or NUL is refused. Nothing is ever overwritten: a download is written
// to a hidden temporary sibling and then renamed without replacing; a taken name becomes
// "<base>-<n>.<ext>" (the sidecars of the file take the same base). A file that is not committed
// is removed, so a cancelled or failed download leaves nothing behind.
//
// Any thread; one object per downloaded file and its sidecars.

#include "platform/Error.h"

#include <QList>
#include <QString>
#include <QStringList>

class DownloadTarget
{
public:
    static inline const QString ErrorDomain = QStringLiteral("DownloadTargetErrorDomain");
    enum ErrorCode { UnusableName = 1, WriteFailed = 2, SizeMismatch = 3 };

    // True when `name` can name a file in the folder (a single path component).
    static bool isUsableName(const QString &name);
    // The error for a name that cannot be used ("The file name “%@” from the device cannot be used").
    static Error unusableNameError(const QString &name);
    // "<base>-<n>.<ext>" ("IMG_0001.JPG", 1 -> "IMG_0001-1.JPG"; no extension: "<name>-<n>").
    static QString numberedName(const QString &name, int n);
    // `name` with its base replaced by the base of `savedName` ("IMG_1.XMP", "IMG_1-2.JPG" ->
    // "IMG_1-2.XMP").
    static QString nameWithBaseOf(const QString &name, const QString &savedName);

    explicit DownloadTarget(QString folder);
    ~DownloadTarget(); // removes every temporary file not committed
    DownloadTarget(const DownloadTarget &) = delete;
    DownloadTarget &operator=(const DownloadTarget &) = delete;

    const QString &folder() const { return m_folder; }

    // A new temporary file beside the final one, open for writing (owned by this object; -1 with
    // `error` on failure). `name` is the name the file should get.
    int createFile(const QString &name, Error *error);
    // Flushes every file to the disk and checks its size (a negative expected size is not
    // checked). On failure nothing is committed.
    bool finishFile(int fd, qint64 expectedSize, Error *error);
    // Renames the files to their names without replacing anything: the first file (the main
    // one) takes its name or the first free "<base>-<n>.<ext>", the others take the main file's
    // base. Answers the saved names in the order the files were made (empty with `error` when the
    // main file could not be placed; a sidecar that could not be placed is an empty name).
    QStringList commit(Error *error);
    // Removes the temporary files (also done by the destructor when nothing was committed).
    void discard();

    // rename(2) that never replaces `to` (renameat2 RENAME_NOREPLACE, else link + unlink); errno
    // is left set on failure.
    static bool renameWithoutReplacing(const QString &from, const QString &to);

private:
    struct File
    {
        QString name;
        QString temporaryPath;
        int fd = -1;
    };
    QString m_folder;
    QList<File> m_files;
};
