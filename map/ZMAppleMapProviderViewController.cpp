// The provider's set-up, region and bounds, map types, geocoding target, callouts and drops.
// Markers are in ZMAppleMapProviderMarkers.cpp, track lines in ZMAppleMapProviderTracks.cpp.
#include "map/ZMAppleMapProviderViewController.h"

#include "imaging/ZMImageFiles.h"
#include "map/MapBaseLayer.h"
#include "map/MapBounds.h"
#include "map/MapTileLoader.h"
#include "map/ZMMapViewController.h"
#include "map/ZMOffscreenAnnotationHintController.h"
#include "map/ZMPinAnnotationView.h"
#include "map/ZMZoomLevel.h"
#include "model/Image.h"
#include "model/Place.h"
#include "model/WayPoint.h"
#include "model/ZMPlacemark.h"
#include "platform/ParallelChunks.h"
#include "platform/UserDefaults.h"
#include "util/Formatter.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <numbers>

namespace {

// Half the circumference in metres spread over the 180 degrees from pole to pole. With a radius
// near 6,378,000 it comes to about 111,300 metres per degree. It holds for latitude only;
// flyToPlacemark corrects longitude by the cosine.
constexpr double kMetersPerDegreeLatitude = std::numbers::pi * MapGeometry::kEarthRadius / 180.0;

QIcon targetIcon()
{
    return QIcon(QStringLiteral(":/map/target.svg"));
}

} // namespace

// No map view exists yet after construction: m_mapView is made in loadView. This is why the
// methods below that can run earlier test it first.
ZMAppleMapProviderViewController::ZMAppleMapProviderViewController(QWidget *parent)
    : ZMMapProviderViewController(parent)
    , m_placeAnnotationsMap(Table::weakToStrongObjectsMapTable())
    , m_movablePlaceAnnotationsMap(Table::weakToStrongObjectsMapTable())
    , m_wayPointAnnotationsMap(Table::weakToStrongObjectsMapTable())
    , m_trackSegmentPolylinesMap(
          VKThreadSafeMapTable<ManagedObjectNotifier *, QList<MapPolylinePtr>>::weakToStrongObjectsMapTable())
{
    setDisableReuse(true);
    // Single-shot and restarted by each region change while clustering is on, so the check runs
    // once, after the map has been still for the whole interval.
    m_clusterCheck = new QTimer(this);
    m_clusterCheck->setSingleShot(true);
    m_clusterCheck->setInterval(kClusterCheckMilliseconds);
    connect(m_clusterCheck, &QTimer::timeout, this, &ZMAppleMapProviderViewController::checkNumberOfVisibleAnnotationsIsBelowThreshold);
    // An interval of zero fires on the next pass of the event loop, and single-shot means one
    // batch per start. Input and painting get their turn between batches.
    m_imageMarkerBatchTimer = new QTimer(this);
    m_imageMarkerBatchTimer->setSingleShot(true);
    m_imageMarkerBatchTimer->setInterval(0);
    connect(m_imageMarkerBatchTimer, &QTimer::timeout, this, &ZMAppleMapProviderViewController::makeImageMarkerBatch);
}

ZMAppleMapProviderViewController::~ZMAppleMapProviderViewController()
{
    // The hint controller was given m_mapView, a child widget that the base class destructor
    // deletes. Releasing it here lets it go while that widget still exists.
    m_hints.reset();
}

// ---- Class ---------------------------------------------------------------------------------------------

QString ZMAppleMapProviderViewController::displayName()
{
    return zm_localizedString("Map");
}

// Types 2 and 3 draw from the satellite tiles, so they need a usable address template in the user
// defaults. It is read on every call, so a changed setting counts from the next one. Every other
// number gives true, while applyMapType acts only on 1 to 3.
bool ZMAppleMapProviderViewController::mapTypeSupported(uint mapType)
{
    if (mapType == 2 || mapType == 3)
        return MapTileLoader::isUsableTemplate(UserDefaults::standard()->stringForKey(MapTileLoader::SatelliteURLTemplateKey));
    return true;
}

ZMMapProviderClass ZMAppleMapProviderViewController::providerClass()
{
    return ZMMapProviderClass::of<ZMAppleMapProviderViewController>();
}

void ZMAppleMapProviderViewController::registerProviderClass()
{
    ZMMapViewController::registerProvider(providerClass());
    // Every project window shows this map: its base layer is read in the background from
    // start-up on, so that a window's first map frame need not wait for it.
    MapBaseLayer::shared()->preload();
}

// ---- View ----------------------------------------------------------------------------------------------

void ZMAppleMapProviderViewController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_mapView = new ZMAppleMapView(this);
    m_mapView->setAppleDelegate(this);
    layout->addWidget(m_mapView);
    // A child of the map view but in no layout: regionWillChange places it by hand, in map view
    // coordinates.
    m_centeredCrosshairs = new QLabel(m_mapView);
    m_centeredCrosshairs->setObjectName(QStringLiteral("centeredCrosshairs"));
    // Its picture is drawn when it is first shown: most maps never show it.
    m_centeredCrosshairs->resize(40, 40);
    // Clicks and drags go through to the map beneath, so the cross-hairs can't interrupt the
    // movement they are shown for.
    m_centeredCrosshairs->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_centeredCrosshairs->setFocusPolicy(Qt::NoFocus);
}

void ZMAppleMapProviderViewController::viewDidLoad()
{
    m_mapView->setZoomEnabled(true);
    m_mapView->setScrollEnabled(true);
    m_mapView->setShowsScale(UserDefaults::standard()->boolForKey(QStringLiteral("mapShowsScale")));
    // A type chosen before the view existed was only stored, because applyMapType returns without
    // a map view. It takes effect here.
    applyMapType();
    m_centeredCrosshairs->hide();
    m_hints = std::make_unique<ZMOffscreenAnnotationHintController>(m_mapView);
}

// The delegate can be told in two ways: from within this call if the map has already finished,
// otherwise later from didFinishLoadingMap. Callers must be ready for the immediate answer.
// Calling again while the map is still loading doesn't add a second message.
void ZMAppleMapProviderViewController::load()
{
    if (m_mapLoaded) {
        if (delegate())
            delegate()->mapProviderViewControllerDidLoad(this);
        return;
    }
    loadViewIfNeeded();
}

void ZMAppleMapProviderViewController::didFinishLoadingMap(MapView *)
{
    // Only the first finish counts. Later ones leave the scale alone and don't tell the delegate
    // again.
    if (m_mapLoaded)
        return;
    m_mapView->setShowsScale(false);
    m_mapView->setShowsScale(UserDefaults::standard()->boolForKey(QStringLiteral("mapShowsScale")));
    m_mapLoaded = true;
    if (delegate())
        delegate()->mapProviderViewControllerDidLoad(this);
}

void ZMAppleMapProviderViewController::prepareForReuse()
{
    // A check still waiting would otherwise run after the markers it was meant for are gone.
    m_clusterCheck->stop();
    // The clear methods run before the tables below are emptied, so whatever they look up there is
    // still present.
    clearImageMarkers();
    clearMovablePlaceMarkers();
    clearTrackLines();
    clearWayPointMarkers();
    clearPlaceMarkers();
    m_imageAnnotationsByImage.clear();
    m_placeAnnotationsMap->removeAllObjects();
    m_movablePlaceAnnotationsMap->removeAllObjects();
    m_wayPointAnnotationsMap->removeAllObjects();
    m_trackSegmentPolylinesMap->removeAllObjects();
    m_trackLinesBeingMade.clear();
    m_trackLinesAwaitedForFit.clear();
    // The number moves on so that work tagged with an earlier value can be told apart from work
    // begun after the reset.
    ++m_trackLineEpoch;
    m_shouldCluster = false;
}

// ---- Region and bounds ---------------------------------------------------------------------------------

CoordinateRegion ZMAppleMapProviderViewController::mapRegion() const
{
    // Until loadView has run, the getters here return a default value, and the setters drop their
    // argument without keeping it for later.
    return m_mapView ? m_mapView->model()->region() : CoordinateRegion{};
}

void ZMAppleMapProviderViewController::setMapRegion(const CoordinateRegion &region)
{
    if (m_mapView)
        m_mapView->model()->setRegion(region, false);
}

LocationCoordinate2D ZMAppleMapProviderViewController::centerCoordinate() const
{
    return m_mapView ? m_mapView->model()->centerCoordinate() : LocationCoordinate2D{};
}

void ZMAppleMapProviderViewController::setCenterCoordinate(const LocationCoordinate2D &coordinate)
{
    if (m_mapView)
        m_mapView->model()->setCenterCoordinate(coordinate, false);
}

LocationCoordinate2D ZMAppleMapProviderViewController::coordinateAtViewLocation(const QPointF &point) const
{
    if (!m_mapView)
        return kLocationCoordinate2DInvalid;
    // The point is rounded for mapFrom, and the part lost in rounding is added back, so precision
    // below a pixel survives. For (10.6, 20.2) the rounded point is (11, 20) and the rest (-0.4,
    // 0.2); with the map view at the origin the sum is (10.6, 20.2) again.
    return m_mapView->model()->coordinateForViewPoint(m_mapView->mapFrom(this, point.toPoint()) + (point - point.toPoint()));
}

double ZMAppleMapProviderViewController::zoomLevel() const
{
    if (!m_mapView)
        return 0;
    // The bottom edge of a map that never rotates runs along one latitude and spans the view's
    // width in map points; the level does not depend on the width, so an empty view counts one.
    const MapModel *model = m_mapView->model();
    const double width = model->viewSize().width() > 0 ? model->viewSize().width() : 1.0;
    CoordinateRegion bottomEdge;
    bottomEdge.center = model->coordinateForViewPoint(QPointF(width / 2, model->viewSize().height()));
    // An edge has no height, hence a latitude span of 0. The longitude span is the edge's share of
    // the world's width times 360: an edge covering a quarter of kWorldSize spans 90 degrees. It
    // grows in step with the width, which is passed on as well.
    bottomEdge.span = {0.0, width * model->mapPointsPerViewPoint() / MapGeometry::kWorldSize * 360.0};
    return ZMZoomLevel::zoomLevelZM(bottomEdge, width);
}

QVariantList ZMAppleMapProviderViewController::mapSouthWestNorthEast() const
{
    // Edges in -180..180; a west edge east of the east edge marks bounds across 180 degrees.
    return MapBounds::fromRegion(mapRegion()).toVariantList();
}

bool ZMAppleMapProviderViewController::setMapSouthWestNorthEast(const QVariantList &bounds)
{
    // A list that can't be read as bounds leaves the map as it is and returns false. True says
    // only that the bounds were understood; without a map view setMapRegion does nothing with
    // them.
    const std::optional<MapBounds> edges = MapBounds::fromVariantList(bounds);
    if (!edges)
        return false;
    setMapRegion(edges->region());
    return true;
}

void ZMAppleMapProviderViewController::zoomIn()
{
    if (m_mapView)
        m_mapView->zoomIn();
}

void ZMAppleMapProviderViewController::zoomOut()
{
    if (m_mapView)
        m_mapView->zoomOut();
}

void ZMAppleMapProviderViewController::flyToCoordinate(const LocationCoordinate2D &coordinate)
{
    // From far out the map also comes closer: centring alone would leave a dot on a large map.
    if (m_mapView)
        m_mapView->model()->flyToCoordinate(coordinate, true);
}

void ZMAppleMapProviderViewController::flyToPlacemark(const ZMPlacemark &placemark)
{
    if (!m_mapView)
        return;
    const LocationCoordinate2D location = placemark.zm_locationCoordinate();
    const LocationCoordinate2D center = placemark.zm_regionCenter();
    // The radius is doubled to the distance across the area, in metres.
    double distance = 2 * placemark.zm_regionRadius();
    // This test must come before std::max below: a comparison with NaN is false, so std::max would
    // hand the NaN through into the span.
    if (std::isnan(distance))
        distance = 50000;
    // A place found without an area of its own (a city of the offline database has radius 0) is
    // shown with its surroundings, not at the map's closest zoom over empty base map.
    constexpr double kSmallestSpan = 5000; // metres across
    distance = std::max(distance, kSmallestSpan);
    CoordinateRegion region;
    // The middle of the area is preferred, and the place's own location is used only when that is
    // invalid.
    region.center = center.isValid() ? center : location;
    region.span.latitudeDelta = distance / kMetersPerDegreeLatitude;
    // Degrees of longitude shrink with the cosine of the latitude, so more of them are needed for
    // the same distance. At 60 degrees the cosine is 0.5: 50,000 metres are about 0.45 degrees of
    // latitude and 0.9 of longitude. The floor of 0.01 keeps the divisor from reaching zero at the
    // poles and limits the factor to 100.
    region.span.longitudeDelta = region.span.latitudeDelta / std::max(0.01, std::cos(region.center.latitude * std::numbers::pi / 180));
    CoordinateRegion fitted = m_mapView->model()->regionThatFits(region);
    // The span comes from the area, but the map centres on the place itself when its location is
    // known. This is done after fitting, so the fit is still worked out around the area's middle.
    if (location.isValid())
        fitted.center = location;
    m_mapView->model()->setRegion(fitted, true);
}

// ---- Map types ------------------------------------------------------------------------------------------

void ZMAppleMapProviderViewController::setMapType(uint mapType)
{
    // The base class goes first, because applyMapType reads the type back through mapType().
    ZMMapProviderViewController::setMapType(mapType);
    applyMapType();
}

void ZMAppleMapProviderViewController::applyMapType()
{
    if (!m_mapView)
        return;
    const uint type = mapType();
    if (type < 1 || type > 3)
        return; // keeps whatever the map shows
    // The region is kept across the change of tile loader and set again afterwards, so the user
    // goes on looking at the same area.
    const CoordinateRegion region = m_mapView->model()->region();
    // While this is set, regionWillChange puts off placing the cross-hairs. It must be cleared on
    // every way out of this block.
    m_applyingMapType = true;
    m_mapView->setShowsScale(false);
    // Types 2 and 3 share one loader; type 1 uses the other.
    m_mapView->setTileLoader(MapTileLoader::shared(type != 1));
    m_mapView->model()->setRegion(region, false);
    m_mapView->setShowsScale(UserDefaults::standard()->boolForKey(QStringLiteral("mapShowsScale")));
    m_applyingMapType = false;
}

// ---- Geocoding target -----------------------------------------------------------------------------------

LocationCoordinate2D ZMAppleMapProviderViewController::geocodingCoordinate() const
{
    // An invalid coordinate is the sign that no geocoding target exists.
    return m_geocodingAnnotation ? m_geocodingAnnotation->coordinate() : kLocationCoordinate2DInvalid;
}

// There is at most one target. A second call moves the existing marker and changes whether it
// follows the map, instead of adding another. An invalid location means the centre of the view,
// and the delegate is told the coordinate actually used.
void ZMAppleMapProviderViewController::startGeocodingAtLocation(const LocationCoordinate2D &location, bool trackView)
{
    loadViewIfNeeded();
    const LocationCoordinate2D coordinate = location.isValid() ? location : viewCenterCoordinate();
    if (m_geocodingAnnotation) {
        m_geocodingAnnotation->setCoordinate(coordinate);
        m_geocodingAnnotation->setDraggingTracksView(trackView);
    } else {
        auto target = std::make_shared<ZMPinAnnotation>(coordinate);
        target->setDefaultPinTintColor(Qt::black);
        target->setDisplayPriority(1000);
        target->setDraggable(true);
        target->setDraggingTracksView(trackView);
        target->setCanShowCallout(false);
        target->setClusteringIdentifier(QStringLiteral("Geocoding"));
        // Stored before it is added, so that a callback set off by adding it can already recognise
        // the target.
        m_geocodingAnnotation = target;
        m_mapView->model()->addAnnotation(target);
    }
    // The track-point callout decides whether to show its jump button when it opens, by whether a
    // target exists. Closing open callouts here, and in stopGeocoding, makes the next one decide
    // afresh.
    closeCallouts();
    if (delegate())
        delegate()->didUpdateGeocodingLocation(this, coordinate);
}

void ZMAppleMapProviderViewController::stopGeocoding()
{
    if (m_geocodingAnnotation && m_mapView) {
        m_mapView->removeAnnotation(m_geocodingAnnotation);
        m_geocodingAnnotation.reset();
        // Cleared together with the annotation it belonged to; both region callbacks test this
        // pointer before they touch the pin or the cross-hairs.
        m_geocodingAnnotationView = nullptr;
    }
    // regionDidChange hides the cross-hairs only while the pin's view is known. If the target is
    // removed during a movement, they have to be hidden here.
    if (m_centeredCrosshairs)
        m_centeredCrosshairs->hide();
    closeCallouts();
}

void ZMAppleMapProviderViewController::closeCallouts()
{
    if (!m_mapView)
        return;
    // The loop runs over its own copy of the list, because each deselection changes the model's
    // selection.
    const QList<MapAnnotationPtr> selected = m_mapView->model()->selectedAnnotations();
    for (const MapAnnotationPtr &annotation : selected)
        m_mapView->model()->deselectAnnotation(annotation, false);
}

void ZMAppleMapProviderViewController::regionWillChange(MapView *, bool)
{
    if (!m_geocodingAnnotationView || !m_centeredCrosshairs)
        return;
    // While the map moves the user sees the cross-hairs over the centre instead of the pin.
    m_geocodingAnnotationView->setAlpha(0);
    // This may run later, from the event loop, so it tests the pointers again instead of relying
    // on the checks above.
    auto place = [this] {
        if (!m_centeredCrosshairs || !m_mapView)
            return;
        const double width = m_centeredCrosshairs->width();
        const double height = m_centeredCrosshairs->height();
        // qRound has no defined result for NaN or infinity. With such a point the cross-hairs keep
        // their last position.
        const auto finite = [](const QPointF &point) { return std::isfinite(point.x()) && std::isfinite(point.y()); };
        if (m_geocodingAnnotationView && !m_geocodingAnnotationView->frame().isEmpty()) {
            // Over the pin as the map last placed it (both in map view coordinates).
            const QPointF center = m_geocodingAnnotationView->frame().center();
            // Half the size is taken off to turn a centre into a top-left corner: for the 40 by 40
            // label and a pin centred at (200, 150) it is (180, 130).
            if (finite(center))
                m_centeredCrosshairs->move(qRound(center.x() - width / 2.0), qRound(center.y() - height / 2.0));
        } else {
            const QPointF center = m_mapView->model()->viewPointForCoordinate(m_mapView->model()->centerCoordinate());
            if (finite(center))
                m_centeredCrosshairs->move(qRound(center.x() - width / 2.0 + 0.5), qRound(center.y() + height / 2.0 + 2.0));
        }
        if (m_centeredCrosshairs->pixmap().isNull())
            m_centeredCrosshairs->setPixmap(QIcon(QStringLiteral(":/map/crosshairs.svg")).pixmap(QSize(40, 40)));
        m_centeredCrosshairs->show();
        m_centeredCrosshairs->raise();
    };
    // During a change of map type the placing waits for the next pass of the event loop, when
    // applyMapType has finished. Passing this as the context cancels the call if the controller is
    // destroyed first.
    if (m_applyingMapType)
        QTimer::singleShot(0, this, place);
    else
        place();
}

void ZMAppleMapProviderViewController::regionDidChange(MapView *, bool)
{
    if (m_geocodingAnnotationView) {
        m_geocodingAnnotationView->setAlpha(1);
        m_centeredCrosshairs->hide();
    }
    // A following target is moved to the centre after every region change, and the delegate hears
    // the new coordinate each time, also when the map was moved by code.
    if (m_geocodingAnnotation && m_geocodingAnnotation->draggingTracksView()) {
        const LocationCoordinate2D center = viewCenterCoordinate();
        m_geocodingAnnotation->setCoordinate(center);
        if (delegate())
            delegate()->didUpdateGeocodingLocation(this, center);
    }
    // Clustering is switched on at once when too many markers are visible. Once it is on, a move
    // only restarts the timer, so the markers aren't regrouped at each step of a longer movement.
    if (m_shouldCluster) {
        m_clusterCheck->start(); // a newer move restarts the wait
    } else if (numberOfVisibleAnnotationsIsAboveThreshold()) {
        m_shouldCluster = true;
        updateImageAnnotationsClusteringIdentifier();
    }
    updatePinAnnotationViewsForZoomChange();
    // Still null while viewDidLoad applies the map type, which sets the region before the hint
    // controller is made.
    if (m_hints)
        m_hints->mapRegionDidChange();
}

// ---- Callouts ------------------------------------------------------------------------------------------

QPushButton *ZMAppleMapProviderViewController::makeCalloutButton(const QString &caption, const std::function<void()> &action)
{
    // Made without a parent: the callout or layout that receives it has to take it over. As the
    // button shows only an icon, the caption goes into the tool tip and the accessible texts.
    auto *button = new QPushButton;
    button->setFlat(true);
    button->setIcon(targetIcon());
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(24, 24);
    button->setToolTip(caption);
    button->setAccessibleDescription(caption);
    button->setAccessibleName(caption);
    button->setFocusPolicy(Qt::NoFocus);
    // With this as the context, the action can't run once the controller has been destroyed.
    connect(button, &QPushButton::clicked, this, action);
    return button;
}

void ZMAppleMapProviderViewController::loadPreview(QLabel *imageView, const QString &path)
{
    // The label may disappear while the picture is being read, for instance when the callout
    // closes. The weak pointer turns null then, and the result is dropped.
    QPointer<QLabel> target(imageView);
    const QString file = path;
    (void)QtConcurrent::run(Parallel::backgroundPool(), [target, file] {
        if (!target)
            return;
        // Three attempts in turn: a small preview, the file itself, then a placeholder picture.
        // Reading at 64 leaves twice the 32 pixels finally shown.
        QImage picture = vk_previewImageAtPath(file, 64);
        if (picture.isNull())
            picture.load(file);
        if (picture.isNull()) {
            // QFileInfo doesn't expand a tilde, so "~/a.jpg" becomes the home path followed by
            // "/a.jpg" for this test. A file that exists but gave no picture is shown as broken,
            // otherwise as missing.
            const QString expanded = file.startsWith(QLatin1Char('~')) ? QDir::homePath() + file.mid(1) : file;
            picture = QIcon(QFileInfo::exists(expanded) ? QStringLiteral(":/images/Broken Preview.svg")
                                                        : QStringLiteral(":/images/Missing Preview.svg"))
                          .pixmap(QSize(64, 64))
                          .toImage();
        }
        if (picture.isNull())
            return;
        // Pixmaps and widgets belong to the GUI thread, so the image is handed over to it. The
        // aspect ratio is kept: a 64 by 48 picture becomes 32 by 24.
        QMetaObject::invokeMethod(qApp, [target, picture] {
            if (target)
                target->setPixmap(QPixmap::fromImage(picture).scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        });
    });
}

void ZMAppleMapProviderViewController::didSelectAnnotationView(MapView *, MapAnnotationView *view)
{
    view->setSelected(true);
    auto pin = std::dynamic_pointer_cast<ZMPinAnnotation>(view->annotation());
    if (!pin)
        return;
    // The accessories are built anew at every selection, since they depend on the delegate and on
    // the geocoding target at that moment. Emptying all three first keeps parts of an earlier
    // callout from staying behind.
    view->setLeftCalloutAccessoryView(nullptr);
    view->setRightCalloutAccessoryView(nullptr);
    view->setDetailCalloutAccessoryView(nullptr);
    // Tested before the model objects, and it returns without reporting a selection. An expired
    // weak pointer locks to null, which can't equal pin here.
    if (pin == m_trackPointAnnotation.lock()) {
        // The track-point callout: jump (only while a geocoding target exists) and the camera
        // button (always hidden).
        auto *content = new QWidget;
        auto *row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        m_trackPointCalloutJumpButton = makeCalloutButton(zm_localizedString("Center map on this point"),
                                                          [this] { jumpToTrackPoint(); });
        m_trackPointCalloutJumpButton->setProperty("representedObject", QVariant::fromValue(pin->coordinate()));
        m_trackPointCalloutCameraButton = new QPushButton(zm_localizedString("Match"));
        m_trackPointCalloutCameraButton->setProperty("representedObject", pin->referenceValue());
        // Decided at the moment of selection; an open callout doesn't follow later changes.
        m_trackPointCalloutCameraButton->setEnabled(delegate() && delegate()->canMatchImageToTrackTimeInterval());
        row->addWidget(m_trackPointCalloutJumpButton);
        row->addWidget(m_trackPointCalloutCameraButton);
        // Visibility is set after the layout has given the buttons a parent. Showing a widget
        // without one would open it as a window of its own.
        m_trackPointCalloutJumpButton->setVisible(bool(m_geocodingAnnotation));
        m_trackPointCalloutCameraButton->setVisible(false);
        m_trackPointCalloutView = content;
        view->setRightCalloutAccessoryView(content);
        return;
    }
    if (auto *image = pin->referenceAs<Image>()) {
        if (delegate())
            delegate()->didSelectImage(this, image);
        if (delegate() && delegate()->shouldShowPreviewForImage(this, image) && !image->previewImagePath().isEmpty()) {
            auto *preview = new QLabel;
            // The fixed size reserves the room at once, so the callout needn't change when the
            // picture arrives later.
            preview->setFixedSize(32, 32);
            view->setLeftCalloutAccessoryView(preview);
            loadPreview(preview, image->previewImagePath());
        }
        // The button's action holds a plain pointer to the image, which doesn't keep it alive. The
        // guard watches the image's notifier and turns null when that is destroyed, and the click
        // then does nothing. The waypoint and place branches do the same.
        QPointer<QObject> guard(image->notifier());
        view->setRightCalloutAccessoryView(makeCalloutButton(zm_localizedString("Center map on photo"), [this, guard, image] {
            if (!guard)
                return;
            closeCallouts();
            if (delegate())
                delegate()->jumpToImage(this, image);
        }));
    } else if (auto *wayPoint = pin->referenceAs<WayPoint>()) {
        if (delegate())
            delegate()->didSelectWayPoint(this, wayPoint);
        QPointer<QObject> guard(wayPoint->notifier());
        view->setRightCalloutAccessoryView(makeCalloutButton(zm_localizedString("Center map on waypoint"), [this, guard, wayPoint] {
            if (!guard)
                return;
            closeCallouts();
            if (delegate())
                delegate()->jumpToWayPoint(this, wayPoint);
        }));
    } else if (auto *place = pin->referenceAs<Place>()) {
        if (delegate())
            delegate()->didSelectPlace(this, place);
        QPointer<QObject> guard(place->notifier());
        view->setRightCalloutAccessoryView(makeCalloutButton(zm_localizedString("Center map on Place"), [this, guard, place] {
            if (!guard)
                return;
            closeCallouts();
            if (delegate())
                delegate()->jumpToPlace(this, place);
        }));
    }
}

void ZMAppleMapProviderViewController::didDeselectAnnotationView(MapView *, MapAnnotationView *view)
{
    // A null object tells the delegate that nothing of that kind is selected any more. The tests
    // follow the order used on selection, so each message matches the earlier one.
    view->setSelected(false);
    auto pin = std::dynamic_pointer_cast<ZMPinAnnotation>(view->annotation());
    if (!pin || !delegate())
        return;
    if (pin->referenceAs<Image>())
        delegate()->didSelectImage(this, nullptr);
    else if (pin->referenceAs<WayPoint>())
        delegate()->didSelectWayPoint(this, nullptr);
    else if (pin->referenceAs<Place>())
        delegate()->didSelectPlace(this, nullptr);
}

void ZMAppleMapProviderViewController::jumpToTrackPoint()
{
    // The marker is held weakly and may have gone since the callout opened. The lock keeps it
    // alive through closeCallouts, and its coordinate is read at the click, not when the button
    // was made.
    const auto pin = m_trackPointAnnotation.lock();
    if (!pin)
        return;
    closeCallouts();
    if (delegate())
        delegate()->jumpToLocation(this, pin->coordinate());
}

void ZMAppleMapProviderViewController::annotationViewDidChangeDragState(MapView *, MapAnnotationView *view, int newState,
                                                                        int oldState)
{
    // Only a completed drop reports; a cancelled drag says nothing.
    if (newState != MapAnnotationView::DragStateNone || oldState != MapAnnotationView::DragStateEnding)
        return;
    auto pin = std::dynamic_pointer_cast<ZMPinAnnotation>(view->annotation());
    if (!pin || !delegate())
        return;
    const LocationCoordinate2D coordinate = pin->coordinate();
    // The target is recognised by identity, ahead of the tests for model objects.
    if (pin == m_geocodingAnnotation) {
        delegate()->didUpdateGeocodingLocation(this, coordinate);
        // A following target has to sit at the centre, so the map moves to where it was dropped.
        // When that movement reaches regionDidChange, the coordinate is reported once more.
        if (pin->draggingTracksView())
            m_mapView->model()->setCenterCoordinate(coordinate, true);
    } else if (auto *image = pin->referenceAs<Image>()) {
        // The new position is only passed on; storing it in the image or place is left to the
        // delegate.
        delegate()->didUpdateLocationForImage(this, coordinate, image);
    } else if (auto *place = pin->referenceAs<Place>()) {
        delegate()->didUpdateLocationForPlace(this, coordinate, place);
    }
}
