#pragma once
// A small tmpfs at a path for the life of the object, to show what writers do on a full or
// read-only volume. Mounting needs root: tests skip where it is refused.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

struct TmpfsMount
{
    QString path;
    QByteArray options;
    bool mounted = false;
    QString reason;

    TmpfsMount(const QString &where, const char *mountOptions) : path(where), options(mountOptions)
    {
        QDir().mkpath(path);
        if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0)
            mounted = true;
        else
            reason = QString::fromLocal8Bit(std::strerror(errno));
    }
    bool remountReadOnly()
    {
        return ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                       options.constData()) == 0;
    }
    // Fills the volume to the last kilobyte with a file "filler".
    void fill() const
    {
        QFile filler(path + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    ~TmpfsMount()
    {
        if (mounted)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
};
