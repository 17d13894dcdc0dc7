// The map pane's layers: photo markers, waypoint markers, track lines and the chosen place's
// marker, kept in step with the window's lists and selections. Every request restarts the layer's
// single-shot timer, so a burst of changes rebuilds each layer once; while the left mouse button
// is held, selection and coordinate handling retry every 0.2 seconds instead. The photo markers,
// built over every photo of the project, wait a few times as long as their last build took (up to
// a second) before the next, and a build already due is not put off by further requests: a long
// stream of changes (an import into a large project) rebuilds them now and then, not at each one.
#include "map/ZMMapViewController.h"

#include "model/Image.h"
#include "model/Place.h"
#include "model/TrackLog.h"
#include "model/WayPoint.h"
#include "platform/SameElements.h"
#include "platform/store/ArrayController.h"
#include "ui/ZMProjectWindow.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {
// The photo markers' next build waits this many times as long as the last one took, at most the
// second limit: at most a fifth of the main thread goes to them while changes keep coming.
constexpr qint64 kImageMarkersBuildShare = 4;
constexpr qint64 kImageMarkersMaxWaitMilliseconds = 1000;

std::function<bool()> &dragStateProvider()
{
    static std::function<bool()> provider;
    return provider;
}

bool hasValidPosition(const Image *image)
{
    return image && image->locationCoordinate().isValid();
}
} // namespace

void ZMMapViewController::setDragStateProviderForTesting(std::function<bool()> provider)
{
    dragStateProvider() = std::move(provider);
}

bool ZMMapViewController::isInDrag() const
{
    if (dragStateProvider())
        return dragStateProvider()();
    return QGuiApplication::mouseButtons() & Qt::LeftButton;
}

// ---- Scheduling ------------------------------------------------------------------------------------------

void ZMMapViewController::scheduleCreateImageMarkers(bool moveToView)
{
    if (!m_isMapLoaded) {
        m_imageMarkersTimer->stop();
        return;
    }
    m_imageMarkersMove = moveToView;
    // A build already due is not put off: changes that keep coming still show now and then.
    if (!m_imageMarkersTimer->isActive()) {
        m_imageMarkersTimer->start(int(std::min<qint64>(kImageMarkersBuildShare * m_imageMarkersBuildMs,
                                                        kImageMarkersMaxWaitMilliseconds)));
        ArrayController *images = imagesArrayController();
        ZMMapProvider *provider = mapProvider();
        if (images && provider && m_mapShowsAllPhotos)
            provider->prepareImageMarkers(images->count());
    }
}

bool ZMMapViewController::isImageMarkersBuildPending() const { return m_imageMarkersTimer->isActive(); }

void ZMMapViewController::scheduleLoadTracks(bool moveToView)
{
    m_tracksMove = moveToView;
    m_tracksTimer->start(0);
}

void ZMMapViewController::scheduleCreateWayPointMarkers(bool moveToView)
{
    m_wayPointMarkersMove = moveToView;
    m_wayPointMarkersTimer->start(0);
}

void ZMMapViewController::scheduleCreatePlaceMarker()
{
    m_placeMarkerTimer->start(0);
}

void ZMMapViewController::scheduleLoadPlaces()
{
    m_placesTimer->start(0);
}

void ZMMapViewController::scheduleImageSelectionChange(bool mayMove, int delay)
{
    m_imageSelectionMayMove = mayMove;
    m_imageSelectionTimer->start(delay);
}

void ZMMapViewController::scheduleCoordinatesChange(int delay)
{
    m_coordinatesTimer->start(delay);
}

bool ZMMapViewController::isImageSelectionChangePending() const
{
    return m_imageSelectionTimer->isActive() || m_selectionFollowUpTimer->isActive();
}

void ZMMapViewController::cancelImageSelectionChange()
{
    m_imageSelectionTimer->stop();
}

void ZMMapViewController::cancelWayPointSelectionChange()
{
    m_wayPointSelectionTimer->stop();
}

// ---- Photo markers and the photo selection ---------------------------------------------------------------

void ZMMapViewController::createImageMarkers(bool moveToView)
{
    ZMMapProvider *provider = mapProvider();
    if (!m_isMapLoaded || !provider || !provider->isMapLoaded())
        return;
    QElapsedTimer clock;
    clock.start();
    // The provider passes over the photos without a position itself: reading every photo's
    // position here as well would cost as much again for a project of tens of thousands.
    const QList<Image *> source = m_mapShowsAllPhotos ? localImages() : selectedImagesOfWindow();
    const bool anyPositioned = std::any_of(source.cbegin(), source.cend(), [](Image *image) { return image->isGeocoded(); });
    ++m_layerBuildCounts.imageMarkers;
    // Newly loaded photos with positions: the map shows them (the import may read the positions
    // after adding the photos, so the photos wait here until then, or until the sheet has ended).
    if (!m_newImages.isEmpty()) {
        const bool showsNew = std::any_of(source.cbegin(), source.cend(),
                                          [this](Image *image) { return m_newImages.contains(image) && image->isGeocoded(); });
        if (showsNew || !ZMProjectWindow::attachedSheet(window()))
            m_newImages.clear();
        moveToView = moveToView || showsNew;
    }
    if (anyPositioned)
        provider->createImageMarkersWithImages(source, m_mapShowsAllPhotos, moveToView);
    else
        provider->clearImageMarkers();
    handleImageSelectionChange(false);
    m_imageMarkersBuildMs = clock.elapsed();
}

void ZMMapViewController::handleImageSelectionChange(bool mayMove)
{
    if (isInDrag()) {
        scheduleImageSelectionChange(mayMove, kDragRetryMilliseconds);
        return;
    }
    cancelImageSelectionChange();
    m_selectionFollowUpTimer->stop();
    m_selectionFollowUpMoves = false;
    m_selectionFollowUpHints = false;

    const QList<Image *> selection = selectedImagesOfWindow();
    const bool followsUp = selection.size() > kSelectionFollowUpLimit;
    const QSet<Image *> selectionSet(selection.cbegin(), selection.cend());
    const QSet<Image *> previousSet(m_selectedImages.cbegin(), m_selectedImages.cend());
    if (!sameElements(selection, m_selectedImages))
        m_selectedImages = selection;
    const bool autoJump = shouldAutomaticallyJumpToSelection();

    ZMMapProvider *provider = mapProvider();
    if (!isVisible() || !provider) {
        m_suspendImageJump = false;
        return;
    }
    if (m_mapShowsAllPhotos) {
        m_suspendPushSelection = true;
        // With all photos shown the map moves to a selected photo out of sight only when the
        // user has jumping on (the gear menu's "Jump to Selected Photo").
        const bool moves = mayMove && m_automaticallyJumpToSelection;
        provider->selectImageMarkerWithImages(selectionSet, moves && !followsUp);
        m_suspendPushSelection = false;
        m_selectionFollowUpMoves = moves && followsUp;
    }
    m_suspendImageJump = m_suspendImageJump || selection.isEmpty() || selectionSet == previousSet;

    if (autoJump) {
        if (mayMove && !m_suspendImageJump && selection.size() == 1 && hasValidPosition(selection.first())) {
            const LocationCoordinate2D coordinate = selection.first()->locationCoordinate();
            provider->flyToCoordinate(coordinate);
            setGeocodingLocation(coordinate);
        }
        provider->clearOffScreenTargetIndicator();
    } else if (followsUp) {
        m_selectionFollowUpHints = true;
    } else {
        installOffScreenTargetIndicator(selection);
    }
    if (m_selectionFollowUpMoves || m_selectionFollowUpHints)
        m_selectionFollowUpTimer->start();
    m_suspendImageJump = false;
}

void ZMMapViewController::followUpImageSelection()
{
    // The rest of a large selection's change, in the order it would have come, a turn each: the
    // move, then the hint read from the map being moved.
    ZMMapProvider *provider = mapProvider();
    if (!isVisible() || !provider) {
        m_selectionFollowUpMoves = false;
        m_selectionFollowUpHints = false;
        return;
    }
    if (std::exchange(m_selectionFollowUpMoves, false)) {
        m_suspendPushSelection = true;
        provider->showImageMarkersWithImages(QSet<Image *>(m_selectedImages.cbegin(), m_selectedImages.cend()));
        m_suspendPushSelection = false;
        if (m_selectionFollowUpHints)
            m_selectionFollowUpTimer->start();
        return;
    }
    if (std::exchange(m_selectionFollowUpHints, false))
        installOffScreenTargetIndicator(m_selectedImages);
}

void ZMMapViewController::installOffScreenTargetIndicator(const QList<Image *> &selection)
{
    ZMMapProvider *provider = mapProvider();
    if (std::any_of(selection.cbegin(), selection.cend(), hasValidPosition))
        provider->installOffScreenTargetIndicator(selection);
    else
        provider->clearOffScreenTargetIndicator();
}

void ZMMapViewController::handleCoordinatesChange()
{
    if (m_suspendHandleCoordinateChange)
        return;
    if (isInDrag()) {
        scheduleCoordinatesChange(kDragRetryMilliseconds);
        return;
    }
    m_coordinatesTimer->stop();
    if (!isVisible())
        return;
    if (ZMMapProvider *provider = mapProvider())
        provider->clearOffScreenTargetIndicator();
    scheduleCreateImageMarkers(false);
}

// ---- Track lines -----------------------------------------------------------------------------------------

void ZMMapViewController::loadTracks(bool moveToView)
{
    ZMMapProvider *provider = mapProvider();
    if (!provider || !provider->isMapLoaded())
        return;
    ++m_layerBuildCounts.trackLines;
    provider->clearTrackLines();
    // Newly loaded track logs among those drawn: the map shows the lines.
    if (!m_newTrackLogs.isEmpty()) {
        const QList<TrackLog *> drawn = m_mapShowsAllTrackLogs ? localTrackLogs() : selectedTrackLogs();
        moveToView = moveToView || std::any_of(drawn.cbegin(), drawn.cend(), [this](TrackLog *log) { return m_newTrackLogs.contains(log); });
        m_newTrackLogs.clear();
    }
    provider->createTrackLineWithSegments(trackSegments(!m_mapShowsAllTrackLogs), moveToView);
}

void ZMMapViewController::noteLoadedImages()
{
    // One look-up a photo, the sets sized once: a project's tens of thousands of photos all come
    // up here when its window opens.
    const QList<Image *> images = localImages();
    m_knownImages.reserve(std::max(m_knownImages.size(), images.size()));
    for (Image *image : images) {
        const qsizetype known = m_knownImages.size();
        m_knownImages.insert(image);
        if (m_knownImages.size() == known)
            continue;
        if (m_newImages.isEmpty())
            m_newImages.reserve(std::max<qsizetype>(1, images.size() - known));
        m_newImages.insert(image);
    }
}

void ZMMapViewController::noteLoadedTrackLogs()
{
    for (TrackLog *log : localTrackLogs())
        if (!m_knownTrackLogs.contains(log)) {
            m_knownTrackLogs.insert(log);
            m_newTrackLogs.insert(log);
        }
}

void ZMMapViewController::handleTrackLogSelectionChange()
{
    if (!m_mapShowsAllTrackLogs)
        scheduleLoadTracks(true);
    else if (!m_suspendTrackJump)
        jumpToTrackLogs(selectedTrackLogs());
}

void ZMMapViewController::jumpToTrackLogs(const QList<TrackLog *> &trackLogs)
{
    ZMMapProvider *provider = mapProvider();
    if (!provider || !provider->isMapLoaded())
        return;
    const QList<TrackSegment *> segments = trackSegmentsFromTrackLogs(trackLogs);
    if (m_mapShowsAllTrackLogs) {
        if (const std::optional<MapBounds> bounds = trackBoundsFromTrackSegments(segments))
            provider->setMapSouthWestNorthEast(bounds->toVariantList());
    } else {
        ++m_layerBuildCounts.trackLines;
        provider->clearTrackLines();
        provider->createTrackLineWithSegments(segments, true);
    }
}

// ---- Waypoint markers ------------------------------------------------------------------------------------

void ZMMapViewController::createWayPointMarkers(bool moveToView)
{
    ZMMapProvider *provider = mapProvider();
    if (!m_isMapLoaded || !provider || !provider->isMapLoaded())
        return;
    ++m_layerBuildCounts.wayPointMarkers;
    provider->clearWayPointMarkers();
    const QList<WayPoint *> source = m_mapShowsAllWayPoints ? localWayPoints() : selectedWayPoints();
    if (source.isEmpty()) {
        m_displayedWayPoints.clear();
        return;
    }
    createWayPointMarkersWithWayPoints(source, m_mapShowsAllWayPoints, moveToView);
    m_displayedWayPoints = source;
    if (m_mapShowsAllWayPoints)
        handleWayPointSelectionChange(false);
}

bool ZMMapViewController::createWayPointMarkersWithWayPoints(const QList<WayPoint *> &wayPoints, bool highlightSelected,
                                                             bool moveToView)
{
    ZMMapProvider *provider = mapProvider();
    if (!provider || !provider->isMapLoaded())
        return false;
    provider->createWayPointMarkersWithWayPoints(wayPoints, highlightSelected, moveToView);
    return true;
}

void ZMMapViewController::handleWayPointSelectionChange(bool moveToView)
{
    cancelWayPointSelectionChange();
    if (m_mapShowsAllWayPoints) {
        ZMMapProvider *provider = mapProvider();
        if (!provider)
            return;
        const QList<WayPoint *> selection = selectedWayPoints();
        m_suspendPushSelection = true;
        provider->selectWayPointMarkersWithWayPoints(QSet<WayPoint *>(selection.cbegin(), selection.cend()), moveToView);
        m_suspendPushSelection = false;
    } else {
        scheduleCreateWayPointMarkers(!m_suspendWayPointJump);
    }
}

void ZMMapViewController::jumpToWayPoints(const QList<WayPoint *> &wayPoints)
{
    m_wayPointMarkersTimer->stop();
    ZMMapProvider *provider = mapProvider();
    if (!provider)
        return;
    if (m_mapShowsAllWayPoints) {
        for (WayPoint *wayPoint : wayPoints) {
            const LocationCoordinate2D coordinate = wayPoint->locationCoordinate();
            if (coordinate.isValid()) {
                provider->flyToCoordinate(coordinate);
                break;
            }
        }
    } else {
        provider->clearWayPointMarkers();
    }
    createWayPointMarkersWithWayPoints(wayPoints, m_mapShowsAllWayPoints, true);
}

// ---- The chosen place ------------------------------------------------------------------------------------

void ZMMapViewController::createPlaceMarker(bool moveToView)
{
    ZMMapProvider *provider = mapProvider();
    if (!provider || !provider->isMapLoaded())
        return;
    ++m_layerBuildCounts.placeMarker;
    provider->clearPlaceMarkers();
    // A waypoint is shown among the waypoint markers; a saved place and a search result that is no
    // saved place get the place marker.
    ManagedObject *object = objectOfPlacemark(m_selectedPlacemark.get());
    auto *place = dynamic_cast<Place *>(object);
    if (place && place->zm_locationCoordinate().isValid())
        provider->createPlaceMarkersWithPlaces({place}, moveToView);
    else if (!object && m_selectedPlacemark && m_selectedPlacemark->zm_locationCoordinate().isValid())
        provider->createPlaceMarkerWithPlacemark(*m_selectedPlacemark, moveToView);
}
