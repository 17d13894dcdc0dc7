// The camera set-up sheet's map: every track segment of the project as a line, a pin where the
// track logs put the reference photo at its corrected time (the photo date picker's value), a
// message line saying why no position was found, and a click on a track that tells when the track
// passed there and offers that time as the photo time.

#include "geotag/ZMCameraSheetViewController.h"

#include "geotag/ZMGeotagSheetSupport.h"
#include "geotag/ZMImageGeocodingSheetViewController.h"
#include "map/ZMPinAnnotationView.h"
#include "map/ZMPolyline.h"
#include "model/Configuration.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "platform/ParallelChunks.h"
#include "platform/PropertyListReader.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "util/VKThreadSafeMapTable.h"
#include "util/ZMCoordinatesFormatter.h"
#include "util/ZMFormatterFactory.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QLocale>
#include <QPushButton>
#include <QLoggingCategory>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>

Q_DECLARE_LOGGING_CATEGORY(lcCameraSheet)

namespace {

const QString kLatitudeKey = QStringLiteral("latitude");
const QString kLongitudeKey = QStringLiteral("longitude");
const QString kTimestampKey = QStringLiteral("timestamp");

QString coordinateText(double latitude, double longitude)
{
    const qint64 unit = UserDefaults::standard()->integerForKey(QStringLiteral("coordinateUnit"));
    return QStringLiteral("%1, %2").arg(zm_latitudeFormatter(unit)->stringForObjectValue(latitude),
                                        zm_longitudeFormatter(unit)->stringForObjectValue(longitude));
}

QString trackPointTitle(const QDateTime &timestamp, const VKTimeZone &zone)
{
    if (!timestamp.isValid())
        return ZMCameraSheetViewController::tr("Point on track");
    const QDateTime local = zone.isValid() ? timestamp.toTimeZone(zone.timeZone()) : timestamp.toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ")
           + local.time().toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

// ---- Lines ------------------------------------------------------------------------------------

namespace {

// A track line's vertices and their times, added point by point into arrays sized once for the
// points to come: a vertex for every point whose "latitude" and "longitude" are numbers of a
// valid coordinate, with the point's "timestamp" (an invalid QDateTime where it has none). A long
// log's line costs its own arrays and nothing beside them while it is built.
class TrackLineVertices
{
public:
    void reserve(qsizetype count)
    {
        m_points.reserve(count);
        m_timestamps.reserve(count);
    }

    void add(const QVariant &latitude, const QVariant &longitude, const QDateTime &timestamp)
    {
        bool latitudeOk = false;
        bool longitudeOk = false;
        const LocationCoordinate2D coordinate{latitude.toDouble(&latitudeOk), longitude.toDouble(&longitudeOk)};
        if (!latitudeOk || !longitudeOk || !coordinate.isValid())
            return;
        m_points.append(MapGeometry::mapPointForCoordinate(coordinate));
        m_timestamps.append(timestamp);
    }

    // The line (nullptr without a vertex); the vertices move into it.
    MapPolylinePtr takeLine()
    {
        if (m_points.isEmpty())
            return nullptr;
        auto line = std::make_shared<ZMPolyline>(std::move(m_points));
        line->setTrackSegmentTimestamps(std::move(m_timestamps));
        return line;
    }

private:
    QList<MapPoint> m_points;
    QList<QDateTime> m_timestamps;
};

// A segment's stored points (a binary property list of point dictionaries) read straight into its
// line: only the three values a vertex needs are kept, one point at a time, so the other values
// the points carry are never decoded into memory.
class StoredTrackLineReader : public PropertyListReader::DictionaryArrayVisitor
{
public:
    void begin(qsizetype count) override { m_vertices.reserve(count); }

    void entry(const QString &key, const QVariant &value) override
    {
        // A key given twice in one point: the later value counts.
        if (key == kLatitudeKey)
            m_latitude = value;
        else if (key == kLongitudeKey)
            m_longitude = value;
        else if (key == kTimestampKey)
            m_timestamp = value;
    }

    void endDictionary() override
    {
        // Times as the decoded points give them: to the millisecond, in UTC.
        const QDateTime *time = m_timestamp.typeId() == QMetaType::QDateTime
            ? static_cast<const QDateTime *>(m_timestamp.constData())
            : nullptr;
        m_vertices.add(m_latitude, m_longitude,
                       time && time->isValid() ? QDateTime::fromMSecsSinceEpoch(time->toMSecsSinceEpoch(), Qt::UTC)
                                               : QDateTime());
        m_latitude.clear();
        m_longitude.clear();
        m_timestamp.clear();
    }

    MapPolylinePtr takeLine() { return m_vertices.takeLine(); }

private:
    TrackLineVertices m_vertices;
    QVariant m_latitude;
    QVariant m_longitude;
    QVariant m_timestamp;
};

} // namespace

ZMCameraSheetViewController::TrackLinePoints ZMCameraSheetViewController::readTrackLinePoints(TrackSegment *segment)
{
    TrackLinePoints points;
    points.decoded = segment->pointsCache();
    if (!points.decoded)
        points.stored = segment->trackPointArray();
    return points;
}

MapPolylinePtr ZMCameraSheetViewController::createTrackLine(const TrackLinePoints &points)
{
    if (points.decoded)
        return createTrackLineWithPoints(*points.decoded);
    if (points.stored.isNull())
        return nullptr;
    if (points.stored.startsWith("bplist00")) {
        StoredTrackLineReader reader;
        QString problem;
        if (PropertyListReader::readBinaryDictionaryArray(points.stored, &reader, &problem)
            == PropertyListReader::DictionaryArrayRead::Read)
            return reader.takeLine();
        // Another shape, or damaged: the general reader reads the one and explains the other.
    }
    Error error;
    const std::optional<ZMTrackPoints> decoded = ZMTrackPoints::fromStoredData(points.stored, &error);
    if (!decoded) {
        qCWarning(lcCameraSheet).noquote() << QStringLiteral("Cannot read the track points: %1").arg(error.description());
        return nullptr;
    }
    return createTrackLineWithPoints(*decoded);
}

MapPolylinePtr ZMCameraSheetViewController::createTrackLineWithPoints(const QVariantList &points)
{
    return createTrackLineWithPoints(ZMTrackPoints::fromList(points));
}

MapPolylinePtr ZMCameraSheetViewController::createTrackLineWithPoints(const ZMTrackPoints &points)
{
    const int latitudes = points.column(kLatitudeKey);
    const int longitudes = points.column(kLongitudeKey);
    if (latitudes < 0 || longitudes < 0)
        return nullptr;
    TrackLineVertices vertices;
    vertices.reserve(points.size());
    for (qsizetype i = 0; i < points.size(); ++i)
        vertices.add(points.value(i, latitudes), points.value(i, longitudes), points.timestamp(i));
    return vertices.takeLine();
}

void ZMCameraSheetViewController::setupMap(QBoxLayout *layout)
{
    m_trackSegmentPolylinesMap = VKThreadSafeMapTable<ManagedObjectNotifier *, MapPolylinePtr>::weakToStrongObjectsMapTable();
    m_mapView = new ZMAppleMapView(this);
    m_mapView->setObjectName(QStringLiteral("mapView"));
    m_mapView->setDelegate(this);
    m_mapView->setAppleDelegate(this);
    m_mapView->setMinimumHeight(180);
    layout->addWidget(m_mapView, 2);

    auto *derived = new QHBoxLayout;
    m_derivedCoordinatesField = new QLabel(this);
    m_derivedCoordinatesField->setObjectName(QStringLiteral("derivedCoordinatesField"));
    m_derivedCoordinatesField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_derivedCoordinatesMessageField = new QLabel(this);
    m_derivedCoordinatesMessageField->setObjectName(QStringLiteral("derivedCoordinatesMessageField"));
    derived->addWidget(m_derivedCoordinatesField);
    derived->addWidget(m_derivedCoordinatesMessageField);
    derived->addStretch(1);
    auto *importButton = new QPushButton(tr("Import Track Logs…"), this);
    connect(importButton, &QPushButton::clicked, this, [this, importButton] { trackImportAction(importButton); });
    derived->addWidget(importButton);
    auto *mapHelp = new QPushButton(QStringLiteral("?"), this);
    mapHelp->setFixedWidth(28);
    connect(mapHelp, &QPushButton::clicked, this, [this, mapHelp] { mapHelpAction(mapHelp); });
    derived->addWidget(mapHelp);
    layout->addLayout(derived);

    m_loadTrackLogsTimer = new QTimer(this);
    m_loadTrackLogsTimer->setSingleShot(true);
    m_loadTrackLogsTimer->setInterval(0);
    connect(m_loadTrackLogsTimer, &QTimer::timeout, this, [this] { loadTrackLogs(); });
    m_photoLocationTimer = new QTimer(this);
    m_photoLocationTimer->setSingleShot(true);
    m_photoLocationTimer->setInterval(kPhotoLocationDelayMilliseconds);
    connect(m_photoLocationTimer, &QTimer::timeout, this, [this] { updatePhotoLocation(); });
}

void ZMCameraSheetViewController::loadTrackSegments()
{
    m_trackSegments.clear();
    ManagedObjectContext *project = ZMGeotagSheetSupport::projectContext(this);
    if (!project)
        return;
    Error error;
    const QList<TrackSegment *> segments = project->fetch<TrackSegment>(
        FetchRequest(TrackSegment::entityName(), {}, {{QStringLiteral("beginDate"), true}}), &error);
    if (error)
        qCWarning(lcCameraSheet).noquote() << QStringLiteral("ERROR fetching TrackSegments: %1").arg(error.description());
    for (TrackSegment *segment : segments)
        m_trackSegments.append(segment->notifier());
}

void ZMCameraSheetViewController::trackSegmentsChanged()
{
    loadTrackSegments();
    loadTrackLogDates();
    scheduleLoadTrackLogs();
    scheduleUpdatePhotoLocation();
    if (!m_disablePhotoTimeZoneGuessing)
        guessPhotoTimeZone();
}

void ZMCameraSheetViewController::loadTrackLogDates()
{
    m_trackLogBeginDate = QDateTime();
    m_trackLogEndDate = QDateTime();
    for (const QPointer<ManagedObjectNotifier> &notifier : std::as_const(m_trackSegments)) {
        auto *segment = notifier ? static_cast<TrackSegment *>(notifier->object()) : nullptr;
        if (!segment || segment->isDeleted())
            continue;
        const QDateTime begin = segment->beginDate();
        const QDateTime end = segment->endDate();
        if (begin.isValid() && (!m_trackLogBeginDate.isValid() || begin < m_trackLogBeginDate))
            m_trackLogBeginDate = begin;
        if (end.isValid() && (!m_trackLogEndDate.isValid() || end > m_trackLogEndDate))
            m_trackLogEndDate = end;
    }
}

void ZMCameraSheetViewController::scheduleLoadTrackLogs()
{
    if (m_loadTrackLogsTimer)
        m_loadTrackLogsTimer->start();
}

void ZMCameraSheetViewController::cancelMapWork()
{
    for (const std::shared_ptr<std::atomic<bool>> &cancelled : std::as_const(m_trackWorkItems))
        cancelled->store(true);
    m_trackWorkItems.clear();
    ++m_trackLoadGeneration;
    m_trackLinesPending = 0;
    if (m_loadTrackLogsTimer)
        m_loadTrackLogsTimer->stop();
    if (m_photoLocationTimer)
        m_photoLocationTimer->stop();
    if (m_mapIsGeocoding)
        setMapIsGeocoding(false);
}

void ZMCameraSheetViewController::loadTrackLogs()
{
    if (!m_mapView || !window() || !window()->isVisible())
        return;
    for (const std::shared_ptr<std::atomic<bool>> &cancelled : std::as_const(m_trackWorkItems))
        cancelled->store(true);
    m_trackWorkItems.clear();
    const quint64 generation = ++m_trackLoadGeneration;

    const bool linesWereShown = !m_trackPolylines.isEmpty();
    MapModel *model = m_mapView->model();
    for (const MapPolylinePtr &line : std::as_const(m_trackPolylines))
        model->removeOverlay(line);
    m_trackPolylines.clear();
    m_zoomToFirstLine = !linesWereShown;
    m_trackLinesPending = 0;

    QPointer<ZMCameraSheetViewController> self(this);
    for (const QPointer<ManagedObjectNotifier> &notifier : std::as_const(m_trackSegments)) {
        auto *segment = notifier ? static_cast<TrackSegment *>(notifier->object()) : nullptr;
        if (!segment || segment->isDeleted())
            continue;
        ++m_trackLinesPending;
        if (MapPolylinePtr cached = m_trackSegmentPolylinesMap->objectForKey(notifier.data())) {
            // Built before: only the overlay comes back (in order, after the builds queued so far).
            QMetaObject::invokeMethod(
                this, [self, generation, notifier, cached] {
                    if (self && notifier)
                        self->addTrackLine(generation, static_cast<TrackSegment *>(notifier->object()), cached);
                },
                Qt::QueuedConnection);
            continue;
        }
        // The points are read here, on the main thread; the line is built on a worker.
        const TrackLinePoints points = readTrackLinePoints(segment);
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        m_trackWorkItems.append(cancelled);
        QPointer<ManagedObjectNotifier> key = notifier;
        // Off Qt's global pool: the line is made on several threads.
        (void)QtConcurrent::run(Parallel::backgroundPool(), [self, generation, key, points, cancelled] {
            if (cancelled->load())
                return;
            MapPolylinePtr line = createTrackLine(points);
            if (cancelled->load())
                return;
            QMetaObject::invokeMethod(
                qApp, [self, generation, key, line, cancelled] {
                    if (!self || cancelled->load())
                        return;
                    self->addTrackLine(generation, key ? static_cast<TrackSegment *>(key->object()) : nullptr, line);
                },
                Qt::QueuedConnection);
        });
    }
}

void ZMCameraSheetViewController::addTrackLine(quint64 generation, TrackSegment *segment, const MapPolylinePtr &line)
{
    if (generation != m_trackLoadGeneration || !m_mapView)
        return;
    if (line && segment) {
        m_trackSegmentPolylinesMap->setObject(line, segment->notifier());
        m_mapView->model()->addOverlay(line, trackLineColor(), kTrackLineWidth);
        m_trackPolylines.append(line);
    }
    if (--m_trackLinesPending > 0 || !m_zoomToFirstLine)
        return;
    m_trackWorkItems.clear();
    m_zoomToFirstLine = false;
    // Only the first load zooms, to the first line (that of the earliest segment, whichever build
    // ended first); later loads keep the region.
    if (m_trackPolylines.isEmpty())
        return;
    MapPolylinePtr first = m_trackPolylines.first();
    for (const QPointer<ManagedObjectNotifier> &notifier : std::as_const(m_trackSegments)) {
        const MapPolylinePtr candidate = notifier ? m_trackSegmentPolylinesMap->objectForKey(notifier.data()) : nullptr;
        if (candidate && m_trackPolylines.contains(candidate)) {
            first = candidate;
            break;
        }
    }
    MapModel *model = m_mapView->model();
    if (const MapModel::Overlay *overlay = model->overlayFor(first)) {
        const QMarginsF padding(10, 10, 10, 10);
        model->setVisibleMapRect(model->mapRectThatFits(overlay->boundingMapRect, padding));
    }
}

// ---- Photo position ---------------------------------------------------------------------------

void ZMCameraSheetViewController::scheduleUpdatePhotoLocation()
{
    if (!m_photoLocationTimer || !m_photoDatePicker)
        return;
    if (!photoDate().isValid()) {
        m_photoLocationTimer->stop();
        setMapIsGeocoding(false);
        return;
    }
    setMapIsGeocoding(true);
    m_photoLocationTimer->start(); // a later change within the delay restarts it
}

void ZMCameraSheetViewController::updatePhotoLocation()
{
    const QDateTime date = photoDate();
    ManagedObjectContext *project = ZMGeotagSheetSupport::projectContext(this);
    if (!date.isValid() || !project) {
        setMapIsGeocoding(false);
        return;
    }
    ++m_photoLocationLookups;
    const QStringList keys{kLatitudeKey, kLongitudeKey};
    Error error;
    std::optional<QVariantMap> values =
        ZMImageGeocodingSheetViewController::trackLocationValuesWithKeys(keys, date, project, &error);
    if (error)
        qCWarning(lcCameraSheet).noquote() << QStringLiteral("trackLocationValuesWithKeys error: %1").arg(error.description());
    LocationCoordinate2D found = kLocationCoordinate2DInvalid;
    if (values && values->value(kLatitudeKey).isValid() && values->value(kLongitudeKey).isValid())
        found = {values->value(kLatitudeKey).toDouble(), values->value(kLongitudeKey).toDouble()};
    if (!found.isValid()) {
        Configuration *configuration = Configuration::configurationInContext(project);
        if (configuration && configuration->waypointGeocodingValue()) {
            Error wayPointError;
            WayPoint *wayPoint = ZMImageGeocodingSheetViewController::wayPointForTimestamp(date, project, &wayPointError);
            if (wayPointError)
                qCWarning(lcCameraSheet).noquote()
                    << QStringLiteral("wayPointForTimestamp error: %1").arg(wayPointError.description());
            if (wayPoint)
                found = wayPoint->locationCoordinate();
        }
    }
    setLocation(found.isValid() ? found : kLocationCoordinate2DInvalid);
    setMapIsGeocoding(false);
}

void ZMCameraSheetViewController::setMapIsGeocoding(bool geocoding)
{
    m_mapIsGeocoding = geocoding;
    updateDerivedValueDisplay();
}

void ZMCameraSheetViewController::setLocation(const LocationCoordinate2D &location)
{
    m_location = location;
    updateDerivedValueDisplay();
    if (!m_mapView)
        return;
    MapModel *model = m_mapView->model();
    if (!location.isValid()) {
        if (m_annotation)
            m_mapView->removeAnnotation(m_annotation);
        m_annotation.reset();
        return;
    }
    if (m_annotation) {
        m_mapView->removeAnnotation(m_annotation);
        m_annotation->setCoordinate(location);
    } else {
        m_annotation = std::make_shared<ZMPinAnnotation>(location);
        m_annotation->setDefaultPinTintColor(QColor(255, 59, 48)); // system red
        m_annotation->setDisplayPriority(750);
        m_annotation->setClusteringIdentifier(QStringLiteral("photo"));
        m_annotation->setCanShowCallout(false);
        m_annotation->setDraggable(false);
    }
    model->addAnnotation(m_annotation);
    const MapPoint pin = MapGeometry::mapPointForCoordinate(location);
    const MapRect around{pin.x - 0.005, pin.y - 0.005, 0.01, 0.01};
    const MapRect visible = model->visibleMapRect();
    const MapPoint copy = MapGeometry::nearestWorldCopy(pin, {visible.midX(), visible.midY()});
    if (!visible.contains(copy) || !visible.contains({copy.x + around.width, copy.y + around.height}))
        model->showAnnotations({m_annotation}, false);
}

void ZMCameraSheetViewController::updateDerivedValueDisplay()
{
    if (!m_derivedCoordinatesField || !m_derivedCoordinatesMessageField)
        return;
    auto show = [this](const QString &coordinates, const QString &message, bool messageShown) {
        m_derivedCoordinatesField->setText(coordinates);
        m_derivedCoordinatesField->setVisible(!coordinates.isEmpty());
        m_derivedCoordinatesMessageField->setText(message);
        m_derivedCoordinatesMessageField->setVisible(messageShown);
    };
    if (m_mapIsGeocoding)
        return show({}, {}, false);
    if (m_location.isValid())
        return show(coordinateText(m_location.latitude, m_location.longitude), {}, false);
    bool anySegment = false;
    bool inside = false;
    const QDateTime date = m_photoDatePicker ? photoDate() : QDateTime();
    for (const QPointer<ManagedObjectNotifier> &notifier : std::as_const(m_trackSegments)) {
        auto *segment = notifier ? static_cast<TrackSegment *>(notifier->object()) : nullptr;
        if (!segment || segment->isDeleted())
            continue;
        anySegment = true;
        if (date.isValid() && segment->beginDate().isValid() && segment->endDate().isValid()
            && segment->beginDate() < date && date < segment->endDate())
            inside = true;
    }
    if (!anySegment)
        return show({}, tr("No usable track logs"), true);
    if (!date.isValid())
        return show({}, {}, true);
    if (m_trackLogBeginDate.isValid() && date < m_trackLogBeginDate)
        return show({}, tr("The photo was taken before track logs begin"), true);
    if (m_trackLogEndDate.isValid() && date > m_trackLogEndDate)
        return show({}, tr("The photo was taken after track logs end"), true);
    if (!inside)
        return show({}, tr("The photo was taken between track log recordings"), true);
    show({}, {}, true);
}

// ---- Pins and clicks --------------------------------------------------------------------------

MapAnnotationView *ZMCameraSheetViewController::viewForAnnotation(MapView *mapView, const MapAnnotationPtr &annotation)
{
    auto pin = std::dynamic_pointer_cast<ZMPinAnnotation>(annotation);
    if (!pin)
        return nullptr;
    const QString identifier =
        pin->clusteringIdentifier().isEmpty() ? QStringLiteral("pin") : pin->clusteringIdentifier();
    auto *view = dynamic_cast<ZMPinAnnotationView *>(mapView->dequeueReusableAnnotationView(identifier));
    if (view) {
        view->setAnnotation(annotation);
    } else {
        view = new ZMPinAnnotationView(annotation, identifier);
        view->setDisplayPriority(pin->displayPriority());
        view->setDraggable(pin->isDraggable());
        view->setCanShowCallout(pin->canShowCallout());
    }
    view->setPinTintColor(pin->defaultPinTintColor());
    return view;
}

void ZMCameraSheetViewController::didSelectAnnotationView(MapView *, MapAnnotationView *view)
{
    auto pin = std::dynamic_pointer_cast<ZMPinAnnotation>(view->annotation());
    if (!pin)
        return;
    view->setLeftCalloutAccessoryView(nullptr);
    view->setRightCalloutAccessoryView(nullptr);
    view->setDetailCalloutAccessoryView(nullptr);
    if (pin != m_trackPointAnnotation)
        return;
    // The callout's camera button takes the point's time as the photo time.
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("trackPointCalloutCameraButton"));
    button->setText(tr("Use as Photo Time"));
    button->setToolTip(tr("Set the photo time to the time of this track point"));
    std::weak_ptr<ZMPinAnnotation> weakPin = pin;
    QPointer<ZMCameraSheetViewController> self(this);
    connect(button, &QToolButton::clicked, this, [self, weakPin] {
        if (self)
            self->matchPhotoDateToTrackTimestamp(weakPin.lock());
    });
    view->setRightCalloutAccessoryView(button);
}

std::optional<ZMCameraSheetViewController::TrackPointHit>
ZMCameraSheetViewController::trackPointHit(const MapModel &model, const QList<MapPolylinePtr> &lines,
                                           const QPointF &viewPoint)
{
    const QList<MapPolylinePtr> nearLines = model.overlaysAtViewPoint(viewPoint, kTrackClickReach);
    if (nearLines.isEmpty())
        return std::nullopt;
    const MapRect visible = model.visibleMapRect();
    const MapPoint click = model.mapPointForViewPoint(viewPoint);
    std::optional<TrackPointHit> best;
    double bestDistance = std::numeric_limits<double>::max();
    for (const MapPolylinePtr &line : lines) {
        if (!nearLines.contains(line))
            continue;
        const MapModel::Overlay *overlay = model.overlayFor(line);
        if (!overlay)
            continue;
        const MapPoint near = MapGeometry::nearestWorldCopy(click, {overlay->boundingMapRect.midX(), 0});
        const MapPoint visibleCopy = MapGeometry::nearestWorldCopy(near, {visible.midX(), visible.midY()});
        if (!overlay->boundingMapRect.offsetBy(visibleCopy.x - near.x, 0).intersects(visible))
            continue;
        MapPoint closest;
        double distance = 0;
        QDateTime timestamp;
        // The line's own vertices lie in the first world.
        const MapPoint target = MapGeometry::nearestWorldCopy(click, {MapGeometry::kWorldSize / 2, 0});
        if (!line->closestPoint(&closest, target, &distance, &timestamp) || !(distance < bestDistance))
            continue;
        bestDistance = distance;
        best = TrackPointHit{line, closest, timestamp};
    }
    return best;
}

void ZMCameraSheetViewController::handleMapClick(const QPointF &windowPoint)
{
    if (!m_mapView || m_trackPolylines.isEmpty())
        return;
    const QPointF viewPoint = m_mapView->mapFrom(m_mapView->window(), windowPoint);
    MapModel *model = m_mapView->model();
    const std::optional<TrackPointHit> hit = trackPointHit(*model, m_trackPolylines, viewPoint);
    if (!hit || !hit->timestamp.isValid())
        return;
    closeCallouts();
    removeTrackPointAnnotation();
    const LocationCoordinate2D clicked = model->coordinateForViewPoint(viewPoint);
    const LocationCoordinate2D nearest = MapGeometry::coordinateForMapPoint(hit->point);
    auto pin = std::make_shared<ZMPinAnnotation>(clicked);
    pin->setDefaultPinTintColor(QColor(175, 82, 222)); // purple
    pin->setDisplayPriority(250);
    pin->setClusteringIdentifier(QStringLiteral("Tracks"));
    pin->setCanShowCallout(true);
    pin->setDraggable(false);
    pin->setReferenceValue(hit->timestamp);
    pin->setTimestamp(hit->timestamp);
    pin->setTitle(trackPointTitle(hit->timestamp, m_photoTimeZone));
    const qint64 unit = UserDefaults::standard()->integerForKey(QStringLiteral("coordinateUnit"));
    pin->setSubtitle(QStringLiteral("%1\n%2").arg(zm_latitudeFormatter(unit)->stringForObjectValue(nearest.latitude),
                                                  zm_longitudeFormatter(unit)->stringForObjectValue(nearest.longitude)));
    model->addAnnotation(pin);
    m_trackPointAnnotation = pin;

    QPointer<ZMCameraSheetViewController> self(this);
    std::weak_ptr<ZMPinAnnotation> weakPin = pin;
    QTimer::singleShot(200, this, [self, weakPin] {
        ZMPinAnnotationPtr shown = weakPin.lock();
        if (!self || !self->m_mapView || !shown || shown != self->m_trackPointAnnotation)
            return;
        self->m_mapView->selectAnnotation(shown, false);
        MapModel *model = self->m_mapView->model();
        const MapRect inner = model->visibleMapRect().insetBy(2.0, 5.0);
        if (!model->annotationsInMapRect(inner).contains(shown))
            model->showAnnotations({shown}, true);
    });
}

void ZMCameraSheetViewController::matchPhotoDateToTrackTimestamp(const ZMPinAnnotationPtr &pin)
{
    if (!pin || !pin->timestamp().isValid() || !m_photoDatePicker)
        return;
    setPhotoDate(pin->timestamp());
    updateCameraTimeAndTimeZoneFromPhotoTime();
}

void ZMCameraSheetViewController::closeCallouts()
{
    if (!m_mapView)
        return;
    const QList<MapAnnotationPtr> selected = m_mapView->model()->selectedAnnotations();
    for (const MapAnnotationPtr &annotation : selected)
        m_mapView->deselectAnnotation(annotation, false);
}

void ZMCameraSheetViewController::removeTrackPointAnnotation()
{
    if (m_trackPointAnnotation && m_mapView)
        m_mapView->removeAnnotation(m_trackPointAnnotation);
    m_trackPointAnnotation.reset();
}
