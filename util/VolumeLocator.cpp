/*
 * Finds where a volume is mounted, by UUID from the JSON that lsblk prints or by label from the
 * mounted volumes Qt reports. UUID answers are cached under the upper-case UUID, and g_lock guards
 * both that cache and the replaceable runner. A failed lsblk run yields empty bytes, which parse
 * to an empty device list and so to an empty mount point.
 */
#include "util/VolumeLocator.h"

#include "util/ZMToolRunner.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStandardPaths>
#include <QStorageInfo>

#include <optional>

namespace {

QMutex g_lock;
QHash<QString, QString> g_mountPoints; // upper-case UUID -> mount point ("" for none)
std::function<QByteArray()> g_runner;

QByteArray runLsblk()
{
    const QString lsblk = QStandardPaths::findExecutable(QStringLiteral("lsblk"));
    if (lsblk.isEmpty()) {
        qWarning().noquote() << QStringLiteral("lsblk was not found: volumes cannot be found by UUID");
        return {};
    }
    QByteArray output;
    QByteArray errorOutput;
    Error error;
    const int status = vk_runTaskAtPath(lsblk, {QStringLiteral("-J"), QStringLiteral("-o"), QStringLiteral("UUID,LABEL,MOUNTPOINTS")},
                                        {}, &output, &errorOutput, &error, 30000);
    if (status != 0) {
        if (!errorOutput.isEmpty())
            qWarning().noquote() << QStringLiteral("Got error message: %1").arg(QString::fromUtf8(errorOutput).trimmed());
        else if (!error.message().isEmpty())
            qWarning().noquote() << QStringLiteral("lsblk failed: %1").arg(error.message());
        return {};
    }
    return output;
}

QString firstMountPoint(const QJsonObject &device)
{
    // lsblk 2.37+ answers "mountpoints" (an array, null entries for none); older ones "mountpoint".
    const QJsonValue list = device.value(QStringLiteral("mountpoints"));
    // Null and empty entries are skipped: [null, "/mnt/a"] gives "/mnt/a". Without a usable entry
    // the single-value key is tried.
    if (list.isArray()) {
        for (const QJsonValue &entry : list.toArray())
            if (entry.isString() && !entry.toString().isEmpty())
                return entry.toString();
    }
    const QJsonValue single = device.value(QStringLiteral("mountpoint"));
    return single.isString() ? single.toString() : QString();
}

// Depth-first search. A matching device that is not mounted does not end it; its children and the
// devices after it are still tried.
QString search(const QJsonArray &devices, const QString &uuid)
{
    for (const QJsonValue &value : devices) {
        const QJsonObject device = value.toObject();
        if (device.value(QStringLiteral("uuid")).toString().compare(uuid, Qt::CaseInsensitive) == 0) {
            const QString mountPoint = firstMountPoint(device);
            if (!mountPoint.isEmpty())
                return mountPoint;
        }
        const QString inChildren = search(device.value(QStringLiteral("children")).toArray(), uuid);
        if (!inChildren.isEmpty())
            return inChildren;
    }
    return {};
}

} // namespace

QString VolumeLocator::mountPointInLsblkOutput(const QByteArray &json, const QString &uuid)
{
    // A device without a UUID reads as an empty string, so an empty search key would match it.
    if (uuid.isEmpty())
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(json);
    return search(document.object().value(QStringLiteral("blockdevices")).toArray(), uuid);
}

QString VolumeLocator::mountPointForUUID(const QString &uuid)
{
    const QString key = uuid.trimmed().toUpper();
    if (key.isEmpty())
        return {};
    // Held while the runner works, so a second caller waits and can then use the cached answer.
    // The runner must not call back into this class's locking methods, since the mutex is not
    // recursive.
    QMutexLocker lock(&g_lock);
    if (const auto found = g_mountPoints.constFind(key); found != g_mountPoints.constEnd())
        return *found;
    const QByteArray output = g_runner ? g_runner() : runLsblk();
    const QString mountPoint = mountPointInLsblkOutput(output, key);
    // An empty answer is cached too, so a volume mounted later is found only after the cache is
    // cleared.
    g_mountPoints.insert(key, mountPoint);
    return mountPoint;
}

QString VolumeLocator::mountPointForLabel(const QString &label)
{
    if (label.isEmpty())
        return {};
    // Asked afresh on each call, without the cache or lock; the first volume with exactly this
    // name wins.
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.name() == label)
            return volume.rootPath();
    return {};
}

void VolumeLocator::setLsblkRunner(std::function<QByteArray()> runner)
{
    QMutexLocker lock(&g_lock);
    g_runner = std::move(runner);
    // Cached answers came from the previous runner. An empty function brings back runLsblk().
    g_mountPoints.clear();
}

void VolumeLocator::clearCache()
{
    QMutexLocker lock(&g_lock);
    g_mountPoints.clear();
}
