#pragma once
// The media browser's model: a library has sections ("Libraries", "Internet", "Folders"), a section
// has sources, a source has containers (albums, folders), a container has objects and
// subcontainers. A library keeps its state (its folders, the selected container) through
// saveState/restoreState; the program decides where it goes. Main thread, except where said.

#include "platform/mediabrowser/MediaBrowserObject.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class MediaBrowserContainer;
class MediaBrowserLibrary;
class MediaBrowserSection;
class MediaBrowserSource;

// The process-wide switch that pauses the browser's background work (thumbnails, folder
// listings): every job asks it before it starts. Any thread; not counted.
namespace MediaBrowserTasks {
void setSuspended(bool suspended);
bool isSuspended();
} // namespace MediaBrowserTasks

// Which files a folder source shows.
struct MediaBrowserFolderFilter
{
    int mediaType = MediaBrowserObject::Image;
    // Folders and files whose names start with "." are left out.
    bool showsHiddenFiles = false;
    static MediaBrowserFolderFilter defaultFilter(int mediaType) { return {mediaType, false}; }
    bool accepts(const QString &fileName) const;
    // The media type of a file by its name (0 when none of the three).
    static int mediaTypeOfFileName(const QString &fileName);
};

class MediaBrowserContainer : public QObject
{
    Q_OBJECT
public:
    MediaBrowserContainer(QString identifier, QString name, QObject *parent = nullptr);

    QString identifier() const { return m_identifier; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QUrl url() const { return m_url; }
    void setURL(const QUrl &url) { m_url = url; }
    // "folder", "audioFolder", "music", "photosAlbum", … (the view factory tells cells by it).
    QString kind() const { return m_kind; }
    void setKind(const QString &kind) { m_kind = kind; }

    // The objects, loaded on first request (a folder lists its files then).
    QList<MediaBrowserObject *> objects();
    void setObjects(const QList<MediaBrowserObject *> &objects);
    // Whether the objects were listed (a loader waits while the browser's tasks are suspended).
    bool isLoaded() const { return m_loaded; }
    using Loader = std::function<QList<MediaBrowserObject *>(MediaBrowserContainer *container)>;
    void setLoader(Loader loader) { m_loader = std::move(loader); }
    // A loader that lists elsewhere (on another thread), for a listing that may take long: started
    // on the first request for the objects, it answers through finishLoading(). Meanwhile the
    // container has no objects and is loading.
    using BackgroundLoader = std::function<void(MediaBrowserContainer *container)>;
    void setBackgroundLoader(BackgroundLoader loader) { m_backgroundLoader = std::move(loader); }
    bool isLoading() const { return m_loading; }
    // Ends a listing of the background loader: its objects, and why it failed (empty: it did not).
    void finishLoading(const QList<MediaBrowserObject *> &objects, const QString &failure = {});
    // Why the last listing failed, as the user reads it (empty: it did not fail).
    QString loadingFailure() const { return m_loadingFailure; }
    QList<MediaBrowserContainer *> subcontainers() const { return m_subcontainers; }
    void addSubcontainer(MediaBrowserContainer *container);

    // A container the user may remove (a chosen folder): the action asks and removes.
    std::function<void(MediaBrowserContainer *container)> removeAction;

signals:
    void objectsChanged();
    // A background listing began or ended.
    void loadingChanged();

private:
    QString m_identifier;
    QString m_name;
    QString m_kind;
    QUrl m_url;
    QList<MediaBrowserObject *> m_objects;
    bool m_loaded = false;
    bool m_loading = false;
    QString m_loadingFailure;
    Loader m_loader;
    BackgroundLoader m_backgroundLoader;
    QList<MediaBrowserContainer *> m_subcontainers;
};

class MediaBrowserSource : public QObject
{
    Q_OBJECT
public:
    MediaBrowserSource(QString identifier, QString name, QObject *parent = nullptr);

    QString identifier() const { return m_identifier; }
    QString name() const { return m_name; }
    // A note shown instead of containers ("Lightroom Classic is not available on this system").
    QString unavailableReason() const { return m_unavailableReason; }
    void setUnavailableReason(const QString &reason);
    // Whether its containers are still being read elsewhere (a photo library's albums): the
    // source shows that it is reading meanwhile.
    bool isLoading() const { return m_loading; }
    void setLoading(bool loading);
    QList<MediaBrowserContainer *> containers() const { return m_containers; }
    void addContainer(MediaBrowserContainer *container);
    // Adds them in one change (one containersChanged).
    void addContainers(const QList<MediaBrowserContainer *> &containers);
    void removeContainer(MediaBrowserContainer *container);
    // Folder sources: their filter (none for other sources).
    bool isFolderSource() const { return m_isFolderSource; }
    MediaBrowserFolderFilter folderFilter() const { return m_filter; }
    void setFolderFilter(const MediaBrowserFolderFilter &filter)
    {
        m_filter = filter;
        m_isFolderSource = true;
    }

signals:
    // Its containers, its note or its reading changed.
    void containersChanged();

private:
    QString m_identifier;
    QString m_name;
    QString m_unavailableReason;
    bool m_loading = false;
    QList<MediaBrowserContainer *> m_containers;
    MediaBrowserFolderFilter m_filter;
    bool m_isFolderSource = false;
};

class MediaBrowserSection : public QObject
{
    Q_OBJECT
public:
    MediaBrowserSection(QString identifier, QString name, QObject *parent = nullptr);
    QString identifier() const { return m_identifier; }
    QString name() const { return m_name; }
    QList<MediaBrowserSource *> sources() const { return m_sources; }
    void addSource(MediaBrowserSource *source);
    // The section's "+" (the folders section adds a folder); empty: none.
    std::function<void()> addAction;

signals:
    // A source was added, or one of its sources changed (containersChanged).
    void sourcesChanged();

private:
    QString m_identifier;
    QString m_name;
    QList<MediaBrowserSource *> m_sources;
};

class MediaBrowserLibrary : public QObject
{
    Q_OBJECT
public:
    explicit MediaBrowserLibrary(QString identifier, QObject *parent = nullptr);

    QString identifier() const { return m_identifier; }
    // The defaults key of this library's state.
    QString stateKey() const { return QStringLiteral("MediaBrowserLibraryState.") + m_identifier; }
    QList<MediaBrowserSection *> sections() const { return m_sections; }
    void addSection(MediaBrowserSection *section);
    MediaBrowserSection *section(const QString &identifier) const;

    MediaBrowserContainer *selectedContainer() const { return m_selected; }
    void setSelectedContainer(MediaBrowserContainer *container);

    // The state the library keeps: the folders of its folder sources and the selected container.
    QVariantMap state() const;
    // Restores folders (through folderContainerForURL) and the selection; an empty map restores
    // nothing.
    void restoreState(const QVariantMap &state);
    // Hands state() to saveState; called whenever it changes.
    void stateDidChange();
    virtual void saveState(const QVariantMap &state) { Q_UNUSED(state) }
    // Makes the container of a chosen folder (subclasses: the library's own kind).
    virtual MediaBrowserContainer *folderContainerForURL(const QUrl &url, MediaBrowserSource *source);

    // The labels of the package.
    static QString localizedLibrariesName();
    static QString localizedInternetName();
    static QString localizedFoldersName();
    static QString localizedImagesName();
    static QString localizedVideosName();
    // The package's string table ("Alert.title.removeFolder", "Alert.message.removeFolder",
    // "Remove", "Cancel"); an unknown key answers itself.
    static QString localizedString(const QString &key);

signals:
    void selectionChanged(MediaBrowserContainer *container);
    void structureChanged();

private:
    QString m_identifier;
    QList<MediaBrowserSection *> m_sections;
    QPointer<MediaBrowserContainer> m_selected;
    bool m_restoring = false;
};

// The presentation state of one library in one view (not stored: its preference prefix is new
// with each view).
struct MediaBrowserUIState
{
    QString preferencePrefix;
    int thumbnailSize = 150;
};

// The package's settings.
namespace MediaBrowserSettings {
// Star ratings in the grid (the program turns them off).
void setShowsRatings(bool on);
bool showsRatings();
} // namespace MediaBrowserSettings

// A folder's media files as objects (sorted by name, no links, no hidden files unless the
// filter shows them), under the filter. Main thread (the objects live there).
QList<MediaBrowserObject *> mediaBrowserFolderObjects(const QString &folder, const MediaBrowserFolderFilter &filter);
