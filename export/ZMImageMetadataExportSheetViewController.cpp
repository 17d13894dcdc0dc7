/*
 * Runs one metadata export over the chosen photos, holding back the library's background tasks
 * while it does. Starting suspends those tasks, then the run prepares the destination folder,
 * builds one operation per photo in slices of the event loop and queues them together with a
 * wrap-up that depends on them all. Operations report back as they complete, and the photos they
 * report are collected under a mutex. Finishing either hands that list to an installed write-back
 * page or dismisses the sheet. Finishing, cancelling and dismissing all resume the library tasks,
 * and a flag keeps that to one resume per start.
 */
#include "export/ZMImageMetadataExportSheetViewController.h"
#include "platform/SystemError.h"

#include "library/ImageLibraryTasks.h"
#include "model/Image.h"
#include "platform/UserDefaults.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/Formatter.h"
#include "util/VKBlockPerform.h"
#include "util/VKFullName.h"
#include "util/VKTemporary.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace {

// One maker serves every page of the process. It is empty until installed, so finishProcessing()
// tests it before calling it.
ZMImageMetadataExportSheetViewController::WriteBackSheetMaker &writeBackMaker()
{
    static ZMImageMetadataExportSheetViewController::WriteBackSheetMaker maker;
    return maker;
}

// Cuts at the last dot only: "/p/a.b.jpg" gives "/p/a.b", while "/p/IMG_1.CR2" and "/p/IMG_1.JPG"
// both give "/p/IMG_1".
QString withoutExtension(const QString &path)
{
    const QFileInfo info(path);
    const QString base = info.completeBaseName();
    return info.path() + QLatin1Char('/') + base;
}

} // namespace

ZMImageMetadataExportSheetViewController::ZMImageMetadataExportSheetViewController(QWidget *parent)
    : ZMSheetExportViewController(parent)
{
}

void ZMImageMetadataExportSheetViewController::setWriteBackSheetMaker(WriteBackSheetMaker maker)
{
    writeBackMaker() = std::move(maker);
}

// A value out of range falls back to a fixed default, not to the nearest bound: image handling 7
// becomes 0 rather than 4, and date handling -1 becomes 1.
ZMMetadataExportSettings ZMImageMetadataExportSheetViewController::clampedSettings(ZMMetadataExportSettings s)
{
    if (s.imageHandling < 0 || s.imageHandling > 4)
        s.imageHandling = 0;
    if (s.rawSidecarHandling < 0 || s.rawSidecarHandling > 2)
        s.rawSidecarHandling = 0;
    if (s.jpegSidecarHandling < 0 || s.jpegSidecarHandling > 2)
        s.jpegSidecarHandling = 2;
    if (s.videoSidecarHandling < 0 || s.videoSidecarHandling > 2)
        s.videoSidecarHandling = 0;
    if (s.dateHandling < 0 || s.dateHandling > 3)
        s.dateHandling = 1;
    return s;
}

void ZMImageMetadataExportSheetViewController::viewDidLoad()
{
    ZMSheetExportViewController::viewDidLoad();
    titleField()->setText(zm_localizedString("Exporting metadata for photos"));
}

void ZMImageMetadataExportSheetViewController::startProcessing()
{
    ImageLibraryTasks::suspendTasks();
    // Arms the single resume that pairs with the suspend above.
    m_tasksResumed = false;
    ZMSheetExportViewController::startProcessing();
}

void ZMImageMetadataExportSheetViewController::resumeTasks()
{
    // The flag starts out true, so a page closed before it started never resumes tasks it did not
    // suspend.
    if (m_tasksResumed)
        return;
    m_tasksResumed = true;
    ImageLibraryTasks::resumeTasks();
}

QList<Image *> ZMImageMetadataExportSheetViewController::processedImages() const
{
    // The caller gets a snapshot, which stays valid while further completions append to the list.
    QMutexLocker lock(&m_processedLock);
    return m_processedImages;
}

void ZMImageMetadataExportSheetViewController::processExport()
{
    ZMSheetExportViewController::processExport();
    // Only this local copy is clamped and made absolute; m_settings keeps the values as they were
    // set.
    ZMMetadataExportSettings settings = clampedSettings(m_settings);
    const QList<Image *> photos = imagesToExport();

    progressBar()->setRange(0, int(photos.size()));
    progressBar()->setValue(0);

    if (!settings.destination.isEmpty() && !QDir().mkpath(settings.destination)) {
        // Read at once, before building the message can change errno; a 0 is reported as EACCES.
        const int code = errno;
        presentZemlografError(Error(QStringLiteral("NSCocoaErrorDomain"), 513,
                                    zm_localizedString("The folder “%@” couldn’t be created.")
                                        .replace(QLatin1String("%@"), QFileInfo(settings.destination).fileName()),
                                    zm_systemReason(code ? code : EACCES))
                                  .setUserInfoValue(Error::FilePathKey, settings.destination),
                              this);
        QPointer<ZMImageMetadataExportSheetViewController> self(this);
        // Ends the run on a later turn of the event loop, after processExport() has returned, and
        // only if the page still exists.
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->finishProcessing();
        });
        return;
    }
    if (!settings.destination.isEmpty())
        settings.destination = QFileInfo(settings.destination).absoluteFilePath();

    // Stays empty unless the artist is exported, the preference is on and a user card exists. It
    // is looked up once for the whole run.
    QString artistFallback;
    if (settings.propertyKeys.contains(QStringLiteral("artist")) && UserDefaults::standard()
        && UserDefaults::standard()->boolForKey(QStringLiteral("eeUseMeCard"))) {
        if (const std::optional<VKPersonName> card = vk_currentUserCard())
            artistFallback = vk_fullName(*card);
    }

    {
        QMutexLocker lock(&m_processedLock);
        m_processedImages.clear();
    }
    // Each photo's operation is made on the main thread (it reads the photo and looks for its
    // files), in turns of the event loop: tens of thousands of photos would hold the window.
    struct Plan
    {
        // Made before the photos' operations so that each can be added as its dependency; it
        // therefore runs after them all.
        std::shared_ptr<Operation> wrapUpOperation;
        QList<std::shared_ptr<Operation>> operations;
        QHash<QString, std::shared_ptr<Operation>> lastForBasePath;
    };
    // Shared, because the slices and the closing step run after this method may have returned.
    auto plan = std::make_shared<Plan>();
    plan->wrapUpOperation = makeWrapUpOperation();
    runInSlices(photos.size(), [this, plan, photos, settings, artistFallback](qsizetype i) {
        Image *photo = photos.at(i);
        auto operation = std::make_shared<ZMImageMetadataExportOperation>(photo, settings, this);
        operation->setArtistName(artistFallback);
        operation->setName(zm_localizedString("Exporting photo file %@").replace(QLatin1String("%@"), photo->name()));
        operation->setCompletionBlock(progressStep());
        plan->wrapUpOperation->addDependency(operation);
        plan->operations.append(operation);
        // One file base name, one writer at a time: a RAW file and its JPEG share the sidecar.
        for (const QString &path : operation->baseTargetPaths()) {
            const QString base = withoutExtension(path);
            // Links form a chain: with A, B and C on one base path, B waits for A and C waits for
            // B.
            if (const std::shared_ptr<Operation> previous = plan->lastForBasePath.value(base))
                operation->addDependency(previous);
            plan->lastForBasePath.insert(base, operation);
        }
    }, [this, plan, count = photos.size()] {
        titleField()->setText(zm_localizedCountString(count, "Exporting metadata for %1 photo", "Exporting metadata for %1 photos"));
        plan->operations.append(plan->wrapUpOperation);
        // Queued only now that every dependency is in place, so no operation can start before its
        // links are set.
        queueInSlices(std::move(plan->operations));
    });
}

void ZMImageMetadataExportSheetViewController::imageOperationDidComplete(ZMImageExportOperation *operation,
                                                                         const QVariantMap &)
{
    auto *metadata = qobject_cast<ZMImageMetadataExportOperation *>(operation);
    Image *photo = operation->image();
    // An empty destination means the photos' own files were written; an export to another folder
    // leaves the flag alone.
    if (metadata && metadata->settings().destination.isEmpty()
        && metadata->settings().propertyKeys.contains(QStringLiteral("coordinates"))) {
        const int handling = metadata->settings().imageHandling;
        // Waits for the main thread before m_processedLock is taken below; holding the lock here
        // could deadlock with a main thread inside processedImages().
        performOnMainThreadWait(true, [photo, handling] {
            // A photo taken out of the project while its file was written is left alone.
            if (!photo->isInContext() || !photo->value(QStringLiteral("coordinatesNeedExport")).toBool())
                return;
            bool clear = false;
            // Handling 0 and 4 clear the flag, 1 does so only for a photo without an alternate
            // master, and 2 and 3 leave it set.
            if (handling == 0 || handling == 4)
                clear = true;
            else if (handling == 1)
                clear = photo->alternateMasterPath().isEmpty();
            if (clear)
                photo->setValue(QStringLiteral("coordinatesNeedExport"), false);
        });
    }
    QMutexLocker lock(&m_processedLock);
    m_processedImages.append(photo);
}

void ZMImageMetadataExportSheetViewController::finishProcessing()
{
    ZMSheetExportViewController::finishProcessing();
    // Needed here because pushing the follow-up page returns without passing through
    // dismissSheetWithReturnCode().
    resumeTasks();
    const QList<Image *> processed = processedImages();
    ZMNavigationSheetController *sheet = navigationSheetController();
    if (m_notifyMediaLibraries && !processed.isEmpty() && sheet && writeBackMaker()) {
        const bool timestamp = m_settings.propertyKeys.contains(QStringLiteral("timestamp"));
        // The chosen zone is handed on only when the timestamp was among the exported keys. A
        // maker that returns null lets the sheet end as usual.
        if (ZMSheetViewController *next = writeBackMaker()(processed, m_settings.propertyKeys,
                                                            timestamp ? m_settings.timeZone : VKTimeZone())) {
            sheet->pushSheetViewController(next);
            return;
        }
    }
    dismissSheetWithReturnCode(1);
}

void ZMImageMetadataExportSheetViewController::cancel()
{
    resumeTasks();
    ZMSheetExportViewController::cancel();
}

void ZMImageMetadataExportSheetViewController::dismissSheetWithReturnCode(int code)
{
    // Does nothing after finishProcessing() or cancel() has already resumed the tasks.
    resumeTasks();
    ZMSheetExportViewController::dismissSheetWithReturnCode(code);
}
