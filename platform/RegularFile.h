#pragma once
// RegularFile: a user's file opened for reading only when it is a regular file.
//
// A name a user chooses, drops or hands over may be a named pipe, a device, a socket or a folder.
// Opening a named pipe for reading waits for a writer, forever, and a device may never answer;
// such a file is refused with a message that names it and says what it is, and nothing waits:
// the file is opened without waiting (O_NONBLOCK), what was opened is checked (fstat, so a name
// swapped after an earlier look is caught too), and only a regular file is set back to ordinary
// reads and handed on. Links are followed: a link to a regular file is that file.

#include <QIODevice>
#include <QString>

class QFile;

class RegularFile
{
public:
    // A descriptor open for reading (close-on-exec), or -1 with *why set to a message naming
    // `path`.
    static int openForReading(const QString &path, QString *why = nullptr);
    // `file` opened (read-only, with `mode`'s other flags) on such a descriptor (the file closes
    // it); false with *why set. The file has no name then: messages name `path`. The program's
    // own resources (":/…") open as they are.
    static bool open(QFile &file, const QString &path, QString *why = nullptr,
                     QIODevice::OpenMode mode = QIODevice::ReadOnly);
    // Whether `path` is a regular file now (*why set when not), for a file handed by name to an
    // outside tool (ExifTool, GPSBabel) or to a library that opens it itself.
    static bool check(const QString &path, QString *why = nullptr);
    // What `path` is when it is there but no regular file ("“…” is a named pipe, not a regular
    // file"); empty for a regular file (or a link to one) and for a missing one, unless the
    // missing path is the text of a name that is not valid UTF-8 (FileName::unnamableAlong): that
    // file is named, here and in the messages of the calls above.
    static QString whyNotRegular(const QString &path);
};
