/*
 * Keeps the list of export templates of one kind, joining built-in resources with the user's
 * template folders. ensureStarted loads first and then starts watching; a change in a watched
 * folder passes through two timers back to loadTemplateItems, which replaces the list, refreshes
 * the watched paths and then tells the listeners. The two subclasses supply the kind, the texts
 * and the item type, and each has a shared store created on first request.
 */
#include "export/ZMTemplateManager.h"
#include "platform/SystemError.h"

#include "platform/NotificationCenter.h"
#include "util/Formatter.h"
#include "util/VKPathAdditions.h"
#include "util/VKTemporary.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Guards both shared pointers below. It is released before a store loads, because loading calls
// listeners that may ask for a shared store again, and this mutex is not recursive.
QMutex g_sharedLock;
ZMCSVTemplateManager *g_csv = nullptr;
ZMKMLTemplateManager *g_kml = nullptr;

// Names compare by UTF-16 code units, so "Zebra" comes before "apple"; items with equal names keep
// the order they had.
void sortByName(QList<ZMTemplateItemPtr> &items)
{
    std::stable_sort(items.begin(), items.end(),
                     [](const ZMTemplateItemPtr &a, const ZMTemplateItemPtr &b) { return a->name() < b->name(); });
}

} // namespace

// A rebuild makes new item objects, so a choice held across it has to be matched by this test and
// not by pointer. Display name and lock state play no part.
bool ZMTemplateItem::isEqual(const ZMTemplateItem &other) const
{
    return kind() == other.kind() && m_filePath == other.m_filePath;
}

ZMTemplateManager::ZMTemplateManager(const QString &kind, const QString &notificationName, const QString &folderErrorText)
    : m_kind(kind), m_notificationName(notificationName), m_folderErrorText(folderErrorText)
{
    // Both timers are children of the store, so moveToThread takes them along. With changes at 0,
    // 100 and 250 ms the burst timer fires at 300 ms and the second timer rebuilds at 500 ms; a
    // change at 400 ms starts a new round that rebuilds at 900 ms.
    m_burstTimer = new QTimer(this);
    m_burstTimer->setSingleShot(true);
    m_burstTimer->setInterval(300);
    connect(m_burstTimer, &QTimer::timeout, this, [this] { coalesceLoadTemplateItems(); });
    m_coalesceTimer = new QTimer(this);
    m_coalesceTimer->setSingleShot(true);
    m_coalesceTimer->setInterval(200);
    connect(m_coalesceTimer, &QTimer::timeout, this, [this] { loadTemplateItems(); });
}

ZMTemplateManager::~ZMTemplateManager() = default;

void ZMTemplateManager::ensureStarted()
{
    if (m_started)
        return;
    // Set before loading, so that a listener calling back in here during the first load returns at
    // once.
    m_started = true;
    loadTemplateItems();
    setupWatcher();
}

// The cache is shared by all stores and keyed by kind, so a link changed while the program runs is
// not followed. An empty result is cached as well.
QString ZMTemplateManager::templatesDirectory() const
{
    static QMutex lock;
    static QHash<QString, QString> folders;
    QMutexLocker locker(&lock);
    auto it = folders.constFind(m_kind);
    if (it != folders.constEnd())
        return *it;
    const QString support = zemlografSupportFolder();
    QString folder = support.isEmpty() ? QString() : support + QLatin1Char('/') + m_kind;
    const QString resolved = folder.isEmpty() ? QString() : vk_stringByResolvingSymlinksAndAliases(folder);
    if (!resolved.isEmpty())
        folder = resolved;
    folder = folder.isEmpty() ? folder : QDir::cleanPath(folder);
    folders.insert(m_kind, folder);
    return folder;
}

void ZMTemplateManager::loadTemplateItems()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { loadTemplateItems(); }, Qt::QueuedConnection);
        return;
    }
    // Later loads do not create the folder again: if the user deletes it, a rebuild lists just the
    // built-in templates.
    if (!m_firstLoadDone) {
        m_firstLoadDone = true;
        const QString folder = templatesDirectory();
        if (!folder.isEmpty() && QDir().mkpath(folder))
            m_rememberedFolder = QDir::cleanPath(folder);
        else
            qWarning().noquote() << m_folderErrorText.arg(zm_systemReason(errno ? errno : EACCES));
    }
    // Nothing sets the folder after the first load, so a failure there makes this and each later
    // load end here, without a list and without a notification.
    if (m_rememberedFolder.isEmpty()) {
        m_templates.reset();
        return;
    }

    QList<ZMTemplateItemPtr> builtIn;
    const QDir resources(builtInDirectory());
    for (const QString &entry : resources.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // translate returns its source text when it finds no translation, so the folder name then
        // serves as display name. The path below keeps the untranslated name, which leaves the
        // item's identity independent of the language.
        QString name = QCoreApplication::translate(m_kind.toUtf8().constData(), entry.toUtf8().constData());
        if (name.isEmpty())
            name = entry;
        builtIn.append(makeItem(builtInDirectory() + QLatin1Char('/') + entry, name, true));
    }
    sortByName(builtIn);

    QList<ZMTemplateItemPtr> user;
    const QFileInfo folderInfo(m_rememberedFolder);
    if (folderInfo.isDir()) {
        for (const QString &entry : QDir(m_rememberedFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            const QString path = m_rememberedFolder + QLatin1Char('/') + entry;
            const QFileInfo document(path + QStringLiteral("/doc.mustache"));
            if (document.isFile() && document.isReadable())
                user.append(makeItem(path, entry, false));
        }
    }
    sortByName(user);
    m_templates = builtIn + user;
    // The new list is already stored when the listeners below run, so they can read it from the
    // store.
    updateWatchedPaths();
    NotificationCenter::defaultCenter()->post(m_notificationName, this);
    emit templatesUpdated();
}

void ZMTemplateManager::coalesceLoadTemplateItems()
{
    m_coalesceTimer->start();
}

void ZMTemplateManager::setupWatcher()
{
    const QString folder = templatesDirectory();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        qWarning().noquote() << m_folderErrorText.arg(zm_systemReason(errno ? errno : EACCES));
        return;
    }
    m_watcher = new QFileSystemWatcher(this);
    // The first change of a burst starts the clock: one rebuild about 0.5 s later.
    auto changed = [this] {
        if (!m_burstTimer->isActive())
            m_burstTimer->start();
    };
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, changed);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, changed);
    // The load in ensureStarted ran before the watcher existed, so the paths are first added here.
    updateWatchedPaths();
}

// Compares the wanted paths with the watched ones and touches only the difference. It has to run
// on each rebuild because QFileSystemWatcher drops a directory once it is deleted; a folder made
// again under the same name then counts as added.
void ZMTemplateManager::updateWatchedPaths()
{
    if (!m_watcher)
        return;
    QStringList wanted;
    const QString folder = templatesDirectory();
    if (QFileInfo(folder).isDir()) {
        wanted.append(folder);
        for (const QString &entry : QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
            wanted.append(folder + QLatin1Char('/') + entry);
    }
    const QString parent = QFileInfo(folder).path();
    if (QFileInfo(parent).isDir())
        wanted.append(parent);
    const QStringList watched = m_watcher->directories();
    QStringList stale;
    for (const QString &path : watched)
        if (!wanted.contains(path))
            stale.append(path);
    if (!stale.isEmpty())
        m_watcher->removePaths(stale);
    QStringList added;
    for (const QString &path : std::as_const(wanted))
        if (!watched.contains(path))
            added.append(path);
    if (!added.isEmpty())
        m_watcher->addPaths(added);
}

void ZMTemplateManager::openTemplatesDirectory()
{
    const QString folder = templatesDirectory();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        Error error(QStringLiteral("Zemlograf-Templates"), 0, zm_localizedString("Failed to create templates directory"));
        error.setUnderlyingError(Error(QStringLiteral("NSPOSIXErrorDomain"), errno,
                                       zm_systemReason(errno ? errno : EACCES)));
        presentZemlografError(error);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// ---- The two kinds -------------------------------------------------------------------------

ZMCSVTemplateManager::ZMCSVTemplateManager()
    : ZMTemplateManager(QStringLiteral("CSV Templates"), QStringLiteral("ZMCSVTemplateManagerTemplatesUpdatedNotification"),
                       QStringLiteral("Failed to create CSV templates directory. Error: %1"))
{
}

ZMTemplateItemPtr ZMCSVTemplateManager::makeItem(const QString &filePath, const QString &name, bool locked) const
{
    return std::make_shared<ZMCSVTemplateItem>(filePath, name, locked);
}

// The first call needs an existing QCoreApplication, to whose thread the new store is moved. The
// move comes before the load because loadTemplateItems compares the current thread with the
// store's.
ZMCSVTemplateManager *ZMCSVTemplateManager::sharedTemplateManager()
{
    QMutexLocker lock(&g_sharedLock);
    if (!g_csv) {
        g_csv = new ZMCSVTemplateManager;
        g_csv->moveToThread(QCoreApplication::instance()->thread());
        lock.unlock();
        g_csv->ensureStarted();
    }
    return g_csv;
}

void ZMCSVTemplateManager::setSharedTemplateManager(ZMCSVTemplateManager *manager)
{
    QMutexLocker lock(&g_sharedLock);
    // Passing the current store again must not delete it, hence the comparison. Null just removes
    // the store, and the next request creates a new one.
    if (g_csv != manager)
        delete g_csv;
    g_csv = manager;
    lock.unlock();
    if (manager)
        manager->ensureStarted();
}

ZMKMLTemplateManager::ZMKMLTemplateManager()
    : ZMTemplateManager(QStringLiteral("KML Templates"), QStringLiteral("ZMKMLTemplateManagerTemplatesUpdatedNotification"),
                       QStringLiteral("Failed to create KML templates directory. Error: %1"))
{
}

ZMTemplateItemPtr ZMKMLTemplateManager::makeItem(const QString &filePath, const QString &name, bool locked) const
{
    return std::make_shared<ZMKMLTemplateItem>(filePath, name, locked);
}

ZMKMLTemplateManager *ZMKMLTemplateManager::sharedTemplateManager()
{
    QMutexLocker lock(&g_sharedLock);
    if (!g_kml) {
        g_kml = new ZMKMLTemplateManager;
        g_kml->moveToThread(QCoreApplication::instance()->thread());
        lock.unlock();
        g_kml->ensureStarted();
    }
    return g_kml;
}

// Takes ownership of `manager`, since a later replacement deletes it.
void ZMKMLTemplateManager::setSharedTemplateManager(ZMKMLTemplateManager *manager)
{
    QMutexLocker lock(&g_sharedLock);
    if (g_kml != manager)
        delete g_kml;
    g_kml = manager;
    lock.unlock();
    if (manager)
        manager->ensureStarted();
}
