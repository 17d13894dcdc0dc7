// The map provider over the map view, driven as the map pane drives it: registry and reuse
// stacks, bounds (across 180 degrees too), photo markers and clustering, track lines and the
// click hit-test (also on a real GPX track), the geocoding target, drops, the soft selection,
// pin direction cones and the off-screen hint.
#include "../model/ModelFixture.h"

#include "map/MapModel.h"
#include "map/MapTileLoader.h"
#include "map/ZMAppleMapProviderViewController.h"
#include "map/ZMMapViewController.h"
#include "map/ZMOffscreenAnnotationHintController.h"
#include "map/ZMPinAnnotationView.h"
#include "map/ZMPolyline.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "platform/CredentialStore.h"
#include "util/ZMAngles.h"
#include "util/ZMDateFormatter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTimeZone>
#include <QTest>
#include <QXmlStreamReader>

namespace {

class RecordingDelegate : public ZMMapProviderDelegate
{
public:
    QStringList calls;
    QList<LocationCoordinate2D> locations;
    int loads = 0;
    ZMDateFormatter formatter;
    bool useFormatter = false;

    void mapProviderViewControllerDidLoad(ZMMapProviderViewController *) override { ++loads; }
    void didUpdateGeocodingLocation(ZMMapProviderViewController *, const LocationCoordinate2D &location) override
    {
        calls << "geocodingLocation";
        locations << location;
    }
    void didSelectImage(ZMMapProviderViewController *, Image *image) override { calls << (image ? "selectImage" : "deselectImage"); }
    bool shouldShowPreviewForImage(ZMMapProviderViewController *, Image *) override { return false; }
    void didSelectTrackLog(ZMMapProviderViewController *, TrackLog *) override { calls << "selectTrackLog"; }
    void didSelectWayPoint(ZMMapProviderViewController *, WayPoint *w) override { calls << (w ? "selectWayPoint" : "deselectWayPoint"); }
    void didSelectPlace(ZMMapProviderViewController *, Place *) override { calls << "selectPlace"; }
    void didUpdateLocationForImage(ZMMapProviderViewController *, const LocationCoordinate2D &location, Image *) override
    {
        calls << "imageDropped";
        locations << location;
    }
    void didUpdateLocationForPlace(ZMMapProviderViewController *, const LocationCoordinate2D &, Place *) override { calls << "placeDropped"; }
    void jumpToImage(ZMMapProviderViewController *, Image *) override { calls << "jumpToImage"; }
    void jumpToWayPoint(ZMMapProviderViewController *, WayPoint *) override { calls << "jumpToWayPoint"; }
    void jumpToPlace(ZMMapProviderViewController *, Place *) override { calls << "jumpToPlace"; }
    void jumpToLocation(ZMMapProviderViewController *, const LocationCoordinate2D &) override { calls << "jumpToLocation"; }
    void matchToTrackTimeInterval(ZMMapProviderViewController *, double) override { calls << "match"; }
    bool canMatchImageToTrackTimeInterval() override { return true; }
    const ZMDateFormatter *dateFormatter() override { return useFormatter ? &formatter : nullptr; }
};

class ProviderFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        provider.setDelegate(&delegate);
        provider.resize(1000, 700);
        provider.loadViewIfNeeded();
        provider.show();
        provider.mapView()->model()->setViewSize(provider.mapView()->size());
        QTest::qWait(10);
    }
    void centre(const LocationCoordinate2D &coordinate, double zoom)
    {
        provider.mapView()->model()->setCamera(MapGeometry::mapPointForCoordinate(coordinate), zoom);
    }
    Image *photo(double latitude, double longitude)
    {
        Image *image = Image::insertInManagedObjectContext(model.context.get());
        image->setLatitude(latitude);
        image->setLongitude(longitude);
        return image;
    }
    QList<Image *> photos(int count, double south, double west, double north, double east)
    {
        QList<Image *> list;
        const int columns = int(std::ceil(std::sqrt(count)));
        for (int i = 0; i < count; ++i)
            list.append(photo(south + (north - south) * (i / columns) / columns, west + (east - west) * (i % columns) / columns));
        return list;
    }
    QPointF viewPointOf(const LocationCoordinate2D &coordinate) const
    {
        return provider.mapView()->model()->viewPointForCoordinate(coordinate);
    }

    ModelFixture model;
    RecordingDelegate delegate;
    ZMAppleMapProviderViewController provider;
};

// The points of the first track segment of a GPX file: latitude, longitude and time of each.
QVariantList firstSegmentPoints(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    QVariantList points;
    QVariantMap point;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("trkpt")) {
            point = {{"latitude", xml.attributes().value("lat").toDouble()},
                     {"longitude", xml.attributes().value("lon").toDouble()}};
        } else if (xml.isStartElement() && xml.name() == QLatin1String("time") && !point.isEmpty()) {
            point.insert("timestamp", QDateTime::fromString(xml.readElementText(), Qt::ISODateWithMs));
        } else if (xml.isEndElement() && xml.name() == QLatin1String("trkpt")) {
            points.append(point);
            point.clear();
        } else if (xml.isEndElement() && xml.name() == QLatin1String("trkseg")) {
            break;
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return points;
}

} // namespace

TEST(ZMMapProviderRegistryTest, RegistryStacksAndCredentials)
{
    // Registration replaces by provider name; a class without the provider interface is ignored.
    ZMMapProviderClass plain;
    plain.className = QStringLiteral("ZMViewController");
    plain.providerName = QStringLiteral("plain");
    plain.create = [] { return new ZMViewController; };
    ZMMapViewController::registerProvider(plain);
    EXPECT_FALSE(ZMMapViewController::classForProviderName(QStringLiteral("plain")));
    EXPECT_EQ(nullptr, ZMMapProviderViewController::createMapProviderViewController(plain));

    ZMAppleMapProviderViewController::registerProviderClass();
    ZMMapProviderClass other = ZMAppleMapProviderViewController::providerClass();
    other.displayName = [] { return QStringLiteral("Another"); };
    ZMMapViewController::registerProvider(other);
    ASSERT_TRUE(ZMMapViewController::classForProviderName(QStringLiteral("apple")));
    EXPECT_EQ(QStringLiteral("Another"), ZMMapViewController::classForProviderName(QStringLiteral("apple"))->displayName());
    ZMAppleMapProviderViewController::registerProviderClass();
    EXPECT_EQ(QStringLiteral("Map"), ZMMapViewController::classForProviderName(QStringLiteral("apple"))->displayName());
    EXPECT_EQ(QStringList{QStringLiteral("apple")}, ZMMapViewController::providerNames());

    // Reuse: last in, first out, each after prepareForReuse and without a delegate; an
    // instance whose reuse is disabled never waits.
    const ZMMapProviderClass apple = ZMAppleMapProviderViewController::providerClass();
    RecordingDelegate delegate;
    auto *first = ZMMapProviderViewController::createMapProviderViewController(apple);
    auto *second = ZMMapProviderViewController::createMapProviderViewController(apple);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->disableReuse());
    ZMMapProviderViewController::pushMapProviderViewController(first);
    EXPECT_TRUE(ZMMapProviderViewController::mapProviderViewControllerStack(apple).isEmpty());
    first->setDisableReuse(false);
    second->setDisableReuse(false);
    first->setDelegate(&delegate);
    ZMMapProviderViewController::pushMapProviderViewController(first);
    ZMMapProviderViewController::pushMapProviderViewController(second);
    EXPECT_EQ(nullptr, first->delegate());
    EXPECT_EQ(second, ZMMapProviderViewController::popMapProviderViewController(apple));
    EXPECT_EQ(first, ZMMapProviderViewController::popMapProviderViewController(apple));
    auto *fresh = ZMMapProviderViewController::popMapProviderViewController(apple);
    EXPECT_TRUE(fresh && fresh != first && fresh != second);
    ZMMapProviderViewController::pushMapProviderViewController(fresh);
    fresh->setDisableReuse(false);
    ZMMapProviderViewController::pushMapProviderViewController(fresh);
    ZMMapProviderViewController::emptyReuseStacks();
    EXPECT_TRUE(ZMMapProviderViewController::mapProviderViewControllerStack(apple).isEmpty());
    delete first;
    delete second;

    // The provider list: enabled and available only, kept for the run.
    const QVariantList list = ZMMapViewController::mapProviderDictionaries();
    ASSERT_EQ(1, list.size());
    EXPECT_EQ(QStringLiteral("apple"), list[0].toMap().value("providerName").toString());
    EXPECT_EQ(QStringLiteral("Map"), list[0].toMap().value("displayName").toString());

    // Shared credentials: the GeoNames name comes from the credential store; nothing else.
    const ZMSharedCredentialLookup lookup = ZMMapViewController::credentials();
    EXPECT_TRUE(lookup(QStringLiteral("geoNames")).isNull());
    CredentialStore::shared()->setValue(ZMMapViewController::kSharedGeoNamesCredentialKey, QStringLiteral("abcdef"));
    EXPECT_EQ(QStringLiteral("abcdef"), ZMMapViewController::credentials()(QStringLiteral("geoNames")));
    EXPECT_TRUE(lookup(QStringLiteral("bing")).isNull());
    CredentialStore::shared()->setValue(ZMMapViewController::kSharedGeoNamesCredentialKey, QString());
}

TEST_F(ProviderFixture, BoundsRoundTripAndCrossTheAntimeridian)
{
    EXPECT_EQ(1, delegate.loads);
    // Bounds in: the mended reading keeps a view across 180 degrees centred there.
    struct Case
    {
        QVariantList bounds;
        bool accepted;
        double centerLatitude, centerLongitude, longitudeSpan;
    };
    const Case cases[] = {
        {{10, 20, 30, 40}, true, 20, 30, 20},
        {{-5, 174, 5, -176}, true, 0, 179, 10},
        {{-5, 534, 5, 544}, true, 0, 179, 10},
        {{-10, -180, 10, 180}, true, 0, 0, 360},
        {{10, 20, 30}, false, 0, 0, 0},
        {{10, 20, 30, 40, 50}, false, 0, 0, 0},
        {{95, 20, 30, 40}, false, 0, 0, 0},
        {{10, 20, std::nan(""), 40}, false, 0, 0, 0},
        {{10, QStringLiteral("x"), 30, 40}, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        centre({50, 50}, 6);
        const bool accepted = provider.setMapSouthWestNorthEast(c.bounds);
        EXPECT_EQ(c.accepted, accepted) << QVariant(c.bounds).toString().toStdString();
        const CoordinateRegion region = provider.mapRegion();
        if (!c.accepted) {
            EXPECT_NEAR(50, region.center.latitude, 1e-6);
            continue;
        }
        EXPECT_NEAR(c.centerLatitude, region.center.latitude, 0.5);
        EXPECT_NEAR(0, ZMAngles::shortestDifference(c.centerLongitude, region.center.longitude), 1e-6);
        EXPECT_GE(region.span.longitudeDelta, std::min(c.longitudeSpan, 360.0) - 1e-6);
    }
    // Bounds out: edges in -180..180, west > east across the meridian.
    provider.setMapRegion({{0, 179}, {10, 10}});
    const QVariantList out = provider.mapSouthWestNorthEast();
    ASSERT_EQ(4, out.size());
    EXPECT_GT(out[1].toDouble(), 0);
    EXPECT_LT(out[3].toDouble(), 0);
    ASSERT_TRUE(provider.setMapSouthWestNorthEast(out));
    EXPECT_NEAR(179, provider.mapRegion().center.longitude, 1e-6);
}

TEST_F(ProviderFixture, BoundsWithTheSouthEdgeNorthOfTheNorthEdgeAreRefused)
{
    // Swapped latitudes are not an area: the view stays where it was.
    centre({50, 50}, 6);
    EXPECT_FALSE(provider.setMapSouthWestNorthEast({30, 20, 10, 40}));
    EXPECT_NEAR(50, provider.mapRegion().center.latitude, 1e-6);
    EXPECT_NEAR(50, provider.mapRegion().center.longitude, 1e-6);
}

TEST_F(ProviderFixture, PhotoMarkersClusterByTheThresholds)
{
    struct Case
    {
        const char *name;
        int count;
        bool moveToView;
        bool inSight;
        bool clustered;
        int withoutPosition = 0; // photos of the list without a position (they count for nothing)
        qsizetype batch = ZMAppleMapProviderViewController::kImageMarkerBatch;
    };
    const Case cases[] = {
        {"1,001 out of sight", 1001, false, false, true},
        {"1,000 with move-to-view", 1000, true, false, true},
        {"1,000 in sight", 1000, false, true, true},
        {"1,000 in sight, in batches", 1000, false, true, true, 0, 100},
        {"1,000 out of sight", 1000, false, false, false},
        {"1,000 out of sight and 1 without a position", 1000, false, false, false, 1},
        {"1,000 out of sight and 1 without a position, in batches", 1000, false, false, false, 1, 100},
        {"299 with move-to-view", 299, true, false, false},
        {"299 with move-to-view and 2 without a position", 299, true, false, false, 2},
    };
    for (const Case &c : cases) {
        provider.clearImageMarkers();
        provider.setImageMarkerBatch(c.batch);
        centre({46, 8}, 6);
        QList<Image *> images = c.inSight ? photos(c.count, 45, 6, 47, 10) : photos(c.count, -40, 140, -30, 150);
        for (int i = 0; i < c.withoutPosition; ++i)
            images.insert(i * 7, Image::insertInManagedObjectContext(model.context.get()));
        provider.createImageMarkersWithImages(images, false, c.moveToView);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !provider.isMakingImageMarkers(); }, zmtest::kEventWaitMs));
        EXPECT_EQ(c.clustered, provider.shouldClusterImageAnnotations()) << c.name;
        EXPECT_EQ(c.count, provider.imageAnnotations().size()) << c.name;
        for (const ZMPinAnnotationPtr &pin : provider.imageAnnotations())
            ASSERT_EQ(c.clustered ? QStringLiteral("Images") : QString(), pin->clusteringIdentifier()) << c.name;
        const QString identifier = provider.imageAnnotations().first()->clusteringIdentifier();
        EXPECT_EQ(c.clustered ? QStringLiteral("Images") : QString(), identifier) << c.name;
    }
    provider.setImageMarkerBatch(ZMAppleMapProviderViewController::kImageMarkerBatch);
    // 299 markers: zooming out over all of them never clusters.
    centre({-35, 145}, 2);
    provider.regionDidChange(provider.mapView(), false);
    EXPECT_FALSE(provider.shouldClusterImageAnnotations());

    // 1,000 out of sight, then a move brings them into view: on at the end of the move; off
    // only 0.2 s after a move that leaves fewer than 150 in sight.
    provider.clearImageMarkers();
    centre({46, 8}, 6);
    provider.createImageMarkersWithImages(photos(1000, -40, 140, -30, 150), false, false);
    ASSERT_FALSE(provider.shouldClusterImageAnnotations());
    provider.mapView()->model()->setCamera(MapGeometry::mapPointForCoordinate({-35, 145}), 5);
    EXPECT_TRUE(provider.shouldClusterImageAnnotations());
    provider.mapView()->model()->setCamera(MapGeometry::mapPointForCoordinate({46, 8}), 6);
    EXPECT_TRUE(provider.shouldClusterImageAnnotations());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !provider.shouldClusterImageAnnotations(); }, zmtest::kEventWaitMs));
}

// A batch of photo markers is what its time allows, whatever the count: a build that fits makes
// every marker in one turn, so the map's next frame shows them all (batches of 4,000 showed
// 10,000 photos over three frames, the first with 4,000); one that does not goes on in batches
// of whole steps of kImageMarkerBatchCheck, and settles with every marker.
TEST_F(ProviderFixture, APhotoMarkerBatchIsWhatItsTimeAllows)
{
    constexpr int kCount = 1000;
    struct Case
    {
        const char *name;
        int milliseconds;
        qsizetype firstBatch; // the markers made by the call
    };
    const Case cases[] = {
        {"time for all", 1000000, kCount},
        {"no time: one step per batch", 0, ZMAppleMapProviderViewController::kImageMarkerBatchCheck},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        provider.clearImageMarkers();
        provider.setImageMarkerBatchMilliseconds(c.milliseconds);
        provider.createImageMarkersWithImages(photos(kCount, 45.5, 7.5, 46.5, 8.5), false, false);
        EXPECT_EQ(provider.imageAnnotations().size(), c.firstBatch);
        EXPECT_EQ(provider.isMakingImageMarkers(), c.firstBatch < kCount);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !provider.isMakingImageMarkers(); }, zmtest::kEventWaitMs));
        EXPECT_EQ(provider.imageAnnotations().size(), kCount);
    }
    provider.setImageMarkerBatchMilliseconds(ZMAppleMapProviderViewController::kImageMarkerBatchMilliseconds);
}

// A large build of photo markers goes on in batches. Whatever happens between two batches (a
// photo deleted or moved, a selection, a new build, a clear, the project closed), once the build
// has settled the markers are exactly those one build of the photos as they are then makes.
TEST_F(ProviderFixture, MarkersMadeInBatchesSettleAsOneBuild)
{
    constexpr int kCount = 35;
    provider.setImageMarkerBatch(10);
    struct Moment
    {
        QList<Image *> *photos = nullptr;       // the build's photos (a case may change the list)
        std::unique_ptr<ModelFixture> other;   // a project of its own, for closing
    };
    struct Case
    {
        const char *name;
        bool moveToView;
        bool ownProject;
        // Between the first batch and the rest; answers the photos the settled markers are of.
        std::function<QList<Image *>(QList<Image *> &, Moment &)> between;
    };
    auto rebuild = [this](const QList<Image *> &list) {
        provider.createImageMarkersWithImages(list, false, false);
        return list;
    };
    const Case cases[] = {
        {"nothing between", false, false, [&](QList<Image *> &p, Moment &) { return p; }},
        {"photo deleted before its batch", false, false,
         [&](QList<Image *> &p, Moment &) {
             model.context->deleteObject(p.at(30));
             return p.mid(0, 30) + p.mid(31);
         }},
        {"photo deleted after its batch, list rebuilt", false, false,
         [&](QList<Image *> &p, Moment &) {
             model.context->deleteObject(p.at(3));
             return rebuild(p.mid(0, 3) + p.mid(4));
         }},
        {"photo moved after its batch, list rebuilt", false, false,
         [&](QList<Image *> &p, Moment &) {
             p.at(2)->setLatitude(46.75);
             return rebuild(p);
         }},
        {"position removed after its batch, list rebuilt", false, false,
         [&](QList<Image *> &p, Moment &) {
             p.at(2)->setLatitude(QVariant());
             rebuild(p);
             return p.mid(0, 2) + p.mid(3);
         }},
        {"a smaller build supersedes", false, false,
         [&](QList<Image *> &p, Moment &) { return rebuild(p.mid(0, 5)); }},
        {"a larger build supersedes", false, false,
         [&](QList<Image *> &p, Moment &) { return rebuild(p + photos(12, 45.5, 7.5, 46.5, 8.5)); }},
        {"selection asked for", false, false,
         [&](QList<Image *> &p, Moment &) {
             provider.selectImageMarkerWithImages({p.at(1), p.at(33)}, false);
             return p;
         }},
        {"markers cleared", false, false,
         [&](QList<Image *> &, Moment &) {
             provider.clearImageMarkers();
             return QList<Image *>();
         }},
        {"project closed", false, true,
         [&](QList<Image *> &, Moment &m) {
             m.other.reset();
             return QList<Image *>();
         }},
        {"photo without a position", false, false,
         [&](QList<Image *> &p, Moment &) {
             p.at(25)->setLatitude(QVariant());
             return p.mid(0, 25) + p.mid(26);
         }},
        {"moved to view once complete", true, false, [&](QList<Image *> &p, Moment &) { return p; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        provider.clearImageMarkers();
        provider.selectImageMarkerWithImages({}, false);
        centre({46, 8}, c.moveToView ? 10 : 6);
        Moment moment;
        QList<Image *> list;
        if (c.ownProject) {
            moment.other = std::make_unique<ModelFixture>();
            for (int i = 0; i < kCount; ++i) {
                Image *image = Image::insertInManagedObjectContext(moment.other->context.get());
                image->setLatitude(45.5 + i * 0.02);
                image->setLongitude(7.5 + i * 0.02);
                list.append(image);
            }
        } else {
            list = c.moveToView ? photos(kCount, 40, 0, 50, 20) : photos(kCount, 45.5, 7.5, 46.5, 8.5);
        }
        provider.createImageMarkersWithImages(list, false, c.moveToView);
        ASSERT_TRUE(provider.isMakingImageMarkers());
        ASSERT_EQ(10, provider.imageAnnotations().size());
        const QList<Image *> expected = c.between(list, moment);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !provider.isMakingImageMarkers(); }, zmtest::kEventWaitMs));
        if (c.ownProject) {
            // Its photos went with the project: the build stops there, and the pane clears
            // what it made.
            EXPECT_EQ(10, provider.imageAnnotations().size());
            provider.clearImageMarkers();
        }

        // One marker a photo of the list, at its position, and nothing else on the map.
        QSet<const ManagedObject *> shown;
        for (const ZMPinAnnotationPtr &pin : provider.imageAnnotations()) {
            Image *image = pin->referenceAs<Image>();
            ASSERT_TRUE(image);
            EXPECT_TRUE(expected.contains(image));
            EXPECT_EQ(image->locationCoordinate(), pin->coordinate());
            EXPECT_EQ(pin, provider.imageAnnotationFor(image));
            EXPECT_TRUE(provider.mapView()->model()->containsAnnotation(pin));
            shown.insert(image);
        }
        EXPECT_EQ(expected.size(), shown.size());
        EXPECT_EQ(expected.size(), provider.imageAnnotations().size());
        EXPECT_EQ(expected.size(), provider.mapView()->model()->annotations().size());
        EXPECT_EQ(expected.size() > ZMAppleMapProviderViewController::kClusterOn, provider.shouldClusterImageAnnotations());

        // The selection asked for while the build was under way, once its markers are all there.
        QSet<Image *> selected;
        for (const MapAnnotationPtr &annotation : provider.mapView()->softSelection())
            if (auto pin = std::dynamic_pointer_cast<ZMPinAnnotation>(annotation))
                selected.insert(pin->referenceAs<Image>());
        const QSet<Image *> asked = QString(c.name) == "selection asked for" ? QSet<Image *>{list.at(1), list.at(33)} : QSet<Image *>();
        EXPECT_EQ(asked, selected);
        // Moving to view takes every marker into account, the last batch's too.
        if (c.moveToView) {
            provider.mapView()->model()->finishAnimation();
            const MapRect visible = provider.mapView()->model()->visibleMapRect();
            for (Image *image : expected)
                EXPECT_TRUE(MapGeometry::mapRectContainsPointWrapped(visible, MapGeometry::mapPointForCoordinate(image->locationCoordinate())));
        }
    }
    provider.clearImageMarkers();
    EXPECT_TRUE(provider.mapView()->model()->annotations().isEmpty());
}

// Selecting the markers of one kind (photos, waypoints) replaces that kind's soft selection and
// keeps the other's, those kept in their order ahead of the new ones, each pin once; a pin that
// leaves looks unselected again, and leaves the map's full selection too.
TEST_F(ProviderFixture, SelectingOneKindOfMarkerKeepsTheOtherKindSoftlySelected)
{
    centre({46.0, 8.0}, 14);
    QList<Image *> images;
    for (int i = 0; i < 3; ++i)
        images.append(photo(46.0, 7.99 + i * 0.01));
    QList<WayPoint *> wayPoints;
    for (int i = 0; i < 2; ++i) {
        WayPoint *point = WayPoint::insertInManagedObjectContext(model.context.get());
        point->setLatitude(46.005);
        point->setLongitude(7.995 + i * 0.01);
        wayPoints.append(point);
    }
    provider.createImageMarkersWithImages(images, true, false);
    provider.createWayPointMarkersWithWayPoints(wayPoints, true, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !provider.isMakingImageMarkers(); }, zmtest::kEventWaitMs));
    QList<ZMPinAnnotationPtr> pins; // p0, p1, p2, w0, w1
    for (Image *image : images)
        pins.append(provider.imageAnnotationFor(image));
    for (WayPoint *point : wayPoints)
        pins.append(provider.wayPointAnnotationFor(point));
    ASSERT_FALSE(pins.contains(nullptr));
    ZMAppleMapView *map = provider.mapView();

    const struct
    {
        const char *name;
        bool photos;
        QList<int> selected;       // of images or wayPoints
        QList<int> expected;       // of pins, in order
    } steps[] = {
        {"one photo", true, {0}, {0}},
        {"another photo added", true, {0, 1}, {0, 1}},
        {"a waypoint", false, {0}, {0, 1, 3}},
        {"one photo left, another came", true, {1, 2}, {1, 3, 2}},
        {"the same again", true, {2, 1}, {1, 3, 2}},
        {"no waypoint", false, {}, {1, 2}},
        {"no photo", true, {}, {}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        if (step.photos) {
            QSet<Image *> chosen;
            for (const int i : step.selected)
                chosen.insert(images[i]);
            provider.selectImageMarkerWithImages(chosen, false);
        } else {
            QSet<WayPoint *> chosen;
            for (const int i : step.selected)
                chosen.insert(wayPoints[i]);
            provider.selectWayPointMarkersWithWayPoints(chosen, false);
        }
        QList<MapAnnotationPtr> expected;
        for (const int i : step.expected)
            expected.append(pins[i]);
        EXPECT_EQ(expected, map->softSelection());
        map->layoutAnnotationViews();
        for (qsizetype i = 0; i < pins.size(); ++i) {
            const bool in = step.expected.contains(int(i));
            EXPECT_EQ(in, map->isSoftSelected(pins[i])) << i;
            MapAnnotationView *view = map->viewForAnnotation(pins[i]);
            ASSERT_TRUE(view) << i;
            EXPECT_EQ(in, view->isSelected()) << i;
        }
    }

    // A list given straight to the map: nulls dropped, each pin once, in the order given.
    map->setSoftSelection({pins[4], nullptr, pins[0], pins[4], pins[0]});
    EXPECT_EQ((QList<MapAnnotationPtr>{pins[4], pins[0]}), map->softSelection());
    // A pin selected in full is softly selected as well; leaving the soft selection, it leaves
    // the full one too.
    map->selectAnnotation(pins[3]);
    EXPECT_EQ((QList<MapAnnotationPtr>{pins[4], pins[0], pins[3]}), map->softSelection());
    EXPECT_EQ(QList<MapAnnotationPtr>{pins[3]}, map->model()->selectedAnnotations());
    provider.selectWayPointMarkersWithWayPoints({}, false);
    EXPECT_EQ(QList<MapAnnotationPtr>{pins[0]}, map->softSelection());
    EXPECT_TRUE(map->model()->selectedAnnotations().isEmpty());
}

TEST_F(ProviderFixture, MarkersOfPhotosThatLostTheirPositionsGoTogether)
{
    // Taking markers off goes over all the map's markers: positions removed from thousands of
    // photos at once must not take them off one by one.
    centre({46, 8}, 6);
    const QList<Image *> images = photos(40, 45.5, 7.5, 46.5, 8.5);
    provider.createImageMarkersWithImages(images, false, false);
    for (int i = 0; i < 40; i += 2)
        images.at(i)->setLatitude(QVariant());
    QSignalSpy changes(provider.mapView()->model(), &MapModel::annotationsChanged);
    provider.createImageMarkersWithImages(images, false, false);
    EXPECT_EQ(1, changes.size());
    EXPECT_EQ(20, provider.imageAnnotations().size());
    EXPECT_EQ(20, provider.mapView()->model()->annotations().size());
}

TEST_F(ProviderFixture, MarkersGoWithTheirPhotos)
{
    centre({46, 8}, 8);
    Image *kept = photo(46.0, 8.0), *dropped = photo(46.1, 8.1), *moved = photo(46.2, 8.2);
    provider.createImageMarkersWithImages({kept, dropped, moved}, false, false);
    const ZMPinAnnotationPtr keptPin = provider.imageAnnotationFor(kept);
    ASSERT_TRUE(keptPin);
    EXPECT_EQ(kept, keptPin->referenceAs<Image>());
    // Second call: the same marker objects; the dropped photo loses its marker, and so does a
    // photo whose position was removed (it would show a position the photo no longer has).
    moved->setLatitude(QVariant());
    provider.createImageMarkersWithImages({kept, moved}, false, false);
    EXPECT_EQ(keptPin, provider.imageAnnotationFor(kept));
    EXPECT_FALSE(provider.imageAnnotationFor(dropped));
    EXPECT_FALSE(provider.imageAnnotationFor(moved));
    EXPECT_EQ(1, provider.imageAnnotations().size());
    EXPECT_EQ(1, provider.mapView()->model()->annotations().size());

    // Highlight mode: pale red by default, full red when selected.
    provider.createImageMarkersWithImages({kept}, true, false);
    EXPECT_EQ(ZMPinAnnotationView::paleTintColorWithColor(ZMAppleMapProviderViewController::systemRed()),
              keptPin->defaultPinTintColor());
    EXPECT_EQ(ZMAppleMapProviderViewController::systemRed(), keptPin->selectedPinTintColor());

    // The soft selection from the pane: the pin looks selected, no callout opens.
    provider.selectImageMarkerWithImages({kept}, false);
    provider.mapView()->layoutAnnotationViews();
    MapAnnotationView *view = provider.mapView()->viewForAnnotation(keptPin);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isSelected());
    EXPECT_EQ(nullptr, provider.mapView()->calloutView());
    provider.selectImageMarkerWithImages({}, false);
    EXPECT_FALSE(view->isSelected());
    EXPECT_TRUE(provider.mapView()->softSelection().isEmpty());
}

TEST_F(ProviderFixture, TrackClicksHitWithinThreePointsOfATimedLine)
{
    TrackLog *log = TrackLog::insertInManagedObjectContext(model.context.get());
    TrackSegment *timed = TrackSegment::createWithParentTrack(log);
    TrackSegment *untimed = TrackSegment::createWithParentTrack(log);
    const QDateTime ten(QDate(2024, 6, 1), QTime(10, 0), QTimeZone::utc());
    QVariantList timedPoints, untimedPoints;
    for (int i = 0; i <= 10; ++i) {
        timedPoints.append(QVariantMap{{"latitude", 46.0}, {"longitude", 8.0 + i * 0.01}, {"timestamp", ten.addSecs(i * 60)}});
        untimedPoints.append(QVariantMap{{"latitude", 46.05}, {"longitude", 8.0 + i * 0.01}});
    }
    timed->setPoints(timedPoints);
    untimed->setPoints(untimedPoints);
    centre({46.02, 8.05}, 13);
    provider.createTrackLineWithSegments({timed, untimed}, false);
    ASSERT_EQ(2, provider.trackPolylines().size());
    // The same segment again reuses its line.
    provider.clearTrackLines();
    provider.createTrackLineWithSegments({timed, untimed}, false);
    EXPECT_EQ(2, provider.trackPolylines().size());

    struct Case
    {
        const char *name;
        LocationCoordinate2D on;
        double offset; // view points below the line
        bool hit;
    };
    const Case cases[] = {
        {"on the line", {46.0, 8.05}, 0, true},
        {"2 points off", {46.0, 8.05}, 2, true},
        {"5 points off", {46.0, 8.05}, 5, false},
        {"on the untimed line", {46.05, 8.05}, 0, false},
    };
    for (const Case &c : cases) {
        provider.removeTrackPointAnnotation();
        delegate.calls.clear();
        const QPoint at = (viewPointOf(c.on) + QPointF(0, c.offset)).toPoint();
        QTest::mouseClick(provider.mapView(), Qt::LeftButton, {}, at);
        EXPECT_EQ(c.hit, bool(provider.trackPointAnnotation())) << c.name;
        EXPECT_EQ(c.hit, delegate.calls.contains("selectTrackLog")) << c.name;
    }
    // The pin stands at the nearest point with the time the track passed there.
    provider.removeTrackPointAnnotation();
    QTest::mouseClick(provider.mapView(), Qt::LeftButton, {}, viewPointOf({46.0, 8.05}).toPoint());
    const ZMPinAnnotationPtr pin = provider.trackPointAnnotation();
    ASSERT_TRUE(pin);
    EXPECT_LE(std::abs(pin->timestamp().secsTo(ten.addSecs(300))), 2);
    EXPECT_EQ(QStringLiteral("Point on track"), pin->title());
    EXPECT_EQ(QStringLiteral("Tracks"), pin->clusteringIdentifier());
    // 0.1 s later its callout opens.
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider.mapView()->calloutView() != nullptr; }, 10000));
    provider.mapView()->grab().save(zmtest::screenshotPath(QStringLiteral("map-track-point-callout.png")));
    // A second click replaces the pin; there is only ever one.
    QTest::mouseClick(provider.mapView(), Qt::LeftButton, {}, viewPointOf({46.0, 8.02}).toPoint());
    int trackPins = 0;
    for (const MapAnnotationPtr &a : provider.mapView()->model()->annotations())
        trackPins += a->clusteringIdentifier() == QLatin1String("Tracks") ? 1 : 0;
    EXPECT_EQ(1, trackPins);
}

TEST_F(ProviderFixture, ARealGPXTrackGivesItsTimeAtAVertex)
{
    const QVariantList points = firstSegmentPoints(zmtest::testDataPath(QStringLiteral("tracks/garminconnect.gpx")));
    ASSERT_GT(points.size(), 10);
    TrackLog *log = TrackLog::insertInManagedObjectContext(model.context.get());
    TrackSegment *segment = TrackSegment::createWithParentTrack(log);
    segment->setPoints(points);
    provider.createTrackLineWithSegments({segment}, true);
    // The map fitted the track; a click on a vertex in the middle gives that vertex's GPX time.
    const QVariantMap vertex = segment->points().value(segment->points().size() / 2).toMap();
    const LocationCoordinate2D at{vertex.value("latitude").toDouble(), vertex.value("longitude").toDouble()};
    EXPECT_TRUE(QRectF(QPointF(0, 0), provider.mapView()->size()).contains(viewPointOf(at)));
    provider.mapView()->model()->setCamera(MapGeometry::mapPointForCoordinate(at), 18);
    QTest::mouseClick(provider.mapView(), Qt::LeftButton, {}, viewPointOf(at).toPoint());
    const ZMPinAnnotationPtr pin = provider.trackPointAnnotation();
    ASSERT_TRUE(pin);
    EXPECT_LE(std::abs(pin->timestamp().msecsTo(vertex.value("timestamp").toDateTime())), 1500);
}

// A long segment's points: a timed line of `count` points eastwards from `start`.
QVariantList longTrack(int count, const LocationCoordinate2D &start)
{
    const QDateTime ten(QDate(2024, 6, 1), QTime(10, 0), QTimeZone::utc());
    QVariantList points;
    points.reserve(count);
    for (int i = 0; i < count; ++i)
        points.append(QVariantMap{{"latitude", start.latitude + 0.00001 * (i % 100)},
                                  {"longitude", start.longitude + 0.00002 * i},
                                  {"timestamp", ten.addSecs(i)}});
    return points;
}

TEST_F(ProviderFixture, LongTrackLinesArriveAsTheyWouldHaveBeenMadeAtOnce)
{
    TrackLog *log = TrackLog::insertInManagedObjectContext(model.context.get());
    TrackSegment *decoded = TrackSegment::createWithParentTrack(log);
    decoded->setPoints(longTrack(30000, {46.0, 8.0}));
    // A segment as a project opens it: stored points, not decoded yet.
    TrackSegment *stored = TrackSegment::createWithParentTrack(log);
    stored->setPoints(longTrack(30000, {46.5, 8.0}));
    stored->setPointsCache(std::nullopt);
    centre({-33, 151}, 12);

    provider.createTrackLineWithSegments({decoded, stored}, true);
    ASSERT_TRUE(zmtest::waitFor([&] { return !provider.isMakingTrackLines(); }));
    ASSERT_EQ(2, provider.trackPolylines().size());
    MapModel *map = provider.mapView()->model();
    ASSERT_EQ(2, map->overlays().size());
    for (TrackSegment *segment : {decoded, stored}) {
        // The stored points were decoded once, there, and kept by the segment.
        ASSERT_TRUE(segment->pointsCache());
        MapBounds box;
        const QList<MapPolylinePtr> alone = ZMAppleMapProviderViewController::createTrackLineWithPoints(*segment->pointsCache(), &box, log);
        const MapModel::Overlay expected = MapModel::makeOverlay(alone.first(), Qt::red);
        const auto shown = std::find_if(map->overlays().cbegin(), map->overlays().cend(), [&](const MapModel::Overlay &o) {
            return o.polyline->coordinateAt(0) == alone.first()->coordinateAt(0);
        });
        ASSERT_NE(map->overlays().cend(), shown);
        ASSERT_EQ(expected.points.size(), shown->points.size());
        EXPECT_EQ(expected.boundingMapRect, shown->boundingMapRect);
        for (size_t i = 0; i < expected.points.size(); i += 997)
            EXPECT_EQ(expected.points[i], shown->points[i]) << i;
        EXPECT_EQ(QVariant::fromValue(QPointer<QObject>(log->notifier())), shown->polyline->reference());
    }
    // The map moved to the lines once they were there.
    EXPECT_TRUE(QRectF(QPointF(0, 0), provider.mapView()->size()).contains(viewPointOf({46.0, 8.3})));
    EXPECT_TRUE(QRectF(QPointF(0, 0), provider.mapView()->size()).contains(viewPointOf({46.5, 8.3})));

    // Shown again, the lines are taken as they were, at once, with the vertices made for them.
    QSet<const void *> vertices;
    for (const MapModel::Overlay &overlay : map->overlays())
        vertices.insert(overlay.points.identity());
    provider.clearTrackLines();
    EXPECT_TRUE(map->overlays().isEmpty());
    provider.createTrackLineWithSegments({decoded, stored}, false);
    EXPECT_FALSE(provider.isMakingTrackLines());
    ASSERT_EQ(2, map->overlays().size());
    for (const MapModel::Overlay &overlay : map->overlays())
        EXPECT_TRUE(vertices.contains(overlay.points.identity()));
}

TEST_F(ProviderFixture, LinesBeingMadeForARemovedLogOrAClosedMapShowNothing)
{
    MapModel *map = provider.mapView()->model();
    centre({-33, 151}, 12);
    const MapPoint centre = map->centerMapPoint();
    struct Case
    {
        const char *name;
        std::function<void(TrackLog *, TrackSegment *)> meanwhile;
        bool shown = false; // the log's line shows, and the map moves to it
    };
    const Case cases[] = {
        // The pane reloads its lines (asking for no move) before they are there.
        {"asked again", [&](TrackLog *, TrackSegment *segment) {
             provider.clearTrackLines();
             provider.createTrackLineWithSegments({segment}, false);
         }, true},
        // The pane asks again without the log, which is gone.
        {"log deleted", [&](TrackLog *log, TrackSegment *) {
             model.context->deleteObject(log);
             model.context->processPendingChanges();
             provider.clearTrackLines();
             provider.createTrackLineWithSegments({}, true);
         }},
        // Another log's lines are asked for before the first ones are there.
        {"superseded", [&](TrackLog *, TrackSegment *) {
             TrackLog *other = TrackLog::insertInManagedObjectContext(model.context.get());
             TrackSegment *segment = TrackSegment::createWithParentTrack(other);
             segment->setPoints(longTrack(10, {-33, 151}));
             provider.clearTrackLines();
             provider.createTrackLineWithSegments({segment}, false);
         }},
        {"lines cleared", [&](TrackLog *, TrackSegment *) { provider.clearTrackLines(); }},
    };
    for (const Case &c : cases) {
        provider.clearTrackLines();
        TrackLog *log = TrackLog::insertInManagedObjectContext(model.context.get());
        TrackSegment *segment = TrackSegment::createWithParentTrack(log);
        segment->setPoints(longTrack(30000, {46.0, 8.0}));
        provider.createTrackLineWithSegments({segment}, true);
        ASSERT_TRUE(provider.isMakingTrackLines()) << c.name;
        c.meanwhile(log, segment);
        ASSERT_TRUE(zmtest::waitFor([&] { return !provider.isMakingTrackLines(); })) << c.name;
        QTest::qWait(20);
        const auto ofLog = [&](const MapModel::Overlay &overlay) {
            return overlay.polyline->reference() == QVariant::fromValue(QPointer<QObject>(log->notifier()));
        };
        EXPECT_EQ(c.shown, std::any_of(map->overlays().cbegin(), map->overlays().cend(), ofLog)) << c.name;
        EXPECT_EQ(map->overlays().size(), provider.trackPolylines().size()) << c.name;
        EXPECT_EQ(c.shown, QRectF(QPointF(0, 0), provider.mapView()->size()).contains(viewPointOf({46.0, 8.3}))) << c.name;
        map->setCamera(centre, 12);
    }

    // A map closed while its lines are made.
    auto closed = std::make_unique<ZMAppleMapProviderViewController>();
    closed->resize(600, 400);
    closed->loadViewIfNeeded();
    TrackLog *log = TrackLog::insertInManagedObjectContext(model.context.get());
    TrackSegment *segment = TrackSegment::createWithParentTrack(log);
    segment->setPoints(longTrack(200000, {46.0, 8.0}));
    closed->createTrackLineWithSegments({segment}, true);
    ASSERT_TRUE(closed->isMakingTrackLines());
    closed.reset();
    QTest::qWait(300);
}

TEST_F(ProviderFixture, BoxesMergeOverTheShorterArc)
{
    struct Case
    {
        MapBounds a, b;
        double west, east;
    };
    const Case cases[] = {
        {{0, -100, 1, 0}, {0, 50, 1, 100}, -100, 100},
        {{0, 170, 1, 179}, {0, -179, 1, -170}, 170, -170},
        {{0, 10, 1, 20}, {0, 12, 1, 15}, 10, 20},
        {{0, 0, 0, 0}, {5, 1, 6, 2}, 1, 2},
    };
    for (const Case &c : cases) {
        const MapBounds running = c.a.united(c.b);
        EXPECT_DOUBLE_EQ(c.west, running.west);
        EXPECT_DOUBLE_EQ(c.east, running.east);
    }
    // A segment across the meridian gets its short box, and the map fits it there.
    MapBounds box;
    ZMAppleMapProviderViewController::createTrackLineWithPoints(
        {QVariantMap{{"latitude", -17.0}, {"longitude", 179.5}}, QVariantMap{{"latitude", -17.2}, {"longitude", -179.5}}}, &box,
        nullptr);
    EXPECT_DOUBLE_EQ(179.5, box.west);
    EXPECT_DOUBLE_EQ(-179.5, box.east);
}

// A line's box is the shortest arc over its longitudes, to the bit what sorting them and leaving
// out the widest gap gives: points close together, spread over nearly half the world, over more
// than half, across 180 degrees, on both edges of the map, and one point only.
TEST_F(ProviderFixture, LineBoxesAreTheShortestArcOverTheirLongitudes)
{
    const auto sortedArc = [](QList<double> longitudes) {
        std::sort(longitudes.begin(), longitudes.end());
        double west = longitudes.first(), length = longitudes.last() - longitudes.first(), widestGap = 360 - length;
        for (qsizetype i = 1; i < longitudes.size(); ++i)
            if (longitudes[i] - longitudes[i - 1] > widestGap) {
                widestGap = longitudes[i] - longitudes[i - 1];
                west = longitudes[i];
                length = 360 - widestGap;
            }
        return std::pair(west, length);
    };
    const QList<QList<double>> cases = {
        {7.5, 7.50001, 7.49999, 7.6},
        {-89.95, 90.0, 12.0},
        {-90.0, 89.99999999999997, 0.1},
        {-100.0, 0.0, 100.0},
        {-120.0, 60.0},
        {179.5, -179.5, 179.9},
        {-180.0, 180.0},
        {-180.0, 179.0, 0.0},
        {0.1 + 0.2, -179.7, 0.3},
        {42.0},
    };
    for (const QList<double> &longitudes : cases) {
        QVariantList points;
        QList<double> normalised;
        for (double longitude : longitudes) {
            points << QVariantMap{{"latitude", 10.0}, {"longitude", longitude}};
            normalised << ZMAngles::normalizeLongitude(longitude);
        }
        MapBounds box;
        ZMAppleMapProviderViewController::createTrackLineWithPoints(points, &box, nullptr);
        const auto [west, length] = sortedArc(normalised);
        double east = ZMAngles::normalizeLongitude(west + length);
        if (length > 0 && east == -180)
            east = 180;
        EXPECT_EQ(std::bit_cast<quint64>(box.west), std::bit_cast<quint64>(west)) << longitudes.first() << " .. " << box.west << " against " << west;
        EXPECT_EQ(std::bit_cast<quint64>(box.east), std::bit_cast<quint64>(east)) << longitudes.first() << " .. " << box.east << " against " << east;
    }
}

// A long segment's line, made away from the main thread on several threads, has the box and the
// vertices that making it on one thread gives, to the bit: across the 180th meridian inside a
// slice of the work or where two slices meet, with points left out there, of one point only, and
// spread over more than half the world.
TEST_F(ProviderFixture, LongLinesMadeOnSeveralThreadsHaveTheirBoxesAndVerticesAsOnOne)
{
    constexpr int kSlice = 65536;
    constexpr int count = 2 * kSlice + 300;
    const struct
    {
        const char *name;
        std::function<double(int)> longitude;
        std::function<bool(int)> leftOut;
    } cases[] = {
        {"meridian inside a slice", [](int i) { return 179.5 + 1e-5 * i; }, [](int) { return false; }},
        {"meridian where slices meet", [](int i) { return 180.0 - 1e-5 * (kSlice - i); }, [](int) { return false; }},
        {"points left out where slices meet", [](int i) { return 180.0 - 1e-5 * (kSlice - 1 - i); },
         [](int i) { return i == 0 || i == kSlice - 1 || i == kSlice || i == count - 1; }},
        {"one point", [](int i) { return 179.5 + 1e-5 * i; }, [](int i) { return i != kSlice + 5; }},
        {"over more than half the world", [](int i) { return -100.0 + 200.0 * i / count; }, [](int) { return false; }},
    };
    const QDateTime ten(QDate(2024, 6, 1), QTime(10, 0), QTimeZone::utc());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantList points;
        points.reserve(count);
        for (int i = 0; i < count; ++i) {
            double longitude = c.longitude(i);
            if (longitude > 180)
                longitude -= 360;
            points.append(QVariantMap{{"latitude", c.leftOut(i) ? 95.0 : -17.0 + std::sin(i * 1e-4) * 0.1},
                                      {"longitude", longitude},
                                      {"timestamp", ten.addSecs(i)}});
        }
        TrackLog *log = TrackLog::insertInManagedObjectContext(model.context.get());
        TrackSegment *segment = TrackSegment::createWithParentTrack(log);
        segment->setPoints(points);
        provider.clearTrackLines();
        provider.createTrackLineWithSegments({segment}, false);
        ASSERT_TRUE(zmtest::waitFor([&] { return !provider.isMakingTrackLines(); }));
        const QList<MapModel::Overlay> &overlays = provider.mapView()->model()->overlays();
        ASSERT_EQ(1, overlays.size());
        const MapModel::Overlay &shown = overlays.first();
        ASSERT_TRUE(shown.polyline->coordinateBox());
        const MapBounds box = *shown.polyline->coordinateBox();

        MapBounds expectedBox;
        const QList<MapPolylinePtr> alone = ZMAppleMapProviderViewController::createTrackLineWithPoints(segment->trackPoints(), &expectedBox, log);
        ASSERT_EQ(1, alone.size());
        const MapModel::Overlay expected = MapModel::makeOverlay(alone.first(), Qt::red, 3.0, false);
        for (const auto &[got, want] : {std::pair(box.south, expectedBox.south), std::pair(box.west, expectedBox.west),
                                        std::pair(box.north, expectedBox.north), std::pair(box.east, expectedBox.east)})
            EXPECT_EQ(std::bit_cast<quint64>(got), std::bit_cast<quint64>(want)) << got << " against " << want;
        ASSERT_EQ(expected.points.size(), shown.points.size());
        int unlike = 0;
        for (size_t i = 0; i < expected.points.size(); ++i)
            unlike += !(expected.points[i] == shown.points[i]);
        EXPECT_EQ(0, unlike);
        EXPECT_EQ(expected.boundingMapRect, shown.boundingMapRect);
    }
}

TEST_F(ProviderFixture, GeocodingTargetMovesFollowsAndReportsDrops)
{
    centre({46, 8}, 10);
    provider.startGeocodingAtLocation({46.01, 8.01}, false);
    provider.startGeocodingAtLocation(kLocationCoordinate2DInvalid, true);
    int targets = 0;
    for (const MapAnnotationPtr &a : provider.mapView()->model()->annotations())
        targets += a == provider.geocodingAnnotation() ? 1 : 0;
    EXPECT_EQ(1, targets);
    EXPECT_NEAR(46, provider.geocodingCoordinate().latitude, 1e-6);
    // Track-view: a pan moves the target to the new centre and reports it once. While the map
    // moves the cross-hairs stand where the pin was.
    provider.mapView()->layoutAnnotationViews();
    MapAnnotationView *pin = provider.mapView()->viewForAnnotation(provider.geocodingAnnotation());
    ASSERT_TRUE(pin);
    const QPointF pinCentre = pin->frame().center();
    delegate.calls.clear();
    MapModel *model = provider.mapView()->model();
    model->beginInteraction();
    model->panBy(QPointF(50, 0));
    auto *crosshairs = provider.mapView()->findChild<QLabel *>(QStringLiteral("centeredCrosshairs"));
    ASSERT_TRUE(crosshairs);
    EXPECT_FALSE(crosshairs->isHidden());
    EXPECT_FALSE(crosshairs->pixmap().isNull());
    EXPECT_NEAR(pinCentre.x(), crosshairs->geometry().center().x() + 0.5, 1.0);
    EXPECT_NEAR(pinCentre.y(), crosshairs->geometry().center().y() + 0.5, 1.0);
    model->panBy(QPointF(50, 0));
    model->endInteraction();
    EXPECT_EQ(QStringList{"geocodingLocation"}, delegate.calls);
    EXPECT_EQ(model->centerCoordinate(), provider.geocodingCoordinate());

    // A photo pin dragged and dropped reports its new place; a cancelled drag nothing.
    provider.stopGeocoding();
    Image *image = photo(46.0, 8.0);
    centre({46, 8}, 10);
    provider.createImageMarkersWithImages({image}, false, false);
    provider.mapView()->layoutAnnotationViews();
    delegate.calls.clear();
    const QPoint pinHead = viewPointOf({46, 8}).toPoint() + QPoint(0, -25);
    QTest::mousePress(provider.mapView(), Qt::LeftButton, {}, pinHead);
    QTest::mouseMove(provider.mapView(), pinHead + QPoint(20, 0));
    QTest::mouseMove(provider.mapView(), pinHead + QPoint(40, 0));
    QTest::keyClick(provider.mapView(), Qt::Key_Escape);
    QTest::mouseRelease(provider.mapView(), Qt::LeftButton, {}, pinHead + QPoint(40, 0));
    EXPECT_FALSE(delegate.calls.contains("imageDropped"));
    QTest::mousePress(provider.mapView(), Qt::LeftButton, {}, pinHead);
    QTest::mouseMove(provider.mapView(), pinHead + QPoint(20, 0));
    QTest::mouseMove(provider.mapView(), pinHead + QPoint(40, 0));
    QTest::mouseRelease(provider.mapView(), Qt::LeftButton, {}, pinHead + QPoint(40, 0));
    ASSERT_TRUE(delegate.calls.contains("imageDropped"));
    EXPECT_GT(delegate.locations.last().longitude, 8.0);
    // The map neither scrolled nor zoomed while the pin was held.
    EXPECT_NEAR(8, model->centerCoordinate().longitude, 1e-9);
}

TEST(ZMPinAnnotationViewTest, DirectionConeFollowsZoomHoverAndDrag)
{
    auto pin = std::make_shared<ZMPinAnnotation>(LocationCoordinate2D{0, 0});
    pin->setViewingDirection(90.0);
    ZMPinAnnotationView view(pin, QStringLiteral("pin"));
    view.setDirectionIndicatorEnabled(true);
    view.setZoomBehavior(1);
    view.setMinimumZoomLevelForAlwaysShow(12);
    struct Case
    {
        double zoom;
        bool hovering;
        double opacity;
    };
    for (const Case c : {Case{11.5, false, 0}, Case{12, false, 1}, Case{13, false, 1}}) {
        view.setCurrentZoomLevel(c.zoom);
        EXPECT_TRUE(view.isIndicatorVisible()) << c.zoom;
        EXPECT_EQ(c.opacity, view.indicatorOpacity()) << c.zoom;
    }
    // Hover at 11.5 fades the cone in over 0.12 s.
    view.setCurrentZoomLevel(11.5);
    view.mouseEntered();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.indicatorOpacity() == 1.0; }, zmtest::kEventWaitMs));
    view.mouseExited();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.indicatorOpacity() == 0.0; }, zmtest::kEventWaitMs));
    // The same zoom again does nothing.
    const int updates = view.trackingAreaUpdates();
    view.setCurrentZoomLevel(11.5);
    EXPECT_EQ(updates, view.trackingAreaUpdates());
    // Dragging hides it at once; after the drop it is back.
    view.setCurrentZoomLevel(14);
    view.setDragState(MapAnnotationView::DragStateDragging);
    EXPECT_FALSE(view.isIndicatorVisible());
    view.setDragState(MapAnnotationView::DragStateNone);
    EXPECT_TRUE(view.isIndicatorVisible());
    // No direction, no cone; behaviour 2, no cone.
    pin->setViewingDirection(QVariant());
    view.updateIndicator();
    EXPECT_FALSE(view.isIndicatorVisible());
    EXPECT_EQ(QColor::fromRgbF(1.0f, 0.4f, 0.4f), ZMPinAnnotationView::paleTintColorWithColor(QColor::fromRgbF(1, 0, 0)));
}

TEST_F(ProviderFixture, OffscreenHintPointsFromTheEdge)
{
    ZMOffscreenAnnotationHintController *hints = provider.offscreenAnnotationHintController();
    ASSERT_TRUE(hints);
    centre({0, 0}, 10);
    const QSizeF size = provider.mapView()->model()->viewSize();
    struct Case
    {
        LocationCoordinate2D target;
        QPointF expected;
        double angle;
    };
    const Case cases[] = {
        {{0, 5}, QPointF(size.width() - 31, size.height() / 2), M_PI / 2},
        {{5, 0}, QPointF(size.width() / 2, 31), 0},
    };
    for (const Case &c : cases) {
        hints->setTargetCoordinateValue(c.target);
        hints->userDidInteract();
        ZMOffscreenArrowView *arrow = hints->arrow();
        EXPECT_TRUE(arrow->isShown());
        EXPECT_NEAR(c.expected.x(), arrow->geometry().center().x(), 1.5);
        EXPECT_NEAR(c.expected.y(), arrow->geometry().center().y(), 1.5);
        EXPECT_NEAR(c.angle, arrow->angleRadians(), 1e-6);
        EXPECT_EQ(1, arrow->distanceClass());
    }
    // In sight: no badge; no target: none.
    hints->setTargetCoordinateValue(LocationCoordinate2D{0, 0.001});
    EXPECT_FALSE(hints->arrow()->isShown());
    hints->setTargetCoordinateValue(std::nullopt);
    EXPECT_FALSE(hints->arrow()->isShown());
    // Sizes and opacities by distance class and emphasis.
    EXPECT_EQ(26, ZMOffscreenArrowView::sideForDistanceClass(0, false));
    EXPECT_EQ(34, ZMOffscreenArrowView::sideForDistanceClass(1, true));
    EXPECT_DOUBLE_EQ(0.85, ZMOffscreenArrowView::opacityForDistanceClass(0, true));
    EXPECT_DOUBLE_EQ(1.0, ZMOffscreenArrowView::opacityForDistanceClass(1, true));
    // A photo out of sight gets a hint with a pulse; the picture is kept.
    Image *away = photo(0, 5);
    provider.installOffScreenTargetIndicator({away});
    EXPECT_TRUE(hints->arrow()->isShown());
    EXPECT_TRUE(hints->arrow()->isEmphasized());
    provider.mapView()->grab().save(zmtest::screenshotPath(QStringLiteral("map-offscreen-badge.png")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hints->arrow()->isEmphasized(); }, zmtest::kEventWaitMs));
}

TEST_F(ProviderFixture, PinsWithConesOneSelected)
{
    centre({46.002, 8.003}, 15);
    QList<Image *> images;
    for (int i = 0; i < 5; ++i) {
        Image *image = photo(46.0 + (i % 2) * 0.002, 8.0 + i * 0.0015);
        image->setHeading(i * 70.0);
        images.append(image);
    }
    provider.createImageMarkersWithImages(images, true, false);
    provider.selectImageMarkerWithImages({images[2]}, false);
    provider.mapView()->layoutAnnotationViews();
    auto *selected = qobject_cast<ZMPinAnnotationView *>(provider.mapView()->viewForAnnotation(provider.imageAnnotationFor(images[2])));
    ASSERT_TRUE(selected);
    EXPECT_TRUE(selected->isSelected());
    EXPECT_EQ(ZMAppleMapProviderViewController::systemRed(), selected->pinTintColor());
    EXPECT_TRUE(selected->isIndicatorVisible());
    EXPECT_EQ(1.0, selected->indicatorOpacity());
    provider.mapView()->grab().save(zmtest::screenshotPath(QStringLiteral("map-pins-with-cones.png")));
}

TEST_F(ProviderFixture, PinConesFollowTheZoomLevelOfTheBottomEdge)
{
    // The map's level counts 128 points to the world at level 0, one above the tile zoom: at tile
    // zoom 11.5 a photo pin's cone already shows without hovering (level 12 and up).
    centre({46.0, 8.0}, 11.5);
    EXPECT_NEAR(12.5, provider.zoomLevel(), 1e-9);
    Image *image = photo(46.0, 8.0);
    image->setHeading(90.0);
    provider.createImageMarkersWithImages({image}, true, false);
    provider.mapView()->layoutAnnotationViews();
    auto *view = qobject_cast<ZMPinAnnotationView *>(provider.mapView()->viewForAnnotation(provider.imageAnnotationFor(image)));
    ASSERT_TRUE(view);
    EXPECT_NEAR(12.5, view->currentZoomLevel(), 1e-9);
    EXPECT_TRUE(view->isIndicatorVisible());
    EXPECT_EQ(1.0, view->indicatorOpacity());
    // One step out halves the level's scale: the same pin now shows its cone only on hover.
    centre({46.0, 8.0}, 10.5);
    provider.updatePinAnnotationViewsForZoomChange();
    EXPECT_NEAR(11.5, view->currentZoomLevel(), 1e-9);
    EXPECT_EQ(0.0, view->indicatorOpacity());
}

// A search result without an area of its own (the offline city database gives radius 0) was shown
// at the map's closest zoom, a 10 m scale of empty base map: it is shown with its surroundings.
TEST_F(ProviderFixture, APlaceFoundWithoutAnAreaIsShownWithItsSurroundings)
{
    struct Found : ZMPlacemark
    {
        double radius = 0;
        LocationCoordinate2D zm_locationCoordinate() const override { return {46.02, 7.75}; }
        LocationCoordinate2D zm_regionCenter() const override { return {46.02, 7.75}; }
        double zm_regionRadius() const override { return radius; }
        QString zm_name() const override { return QStringLiteral("Zermatt"); }
        QString zm_description() const override { return {}; }
    };
    for (const double radius : {0.0, 10.0, 20000.0}) {
        SCOPED_TRACE(radius);
        centre({0, 0}, 3);
        Found place;
        place.radius = radius;
        provider.flyToPlacemark(place);
        MapModel *map = provider.mapView()->model();
        ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(map->region().center.latitude - 46.02) < 1e-3; }, 5000));
        QTest::qWait(50);
        const double metresAcross = map->region().span.latitudeDelta * 111000;
        EXPECT_GE(metresAcross, std::max(4000.0, 2 * radius * 0.9));
        EXPECT_LE(metresAcross, std::max(40000.0, 2 * radius * 4));
    }
}
