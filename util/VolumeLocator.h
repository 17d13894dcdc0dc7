#pragma once
// Where a volume is mounted, by file-system UUID or by label.
//
// By UUID: one run of `lsblk -J -o UUID,LABEL,MOUNTPOINTS` (fixed arguments; the UUID is compared
// in our code, case-insensitively, and never reaches a command line), the answer cached per UUID
// for the run, a negative one too. By label: the mounted volumes of QStorageInfo.
//
// Any thread.

#include <QByteArray>
#include <QString>

#include <functional>

class VolumeLocator
{
public:
    // The mount point of the file system with this UUID; empty when none is mounted.
    static QString mountPointForUUID(const QString &uuid);
    // The mount point of the mounted volume with this label (name); empty when none.
    static QString mountPointForLabel(const QString &label);

    // The mount point in lsblk's JSON answer for `uuid` (the first mount point of the first
    // device with it); empty when none.
    static QString mountPointInLsblkOutput(const QByteArray &json, const QString &uuid);

    // Tests: replaces the lsblk run (the function answers its standard output; empty: failed),
    // and empties the cache. An empty function restores the real run.
    static void setLsblkRunner(std::function<QByteArray()> runner);
    static void clearCache();
};
