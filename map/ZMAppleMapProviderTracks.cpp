// The provider's track lines: one reused line per segment, bounding boxes across the 180th
// meridian, fitting new lines into view, and the click hit-test with its track-point pin. Long
// segments (a logger's day, a project's many logs) have their lines made on other threads from
// the points the segments hold; the map shows them, and moves to them, when they are there.
#include "map/ZMAppleMapProviderViewController.h"

#include "map/MapModel.h"
#include "map/ZMPolyline.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "platform/ParallelChunks.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObject.h"
#include "util/Formatter.h"
#include "util/ZMAngles.h"
#include "util/ZMCoordinatesFormatter.h"
#include "util/ZMDateFormatter.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

const QColor kTrackLineColor = QColor::fromRgbF(1.0f, 0.22745f, 0.18824f, 0.8f);
constexpr double kTrackLineWidth = 3.0;

// The shortest arc that covers every longitude (the widest gap between neighbours left out).
std::pair<double, double> shortestArc(QList<double> &&longitudes)
{
    // Longitudes within less than half the world: the gap around the back (over 180 degrees) is
    // wider than all gaps between them together, so the arc runs from the least to the greatest
    // (what the sort below finds, without sorting a long track's points).
    const auto [least, greatest] = std::minmax_element(longitudes.cbegin(), longitudes.cend());
    if (*greatest - *least < 180)
        return {*least, *greatest - *least};
    std::sort(longitudes.begin(), longitudes.end());
    double west = longitudes.first();
    double length = longitudes.last() - longitudes.first();
    double widestGap = 360 - length;
    for (qsizetype i = 1; i < longitudes.size(); ++i) {
        const double gap = longitudes[i] - longitudes[i - 1];
        if (gap > widestGap) {
            widestGap = gap;
            west = longitudes[i];
            length = 360 - gap;
        }
    }
    return {west, length};
}

// The extremes of some coordinates: latitudes, and normalised longitudes (of `taken` coordinates).
struct Extremes
{
    double south = 90, north = -90;
    double least = 0, greatest = 0;
    qsizetype taken = 0;

    // These followed by `later` (as if taken one after another).
    void follow(const Extremes &later)
    {
        if (later.taken == 0)
            return;
        least = taken ? std::min(least, later.least) : later.least;
        greatest = taken ? std::max(greatest, later.greatest) : later.greatest;
        taken += later.taken;
        south = std::min(south, later.south);
        north = std::max(north, later.north);
    }
};

// The box of the coordinates `coordinateAt` gives for 0..count-1 (nothing for one to leave out):
// the shortest arc over their longitudes (west > east across 180). `box` is left alone without
// coordinates. Many coordinates are looked over in slices on up to `workers` threads.
template <class CoordinateAt>
void boxOfCoordinates(qsizetype count, CoordinateAt coordinateAt, MapBounds &box, size_t workers = 1)
{
    // The extremes first: the longitudes are gathered only when they span half the world or more.
    constexpr qsizetype kSlice = 65536;
    const size_t slices = size_t((count + kSlice - 1) / kSlice);
    std::vector<Extremes> sliceExtremes(slices);
    Parallel::forEachChunk(slices, count >= 2 * kSlice ? workers : 1, [&](size_t s) {
        Extremes e; // gathered here, not in `sliceExtremes`, which the threads share
        const qsizetype end = std::min(count, qsizetype(s + 1) * kSlice);
        for (qsizetype i = qsizetype(s) * kSlice; i < end; ++i) {
            const std::optional<LocationCoordinate2D> coordinate = coordinateAt(i);
            if (!coordinate)
                continue;
            const double longitude = ZMAngles::normalizeLongitude(coordinate->longitude);
            e.least = e.taken ? std::min(e.least, longitude) : longitude;
            e.greatest = e.taken ? std::max(e.greatest, longitude) : longitude;
            ++e.taken;
            e.south = std::min(e.south, coordinate->latitude);
            e.north = std::max(e.north, coordinate->latitude);
        }
        sliceExtremes[s] = e;
    });
    Extremes all;
    for (const Extremes &e : sliceExtremes)
        all.follow(e);
    if (all.taken == 0)
        return;
    QList<double> longitudes;
    if (all.greatest - all.least < 180) {
        longitudes = {all.least, all.greatest};
    } else {
        longitudes.reserve(all.taken);
        for (qsizetype i = 0; i < count; ++i)
            if (const std::optional<LocationCoordinate2D> coordinate = coordinateAt(i))
                longitudes.append(ZMAngles::normalizeLongitude(coordinate->longitude));
    }
    const auto [west, length] = shortestArc(std::move(longitudes));
    box.south = all.south;
    box.west = west;
    box.north = all.north;
    box.east = ZMAngles::normalizeLongitude(west + length);
    if (length > 0 && box.east == -180)
        box.east = 180;
}

ManagedObject *trackLogOf(const ZMPolyline &line)
{
    const auto notifier = line.reference().value<QPointer<QObject>>();
    auto *objectNotifier = qobject_cast<ManagedObjectNotifier *>(notifier.data());
    return objectNotifier ? objectNotifier->object() : nullptr;
}

// Segments with more points than this together have their lines made away from the main thread
// (a segment's points not decoded yet are reckoned from their stored size).
constexpr qsizetype kBackgroundTrackPoints = 20000;
constexpr qsizetype kStoredBytesPerPoint = 48;

// One segment's line made away from the main thread: its points (decoded there when the segment
// has not decoded them yet), the line, its box and its vertices.
struct TrackLineBuild
{
    QByteArray stored;
    std::optional<ZMTrackPoints> points;
    bool decoded = false;
    MapPolylinePtr line;
    MapBounds box;
    MapModel::Overlay overlay;
};

// Threads a long line is made on.
size_t lineWorkers() { return size_t(std::clamp(QThread::idealThreadCount(), 1, 8)); }

// The line of a segment's points, with the box of its coordinates; a long one looked over on up
// to `workers` threads.
MapPolylinePtr trackLineOf(const ZMTrackPoints &points, MapBounds *box, ManagedObject *reference, size_t workers)
{
    if (points.isEmpty())
        return {};
    auto line = std::make_shared<ZMPolyline>(ZMPolyline::trackLine(points, workers));
    if (reference)
        line->setReference(QVariant::fromValue(QPointer<QObject>(reference->notifier())));
    if (box) {
        boxOfCoordinates(
            line->pointCount(), [&](qsizetype i) { return std::optional(line->coordinateAt(i)); }, *box, workers);
        line->setCoordinateBox(*box);
    }
    return line;
}

void makeTrackLine(TrackLineBuild &build, bool parallel)
{
    if (!build.points) {
        Error error;
        build.points = ZMTrackPoints::fromStoredData(build.stored, &error);
        if (!build.points) {
            qWarning().noquote() << QStringLiteral("Error: %1").arg(error.description());
            return;
        }
        build.decoded = true;
    }
    build.line = trackLineOf(*build.points, &build.box, nullptr, parallel ? lineWorkers() : 1);
    if (!build.line)
        return;
    build.overlay = MapModel::makeOverlay(build.line, kTrackLineColor, kTrackLineWidth, parallel);
}

// The box of a line from its vertices (a line whose maker kept no box).
MapBounds boxOfLine(const ZMPolyline &line)
{
    if (const std::optional<MapBounds> box = line.coordinateBox())
        return *box;
    MapBounds box;
    boxOfCoordinates(
        line.pointCount(),
        [&](qsizetype i) -> std::optional<LocationCoordinate2D> {
            const LocationCoordinate2D c = MapGeometry::coordinateForMapPoint(line.pointAt(i));
            return c.isValid() ? std::optional(c) : std::nullopt;
        },
        box);
    return box;
}

} // namespace

// ---- Lines -------------------------------------------------------------------------------------------------

QList<MapPolylinePtr> ZMAppleMapProviderViewController::createTrackLineWithPoints(const QVariantList &points, MapBounds *box,
                                                                                  ManagedObject *reference)
{
    return createTrackLineWithPoints(ZMTrackPoints::fromList(points), box, reference);
}

QList<MapPolylinePtr> ZMAppleMapProviderViewController::createTrackLineWithPoints(const ZMTrackPoints &points, MapBounds *box,
                                                                                  ManagedObject *reference)
{
    if (MapPolylinePtr line = trackLineOf(points, box, reference, 1))
        return {line};
    return {};
}

void ZMAppleMapProviderViewController::clearTrackLines()
{
    if (m_mapView)
        for (const MapPolylinePtr &line : std::as_const(m_trackPolylines))
            m_mapView->model()->removeOverlay(line);
    m_trackPolylines.clear();
    // Lines still being made are not shown when they arrive.
    m_requestedTrackSegments.clear();
    m_requestedTrackLinesFit = false;
}

void ZMAppleMapProviderViewController::createTrackLineWithSegments(const QList<TrackSegment *> &segments, bool moveToView)
{
    loadViewIfNeeded();
    m_requestedTrackSegments.clear();
    bool awaitedForFit = false;
    for (TrackSegment *segment : segments) {
        if (!segment)
            continue;
        m_requestedTrackSegments.append(QPointer<ManagedObjectNotifier>(segment->notifier()));
        awaitedForFit = awaitedForFit
            || (m_trackLinesAwaitedForFit.contains(segment->notifier()) && m_trackLinesBeingMade.contains(segment->notifier()));
    }
    m_trackLinesAwaitedForFit.clear();
    m_requestedTrackLinesFit = moveToView || awaitedForFit;
    m_requestedTrackLinesBox = MapBounds();
    showRequestedTrackLines(true);
}

void ZMAppleMapProviderViewController::showRequestedTrackLines(bool countShown)
{
    if (!m_mapView)
        return;
    QList<MapPolylinePtr> made;
    QList<TrackSegment *> toMake;
    qsizetype pointsToMake = 0;
    bool waiting = false;
    for (const QPointer<ManagedObjectNotifier> &key : std::as_const(m_requestedTrackSegments)) {
        auto *segment = key ? dynamic_cast<TrackSegment *>(key->object()) : nullptr;
        if (!segment)
            continue;
        if (m_trackLinesBeingMade.contains(key)) {
            waiting = true;
            continue;
        }
        const QList<MapPolylinePtr> lines = m_trackSegmentPolylinesMap->objectForKey(key);
        if (lines.isEmpty() && !m_trackSegmentPolylinesMap->keyEnumerator().contains(key)) {
            toMake.append(segment);
            if (const std::optional<ZMTrackPoints> points = segment->pointsCache())
                pointsToMake += points->size();
            else
                pointsToMake += segment->trackPointArray().size() / kStoredBytesPerPoint;
            continue;
        }
        for (const MapPolylinePtr &line : lines) {
            const bool shown = m_trackPolylines.contains(line) || made.contains(line);
            if (shown && !countShown)
                continue;
            if (m_requestedTrackLinesFit) {
                const MapBounds box = boxOfLine(*line);
                if (!box.isZero())
                    m_requestedTrackLinesBox = m_requestedTrackLinesBox.united(box);
            }
            if (!shown)
                made.append(line);
        }
    }
    if (pointsToMake >= kBackgroundTrackPoints) {
        makeTrackLinesInBackground(toMake);
        waiting = true;
    } else {
        for (TrackSegment *segment : std::as_const(toMake)) {
            MapBounds box;
            const QList<MapPolylinePtr> lines = createTrackLineWithPoints(segment->trackPoints(), &box, segment->track());
            if (m_requestedTrackLinesFit && !box.isZero())
                m_requestedTrackLinesBox = m_requestedTrackLinesBox.united(box);
            m_trackSegmentPolylinesMap->setObject(lines, segment->notifier());
            made.append(lines);
        }
    }
    m_trackPolylines.append(made);
    m_mapView->model()->addOverlays(made, kTrackLineColor, kTrackLineWidth);
    // The map is fitted once every line asked for is there.
    if (waiting && m_requestedTrackLinesFit)
        for (const QPointer<ManagedObjectNotifier> &key : std::as_const(m_requestedTrackSegments))
            if (key && m_trackLinesBeingMade.contains(key))
                m_trackLinesAwaitedForFit.insert(key);
    if (waiting || !m_requestedTrackLinesFit)
        return;
    m_requestedTrackLinesFit = false;
    fitTrackLines(m_requestedTrackLinesBox);
}

void ZMAppleMapProviderViewController::makeTrackLinesInBackground(const QList<TrackSegment *> &segments)
{
    const quint64 buildId = ++m_trackLineBuilds;
    const quint64 epoch = m_trackLineEpoch;
    std::vector<TrackLineBuild> builds;
    QList<QPointer<ManagedObjectNotifier>> keys;
    QList<QPointer<ManagedObjectNotifier>> tracks;
    builds.reserve(size_t(segments.size()));
    for (TrackSegment *segment : segments) {
        TrackLineBuild &build = builds.emplace_back();
        // The segment's own points, shared; only points never decoded are decoded there.
        build.points = segment->pointsCache();
        if (!build.points)
            build.stored = segment->trackPointArray();
        keys.append(QPointer<ManagedObjectNotifier>(segment->notifier()));
        ManagedObject *track = segment->track();
        tracks.append(QPointer<ManagedObjectNotifier>(track ? track->notifier() : nullptr));
        m_trackLinesBeingMade.insert(segment->notifier(), buildId);
    }
    auto *watcher = new QFutureWatcher<std::vector<TrackLineBuild>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, keys, tracks, buildId, epoch] {
        watcher->deleteLater();
        std::vector<TrackLineBuild> built = watcher->future().takeResult();
        m_trackLinesBeingMade.removeIf([buildId](const auto &entry) { return entry.value() == buildId; });
        if (epoch != m_trackLineEpoch || !m_mapView)
            return;
        QList<MapModel::Overlay> overlays;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            // A segment deleted meanwhile (its log removed) gets no line.
            auto *segment = keys[i] ? dynamic_cast<TrackSegment *>(keys[i]->object()) : nullptr;
            if (!segment || segment->isDeleted())
                continue;
            TrackLineBuild &build = built[size_t(i)];
            if (build.decoded && !segment->pointsCache() && segment->trackPointArray().constData() == build.stored.constData())
                segment->setPointsCache(build.points);
            QList<MapPolylinePtr> lines;
            if (build.line) {
                if (tracks[i])
                    build.line->setReference(QVariant::fromValue(QPointer<QObject>(tracks[i].data())));
                lines.append(build.line);
                overlays.append(std::move(build.overlay));
            }
            m_trackSegmentPolylinesMap->setObject(lines, keys[i].data());
        }
        m_mapView->model()->keepOverlays(overlays);
        showRequestedTrackLines(false);
    });
    watcher->setFuture(QtConcurrent::run(Parallel::backgroundPool(), [builds = std::move(builds)]() mutable {
        // Several segments side by side; a single long one projected on several threads (so not
        // on Qt's global pool, whose threads use no helpers).
        const bool parallel = builds.size() == 1;
        Parallel::forEachChunk(builds.size(), lineWorkers(), [&](size_t i) { makeTrackLine(builds[i], parallel); });
        return std::move(builds);
    }));
}

void ZMAppleMapProviderViewController::fitTrackLines(const MapBounds &running)
{
    if (running.isZero() || !m_mapView)
        return;
    const LocationCoordinate2D a{running.south, running.west};
    const LocationCoordinate2D c{running.north, running.east};
    if (!a.isValid() || !c.isValid())
        return;
    MapModel *model = m_mapView->model();
    MapPoint southWest = MapGeometry::mapPointForCoordinate(a);
    MapPoint northEast = MapGeometry::mapPointForCoordinate(c);
    // A box across 180 degrees has its east edge one world on.
    if (running.east < running.west || (running.west == -180 && running.east == 180 && northEast.x <= southWest.x))
        northEast.x += MapGeometry::kWorldSize;
    const MapRect visible = model->visibleMapRect();
    const bool inside = MapGeometry::mapRectContainsPointWrapped(visible, southWest)
        && MapGeometry::mapRectContainsPointWrapped(visible, northEast)
        && (northEast.x - southWest.x) <= visible.width;
    const double across = MapGeometry::metersBetweenMapPoints({visible.x, visible.y}, {visible.maxX(), visible.maxY()});
    if (!inside || across > kFitLimitMeters)
        model->setVisibleMapRect(MapRect::fromPoints(southWest, northEast), {}, false);
}

// ---- Click hit-test --------------------------------------------------------------------------------------------

void ZMAppleMapProviderViewController::removeTrackPointAnnotation()
{
    if (auto pin = m_trackPointAnnotation.lock(); pin && m_mapView)
        m_mapView->removeAnnotation(pin);
    m_trackPointAnnotation.reset();
}

void ZMAppleMapProviderViewController::handleMapClick(const QPointF &windowPoint)
{
    if (m_trackPolylines.isEmpty() || !m_mapView)
        return;
    MapModel *model = m_mapView->model();
    const QPointF q = m_mapView->mapFrom(m_mapView->window(), windowPoint.toPoint()) + (windowPoint - windowPoint.toPoint());
    const MapPoint k = model->mapPointForViewPoint(q);
    // A 6-point stroke: a click counts within 3 points of the line.
    const double tolerance = model->mapPointsPerViewPoint() * kHitStrokeWidth / 2;
    const MapRect clickRect = model->mapRectForViewRect(QRectF(q.x() - 1.5, q.y() - 1.5, 3, 3));
    const MapRect visible = model->visibleMapRect();

    double bestDistance = std::numeric_limits<double>::max();
    MapPolylinePtr bestLine;
    MapPoint bestPoint;
    QDateTime bestDate;
    for (const MapPolylinePtr &line : std::as_const(m_trackPolylines)) {
        const MapModel::Overlay *overlay = model->overlayFor(line);
        if (!overlay || overlay->points.empty())
            continue;
        const MapPoint here = MapGeometry::nearestWorldCopy(k, {overlay->boundingMapRect.midX(), overlay->boundingMapRect.midY()});
        const MapRect reach = overlay->boundingMapRect.insetBy(-tolerance, -tolerance);
        const MapRect click = clickRect.offsetBy(here.x - k.x, 0);
        if (!MapGeometry::mapRectContainsPointWrapped(visible, here) || !reach.intersects(click))
            continue;
        MapPoint point;
        double distance = 0;
        QDateTime date;
        // Only a timed point within reach of the click counts.
        if (line->closestPoint(&point, here, &distance, &date) && distance <= tolerance && distance < bestDistance) {
            bestDistance = distance;
            bestLine = line;
            bestPoint = point;
            bestDate = date;
        }
    }
    if (!bestLine || !bestDate.isValid())
        return;
    closeCallouts();
    removeTrackPointAnnotation();
    QString title;
    if (delegate())
        if (const ZMDateFormatter *formatter = delegate()->dateFormatter())
            title = formatter->stringFromDate(bestDate);
    if (title.isEmpty())
        title = zm_localizedString("Point on track");
    const LocationCoordinate2D coordinate = MapGeometry::coordinateForMapPoint(bestPoint);
    const qint64 unit = UserDefaults::standard()->integerForKey(QStringLiteral("coordinateUnit"));
    const ZMCoordinatesFormatter latitudeFormatter(VKCoordinatesFormatter::Latitude, unit);
    const ZMCoordinatesFormatter longitudeFormatter(VKCoordinatesFormatter::Longitude, unit);
    auto pin = std::make_shared<ZMPinAnnotation>(coordinate);
    pin->setDefaultPinTintColor(systemGray());
    pin->setDisplayPriority(750);
    pin->setCanShowCallout(true);
    pin->setClusteringIdentifier(QStringLiteral("Tracks"));
    pin->setDraggable(false);
    pin->setReferenceValue(bestDate);
    pin->setTimestamp(bestDate);
    pin->setTitle(title);
    pin->setSubtitle(QStringLiteral("%1\n%2").arg(latitudeFormatter.stringForObjectValue(coordinate.latitude),
                                                   longitudeFormatter.stringForObjectValue(coordinate.longitude)));
    model->addAnnotation(pin);
    m_trackPointAnnotation = pin;
    if (ManagedObject *trackLog = trackLogOf(*bestLine); trackLog && delegate())
        if (auto *log = dynamic_cast<TrackLog *>(trackLog))
            delegate()->didSelectTrackLog(this, log);
    QPointer<ZMAppleMapProviderViewController> self(this);
    std::weak_ptr<ZMPinAnnotation> weakPin = pin;
    QTimer::singleShot(100, this, [self, weakPin] {
        if (auto shown = weakPin.lock(); self && shown && self->m_mapView)
            self->m_mapView->selectAnnotation(shown, true);
    });
}
