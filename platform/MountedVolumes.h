#pragma once
// MountedVolumes: the root folders of the mounted, ready volumes a user would see (volumes mounted
// below a hidden folder are left out), and a watch on the mount table.

#include <QObject>
#include <QStringList>

class QSocketNotifier;
class QTimer;

namespace MountedVolumes {

QStringList roots();

// The system's device (for instance "/dev/sdb1") of the volume mounted at `root`, or empty.
QString deviceOfRoot(const QString &root);

} // namespace MountedVolumes

// Signals `changed` 0.3 seconds after the mount table last changed (the kernel flags
// /proc/self/mountinfo on every mount and unmount). Main thread.
class MountWatcher : public QObject
{
    Q_OBJECT
public:
    explicit MountWatcher(QObject *parent = nullptr);
    ~MountWatcher() override;
    bool isWatching() const { return m_notifier != nullptr; }

signals:
    void changed();

private:
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_delay = nullptr;
};
