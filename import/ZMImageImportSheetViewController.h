#pragma once
// The progress page through which every photo enters a project. It takes file and folder paths
// (open panel, drops, files opened with the program, memory cards), Photos items and media-browser
// objects; scans folders to the depth in "folderScanDepth"; reads every file's metadata on the
// page's queue, one operation per run of file groups (a group: the files of one folder and base
// name) or of photo-library assets; pairs RAW+JPEG files and Live Photos into one photo; returns
// the photo already in the project for an item imported before; and creates every new `Image` on
// the main thread, the photos of a run together in one turn (one round of change notifications and
// redrawing for many photos instead of one each). Then the camera set-up page follows when the
// project's camera still needs setting up, else the timestamp page, over the photos it created: a
// photo found in the project is left as it is.
//
// The class operations build and apply the image property dictionaries (the file's own ones come
// from ZMImageProperties, which the camera set-up page's drops use without a page):
// - a file's base dictionary: "sourceIdentifier" "/", "imageIdentifier" the standardised path with
//   "~" for the home folder, "mediaType", "previewPath" and "masterPath" (the same "~" path), "name"
//   (the file name) and "sourceDictionary" {"origin": "File", "path": the path as given};
// - a RAW+JPEG pair keeps the master's (the JPEG's) dictionary with "+" and the other file's
//   extension appended to "imageIdentifier" (and to "name"): "~/DCIM/IMG_1.JPG+CR2". A Live
//   Photo's master is the HEIC file ("~/DCIM/IMG_2.HEIC+MOV"). These identifiers are stored in
//   projects: keep them to the character.
// - the duplicate rule: a photo is the same photo when both identifiers are equal.

#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMSheetProgressViewController.h"

#include "imaging/ZMImageProperties.h"
#include "platform/Error.h"
#include "platform/store/ManagedObjectID.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class Image;
class ManagedObjectContext;
class MediaBrowserObject;
class Operation;
class PhotoAsset;
class ZMCoalescedProgress;
struct ZMImageReadReport;

class ZMImageImportSheetViewController : public ZMSheetProgressViewController, public ZMImageImportSheet
{
    Q_OBJECT
public:
    explicit ZMImageImportSheetViewController(QWidget *parent = nullptr);
    ~ZMImageImportSheetViewController() override;

    // Installs this page as the photo import maker of the project windows.
    static void install();

    // ---- Inputs (main thread, before the sheet begins) ---------------------------------------
    void setFileAndFolderPaths(const QStringList &paths) override { m_fileAndFolderPaths = paths; }
    QStringList fileAndFolderPaths() const { return m_fileAndFolderPaths; }
    void setPhotosMediaItems(const QVariantList &items) override { m_photosMediaItems = items; }
    void setPhotosPasteboardObjects(const QVariantList &objects) override { m_photosPasteboardObjects = objects; }
    void setMediaBrowserObjects(const QVariantList &objects) override { m_mediaBrowserObjects = objects; }

    // ---- Outputs (main thread) ---------------------------------------------------------------
    bool foundTrackLogFiles() const override { return m_foundTrackLogFiles; }
    void setReportsFilesNotTaken(bool reports) override { m_reportsFilesNotTaken = reports; }
    // Every photo created or found, in the order of creation (a photo may appear twice).
    QList<Image *> images() const;
    void addToImages(Image *image);
    // The photos this import created, each once: the pages that follow time them. A photo found in
    // the project is left as it is (the user is told it was imported before).
    QList<Image *> createdImages() const { return m_createdImages; }
    // Object identifier of a photo -> the camera set-up info read with it.
    const QHash<QString, QVariantMap> &cameraSetupInfos() const { return m_cameraSetupInfos; }
    // A created or found photo has a recorded time but no absolute date.
    bool needsCameraTimeZone() const { return m_needsCameraTimeZone; }
    // Artist for library items that bring none ("iiUseMeCard": the user's own full name).
    QString artist() const { return m_artist; }
    void setArtist(const QString &artist) { m_artist = artist; }
    bool didCheckForCloudPhotos() const { return m_didCheckForCloudPhotos.load(); }

    // ---- Property dictionaries (class operations; any thread) --------------------------------
    // The base dictionary of a plain file.
    static QVariantMap propertiesWithPath(const QString &path) { return ZMImageProperties::propertiesWithPath(path); }
    // The base dictionary with the metadata of its "masterPath" (else "previewPath") added; nullopt
    // when the file cannot be read ("error" gets the reader's error dictionary, "report" how
    // complete the read was).
    static std::optional<QVariantMap> loadPropertiesFromFile(const QVariantMap &properties, QVariantMap *cameraSetupInfo,
                                                             QVariantMap *error, ZMImageReadReport *report = nullptr)
    {
        return ZMImageProperties::loadPropertiesFromFile(properties, cameraSetupInfo, error, report);
    }
    static std::optional<QVariantMap> loadPropertiesFromFile(const QVariantMap &properties)
    {
        return loadPropertiesFromFile(properties, nullptr, nullptr);
    }
    // Positions differ: by more than 1e-6 degrees in latitude or longitude when all four are
    // numbers; else when at least one of the four is present.
    static bool latitude(const QVariant &latitude1, const QVariant &longitude1, const QVariant &latitude2,
                         const QVariant &longitude2);
    // Property-list forms: URLs become their text (a URL without one drops its key, or becomes ""
    // in a list); nested dictionaries and lists are converted too.
    static QVariantMap plistFromDictionary(const QVariantMap &dictionary);
    static QVariantList plistFromArray(const QVariantList &array);
    // 0 "unknown", 1 "image", 2 "movie", 3 "audio", anything else "image".
    static QString stringFromMediaType(qint64 mediaType);

    // The photo with the dictionary's two identifiers, unchanged, or a new one with the
    // dictionary applied. nullptr without "previewPath" (no error) or when the lookup fails (the
    // error). Main thread.
    static Image *createImageWithProperties(const QVariantMap &properties, ManagedObjectContext *context, Error *error)
    {
        return ZMImageProperties::createImageWithProperties(properties, context, error);
    }

    // ---- Steps of the work (public for the tests) --------------------------------------------
    // A file's dictionary with its metadata, or nullopt with the read error registered (also for a
    // file that is no photo or video at all, such as a text file named .jpg).
    std::optional<QVariantMap> loadPropertiesFromFilePath(const QString &path, QVariantMap *cameraSetupInfo);
    // Finds or creates the photo, notes its camera set-up info and adds it to `images`. Main thread.
    Image *createImageWithProperties(const QVariantMap &properties, const std::optional<QVariantMap> &cameraSetupInfo);
    // The sheet's error list (nothing when the page is not in a sheet); any thread.
    void registerErrorWithMessage(const QString &message, const QString &detail = {});

    // ---- Library item loaders (sheet workers) -----------------------------------------------
    // The dictionary of an asset of the photo library in use (PhotoLibrary::current()); nullopt
    // without a library, or when the asset has neither preview nor original (registered).
    std::optional<QVariantMap> loadPropertiesFromPhotoAsset(const PhotoAsset &asset, const QString &itemName,
                                                            const QVariantMap &metadata, const QString &libraryPath,
                                                            QVariantMap *cameraSetupInfo);
    // The dictionary of a Lightroom Classic image of the media browser.
    QVariantMap loadPropertiesFromLightroolObject(const MediaBrowserObject &object, QVariantMap *cameraSetupInfo);

    // The file group key: the standardised path without its extension.
    static QString groupKeyForPath(const QString &path);
    // How many file groups or library assets (in their order) one operation reads: enough that
    // the photos of many reach the main thread in one turn, few enough that every worker of a
    // queue `queueWidth` wide gets several runs; 1 to 64.
    static qsizetype groupsPerOperation(qsizetype groups, int queueWidth);
    // "Could not read metadata for %@" with the detail for the reader's error code (1, 2).
    static std::pair<QString, QString> readErrorTexts(const QString &name, const QVariantMap &error);

protected:
    void viewDidLoad() override;
    void startProcessing() override;
    void finishProcessing() override;

private:
    struct FileRead;
    struct LibraryInputs;
    // File groups in the order of their first file, each the standardised paths of its files
    // (each once), and how many paths were given for them.
    struct FileGroups
    {
        QStringList keys;
        QList<QStringList> groups;
        qsizetype pathCount = 0;
        void add(const QStringList &paths);
    };
    static QString groupKeyForStandardizedPath(const QString &path);
    std::shared_ptr<LibraryInputs> sortLibraryInputs(QStringList *filePaths);
    QList<std::shared_ptr<Operation>> libraryOperations(const std::shared_ptr<LibraryInputs> &inputs);
    // What a run of items leaves for the main thread: one step per photo (make it, note it,
    // count it on the progress bar), run in order in one turn.
    using PhotoSteps = QList<std::function<void()>>;
    // Reads item `index` of a run into steps for the main thread.
    using RunReader = std::function<void(qsizetype index, Operation &operation, PhotoSteps *steps)>;
    // The operations that read `count` items (file groups, photo-library assets) in runs of
    // consecutive ones (`groupsPerOperation`), each a dependency of the wrap-up. An operation reads
    // its items in order until a stop and hands what they left to the main thread in one turn at
    // its end, so that the project's change notifications, the photo list's redrawing and the
    // progress update come once per run instead of once per photo.
    QList<std::shared_ptr<Operation>> runOperations(qsizetype count, const RunReader &read);
    static void runPhotoSteps(const PhotoSteps &steps);
    void processPhotosItems(const LibraryInputs &inputs, Operation &operation);
    void processLightroomObject(const QPointer<MediaBrowserObject> &object, Operation &operation);
    void createLibraryPhoto(const QVariantMap &properties, const QVariantMap &cameraSetupInfo, int mediaType,
                            PhotoSteps *steps);
    void addFileMetadata(QVariantMap &properties, const QString &displayName, const QString &alternate,
                         std::optional<QVariantMap> read, const QVariantMap &masterError, QVariantMap *cameraSetupInfo);
    void checkForCloudPhotos();
    ManagedObjectContext *managedObjectContext() const;
    void prepare();
    void process(FileGroups &groups);
    static int libraryItemCount(const std::shared_ptr<LibraryInputs> &inputs);
    void processFileGroup(const QStringList &group, Operation &operation, PhotoSteps *steps);
    void createPair(FileRead &master, FileRead &alternate, bool livePhoto, PhotoSteps *steps);
    void createSingle(FileRead &file, PhotoSteps *steps);

    QStringList m_fileAndFolderPaths;
    QVariantList m_photosMediaItems;
    QVariantList m_photosPasteboardObjects;
    QVariantList m_mediaBrowserObjects;
    bool m_foundTrackLogFiles = false;
    bool m_reportsFilesNotTaken = true;
    QList<Image *> m_images;
    QHash<QString, QVariantMap> m_cameraSetupInfos;
    bool m_needsCameraTimeZone = false;
    // The names of the photos the import found in the project already (the user is told), and
    // the photos this sheet made or found.
    QStringList m_alreadyInProject;
    QSet<const Image *> m_imagesMet;
    QList<Image *> m_createdImages;
    std::atomic<bool> m_didCheckForCloudPhotos = false;
    QString m_artist;
    int m_folderScanDepth = 0;
    std::shared_ptr<Operation> m_wrapUp;
    std::unique_ptr<ZMCoalescedProgress> m_progress;
};
