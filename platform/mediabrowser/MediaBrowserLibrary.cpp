/*
 * Keeps the tree of sections, sources and containers, and lists a folder's media files when a
 * container is first asked for its objects. A folder container gets a loader that captures its
 * path and filter; objects() runs it once and setObjects() takes ownership of the result. Change
 * signals climb the tree: containersChanged becomes sourcesChanged, which becomes structureChanged
 * on the library. Parents own their children, so removal goes through deleteLater. The saved state
 * is a list of folder paths and one selected identifier, and restoring needs the sections and
 * sources to be in place first.
 */
#include "platform/mediabrowser/MediaBrowserLibrary.h"

#include "platform/FileName.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Clearing the switch restarts nothing: a container asked while suspended stays unloaded until
// objects() is called again.
std::atomic<bool> g_suspended{false};
std::atomic<bool> g_showsRatings{true};

// The entries are lower case and without a dot, so callers must pass a suffix from lowerSuffix().
// No extension stands in two sets, which makes a name's type independent of the order in which the
// sets are tried.
const QSet<QString> &extensionsOf(int mediaType)
{
    static const QSet<QString> images{"jpg", "jpeg", "jpe", "png", "tif", "tiff", "heic", "heif", "hif", "avif", "webp", "gif", "bmp",
                                      "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "orf", "rw2", "raf", "pef",
                                      "srw", "x3f", "3fr", "erf", "kdc", "dcr", "mrw", "mef", "mos", "iiq", "rwl", "gpr"};
    static const QSet<QString> videos{"mov", "mp4", "m4v", "avi", "mts", "m2ts", "mpg", "mpeg", "3gp", "mkv", "wmv", "webm"};
    static const QSet<QString> audio{"mp3", "m4a", "aac", "wav", "aif", "aiff", "flac", "ogg", "opus"};
    // An unlisted media type gets this empty set, so a filter with such a type accepts no file.
    static const QSet<QString> none;
    switch (mediaType) {
    case MediaBrowserObject::Image:
        return images;
    case MediaBrowserObject::Video:
        return videos;
    case MediaBrowserObject::Audio:
        return audio;
    default:
        return none;
    }
}

// Takes the text after the last dot: "IMG.1.JPG" gives "jpg". A dot at position 0 marks a hidden
// name and not a suffix, so ".jpg" gives an empty string, as does a name without a dot.
QString lowerSuffix(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

} // namespace

// ---- Tasks and settings ----------------------------------------------------------------------

void MediaBrowserTasks::setSuspended(bool suspended) { g_suspended = suspended; }
bool MediaBrowserTasks::isSuspended() { return g_suspended.load(); }

void MediaBrowserSettings::setShowsRatings(bool on) { g_showsRatings = on; }
bool MediaBrowserSettings::showsRatings() { return g_showsRatings.load(); }

// ---- Filter ----------------------------------------------------------------------------------

int MediaBrowserFolderFilter::mediaTypeOfFileName(const QString &fileName)
{
    const QString suffix = lowerSuffix(fileName);
    for (int type : {MediaBrowserObject::Image, MediaBrowserObject::Video, MediaBrowserObject::Audio})
        if (extensionsOf(type).contains(suffix))
            return type;
    return MediaBrowserObject::Unknown;
}

bool MediaBrowserFolderFilter::accepts(const QString &fileName) const
{
    // With hidden files off, ".a.jpg" stops here. With them on it passes by its suffix, while a
    // bare ".jpg" is still refused because it has no suffix.
    if (!showsHiddenFiles && fileName.startsWith(QLatin1Char('.')))
        return false;
    return extensionsOf(mediaType).contains(lowerSuffix(fileName));
}

// The returned objects have no parent; the caller owns them until
// MediaBrowserContainer::setObjects() adopts them. A folder that cannot be opened gives an empty
// list, the same answer as a folder without matching files.
QList<MediaBrowserObject *> mediaBrowserFolderObjects(const QString &folder, const MediaBrowserFolderFilter &filter)
{
    // The folder's own listing: regular files by the directory's word (a stat only where the file
    // system does not say), links never followed, and a name checked before anything else.
    struct Entry
    {
        QString name;
    };
    QList<Entry> entries;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return {};
    while (const dirent *entry = ::readdir(dir)) {
        // DT_UNKNOWN must pass here, since some file systems never fill in the type; those entries
        // are settled by the stat further down.
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue; // folders, links, devices
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // A name that is not valid UTF-8 is left out: its text would stand for another file.
        if (!FileName::isText(QByteArray(entry->d_name)))
            continue;
        // The name is tested before the stat, so files of other types cost no extra system call.
        QString name = QFile::decodeName(entry->d_name);
        if (!filter.accepts(name))
            continue;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            // The lookup is relative to the open directory, so it does not depend on the folder's
            // path still leading there. AT_SYMLINK_NOFOLLOW makes a link report itself, and
            // S_ISREG then rejects it.
            if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
                continue;
        }
        entries.append({std::move(name)});
    }
    ::closedir(dir);
    // By name, letter case aside.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        // Names that differ only in case compare as 0 here and are then ordered by exact text, so
        // "A.jpg" comes before "a.jpg" in each listing, whatever order the directory gives.
        const int order = a.name.compare(b.name, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a.name < b.name;
    });
    QString base = QDir(folder).absolutePath();
    // The root folder's path is "/" and already ends with the separator; adding another would give
    // "//name".
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    QList<MediaBrowserObject *> objects;
    objects.reserve(entries.size());
    const QString pathKey = QStringLiteral("path");
    for (const Entry &entry : std::as_const(entries)) {
        const QString path = base + entry.name;
        // The filter takes files of its own media type only.
        auto *object = new MediaBrowserObject(MediaBrowserObject::Kind::File, path, entry.name, filter.mediaType, QUrl::fromLocalFile(path));
        // The path is the object's identifier as well as its "path" metadata, so both must stay
        // the same string.
        object->setMetadata({{pathKey, path}});
        objects << object;
    }
    return objects;
}

// ---- Container -------------------------------------------------------------------------------

MediaBrowserContainer::MediaBrowserContainer(QString identifier, QString name, QObject *parent)
    : QObject(parent), m_identifier(std::move(identifier)), m_name(std::move(name))
{
}

// Starts at most one listing. A direct loader takes precedence over a background one, and while
// tasks are suspended neither runs and no flag changes, so a later call can still load.
QList<MediaBrowserObject *> MediaBrowserContainer::objects()
{
    if (!m_loaded && m_loader && !MediaBrowserTasks::isSuspended()) {
        // Set before the loader runs, so a loader that calls objects() on this container gets the
        // current list and does not start itself again.
        m_loaded = true;
        setObjects(m_loader(this));
    } else if (!m_loaded && !m_loading && m_backgroundLoader && !MediaBrowserTasks::isSuspended()) {
        // Set before the signal and the loader, because either may call back into objects(). A
        // loader that answers at once through finishLoading() has its objects returned by this
        // same call.
        m_loading = true;
        m_loadingFailure.clear();
        emit loadingChanged();
        m_backgroundLoader(this);
    }
    return m_objects;
}

void MediaBrowserContainer::finishLoading(const QList<MediaBrowserObject *> &objects, const QString &failure)
{
    // The flag and the failure text are settled before setObjects() emits, so a listener of
    // objectsChanged already reads the final state. A failed listing also counts as loaded, so
    // objects() does not try it again.
    m_loading = false;
    m_loadingFailure = failure;
    setObjects(objects);
    emit loadingChanged();
}

void MediaBrowserContainer::setObjects(const QList<MediaBrowserObject *> &objects)
{
    // Objects present in both lists are kept, so a refresh may pass old pointers again. The others
    // go through deleteLater, which leaves them valid for code still running in the current event.
    for (MediaBrowserObject *old : std::as_const(m_objects))
        if (!objects.contains(old))
            old->deleteLater();
    m_objects = objects;
    for (MediaBrowserObject *object : objects)
        object->setParent(this);
    // Objects set from outside count as the listing too, so a loader not yet started will not
    // replace them.
    m_loaded = true;
    emit objectsChanged();
}

// Emits no signal, unlike adding a container to a source.
void MediaBrowserContainer::addSubcontainer(MediaBrowserContainer *container)
{
    container->setParent(this);
    m_subcontainers << container;
}

// ---- Source and section ----------------------------------------------------------------------

MediaBrowserSource::MediaBrowserSource(QString identifier, QString name, QObject *parent)
    : QObject(parent), m_identifier(std::move(identifier)), m_name(std::move(name))
{
}

void MediaBrowserSource::addContainer(MediaBrowserContainer *container) { addContainers({container}); }

// One signal covers the whole batch, which spares the listeners up the tree a rebuild per
// container.
void MediaBrowserSource::addContainers(const QList<MediaBrowserContainer *> &containers)
{
    for (MediaBrowserContainer *container : containers) {
        container->setParent(this);
        m_containers << container;
    }
    emit containersChanged();
}

void MediaBrowserSource::removeContainer(MediaBrowserContainer *container)
{
    // A container that is not in this source is left alone: it is neither deleted nor announced.
    if (!m_containers.removeOne(container))
        return;
    // The library's selection is a QPointer, so it turns null once the deletion runs, without a
    // selectionChanged.
    container->deleteLater();
    emit containersChanged();
}

void MediaBrowserSource::setUnavailableReason(const QString &reason)
{
    // An unchanged note stays quiet, since the signal would travel up to the library's
    // structureChanged.
    if (reason == m_unavailableReason)
        return;
    m_unavailableReason = reason;
    emit containersChanged();
}

void MediaBrowserSource::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    emit containersChanged();
}

MediaBrowserSection::MediaBrowserSection(QString identifier, QString name, QObject *parent)
    : QObject(parent), m_identifier(std::move(identifier)), m_name(std::move(name))
{
}

void MediaBrowserSection::addSource(MediaBrowserSource *source)
{
    source->setParent(this);
    m_sources << source;
    // Passes on later changes of the source; the emit below reports only the adding itself.
    connect(source, &MediaBrowserSource::containersChanged, this, &MediaBrowserSection::sourcesChanged);
    emit sourcesChanged();
}

// ---- Library ---------------------------------------------------------------------------------

MediaBrowserLibrary::MediaBrowserLibrary(QString identifier, QObject *parent) : QObject(parent), m_identifier(std::move(identifier)) {}

QString MediaBrowserLibrary::localizedLibrariesName() { return QCoreApplication::translate("MediaBrowser", "Libraries"); }
QString MediaBrowserLibrary::localizedInternetName() { return QCoreApplication::translate("MediaBrowser", "Internet"); }
QString MediaBrowserLibrary::localizedFoldersName() { return QCoreApplication::translate("MediaBrowser", "Folders"); }
QString MediaBrowserLibrary::localizedImagesName() { return QCoreApplication::translate("MediaBrowser", "Images"); }
QString MediaBrowserLibrary::localizedVideosName() { return QCoreApplication::translate("MediaBrowser", "Videos"); }

QString MediaBrowserLibrary::localizedString(const QString &key)
{
    // The table holds the untranslated texts and translation happens at each call, so a change of
    // language takes effect. The "%@" is returned as it is, for the caller to fill in.
    static const QHash<QString, const char *> table{
        {QStringLiteral("Alert.title.removeFolder"), QT_TRANSLATE_NOOP("MediaBrowser", "Remove Folder")},
        {QStringLiteral("Alert.message.removeFolder"), QT_TRANSLATE_NOOP("MediaBrowser", "Do you want to remove the folder “%@” from the media browser? The folder and its files stay where they are.")},
        {QStringLiteral("Remove"), QT_TRANSLATE_NOOP("MediaBrowser", "Remove")},
        {QStringLiteral("Cancel"), QT_TRANSLATE_NOOP("MediaBrowser", "Cancel")},
    };
    const auto it = table.constFind(key);
    return it == table.constEnd() ? key : QCoreApplication::translate("MediaBrowser", *it);
}

void MediaBrowserLibrary::addSection(MediaBrowserSection *section)
{
    section->setParent(this);
    m_sections << section;
    connect(section, &MediaBrowserSection::sourcesChanged, this, &MediaBrowserLibrary::structureChanged);
    emit structureChanged();
}

// Returns the first match, or nullptr when no section has the identifier.
MediaBrowserSection *MediaBrowserLibrary::section(const QString &identifier) const
{
    for (MediaBrowserSection *section : m_sections)
        if (section->identifier() == identifier)
            return section;
    return nullptr;
}

// Null clears the selection, and the saved state then has no "selectedContainer" entry. Listeners
// hear of the change before the state is saved.
void MediaBrowserLibrary::setSelectedContainer(MediaBrowserContainer *container)
{
    if (m_selected == container)
        return;
    m_selected = container;
    emit selectionChanged(container);
    stateDidChange();
}

// Gathers paths from all folder sources into one flat list, so which source a folder belonged to
// is not recorded.
QVariantMap MediaBrowserLibrary::state() const
{
    QVariantList folders;
    for (MediaBrowserSection *section : m_sections)
        for (MediaBrowserSource *source : section->sources())
            if (source->isFolderSource())
                for (MediaBrowserContainer *container : source->containers())
                    folders << container->url().toLocalFile();
    QVariantMap state{{QStringLiteral("folders"), folders}};
    if (m_selected)
        state.insert(QStringLiteral("selectedContainer"), m_selected->identifier());
    return state;
}

void MediaBrowserLibrary::restoreState(const QVariantMap &state)
{
    // Selecting a container below calls stateDidChange(), which would write the state back while
    // it is still being read.
    m_restoring = true;
    MediaBrowserSource *folderSource = nullptr;
    for (MediaBrowserSection *section : m_sections)
        for (MediaBrowserSource *source : section->sources())
            if (source->isFolderSource() && !folderSource)
                folderSource = source;
    if (folderSource)
        for (const QVariant &value : state.value(QStringLiteral("folders")).toList()) {
            const QString path = value.toString();
            // A folder that is gone, such as one on an unmounted disk, is skipped and so is absent
            // from the next saved state.
            if (path.isEmpty() || !QFileInfo(path).isDir())
                continue;
            if (MediaBrowserContainer *container = folderContainerForURL(QUrl::fromLocalFile(path), folderSource))
                folderSource->addContainer(container);
        }
    // The selection comes after the folders, because the selected container may be one of those
    // just added. An identifier that matches nothing leaves the selection as it was.
    const QString selected = state.value(QStringLiteral("selectedContainer")).toString();
    if (!selected.isEmpty())
        for (MediaBrowserSection *section : m_sections)
            for (MediaBrowserSource *source : section->sources())
                for (MediaBrowserContainer *container : source->containers())
                    if (container->identifier() == selected)
                        setSelectedContainer(container);
    m_restoring = false;
    emit structureChanged();
}

void MediaBrowserLibrary::stateDidChange()
{
    if (!m_restoring)
        saveState(state());
}

MediaBrowserContainer *MediaBrowserLibrary::folderContainerForURL(const QUrl &url, MediaBrowserSource *source)
{
    const QString path = url.toLocalFile();
    // The root folder "/" has an empty directory name, so its path serves as the name. The path is
    // also the identifier, which lets a saved selection find the folder again.
    auto *container = new MediaBrowserContainer(path, QDir(path).dirName().isEmpty() ? path : QDir(path).dirName());
    container->setURL(url);
    container->setKind(QStringLiteral("folder"));
    // The filter is copied now, so a later setFolderFilter() does not reach this container.
    // Without a folder source the default applies: images only, hidden files left out.
    const MediaBrowserFolderFilter filter = source && source->isFolderSource() ? source->folderFilter() : MediaBrowserFolderFilter();
    container->setLoader([path, filter](MediaBrowserContainer *) { return mediaBrowserFolderObjects(path, filter); });
    return container;
}
