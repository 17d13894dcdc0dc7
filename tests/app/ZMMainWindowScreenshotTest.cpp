// Pictures of a project window drawn on the offscreen platform and saved under
// <build>/screenshots/ for people to look at: a few photos and a track log; photos along a real
// GPX track on the map with one selected and its callout open; the same zoomed out with 2,000
// photos clustered. No network: the map draws its offline base layer only.
#include "TestSupport.h"

#include "app/ZMDocumentController.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "map/MapCalloutView.h"
#include "map/ZMAppleMapProviderViewController.h"
#include "map/ZMMapViewController.h"
#include "model/GPXFile.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "tracks/ZMGPXParser.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QTableView>
#include <QTest>
#include <QTimeZone>
#include <QUrl>
#include <QWidget>

namespace {
// Imports a GPX file the way the track import does: one GPX record holding the track logs and
// waypoints it contained.
void importGPX(const QString &path, ManagedObjectContext *context)
{
    ZMGPXParser parser(QUrl::fromLocalFile(path));
    // A failed assertion leaves only this helper, not the test that called it; the failure is
    // recorded and the caller carries on without the track.
    ASSERT_TRUE(parser.parseGPXFile());
    GPXFile *file = GPXFile::insertInManagedObjectContext(context);
    file->setFileName(QFileInfo(path).fileName());
    int n = 0;
    for (const QVariant &t : parser.trackProperties()) {
        QVariantMap properties = t.toMap();
        // The counter moves only for tracks without a name. Two unnamed tracks in
        // garminconnect.gpx become "garminconnect #1" and "garminconnect #2", and a named track
        // between them uses up no number.
        if (!properties.contains("name"))
            properties.insert("name", QStringLiteral("%1 #%2").arg(QFileInfo(path).completeBaseName()).arg(++n));
        // The parser keeps one list of value keys for the whole file, so it is copied into the
        // properties of each track before the log is built.
        properties.insert("valueKeys", QVariant::fromValue(parser.trackValueKeys()));
        file->addTrackLogsObject(TrackLog::trackLogFromProperties(properties, context));
    }
    // A waypoint that cannot be built from its properties comes back null and is skipped, so the
    // record may hold fewer waypoints than the file.
    for (const QVariant &w : parser.waypointProperties())
        if (WayPoint *wayPoint = WayPoint::wayPointFromProperties(w.toMap(), context))
            file->addWayPointsObject(wayPoint);
}
} // namespace

TEST(ZMMainWindowScreenshotTest, ProjectWindowWithPhotosAndATrack)
{
    // The factory has to be in place before the document is opened, so that windowOf() below finds
    // a project window for it.
    ZMMainWindowController::installAsDocumentWindowFactory();
    ZMDocumentController controller;
    ZMDocument *document = controller.openUntitledDocumentAndDisplay(false);
    ASSERT_TRUE(document);
    ManagedObjectContext *context = document->managedObjectContext();

    // A row with latitude 0 stands for a photo without a position. IMG_0418.JPG is that case: it
    // gets a name and a time but no coordinates, and must still appear in the list.
    const struct
    {
        const char *name;
        int minute;
        double latitude, longitude;
    } photos[] = {{"IMG_0412.JPG", 2, 46.5581, 7.9007},  {"IMG_0413.JPG", 9, 46.5612, 7.9088},
                  {"IMG_0415.JPG", 17, 46.5655, 7.9151}, {"IMG_0418.JPG", 31, 0, 0},
                  {"IMG_0420.JPG", 44, 46.5734, 7.9310}};
    for (const auto &p : photos) {
        Image *image = Image::insertInManagedObjectContext(context);
        image->setName(QString::fromLatin1(p.name));
        image->setTimestamp(QDateTime(QDate(2023, 7, 14), QTime(9, p.minute, 12), QTimeZone::utc()));
        if (p.latitude != 0) {
            image->setLatitude(p.latitude);
            image->setLongitude(p.longitude);
        }
    }
    importGPX(zmtest::testDataPath("tracks/gpx_garmin_extensions.gpx"), context);
    context->processPendingChanges();

    QWidget *window = ZMDocumentController::windowOf(document);
    ASSERT_TRUE(window);
    window->resize(1100, 720);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::qWait(300);

    // The list side shows the photos: its pane was built when the window was (the splits once
    // held the master pane without ever building its view).
    QTableView *shown = nullptr;
    // More than one table can carry this object name, so the visible one is wanted; if several are
    // visible, the last one found wins.
    for (QTableView *table : window->findChildren<QTableView *>(QStringLiteral("listTable")))
        if (table->isVisible())
            shown = table;
    ASSERT_TRUE(shown);
    // All five rows of the photo table count here, including the one without a position.
    EXPECT_EQ(shown->model()->rowCount(), 5);

    const QImage picture = window->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    const QString path = zmtest::screenshotPath(QStringLiteral("main-window.png"));
    // Any picture from an earlier run is removed first, so the file read back below can only come
    // from this run.
    QFile::remove(path);
    ASSERT_TRUE(picture.save(path));

    const QImage saved(path);
    ASSERT_FALSE(saved.isNull());
    // The limits sit below the requested 1100 by 720, which leaves room for a slightly smaller
    // window but catches one that was never laid out.
    EXPECT_GE(saved.width(), 1000);
    EXPECT_GE(saved.height(), 600);
    // Not blank: the window draws more than a handful of colours.
    QSet<QRgb> colours;
    // Every fourth pixel in both directions is enough to tell a drawn window from a blank one: a
    // 1100 by 720 picture gives 275 by 180, or 49,500 samples.
    for (int y = 0; y < saved.height(); y += 4)
        for (int x = 0; x < saved.width(); x += 4)
            colours.insert(saved.pixel(x, y));
    EXPECT_GT(colours.size(), 8);
}

namespace {
// Returns the path of the saved file, or an empty string when saving failed, so a caller can check
// the result with a single assertion.
QString savePicture(QWidget *window, const QString &name)
{
    const QImage picture = window->grab().toImage();
    const QString path = zmtest::screenshotPath(name);
    QFile::remove(path);
    return picture.save(path) ? path : QString();
}

// How many pixels of the picture's map area are the red of the photo pins.
int reddishPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    // Sampling every second pixel both ways means the result is about a quarter of the real
    // number; a count of 20 stands for roughly 80 red pixels. An area reaching beyond the picture
    // would make pixelColor() read invalid positions, so it must lie inside.
    for (int y = area.top(); y < area.bottom(); y += 2)
        for (int x = area.left(); x < area.right(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            // Red must be bright and lead both other channels by more than 50. The colour (200,
            // 60, 50) passes with leads of 140 and 150; white fails because its leads are 0, and
            // the orange (220, 180, 60) fails because it leads green by only 40.
            if (c.red() > 150 && c.red() - c.green() > 50 && c.red() - c.blue() > 50)
                ++count;
        }
    return count;
}
} // namespace

TEST(ZMMainWindowScreenshotTest, MapWithPhotosAlongATrack)
{
    // These settings live in the process-wide defaults and are written before the document's
    // window is opened, so the map pane is built with them already in place.
    UserDefaults::standard()->setValue(QStringLiteral("mapTileURLTemplate"), QString());
    UserDefaults::standard()->setValue(ZMMapViewController::MapProviderNameKey, QStringLiteral("apple"));
    UserDefaults::standard()->setValue(ZMMapViewController::ShowsAllPhotosKey, true);
    ZMAppleMapProviderViewController::registerProviderClass();
    ZMMainWindowController::installAsDocumentWindowFactory();
    ZMDocumentController controller;
    ZMDocument *document = controller.openUntitledDocumentAndDisplay(false);
    ASSERT_TRUE(document);
    ManagedObjectContext *context = document->managedObjectContext();
    importGPX(zmtest::testDataPath("tracks/garminconnect.gpx"), context);

    // Photos on every sixth track point.
    ZMGPXParser parser(QUrl::fromLocalFile(zmtest::testDataPath("tracks/garminconnect.gpx")));
    // The file is parsed a second time because importGPX() keeps its parser to itself, and the raw
    // points are needed here to place the photos.
    ASSERT_TRUE(parser.parseGPXFile());
    QVariantList points;
    // Points are nested two levels down, tracks holding segments and segments holding points; they
    // are joined into one list in file order.
    for (const QVariant &track : parser.trackProperties())
        for (const QVariant &segment : track.toMap().value("segments").toList())
            points += segment.toMap().value("points").toList();
    // More than 30 points guarantees at least six photos, at the indexes 0, 6, 12, 18, 24 and 30.
    ASSERT_GT(points.size(), 30);
    QList<Image *> photos;
    for (qsizetype i = 0; i < points.size(); i += 6) {
        const QVariantMap point = points[i].toMap();
        Image *image = Image::insertInManagedObjectContext(context);
        // The number in the name is 2000 plus the point index, so IMG_2012.JPG sits on point 12
        // and can be traced back to the track.
        image->setName(QStringLiteral("IMG_%1.JPG").arg(2000 + i));
        image->setTimestamp(point.value("timestamp").toDateTime());
        image->setLatitude(point.value("latitude").toDouble());
        image->setLongitude(point.value("longitude").toDouble());
        photos << image;
    }
    context->processPendingChanges();

    QWidget *window = ZMDocumentController::windowOf(document);
    ASSERT_TRUE(window);
    window->resize(1200, 800);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::qWait(400);
    auto *windowController = qobject_cast<ZMMainWindowController *>(window->property("zmWindowController").value<QObject *>());
    ZMMapViewController *pane = nullptr;
    for (ZMMapViewController *candidate : window->findChildren<ZMMapViewController *>())
        pane = candidate;
    ASSERT_TRUE(pane);
    // The cast gives null if the pane ended up with another provider, and the checks below need
    // this one's annotations and polylines.
    auto *provider = dynamic_cast<ZMAppleMapProviderViewController *>(pane->mapProviderViewController());
    ASSERT_TRUE(provider);
    ASSERT_TRUE(QTest::qWaitFor([pane] { return pane->isMapLoaded(); }, zmtest::kEventWaitMs));
    // The map shows the photos and the track line.
    EXPECT_TRUE(QTest::qWaitFor([&] { return provider->imageAnnotations().size() == photos.size(); }, zmtest::kEventWaitMs))
        << provider->imageAnnotations().size();
    // Photos and track line are awaited separately, as either may reach the map first. These are
    // expectations rather than assertions, so a picture is still saved to look at when one is
    // late.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !provider->trackPolylines().isEmpty(); }, zmtest::kEventWaitMs));
    QTest::qWait(300);

    // One photo selected, its callout open.
    Image *chosen = photos[photos.size() / 2];
    // The window controller is optional here: without it the list selection is skipped, and the
    // pin is still selected directly on the map below.
    if (windowController)
        windowController->imagesArrayController()->setSelectedObjects({chosen});
    QTest::qWait(200);
    ZMPinAnnotationPtr pin = provider->imageAnnotationFor(chosen);
    ASSERT_TRUE(pin);
    // Selecting the photo in the array controller is not relied on to open the callout; the pin is
    // also selected on the map view itself.
    provider->mapView()->selectAnnotation(pin, false);
    QTest::qWait(300);
    const QString path = savePicture(window, QStringLiteral("map-pane-track.png"));
    ASSERT_FALSE(path.isEmpty());
    const QImage saved(path);
    // The picture starts at the window's top left corner, so the map's place in it is the
    // difference of two global points: a map at (420, 150) in a window at (20, 50) starts at (400,
    // 100). This matches the picture only while one widget unit is one image pixel.
    const QRect mapArea(provider->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0)), provider->size());
    EXPECT_GT(reddishPixels(saved, mapArea), 20) << "no pins drawn";

    // Zoomed out with 2,000 photos: clustered.
    for (int i = 0; i < 2000; ++i) {
        Image *image = Image::insertInManagedObjectContext(context);
        image->setName(QStringLiteral("CLU_%1.JPG").arg(i));
        // The photos form a grid of 50 latitudes by 40 longitudes, from 45.0 to 48.92 and from 5.0
        // to 9.68. Photo 123 has remainder 23 and quotient 2, which puts it at 46.84, 5.24.
        image->setLatitude(45.0 + (i % 50) * 0.08);
        image->setLongitude(5.0 + (i / 50) * 0.12);
    }
    context->processPendingChanges();
    QTest::qWait(300);
    // The corners are given as south, west, north, east. The box encloses the whole grid with a
    // margin on each side, so all 2,000 photos fall within the requested region.
    provider->setMapSouthWestNorthEast({40.0, 0.0, 52.0, 14.0});
    EXPECT_TRUE(QTest::qWaitFor([&] { return provider->shouldClusterImageAnnotations(); }, zmtest::kEventWaitMs));
    QTest::qWait(300);
    ASSERT_FALSE(savePicture(window, QStringLiteral("map-pane-clustered.png")).isEmpty());
    // The defaults outlast this test, so these two keys are removed to keep them from steering
    // later tests in the same process.
    UserDefaults::standard()->removeObjectForKey(QStringLiteral("mapTileURLTemplate"));
    UserDefaults::standard()->removeObjectForKey(ZMMapViewController::MapProviderNameKey);
}
