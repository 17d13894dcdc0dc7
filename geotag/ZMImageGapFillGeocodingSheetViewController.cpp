/*
 * Places photos by borrowing from nearby photos in time. startProcessing() collects the project's
 * reference photos and the targets, creates a ZMGapFillRun from them and the chosen settings, and
 * queues one step per timed target plus a final finish(). The setters therefore have to be called
 * before processing starts.
 */
#include "geotag/ZMImageGapFillGeocodingSheetViewController.h"
#include "util/Formatter.h"

#include "geotag/ZMGapFillRun.h"
#include "geotag/ZMGeotagSheetSupport.h"
#include "model/Image.h"
#include "util/VKManagedObjectAdditions.h"

ZMImageGapFillGeocodingSheetViewController::ZMImageGapFillGeocodingSheetViewController(QWidget *parent)
    : ZMGeocodingProgressSheetViewController(parent)
{
}

// Defined here, where ZMGapFillRun is a complete type, as the unique_ptr member needs that to
// delete it.
ZMImageGapFillGeocodingSheetViewController::~ZMImageGapFillGeocodingSheetViewController() = default;

QList<Image *> ZMImageGapFillGeocodingSheetViewController::referencePhotos(const QList<Image *> &photos)
{
    QList<Image *> references;
    for (Image *image : photos)
        // A photo without a time has no place in the time order: never a reference.
        if (image->latitude().isValid() && image->longitude().isValid() && image->timestamp().isValid())
            references.append(image);
    return ZMGeotagSheetSupport::sortedByTimestamp(references);
}

void ZMImageGapFillGeocodingSheetViewController::viewDidLoad()
{
    ZMGeocodingProgressSheetViewController::viewDidLoad();
    titleField()->setText(tr("Geocoding photos using nearby photos"));
}

void ZMImageGapFillGeocodingSheetViewController::startProcessing()
{
    ZMGeocodingProgressSheetViewController::startProcessing();
    ManagedObjectContext *context = projectContext();
    const QList<Image *> all = context ? vk_fetchAllInManagedObjectContext<Image>(context) : QList<Image *>();
    // References come from the whole project, not just from the photos chosen for filling. Without
    // a context the list is empty, and the run ends with the alert below.
    const QList<Image *> references = referencePhotos(all);
    if (references.isEmpty()) {
        endWithAlert(Error(ErrorDomain, 0, tr("Failed to geocode photos"), tr("No reference photos available in project.")));
        return;
    }
    const QList<Image *> targets = ZMGeotagSheetSupport::targetPhotos(m_images, all);
    // Untimed targets get no step but still count in the title and total: 5 targets with 2 untimed
    // give 3 steps and a total of 5.
    const QList<Image *> steps = ZMGeotagSheetSupport::timedPhotos(targets);

    // The gap is kept in minutes and passed on multiplied by 60, so 5 becomes 300 seconds.
    m_run = std::make_unique<ZMGapFillRun>(references, m_algorithm, m_maximumGap * 60.0,
                                           ZMGapFillRun::copiedKeys(m_valueKeys));
    titleField()->setText(zm_localizedCountString(targets.size(), "Geocoding %1 photo using nearby photos", "Geocoding %1 photos using nearby photos"));
    // The queued steps hold a plain pointer, so m_run must stay alive and unreplaced until they
    // are done.
    ZMGapFillRun *run = m_run.get();
    queuePhotoSteps(steps, int(targets.size()), [run](Image *photo) { run->step(photo); }, [run] { run->finish(); });
}
