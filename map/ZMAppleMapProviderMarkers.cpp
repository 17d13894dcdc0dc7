// The provider's markers: photos (clustered when many are in sight), waypoints, saved and movable
// places, the pane's selection, the views handed to the map and the off-screen hint.
#include "map/ZMAppleMapProviderViewController.h"

#include "map/ZMOffscreenAnnotationHintController.h"
#include "map/ZMPinAnnotationView.h"
#include "model/Image.h"
#include "model/Place.h"
#include "model/ZMPlacemark.h"
#include "model/WayPoint.h"
#include "platform/store/ManagedObjectContext.h"
#include "util/Formatter.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QSet>
#include <QSignalBlocker>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

// Waypoints and places are looked up in their tables by this notifier, while photos go by their
// own address. A null object gives a null key.
ManagedObjectNotifier *keyOf(ManagedObject *object)
{
    return object ? object->notifier() : nullptr;
}

// Deleted, or inserted and taken back before it was saved.
bool isGone(const ManagedObject *object)
{
    // A new photo still inserted also has a temporary ID but counts as present. The second test
    // catches a temporary ID on an object that is no longer inserted, which no deletion flag
    // reports.
    return object->isDeleted() || (!object->isInserted() && object->objectID().isTemporaryID());
}

// A list of pin pointers does not convert to a list of annotation pointers, so the elements are
// copied one by one. Both lists then share ownership of the same pins.
QList<MapAnnotationPtr> asAnnotations(const QList<ZMPinAnnotationPtr> &pins)
{
    QList<MapAnnotationPtr> list;
    list.reserve(pins.size());
    for (const ZMPinAnnotationPtr &pin : pins)
        list.append(pin);
    return list;
}

// Appends to `list` those of `pins` it does not hold yet, in their order, each once.
void appendMissing(QList<ZMPinAnnotationPtr> &list, const QList<ZMPinAnnotationPtr> &pins)
{
    // The set holds addresses, so one pass does instead of a list search per pin. Adding each
    // appended pin to it also drops repeats within `pins`: [A, B] with [B, C, C] becomes [A, B,
    // C].
    QSet<const ZMPinAnnotation *> held;
    held.reserve(list.size() + pins.size());
    for (const ZMPinAnnotationPtr &pin : std::as_const(list))
        held.insert(pin.get());
    for (const ZMPinAnnotationPtr &pin : pins)
        if (!held.contains(pin.get())) {
            held.insert(pin.get());
            list.append(pin);
        }
}

} // namespace

// Red is used for photos, blue for waypoints, purple for saved places and green for movable ones.
// Photos and waypoints also have a pale variant, made from these colours by ZMPinAnnotationView.
QColor ZMAppleMapProviderViewController::systemRed() { return QColor(255, 59, 48); }
QColor ZMAppleMapProviderViewController::systemBlue() { return QColor(0, 122, 255); }
QColor ZMAppleMapProviderViewController::systemPurple() { return QColor(175, 82, 222); }
QColor ZMAppleMapProviderViewController::systemGreen() { return QColor(52, 199, 89); }
QColor ZMAppleMapProviderViewController::systemGray() { return QColor(142, 142, 147); }

ZMPinAnnotationPtr ZMAppleMapProviderViewController::imageAnnotationFor(Image *image) const
{
    return imagePinFor(image);
}

// The table is keyed by address, and an address can come up again for a different photo. The pin's
// reference is therefore compared too, and a pin that stands for something else counts as no pin.
// makeImageMarkerBatch relies on this to replace such pins.
ZMPinAnnotationPtr ZMAppleMapProviderViewController::imagePinFor(const ManagedObject *image) const
{
    if (!image)
        return nullptr;
    ZMPinAnnotationPtr pin = m_imageAnnotationsByImage.value(image);
    return pin && pin->reference() == image ? pin : nullptr;
}

ZMPinAnnotationPtr ZMAppleMapProviderViewController::wayPointAnnotationFor(WayPoint *wayPoint) const
{
    return wayPoint ? m_wayPointAnnotationsMap->objectForKey(keyOf(wayPoint)) : nullptr;
}

// Loading the view first makes m_mapView usable, so this may be called before the map was ever
// shown. Callers pass reused pins along with new ones, and keep their own lists and tables of the
// kind up to date themselves.
void ZMAppleMapProviderViewController::addMarkers(const QList<ZMPinAnnotationPtr> &markers)
{
    loadViewIfNeeded();
    m_mapView->model()->addAnnotations(asAnnotations(markers));
}

// Takes the pins off the map and out of the soft selection, but leaves the lists and tables of
// their kind to the caller. Without a map view, or with an empty list, nothing happens.
void ZMAppleMapProviderViewController::removeMarkers(const QList<ZMPinAnnotationPtr> &markers)
{
    if (!m_mapView || markers.isEmpty())
        return;
    // The selection is copied before the removal and set after it without the removed pins, so the
    // soft selection never goes on holding pins that have left the map.
    QList<MapAnnotationPtr> soft = m_mapView->softSelection();
    for (const ZMPinAnnotationPtr &pin : markers)
        soft.removeAll(pin);
    m_mapView->model()->removeAnnotations(asAnnotations(markers));
    m_mapView->setSoftSelection(soft);
}

// ---- Clear -------------------------------------------------------------------------------------------------

void ZMAppleMapProviderViewController::clearImageMarkers()
{
    // A build under way has to end first, or its next batch would put markers back on the map just
    // cleared. The pin stock is finished here because completeImageMarkers, which normally does
    // it, is not reached.
    if (m_imageMarkerBuild) {
        abandonImageMarkers();
        m_pinStock.finish();
    }
    m_pendingImageSelection.reset();
    removeMarkers(m_imageAnnotations);
    // The table m_imageAnnotationsByImage is left as it is. A later build finds the pins there
    // through imagePinFor and puts the same ones back on the map.
    m_imageAnnotations.clear();
    m_shouldCluster = false;
}

void ZMAppleMapProviderViewController::clearWayPointMarkers()
{
    removeMarkers(m_wayPointAnnotations);
    // The pins stay in m_wayPointAnnotationsMap, so createWayPointMarkersWithWayPoints takes up
    // the same pin when the waypoint comes again. Saved and movable places work the same way with
    // their own tables.
    m_wayPointAnnotations.clear();
}

void ZMAppleMapProviderViewController::clearPlaceMarkers()
{
    removeMarkers(m_placeAnnotations);
    m_placeAnnotations.clear();
}

void ZMAppleMapProviderViewController::clearMovablePlaceMarkers()
{
    removeMarkers(m_movablePlaceAnnotations);
    m_movablePlaceAnnotations.clear();
}

// ---- Photos -------------------------------------------------------------------------------------------------

void ZMAppleMapProviderViewController::prepareImageMarkers(qsizetype count)
{
    // Only what the next build will make: the photos that have no marker yet.
    m_pinStock.prepare(count - m_imageAnnotationsByImage.size());
}

// Sets up an ImageMarkerBuild and makes its first batch at once; a short list is complete when
// this returns. A longer one goes on in later batches and ends in completeImageMarkers. A build
// still under way is given up first, and its finished markers are found again in the table.
void ZMAppleMapProviderViewController::createImageMarkersWithImages(const QList<Image *> &images, bool highlightSelected,
                                                                    bool moveToView)
{
    loadViewIfNeeded();
    abandonImageMarkers();
    MapModel *model = m_mapView->model();
    const qsizetype n = images.size();
    auto build = std::make_unique<ImageMarkerBuild>();
    build->images = images;
    build->highlightSelected = highlightSelected;
    build->moveToView = moveToView;
    // A first guess from the number of photos, so that the pins get their clustering identifier
    // while they are made. The lower threshold counts only when the map will move to the markers.
    // completeImageMarkers decides again from the markers really made.
    build->cluster = n > kClusterAlways || (moveToView && n > kClusterOn);
    // The markers on the map before this build. completeImageMarkers compares them with those made
    // now to find the ones to keep in the list.
    build->previous = m_imageAnnotations;
    // Every marker of the table is a removal candidate until its photo comes up.
    build->candidates.reserve(m_imageAnnotationsByImage.size());
    for (auto it = m_imageAnnotationsByImage.cbegin(); it != m_imageAnnotationsByImage.cend(); ++it) {
        build->candidates.insert(it.key());
        // This ends the model's own selection of the photo pins, without animation. The soft
        // selection, which follows the pane, is left alone.
        model->deselectAnnotation(it.value(), false);
    }
    build->made.reserve(n);
    if (m_imageAnnotationsByImage.isEmpty())
        m_imageAnnotationsByImage.reserve(n);
    // A batch cannot stop before the smaller of these two numbers, so a list no longer than that
    // is done in one go. Nothing can be closed in between, and the contexts need no watching.
    if (n > std::min(m_imageMarkerBatch, kImageMarkerBatchCheck)) {
        ManagedObjectContext *last = nullptr;
        for (Image *image : images)
            if (image && image->managedObjectContext() != last) {
                // Neighbouring photos mostly share a context, so remembering the last one saves
                // searching the list for each photo. The QPointer turns null when the context is
                // destroyed, which the next batch checks for.
                last = image->managedObjectContext();
                if (!build->contexts.contains(last))
                    build->contexts.append(QPointer<QObject>(last));
            }
    }
    m_imageMarkerBuild = std::move(build);
    makeImageMarkerBatch();
}

// Makes markers from build->next on until the batch is full, its time is up or the list ends, and
// puts them on the map. Then it either starts the timer for the next batch or completes the build.
void ZMAppleMapProviderViewController::makeImageMarkerBatch()
{
    ImageMarkerBuild *build = m_imageMarkerBuild.get();
    // Without a build or a map view there is nothing to go on with, so a late call is harmless.
    if (!build || !m_mapView)
        return;
    for (const QPointer<QObject> &context : std::as_const(build->contexts))
        if (!context) {
            // The project went between batches: its photos are gone with it.
            abandonImageMarkers();
            // abandonImageMarkers has freed the object `build` points to, so nothing may use it
            // from here on.
            return;
        }
    static const QColor red = systemRed();
    static const QColor paleRed = ZMPinAnnotationView::paleTintColorWithColor(red);
    const qsizetype begin = build->next;
    // The inner minimum keeps the sum from overflowing when the batch size is set to a huge
    // number. With 2,500 photos, a batch of 1,000 and next at 2,000, the sum is 3,000 and the end
    // becomes 2,500. An empty list gives 0, and the build completes at once.
    const qsizetype end = std::min(build->images.size(), build->next + std::min(m_imageMarkerBatch, build->images.size()));
    const qsizetype firstMade = build->made.size();
    QList<ZMPinAnnotationPtr> fresh;
    QList<ZMPinAnnotationPtr> unplaced;
    QElapsedTimer clock;
    clock.start();
    for (; build->next < end; ++build->next) {
        // The clock is read once per kImageMarkerBatchCheck photos and never at the first one.
        // Each batch so gets through at least that many, or to the end, and the build advances
        // even if the time allowed is zero.
        if (build->next > begin && (build->next - begin) % kImageMarkerBatchCheck == 0 && clock.elapsed() >= m_imageMarkerBatchMilliseconds)
            break;
        Image *image = build->images.at(build->next);
        // A photo deleted since the build began gets no marker (an earlier one goes with the
        // candidates).
        if (!image || isGone(image))
            continue;
        // Done before the position is looked at. A photo that is in the list but has no position
        // is dealt with through `unplaced` below, not as one missing from the list.
        build->candidates.remove(image);
        const LocationCoordinate2D coordinate = image->locationCoordinate();
        ZMPinAnnotationPtr pin = imagePinFor(image);
        if (!coordinate.isValid()) {
            // A photo whose position was removed loses its marker: the map must not show a
            // position the photo no longer has.
            if (pin) {
                // Leaves the table now, and the map and m_imageAnnotations after the loop, through
                // dropImageMarkers. That function does not touch the table, so both steps are
                // needed.
                unplaced.append(pin);
                m_imageAnnotationsByImage.remove(image);
            }
            continue;
        }
        if (!pin) {
            // A marker left from a closed project under the same address goes too.
            if (ZMPinAnnotationPtr stale = m_imageAnnotationsByImage.value(image))
                build->removed.append(stale);
            pin = m_pinStock.make();
            pin->setDisplayPriority(1000);
            pin->setCanShowCallout(true);
            pin->setDraggable(true);
            // Overwrites the entry of a stale pin, if there was one. Its key has already left the
            // candidates, so build->removed is then the only thing that still gets the old pin off
            // the map.
            m_imageAnnotationsByImage.insert(image, pin);
            fresh.append(pin);
        }
        // From here on the values are set on reused pins as well, since the photo or the options
        // of the build may have changed. What was set above on a new pin stays the same for photo
        // markers.
        pin->setClusteringIdentifier(build->cluster ? clusteringIdentifier() : QString());
        pin->setDefaultPinTintColor(build->highlightSelected ? paleRed : red);
        // With highlighting, unselected photos are pale and selected ones full red. Without it the
        // selected tint is an invalid colour, so that a reused pin does not keep the tint of an
        // earlier, highlighting build.
        pin->setSelectedPinTintColor(build->highlightSelected ? red : QColor());
        pin->setReference(image);
        pin->setCoordinate(coordinate);
        pin->setViewingDirection(image->viewingDirection());
        const QString name = image->name();
        pin->setTitle(name.isEmpty() ? image->displayFilename() : name);
        build->made.append(pin);
    }
    // Taken off together: each taking-off goes over all the map's markers.
    if (!unplaced.isEmpty())
        dropImageMarkers(unplaced);
    {
        // The map lays its markers out again only for the last batch: each layout goes over all
        // the markers so far, and the map shows them once they are all in.
        const QSignalBlocker quiet(build->next < build->images.size() ? m_mapView->model() : nullptr);
        // Adds just the pins of this batch. In the last batch the blocker is given a null pointer
        // and blocks nothing, so the model's signals get through then. The braces end the blocking
        // before the build goes on.
        addMarkers(build->made.mid(firstMade));
    }
    // The markers on the map until the build is complete: the previous ones and the new.
    m_imageAnnotations.append(fresh);
    if (build->next < build->images.size()) {
        // Between batches the flag is raised but not lowered, since the count is not final yet.
        // completeImageMarkers sets it for good.
        m_shouldCluster = m_shouldCluster || build->cluster;
        // Returning here lets the event loop run before the next batch, so input and painting get
        // their turn. It also means that photos may be deleted or the project closed meanwhile,
        // hence the checks at the start of a batch and in its loop.
        m_imageMarkerBatchTimer->start();
        return;
    }
    completeImageMarkers();
}

// May be called at any time, with or without a build. A pending selection is kept, so the build
// that replaces this one still applies it; clearImageMarkers is what drops it.
void ZMAppleMapProviderViewController::abandonImageMarkers()
{
    m_imageMarkerBatchTimer->stop();
    // Moving the build into a local empties the member at once, so the provider counts as not
    // building while markers are taken off below. The build is freed on return.
    const std::unique_ptr<ImageMarkerBuild> build = std::move(m_imageMarkerBuild);
    if (!build)
        return;
    // The markers made so far stay (in the table and on the map) for the next build to take
    // up; those the build replaced go now.
    if (!build->removed.isEmpty())
        dropImageMarkers(build->removed);
}

// Takes the pins off the map, out of the soft selection and out of m_imageAnnotations. Entries in
// m_imageAnnotationsByImage are up to the caller. The set lets the list be filtered in one pass.
void ZMAppleMapProviderViewController::dropImageMarkers(const QList<ZMPinAnnotationPtr> &markers)
{
    removeMarkers(markers);
    QSet<const ZMPinAnnotation *> gone;
    gone.reserve(markers.size());
    for (const ZMPinAnnotationPtr &pin : markers)
        gone.insert(pin.get());
    m_imageAnnotations.removeIf([&gone](const ZMPinAnnotationPtr &pin) { return gone.contains(pin.get()); });
}

// Settles what the batches left open: which older markers go, the final list, whether to cluster,
// where the map moves, and a selection that had to wait. The removals come before the list is
// replaced, and the clustering before the layout.
void ZMAppleMapProviderViewController::completeImageMarkers()
{
    // The member has to be empty before the pending selection is applied at the end.
    // selectOrShowImageMarkers would otherwise take the build for unfinished and put the selection
    // off again.
    const std::unique_ptr<ImageMarkerBuild> build = std::move(m_imageMarkerBuild);
    MapModel *model = m_mapView->model();
    m_pinStock.finish();
    // Markers shown before that were not made again now (none when the map had none: the
    // first build of a project's markers skips this).
    QList<ZMPinAnnotationPtr> kept;
    if (!build->previous.isEmpty()) {
        QSet<const ZMPinAnnotation *> madeSet;
        madeSet.reserve(build->made.size());
        for (const ZMPinAnnotationPtr &pin : std::as_const(build->made))
            madeSet.insert(pin.get());
        for (const ZMPinAnnotationPtr &pin : std::as_const(build->previous))
            if (!madeSet.contains(pin.get()))
                kept.append(pin);
    }
    // Markers of photos no longer in the list go.
    QList<ZMPinAnnotationPtr> &removed = build->removed;
    // The photos behind these keys may no longer exist. The keys serve as addresses for the lookup
    // and are not dereferenced.
    for (const ManagedObject *key : std::as_const(build->candidates))
        if (ZMPinAnnotationPtr pin = m_imageAnnotationsByImage.take(key))
            removed.append(pin);
    removeMarkers(removed);
    QSet<const ZMPinAnnotation *> removedSet;
    if (!kept.isEmpty())
        for (const ZMPinAnnotationPtr &pin : std::as_const(removed))
            removedSet.insert(pin.get());
    m_imageAnnotations = build->made;
    // Made pins come first, then older ones that are still valid. The test against the model
    // leaves out pins taken off during the batches, such as those of photos that lost their
    // position, which `previous` still lists.
    for (const ZMPinAnnotationPtr &pin : std::as_const(kept))
        if (!removedSet.contains(pin.get()) && model->containsAnnotation(pin))
            m_imageAnnotations.append(pin);
    // Clustered with more than 1,000 markers, or 300 that the map moves to, or 301 in sight
    // while the map stays. The build began with its guess from the number of photos, not all
    // of which may have a position.
    const qsizetype n = build->made.size();
    // Counts markers, not photos. Of 1,200 photos with only 40 positions the build began
    // clustered; n is 40 here, so this gives false and the identifiers are taken off again below.
    bool cluster = n > kClusterAlways || (build->moveToView && n > kClusterOn);
    if (!cluster && !build->moveToView && n > kClusterOn) {
        const MapRect visible = model->visibleMapRect();
        int inSight = 0;
        // Counting stops with the first marker over the threshold, as the exact number in sight
        // does not matter. The wrapped test also finds markers when the view reaches across the
        // edge of the world map.
        for (const ZMPinAnnotationPtr &pin : std::as_const(build->made))
            if (MapGeometry::mapRectContainsPointWrapped(visible, MapGeometry::mapPointForCoordinate(pin->coordinate()))
                && ++inSight > kClusterOn) {
                cluster = true;
                break;
            }
    }
    // The pins already carry the identifier of the first guess, so they are gone through again
    // only if that guess was wrong.
    if (cluster != build->cluster)
        for (const ZMPinAnnotationPtr &pin : std::as_const(build->made))
            pin->setClusteringIdentifier(cluster ? clusteringIdentifier() : QString());
    m_shouldCluster = cluster;

    if (build->moveToView) {
        moveToViewTest(build->made, m_imageAnnotations);
        geocodingTargetFollowUp();
    }
    // Brings the views in line with the new markers first, so that the loop below reaches the
    // views of pins that have just come into sight.
    m_mapView->layoutAnnotationViews();
    for (MapAnnotationView *view : m_mapView->annotationViews())
        if (auto *pinView = qobject_cast<ZMPinAnnotationView *>(view))
            pinView->updateDirectionIndicator();
    if (m_pendingImageSelection) {
        // The selection is moved into locals and the member cleared before it is applied, so it is
        // applied once.
        const auto [selection, selectionMoves] = std::move(*m_pendingImageSelection);
        m_pendingImageSelection.reset();
        selectImageMarkerWithImages(selection, selectionMoves);
    }
}

bool ZMAppleMapProviderViewController::isInsideInsetVisibleRect(const MapAnnotationPtr &annotation) const
{
    // The rectangle is drawn in by the inset, so a marker right at the edge of the view counts as
    // out of sight and the map moves to it. The inset is measured in the map's own units, not in
    // pixels.
    const MapRect inset = m_mapView->model()->visibleMapRect().insetBy(kMoveToViewInset, kMoveToViewInset);
    return MapGeometry::mapRectContainsPointWrapped(inset, MapGeometry::mapPointForCoordinate(annotation->coordinate()));
}

void ZMAppleMapProviderViewController::showAnnotations(const QList<ZMPinAnnotationPtr> &markers)
{
    m_mapView->model()->showAnnotations(asAnnotations(markers), true);
}

void ZMAppleMapProviderViewController::moveToViewTest(const QList<ZMPinAnnotationPtr> &markers,
                                                      const QList<ZMPinAnnotationPtr> &kindSet)
{
    if (markers.size() == 1) {
        // After a photo build both choices are the same pin, because made pins come first in
        // m_imageAnnotations.
        const ZMPinAnnotationPtr one = kindSet.isEmpty() ? markers.first() : kindSet.first();
        centreOnMarker(one);
        return;
    }
    showAnnotationsOutOfSight(markers);
}

void ZMAppleMapProviderViewController::singleMarkerTest(const QList<ZMPinAnnotationPtr> &markers)
{
    if (!markers.isEmpty())
        centreOnMarker(markers.first());
}

void ZMAppleMapProviderViewController::centreOnMarker(const ZMPinAnnotationPtr &marker)
{
    // Out of sight, or a dot on a map far out: the map goes there (closer when far out).
    MapModel *model = m_mapView->model();
    // A marker well inside the view leaves the camera alone, unless the zoom is below FarZoom. A
    // null marker does nothing.
    if (marker && (!isInsideInsetVisibleRect(marker) || model->zoom() < MapModel::FarZoom))
        model->flyToCoordinate(marker->coordinate(), true);
}

void ZMAppleMapProviderViewController::showAnnotationsOutOfSight(const QList<ZMPinAnnotationPtr> &markers)
{
    // Some out of sight, or all in sight as a few dots on a map far out: all of them are shown.
    if (markers.isEmpty())
        return;
    if (m_mapView->model()->isFarOutFrom(asAnnotations(markers))) {
        showAnnotations(markers);
        return;
    }
    // One marker outside the inset view is enough to show the whole set. If every one is inside,
    // the map does not move.
    for (const ZMPinAnnotationPtr &pin : markers)
        if (!isInsideInsetVisibleRect(pin)) {
            showAnnotations(markers);
            return;
        }
}

void ZMAppleMapProviderViewController::geocodingTargetFollowUp()
{
    if (!m_geocodingAnnotation)
        return;
    // The geocoding target sits at the centre of the view. Callers run this after they may have
    // moved the map, so that the pin and the delegate get the new centre. Without a target it does
    // nothing.
    const LocationCoordinate2D center = viewCenterCoordinate();
    m_geocodingAnnotation->setCoordinate(center);
    if (delegate())
        delegate()->didUpdateGeocodingLocation(this, center);
}

// ---- Movable places, waypoints, saved places --------------------------------------------------------------

void ZMAppleMapProviderViewController::createMovablePlaceMarkersWithPlaces(const QList<Place *> &places, bool moveToView)
{
    loadViewIfNeeded();
    // Works like the photo build, but in one go: every place in the table is a candidate for
    // removal until it comes up in the list, and what is left over at the end goes.
    QSet<ManagedObjectNotifier *> candidates;
    for (ManagedObjectNotifier *key : m_movablePlaceAnnotationsMap->keyEnumerator())
        candidates.insert(key);
    QList<ZMPinAnnotationPtr> made;
    for (Place *place : places) {
        if (!place)
            continue;
        ManagedObjectNotifier *key = keyOf(place);
        candidates.remove(key);
        const LocationCoordinate2D coordinate = place->zm_locationCoordinate();
        if (!coordinate.isValid())
            continue;
        ZMPinAnnotationPtr pin = m_movablePlaceAnnotationsMap->objectForKey(key);
        if (!pin) {
            pin = std::make_shared<ZMPinAnnotation>();
            pin->setDefaultPinTintColor(systemGreen());
            pin->setDisplayPriority(1000);
            pin->setCanShowCallout(true);
            pin->setDraggable(true);
            m_movablePlaceAnnotationsMap->setObject(pin, key);
        }
        pin->setReference(place);
        pin->setCoordinate(coordinate);
        const QString name = place->placeName();
        pin->setTitle(name.isEmpty() ? zm_localizedString("Unnamed Place") : name);
        made.append(pin);
    }
    addMarkers(made);
    QList<ZMPinAnnotationPtr> removed;
    for (ManagedObjectNotifier *key : std::as_const(candidates))
        if (ZMPinAnnotationPtr pin = m_movablePlaceAnnotationsMap->objectForKey(key)) {
            // The list keeps the pin alive after its table entry is gone, for the removals from
            // the map and from m_movablePlaceAnnotations that follow.
            removed.append(pin);
            m_movablePlaceAnnotationsMap->removeObjectForKey(key);
        }
    removeMarkers(removed);
    for (const ZMPinAnnotationPtr &pin : std::as_const(removed))
        m_movablePlaceAnnotations.removeAll(pin);
    // Reused pins are already in the list, so just the new ones are added, at the end.
    appendMissing(m_movablePlaceAnnotations, made);
    if (moveToView) {
        moveToViewTest(made, m_movablePlaceAnnotations);
        geocodingTargetFollowUp();
    }
}

// Adds markers and updates those there are. Waypoints missing from the list keep theirs, unlike
// photos and movable places; clearWayPointMarkers takes them off.
void ZMAppleMapProviderViewController::createWayPointMarkersWithWayPoints(const QList<WayPoint *> &wayPoints,
                                                                          bool highlightSelected, bool moveToView)
{
    loadViewIfNeeded();
    static const QColor blue = systemBlue();
    static const QColor paleBlue = ZMPinAnnotationView::paleTintColorWithColor(blue);
    QList<ZMPinAnnotationPtr> made;
    for (WayPoint *wayPoint : wayPoints) {
        if (!wayPoint)
            continue;
        const LocationCoordinate2D coordinate = wayPoint->locationCoordinate();
        if (!coordinate.isValid())
            continue;
        ManagedObjectNotifier *key = keyOf(wayPoint);
        ZMPinAnnotationPtr pin = m_wayPointAnnotationsMap->objectForKey(key);
        if (!pin) {
            pin = std::make_shared<ZMPinAnnotation>();
            pin->setDisplayPriority(1000);
            pin->setCanShowCallout(true);
            m_wayPointAnnotationsMap->setObject(pin, key);
        }
        pin->setDefaultPinTintColor(highlightSelected ? paleBlue : blue);
        pin->setSelectedPinTintColor(highlightSelected ? blue : QColor());
        pin->setReference(wayPoint);
        pin->setCoordinate(coordinate);
        pin->setTitle(wayPoint->name());
        const QString comment = wayPoint->cmt();
        // The comment goes first and the description stands in when it is empty: no comment and
        // the description "Bridge" gives the subtitle "Bridge".
        pin->setSubtitle(!comment.isEmpty() ? comment : wayPoint->desc());
        made.append(pin);
    }
    appendMissing(m_wayPointAnnotations, made);
    addMarkers(made);
    if (moveToView) {
        // A single marker moves the map only if it is near the edge, out of sight or seen from far
        // out. Several are shown together in any case.
        if (made.size() == 1)
            singleMarkerTest(made);
        else
            showAnnotations(made);
    }
}

void ZMAppleMapProviderViewController::createPlaceMarkersWithPlaces(const QList<ManagedObject *> &places, bool moveToView)
{
    loadViewIfNeeded();
    QList<ZMPinAnnotationPtr> made;
    for (ManagedObject *object : places) {
        // Starts invalid, so that an object that is neither a place nor a waypoint is skipped by
        // the check below. The same goes for a null entry, since dynamic_cast of null gives null.
        LocationCoordinate2D coordinate = kLocationCoordinate2DInvalid;
        QString title, subtitle;
        if (auto *place = dynamic_cast<Place *>(object)) {
            coordinate = place->zm_locationCoordinate();
            title = place->zm_name();
            subtitle = place->zm_description();
        } else if (auto *wayPoint = dynamic_cast<WayPoint *>(object)) {
            coordinate = wayPoint->zm_locationCoordinate();
            title = wayPoint->zm_name();
            subtitle = wayPoint->zm_description();
        }
        if (!coordinate.isValid())
            continue;
        ManagedObjectNotifier *key = keyOf(object);
        ZMPinAnnotationPtr pin = m_placeAnnotationsMap->objectForKey(key);
        if (!pin) {
            pin = std::make_shared<ZMPinAnnotation>();
            pin->setReference(object);
            pin->setDefaultPinTintColor(systemPurple());
            pin->setDisplayPriority(1000);
            pin->setCanShowCallout(true);
            // Saved places share an identifier of their own, apart from the one given to photos.
            // viewForAnnotation also uses it as the reuse identifier of their views.
            pin->setClusteringIdentifier(QStringLiteral("Places"));
            m_placeAnnotationsMap->setObject(pin, key);
        }
        pin->setCoordinate(coordinate);
        pin->setTitle(title);
        pin->setSubtitle(subtitle);
        made.append(pin);
    }
    appendMissing(m_placeAnnotations, made);
    addMarkers(made);
    if (moveToView) {
        if (made.size() == 1)
            singleMarkerTest(made);
        else
            showAnnotations(made);
    }
}

void ZMAppleMapProviderViewController::createPlaceMarkerWithPlacemark(const ZMPlacemark &placemark, bool moveToView)
{
    loadViewIfNeeded();
    const LocationCoordinate2D coordinate = placemark.zm_locationCoordinate();
    if (!coordinate.isValid())
        return;
    // Nothing to stand for but its position and names: a pin that answers no click with a callout.
    auto pin = std::make_shared<ZMPinAnnotation>();
    pin->setDefaultPinTintColor(systemPurple());
    pin->setDisplayPriority(1000);
    pin->setCanShowCallout(false);
    pin->setClusteringIdentifier(QStringLiteral("Places"));
    pin->setCoordinate(coordinate);
    pin->setTitle(placemark.zm_name());
    pin->setSubtitle(placemark.zm_description());
    // This pin is in no table, as a placemark has no object to serve as key. Each call therefore
    // makes another pin, which stays until clearPlaceMarkers.
    m_placeAnnotations.append(pin);
    addMarkers({pin});
    if (moveToView)
        singleMarkerTest({pin});
}

// ---- Selection from the pane -------------------------------------------------------------------------------

void ZMAppleMapProviderViewController::setSoftSelectionForKind(const QList<ZMPinAnnotationPtr> &markers, bool photos)
{
    // Looked up in sets: a selection may hold every photo of the project.
    QSet<const MapAnnotation *> given;
    given.reserve(markers.size());
    for (const ZMPinAnnotationPtr &pin : markers)
        given.insert(pin.get());
    const QList<MapAnnotationPtr> &before = m_mapView->softSelection();
    QList<MapAnnotationPtr> soft;
    soft.reserve(before.size() + markers.size());
    for (const MapAnnotationPtr &annotation : before) {
        auto pin = std::dynamic_pointer_cast<ZMPinAnnotation>(annotation);
        // Annotations that are not pins, and pins that stand for no object, drop out of the soft
        // selection here, whichever kind is being selected.
        if (!pin || !pin->hasReference())
            continue;
        // Pins of the kind being selected leave unless given again; other kinds stay.
        const bool sameKind = photos ? pin->referenceAs<Image>() != nullptr : pin->referenceAs<WayPoint>() != nullptr;
        // With photos A and B and waypoint W selected, giving photos B and C drops A and keeps B
        // and W. The list becomes B, W, B, C, of which the map view keeps B, W, C.
        if (sameKind && !given.contains(pin.get()))
            continue;
        soft.append(pin);
    }
    // Those kept and given again appear twice: the map view keeps the first of each.
    for (const ZMPinAnnotationPtr &pin : markers)
        soft.append(pin);
    m_mapView->setSoftSelection(soft);
}

void ZMAppleMapProviderViewController::selectImageMarkerWithImages(const QSet<Image *> &images, bool moveToView)
{
    selectOrShowImageMarkers(images, true, moveToView);
}

void ZMAppleMapProviderViewController::showImageMarkersWithImages(const QSet<Image *> &images)
{
    selectOrShowImageMarkers(images, false, true);
}

void ZMAppleMapProviderViewController::selectOrShowImageMarkers(const QSet<Image *> &images, bool select, bool moveToView)
{
    loadViewIfNeeded();
    if (m_imageMarkerBuild) {
        // The markers of the selection may be yet to come (then selected, and moved to, at once).
        m_pendingImageSelection.emplace(images, moveToView);
        return;
    }
    QList<ZMPinAnnotationPtr> markers;
    markers.reserve(images.size());
    for (Image *image : images)
        if (ZMPinAnnotationPtr pin = imageAnnotationFor(image))
            markers.append(pin);
    if (select)
        selectMarkers(markers, true, images.size(), moveToView);
    else
        moveToMarkers(markers, true, images.size());
}

void ZMAppleMapProviderViewController::selectMarkers(const QList<ZMPinAnnotationPtr> &markers, bool photos,
                                                     qsizetype requested, bool moveToView)
{
    setSoftSelectionForKind(markers, photos);
    if (moveToView)
        moveToMarkers(markers, photos, requested);
}

// Goes by the number of objects asked for, not the markers found. One photo without a marker moves
// nothing; three photos of which one has a marker go through showAnnotationsOutOfSight with that
// one. The geocoding target follows in either case.
void ZMAppleMapProviderViewController::moveToMarkers(const QList<ZMPinAnnotationPtr> &markers, bool photos, qsizetype requested)
{
    const qsizetype known = photos ? m_imageAnnotationsByImage.size() : m_wayPointAnnotationsMap->count();
    if (requested == 1) {
        if (!markers.isEmpty())
            centreOnMarker(markers.first());
    } else if (known > 0) {
        showAnnotationsOutOfSight(markers);
    }
    geocodingTargetFollowUp();
}

void ZMAppleMapProviderViewController::selectWayPointMarkersWithWayPoints(const QSet<WayPoint *> &wayPoints, bool moveToView)
{
    loadViewIfNeeded();
    QList<ZMPinAnnotationPtr> markers;
    for (WayPoint *wayPoint : wayPoints)
        if (ZMPinAnnotationPtr pin = wayPointAnnotationFor(wayPoint))
            markers.append(pin);
    selectMarkers(markers, false, wayPoints.size(), moveToView);
}

// ---- Clustering after moves ----------------------------------------------------------------------------------

bool ZMAppleMapProviderViewController::numberOfVisibleAnnotationsIsAboveThreshold() const
{
    // The total settles the clear cases without looking at positions: too few markers can never
    // exceed the threshold in sight, and beyond kClusterAlways the map clusters wherever it is.
    // Only in between are those in sight counted.
    const qsizetype total = m_imageAnnotations.size();
    if (total < kClusterOn)
        return false;
    if (total > kClusterAlways)
        return true;
    const MapRect visible = m_mapView->model()->visibleMapRect();
    int count = 0;
    for (const ZMPinAnnotationPtr &pin : m_imageAnnotations)
        if (MapGeometry::mapRectContainsPointWrapped(visible, MapGeometry::mapPointForCoordinate(pin->coordinate()))
            && ++count > kClusterOn)
            return true;
    return false;
}

// Not the plain opposite of the method above, as it has a threshold of its own. For a number in
// sight from kClusterOff up to kClusterOn neither method says yes, which keeps small moves of the
// map from switching clustering back and forth.
bool ZMAppleMapProviderViewController::numberOfVisibleAnnotationsIsBelowThreshold() const
{
    const qsizetype total = m_imageAnnotations.size();
    if (total < kClusterOff)
        return true;
    if (total > kClusterAlways)
        return false;
    const MapRect visible = m_mapView->model()->visibleMapRect();
    // A quick answer from the model, which spares going through all the photo markers when little
    // is in sight.
    if (m_mapView->model()->annotationsInMapRect(visible).size() < kClusterOff)
        return true;
    int count = 0;
    for (const ZMPinAnnotationPtr &pin : m_imageAnnotations)
        if (MapGeometry::mapRectContainsPointWrapped(visible, MapGeometry::mapPointForCoordinate(pin->coordinate()))
            && ++count > kClusterOn)
            return false;
    return count < kClusterOff;
}

// This only switches clustering off, and does nothing when it is off already.
void ZMAppleMapProviderViewController::checkNumberOfVisibleAnnotationsIsBelowThreshold()
{
    if (m_shouldCluster && numberOfVisibleAnnotationsIsBelowThreshold()) {
        m_shouldCluster = false;
        updateImageAnnotationsClusteringIdentifier();
    }
}

void ZMAppleMapProviderViewController::updateImageAnnotationsClusteringIdentifier()
{
    // An empty identifier takes the pins out of clustering.
    const QString identifier = m_shouldCluster ? clusteringIdentifier() : QString();
    // The model regroups once, on the next look, whatever the number of changed markers.
    for (const ZMPinAnnotationPtr &pin : std::as_const(m_imageAnnotations))
        pin->setClusteringIdentifier(identifier);
    if (m_mapView)
        m_mapView->layoutAnnotationViews();
}

void ZMAppleMapProviderViewController::updatePinAnnotationViewsForZoomChange()
{
    if (!m_mapView)
        return;
    const double zoom = zoomLevel();
    // Reaches the views now in sight. Photo views made or reused later get the zoom in
    // viewForAnnotation.
    for (MapAnnotationView *view : m_mapView->annotationViews())
        if (auto *pinView = qobject_cast<ZMPinAnnotationView *>(view))
            pinView->setCurrentZoomLevel(zoom);
}

// ---- Views for the map ---------------------------------------------------------------------------------------

MapAnnotationView *ZMAppleMapProviderViewController::viewForAnnotation(MapView *map, const MapAnnotationPtr &annotation)
{
    if (annotation->isCluster()) {
        MapAnnotationView *view = map->dequeueReusableAnnotationView(QStringLiteral("cluster"));
        if (!view)
            view = new MapAnnotationView(annotation, QStringLiteral("cluster"));
        const auto *cluster = static_cast<const MapClusterAnnotation *>(annotation.get());
        // The first member stands for the cluster and gives its colour and priority. value(0)
        // yields a null pointer for an empty list, so the defaults below apply then instead of an
        // out-of-range access.
        const auto first = std::dynamic_pointer_cast<ZMPinAnnotation>(cluster->memberAnnotations().value(0));
        const int count = static_cast<int>(cluster->memberAnnotations().size());
        // The circle grows with the count: 32 points below 100 members, 36 from 100 and 40 from
        // 1,000. A cluster of 250 gets 36.
        const double side = count >= 1000 ? 40 : count >= 100 ? 36 : 32;
        view->setSize(QSizeF(side, side));
        view->setMarkerTintColor(first ? first->defaultPinTintColor() : QColor());
        view->setDisplayPriority(first ? first->displayPriority() : 1000);
        return view;
    }
    auto pin = std::dynamic_pointer_cast<ZMPinAnnotation>(annotation);
    if (!pin)
        return nullptr;
    // Pins with a clustering identifier are reused under that name and the others under "pin".
    // When clustering is switched, a pin's next view therefore comes from the other pool.
    const QString identifier = pin->clusteringIdentifier().isEmpty() ? QStringLiteral("pin") : pin->clusteringIdentifier();
    const bool photo = pin->referenceAs<Image>() != nullptr;
    // Used for photo pins, new and reused alike. The present zoom is passed along, so the
    // indicator is right without waiting for the next zoom change.
    auto setUpDirection = [this](ZMPinAnnotationView *view) {
        view->setDirectionIndicatorEnabled(true);
        view->setZoomBehavior(1);
        view->setMinimumZoomLevelForAlwaysShow(12.0);
        view->setShowIndicatorOnlyOnHover(false);
        view->setCurrentZoomLevel(zoomLevel());
    };
    MapAnnotationView *view = map->dequeueReusableAnnotationView(identifier);
    if (view) {
        if (auto *pinView = qobject_cast<ZMPinAnnotationView *>(view); pinView && photo)
            setUpDirection(pinView);
        view->setAnnotation(annotation);
    } else if (pin == m_geocodingAnnotation) {
        view = new MapAnnotationView(annotation, identifier);
        view->setDraggable(true);
        view->setCanShowCallout(true);
        view->setImage(QIcon(QStringLiteral(":/map/crosshairs.svg")).pixmap(QSize(40, 40)).toImage());
        view->setCenterOffset(QPointF(0, 0));
    } else {
        auto *pinView = new ZMPinAnnotationView(annotation, identifier);
        pinView->setZPosition(500);
        if (photo)
            setUpDirection(pinView);
        // A new view starts out selected if either the soft selection or the model's selection
        // holds its annotation. Views taken from the pool get their state in
        // didAddAnnotationViews.
        pinView->setSelected(m_mapView->isSoftSelected(annotation) || m_mapView->model()->isSelected(annotation));
        view = pinView;
    }
    // Noted on every call, since the target can get a different view each time it comes into
    // sight.
    if (pin == m_geocodingAnnotation)
        m_geocodingAnnotationView = view;
    if (auto *pinView = qobject_cast<ZMPinAnnotationView *>(view)) {
        pinView->setSelectedPinTintColor(pin->selectedPinTintColor());
        pinView->setDefaultPinTintColor(pin->defaultPinTintColor());
        pinView->setPinTintColor(pin->defaultPinTintColor());
    } else if (pin != m_geocodingAnnotation) {
        view->setMarkerTintColor(pin->defaultPinTintColor());
    }
    // Set on new and reused views alike, so nothing of the pin a view showed before is left. For
    // the target these values replace the ones given when its view was made.
    view->setDisplayPriority(pin->displayPriority());
    view->setDraggable(pin->isDraggable());
    view->setCanShowCallout(pin->canShowCallout());
    view->setClusteringIdentifier(pin->clusteringIdentifier());
    // Track-point pins and the target sit above the others.
    view->setZPosition(pin == m_geocodingAnnotation ? 2000 : pin->displayPriority() < 1000 ? 1500 : 0);
    return view;
}

void ZMAppleMapProviderViewController::didAddAnnotationViews(MapView *, const QList<MapAnnotationView *> &views)
{
    for (MapAnnotationView *view : views) {
        auto *pinView = qobject_cast<ZMPinAnnotationView *>(view);
        if (!pinView)
            continue;
        // Either selection makes the pin look selected, without opening a callout. The others are
        // unselected explicitly, because a reused view may still look as it did for its last pin.
        if (m_mapView->isSoftSelected(view->annotation()) || m_mapView->model()->isSelected(view->annotation()))
            ZMAppleMapView::showSelectedWithoutCallout(pinView);
        else
            pinView->setSelected(false);
    }
}

// ---- Off-screen hint --------------------------------------------------------------------------------------------

void ZMAppleMapProviderViewController::clearOffScreenTargetIndicator()
{
    if (m_hints)
        m_hints->setTargetCoordinateValue(std::nullopt);
}

// For one photo the hint points to it if it is out of sight. For several it points to the one out
// of sight that is nearest to the visible area, even when others are in sight. With no such photo
// the hint is cleared.
void ZMAppleMapProviderViewController::installOffScreenTargetIndicator(const QList<Image *> &images)
{
    if (!m_hints)
        return;
    const MapRect visible = m_mapView->model()->visibleMapRect();
    auto coordinateOf = [](Image *image) {
        if (!image || !image->latitude().isValid() || !image->longitude().isValid())
            return kLocationCoordinate2DInvalid;
        return LocationCoordinate2D{image->latitude().toDouble(), image->longitude().toDouble()};
    };
    if (images.size() == 1) {
        const LocationCoordinate2D coordinate = coordinateOf(images.first());
        if (!coordinate.isValid()
            || MapGeometry::mapRectContainsPointWrapped(visible, MapGeometry::mapPointForCoordinate(coordinate))) {
            clearOffScreenTargetIndicator();
            return;
        }
        m_hints->setTargetCoordinateValue(coordinate);
        m_hints->hintNow();
        return;
    }
    std::optional<LocationCoordinate2D> best;
    double bestDistance = std::numeric_limits<double>::max();
    for (Image *image : images) {
        const LocationCoordinate2D coordinate = coordinateOf(image);
        if (!coordinate.isValid())
            continue;
        // The world repeats sideways, so the copy of the point nearest to the view's centre is
        // taken. A photo just across the 180 degree meridian then counts as near, not as a whole
        // world away.
        const MapPoint point = MapGeometry::nearestWorldCopy(MapGeometry::mapPointForCoordinate(coordinate),
                                                             {visible.midX(), visible.midY()});
        if (visible.contains(point))
            continue;
        // Distance to the rectangle, not to its centre; a direction in which the point lies within
        // the rectangle counts 0. With x from 100 to 200 and y from 50 to 150, the point (230,
        // 190) gives 30 and 40, so 50.
        const double dx = point.x < visible.minX() ? visible.minX() - point.x : point.x > visible.maxX() ? point.x - visible.maxX() : 0;
        const double dy = point.y < visible.minY() ? visible.minY() - point.y : point.y > visible.maxY() ? point.y - visible.maxY() : 0;
        const double distance = std::sqrt(dx * dx + dy * dy);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = coordinate;
        }
    }
    if (!best) {
        clearOffScreenTargetIndicator();
        return;
    }
    // The target is set before hintNow, so that the hint is given for this photo and not for an
    // earlier one.
    m_hints->setTargetCoordinateValue(best);
    m_hints->hintNow();
}
