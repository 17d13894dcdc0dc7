/*
 * Picks out the volumes to show from what QStorageInfo reports, and turns kernel mount events into
 * a delayed signal. In the watcher, the notifier's handler drains the mount table and starts the
 * timer, whose timeout emits changed; both need a running event loop.
 */
#include "platform/MountedVolumes.h"

#include <QSocketNotifier>
#include <QStorageInfo>
#include <QTimer>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace MountedVolumes {

QStringList roots()
{
    QStringList roots;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady())
            continue;
        const QString root = volume.rootPath();
        const QStringList components = root.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // A dot folder at any depth hides the volume: "/run/.cache/disk" is dropped, while "/" has
        // no components and stays.
        const bool hidden = std::any_of(components.begin(), components.end(), [](const QString &component) {
            return component.startsWith(QLatin1Char('.'));
        });
        if (!hidden)
            roots << root;
    }
    return roots;
}

QString deviceOfRoot(const QString &root)
{
    const QStorageInfo volume(root);
    // QStorageInfo accepts any path inside a volume, so a plain folder is told apart by its
    // differing rootPath.
    if (!volume.isValid() || volume.rootPath() != root)
        return {};
    const QString device = QString::fromLocal8Bit(volume.device());
    return device.startsWith(QLatin1String("/dev/")) ? device : QString();
}

} // namespace MountedVolumes

MountWatcher::MountWatcher(QObject *parent) : QObject(parent)
{
    m_delay = new QTimer(this);
    m_delay->setSingleShot(true);
    m_delay->setInterval(300);
    connect(m_delay, &QTimer::timeout, this, &MountWatcher::changed);
    m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    // The kernel reports a changed mount table as an exceptional condition (POLLPRI).
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        // Reading to the end acknowledges the change.
        char buffer[4096];
        ::lseek(m_fd, 0, SEEK_SET);
        while (::read(m_fd, buffer, sizeof buffer) > 0) {
        }
        // Restarts a running timer: changes at 0, 100 and 200 ms give one signal at about 500 ms.
        m_delay->start();
    });
}

MountWatcher::~MountWatcher()
{
    // Deleted before the descriptor it watches is closed; as a child object it would otherwise go
    // only after this body.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}
