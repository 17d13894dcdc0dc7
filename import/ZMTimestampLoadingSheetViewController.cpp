#include "import/ZMTimestampLoadingSheetViewController.h"

#include "import/ZMImportOperations.h"
#include "model/Camera.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "platform/MainThread.h"
#include "platform/OperationQueue.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/Formatter.h"
#include "util/VKManagedObjectAdditions.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace {

// Points of each segment whose keys are offered.
constexpr int kPointsPerSegment = 10;
// The longest the main thread updates photos at a time, and the pause left between two slices.
constexpr qint64 kSliceMilliseconds = 10;
constexpr unsigned long kPauseMilliseconds = 2;

} // namespace

ZMTimestampLoadingSheetViewController::ZMTimestampLoadingSheetViewController(QWidget *parent)
    : ZMSheetProgressViewController(parent), m_progress(std::make_unique<ZMCoalescedProgress>(this))
{
}

ZMTimestampLoadingSheetViewController::~ZMTimestampLoadingSheetViewController()
{
    // The work refers to this page: let it end first.
    operationQueue()->cancelAllOperations();
    operationQueue()->waitUntilAllOperationsAreFinished();
}

void ZMTimestampLoadingSheetViewController::viewDidLoad()
{
    ZMSheetProgressViewController::viewDidLoad();
    titleField()->setText(zm_localizedString("Updating timestamps"));
}

ManagedObjectContext *ZMTimestampLoadingSheetViewController::managedObjectContext() const
{
    if (ZMNavigationSheetController *sheet = navigationSheetController())
        return sheet->sheetContext().managedObjectContext;
    return nullptr;
}

void ZMTimestampLoadingSheetViewController::startProcessing()
{
    Camera *camera = nullptr;
    if (ZMNavigationSheetController *sheet = navigationSheetController())
        if (auto *document = qobject_cast<ZMDocument *>(sheet->masterDocument()))
            camera = document->camera();
    if (!camera && managedObjectContext())
        camera = Camera::cameraInContext(managedObjectContext());

    const int count = int(m_images.size());
    progressBar()->setRange(0, count);
    progressBar()->setValue(0);

    std::shared_ptr<Operation> wrapUp = zmWrapUpOperation(this, [this] { finishProcessing(); });

    // The photos are updated on the main thread in slices of at most kSliceMilliseconds, with a
    // turn of the event loop between two (the progress and Cancel answer meanwhile): one operation
    // per photo handed tens of thousands of updates to the main thread that it ran in one go.
    const std::optional<bool> overrideTimeZone = m_overrideTimeZone;
    const QList<Image *> images = m_images;
    std::shared_ptr<Operation> operation = zmSelfAwareOperation([this, images, camera, overrideTimeZone](Operation &operation) {
        qsizetype next = 0;
        while (next < images.size() && !operation.isCancelled() && !isCancelled()) {
            qsizetype done = 0;
            MainThread::run([&images, &next, &done, camera, overrideTimeZone, &operation] {
                QElapsedTimer slice;
                slice.start();
                while (next + done < images.size() && slice.elapsed() < kSliceMilliseconds && !operation.isCancelled()) {
                    // A photo deleted meanwhile, or whose import was undone, is left alone.
                    images.at(next + done)->followCamera(camera, overrideTimeZone);
                    ++done;
                }
            }, true);
            next += done;
            if (!operation.isCancelled())
                m_progress->advance(int(done));
            // Leave the main thread a turn of its event loop before the next slice.
            QThread::msleep(kPauseMilliseconds);
        }
    });
    operation->setName(zm_localizedString("Updating %1 timestamps").arg(count));
    wrapUp->addDependency(operation);
    zmQueueWork(this, zm_localizedString("Updating %1 timestamps").arg(count), {operation}, wrapUp);
}

QSet<QString> ZMTimestampLoadingSheetViewController::trackValueKeys(const QSet<QString> &followupKeys,
                                                                    ManagedObjectContext *context)
{
    if (!followupKeys.isEmpty() || !context)
        return followupKeys;
    QSet<QString> keys;
    const QList<TrackSegment *> segments = context->fetch<TrackSegment>(
        vk_fetchRequestForEntityInManagedObjectContext<TrackSegment>(context));
    for (TrackSegment *segment : segments)
        keys.unite(segment->trackPoints().keysOfFirst(kPointsPerSegment));
    if (keys.isEmpty())
        if (Configuration *configuration = Configuration::configurationInContext(context))
            keys = configuration->trackLogGeocodingAttributeSet();
    return keys;
}

void ZMTimestampLoadingSheetViewController::finishProcessing()
{
    ZMSheetProgressViewController::finishProcessing();
    if (!m_geocode) {
        dismissSheetWithReturnCode(1);
        return;
    }
    ManagedObjectContext *context = managedObjectContext();
    ZMNavigationSheetController *sheet = navigationSheetController();
    Configuration *configuration = context ? Configuration::configurationInContext(context) : nullptr;
    if (!context || !sheet || !configuration) {
        dismissSheetWithReturnCode(0);
        return;
    }

    if (configuration->isSetUpValue()) {
        // Photos the user asked to have matched (a time picked on a track) are matched even
        // with automatic geocoding off.
        if (configuration->geocodesPhotoTimesAutomatically() || !m_imagesAskedFor.isEmpty()) {
            ZMSheetViewController *next = ZMGeotagSheetFactory::makeImageGeocodingSheet();
            if (ZMImageGeocodingSheet *geocoding = ZMGeotagSheetFactory::imageGeocodingSheet(next)) {
                // These photos only: an empty list matches none.
                geocoding->setImages(m_images);
                geocoding->setImagesAskedFor(m_imagesAskedFor);
                // The times just set may have moved the photos along the logs, or off them.
                geocoding->setReportsPositionChanges(true);
                sheet->pushSheetViewController(next);
                return;
            }
            delete next; // a page that cannot be told which photos to geocode
        }
        dismissSheetWithReturnCode(1);
        return;
    }

    if (vk_hasAnyInManagedObjectContext<TrackLog>(context) || vk_hasAnyInManagedObjectContext<WayPoint>(context)) {
        ZMSheetViewController *next = ZMGeotagSheetFactory::makeTrackGeocodeSheet();
        if (ZMTrackGeocodeSheet *settings = ZMGeotagSheetFactory::trackGeocodeSheet(next)) {
            settings->setTrackValueKeys(trackValueKeys(m_followupTrackValueKeys, context));
            sheet->setFollowupSheetController(new ZMNavigationSheetController(sheet->sheetContext(), next));
        }
    }
    dismissSheetWithReturnCode(1);
}
