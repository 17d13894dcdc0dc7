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
#include <QFutureWatcher>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>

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

namespace {

// Holds each cut a map makes away from its paints at its end, until the test lets it go: cuts are
// named by the paint that started them, so that a test decides the order in which they end. A held
// cut gives the background pool a thread in place of its own while it waits, so that the pool
// starts the cuts (and whatever else) behind it however few processors the machine has: with as
// many cuts held as the pool has threads, the cut let go next would otherwise never start.
class LineCutGate
{
public:
    ~LineCutGate()
    {
        MapView::setLineCutGateForTesting({});
        std::unique_lock held(m_lock);
        m_all = true;
        m_changed.notify_all();
        m_changed.wait(held, [&] { return m_inside == 0; });
    }
    // Cuts started from now on end once let(cut) names them.
    void holdAs(int cut)
    {
        MapView::setLineCutGateForTesting([this, cut] {
            QThreadPool *pool = Parallel::backgroundPool();
            pool->releaseThread(); // one more thread for the pool while this one waits
            {
                std::unique_lock held(m_lock);
                ++m_inside;
                m_changed.wait(held, [&] { return m_all || m_let.count(cut) > 0; });
                m_passed.insert(cut);
                --m_inside;
                m_changed.notify_all();
            }
            pool->reserveThread(); // and back
        });
    }
    void holdNone() { MapView::setLineCutGateForTesting({}); }
    void let(int cut)
    {
        std::lock_guard held(m_lock);
        m_let.insert(cut);
        m_changed.notify_all();
    }
    void letAll()
    {
        std::lock_guard held(m_lock);
        m_all = true;
        m_changed.notify_all();
    }
    bool passed(int cut)
    {
        std::lock_guard held(m_lock);
        return m_passed.count(cut) > 0;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::set<int> m_let, m_passed;
    bool m_all = false;
    int m_inside = 0;
};

// A map that notes whether a cut of lines was still at work when each paint ended: the cut the
// map waits for, or any other whose end it would still hear of.
class NotingMapView : public MapView
{
public:
    bool cutAtWork() const
    {
        const QList<QFutureWatcherBase *> watchers = findChildren<QFutureWatcherBase *>();
        return isPreparingLines() || std::any_of(watchers.cbegin(), watchers.cend(), [](QFutureWatcherBase *w) { return !w->isFinished(); });
    }
    bool lastPaintWithCutAtWork = false;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        MapView::paintEvent(event);
        lastPaintWithCutAtWork = cutAtWork();
        ++paints;
    }
};

} // namespace

// Paints, zooms, moves and changes of the lines in every order against cuts of long lines made away
// from the paints, those cuts ending in every order: once all has ended, the map has painted itself
// with no cut at work and shows what a new map draws for the same camera. A superseded cut used to
// run on to its end unseen: when it ended after the cut that superseded it, the paint that showed
// the lines had it still at work and no paint followed its end.
TEST_F(MapViewTest, TrackLinesAreDrawnHoweverPaintsMovesAndCutsInterleave)
{
    enum Op { Paint, Zoom, Move, EndMove, Pan, EndPan, AddLine, RemoveLine, Let, Settle };
    struct Step
    {
        Op op;
        double value = 0; // Zoom, Move: the zoom; Let: the paint (0, 1, ...) whose cut ends
    };
    const LocationCoordinate2D centre{49.61, 6.13};
    const struct
    {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"a newer zoom's cut ends first", {{Zoom, 12.5}, {Paint}, {Zoom, 13}, {Paint}, {Let, 1}, {Let, 0}}},
        {"a newer zoom's cut ends last", {{Zoom, 12.5}, {Paint}, {Zoom, 13}, {Paint}, {Let, 0}, {Let, 1}}},
        {"back to a zoom whose cut was superseded",
         {{Zoom, 12.5}, {Paint}, {Zoom, 13}, {Paint}, {Zoom, 12.5}, {Paint}, {Let, 2}, {Let, 1}, {Let, 0}}},
        {"a short cut for a new line supersedes a long one", {{Zoom, 12.5}, {Paint}, {AddLine}, {Paint}, {Let, 0}}},
        {"a line taken off while its long cut is at work", {{AddLine}, {Paint}, {Zoom, 12.5}, {Paint}, {RemoveLine}, {Paint}, {Let, 1}}},
        {"a move begins while a cut is at work",
         {{Zoom, 12.5}, {Paint}, {Move, 14}, {Paint}, {Let, 0}, {Settle}, {Paint}, {EndMove}, {Paint}}},
        {"a move ends before the cut held through it",
         {{Zoom, 12.5}, {Paint}, {Move, 11}, {Paint}, {Paint}, {EndMove}, {Paint}, {Let, 0}, {Let, 3}}},
        {"the lines change while a move holds a cut",
         {{Zoom, 12.5}, {Paint}, {Move, 13.5}, {AddLine}, {Paint}, {Let, 0}, {Settle}, {EndMove}, {Paint}}},
        {"a pan begins while a cut is at work", {{Zoom, 13}, {Paint}, {Pan}, {Paint}, {Let, 0}, {Settle}, {EndPan}, {Paint}}},
        {"a pan and a zoom between two cuts",
         {{Zoom, 12.5}, {Paint}, {Pan}, {Paint}, {EndPan}, {Zoom, 13}, {Paint}, {Let, 2}, {Settle}, {Let, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LineCutGate gate;
        NotingMapView map;
        map.resize(800, 600);
        map.show();
        map.model()->setViewSize(map.size());
        map.model()->setCamera(MapGeometry::mapPointForCoordinate(centre), 12);
        // A line long enough that a new zoom's cut of it is made away from the paint; a short one
        // that comes and goes.
        const MapPolylinePtr walk = walkAround(centre, 150000);
        const MapPolylinePtr extra = walkAround({49.62, 6.14}, 500);
        map.model()->addOverlay(walk, QColor(255, 58, 48, 204), 3);
        map.grab(); // cut for the paint: the line is new
        ASSERT_FALSE(map.isPreparingLines());
        int paint = 0;
        for (const Step &step : c.steps) {
            switch (step.op) {
            case Paint:
                gate.holdAs(paint++);
                map.grab();
                gate.holdNone();
                break;
            case Zoom:
                map.model()->setCamera(MapGeometry::mapPointForCoordinate(centre), step.value);
                break;
            case Move:
                map.model()->setCamera(MapGeometry::mapPointForCoordinate(centre), step.value, true);
                ASSERT_TRUE(map.model()->isAnimating());
                break;
            case EndMove:
                map.model()->finishAnimation();
                break;
            case Pan:
                QTest::mousePress(&map, Qt::LeftButton, {}, QPoint(400, 300));
                QTest::mouseMove(&map, QPoint(420, 300));
                QTest::mouseMove(&map, QPoint(450, 310));
                break;
            case EndPan:
                QTest::mouseRelease(&map, Qt::LeftButton, {}, QPoint(450, 310));
                break;
            case AddLine:
                map.model()->addOverlay(extra, QColor(255, 58, 48, 204), 3);
                break;
            case RemoveLine:
                map.model()->removeOverlay(extra);
                break;
            case Let:
                gate.let(int(step.value));
                ASSERT_TRUE(zmtest::waitFor([&] { return gate.passed(int(step.value)); }));
                zmtest::settle(20); // its end heard, before any other ends
                break;
            case Settle:
                zmtest::settle(20);
                break;
            }
        }
        gate.letAll();
        map.model()->finishAnimation();
        ASSERT_TRUE(zmtest::waitFor([&] { return !map.cutAtWork(); }));
        zmtest::settle();
        EXPECT_FALSE(map.lastPaintWithCutAtWork) << "no paint followed the end of the last cut";
        const int paints = map.paints;
        const QImage settled = map.grab().toImage();
        EXPECT_FALSE(map.isPreparingLines()) << "the settled map cut its lines anew";
        EXPECT_GT(map.paints, paints);

        MapView fresh;
        fresh.resize(map.size());
        fresh.show();
        fresh.model()->setViewSize(fresh.size());
        for (const MapModel::Overlay &overlay : map.model()->overlays())
            fresh.model()->addOverlay(overlay.polyline, overlay.strokeColor, overlay.lineWidth);
        fresh.model()->setCamera(map.model()->centerMapPoint(), map.model()->zoom());
        const QImage whole = fresh.grab().toImage();
        ASSERT_FALSE(fresh.isPreparingLines());
        EXPECT_TRUE(settled == whole);
        if (!(settled == whole)) {
            settled.save(screenshotPath(QStringLiteral("map-cuts-settled")));
            whole.save(screenshotPath(QStringLiteral("map-cuts-whole")));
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
