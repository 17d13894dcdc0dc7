// The worker side of ZMImageGeocodingSheetViewController: which photos take part, one operation
// per photo, progress and the sheet's error list (with the positions a run after a time change
// moved or took away).
#include "geotag/ZMImageGeocodingSheetViewController.h"
#include "util/Formatter.h"

#include "geotag/ZMPositionChangeReport.h"
#include "geotag/ZMTrackMatchRun.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/VKManagedObjectAdditions.h"

#include <QPointer>

#include <memory>
#include <utility>


namespace {

// Translates through the sheet class, so the strings used below as free calls are looked up the
// same way as the class's own.
QString text(const char *source)
{
    return ZMImageGeocodingSheetViewController::tr(source);
}

} // namespace

ZMImageGeocodingSheetViewController::ZMImageGeocodingSheetViewController(QWidget *parent)
    : ZMGeocodingProgressSheetViewController(parent)
{
}

// An empty list is not the same as never calling this. With automatic geocoding on, a controller
// without a list works on every photo of the project, while an empty list leaves no photo to
// process.
void ZMImageGeocodingSheetViewController::setImages(const QList<Image *> &images)
{
    m_images = images;
}

// Forcing acts twice: without automatic geocoding it lets the whole given list take part, and it
// is passed on to the test that decides whether a photo's position may be replaced.
void ZMImageGeocodingSheetViewController::setForceGeocoding(bool force)
{
    m_forceGeocoding = force;
}

// Has the effect of forcing, but photo by photo. Photos named here still need to be in the set
// list when automatic geocoding is off; the names only select from it.
void ZMImageGeocodingSheetViewController::setImagesAskedFor(const QList<Image *> &images)
{
    m_imagesAskedFor = images;
}

void ZMImageGeocodingSheetViewController::viewDidLoad()
{
    ZMGeocodingProgressSheetViewController::viewDidLoad();
    titleField()->setText(text("Geocoding photos using GPS data"));
}

void ZMImageGeocodingSheetViewController::startProcessing()
{
    ZMGeocodingProgressSheetViewController::startProcessing();
    ZMNavigationSheetController *sheet = navigationSheetController();
    ManagedObjectContext *context = projectContext();
    Error error;
    Configuration *configuration = context ? Configuration::configurationInContext(context, &error) : nullptr;
    // Without a project context no fetch ran and the error is empty, so the run ends without a
    // message. The finishing call is needed on this path because no steps are queued.
    if (!configuration) {
        if (sheet && error)
            sheet->registerErrorWithMessage(text("Failed to geocode photos"), error.message());
        finishProcessing();
        return;
    }
    const bool automatic = configuration->automaticGeocodingValue();
    const bool trackLogs = configuration->trackLogGeocodingValue();
    const bool wayPoints = configuration->waypointGeocodingValue();
    const QStringList keys = valueKeysForAttributes(configuration->trackLogGeocodingAttributeSet());

    QList<Image *> all;
    // The fetch is made only when its result can count: participatingImages uses the full list
    // only with automatic geocoding, no given list and at least one source switched on.
    if (automatic && !m_images && (trackLogs || wayPoints)) {
        Error fetchError;
        all = vk_fetchAllInManagedObjectContext<Image>(context, &fetchError);
        // An empty list would look like a finished run: say why nothing was geocoded.
        if (fetchError && sheet)
            sheet->registerErrorWithMessage(text("Failed to geocode photos"), fetchError.message());
    }
    const QList<Image *> images =
        participatingImages(m_images, all, m_forceGeocoding, automatic, trackLogs, wayPoints, m_imagesAskedFor);
    const QSet<Image *> askedFor(m_imagesAskedFor.cbegin(), m_imagesAskedFor.cend());
    QList<Image *> steps;
    // Photos without a time or with a protected position get no step but still belong to the
    // total. With 10 photos taking part and 3 of them without a time, at most 7 steps are queued
    // against a total of 10.
    for (Image *image : images)
        if (image->timestamp().isValid()
            && image->matchingMayChangePosition(Image::PositionChange::Replace,
                                                m_forceGeocoding || askedFor.contains(image)))
            steps.append(image);

    QPointer<ZMNavigationSheetController> sheetGuard(sheet);
    // The logs, segments and limits are read once for all the photos.
    auto run = std::make_shared<ZMTrackMatchRun>(context);
    // The step captures copies and the shared run instead of the controller, so the run lives as
    // long as the step that uses it. The sheet is held weakly and reads as null once deleted.
    queuePhotoSteps(steps, int(images.size()), reportingPositionChanges([sheetGuard, keys, trackLogs, wayPoints, run](Image *photo) {
        // Has to be read before the matching, which can clear the position and set the automatic
        // flag.
        const bool keepsPosition = !photo->matchingMayChangePosition(Image::PositionChange::TakeAway);
        Error photoError;
        // The sheet is tested after the call, so a photo is still matched when there is no sheet
        // left to report to.
        if (geocodeImage(photo, keys, trackLogs, wayPoints, &photoError, run.get()) || !sheetGuard)
            return;
        if (photoError)
            sheetGuard->registerErrorWithMessage(text("Failed to geocode photo %1").arg(photo->name()),
                                                 photoError.message());
        else if (keepsPosition)
            sheetGuard->registerErrorWithMessage(
                text("Photo %1 not matched").arg(photo->name()),
                text("No track point or waypoint lies near its time; it keeps the position it had."));
    }));
    titleField()->setText(zm_localizedCountString(images.size(), "Geocoding %1 photo using GPS data", "Geocoding %1 photos using GPS data"));
}

ZMGeocodingProgressSheetViewController::PhotoStep
ZMImageGeocodingSheetViewController::reportingPositionChanges(PhotoStep step)
{
    // Drops the report of an earlier run, so that a run without reporting cannot show old changes
    // when it finishes.
    m_positionChanges.reset();
    if (!m_reportsPositionChanges)
        return step;
    auto report = std::make_shared<ZMPositionChangeReport>();
    m_positionChanges = report;
    // The report is shared: the wrapped step fills it and finishProcessing reads it through the
    // member. The state before must be taken ahead of the step, which overwrites the photo's
    // values.
    return [report, step = std::move(step)](Image *photo) {
        const ZMPositionChangeReport::Before before = ZMPositionChangeReport::before(photo);
        step(photo);
        report->record(before, photo);
    };
}

// The report is moved out of the member as it is read, so a second call adds no duplicate entries.
void ZMImageGeocodingSheetViewController::finishProcessing()
{
    // A stopped run is rolled back: nothing it did stays to be told.
    if (const std::shared_ptr<ZMPositionChangeReport> report = std::exchange(m_positionChanges, nullptr))
        if (ZMNavigationSheetController *sheet = navigationSheetController(); sheet && !isCancelled())
            for (const ZMSheetError &error :
                 report->errors(UserDefaults::standard()->integerForKey(QStringLiteral("distanceUnit"))))
                sheet->registerErrorWithMessage(error.message(), error.detail());
    // Comes last, so the position changes are in the sheet's list before the base class ends the
    // run.
    ZMGeocodingProgressSheetViewController::finishProcessing();
}
