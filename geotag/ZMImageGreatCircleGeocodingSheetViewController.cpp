/*
 * Moves photos along the great circles that join neighbouring reference photos, by share of
 * elapsed time. startProcessing gathers the references from the whole project, cuts the targets
 * down to the span they cover and queues one step per timed photo. Each step calls processPhoto,
 * which finds the pair of references around the photo and hands the computed point to place. The
 * index m_k into the references only moves forward during a run, so the steps must run one after
 * another in time order.
 */
#include "geotag/ZMImageGreatCircleGeocodingSheetViewController.h"
#include "util/Formatter.h"

#include "geotag/ZMGeotagSheetSupport.h"
#include "geotag/ZMImageGapFillGeocodingSheetViewController.h"
#include "model/Image.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/VKManagedObjectAdditions.h"
#include "util/ZMAngles.h"

#include <QPointer>

ZMImageGreatCircleGeocodingSheetViewController::ZMImageGreatCircleGeocodingSheetViewController(QWidget *parent)
    : ZMGeocodingProgressSheetViewController(parent)
{
}

void ZMImageGreatCircleGeocodingSheetViewController::viewDidLoad()
{
    ZMGeocodingProgressSheetViewController::viewDidLoad();
    titleField()->setText(tr("Geocoding photos on a great circle route"));
}

// With references at 10:00 and 12:00, targets at 09:50, 10:30, 12:10 and 12:20 give 10:30 and
// 12:10. A photo without a valid time passes both tests and is kept.
QList<Image *> ZMImageGreatCircleGeocodingSheetViewController::photosToProcess(const QList<Image *> &targets,
                                                                               const QDateTime &firstReference,
                                                                               const QDateTime &lastReference)
{
    QList<Image *> photos;
    for (Image *image : targets) {
        const QDateTime t = image->timestamp();
        if (t.isValid() && t < firstReference)
            continue;
        photos.append(image);
        // Tested after the photo is added, so the first one past the last reference is included;
        // processPhoto leaves it as it is. Stopping here relies on the targets being sorted.
        if (t.isValid() && t > lastReference)
            break;
    }
    return photos;
}

void ZMImageGreatCircleGeocodingSheetViewController::startProcessing()
{
    ZMGeocodingProgressSheetViewController::startProcessing();
    ManagedObjectContext *context = projectContext();
    const QList<Image *> all = context ? vk_fetchAllInManagedObjectContext<Image>(context) : QList<Image *>();
    // References come from all photos of the project, not just the chosen ones. Their time order
    // matters: the first and last are used as the ends of the span.
    m_references = ZMImageGapFillGeocodingSheetViewController::referencePhotos(all);
    m_k = 0;
    if (m_references.size() < 2) {
        endWithAlert(Error(ErrorDomain, 0, tr("Failed to geocode photos"),
                           tr("Great circle geocoding needs at least 2 reference photos.")));
        return;
    }
    const QList<Image *> targets = ZMGeotagSheetSupport::targetPhotos(m_images, all);
    const QList<Image *> photos =
        photosToProcess(targets, m_references.first()->timestamp(), m_references.last()->timestamp());
    // Nothing is left when there are no targets or when all of them were taken before the first
    // reference.
    if (photos.isEmpty()) {
        endWithAlert(Error(ErrorDomain, 0, tr("Failed to geocode photos"),
                           tr("Great circle geocoding needs reference photos before and after photos to geocode.")));
        return;
    }
    const QList<Image *> steps = ZMGeotagSheetSupport::timedPhotos(photos);
    titleField()->setText(zm_localizedCountString(photos.size(), "Geocoding %1 photo on a great circle route", "Geocoding %1 photos on a great circle route"));
    QPointer<ZMNavigationSheetController> sheet(navigationSheetController());
    // The step needs the controller itself for m_references and m_k, so the controller has to
    // outlive the queued steps. Only the sheet is guarded against deletion.
    queuePhotoSteps(steps, int(photos.size()), [this, sheet](Image *photo) {
        Error error;
        if (!processPhoto(photo, &error) && sheet)
            sheet->registerErrorWithMessage(tr("Failed to geocode photo %1").arg(photo->name()), error.message());
    });
}

bool ZMImageGreatCircleGeocodingSheetViewController::processPhoto(Image *photo, Error *error)
{
    const QDateTime t = photo->timestamp();
    if (m_k >= m_references.size())
        return true;
    Image *prev = m_references.at(m_k);
    Image *next = m_k + 1 < m_references.size() ? m_references.at(m_k + 1) : nullptr;
    // Moves on until the next reference is strictly later than the photo, which makes prev the
    // last one at or before it. With references at 10:00, 11:00 and 12:00, a photo at 11:00 ends
    // up between the second and third, at fraction 0. Of several references with the same time,
    // the last becomes prev.
    while (!next || !(next->timestamp() > t)) {
        if (!next) {
            // At the last reference's time: its position; later: unchanged.
            if (prev->timestamp() == t)
                place(photo, {prev->latitude().toDouble(), prev->longitude().toDouble()});
            return true;
        }
        // Kept in the member, so the next photo resumes from here instead of searching from the
        // start.
        ++m_k;
        prev = next;
        next = m_k + 1 < m_references.size() ? m_references.at(m_k + 1) : nullptr;
    }
    const double t0 = double(prev->timestamp().toMSecsSinceEpoch()) / 1000.0;
    const double t1 = double(next->timestamp().toMSecsSinceEpoch()) / 1000.0;
    // For references at 10:00 and 12:00 a photo at 10:30 gives 1800 / 7200 = 0.25. The divisor is
    // above zero because next is later than the photo and prev is not, given that photosToProcess
    // dropped the photos before the first reference.
    const double f = (double(t.toMSecsSinceEpoch()) / 1000.0 - t0) / (t1 - t0);
    const LocationCoordinate2D from{prev->latitude().toDouble(), prev->longitude().toDouble()};
    const LocationCoordinate2D to{next->latitude().toDouble(), next->longitude().toDouble()};
    const std::optional<LocationCoordinate2D> point = ZMAngles::greatCirclePoint(from, to, f);
    if (!point) {
        // Opposite ends of the earth: every great circle through them is as short as any other.
        Error::set(error, Error(ErrorDomain, 1,
                                tr("The reference photos %1 and %2 lie on opposite sides of the earth: there is no "
                                   "single shortest route between them.")
                                    .arg(prev->name(), next->name())));
        // m_k stays on this pair, so the following photos are tested against it too.
        return false;
    }
    place(photo, *point);
    return true;
}

// Serves both the computed point and the exact time of the last reference. An invalid QVariant
// clears an attribute; without the clearing option the old altitude, speed and heading stay beside
// the new position.
void ZMImageGreatCircleGeocodingSheetViewController::place(Image *photo, const LocationCoordinate2D &point)
{
    photo->setValue(QStringLiteral("latitude"), point.latitude);
    photo->setValue(QStringLiteral("longitude"), point.longitude);
    if (m_clearExtendedLocationInfo) {
        photo->setValue(QStringLiteral("altitude"), QVariant());
        photo->setValue(QStringLiteral("speed"), QVariant());
        photo->setValue(QStringLiteral("heading"), QVariant());
    }
}
