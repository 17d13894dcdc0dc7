/*
 * Ends the program once its own file has disappeared. File and folder events lead to handleEvent,
 * which defers the check to the event loop, then renews the watch if a path has dropped out of it.
 */
#include "util/VKMainBundleWatcher.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

VKMainBundleWatcher::VKMainBundleWatcher(QObject *parent)
    : VKMainBundleWatcher(QCoreApplication::applicationFilePath(), {}, parent)
{
}

VKMainBundleWatcher::VKMainBundleWatcher(const QString &bundlePath, std::function<void()> terminate, QObject *parent)
    : QObject(parent), m_bundlePath(bundlePath), m_terminate(std::move(terminate))
{
    watchMainBundle();
}

VKMainBundleWatcher::~VKMainBundleWatcher() = default;

void VKMainBundleWatcher::watchMainBundle()
{
    // Deleting the old watcher also removes its connections, so events are not handled twice after
    // a new start.
    delete m_watcherSource;
    m_watcherSource = new QFileSystemWatcher(this);
    // The folder is watched too, so a file that is put back later is noticed.
    const QString folder = QFileInfo(m_bundlePath).absolutePath();
    QStringList paths{folder};
    if (QFileInfo::exists(m_bundlePath))
        paths.append(m_bundlePath);
    m_watcherSource->addPaths(paths);
    connect(m_watcherSource, &QFileSystemWatcher::directoryChanged, this, &VKMainBundleWatcher::handleEvent);
    connect(m_watcherSource, &QFileSystemWatcher::fileChanged, this, &VKMainBundleWatcher::handleEvent);
}

void VKMainBundleWatcher::handleEvent()
{
    // Let a replacement finish (a rename over the old file) before looking.
    QTimer::singleShot(0, this, [this] {
        mainBundleChanged();
        // A deleted or replaced file drops out of the watch: arm it again for the new one.
        const QStringList watched = m_watcherSource ? m_watcherSource->files() + m_watcherSource->directories() : QStringList();
        // While the file is missing this holds at each event, so the watch is rebuilt until the
        // file is there again.
        if (!watched.contains(m_bundlePath) || !watched.contains(QFileInfo(m_bundlePath).absolutePath()))
            watchMainBundle();
    });
}

void VKMainBundleWatcher::mainBundleChanged()
{
    // Several events can each queue a check; the flag lets the termination run once.
    if (QFileInfo::exists(m_bundlePath) || m_terminationRequested)
        return;
    m_terminationRequested = true;
    qWarning().noquote() << QStringLiteral("WARNING: Application bundle %1 was removed").arg(m_bundlePath);
    // The callback runs directly, and handleEvent uses the members afterwards, so it must not
    // delete this object.
    if (m_terminate)
        m_terminate();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}
