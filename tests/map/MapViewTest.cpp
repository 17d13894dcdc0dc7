// The map widget on the offscreen platform: the offline base layer, pins and their reuse, clicks,
// pin dragging, callouts; pictures under build/screenshots/.
#include "SmallPools.h"
#include "TestSupport.h"
#include "tests/map/MapWalks.h"
#include "map/MapBaseLayer.h"
#include "map/MapView.h"
#include "map/ZMPolyline.h"
#include "platform/ParallelChunks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace {

QString screenshotPath(const QString &name)
{
    return zmtest::screenshotPath(name + QStringLiteral(".png"));
}

int colorDistance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

bool isLand(const QImage &image, const QPointF &point)
{
    return colorDistance(image.pixelColor(point.toPoint()), MapBaseLayer::landColor()) < 12;
}

bool isWater(const QImage &image, const QPointF &point)
{
    return colorDistance(image.pixelColor(point.toPoint()), MapBaseLayer::waterColor()) < 12;
}

// Records the drag states and clicks a map reports, in order.
class RecordingDelegate : public MapViewDelegate
{
public:
    QStringList events;
    int viewsMade = 0;
    MapAnnotationView *viewForAnnotation(MapView *map, const MapAnnotationPtr &annotation) override
    {
        MapAnnotationView *view = map->dequeueReusableAnnotationView(QStringLiteral("pin"));
        if (!view) {
            view = new MapAnnotationView(annotation, QStringLiteral("pin"));
            ++viewsMade;
        }
        view->setSize(QSizeF(20, 20));
        view->setDraggable(true);
        view->setCanShowCallout(true);
        return view;
    }
    void annotationViewDidChangeDragState(MapView *, MapAnnotationView *, int newState, int oldState) override
    {
        events << QStringLiteral("drag %1->%2").arg(oldState).arg(newState);
    }
    void didDeselectAnnotationView(MapView *, MapAnnotationView *) override { events << QStringLiteral("deselect"); }
    void didSelectAnnotationView(MapView *, MapAnnotationView *) override { events << QStringLiteral("select"); }
};

class MapViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.resize(800, 600);
        view.show();
        view.model()->setViewSize(view.size());
    }
    void centre(const LocationCoordinate2D &coordinate, double zoom)
    {
        view.model()->setCamera(MapGeometry::mapPointForCoordinate(coordinate), zoom);
    }
    QImage picture() { return view.grab().toImage(); }

    MapView view;
};

} // namespace

TEST_F(MapViewTest, BaseLayerDrawsLandAndWaterWithoutTiles)
{
    ASSERT_TRUE(MapBaseLayer::shared()->isValid()) << MapBaseLayer::shared()->errorString().toStdString();
    centre({30, 5}, 2);
    QImage image = picture();
    const MapModel *model = view.model();
    EXPECT_TRUE(isLand(image, model->viewPointForCoordinate({48.8566, 2.3522}))) << "Paris";
    EXPECT_TRUE(isLand(image, model->viewPointForCoordinate({27.0, 2.5}))) << "Sahara";
    EXPECT_TRUE(isWater(image, model->viewPointForCoordinate({0, 0}))) << "Gulf of Guinea";
    EXPECT_TRUE(isWater(image, model->viewPointForCoordinate({36, -40}))) << "Atlantic";
    image.save(screenshotPath(QStringLiteral("map-world")));
    // The finer data from zoom 3 on.
    centre({45, 5}, 5);
    image = picture();
    EXPECT_TRUE(isLand(image, model->viewPointForCoordinate({48.8566, 2.3522}))) << "Paris at zoom 5";
    EXPECT_TRUE(isWater(image, model->viewPointForCoordinate({43.0, 5.0}))) << "Gulf of Lion";
    // A far zoom still draws (clipped land, no overflow): the middle of Paris.
    centre({48.8566, 2.3522}, 17);
    EXPECT_TRUE(isLand(picture(), QPointF(400, 300)));
}

TEST_F(MapViewTest, FijiShowsOnBothSidesOfTheAntimeridian)
{
    centre({-17.5, 180}, 7);
    const QImage image = picture();
    image.save(screenshotPath(QStringLiteral("map-fiji-antimeridian")));
    int west = 0, east = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isLand(image, QPointF(x, y)))
                (x < 400 ? west : east) += 1;
    EXPECT_GT(west, 500);  // Viti Levu and Vanua Levu
    EXPECT_GT(east, 20);   // the islands east of 180 degrees
}

TEST_F(MapViewTest, ViewsAreMadeOnlyForPinsInSightAndReused)
{
    RecordingDelegate delegate;
    view.setDelegate(&delegate);
    centre({0, 0}, 8);
    QList<MapAnnotationPtr> pins;
    for (int i = 0; i < 1000; ++i)
        pins.append(std::make_shared<MapAnnotation>(LocationCoordinate2D{(i % 40) * 0.05 - 1, (i / 40) * 0.5 - 6}));
    view.model()->addAnnotations(pins);
    view.layoutAnnotationViews();
    const qsizetype inSight = view.annotationViews().size();
    EXPECT_GT(inSight, 0);
    EXPECT_LT(inSight, 600);
    EXPECT_EQ(inSight, delegate.viewsMade);
    // Panning to other pins hands the parked views out again: half the view is new ground.
    view.model()->panBy(QPointF(400, 0));
    view.layoutAnnotationViews();
    EXPECT_LE(delegate.viewsMade, inSight + inSight / 2 + 40);
    for (MapAnnotationView *v : view.annotationViews())
        EXPECT_EQ(v, view.viewForAnnotation(v->annotation()));
}

TEST_F(MapViewTest, ClickOnEmptyMapDeselectsThenReports)
{
    RecordingDelegate delegate;
    view.setDelegate(&delegate);
    centre({0, 0}, 8);
    auto annotation = std::make_shared<MapAnnotation>(LocationCoordinate2D{0, 0});
    annotation->setTitle(QStringLiteral("A pin"));
    view.model()->addAnnotation(annotation);
    view.layoutAnnotationViews();
    QObject::connect(&view, &MapView::mapClicked, &view, [&](const QPointF &) { delegate.events << QStringLiteral("click"); });

    // A click on the pin selects it and opens its callout.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(400, 296));
    EXPECT_EQ(QList<MapAnnotationPtr>{annotation}, view.model()->selectedAnnotations());
    ASSERT_TRUE(view.calloutView());
    EXPECT_EQ(QStringLiteral("A pin"), view.calloutView()->findChild<QLabel *>()->text());
    view.grab().save(screenshotPath(QStringLiteral("map-callout")));

    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ((QStringList{QStringLiteral("select"), QStringLiteral("deselect"), QStringLiteral("click")}), delegate.events);
    EXPECT_EQ(nullptr, view.calloutView());
}

TEST_F(MapViewTest, DraggingAPinGoesThroughTheDragStatesAndEscapeCancels)
{
    RecordingDelegate delegate;
    view.setDelegate(&delegate);
    centre({0, 0}, 8);
    auto annotation = std::make_shared<MapAnnotation>(LocationCoordinate2D{0, 0});
    view.model()->addAnnotation(annotation);
    view.layoutAnnotationViews();
    const LocationCoordinate2D before = annotation->coordinate();

    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(400, 296));
    QTest::mouseMove(&view, QPoint(420, 296));
    QTest::mouseMove(&view, QPoint(450, 300));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(450, 300));
    EXPECT_EQ((QStringList{"drag 0->1", "drag 1->2", "drag 2->4", "drag 4->0"}), delegate.events);
    EXPECT_GT(annotation->coordinate().longitude, before.longitude + 0.1);

    delegate.events.clear();
    const LocationCoordinate2D dropped = annotation->coordinate();
    const QPoint at = view.model()->viewPointForCoordinate(dropped).toPoint() + QPoint(0, -4);
    QTest::mousePress(&view, Qt::LeftButton, {}, at);
    QTest::mouseMove(&view, at + QPoint(30, 0));
    QTest::mouseMove(&view, at + QPoint(60, 0));
    QTest::keyClick(&view, Qt::Key_Escape);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, at + QPoint(60, 0));
    EXPECT_EQ((QStringList{"drag 0->1", "drag 1->2", "drag 2->3", "drag 3->0"}), delegate.events);
    EXPECT_EQ(dropped, annotation->coordinate());
}

TEST_F(MapViewTest, TrackLinesDrawAndPanningKeepsThem)
{
    centre({49.61, 6.13}, 12);
    QList<LocationCoordinate2D> coordinates;
    for (int i = 0; i <= 200; ++i)
        coordinates.append({49.58 + i * 0.0003, 6.08 + i * 0.0005});
    auto line = std::make_shared<ZMPolyline>(ZMPolyline::polylineWithCoordinates(coordinates));
    view.model()->addOverlay(line, QColor(255, 58, 48, 204), 3);
    const QPointF middle = view.model()->viewPointForCoordinate(coordinates[100]);
    QImage image = picture();
    EXPECT_GT(image.pixelColor(middle.toPoint()).red(), 200);
    EXPECT_LT(image.pixelColor(middle.toPoint()).green(), 150);
    view.model()->panBy(QPointF(37, -21));
    image = picture();
    const QPointF moved = view.model()->viewPointForCoordinate(coordinates[100]);
    EXPECT_GT(image.pixelColor(moved.toPoint()).red(), 200);
    EXPECT_LT(image.pixelColor(moved.toPoint()).green(), 150);
}

namespace {

// A line of `count` vertices zigzagging along `latitude` eastwards from 6.08 degrees.
MapPolylinePtr zigzagLine(double latitude, int count)
{
    QList<LocationCoordinate2D> coordinates;
    coordinates.reserve(count);
    for (int i = 0; i < count; ++i)
        coordinates.append({latitude + (i % 2) * 0.00001, 6.08 + i * 0.1 / count});
    return std::make_shared<ZMPolyline>(ZMPolyline::polylineWithCoordinates(coordinates));
}

} // namespace

// A line not drawn yet shows in the first paint after it came, long as it may be; once drawn, a
// zoom to another level draws it as it was cut until a long new cut is there (and shows it then).
TEST_F(MapViewTest, NewTrackLinesShowInTheirFirstPaint)
{
    const struct
    {
        int vertices;
        bool zoomCutAway; // the cut for a new zoom is made away from the paint
    } cases[] = {{2, false}, {99999, false}, {100000, true}, {100001, true}, {400000, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.vertices);
        centre({49.61, 6.13}, 12);
        const MapPolylinePtr line = zigzagLine(49.60, c.vertices);
        view.model()->addOverlay(line, QColor(255, 58, 48, 204), 3);
        auto red = [&](const QImage &image) {
            const QColor colour = image.pixelColor(view.model()->viewPointForCoordinate({49.60, 6.13}).toPoint());
            return colour.red() > 200 && colour.green() < 150;
        };
        EXPECT_TRUE(red(picture()));
        EXPECT_FALSE(view.isPreparingLines());
        view.model()->setCamera(view.model()->centerMapPoint(), 12.5);
        EXPECT_TRUE(red(picture()));
        EXPECT_EQ(c.zoomCutAway, view.isPreparingLines());
        ASSERT_TRUE(zmtest::waitFor([&] { return !view.isPreparingLines(); }));
        EXPECT_TRUE(red(picture()));
        view.model()->removeOverlay(line);
    }
}

// Huge new lines are cut away from the paint: they show once the cut is there, and a line taken
// off meanwhile never shows.
TEST_F(MapViewTest, LongTrackLinesShowWhenCutAndARemovedOneNever)
{
    centre({49.61, 6.13}, 12);
    auto red = [&](const QImage &image, const LocationCoordinate2D &coordinate) {
        const QColor colour = image.pixelColor(view.model()->viewPointForCoordinate(coordinate).toPoint());
        return colour.red() > 200 && colour.green() < 150;
    };
    const MapPolylinePtr kept = zigzagLine(49.60, 200001);
    view.model()->addOverlay(kept, QColor(255, 58, 48, 204), 3);
    picture();
    ASSERT_TRUE(zmtest::waitFor([&] { return !view.isPreparingLines(); }));
    EXPECT_TRUE(red(picture(), {49.60, 6.13}));

    const MapPolylinePtr removed = zigzagLine(49.62, 1000000);
    view.model()->addOverlay(removed, QColor(255, 58, 48, 204), 3);
    picture();
    EXPECT_TRUE(view.isPreparingLines());
    view.model()->removeOverlay(removed);
    QImage image = picture();
    ASSERT_TRUE(zmtest::waitFor([&] { return !view.isPreparingLines(); }));
    QTest::qWait(50);
    for (const QImage &shown : {image, picture()}) {
        EXPECT_TRUE(red(shown, {49.60, 6.13}));
        EXPECT_FALSE(red(shown, {49.62, 6.13}));
    }
}

// Paints that cut and stroke long lines finish however few threads the pools have, while the other
// threads of Qt's global pool are held by work that strokes tiles with helpers of its own. They
// used to freeze the window for good: the cut ran on Qt's global pool and waited for the helpers
// stroking its tiles, whose fills the raster engine handed to that same pool, each thread of which
// was waiting for such helpers.
TEST_F(MapViewTest, PaintsCuttingLongLinesOnSmallPoolsNeverHang)
{
    const auto strokeTiles = [] {
        std::atomic<int> stroked = 0;
        Parallel::forEachChunk(100, 2, [&](size_t tile) {
            if (!zmtest::strokedZigzagTile(tile).isNull())
                ++stroked;
        });
        return stroked.load();
    };
    // 200,000 vertices in a band 0.03 degrees high (about 135 pixels at this zoom), up and down
    // every 100: each piece of the line fills many rows of its tile.
    QList<LocationCoordinate2D> coordinates;
    const int count = 200000;
    for (int i = 0; i < count; ++i) {
        const int step = i % 100;
        coordinates.append({49.60 + 0.03 * (step < 50 ? step : 100 - step) / 50.0, 5.53 + i * 1.2 / count});
    }
    const LocationCoordinate2D inBand{49.615, 6.13};
    const zmtest::Watchdog watchdog("paints cutting long lines on small pools");
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        const zmtest::SmallPools pools(threads);
        QList<QFuture<int>> held;
        for (int t = 1; t < threads; ++t)
            held.append(QtConcurrent::run(strokeTiles));
        // As many views as the global pool has threads, so that their cuts away from the paint
        // can hold all of them at once.
        std::vector<std::unique_ptr<MapView>> views;
        for (int v = 0; v < threads; ++v) {
            auto &map = views.emplace_back(std::make_unique<MapView>());
            map->resize(800, 600);
            map->show();
            map->model()->setViewSize(map->size());
            map->model()->setCamera(MapGeometry::mapPointForCoordinate({49.61, 6.13}), 12);
            map->model()->addOverlay(std::make_shared<ZMPolyline>(ZMPolyline::polylineWithCoordinates(coordinates)),
                                     QColor(255, 58, 48, 204), 3);
        }
        auto red = [](MapView &map, const QImage &image, const LocationCoordinate2D &at) {
            const QColor colour = image.pixelColor(map.model()->viewPointForCoordinate(at).toPoint());
            return colour.red() > 200 && colour.green() < 150;
        };
        for (auto &map : views) // cut for the paint (the line is new)
            EXPECT_TRUE(red(*map, map->grab().toImage(), inBand));
        for (const double zoom : {12.5, 13.0, 12.0, 11.5}) { // cut away from the paint, all views at once
            SCOPED_TRACE(zoom);
            for (auto &map : views)
                map->model()->setCamera(MapGeometry::mapPointForCoordinate({49.61, 6.13}), zoom);
            for (auto &map : views)
                map->grab();
            ASSERT_TRUE(zmtest::waitFor([&] {
                return std::none_of(views.cbegin(), views.cend(), [](const auto &map) { return map->isPreparingLines(); });
            }));
            for (auto &map : views)
                EXPECT_TRUE(red(*map, map->grab().toImage(), inBand));
        }
        for (QFuture<int> &work : held)
            EXPECT_EQ(work.result(), 100);
    }
}

// Lines are stroked in pieces as they come into sight: a long pan, a zoom between levels and a
// view across 180 degrees all show the line where its points are (and nothing off it).
TEST_F(MapViewTest, TrackLinesFollowLongPansZoomsAndTheAntimeridian)
{
    QList<LocationCoordinate2D> coordinates;
    for (int i = 0; i <= 400; ++i)
        coordinates.append({10.0, 179.0 + i * 0.005 - (179.0 + i * 0.005 > 180 ? 360 : 0)});
    view.model()->addOverlay(std::make_shared<ZMPolyline>(ZMPolyline::polylineWithCoordinates(coordinates)),
                             QColor(255, 58, 48, 204), 3);
    auto onLine = [&](const QImage &image, const LocationCoordinate2D &coordinate) {
        const QPoint at = view.model()->viewPointForCoordinate(coordinate).toPoint();
        if (!image.rect().contains(at))
            return false;
        const QColor colour = image.pixelColor(at);
        return colour.red() > 200 && colour.green() < 150;
    };
    const struct
    {
        const char *name;
        LocationCoordinate2D centre;
        double zoom;
        QPointF pan;             // how far the camera then moves east, in steps of 10 points
        LocationCoordinate2D on; // a point of the line
        LocationCoordinate2D off;
    } cases[] = {
        {"west of 180", {10.0, 179.5}, 10, {}, {10.0, 179.4}, {10.05, 179.4}},
        {"across 180, east side", {10.0, 180.0}, 9, {}, {10.0, -179.5}, {10.1, -179.5}},
        {"across 180, west side", {10.0, 180.0}, 9, {}, {10.0, 179.5}, {10.1, 179.5}},
        {"between zoom levels", {10.0, 179.9}, 9.6, {}, {10.0, 179.7}, {10.1, 179.7}},
        {"after a long pan", {10.0, 179.1}, 11, {900, 0}, {10.0, 179.8}, {10.03, 179.8}},
    };
    for (const auto &c : cases) {
        centre(c.centre, c.zoom);
        QImage image = picture();
        for (QPointF done; done.x() < c.pan.x(); done += QPointF(10, 0)) {
            view.model()->panBy(QPointF(-10, 0)); // the map moves west under the camera
            image = picture();
        }
        EXPECT_TRUE(onLine(image, c.on)) << c.name;
        EXPECT_FALSE(onLine(image, c.off)) << c.name;
    }
}

namespace {

using maptest::walkAround;

// Tiles of stroked lines a view of `size` may keep: four views' worth at twice its scale.
qsizetype lineTilesAllowed(const QSize &size)
{
    const qsizetype columns = (2 * size.width() + 255) / 256 + 1, rows = (2 * size.height() + 255) / 256 + 1;
    return 4 * (columns + 4) * (rows + 4);
}

} // namespace

// An animated move from close in over one line to a view of two lines an ocean apart. Its paints
// used to stroke, for the whole view, the tiles of the lines as cut at the zoom the move started
// from: while the view zoomed out they asked for ever more of them, up to millions in one paint
// from street level (the window frozen for many seconds, the memory growing by gigabytes). Each
// paint now strokes no more than the view needs at a scale near the one shown (lines cut for the
// paint or, long ones, away from it), and once settled the picture is what a new view strokes
// in full for the same camera.
TEST_F(MapViewTest, AMoveAcrossAnOceanStrokesNoMoreLineTilesThanTheViewNeeds)
{
    const LocationCoordinate2D paris{48.8566, 2.3522}, newYork{40.7128, -74.0060};
    const struct
    {
        const char *name;
        int vertices; // of each line
    } cases[] = {{"short lines, cut for each paint", 3000}, {"long lines, cut away from the paints", 200000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MapView map;
        map.resize(800, 600);
        map.show();
        map.model()->setViewSize(map.size());
        const MapPolylinePtr lines[] = {walkAround(paris, c.vertices), walkAround(newYork, c.vertices)};
        for (const MapPolylinePtr &line : lines)
            map.model()->addOverlay(line, QColor(255, 58, 48, 204), 3);
        map.model()->setCamera(MapGeometry::mapPointForCoordinate(paris), 10);
        map.grab();
        ASSERT_TRUE(zmtest::waitFor([&] { return !map.isPreparingLines(); }));

        CoordinateRegion both;
        both.center = {(paris.latitude + newYork.latitude) / 2, (paris.longitude + newYork.longitude) / 2};
        both.span = {paris.latitude - newYork.latitude + 2, paris.longitude - newYork.longitude + 2};
        map.model()->setRegion(both, true);
        ASSERT_TRUE(map.model()->isAnimating());
        int frames = 0;
        for (; map.model()->isAnimating() || map.isPreparingLines(); ++frames) {
            ASSERT_LT(frames, 2000);
            QTest::qWait(5);
            map.grab();
            ASSERT_LE(map.lineTileCount(), lineTilesAllowed(map.size()));
            ASSERT_LE(map.lineTileBytes(), MapView::kLineTileBudget);
        }
        EXPECT_GT(frames, 2);
        const QImage settled = map.grab().toImage();

        MapView fresh;
        fresh.resize(map.size());
        fresh.show();
        fresh.model()->setViewSize(fresh.size());
        for (const MapPolylinePtr &line : lines)
            fresh.model()->addOverlay(line, QColor(255, 58, 48, 204), 3);
        fresh.model()->setCamera(map.model()->centerMapPoint(), map.model()->zoom());
        const QImage whole = fresh.grab().toImage();
        EXPECT_FALSE(fresh.isPreparingLines());
        EXPECT_TRUE(settled == whole);
        for (const LocationCoordinate2D &city : {paris, newYork}) {
            const QColor colour = settled.pixelColor(map.model()->viewPointForCoordinate(city).toPoint());
            EXPECT_TRUE(colour.red() > 200 && colour.green() < 150) << colour.name().toStdString();
        }
        if (!(settled == whole)) {
            settled.save(screenshotPath(QStringLiteral("map-move-settled")));
            whole.save(screenshotPath(QStringLiteral("map-move-whole")));
        }
    }
}

// Panning along lines that cross every tile keeps, besides the tiles in view, no more than the
// byte budget. The tiles kept used to be limited by their number only (four views' worth), which
// for a large view came to well over the budget.
TEST_F(MapViewTest, KeptLineTilesStayWithinTheirByteBudget)
{
    view.resize(1600, 1000);
    view.model()->setViewSize(view.size());
    // Back and forth over 30 degrees of longitude of open sea (quick to draw), a row every 0.1
    // degrees of latitude (about 100 pixels at zoom 10) from 45 to 47 degrees: a stroke in every
    // tile of the band.
    QList<LocationCoordinate2D> coordinates;
    for (int row = 0; row <= 20; ++row)
        for (int i = 0; i <= 600; ++i)
            coordinates.append({45.0 + row * 0.1, -42.0 + (row % 2 ? 600 - i : i) * 0.05});
    view.model()->addOverlay(std::make_shared<ZMPolyline>(ZMPolyline::polylineWithCoordinates(coordinates)),
                             QColor(255, 58, 48, 204), 3);
    centre({46.0, -40.5}, 10);
    const qsizetype tileBytes = 256 * 256 * 4;
    const qsizetype inView = (1600 / 256 + 2) * (1000 / 256 + 2);
    qsizetype most = 0;
    for (int step = 0; step < 12; ++step) {
        SCOPED_TRACE(step);
        const QImage image = picture();
        EXPECT_LE(view.lineTileBytes(), MapView::kLineTileBudget + inView * tileBytes);
        most = std::max(most, view.lineTileBytes());
        int red = 0; // pixels of the line down the middle column
        for (int y = 0; y < image.height(); ++y)
            red += image.pixelColor(800, y).red() > 200 && image.pixelColor(800, y).green() < 150;
        EXPECT_GT(red, 0);
        view.model()->panBy(QPointF(-1600, 0)); // a view's width east
    }
    // The walk stroked more than the budget holds: the budget was reached.
    EXPECT_GE(most, MapView::kLineTileBudget - tileBytes);
}

TEST_F(MapViewTest, TenThousandClusteredPhotosOverEurope)
{
    view.resize(1200, 800);
    view.model()->setViewSize(view.size());
    centre({48.5, 9.0}, 5);
    QList<MapAnnotationPtr> pins;
    for (int i = 0; i < 10000; ++i) {
        auto pin = std::make_shared<MapAnnotation>(LocationCoordinate2D{40.0 + (i % 100) * 0.14 + (i % 7) * 0.01,
                                                                         -5.0 + (i / 100) * 0.3 + (i % 11) * 0.01});
        pin->setClusteringIdentifier(QStringLiteral("Images"));
        pins.append(pin);
    }
    view.model()->addAnnotations(pins);
    view.layoutAnnotationViews();
    // Far fewer views than photos: the overlapping ones are grouped.
    EXPECT_LT(view.annotationViews().size(), 1500);
    int clustered = 0;
    for (MapAnnotationView *v : view.annotationViews())
        if (v->annotation()->isCluster())
            clustered += int(static_cast<MapClusterAnnotation *>(v->annotation().get())->memberAnnotations().size());
    EXPECT_GT(clustered, 5000);
    view.grab().save(screenshotPath(QStringLiteral("map-europe-10000-photos")));
}

TEST_F(MapViewTest, TheWheelZoomsAboutThePointerOneLevelPerNotch)
{
    // Before, a notch zoomed half a level: the map came closer slowly.
    centre({46.948, 7.447}, 8);
    const struct
    {
        const char *name;
        QPointF pointer;
        int delta;
        double zoomChange;
    } cases[] = {
        {"in, at the top left", QPointF(120, 90), 120, 1},
        {"in, at the bottom right", QPointF(700, 520), 120, 1},
        {"out, left of centre", QPointF(200, 300), -120, -1},
        {"in, two notches at once", QPointF(400, 100), 240, 2},
    };
    for (const auto &c : cases) {
        centre({46.948, 7.447}, 8);
        const double zoom = view.model()->zoom();
        const LocationCoordinate2D under = view.model()->coordinateForViewPoint(c.pointer);
        QWheelEvent wheel(c.pointer, view.mapToGlobal(c.pointer), QPoint(), QPoint(0, c.delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &wheel);
        EXPECT_NEAR(view.model()->zoom() - zoom, c.zoomChange, 1e-9) << c.name;
        // The place under the pointer stays under it.
        const QPointF after = view.model()->viewPointForCoordinate(under);
        EXPECT_NEAR(after.x(), c.pointer.x(), 0.5) << c.name;
        EXPECT_NEAR(after.y(), c.pointer.y(), 0.5) << c.name;
    }
}

// Before: the scale bar was in metres and kilometres also for a user whose distances are in feet
// (a US locale's default), unlike the rest of the program.
TEST(MapViewScaleBar, FollowsTheDistanceUnit)
{
    const struct {
        double metersPerPoint;
        bool imperial;
        const char *label;
        double width; // points
    } cases[] = {
        {1, false, "100 m", 100},
        {3, false, "200 m", 200.0 / 3},
        {60, false, "5 km", 5000.0 / 60},
        {1, true, "200 ft", 200 * 0.3048},
        {0.1, true, "20 ft", 20 * 0.3048 / 0.1},
        {20, true, "1 mi", 1609.344 / 20},
        {100, true, "5 mi", 5 * 1609.344 / 100},
    };
    for (const auto &c : cases) {
        const MapView::ScaleBar bar = MapView::scaleBar(c.metersPerPoint, 100, c.imperial);
        EXPECT_EQ(bar.label, QString::fromLatin1(c.label)) << c.metersPerPoint << (c.imperial ? " imperial" : "");
        EXPECT_NEAR(bar.width, c.width, 1e-6) << c.label;
        EXPECT_LE(bar.width, 100.0);
    }
}
