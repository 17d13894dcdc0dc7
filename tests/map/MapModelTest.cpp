// The headless map: camera and conversions with world wrap, fitting, one will/did pair per move,
// annotations, selection, clustering and hit tests.
#include "map/MapModel.h"
#include "map/ZMPolyline.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <bit>

namespace {

MapAnnotationPtr pin(double latitude, double longitude, const QString &clustering = {})
{
    auto annotation = std::make_shared<MapAnnotation>(LocationCoordinate2D{latitude, longitude});
    annotation->setClusteringIdentifier(clustering);
    return annotation;
}

// A 1024 x 768 map centred on `center` at tile zoom `zoom`.
void place(MapModel &model, const LocationCoordinate2D &center, double zoom)
{
    model.setViewSize(QSizeF(1024, 768));
    model.setCamera(MapGeometry::mapPointForCoordinate(center), zoom);
}

} // namespace

TEST(MapModelTest, ConversionsRoundTripAndWrapAcrossTheAntimeridian)
{
    MapModel model;
    place(model, {49.61, 6.13}, 10);
    for (const QPointF point : {QPointF(0, 0), QPointF(512, 384), QPointF(1023, 767), QPointF(100, 700)}) {
        const LocationCoordinate2D coordinate = model.coordinateForViewPoint(point);
        const QPointF back = model.viewPointForCoordinate(coordinate);
        EXPECT_NEAR(point.x(), back.x(), 1e-6);
        EXPECT_NEAR(point.y(), back.y(), 1e-6);
    }
    EXPECT_NEAR(49.61, model.coordinateForViewPoint(QPointF(512, 384)).latitude, 1e-9);

    // Centred on 180 degrees: both sides show, and longitudes come back in -180..180.
    place(model, {0, 180}, 4);
    const LocationCoordinate2D west = model.coordinateForViewPoint(QPointF(412, 384));
    const LocationCoordinate2D east = model.coordinateForViewPoint(QPointF(612, 384));
    EXPECT_GT(west.longitude, 170);
    EXPECT_LE(west.longitude, 180);
    EXPECT_LT(east.longitude, -170);
    EXPECT_GE(east.longitude, -180);
    // A place east of the meridian is drawn right of the centre, not a world away.
    EXPECT_NEAR(612, model.viewPointForCoordinate(east).x(), 1e-6);
    const MapRect visible = model.visibleMapRect();
    EXPECT_TRUE(MapGeometry::mapRectContainsPointWrapped(visible, MapGeometry::mapPointForCoordinate({0, -175})));
    EXPECT_TRUE(MapGeometry::mapRectContainsPointWrapped(visible, MapGeometry::mapPointForCoordinate({0, 175})));
    EXPECT_FALSE(MapGeometry::mapRectContainsPointWrapped(visible, MapGeometry::mapPointForCoordinate({0, 0})));
}

TEST(MapModelTest, RegionsFitTheViewAndStayInsideTheWorld)
{
    MapModel model;
    model.setViewSize(QSizeF(800, 400));
    const CoordinateRegion wanted{{45, 10}, {10, 20}};
    model.setRegion(wanted);
    const CoordinateRegion shown = model.region();
    EXPECT_NEAR(45, shown.center.latitude, 1e-9);
    EXPECT_NEAR(10, shown.center.longitude, 1e-9);
    // The region is in sight (north-south as far as the centred Mercator view allows), touching
    // the view north-south here.
    EXPECT_GE(shown.span.longitudeDelta, 20 - 1e-9);
    EXPECT_NEAR(10, shown.span.latitudeDelta, 0.2);
    const CoordinateRegion fitted = model.regionThatFits(wanted);
    EXPECT_NEAR(shown.span.longitudeDelta, fitted.span.longitudeDelta, 1e-9);
    EXPECT_NEAR(shown.span.latitudeDelta, fitted.span.latitudeDelta, 1e-9);

    // The view never shows beyond the top of the world, and never zooms beyond the range.
    model.setZoomRange(0, 12);
    model.setCamera(MapGeometry::mapPointForCoordinate({85, 0}), 3);
    EXPECT_NEAR(0, model.visibleMapRect().y, 1e-6);
    model.setCamera(model.centerMapPoint(), 30);
    EXPECT_EQ(12, model.zoom());
    model.setCamera(model.centerMapPoint(), -5);
    EXPECT_NEAR(std::log2(400 / 256.0), model.zoom(), 1e-12);
}

TEST(MapModelTest, MapRectThatFitsLeavesThePaddingFree)
{
    MapModel model;
    model.setViewSize(QSizeF(1000, 600));
    const MapRect paris = MapGeometry::boundingMapRectForCoordinates({{48.8, 2.2}, {48.9, 2.45}});
    const QMarginsF padding(40, 100, 20, 10);
    model.setVisibleMapRect(paris, padding);
    const QPointF topLeft = model.viewPointForMapPoint({paris.x, paris.y});
    const QPointF bottomRight = model.viewPointForMapPoint({paris.maxX(), paris.maxY()});
    EXPECT_GE(topLeft.x(), 40 - 1e-6);
    EXPECT_GE(topLeft.y(), 100 - 1e-6);
    EXPECT_LE(bottomRight.x(), 980 + 1e-6);
    EXPECT_LE(bottomRight.y(), 590 + 1e-6);
    // Centred in the padded area, touching it on one axis.
    EXPECT_NEAR((40 + 980) / 2.0, (topLeft.x() + bottomRight.x()) / 2, 1e-6);
    EXPECT_NEAR((100 + 590) / 2.0, (topLeft.y() + bottomRight.y()) / 2, 1e-6);
    EXPECT_TRUE(std::fabs(topLeft.x() - 40) < 1e-6 || std::fabs(topLeft.y() - 100) < 1e-6);
    const MapRect predicted = model.mapRectThatFits(paris, padding);
    EXPECT_NEAR(predicted.x, model.visibleMapRect().x, 1e-3);
    EXPECT_NEAR(predicted.width, model.visibleMapRect().width, 1e-3);
}

TEST(MapModelTest, BoundingRectTakesTheShorterArcAcrossTheAntimeridian)
{
    struct Case
    {
        QList<LocationCoordinate2D> coordinates;
        double west, span; // degrees
    };
    const Case cases[] = {
        {{{0, 170}, {0, 179}, {0, -179}, {0, -170}}, 170, 20},
        {{{0, -100}, {0, 0}, {0, 50}, {0, 100}}, -100, 200},
        {{{10, 5}}, 5, 0},
    };
    for (const Case &c : cases) {
        const MapRect rect = MapGeometry::boundingMapRectForCoordinates(c.coordinates);
        EXPECT_NEAR((c.west + 180) / 360 * MapGeometry::kWorldSize, rect.x, 1e-3);
        EXPECT_NEAR(c.span / 360 * MapGeometry::kWorldSize, rect.width, 1e-3);
    }
    EXPECT_EQ(MapRect(), MapGeometry::boundingMapRectForCoordinates({kLocationCoordinate2DInvalid}));
}

TEST(MapModelTest, OneWillAndOneDidChangePerMove)
{
    MapModel model;
    place(model, {0, 0}, 3);
    QSignalSpy will(&model, &MapModel::regionWillChange);
    QSignalSpy did(&model, &MapModel::regionDidChange);

    model.setCenterCoordinate({10, 10});
    EXPECT_EQ(1, will.count());
    EXPECT_EQ(1, did.count());

    // An animation, interrupted by another: still one pair, the did-change at the very end.
    model.setCenterCoordinate({20, 20}, true);
    model.setCenterCoordinate({30, 30}, true);
    EXPECT_EQ(2, will.count());
    EXPECT_EQ(1, did.count());
    ASSERT_TRUE(did.wait(zmtest::kEventWaitMs));
    EXPECT_EQ(2, will.count());
    EXPECT_EQ(2, did.count());
    EXPECT_NEAR(30, model.centerCoordinate().latitude, 1e-6);

    // A user gesture of many steps.
    model.beginInteraction();
    for (int i = 0; i < 10; ++i)
        model.panBy(QPointF(5, 0));
    EXPECT_EQ(3, will.count());
    EXPECT_EQ(2, did.count());
    model.endInteraction();
    EXPECT_EQ(3, did.count());
    // The centre crossed back over 180 comes out in -180..180.
    model.setCenterCoordinate({0, 179.9});
    model.panBy(QPointF(-200, 0)); // 200 points at zoom 3: 35.156 degrees east
    EXPECT_NEAR(179.9 + 35.15625 - 360, model.centerCoordinate().longitude, 1e-6);
}

TEST(MapModelTest, SelectionFollowsAnnotations)
{
    MapModel model;
    place(model, {0, 0}, 3);
    const MapAnnotationPtr a = pin(1, 1), b = pin(2, 2), stranger = pin(3, 3);
    model.addAnnotations({a, b, a});
    EXPECT_EQ(2, model.annotations().size());
    QSignalSpy selected(&model, &MapModel::didSelectAnnotation);
    QSignalSpy deselected(&model, &MapModel::didDeselectAnnotation);
    model.selectAnnotation(stranger);
    EXPECT_EQ(0, selected.count());
    model.selectAnnotation(a);
    model.selectAnnotation(b);
    EXPECT_EQ(2, selected.count());
    EXPECT_EQ(1, deselected.count());
    EXPECT_EQ(QList<MapAnnotationPtr>{b}, model.selectedAnnotations());
    // Removing the selected annotation deselects it.
    model.removeAnnotation(b);
    EXPECT_EQ(2, deselected.count());
    EXPECT_TRUE(model.selectedAnnotations().isEmpty());
    EXPECT_EQ(nullptr, b->mapModel());
}

TEST(MapModelTest, OverlappingPinsOfOneGroupCluster)
{
    MapModel model;
    place(model, {48.85, 2.35}, 5);
    const MapAnnotationPtr p1 = pin(48.850, 2.350, "Images"), p2 = pin(48.851, 2.351, "Images"),
                           p3 = pin(48.852, 2.352, "Images"), other = pin(48.850, 2.350, "Places"),
                           loose = pin(48.851, 2.350);
    model.addAnnotations({p1, p2, p3, other, loose});
    QList<MapAnnotationPtr> shown = model.displayedAnnotations();
    ASSERT_EQ(3, shown.size());
    MapAnnotationPtr cluster;
    for (const MapAnnotationPtr &a : shown)
        if (a->isCluster())
            cluster = a;
    ASSERT_TRUE(cluster);
    EXPECT_EQ((QList<MapAnnotationPtr>{p1, p2, p3}), static_cast<MapClusterAnnotation *>(cluster.get())->memberAnnotations());
    EXPECT_TRUE(shown.contains(other));
    EXPECT_TRUE(shown.contains(loose));

    // A click on the cluster fits its members: then they stand apart.
    model.selectAnnotation(cluster);
    EXPECT_TRUE(model.selectedAnnotations().isEmpty());
    for (const MapAnnotationPtr &member : {p1, p2, p3})
        EXPECT_TRUE(MapGeometry::mapRectContainsPointWrapped(model.visibleMapRect(),
                                                            MapGeometry::mapPointForCoordinate(member->coordinate())));
    EXPECT_EQ(5, model.displayedAnnotations().size());
    // Pins far apart never cluster.
    place(model, {48.85, 2.35}, 19);
    EXPECT_EQ(5, model.displayedAnnotations().size());
}

// Groups follow what their members do: the order shown (ungrouped first, then the groups as their
// first members were added), a group kept as the same cluster, members that move or change group.
TEST(MapModelTest, ClustersFollowMovesAndGroupChanges)
{
    MapModel model;
    place(model, {48.85, 2.35}, 5);
    const MapAnnotationPtr i1 = pin(48.850, 2.350, "Images"), pl1 = pin(48.850, 2.350, "Places"),
                           i2 = pin(48.851, 2.351, "Images"), loose = pin(48.851, 2.350),
                           pl2 = pin(48.852, 2.351, "Places"), i3 = pin(48.852, 2.352, "Images");
    model.addAnnotations({i1, pl1, i2, loose, pl2, i3});
    auto membersOf = [](const MapAnnotationPtr &a) {
        return a && a->isCluster() ? static_cast<MapClusterAnnotation *>(a.get())->memberAnnotations() : QList<MapAnnotationPtr>();
    };
    QList<MapAnnotationPtr> shown = model.displayedAnnotations();
    ASSERT_EQ(3, shown.size());
    EXPECT_EQ(loose, shown[0]);
    EXPECT_EQ((QList<MapAnnotationPtr>{i1, i2, i3}), membersOf(shown[1]));
    EXPECT_EQ((QList<MapAnnotationPtr>{pl1, pl2}), membersOf(shown[2]));
    EXPECT_EQ(QStringLiteral("3"), shown[1]->title());
    EXPECT_EQ(i1->coordinate(), shown[1]->coordinate());
    const MapAnnotationPtr images = shown[1];

    // Regrouped for another pin far away: the same cluster stands for the same group.
    model.addAnnotation(pin(-33.9, 151.2, "Images"));
    shown = model.displayedAnnotations();
    ASSERT_EQ(4, shown.size());
    EXPECT_EQ(images, shown[1]);

    // A member moved away leaves its cluster and is found where it went.
    const LocationCoordinate2D away{45.0, 10.0};
    i1->setCoordinate(away);
    shown = model.displayedAnnotations();
    EXPECT_TRUE(shown.contains(i1));
    const auto cluster = std::find_if(shown.cbegin(), shown.cend(), [&](const MapAnnotationPtr &a) { return membersOf(a).contains(i2); });
    ASSERT_NE(shown.cend(), cluster);
    EXPECT_EQ((QList<MapAnnotationPtr>{i2, i3}), membersOf(*cluster));
    EXPECT_EQ(i2->coordinate(), (*cluster)->coordinate());
    EXPECT_EQ(i1, model.annotationAtViewPoint(model.viewPointForCoordinate(away) + QPointF(0, -10)));
    EXPECT_EQ((QList<MapAnnotationPtr>{i1}), model.annotationsInMapRect(MapRect{MapGeometry::mapPointForCoordinate(away).x - 1,
                                                                                MapGeometry::mapPointForCoordinate(away).y - 1, 2, 2}));

    // A member that leaves its group stands alone; a group of one shows its pin.
    pl2->setClusteringIdentifier(QString());
    shown = model.displayedAnnotations();
    EXPECT_TRUE(shown.contains(pl1));
    EXPECT_TRUE(shown.contains(pl2));
    for (const MapAnnotationPtr &a : shown)
        EXPECT_FALSE(membersOf(a).contains(pl1));
}

TEST(MapModelTest, HitTestsFindTheTopPinAndLinesWithinTolerance)
{
    MapModel model;
    place(model, {0, 0}, 10);
    const MapAnnotationPtr lower = pin(-0.001, 0), upper = pin(0, 0);
    model.addAnnotations({upper, lower});
    const QPointF anchor = model.viewPointForCoordinate({-0.001, 0});
    // Both pins cover the point just above the lower pin's anchor; the southern one is on top.
    EXPECT_EQ(lower, model.annotationAtViewPoint(anchor + QPointF(0, -5)));
    EXPECT_EQ(nullptr, model.annotationAtViewPoint(anchor + QPointF(30, 0)));

    // A horizontal line through the view centre.
    auto line = std::make_shared<ZMPolyline>(
        ZMPolyline::polylineWithCoordinates({{0.05, -0.1}, {0.05, 0.1}}));
    model.addOverlay(line, Qt::red);
    const QPointF on = model.viewPointForCoordinate({0.05, 0});
    struct Case
    {
        double offset;
        bool hit;
    };
    for (const Case c : {Case{0, true}, Case{2, true}, Case{-2.9, true}, Case{5, false}, Case{-5, false}})
        EXPECT_EQ(c.hit, !model.overlaysAtViewPoint(on + QPointF(0, c.offset), 3).isEmpty()) << c.offset;
    model.removeOverlay(line);
    EXPECT_TRUE(model.overlaysAtViewPoint(on, 3).isEmpty());
}

TEST(MapModelTest, MovingToWhatIsShownComesCloserFromFarOut)
{
    // Before, a fly-to or a move to one photo only centred the map: from the world view the
    // photo stayed a red dot, and photos at one spot never brought the map closer.
    const LocationCoordinate2D bern{46.948, 7.447};
    const struct
    {
        const char *name;
        double zoom;
        double expected;
    } flights[] = {
        {"from the world view", 2, MapModel::CloseZoom},
        {"from a country view", 6, MapModel::CloseZoom},
        {"from a town view: only centred", 12, 12},
        {"from a street view: not zoomed out", 17, 17},
    };
    for (const auto &f : flights) {
        MapModel model;
        place(model, {0, 0}, f.zoom);
        model.flyToCoordinate(bern, false);
        EXPECT_NEAR(model.zoom(), f.expected, 1e-9) << f.name;
        EXPECT_NEAR(model.centerCoordinate().latitude, bern.latitude, 1e-6) << f.name;
        EXPECT_NEAR(model.centerCoordinate().longitude, bern.longitude, 1e-6) << f.name;
    }

    // Photos all at one spot are shown close up, and whether a map is "far out" from what it
    // shows follows the room fitting would gain.
    const QList<MapAnnotationPtr> oneSpot{pin(46.948, 7.447), pin(46.948, 7.447)};
    const QList<MapAnnotationPtr> town{pin(46.94, 7.43), pin(46.96, 7.46)};
    const QList<MapAnnotationPtr> world{pin(40.4, -3.7), pin(-33.9, 151.2)};
    MapModel model;
    place(model, {0, 0}, 2);
    EXPECT_TRUE(model.isFarOutFrom(oneSpot));
    EXPECT_TRUE(model.isFarOutFrom(town));
    EXPECT_FALSE(model.isFarOutFrom(world));
    model.showAnnotations(oneSpot, false);
    EXPECT_NEAR(model.zoom(), MapModel::CloseZoom, 1e-9);
    EXPECT_FALSE(model.isFarOutFrom(oneSpot));
    place(model, {46.95, 7.445}, 13);
    EXPECT_FALSE(model.isFarOutFrom(town));
}

// A line's vertices as the map keeps them: within a quarter of a map point of the exact ones for
// runs of close points, within a float's rounding for runs with a long jump, for every run
// (the last one short), and the bounding rectangle from the exact vertices.
TEST(MapModelTest, OverlayVerticesStayCloseToTheExactOnes)
{
    QList<LocationCoordinate2D> coordinates;
    for (int i = 0; i < 700; ++i) {
        // A walk of about a metre a second; from the 300th point on a run that jumps 1,000 km.
        const double jump = i >= 300 && i < 512 && i % 2 ? 9.0 : 0.0;
        coordinates.append({46.0 + i * 1e-5 + jump, 7.0 + std::sin(i * 0.01) * 1e-3 - jump / 2});
    }
    auto line = std::make_shared<ZMPolyline>(ZMPolyline::polylineWithCoordinates(coordinates));
    MapModel model;
    model.addOverlay(line, Qt::red);
    const MapModel::Overlay *overlay = model.overlayFor(line);
    ASSERT_TRUE(overlay);
    ASSERT_EQ(overlay->points.size(), size_t(coordinates.size()));
    double minX = std::numeric_limits<double>::infinity(), maxX = -minX, minY = minX, maxY = -minX;
    for (qsizetype i = 0; i < coordinates.size(); ++i) {
        SCOPED_TRACE(i);
        const MapPoint exact = line->pointAt(i);
        const MapPoint kept = overlay->points[size_t(i)];
        const bool wideRun = i >= 256 && i < 512;
        const double reach = wideRun ? 4.0 : 0.25;
        EXPECT_LE(std::fabs(kept.x - exact.x), reach);
        EXPECT_LE(std::fabs(kept.y - exact.y), reach);
        if (i % 256 == 0)
            EXPECT_EQ(kept, exact); // each run's first vertex as it is
        minX = std::min(minX, exact.x), maxX = std::max(maxX, exact.x);
        minY = std::min(minY, exact.y), maxY = std::max(maxY, exact.y);
    }
    EXPECT_EQ(overlay->boundingMapRect.x, minX);
    EXPECT_EQ(overlay->boundingMapRect.y, minY);
    EXPECT_DOUBLE_EQ(overlay->boundingMapRect.maxX(), maxX);
    EXPECT_DOUBLE_EQ(overlay->boundingMapRect.maxY(), maxY);
}

// A line long enough to be made on several threads, walking east across the 180th meridian: its
// vertices come out in order, unwrapped from one to the next (no jump of a world at the meridian
// nor where the threads' slices meet), each the vertex that making them one after another keeps,
// with the bounding rectangle of them.
TEST(MapModelTest, LongLineVerticesAreUnwrappedInOrderAcrossTheMeridian)
{
    constexpr int count = 300000;
    QList<LocationCoordinate2D> coordinates;
    coordinates.reserve(count);
    for (int i = 0; i < count; ++i) {
        double longitude = 179.0 + i * 2e-5; // 6 degrees east in all
        if (longitude > 180)
            longitude -= 360;
        coordinates.append({-17.0 + std::sin(i * 1e-4) * 0.1, longitude});
    }
    auto line = std::make_shared<ZMPolyline>(ZMPolyline::polylineWithCoordinates(coordinates));
    MapModel model;
    model.addOverlay(line, Qt::red);
    const MapModel::Overlay *overlay = model.overlayFor(line);
    ASSERT_TRUE(overlay);
    ASSERT_EQ(overlay->points.size(), size_t(count));
    MapPoint previous = line->pointAt(0);
    double minX = previous.x, maxX = previous.x;
    int far = 0, unlike = 0;
    MapModel::Vertices oneAfterAnother;
    for (int i = 0; i < count; ++i) {
        const MapPoint exact = i == 0 ? previous : MapGeometry::nearestWorldCopy(line->pointAt(i), previous);
        previous = exact;
        oneAfterAnother.push_back(exact);
        minX = std::min(minX, exact.x), maxX = std::max(maxX, exact.x);
        const MapPoint kept = overlay->points[size_t(i)];
        far += std::fabs(kept.x - exact.x) > 4.0 || std::fabs(kept.y - exact.y) > 4.0; // a float's rounding at most
    }
    oneAfterAnother.squeeze();
    for (int i = 0; i < count; ++i)
        unlike += !(overlay->points[size_t(i)] == oneAfterAnother[size_t(i)]);
    EXPECT_EQ(far, 0);
    EXPECT_EQ(unlike, 0);
    EXPECT_GT(maxX, MapGeometry::kWorldSize); // on past the meridian, not back a world
    EXPECT_EQ(overlay->boundingMapRect.x, minX);
    EXPECT_DOUBLE_EQ(overlay->boundingMapRect.maxX(), maxX);
}

// A long line is made the same on several threads as on one, to the bit: every vertex (in its
// compact form) and the bounding rectangle, where the line crosses the 180th meridian inside a
// slice of the threads' work or exactly where two slices meet, with far jumps (runs kept as
// floats) across a slice's edge, and where the last slice is whole or holds one vertex.
TEST(MapModelTest, LongLinesAreMadeOnSeveralThreadsAsOnOne)
{
    constexpr int kSlice = 65536;
    struct Case
    {
        const char *name;
        int count;
        int onMeridian;        // the vertex at 180 degrees, the next one east of it
        int jumpsFrom;         // vertices from here on lie far apart, for 300 vertices
    };
    const Case cases[] = {
        {"meridian inside a slice", 300000, 50000, -1},
        {"meridian where two slices meet", 3 * kSlice + 17, kSlice - 1, -1},
        {"a slice starting on the meridian", 3 * kSlice + 17, kSlice, -1},
        {"far jumps across a slice's edge", 2 * kSlice + 300, 2 * kSlice + 100, kSlice - 150},
        {"last slice whole", 2 * kSlice, kSlice + 1, -1},
        {"last slice of one vertex", 2 * kSlice + 1, 2 * kSlice - 1, -1},
    };
    for (const Case &c : cases) {
        QList<LocationCoordinate2D> coordinates;
        coordinates.reserve(c.count);
        for (int i = 0; i < c.count; ++i) {
            double longitude = 180.0 - (c.onMeridian - i) * 1e-5;
            if (c.jumpsFrom >= 0 && i >= c.jumpsFrom && i < c.jumpsFrom + 300)
                longitude += (i % 2) * 7.0;
            if (longitude > 180)
                longitude -= 360;
            coordinates.append({-17.0 + std::sin(i * 1e-4) * 0.1, longitude});
        }
        auto line = std::make_shared<ZMPolyline>(ZMPolyline::polylineWithCoordinates(coordinates));
        const MapModel::Overlay parallel = MapModel::makeOverlay(line, Qt::red, 3.0, true);
        const MapModel::Overlay serial = MapModel::makeOverlay(line, Qt::red, 3.0, false);
        ASSERT_EQ(serial.points.size(), size_t(c.count)) << c.name;
        ASSERT_EQ(parallel.points.size(), serial.points.size()) << c.name;
        int unlike = 0;
        for (size_t i = 0; i < serial.points.size(); ++i) {
            const MapPoint a = parallel.points[i], b = serial.points[i];
            unlike += std::bit_cast<quint64>(a.x) != std::bit_cast<quint64>(b.x)
                || std::bit_cast<quint64>(a.y) != std::bit_cast<quint64>(b.y);
        }
        EXPECT_EQ(unlike, 0) << c.name;
        EXPECT_GT(serial.points.back().x, MapGeometry::kWorldSize) << c.name; // on past the meridian
        EXPECT_EQ(parallel.boundingMapRect.x, serial.boundingMapRect.x) << c.name;
        EXPECT_EQ(parallel.boundingMapRect.y, serial.boundingMapRect.y) << c.name;
        EXPECT_EQ(parallel.boundingMapRect.width, serial.boundingMapRect.width) << c.name;
        EXPECT_EQ(parallel.boundingMapRect.height, serial.boundingMapRect.height) << c.name;
    }
}
