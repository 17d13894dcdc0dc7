#pragma once
// Template stores: the current list of the templates of one kind (CSV, KML). A template is a
// folder whose "doc.mustache" the export renders. Built-in templates are Qt resources
// (":/CSV Templates/<name>", locked); user templates are the folders holding a readable
// "doc.mustache" in "<support folder>/CSV Templates" (or "KML Templates"). The list holds the
// built-in templates sorted by display name, then the user templates sorted by folder name (plain
// case-sensitive comparison); it is rebuilt when the user folder changes and every rebuild is
// announced with the kind's notification ("ZMCSVTemplateManagerTemplatesUpdatedNotification").
//
// Watching: a QFileSystemWatcher on the user folder, on each template folder (a "doc.mustache"
// appearing later) and on the support folder (the user folder being removed); a burst of changes
// gives one rebuild 0.5 s after the first change.
//
// Main thread; `loadTemplateItems` called elsewhere moves itself there.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QFileSystemWatcher;
class QTimer;

class ZMTemplateItem
{
public:
    virtual ~ZMTemplateItem() = default;
    bool locked() const { return m_locked; }
    bool group() const { return false; }
    // The template folder (":/…" for built-in templates); the item's identity.
    QString filePath() const { return m_filePath; }
    QString name() const { return m_name; }
    // Same kind and same folder.
    bool isEqual(const ZMTemplateItem &other) const;
    // The kind's store name ("CSV Templates").
    virtual QString kind() const = 0;

protected:
    ZMTemplateItem(const QString &filePath, const QString &name, bool locked)
        : m_filePath(filePath), m_name(name), m_locked(locked)
    {
    }

private:
    QString m_filePath;
    QString m_name;
    bool m_locked;
};

using ZMTemplateItemPtr = std::shared_ptr<ZMTemplateItem>;

class ZMTemplateManager : public QObject
{
    Q_OBJECT
public:
    ~ZMTemplateManager() override;

    // The current list; nullopt when the user folder could not be created at the first load.
    std::optional<QList<ZMTemplateItemPtr>> templates() const { return m_templates; }
    // The user folder (computed once per kind, links resolved).
    QString templatesDirectory() const;
    // The folder resource of the built-in templates (":/CSV Templates").
    QString builtInDirectory() const { return QStringLiteral(":/") + m_kind; }
    QString notificationName() const { return m_notificationName; }

    // Rebuilds the list now and posts the notification (any thread: moves to the main thread).
    void loadTemplateItems();
    void reloadTemplateItems() { loadTemplateItems(); }
    // One rebuild 0.2 s after the last call.
    void coalesceLoadTemplateItems();
    // Creates the user folder when missing and shows it in the file manager.
    void openTemplatesDirectory();

signals:
    void templatesUpdated();

protected:
    ZMTemplateManager(const QString &kind, const QString &notificationName, const QString &folderErrorText);
    virtual ZMTemplateItemPtr makeItem(const QString &filePath, const QString &name, bool locked) const = 0;

public:
    // Loads the list and starts watching, once (the shared stores do this themselves).
    void ensureStarted();

private:
    bool m_started = false;

private:
    void setupWatcher();
    void updateWatchedPaths();

    QString m_kind;
    QString m_notificationName;
    QString m_folderErrorText;
    bool m_firstLoadDone = false;
    QString m_rememberedFolder;
    std::optional<QList<ZMTemplateItemPtr>> m_templates;
    QFileSystemWatcher *m_watcher = nullptr;
    QTimer *m_burstTimer = nullptr;
    QTimer *m_coalesceTimer = nullptr;
};

class ZMCSVTemplateItem : public ZMTemplateItem
{
public:
    ZMCSVTemplateItem(const QString &filePath, const QString &name, bool locked) : ZMTemplateItem(filePath, name, locked) {}
    QString kind() const override { return QStringLiteral("CSV Templates"); }
};

class ZMKMLTemplateItem : public ZMTemplateItem
{
public:
    ZMKMLTemplateItem(const QString &filePath, const QString &name, bool locked) : ZMTemplateItem(filePath, name, locked) {}
    QString kind() const override { return QStringLiteral("KML Templates"); }
};

class ZMCSVTemplateManager : public ZMTemplateManager
{
    Q_OBJECT
public:
    static ZMCSVTemplateManager *sharedTemplateManager();
    // Replaces the shared store (the former one is deleted); for tests.
    static void setSharedTemplateManager(ZMCSVTemplateManager *manager);
    ZMCSVTemplateManager();

protected:
    ZMTemplateItemPtr makeItem(const QString &filePath, const QString &name, bool locked) const override;
};

class ZMKMLTemplateManager : public ZMTemplateManager
{
    Q_OBJECT
public:
    static ZMKMLTemplateManager *sharedTemplateManager();
    static void setSharedTemplateManager(ZMKMLTemplateManager *manager);
    ZMKMLTemplateManager();

protected:
    ZMTemplateItemPtr makeItem(const QString &filePath, const QString &name, bool locked) const override;
};
