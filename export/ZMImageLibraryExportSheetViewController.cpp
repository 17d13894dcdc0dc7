/*
 * Passes changed photo values on to the Photos library. processExport() sees to the authorization,
 * processLaunch() sorts the photos and checks that the right library is open, and processNotify()
 * queues one operation per photo and a wrap-up that waits for them. Each operation copies its
 * photo's values on the main thread and then sends them by a change request or by an AppleScript
 * handler, as canUsePrivateAPI() decides. Library tasks are suspended from startProcessing() on,
 * so each way out must go through resumeTasks().
 */
#include "export/ZMImageLibraryExportSheetViewController.h"

#include "library/ImageLibraryTasks.h"
#include "library/PhotoLibraryManager.h"
#include "library/PhotosApplication.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "model/ZMStoredPath.h"
#include "platform/MainThread.h"
#include "platform/OperationQueue.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/Formatter.h"
#include "util/VKAutomation.h"
#include "util/VKPathAdditions.h"
#include "util/VKStringAdditions.h"

#include <QDir>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QTimer>

namespace {

// A photo belongs to Photos when its source identifier begins with one of these two texts. The
// closing colon is part of the match, so a longer type name with the same beginning does not
// count.
const QString PhotosImagePrefix = QStringLiteral("com.apple.Photos.image:");
const QString PhotosMoviePrefix = QStringLiteral("com.apple.Photos.movie:");
// Kept in English and translated where it is used, so the text is not looked up while static
// objects are still being set up.
const QString NotInLibrary = QStringLiteral("Make sure the photo belongs to the currently open Photos library");

QMutex g_capabilityLock;
// No value means that the library has not been asked yet; read and write it only under
// g_capabilityLock.
std::optional<bool> g_canUsePrivateAPI;
ZMImageLibraryExportSheetViewController::AlertPresenter g_alertPresenter;

QString photoFailed(const QString &name) { return zm_localizedString("Failed to notify for photo %@").replace(QLatin1String("%@"), name); }

// Without an automation peer the answer is false, the same as for an application that is not
// running.
bool photosApplicationRuns()
{
    const std::shared_ptr<VKAutomationPeer> peer = VKAutomation::peer();
    return peer && peer->isRunning(PhotosApplication::BundleIdentifier);
}

void showAlert(QWidget *parent, const QString &message, const QString &informative)
{
    // An installed presenter takes the place of the message box, so callers do not wait for a
    // click on it.
    if (g_alertPresenter) {
        g_alertPresenter(parent, message, informative);
        return;
    }
    QMessageBox box(QMessageBox::Warning, message, message, QMessageBox::Ok, parent);
    box.setInformativeText(informative);
    // Blocks until the user closes the box; callers end the sheet only afterwards.
    box.exec();
}

// Brings paths to one form so they can be compared as text: "/a/b/" and "/a//b" both become
// "/a/b". An empty path stays empty, which processLaunch() takes as no library being named.
QString cleanPath(const QString &path) { return path.isEmpty() ? QString() : QDir::cleanPath(path); }

} // namespace

// ---- Worker page -------------------------------------------------------------------------------

ZMImageLibraryExportSheetViewController::ZMImageLibraryExportSheetViewController(QWidget *parent)
    : ZMSheetExportViewController(parent)
{
}

// The operations report to this page, so they must end while it is still whole. In the base
// destructor it would be too late, since the overrides of this class no longer apply there.
// Resuming afterwards covers a page that goes away without having finished or been cancelled.
ZMImageLibraryExportSheetViewController::~ZMImageLibraryExportSheetViewController()
{
    finishOperationsBeforeDestruction();
    resumeTasks();
}

OperationQueue *ZMImageLibraryExportSheetViewController::createOperationQueue()
{
    OperationQueue *queue = ZMSheetExportViewController::createOperationQueue();
    queue->setMaxConcurrentOperationCount(1); // one change or one event on its way at a time
    return queue;
}

void ZMImageLibraryExportSheetViewController::viewDidLoad()
{
    ZMSheetExportViewController::viewDidLoad();
    titleField()->setText(zm_localizedString("Notifying libraries of photo updates"));
}

bool ZMImageLibraryExportSheetViewController::canUsePrivateAPI()
{
    // The lock is held while the library is asked, so operations and the main thread share one
    // question and one answer. The answer is then kept for the whole process until
    // resetCapabilitiesForTesting() drops it.
    QMutexLocker lock(&g_capabilityLock);
    if (!g_canUsePrivateAPI)
        g_canUsePrivateAPI = PhotoLibraryManager::photoLibrary()->canPerformChanges();
    return *g_canUsePrivateAPI;
}

bool ZMImageLibraryExportSheetViewController::canUsePrivateTimeZoneAPI()
{
    // A library that takes change requests takes the zone with the date.
    return canUsePrivateAPI();
}

void ZMImageLibraryExportSheetViewController::resetCapabilitiesForTesting()
{
    QMutexLocker lock(&g_capabilityLock);
    g_canUsePrivateAPI.reset();
}

void ZMImageLibraryExportSheetViewController::setAlertPresenter(AlertPresenter presenter) { g_alertPresenter = std::move(presenter); }

// A null image has no source and gives false.
bool ZMImageLibraryExportSheetViewController::isPhotosImage(const Image *image)
{
    const QString source = image ? image->sourceIdentifier() : QString();
    return source.startsWith(PhotosImagePrefix) || source.startsWith(PhotosMoviePrefix);
}

// Prefers the identifier stored in the source dictionary and otherwise builds one from the image
// identifier. An empty result means failure, with the reason in `errorDetail` if that is given.
// `image` must not be null here, unlike in isPhotosImage().
QString ZMImageLibraryExportSheetViewController::assetIdentifierForImage(const Image *image, QString *errorDetail)
{
    const QVariantMap source = image->sourceDictionary().toMap();
    const QString identifier = source.value(QStringLiteral("identifier")).toString();
    if (!identifier.isEmpty())
        return identifier;
    // A source that carries a name but no identifier is a failure; the image identifier is not
    // tried in its place.
    if (source.contains(QStringLiteral("Name")) || source.contains(QStringLiteral("name"))) {
        if (errorDetail)
            *errorDetail = zm_localizedString("Version identifier not found");
        return {};
    }
    QString imageIdentifier = image->imageIdentifier();
    if (imageIdentifier.isEmpty()) {
        if (errorDetail)
            *errorDetail = zm_localizedString("Version identifier not found");
        return {};
    }
    // The suffix is added only once: "ABC" becomes "ABC/L0/001", and "ABC/L0/001" stays as it is.
    if (!imageIdentifier.endsWith(QLatin1String("/L0/001")))
        imageIdentifier += QStringLiteral("/L0/001");
    return imageIdentifier;
}

void ZMImageLibraryExportSheetViewController::startProcessing()
{
    // Suspending comes before the base class starts the work, so library tasks are already held
    // back when the first step runs. Clearing the flag lets the next resumeTasks() call take
    // effect.
    ImageLibraryTasks::suspendTasks();
    m_tasksResumed = false;
    ZMSheetExportViewController::startProcessing();
}

void ZMImageLibraryExportSheetViewController::resumeTasks()
{
    // One run can come here several times: finishProcessing() resumes, then dismisses the sheet,
    // which resumes again, and the destructor follows. The flag lets only the first call through,
    // so one suspension is matched by one resume.
    if (m_tasksResumed)
        return;
    m_tasksResumed = true;
    ImageLibraryTasks::resumeTasks();
}

void ZMImageLibraryExportSheetViewController::processExport()
{
    ZMSheetExportViewController::processExport();
    PhotoLibrary *library = PhotoLibraryManager::photoLibrary();
    QPointer<ZMImageLibraryExportSheetViewController> self(this);
    // Moves to the main thread before starting the timer, because the authorization answer may
    // arrive elsewhere. The page can close both before the timer starts and during the half second
    // it runs, so `self` is tested at each stage.
    auto launchLater = [self] {
        MainThread::run(
            [self] {
                if (self)
                    QTimer::singleShot(500, self, [self] {
                        if (self)
                            self->processLaunch();
                    });
            },
            false);
    };
    // The launch step follows whatever the authorization answer is; processLaunch() makes its own
    // checks and reports what does not work.
    if (library->authorizationStatus() == PhotoLibrary::AuthorizationStatus::Authorized)
        launchLater();
    else
        library->requestAuthorization([launchLater](PhotoLibrary::AuthorizationStatus) { launchLater(); });
}

void ZMImageLibraryExportSheetViewController::scheduleFinish()
{
    QPointer<ZMImageLibraryExportSheetViewController> self(this);
    // Runs from the event loop rather than at once, so processLaunch() has returned before
    // finishProcessing() dismisses the sheet.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->finishProcessing();
    });
}

void ZMImageLibraryExportSheetViewController::processLaunch()
{
    // The user may have cancelled during the delay before this call.
    if (isCancelled())
        return;
    // Photos itself must be running when values travel by script. That is so for all values
    // without change requests, and for the description even with them, as the change request
    // carries none. With them, "coordinates" alone gives false, and adding "longLabel" gives true.
    const bool photosNeeded = m_propertyKeys.contains(QStringLiteral("longLabel")) || !canUsePrivateAPI();
    const QList<Image *> photos = imagesToExport();
    QList<Image *> photosImages;
    QList<Image *> others;
    bool launched = false;
    for (Image *image : photos) {
        if (!isPhotosImage(image)) {
            others.append(image);
            continue;
        }
        // The checks in this block concern the library as a whole, so they run once, at the first
        // Photos image. A list without Photos images skips them.
        if (photosImages.isEmpty()) {
            // Nothing on this system takes the changes: say so once and write nothing.
            if (!canUsePrivateAPI() && !photosApplicationRuns()) {
                // Counts over the whole list because the loop has only reached the first Photos
                // image. With five photos, three of them from Photos, the message speaks of 3.
                int count = 0;
                for (Image *photo : photos)
                    count += isPhotosImage(photo) ? 1 : 0;
                registerErrorWithMessage(zm_localizedCountString(count, "Failed to notify for %1 photo", "Failed to notify for %1 photos"),
                                         zm_localizedString("No photo library on this system accepts changes from Zemlograf"));
                scheduleFinish();
                return;
            }
            // No application can be started here; a peer that answers runs already or not at all.
            if (photosNeeded && !photosApplicationRuns())
                launched = true;
            // Three libraries are compared from here on: the one the project names, the one this
            // program has loaded, and the one Photos uses now. They can differ, since the user may
            // switch libraries in Photos while this program runs.
            const QString projectLibrary = cleanPath(ZMStoredPath::filePath(ZMDocument::photosLibraryPath(managedObjectContext())));
            // A project that names no library is not checked against the open one.
            if (!projectLibrary.isEmpty()) {
                const QString openLibrary = cleanPath(ZMPhotosLibraryManager::currentPhotosLibrary()->photoLibraryURL().toLocalFile());
                const QString usedNow = cleanPath(ZMPhotosLibraryManager::currentPhotosLibraryURL().toLocalFile());
                const QString message = zm_localizedString("The photos do not belong to the current Photos library");
                const QString openInPhotos = zm_localizedString("Please use the Apple Photos application to open the library at %@.\n"
                                                                "Then quit and relaunch Zemlograf.")
                                                 .replace(QLatin1String("%@"), vk_stringByAbbreviatingWithTildeInPath(projectLibrary));
                // The advice depends on what Photos uses. If the project names /a, this program
                // has /b and Photos has /a, a relaunch is enough. If Photos has /b as well, the
                // user must first open /a there.
                if (projectLibrary != openLibrary) {
                    showAlert(window(), message,
                              projectLibrary == usedNow
                                  ? zm_localizedString("Please quit and relaunch Zemlograf so it can load the same library currently used by Photos.")
                                  : openInPhotos);
                    scheduleFinish();
                    return;
                }
                // This program has the right library here, but scripts talk to Photos, which must
                // have the same one open. A change request alone does not need that.
                if (photosNeeded && projectLibrary != usedNow) {
                    showAlert(window(), message, openInPhotos);
                    // Leaving here ends the whole run, so photos from other sources are not
                    // processed either.
                    scheduleFinish();
                    return;
                }
            }
        }
        photosImages.append(image);
    }
    // Asks for permission to automate only when the script is the sole way and a description is to
    // be written. After a refusal, which the called method has already listed, the Photos images
    // are dropped and the others stay.
    if (!photosImages.isEmpty() && !canUsePrivateAPI() && m_propertyKeys.contains(QStringLiteral("longLabel"))
        && !checkAndPromptForPermissionToAutomate(PhotosApplication::BundleIdentifier, int(photosImages.size())))
        photosImages.clear();
    // Photos images come first, each group in its old order: the list X, P1, P2 with X from
    // elsewhere becomes P1, P2, X.
    const QList<Image *> toWrite = photosImages + others;
    if (toWrite.isEmpty()) {
        scheduleFinish();
        return;
    }
    // processNotify() asks the page for its photos again, so the sorted and perhaps shortened list
    // must be stored before the timer fires.
    setImages(toWrite);
    QPointer<ZMImageLibraryExportSheetViewController> self(this);
    // Waits five seconds instead of half a second when Photos was needed but not found running. A
    // cancel in that time is caught by the test in the block.
    QTimer::singleShot(launched ? 5000 : 500, this, [self] {
        if (self && !self->isCancelled())
            self->processNotify();
    });
}

bool ZMImageLibraryExportSheetViewController::checkAndPromptForPermissionToAutomate(const QString &bundleIdentifier, int itemCount)
{
    QString running;
    // Counts as refused only if the call fails and also names a running application. A failure
    // without a name lets the work go on, and a real problem then shows up as an error of the
    // single photo.
    if (!VKAutomation::checkAndPromptForPermissionToAutomate(bundleIdentifier, &running) && !running.isEmpty()) {
        registerErrorWithMessage(zm_localizedCountString(itemCount, "Failed to notify for %1 photo", "Failed to notify for %1 photos"),
                                 zm_localizedString("Zemlograf needs your permission to automate %@").replace(QLatin1String("%@"), running));
        return false;
    }
    return true;
}

void ZMImageLibraryExportSheetViewController::processNotify()
{
    const QList<Image *> photos = imagesToExport();
    // One step for each photo; the completion blocks set below move the bar.
    progressBar()->setRange(0, int(photos.size()));
    progressBar()->setValue(0);
    // Depends on each photo operation, so it runs after the last one. Without property keys there
    // are no operations and it runs straight away, which still ends the sheet properly.
    std::shared_ptr<Operation> wrapUp = makeWrapUpOperation();
    QList<std::shared_ptr<Operation>> operations;
    if (!m_propertyKeys.isEmpty()) {
        // The scripts and the block depend on the chosen properties, not on a photo, so they are
        // made once and shared by the operations.
        const QString script = createPhotosScript();
        const QString supplemental = createPhotosSupplementalScript();
        const NotifyBlock block = createPhotosNotifyBlock();
        for (Image *image : photos) {
            auto operation = std::make_shared<ZMImageLibraryExportOperation>(image, script, block, supplemental, this);
            operation->setName(zm_localizedString("Notifying libraries for photo %@").replace(QLatin1String("%@"), image->name()));
            operation->setCompletionBlock(progressStep());
            wrapUp->addDependency(operation);
            operations.append(operation);
        }
    }
    titleField()->setText(zm_localizedCountString(photos.size(), "Notifying libraries for %1 photo", "Notifying libraries for %1 photos"));
    // Nothing is queued until the loop has set all dependencies; otherwise the wrap-up could still
    // be gaining dependencies while operations finish.
    OperationQueue *queue = operationQueue();
    for (const std::shared_ptr<Operation> &operation : std::as_const(operations))
        queue->addOperation(operation);
    queue->addOperation(wrapUp);
}

void ZMImageLibraryExportSheetViewController::finishProcessing()
{
    ZMSheetExportViewController::finishProcessing();
    // Library tasks resume before the sheet is dismissed; the dismissal below calls resumeTasks()
    // again, which then does nothing.
    resumeTasks();
    dismissSheetWithReturnCode(1);
}

void ZMImageLibraryExportSheetViewController::dismissSheetWithReturnCode(int code)
{
    // Covers sheets that are dismissed without passing through finishProcessing().
    resumeTasks();
    ZMSheetExportViewController::dismissSheetWithReturnCode(code);
}

void ZMImageLibraryExportSheetViewController::cancel()
{
    // Resumes at once and does not wait for the base class to wind up the operations.
    resumeTasks();
    ZMSheetExportViewController::cancel();
}

void ZMImageLibraryExportSheetViewController::registerErrorWithMessage(const QString &message, const QString &detail)
{
    ZMSheetExportViewController::registerErrorWithMessage(message, detail);
}

// Nothing to do for a photo that went well: the bar is moved by the completion blocks and only
// failures are listed.
void ZMImageLibraryExportSheetViewController::didNotifyForImage(Image *) {}

// Puts together a handler whose frame and parameter list are fixed, while the lines that set
// values depend on the chosen keys. With only "label" chosen, the one such line is "set name to
// nameValue". Values of properties that were not chosen are passed in but not written. The handler
// returns the number of items found, which runHandler() uses to detect a missing photo.
QString ZMImageLibraryExportSheetViewController::createPhotosScript() const
{
    const auto has = [this](const char *key) { return m_propertyKeys.contains(QLatin1String(key)); };
    QStringList lines = {
        QStringLiteral("on SetMetadataForPhoto(imageID, latitudeValue, longitudeValue, altitudeValue, dateValue, nameValue, "
                       "longLabelValue, keywordsValue)"),
        QStringLiteral("tell application id \"com.apple.Photos\""),
        QStringLiteral("set mediaItems to (every media item whose id is imageID)"),
        QStringLiteral("if (count of mediaItems) > 0"),
        QStringLiteral("set aMediaItem to first item of mediaItems"),
        QStringLiteral("tell aMediaItem"),
    };
    if (has("coordinates"))
        lines << QStringLiteral("set location to { latitudeValue, longitudeValue}");
    if (has("label"))
        lines << QStringLiteral("set name to nameValue");
    if (has("longLabel"))
        lines << QStringLiteral("set description to longLabelValue");
    if (has("keywords"))
        lines << QStringLiteral("set keywords to keywordsValue");
    if (has("timestamp"))
        lines << QStringLiteral("set date of aMediaItem to dateValue");
    // The closing lines mirror the nesting opened above: the media item, the count test, then the
    // application after the return. Lines for new properties must go before these.
    lines << QStringLiteral("end tell") << QStringLiteral("end if") << QStringLiteral("return count of mediaItems")
          << QStringLiteral("end tell") << QStringLiteral("end SetMetadataForPhoto");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString ZMImageLibraryExportSheetViewController::createPhotosSupplementalScript() const
{
    // An empty script tells notifyPhotos() that nothing remains after the change request.
    if (!m_propertyKeys.contains(QStringLiteral("longLabel")))
        return {};
    // Sets the description alone, for use after a change request. Its two parameters must match
    // the list that notifyPhotos() passes.
    const QStringList lines = {
        QStringLiteral("on SetDescriptionForPhoto(imageID, longLabelValue)"),
        QStringLiteral("tell application id \"com.apple.Photos\""),
        QStringLiteral("set mediaItems to (every media item whose id is imageID)"),
        QStringLiteral("if (count of mediaItems) > 0"),
        QStringLiteral("set aMediaItem to first item of mediaItems"),
        QStringLiteral("tell aMediaItem"),
        QStringLiteral("set description to longLabelValue"),
        QStringLiteral("end tell"),
        QStringLiteral("end if"),
        QStringLiteral("return count of mediaItems"),
        QStringLiteral("end tell"),
        QStringLiteral("end SetDescriptionForPhoto"),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

ZMImageLibraryExportSheetViewController::NotifyBlock ZMImageLibraryExportSheetViewController::createPhotosNotifyBlock() const
{
    // An empty block makes the operations use the script instead.
    if (!canUsePrivateAPI())
        return {};
    // The choices and the zone are copied into locals, so the block captures them by value and
    // reads no member of the page while it runs in an operation.
    const bool coordinates = m_propertyKeys.contains(QStringLiteral("coordinates"));
    const bool timestamp = m_propertyKeys.contains(QStringLiteral("timestamp"));
    const bool label = m_propertyKeys.contains(QStringLiteral("label"));
    const bool keywords = m_propertyKeys.contains(QStringLiteral("keywords"));
    const bool timeZones = canUsePrivateTimeZoneAPI();
    const VKTimeZone zone = m_libraryTimeZone;
    return [=](const ZMLibraryPhotoValues &values, QString *message, QString *detail) {
        const FetchOptions options = PhotoLibraryManager::createFetchOptions();
        const QList<std::shared_ptr<PhotoAsset>> assets = options.photoLibrary->fetchAssetsWithLocalIdentifiers({values.identifier});
        // Exactly one match is required. With none, the photo is not in the open library, and with
        // several it would be unclear which one to change.
        if (assets.size() != 1) {
            *message = photoFailed(values.name);
            *detail = zm_localizedString(NotInLibrary.toUtf8().constData());
            // Failure is signalled by the filled message, not by the return value, which is true
            // on each path of this block.
            return true;
        }
        AssetChangeRequest request;
        request.localIdentifier = assets.first()->localIdentifier();
        // A location needs both coordinates. If one is missing, the request gets an empty
        // location, never half of one; if the property was not chosen, the field is not touched at
        // all.
        if (coordinates) {
            if (values.latitude.isValid() && values.longitude.isValid())
                request.location = std::make_optional(std::make_pair(values.latitude.toDouble(), values.longitude.toDouble()));
            else
                request.location = std::optional<std::pair<double, double>>();
        }
        if (timestamp) {
            request.creationDate = values.timestamp;
            // The zone goes along only with a valid date, and only if the library zone itself is
            // valid.
            if (timeZones && values.timestamp.isValid() && zone.isValid())
                request.timeZone = std::make_pair(zone, values.timestamp);
        }
        if (label)
            request.title = values.title;
        // The set drops repeated keywords: "sea", "sky", "sea" are sent as two.
        if (keywords)
            request.keywordTitles = QSet<QString>(values.keywords.cbegin(), values.keywords.cend());
        Error error;
        // Waits for the library, so the operation does not end before the change is made or
        // refused, and the queue does not start the next one meanwhile.
        if (!options.photoLibrary->performChangesAndWait({request}, &error)) {
            *message = photoFailed(values.name);
            *detail = error.message();
        }
        return true;
    };
}

// ---- Operation ---------------------------------------------------------------------------------

ZMImageLibraryExportOperation::ZMImageLibraryExportOperation(Image *image, QString photosScript,
                                                             ZMImageLibraryExportSheetViewController::NotifyBlock photosNotifyBlock,
                                                             QString photosSupplementalScript, ZMImageLibraryExportDelegate *delegate)
    : m_image(image), m_photosScript(std::move(photosScript)), m_photosNotifyBlock(std::move(photosNotifyBlock)),
      m_photosSupplementalScript(std::move(photosSupplementalScript)), m_delegate(delegate)
{
}

void ZMImageLibraryExportOperation::main()
{
    if (isCancelled())
        return;
    bool photos = false;
    // Image values are read on the main thread. The call must wait, because the lambda writes to a
    // local variable by reference.
    MainThread::run([&] { photos = ZMImageLibraryExportSheetViewController::isPhotosImage(m_image); }, true);
    // A photo from another source, or one that could not be changed, marks its operation as
    // cancelled, and the delegate is not told of a success. Photos from other sources end here
    // without an error in the list.
    if (!photos || !notifyPhotos(m_image)) {
        cancel();
        return;
    }
    if (m_delegate)
        m_delegate->didNotifyForImage(m_image);
}

bool ZMImageLibraryExportOperation::runHandler(const QString &script, const QString &handler, const QVariantList &parameters,
                                               const QString &name)
{
    Error error;
    const QVariant answer = VKAutomation::executeSubroutine(script, handler, parameters, &error);
    // Two different failures follow: here the script could not be run, below it ran but found
    // nothing.
    if (error) {
        if (m_delegate)
            m_delegate->registerErrorWithMessage(photoFailed(name), error.message());
        return false;
    }
    // The handlers return how many items matched. A missing or non-numeric answer also converts to
    // 0 and is treated as photo not found.
    if (answer.toInt() == 0) {
        if (m_delegate)
            m_delegate->registerErrorWithMessage(photoFailed(name), zm_localizedString(NotInLibrary.toUtf8().constData()));
        return false;
    }
    return true;
}

// Copies the needed values in one visit to the main thread, so the slow call to the library can
// run on the operation's thread without touching the image. Each failure path passes its error to
// the delegate, if there is one, before returning false.
bool ZMImageLibraryExportOperation::notifyPhotos(Image *image)
{
    ZMLibraryPhotoValues values;
    QString identifierError;
    MainThread::run(
        [&] {
            values.name = image->name();
            values.identifier = ZMImageLibraryExportSheetViewController::assetIdentifierForImage(image, &identifierError);
            values.latitude = image->latitude();
            values.longitude = image->longitude();
            values.altitude = image->altitude();
            values.timestamp = image->timestamp();
            // Title and keywords are prepared as single-line texts, while the description may have
            // several lines.
            values.title = vk_writtenText(image->label(), VKTextLines::Single);
            values.description = vk_writtenText(image->longLabel(), VKTextLines::Multiple);
            values.keywords = vk_writtenTexts(image->keywordStrings(), VKTextLines::Single);
        },
        true);
    // Without an identifier neither way could find the photo, so it stops before any request is
    // sent. `identifierError` was filled during the main-thread visit.
    if (values.identifier.isEmpty()) {
        if (m_delegate)
            m_delegate->registerErrorWithMessage(photoFailed(values.name), identifierError);
        return false;
    }
    // The change request takes precedence; the full script is used only when there is no block.
    if (m_photosNotifyBlock) {
        QString message;
        QString detail;
        m_photosNotifyBlock(values, &message, &detail);
        // An empty message means success; the block's return value says nothing about it.
        if (!message.isEmpty()) {
            if (m_delegate)
                m_delegate->registerErrorWithMessage(message, detail);
            return false;
        }
        if (m_photosSupplementalScript.isEmpty())
            return true;
        // Runs only after the change request succeeded, so a photo that was refused does not get a
        // new description alone.
        return runHandler(m_photosSupplementalScript, QStringLiteral("SetDescriptionForPhoto"), {values.identifier, values.description},
                          values.name);
    }
    // The script way: the handler takes reals, a date and texts.
    const QVariantList parameters = {values.identifier,  values.latitude.toDouble(), values.longitude.toDouble(),
                                     values.altitude.toDouble(), values.timestamp,  values.title,
                                     values.description, values.keywords};
    // The parameters are matched by position, so their order above must be that of
    // SetMetadataForPhoto in createPhotosScript(). A value added on one side only would shift the
    // rest or make the call fail.
    return runHandler(m_photosScript, QStringLiteral("SetMetadataForPhoto"), parameters, values.name);
}
