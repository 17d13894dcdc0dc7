#pragma once
// Notices that the installed program was deleted while it runs: the folder of the executable is
// watched, and when nothing is left at the program's path the warning "WARNING: Application
// bundle %1 was removed" is logged and the application is asked to quit through its normal path
// (so open projects are saved or the user is asked), once. A program replaced by a new one at the
// same path keeps running, and the new folder is watched.

#include <QObject>
#include <QString>

#include <functional>

class QFileSystemWatcher;

class VKMainBundleWatcher : public QObject
{
    Q_OBJECT
public:
    // Watches the running executable.
    explicit VKMainBundleWatcher(QObject *parent = nullptr);
    // Watches `bundlePath`; `terminate` replaces the quit request (tests).
    VKMainBundleWatcher(const QString &bundlePath, std::function<void()> terminate, QObject *parent = nullptr);
    ~VKMainBundleWatcher() override;

    QString bundlePath() const { return m_bundlePath; }
    QFileSystemWatcher *watcherSource() const { return m_watcherSource; }

    void watchMainBundle();
    void mainBundleChanged();

private:
    void handleEvent();

    QString m_bundlePath;
    std::function<void()> m_terminate;
    QFileSystemWatcher *m_watcherSource = nullptr;
    bool m_terminationRequested = false;
};
