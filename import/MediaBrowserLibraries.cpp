/*
 * Builds the media browser's image and video libraries and fills them with photo albums and
 * folders the user chose. Album lists and album contents are read on one worker thread and posted
 * back to the main thread, where the browser's objects are made. The album provider is kept in a
 * static and has to be installed before a library is constructed, because the constructors ask it
 * for albums at once. Folders follow a shorter path on the main thread alone: they are chosen,
 * checked, added to the folder source, selected and then reported as a state change.
 */
#include "import/MediaBrowserLibraries.h"

#include "library/PhotoLibrary.h"
#include "platform/UserDefaults.h"
#include "ui/DialogFolders.h"

#include <QApplication>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

namespace {
// The folder last added to the media browser, where the next "Add Folder" dialog starts.
const QString AddFolderPathKey = QStringLiteral("mediaBrowserFolderPath");

// Empty by default; the add action then opens the real folder dialog.
std::function<QString()> &folderChooser()
{
    static std::function<QString()> chooser;
    return chooser;
}

// Empty by default; confirmFolderRemoval() then shows its alert.
std::function<bool(const QString &, const QString &)> &removalConfirmation()
{
    static std::function<bool(const QString &, const QString &)> confirm;
    return confirm;
}

// Before one is installed the provider has no albums function, which addPhotosSource() reports as
// no photo library in use.
GenericLibrary::PhotoLibraryProvider &photoLibraryProvider()
{
    static GenericLibrary::PhotoLibraryProvider provider;
    return provider;
}

// The objects of an album's assets of a media type, with their files from the library in use.
QList<MediaBrowserObject *> albumObjects(const GenericLibrary::AlbumContents &contents, int mediaType)
{
    QList<MediaBrowserObject *> objects;
    // File paths come from the library in use now, not from the one that listed the contents. With
    // none in use the result is empty, even if the contents hold assets.
    PhotoLibrary *current = PhotoLibrary::current();
    if (!current)
        return objects;
    for (const std::shared_ptr<PhotoAsset> &asset : contents.assets) {
        if (!asset || asset->mediaType() != mediaType)
            continue;
        // The label falls back from the file name to the title and then to the identifier, so an
        // asset with neither of the first two can still be told apart.
        QString name = asset->originalFilename();
        if (name.isEmpty())
            name = asset->title();
        if (name.isEmpty())
            name = asset->localIdentifier();
        // value(0) gives an empty string when the asset has no master path; the object then gets
        // an empty URL.
        const QString master = current->masterPathsForPhotoAsset(*asset).value(0);
        auto *object = new MediaBrowserObject(MediaBrowserObject::Kind::PhotosAsset, asset->localIdentifier(), name, asset->mediaType(),
                                              master.isEmpty() ? QUrl() : QUrl::fromLocalFile(master));
        const QString preview = current->previewPathForPhotoAsset(*asset);
        if (!preview.isEmpty())
            object->setPreviewURL(QUrl::fromLocalFile(preview));
        object->setAsset(asset);
        objects.append(object);
    }
    return objects;
}

// The thread of the albums' listings (one at a time: a library reads one at a time anyway). When
// the program quits, the library stops the listing running and the rest are dropped.
QThreadPool *listingPool()
{
    // The pool is a child of the application object and is deleted with it. The QPointer turns
    // null at that moment, so a later application object gets a new pool instead of a dangling
    // pointer.
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(1);
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, pool, [] {
            // The order matters: the queue is emptied first, then the running listing is told to
            // stop, and only then does the program wait. Waiting first would hold up the quit
            // until the queued listings had run as well.
            pool->clear();
            if (PhotoLibrary *library = PhotoLibrary::current())
                library->stopFetching();
            pool->waitForDone();
        });
    }
    return pool;
}

// Lists the album on the listing thread; its objects reach the container on the main thread.
void listInBackground(MediaBrowserContainer *container, const GenericLibrary::Album &album, int mediaType)
{
    // The container may be deleted while its album is being read. The worker only carries this
    // pointer along; it is tested and used on the main thread.
    QPointer<MediaBrowserContainer> target(container);
    // The two functions are copied into the job, since the caller's album may be gone by the time
    // the job runs.
    listingPool()->start([target, read = album.read, make = album.make, mediaType] {
        // Assets created by this call belong to the worker thread, and a QObject can only be moved
        // away by the thread it lives in, so the move has to happen here. Assets that already live
        // on another thread are left there.
        GenericLibrary::AlbumContents contents = read();
        // The assets live on the main thread, as the objects that hold them.
        for (const std::shared_ptr<PhotoAsset> &asset : std::as_const(contents.assets))
            if (asset && asset->thread() == QThread::currentThread())
                asset->moveToThread(QCoreApplication::instance()->thread());
        // Posting to the application object brings the result to the main thread, so make()
        // creates the browser objects there. If the container has gone, make() is not called and
        // the contents are dropped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, contents = std::move(contents), make, mediaType] {
                if (target)
                    target->finishLoading(make(contents, mediaType), contents.failure);
            },
            Qt::QueuedConnection);
    });
}

// The album list of the photo library in use, read on the listing thread (a library may take long
// to list its albums). Each library's "Libraries" section asks for it; a library that asks while
// it is being read for the same provider and photo library gets the same list, so the image and
// the video library, made together, read it once.
class AlbumListReading
{
public:
    using Answer = std::function<void(const QList<GenericLibrary::Album> &albums, const QString &unavailableReason)>;

    // `answer` runs on the main thread once the list is read, unless `receiver` is gone by then.
    static void request(const GenericLibrary::PhotoLibraryProvider &provider, quint64 providerGeneration, QObject *receiver, Answer answer)
    {
        // A request joins the reading under way only if both the provider generation and the
        // library match. For example, two requests at generation 1 for the same library share one
        // reading; once a new provider has raised the generation to 2, the next request starts its
        // own.
        std::shared_ptr<AlbumListReading> &reading = running();
        if (!reading || reading->m_generation != providerGeneration || reading->m_library != PhotoLibrary::current()) {
            reading = std::make_shared<AlbumListReading>(providerGeneration, PhotoLibrary::current());
            start(reading, provider.albums);
        }
        // Adding the receiver after the start loses nothing: the answer comes through the main
        // thread's event queue, so it cannot be delivered before this function returns.
        reading->m_waiting.append({QPointer<QObject>(receiver), std::move(answer)});
    }

    AlbumListReading(quint64 generation, PhotoLibrary *library) : m_generation(generation), m_library(library) {}

private:
    static std::shared_ptr<AlbumListReading> &running()
    {
        static std::shared_ptr<AlbumListReading> reading;
        return reading;
    }

    static void start(const std::shared_ptr<AlbumListReading> &reading, const std::function<QList<GenericLibrary::Album>(QString *)> &albums)
    {
        // The job holds the reading, so one that has been replaced in running() still finishes and
        // answers those who waited for it.
        listingPool()->start([reading, albums] {
            QString unavailableReason;
            QList<GenericLibrary::Album> found = albums(&unavailableReason);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [reading, found = std::move(found), unavailableReason] {
                    // The slot is cleared only if it still holds this reading, as a newer one may
                    // have taken it. Clearing comes before the answers, so that a request made
                    // from within an answer starts a new reading and does not extend the list
                    // being walked.
                    if (running() == reading)
                        running().reset();
                    for (const auto &[receiver, answer] : std::as_const(reading->m_waiting))
                        if (receiver)
                            answer(found, unavailableReason);
                },
                Qt::QueuedConnection);
        });
    }

    // Stands for the provider in the comparison, because two std::function objects cannot be
    // compared with each other.
    const quint64 m_generation;
    // Serves only for comparison with the library in use and is not dereferenced here.
    PhotoLibrary *const m_library;
    // Filled and walked on the main thread only, so it needs no lock; the worker just passes the
    // reading through.
    QList<std::pair<QPointer<QObject>, Answer>> m_waiting;
};

quint64 &providerGeneration()
{
    static quint64 generation = 0;
    return generation;
}

} // namespace

void GenericLibrary::setFolderChooserForTesting(std::function<QString()> chooser) { folderChooser() = std::move(chooser); }

void GenericLibrary::setRemovalConfirmationForTesting(std::function<bool(const QString &, const QString &)> confirm)
{
    removalConfirmation() = std::move(confirm);
}

// Libraries that exist already keep the albums they were given, as they ask only while being
// constructed. The raised generation keeps later requests from joining a reading of the previous
// provider.
void GenericLibrary::setPhotoLibraryProvider(PhotoLibraryProvider provider)
{
    photoLibraryProvider() = std::move(provider);
    ++providerGeneration();
}

QString GenericLibrary::currentPhotoLibraryPath()
{
    PhotoLibrary *library = PhotoLibrary::current();
    return library ? library->photoLibraryURL().toLocalFile() : QString();
}

// The name stays empty, so addPhotosSource() labels the source with the application name of the
// library in use. The albums function captures no library but looks up the current one at each
// call, so one provider goes on working when the library changes.
GenericLibrary::PhotoLibraryProvider GenericLibrary::currentPhotoLibraryProvider()
{
    PhotoLibraryProvider provider;
    provider.albums = [](QString *unavailableReason) -> QList<Album> {
        PhotoLibrary *library = PhotoLibrary::current();
        if (!library || library->photoLibraryURL().isEmpty()) {
            *unavailableReason = QCoreApplication::translate("MediaBrowser", "No photo library is in use.");
            return {};
        }
        Error error;
        const QList<std::pair<QString, QString>> found = library->fetchAlbums(&error);
        // A failed fetch offers no albums at all: the log gets the full description, and the
        // message becomes the reason shown in their place.
        if (error) {
            qWarning().noquote() << "Media browser: the albums of" << library->description() << "could not be read:" << error.description();
            *unavailableReason = error.message();
            return {};
        }
        QList<Album> albums;
        albums.reserve(found.size());
        for (const auto &entry : found) {
            // Named values, not a structured binding: clang before 16 cannot capture one in a lambda.
            const QString identifier = entry.first;
            const QString &name = entry.second;
            // Read from the library in use when the album is shown, not this one, which may have
            // been closed in between.
            Album album{identifier, name, {}, [identifier]() -> AlbumContents {
                            // Having no library in use gives empty contents without a failure
                            // text; only a fetch that reports an error fills in the failure.
                            AlbumContents contents;
                            PhotoLibrary *current = PhotoLibrary::current();
                            if (!current)
                                return contents;
                            Error failure;
                            contents.assets = current->fetchAssetsInAlbum(identifier, &failure);
                            if (failure) {
                                qWarning().noquote() << "Media browser: the album" << identifier << "could not be read:" << failure.description();
                                contents.failure = failure.message();
                            }
                            return contents;
                        },
                        albumObjects};
            // Captures a copy of the read function alone, not the album that is going to hold this
            // function. addAlbums() turns to it only for albums that lack read or make.
            album.objects = [read = album.read](int mediaType) { return albumObjects(read(), mediaType); };
            albums.append(album);
        }
        return albums;
    };
    return provider;
}

GenericLibrary::GenericLibrary(const QString &identifier, QObject *parent) : MediaBrowserLibrary(identifier, parent)
{
    m_librariesSection = new MediaBrowserSection(QStringLiteral("Libraries"), localizedLibrariesName());
    m_internetSection = new MediaBrowserSection(QStringLiteral("Internet"), localizedInternetName());
    m_foldersSection = new MediaBrowserSection(QStringLiteral("Folders"), localizedFoldersName());
    addSection(m_librariesSection);
    addSection(m_internetSection);
    addSection(m_foldersSection);
    QPointer<GenericLibrary> self(this);
    m_foldersSection->addAction = [self] {
        if (!self || !self->m_folderSource)
            return;
        QString path;
        if (folderChooser())
            path = folderChooser()();
        else
            path = QFileDialog::getExistingDirectory(QApplication::activeWindow(), QCoreApplication::translate("MediaBrowser", "Add Folder"),
                                                     DialogFolders::startFolder(AddFolderPathKey));
        DialogFolders::rememberFolder(AddFolderPathKey, path);
        // getExistingDirectory() returns a null string when the user cancels, and then nothing is
        // added.
        if (!path.isEmpty())
            self->addFolder(QUrl::fromLocalFile(path));
    };
}

// Until this has run, addFolder(), confirmFolderRemoval() and the section's add action return
// without doing anything. A subclass calls it once its source has a filter, and before
// restoreSavedState().
void GenericLibrary::setFolderSource(MediaBrowserSource *source)
{
    m_folderSource = source;
    m_foldersSection->addSource(source);
}

void GenericLibrary::addPhotosSource(int mediaType)
{
    const PhotoLibraryProvider &provider = photoLibraryProvider();
    // The label is the provider's own name, else the application name of the library in use, else
    // the translated word "Photos".
    QString name = provider.name;
    if (name.isEmpty() && PhotoLibrary::current())
        name = PhotoLibrary::current()->applicationName();
    auto *source = new MediaBrowserSource(QStringLiteral("Photos"), name.isEmpty() ? QCoreApplication::translate("MediaBrowser", "Photos") : name);
    m_librariesSection->addSource(source);
    if (!provider.albums) {
        source->setUnavailableReason(QCoreApplication::translate("MediaBrowser", "No photo library is in use."));
        return;
    }
    // The albums come when the library has listed them; the window answers meanwhile.
    source->setLoading(true);
    // The source is also the receiver of the request, so the answer is skipped once the source is
    // gone. The raw pointer in the lambda is therefore valid whenever the lambda runs, and only
    // the library needs a check of its own.
    QPointer<GenericLibrary> self(this);
    AlbumListReading::request(provider, providerGeneration(), source, [self, source, mediaType](const QList<Album> &albums, const QString &reason) {
        if (self)
            self->addAlbums(source, albums, reason, mediaType);
    });
}

// Runs from the event loop, hence after the constructor and its restoreSavedState(), when no album
// container existed yet. That is why a saved album selection is looked up once more here.
void GenericLibrary::addAlbums(MediaBrowserSource *source, const QList<Album> &albums, const QString &unavailableReason, int mediaType)
{
    QList<MediaBrowserContainer *> containers;
    containers.reserve(albums.size());
    for (const Album &album : albums) {
        auto *container = new MediaBrowserContainer(album.identifier, album.name);
        container->setKind(QStringLiteral("photosAlbum"));
        // An album with both read and make is listed on the worker thread; one with only the
        // objects function is listed directly by the loader. An album with neither gets a
        // container without a loader.
        if (album.read && album.make)
            container->setBackgroundLoader([album, mediaType](MediaBrowserContainer *target) { listInBackground(target, album, mediaType); });
        else if (album.objects)
            container->setLoader([objects = album.objects, mediaType](MediaBrowserContainer *) { return objects(mediaType); });
        containers.append(container);
    }
    // In one change: the views rebuild once, however many albums there are.
    if (!containers.isEmpty())
        source->addContainers(containers);
    // By the time loading is switched off, the containers and the reason are both in place.
    source->setUnavailableReason(unavailableReason);
    source->setLoading(false);
    // The album that was selected when the program last ran is selected again, unless the user
    // has chosen something since.
    const QString saved = UserDefaults::standard()->value(stateKey()).toMap().value(QStringLiteral("selectedContainer")).toString();
    // With "b" saved and albums "a", "b" and "c", the second is selected and the search ends. If
    // no album has the saved identifier, the selection stays empty.
    if (!selectedContainer() && !saved.isEmpty())
        for (MediaBrowserContainer *container : std::as_const(containers))
            if (container->identifier() == saved) {
                setSelectedContainer(container);
                break;
            }
}

void GenericLibrary::restoreSavedState()
{
    // Anything but a map, such as a value that was never stored, is replaced by an empty map, so
    // restoreState() runs in either case.
    const QVariant saved = UserDefaults::standard()->value(stateKey());
    restoreState(saved.typeId() == QMetaType::QVariantMap ? saved.toMap() : QVariantMap());
}

void GenericLibrary::saveState(const QVariantMap &state) { UserDefaults::standard()->setValue(stateKey(), state); }

MediaBrowserContainer *GenericLibrary::folderContainerForURL(const QUrl &url, MediaBrowserSource *source)
{
    // A null source stands for the library's own folder source.
    MediaBrowserSource *folders = source ? source : m_folderSource;
    MediaBrowserContainer *container = MediaBrowserLibrary::folderContainerForURL(url, folders);
    // The base class makes the container; the kind of the subclass and the remove action are
    // attached here, so a folder container made any other way would lack both.
    container->setKind(folderContainerKind());
    QPointer<GenericLibrary> self(this);
    container->removeAction = [self](MediaBrowserContainer *target) {
        if (self)
            self->confirmFolderRemoval(target);
    };
    return container;
}

void GenericLibrary::addFolder(const QUrl &url)
{
    if (!m_folderSource || !QFileInfo(url.toLocalFile()).isDir())
        return;
    // A folder that is already listed is left as it is: it is not added again, and the selection
    // and the saved state do not change.
    for (MediaBrowserContainer *existing : m_folderSource->containers())
        if (existing->url() == url)
            return;
    MediaBrowserContainer *container = folderContainerForURL(url, m_folderSource);
    // The container joins the source before it is selected, and the change is reported last, when
    // the folder and the selection are both in place.
    m_folderSource->addContainer(container);
    setSelectedContainer(container);
    stateDidChange();
}

void GenericLibrary::confirmFolderRemoval(MediaBrowserContainer *container)
{
    if (!container || !m_folderSource)
        return;
    const QString title = localizedString(QStringLiteral("Alert.title.removeFolder"));
    QString message = localizedString(QStringLiteral("Alert.message.removeFolder"));
    // The text uses the placeholder %@, which QString::arg() does not know, so it is replaced by
    // hand: "Remove %@?" with a folder named Trips becomes "Remove Trips?".
    message.replace(QStringLiteral("%@"), container->name());
    bool confirmed = false;
    if (removalConfirmation()) {
        confirmed = removalConfirmation()(title, message);
    } else {
        QMessageBox alert(QMessageBox::Critical, title, message, QMessageBox::NoButton, QApplication::activeWindow());
        alert.setText(title);
        alert.setInformativeText(message);
        QAbstractButton *remove = alert.addButton(localizedString(QStringLiteral("Remove")), QMessageBox::DestructiveRole);
        alert.addButton(localizedString(QStringLiteral("Cancel")), QMessageBox::RejectRole);
        alert.exec();
        // Only a click on the remove button confirms; leaving the alert with Escape counts as
        // Cancel.
        confirmed = alert.clickedButton() == remove;
    }
    if (!confirmed)
        return;
    // The selection is cleared first, so that it does not refer to a container its source has
    // already let go.
    if (selectedContainer() == container)
        setSelectedContainer(nullptr);
    m_folderSource->removeContainer(container);
    stateDidChange();
}

// ---- The two libraries -----------------------------------------------------------------------

ImageLibrary *ImageLibrary::sharedInstance()
{
    // The library is a child of the application object; once that has deleted it, the QPointer is
    // null and the next call builds a new one.
    static QPointer<ImageLibrary> shared;
    if (!shared)
        shared = new ImageLibrary(qApp);
    return shared;
}

ImageLibrary::ImageLibrary(QObject *parent) : GenericLibrary(QStringLiteral("ImageLibrary"), parent)
{
    // Photos: images only, no smart or shared albums (the provider lists the user's albums).
    addPhotosSource(MediaBrowserObject::Image);
    // Lightroom Classic does not exist on this system: the image library does not list it.
    auto *folders = new MediaBrowserSource(QStringLiteral("ImageFolders"), localizedFoldersName());
    // The filter is set before the source joins its section, so the source is not listed there
    // unfiltered.
    folders->setFolderFilter(MediaBrowserFolderFilter::defaultFilter(MediaBrowserObject::Image));
    setFolderSource(folders);
    restoreSavedState();
}

VideoLibrary *VideoLibrary::sharedInstance()
{
    static QPointer<VideoLibrary> shared;
    if (!shared)
        shared = new VideoLibrary(qApp);
    return shared;
}

QString VideoLibrary::lightroomUnavailableText()
{
    return QCoreApplication::translate("MediaBrowser", "Lightroom Classic is not available on this system");
}

VideoLibrary::VideoLibrary(QObject *parent) : GenericLibrary(QStringLiteral("VideoLibrary"), parent)
{
    // The media type does not narrow the list of albums, only the objects made from each, so an
    // album that holds nothing but images is listed here too.
    addPhotosSource(MediaBrowserObject::Video);
    auto *lightroom = new MediaBrowserSource(QStringLiteral("LightroomClassic"), QStringLiteral("Lightroom Classic"));
    // This source is given a reason and no containers, so there is nothing in it to select.
    lightroom->setUnavailableReason(lightroomUnavailableText());
    librariesSection()->addSource(lightroom);
    auto *folders = new MediaBrowserSource(QStringLiteral("VideoFolders"), localizedFoldersName());
    folders->setFolderFilter(MediaBrowserFolderFilter::defaultFilter(MediaBrowserObject::Video));
    setFolderSource(folders);
    restoreSavedState();
}
