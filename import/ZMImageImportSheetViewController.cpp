/*
 * Turns given files, folders and media-browser objects into project images while a progress sheet
 * is shown. prepare() resolves the paths on a worker and groups files that differ only in
 * extension; process() then spreads the groups over several operations. Each operation reads
 * metadata on its worker, decides which files form a pair, and collects steps that create the
 * images. Those steps run together on the main thread, where the lists of images and the project
 * context are used. The wrap-up operation depends on all the file operations and calls
 * finishProcessing(), which pushes the next sheet or closes this one.
 */
#include "import/ZMImageImportSheetViewController.h"

#include "import/MediaBrowserLibraries.h"
#include "import/MediaBrowserPasteboardReaders.h"
#include "import/MediaBrowserViewController.h"
#include "import/ZMImageReloadSheetViewController.h"
#include "library/PhotoLibrary.h"
#include "platform/FileName.h"
#include "platform/mediabrowser/MediaBrowserPasteboard.h"

#include "imaging/ZMImageFiles.h"
#include "imaging/ZMImageUtilities.h"
#include "import/ZMImportOperations.h"
#include "import/ZMTimestampLoadingSheetViewController.h"
#include "model/Camera.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/ZMDocument.h"
#include "model/ZMStoredPath.h"
#include "platform/MainThread.h"
#include "platform/OperationQueue.h"
#include "platform/RegularFile.h"
#include "platform/UserDefaults.h"
#include "ui/ZMErrorAlert.h"
#include "ui/ZMFeatureSheetFactory.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMProjectWindow.h"
#include "util/Formatter.h"
#include "util/VKFullName.h"
#include "util/VKPathAdditions.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QSet>

#include <algorithm>

namespace {

const QString kSourceIdentifier = QStringLiteral("sourceIdentifier");
const QString kImageIdentifier = QStringLiteral("imageIdentifier");
const QString kPreviewPath = QStringLiteral("previewPath");
const QString kName = QStringLiteral("name");
const QString kDateTime = QStringLiteral("dateTime");
const QString kDateTimeString = QStringLiteral("dateTimeString");

// File groups handed to one operation at most: their photos reach the main thread together.
constexpr qsizetype kGroupsPerOperationLimit = 64;

// The extension of a path's last component ("" without one).
QString pathExtension(const QString &path)
{
    // Only the last component is searched, so a dot in a folder name does not count.
    // "a.b/IMG.tar.jpg" gives "jpg", while "a.b/IMG" and a hidden file such as ".jpg", whose dot
    // is at position 0, give "".
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? last.mid(dot + 1) : QString();
}

} // namespace

// One file of a group: its path as the project stores it, its absolute path and what was read
// from it. `properties` is emptied once a photo has been made of the file.
struct ZMImageImportSheetViewController::FileRead
{
    QString path;
    QString fullPath;
    // Empty when the file could not be read, or when its photo has been made already; both cases
    // make the pairing loops pass it over.
    std::optional<QVariantMap> properties;
    std::optional<QVariantMap> cameraSetupInfo;
    // -1 means not examined yet. 0 is a real result, none of the three kinds, and is not worked
    // out again.
    int kinds = -1;
    enum Kind { JPEG = 1, HEIC = 2, Movie = 4 };

    int kind()
    {
        if (kinds < 0)
            kinds = (vk_isJPEGFile(fullPath) ? JPEG : 0) | (vk_isHEICFile(fullPath) ? HEIC : 0)
                  | (vk_isMOVFile(fullPath) ? Movie : 0);
        return kinds;
    }
    bool is(Kind k) { return kind() & k; }

    // Equal dates, or one recorded text the beginning of the other.
    bool matches(const FileRead &other) const
    {
        // Both files must have properties, since an empty optional may not be dereferenced;
        // processFileGroup() checks this before calling.
        const QDateTime date = properties->value(kDateTime).toDateTime();
        const QDateTime otherDate = other.properties->value(kDateTime).toDateTime();
        // Qt treats two invalid dates as equal, so without the validity checks two undated files
        // would match each other.
        if (date.isValid() && otherDate.isValid() && date == otherDate)
            return true;
        const QString text = properties->value(kDateTimeString).toString();
        const QString otherText = other.properties->value(kDateTimeString).toString();
        // Every string starts with the empty string, so a file without a recorded text would
        // otherwise match every other file.
        if (text.isEmpty() || otherText.isEmpty())
            return false;
        // Covers texts of different precision: "2023:05:01 10:00:00" matches "2023:05:01
        // 10:00:00.25", whichever file holds the longer one.
        return text.startsWith(otherText) || otherText.startsWith(text);
    }
};

ZMImageImportSheetViewController::ZMImageImportSheetViewController(QWidget *parent)
    : ZMSheetProgressViewController(parent), m_progress(std::make_unique<ZMCoalescedProgress>(this))
{
}

ZMImageImportSheetViewController::~ZMImageImportSheetViewController()
{
    // The work refers to this page: let it end first.
    if (OperationQueue *queue = operationQueue()) {
        // Cancelling first keeps the wait short, as the reading loops check for it between files.
        queue->cancelAllOperations();
        queue->waitUntilAllOperationsAreFinished();
    }
}

void ZMImageImportSheetViewController::install()
{
    ZMImportSheetFactory::setImageImportSheetMaker([] { return new ZMImageImportSheetViewController; });
    MediaBrowserViewController::install();
    // The browser's "Libraries" list the albums of the photo library in use.
    GenericLibrary::setPhotoLibraryProvider(GenericLibrary::currentPhotoLibraryProvider());
    // A dragged photo-library object finds its asset in the library in use.
    MediaBrowserPasteboard::setAssetResolver([](const QString &identifier) -> std::shared_ptr<PhotoAsset> {
        // Looked up at each call, so a library set later is found too. value(0) yields a null
        // pointer when the library does not have the asset.
        PhotoLibrary *library = PhotoLibrary::current();
        return library ? library->fetchAssetsWithLocalIdentifiers({identifier}).value(0) : nullptr;
    });
    // The camera set-up sheet goes on to the timestamps after OK.
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::TimestampLoading,
                                        [] { return new ZMTimestampLoadingSheetViewController; });
    ZMFeatureSheetFactory::setSheetMaker("reloadMetadataAction", [](ZMProjectWindow *window) -> ZMSheetViewController * {
        auto *page = new ZMImageReloadSheetViewController;
        if (window)
            page->setSelectedImages(window->imagesForSheet(true));
        return page;
    });
}

QList<Image *> ZMImageImportSheetViewController::images() const
{
    return m_images;
}

// Null is ignored, so a failed creation can be passed straight in. Unlike m_createdImages, this
// list also takes photos that were in the project before.
void ZMImageImportSheetViewController::addToImages(Image *image)
{
    if (image)
        m_images.append(image);
}

void ZMImageImportSheetViewController::registerErrorWithMessage(const QString &message, const QString &detail)
{
    // Without a navigation sheet there is nowhere to show the message, and it is dropped.
    if (ZMNavigationSheetController *sheet = navigationSheetController())
        sheet->registerErrorWithMessage(message, detail);
}

ManagedObjectContext *ZMImageImportSheetViewController::managedObjectContext() const
{
    if (ZMNavigationSheetController *sheet = navigationSheetController())
        return sheet->sheetContext().managedObjectContext;
    return nullptr;
}

void ZMImageImportSheetViewController::viewDidLoad()
{
    ZMSheetProgressViewController::viewDidLoad();
    titleField()->setText(zm_localizedString("Loading photo files"));
}

// ---- The work ----------------------------------------------------------------------------------

void ZMImageImportSheetViewController::startProcessing()
{
    // An empty range stands for work of unknown length; process() sets the real one once the files
    // are counted.
    progressBar()->setRange(0, 0);
    if (UserDefaults::standard()->boolForKey(QStringLiteral("iiUseMeCard"))) {
        if (const std::optional<VKPersonName> card = vk_currentUserCard()) {
            const QString name = vk_fullName(*card);
            // An empty card name leaves the artist as it was. This happens before prepare() queues
            // any work.
            if (!name.isEmpty())
                m_artist = name;
        }
    }
    prepare();
}

void ZMImageImportSheetViewController::prepare()
{
    if (ManagedObjectContext *context = managedObjectContext(); context && context->undoManager())
        context->undoManager()->setActionName(zm_localizedString("Import Photos"));
    m_folderScanDepth = int(UserDefaults::standard()->integerForKey(QStringLiteral("folderScanDepth")));
    // The worker gets copies of these settings, so it does not read members that belong to the
    // main thread.
    const QStringList given = m_fileAndFolderPaths;
    const int limit = m_folderScanDepth;
    const bool reportsFilesNotTaken = m_reportsFilesNotTaken;
    operationQueue()->addOperation(zmSelfAwareOperation([this, given, limit, reportsFilesNotTaken](Operation &operation) {
        std::atomic<bool> foundTrackLog = false;
        // Goes in as the limit and is read back afterwards for the message about folders left out.
        int depth = limit;
        bool leftUnlisted = false;
        // Named pipes and devices with a photo's name, and names that are not UTF-8, and why: never opened.
        QList<std::pair<QString, QString>> refused;
        QList<QByteArray> unnamable;
        // The callback returns true for paths to keep. What it turns down is still used: it may be
        // noted as refused or as a sign of a track log.
        const QStringList paths = vk_resolveFilePaths(given, &depth, [&foundTrackLog, &refused](const QString &path) {
            if (vk_isPhotoFile(path))
                return true;
            if (vk_hasPhotoFileName(path))
                if (const QString why = RegularFile::whyNotRegular(path); !why.isEmpty()) {
                    // Returning here also keeps the path away from the track-log test below.
                    refused.append({QFileInfo(path).fileName(), why});
                    return false;
                }
            // Only whether there is a track log matters, so the test is not repeated after the
            // first one found.
            if (!foundTrackLog && TrackLog::isTrackLogFile(path))
                foundTrackLog = true;
            return false;
        }, &leftUnlisted, &unnamable);
        if (operation.isCancelled())
            return;
        // Of the names that cannot be decoded, only folders and files named like photos are
        // reported; the rest would not have been imported anyway.
        for (const QByteArray &path : std::as_const(unnamable))
            if (FileName::isFolder(path) || vk_hasPhotoFileName(QFile::decodeName(path)))
                refused.append({FileName::escaped(path.mid(path.lastIndexOf('/') + 1)), FileName::refusal(path)});
        // Grouped here: the main thread has enough to do with thousands of photos.
        FileGroups groups;
        groups.add(paths);
        const QStringList notTaken = reportsFilesNotTaken ? ZMImportSheetFactory::filesNotTaken(given) : QStringList();
        // The lambda uses locals of this operation by reference, so the operation must not go on
        // before it has run.
        MainThread::run([this, &groups, depth, leftUnlisted, &foundTrackLog, &notTaken, &refused] {
            m_foundTrackLogFiles = foundTrackLog;
            ZMImportSheetFactory::registerFilesNotTaken(navigationSheetController(), notTaken);
            for (const auto &[name, why] : std::as_const(refused)) {
                // Code 3 makes readErrorTexts() pass the reason through as the detail.
                const auto [message, detail] = readErrorTexts(name, {{QStringLiteral("error"), 3}, {QStringLiteral("reason"), why}});
                registerErrorWithMessage(message, detail);
            }
            // Only when photos may really have been left out: a folder was not listed because of
            // the limit (not merely reached at it, nor with no limit at all).
            if (leftUnlisted)
                registerErrorWithMessage(zm_localizedString("Zemlograf scanned folders %1 levels deep").arg(depth),
                                         zm_localizedString("Photos nested in folders further down were not loaded"));
            process(groups);
        }, true);
    }));
}

QString ZMImageImportSheetViewController::groupKeyForPath(const QString &path)
{
    return groupKeyForStandardizedPath(vk_stringByStandardizingPath(path));
}

// The path must be standardized already, or two spellings of one file would get different keys.
QString ZMImageImportSheetViewController::groupKeyForStandardizedPath(const QString &path)
{
    const QString extension = pathExtension(path);
    // Cuts the extension and its dot: "/a/IMG_1.HEIC" has 13 characters, less 4 and 1 leaves 8,
    // "/a/IMG_1". "/a/IMG_1.MOV" gives the same key, and so the two land in one group. A path
    // without an extension is its own key.
    return extension.isEmpty() ? path : path.left(path.size() - extension.size() - 1);
}

void ZMImageImportSheetViewController::FileGroups::add(const QStringList &paths)
{
    // Rebuilt from the keys on each call, so that a later call, as for media-browser files, adds
    // to groups that exist already.
    QHash<QString, qsizetype> index;
    index.reserve(keys.size() + paths.size());
    for (qsizetype i = 0; i < keys.size(); ++i)
        index.insert(keys.at(i), i);
    for (const QString &path : paths) {
        const QString standardized = vk_stringByStandardizingPath(path);
        const QString key = groupKeyForStandardizedPath(standardized);
        auto found = index.constFind(key);
        if (found == index.cend()) {
            // The new group's position is the number of keys before the append, so keys and groups
            // must always grow together.
            found = index.insert(key, keys.size());
            keys << key;
            groups << QStringList();
        }
        QStringList &group = groups[*found];
        // A file given twice, or given directly and also found in its folder, is kept once.
        // Otherwise it would match itself as if it were a second file.
        if (!group.contains(standardized))
            group.append(standardized);
    }
    pathCount += paths.size();
}

void ZMImageImportSheetViewController::process(FileGroups &groups)
{
    if (isCancelled())
        return;
    // Files of media-browser objects join the scanned ones.
    QStringList browserPaths;
    // The browser's files are sorted out before the groups are split up, so that one of them can
    // still pair with a scanned file of the same name.
    const std::shared_ptr<LibraryInputs> library = sortLibraryInputs(&browserPaths);
    if (!browserPaths.isEmpty())
        groups.add(browserPaths);

    // Counted in files, not groups, to agree with the steps, which advance by 2 for a pair and by
    // 1 for a single file.
    const int count = libraryItemCount(library) + int(groups.pathCount);
    progressBar()->setRange(0, count);
    progressBar()->setValue(0);

    // Must exist before runOperations(), which makes it depend on each operation created there.
    m_wrapUp = zmWrapUpOperation(this, [this] { finishProcessing(); });

    QList<std::shared_ptr<Operation>> work = libraryOperations(library);
    // The groups belong to the caller and end with it, while the operations run later. The shared
    // list lives as long as the last of them, and being const it can be read from several threads.
    const auto fileGroups = std::make_shared<const QList<QStringList>>(std::move(groups.groups));
    work += runOperations(fileGroups->size(), [this, fileGroups](qsizetype i, Operation &operation, PhotoSteps *steps) {
        processFileGroup(fileGroups->at(i), operation, steps);
    });

    zmQueueWork(this, zm_localizedString("Loading %1 photo files").arg(count), work, m_wrapUp);
}

std::pair<QString, QString> ZMImageImportSheetViewController::readErrorTexts(const QString &name, const QVariantMap &error)
{
    const QString message = zm_localizedString("Could not read metadata for %1").arg(name);
    // A missing code reads as 0 and gives the message alone, with an empty detail.
    const qint64 code = error.value(QStringLiteral("error")).toLongLong();
    const QString file = error.value(QStringLiteral("name")).toString();
    if (code == 2)
        return {message, zm_localizedString("File does not exist: %1").arg(file)};
    if (code == 1)
        return {message, zm_localizedString("Check file permissions on %1").arg(file)};
    if (code == 3)
        return {message, error.value(QStringLiteral("reason")).toString()};
    return {message, QString()};
}

std::optional<QVariantMap> ZMImageImportSheetViewController::loadPropertiesFromFilePath(const QString &path,
                                                                                        QVariantMap *cameraSetupInfo)
{
    QVariantMap error;
    ZMImageReadReport report;
    std::optional<QVariantMap> properties = loadPropertiesFromFile(propertiesWithPath(path), cameraSetupInfo, &error, &report);
    const QString name = vk_stringByStandardizingPath(path).section(QLatin1Char('/'), -1);
    if (properties && report.notPhotoOrVideo) {
        // A text file named .jpg: no photo, and the user learns why.
        properties.reset();
        // With the properties emptied, the pairing code treats the file like one that could not be
        // read.
        MainThread::run([this, name] { registerErrorWithMessage(readErrorTexts(name, {}).first); }, true);
    }
    // A failure without an error code is passed over silently; the caller still sees it from the
    // empty result.
    if (!properties && error.value(QStringLiteral("error")).toLongLong() != 0) {
        const auto [message, detail] = readErrorTexts(name, error);
        // Structured bindings cannot be captured by plain name in C++17, hence the initialized
        // captures.
        MainThread::run([this, message = message, detail = detail] { registerErrorWithMessage(message, detail); }, true);
    }
    return properties;
}

qsizetype ZMImageImportSheetViewController::groupsPerOperation(qsizetype groups, int queueWidth)
{
    // About four runs per worker, so that the workers end close together.
    const qsizetype runs = 4 * qsizetype(std::max(1, queueWidth));
    // With 8 workers there are 32 runs: 1000 groups give 31 per operation, 10 groups give 0,
    // raised to 1, and 10000 give 312, cut to 64. The minimum of 1 also keeps the loop in
    // runOperations() advancing, and the maximum bounds how long one batch holds the main thread.
    return std::clamp<qsizetype>(groups / runs, 1, kGroupsPerOperationLimit);
}

QList<std::shared_ptr<Operation>> ZMImageImportSheetViewController::runOperations(qsizetype count, const RunReader &read)
{
    QList<std::shared_ptr<Operation>> work;
    const qsizetype perRun = groupsPerOperation(count, operationQueue()->maxConcurrentOperationCount());
    // Each operation takes the groups from first up to but not including end, and the last run may
    // be shorter. With a count of 0 no operation is made.
    for (qsizetype first = 0; first < count; first += perRun) {
        const qsizetype end = std::min(count, first + perRun);
        std::shared_ptr<Operation> operation = zmSelfAwareOperation([read, first, end](Operation &operation) {
            // Each operation collects into its own list, so no lock is needed between workers.
            PhotoSteps steps;
            for (qsizetype i = first; i < end && !operation.isCancelled(); ++i)
                read(i, operation, &steps);
            // Also after a stop: what was read before it is made, as when each photo went on its
            // own, and a cancel takes it back.
            runPhotoSteps(steps);
        });
        // Added before the operation is queued, so the wrap-up cannot start while files are still
        // being read.
        m_wrapUp->addDependency(operation);
        work << operation;
    }
    return work;
}

void ZMImageImportSheetViewController::runPhotoSteps(const PhotoSteps &steps)
{
    // Spares the main thread a call when a run produced no photos.
    if (steps.isEmpty())
        return;
    // One call for the whole batch instead of one per photo. The steps run in the order they were
    // collected, and the list is used by reference, so the worker must wait here.
    MainThread::run([&steps] {
        for (const std::function<void()> &step : steps)
            step();
    }, true);
}

// All files of the group are read before any is paired, because the choice depends on how many
// others match. Nothing is created here; createPair() and createSingle() only append steps.
void ZMImageImportSheetViewController::processFileGroup(const QStringList &group, Operation &operation, PhotoSteps *steps)
{
    QList<FileRead> files;
    for (const QString &path : group) {
        if (operation.isCancelled())
            break;
        FileRead file;
        file.path = ZMStoredPath::storedPath(path);
        file.fullPath = path;
        QVariantMap info;
        file.properties = loadPropertiesFromFilePath(file.fullPath, &info);
        // An empty map is left out, so that no camera set-up information is recorded for the image
        // later.
        if (!info.isEmpty())
            file.cameraSetupInfo = info;
        // Files that failed to load are added too, with empty properties, and the loops below skip
        // them.
        files << file;
    }

    for (qsizetype i = 0; i < files.size(); ++i) {
        if (operation.isCancelled())
            return;
        // A reference, because createPair() and createSingle() mark a file as used by emptying its
        // properties.
        FileRead &p = files[i];
        if (!p.properties)
            continue;
        const int mediaType = vk_mediaType(p.fullPath);
        if (mediaType != ZMMediaTypeImage && mediaType != ZMMediaTypeMovie)
            continue;
        QList<qsizetype> matches;
        for (qsizetype j = 0; j < files.size(); ++j)
            if (j != i && files[j].properties && p.matches(files[j]))
                matches << j;

        // Only a single match is clear enough for a pair by date. If its kinds do not fit, the
        // search by kind below is not tried, and both files become photos of their own.
        if (matches.size() == 1) {
            FileRead &q = files[matches.first()];
            // HEIC and movie make a Live Photo. The HEIC file is passed as the master whichever of
            // the two was read first.
            if ((p.is(FileRead::HEIC) && q.is(FileRead::Movie)) || (p.is(FileRead::Movie) && q.is(FileRead::HEIC))) {
                p.is(FileRead::HEIC) ? createPair(p, q, true, steps) : createPair(q, p, true, steps);
                continue;
            }
            // True when exactly one of the two is a JPEG. That one becomes the master, so
            // IMG_1.JPG and a raw file with the same capture time become one photo that is not a
            // Live Photo. Two JPEGs, or none, stay separate.
            if (p.is(FileRead::JPEG) != q.is(FileRead::JPEG)) {
                p.is(FileRead::JPEG) ? createPair(p, q, false, steps) : createPair(q, p, false, steps);
                continue;
            }
        } else if (p.is(FileRead::HEIC) || p.is(FileRead::Movie)) {
            // A Live Photo's movie often carries no capture time: the one file of the other kind.
            const FileRead::Kind other = p.is(FileRead::HEIC) ? FileRead::Movie : FileRead::HEIC;
            qsizetype partner = -1;
            int found = 0;
            for (qsizetype j = 0; j < files.size(); ++j) {
                if (j != i && files[j].properties && files[j].is(other)) {
                    partner = j;
                    ++found;
                }
            }
            // One HEIC with two movies is ambiguous: found is 2, no pair is made here, and the
            // files go on as singles.
            if (found == 1) {
                other == FileRead::Movie ? createPair(p, files[partner], true, steps)
                                         : createPair(files[partner], p, true, steps);
                continue;
            }
        }

        createSingle(p, steps);
        // The matching files are made now, not in their own turn. With a raw file, a JPEG and a
        // TIFF of equal date, the raw file has two matches and stays single; left for later, the
        // JPEG would find only the TIFF and pair with it.
        for (qsizetype j : std::as_const(matches)) {
            if (operation.isCancelled())
                return;
            if (files[j].properties)
                createSingle(files[j], steps);
        }
    }
}

void ZMImageImportSheetViewController::createPair(FileRead &master, FileRead &alternate, bool livePhoto, PhotoSteps *steps)
{
    // A copy, since the pair's identifier and name differ from those read for the master file.
    QVariantMap properties = *master.properties;
    const QString masterIdentifier = properties.value(kImageIdentifier).toString();
    const QString alternateIdentifier = alternate.properties->value(kImageIdentifier).toString();
    if (!masterIdentifier.isEmpty() && !alternateIdentifier.isEmpty()) {
        const QString alternateExtension = pathExtension(alternateIdentifier);
        // "IMG_1.HEIC" with "IMG_1.MOV" becomes "IMG_1.HEIC+MOV". If either identifier is missing,
        // the master's properties stay as they were read.
        properties.insert(kImageIdentifier, masterIdentifier + QLatin1Char('+') + alternateExtension);
        const QString name = properties.value(kName).toString();
        // The name gets the suffix only if it shows the master's extension: "IMG_1.HEIC" becomes
        // "IMG_1.HEIC+MOV", while "IMG_1" is left alone.
        if (!name.isEmpty() && pathExtension(name) == pathExtension(masterIdentifier))
            properties.insert(kName, name + QLatin1Char('+') + alternateExtension);
    }
    const QString latitudeKey = QStringLiteral("latitude");
    const QString longitudeKey = QStringLiteral("longitude");
    // Both files' coordinates have to be looked at here, as the alternate's properties are emptied
    // below and the step carries only the master's.
    if (latitude(properties.value(latitudeKey), properties.value(longitudeKey), alternate.properties->value(latitudeKey),
                 alternate.properties->value(longitudeKey)))
        properties.insert(QStringLiteral("coordinatesNeedExport"), true);
    const int masterMediaType = vk_mediaType(master.fullPath);

    // Everything is captured by value, because the list of files is gone by the time the step
    // runs.
    steps->append([this, properties, cameraSetupInfo = master.cameraSetupInfo, masterPath = master.path,
                   alternatePath = alternate.path, masterMediaType, livePhoto] {
        QString name;
        if (Image *image = createImageWithProperties(properties, cameraSetupInfo)) {
            image->setMasterPath(masterPath);
            image->setAlternateMasterPath(alternatePath);
            // Fills in the type only where the properties did not set one; 0 counts as unset.
            if (image->mediaTypeValue() == 0)
                image->setMediaTypeValue(masterMediaType);
            image->setLivePhotoValue(livePhoto);
            name = image->name();
        }
        // Advances by both files even if no image was made, so that the bar still moves on.
        m_progress->advance(2, name);
    });
    // Marks both files as used, so that the loop in processFileGroup() does not make a second
    // photo of either.
    master.properties.reset();
    alternate.properties.reset();
}

void ZMImageImportSheetViewController::createSingle(FileRead &file, PhotoSteps *steps)
{
    const int mediaType = vk_mediaType(file.fullPath);
    steps->append([this, properties = *file.properties, cameraSetupInfo = file.cameraSetupInfo, mediaType] {
        // The name from the file stands in when no image is made, so progress can still name it.
        QString name = properties.value(kName).toString();
        if (Image *image = createImageWithProperties(properties, cameraSetupInfo)) {
            if (image->mediaTypeValue() == 0)
                image->setMediaTypeValue(mediaType);
            name = image->name();
        }
        m_progress->advance(1, name);
    });
    file.properties.reset();
}

Image *ZMImageImportSheetViewController::createImageWithProperties(const QVariantMap &properties,
                                                                   const std::optional<QVariantMap> &cameraSetupInfo)
{
    // Properties without a preview path make no image, and no error is shown. The null result is
    // handled by the steps, which still report progress.
    if (!properties.contains(kPreviewPath))
        return nullptr;
    ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return nullptr;
    Error error;
    bool found = false;
    Image *image = ZMImageProperties::createImageWithProperties(properties, context, &error, &found);
    // Each image is sorted once, at its first appearance. When a second file of this import leads
    // to an image just created, found is true, but the image must not be reported as having been
    // in the project before.
    if (image && !m_imagesMet.contains(image)) {
        m_imagesMet.insert(image);
        if (found)
            m_alreadyInProject << QStringLiteral("\u201c%1\u201d").arg(image->name());
        else
            m_createdImages << image;
    }
    // The navigation sheet needs no check here: the context came from it, so it is present.
    if (!image && error)
        presentErrorAlert(error, QString(), navigationSheetController()->sheetContext().window.data());
    // Once set, the flag stays set. It takes a photo whose capture time is known as text but gave
    // no valid date.
    if (!m_needsCameraTimeZone)
        m_needsCameraTimeZone = image && !image->dateTime().isValid() && !image->dateTimeString().isEmpty();
    // Keyed by the image's object identifier, so a later file for the same image replaces the
    // earlier entry.
    if (cameraSetupInfo && image)
        m_cameraSetupInfos.insert(image->objectID().uriString(), *cameraSetupInfo);
    addToImages(image);
    return image;
}

void ZMImageImportSheetViewController::finishProcessing()
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    if (!sheet)
        return;
    // Photos imported before are not added again, nor timed again; the user learns which they were.
    QStringList known = m_alreadyInProject;
    known.sort(Qt::CaseInsensitive);
    if (!known.isEmpty()) {
        constexpr qsizetype kNamed = 5;
        // With 7 photos, the first five in alphabetical order are named, followed by "and 2 more".
        QString names = QStringList(known.mid(0, kNamed)).join(QStringLiteral(", "));
        if (known.size() > kNamed)
            names += zm_localizedString(" and %1 more").arg(known.size() - kNamed);
        registerErrorWithMessage(zm_localizedCountString(known.size(), "%1 photo was in the project already",
                                                         "%1 photos were in the project already"),
                                 zm_localizedString("Imported before and left as they are: %1.").arg(names));
    }
    // The pages that follow time (and match) only the photos this import created. An import that
    // created none (every photo was in the project already, or no file was a photo) ends here,
    // after its messages.
    if (m_createdImages.isEmpty()) {
        ZMSheetProgressViewController::finishProcessing();
        dismissSheetWithReturnCode(1);
        return;
    }
    // The document's own camera comes first; one from the context is used when the document is of
    // another type or has none.
    Camera *camera = nullptr;
    if (auto *document = qobject_cast<ZMDocument *>(sheet->masterDocument()))
        camera = document->camera();
    if (!camera)
        camera = Camera::cameraInContext(managedObjectContext());
    // The camera matters when a photo lacks a usable date, or when the camera's own settings
    // override the time zone or always correct the clock.
    const bool wantsCamera = m_needsCameraTimeZone
                          || (camera && (camera->overrideTimeZoneValue() || camera->alwaysApplyClockError().toBool()));
    ZMSheetViewController *next = nullptr;
    // A camera that is set up already does not bring its page up again.
    if (wantsCamera && camera && !camera->isSetUpValue()) {
        // The camera set-up page comes with the geotagging feature; without it, the timestamps.
        next = ZMGeotagSheetFactory::makeSheet(ZMGeotagSheetFactory::Sheet::CameraSetup);
        if (ZMCameraSetupSheet *cameraSheet = ZMGeotagSheetFactory::cameraSetupSheet(next)) {
            // Only the created photos are handed on, so images that were in the project before
            // keep their times.
            cameraSheet->setImages(createdImages());
            cameraSheet->setCameraSetupInfos(m_cameraSetupInfos);
        }
    }
    // Reached without a page when no camera is needed, when it is set up already, or when no maker
    // supplied its sheet.
    if (!next) {
        auto *timestamps = new ZMTimestampLoadingSheetViewController;
        timestamps->setImages(createdImages());
        next = timestamps;
    }
    sheet->pushSheetViewController(next);
    ZMSheetProgressViewController::finishProcessing();
}
