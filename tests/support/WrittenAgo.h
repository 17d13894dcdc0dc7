#pragma once
// Setting a file's time of last write, for tests of what is done with files nobody has written
// for long (leftover copies beside a store).

#include <QDateTime>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

namespace zmtest {

// Gives the file at `path` the time of a last write `seconds` ago, without opening it (closing a
// descriptor of a file drops the locks SQLite holds on it).
inline bool writtenAgo(const QString &path, qint64 seconds)
{
    const qint64 then = QDateTime::currentSecsSinceEpoch() - seconds;
    const struct timespec times[2] = {{time_t(then), 0}, {time_t(then), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace zmtest
