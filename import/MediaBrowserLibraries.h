#pragma once
// The program's two media-browser libraries: ImageLibrary (photos) and VideoLibrary (movies), each
// with the sections "Libraries" (the photo library in use, with its albums as containers; Lightroom
// Classic, which does not exist on Linux, only as a note in the video library), "Internet" (never
// given a source) and "Folders" (folders the user chose). Their state lives in the user defaults
// under the library's state key. Main thread.

#include "platform/mediabrowser/MediaBrowserLibrary.h"

#include <functional>
#include <memory>

class PhotoAsset;

class GenericLibrary : public MediaBrowserLibrary
{
    Q_OBJECT
public:
    explicit GenericLibrary(const QString &identifier, QObject *parent = nullptr);

    MediaBrowserSection *librariesSection() const { return m_librariesSection; }
    MediaBrowserSection *internetSection() const { return m_internetSection; }
    MediaBrowserSection *foldersSection() const { return m_foldersSection; }
    MediaBrowserSource *folderSource() const { return m_folderSource; }

    void saveState(const QVariantMap &state) override;
    MediaBrowserContainer *folderContainerForURL(const QUrl &url, MediaBrowserSource *source) override;
    // Adds a chosen folder to the folder source (what the section's add action does once the
    // user picked one).
    void addFolder(const QUrl &url);
    // Asks (a critical alert) and removes the folder's container when confirmed.
    void confirmFolderRemoval(MediaBrowserContainer *container);

    // Tests answer the open panel and the removal alert (empty: ask the user).
    static void setFolderChooserForTesting(std::function<QString()> chooser);
    static void setRemovalConfirmationForTesting(std::function<bool(const QString &title, const QString &message)> confirm);

    // The albums of the photo library in use, for the "Libraries" section: the program installs
    // one at start-up (nothing installed: the library is listed without albums).
    // What an album holds, read on another thread: the library's assets, or why they could not be read.
    struct AlbumContents
    {
        QList<std::shared_ptr<PhotoAsset>> assets;
        QString failure;
    };
    struct Album
    {
        QString identifier;
        QString name;
        // The album's objects of a media type, listed at once.
        std::function<QList<MediaBrowserObject *>(int mediaType)> objects;
        // Or, as the browser lists an album when it is first shown: its contents, read on another
        // thread (a library's listing may take long), and the objects of a media type made of them
        // (on the main thread, where objects live).
        std::function<AlbumContents()> read;
        std::function<QList<MediaBrowserObject *>(const AlbumContents &contents, int mediaType)> make;
    };
    struct PhotoLibraryProvider
    {
        QString name;
        // The albums; with none to offer, `unavailableReason` says why (shown instead of albums).
        // Called on another thread (a library's listing may take long).
        std::function<QList<Album>(QString *unavailableReason)> albums;
    };
    static void setPhotoLibraryProvider(PhotoLibraryProvider provider);
    // The provider over the photo library in use at the time it is asked (PhotoLibrary::current():
    // its albums, and in each the assets of the library's media type as photo-library objects).
    static PhotoLibraryProvider currentPhotoLibraryProvider();
    // The file-system path of the photo library in use (PhotoLibrary::current(); empty: none).
    static QString currentPhotoLibraryPath();

protected:
    // Subclasses: the folder source with its filter and the "Libraries" sources.
    void setFolderSource(MediaBrowserSource *source);
    // The "Libraries" source of the photo library's albums of a media type; they are read on
    // another thread and added when they arrive.
    void addPhotosSource(int mediaType);
    void restoreSavedState();
    virtual QString folderContainerKind() const { return QStringLiteral("folder"); }

private:
    void addAlbums(MediaBrowserSource *source, const QList<Album> &albums, const QString &unavailableReason, int mediaType);

    MediaBrowserSection *m_librariesSection = nullptr;
    MediaBrowserSection *m_internetSection = nullptr;
    MediaBrowserSection *m_foldersSection = nullptr;
    MediaBrowserSource *m_folderSource = nullptr;
};

class ImageLibrary : public GenericLibrary
{
    Q_OBJECT
public:
    static ImageLibrary *sharedInstance();
    explicit ImageLibrary(QObject *parent = nullptr);

protected:
    QString folderContainerKind() const override { return QStringLiteral("imageFolder"); }
};

class VideoLibrary : public GenericLibrary
{
    Q_OBJECT
public:
    static VideoLibrary *sharedInstance();
    explicit VideoLibrary(QObject *parent = nullptr);
    static QString lightroomUnavailableText();

protected:
    QString folderContainerKind() const override { return QStringLiteral("videoFolder"); }
};
