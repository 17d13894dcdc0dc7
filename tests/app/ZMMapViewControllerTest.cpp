// The map pane in the application's project window (offscreen): the street-level views of the pane
// and the window's own map commands, and geotagging here, which proceeds to the next photo through
// the window's commands. A recording provider stands in for the map. The pane's other cases run on
// a stand-in window (tests/map).
#include "tests/map/MapPaneFixture.h"
#include "tests/map/RecordingMapProvider.h"
#include "tests/model/ModelFixture.h"

#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "map/ZMAppleMapProviderViewController.h"
#include "map/ZMMapContainerView.h"
#include "map/ZMMapSearchWindowController.h"
#include "map/ZMMapViewController.h"
#include "model/Image.h"
#include "model/Place.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "model/ZMImagesDraggingSource.h"
#include "model/ZMWayPointsDraggingSource.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "tests/support/TestSupport.h"
#include "ui/ZMParentWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QTimeZone>
#include <QToolButton>
#include <QTreeWidget>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// Records the addresses the desktop would open.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QStringList urls;
    UrlSink()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "record");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "record");
    }
    ~UrlSink() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
public slots:
    void record(const QUrl &url) { urls << QString::fromLatin1(url.toEncoded()); }
};

class MapPaneTest : public zmmaptest::MapPaneFixture<ZMMainWindowController>
{
protected:
    ZMMapViewController *paneOf(ZMMainWindowController &window) const override
    {
        return window.mainViewController()->mapViewController();
    }
};

} // namespace

// ---- Outside services from the window -----------------------------------------------------------------

TEST_F(MapPaneTest, StreetLevelViewsTakeTheHeadingOfTheFirstPhoto)
{
    open();
    Image *image = photo(46.5581, 7.9007, 1);
    image->setHeading(90.0);
    commit();
    pane()->setGeocodingLocation({46.5, 7.25});
    UrlSink sink;
    // No photo selected: the first photo of the list gives the heading.
    pane()->mapGoogleStreetViewAction(nullptr);
    pane()->mapBingStreetSideAction(nullptr);
    pane()->mapWikiMapiaAction(nullptr);
    settle();
    ASSERT_EQ(sink.urls.size(), 3);
    EXPECT_EQ(sink.urls[0], QStringLiteral("https://www.google.com/maps?ll=46.5000000,7.2500000&layer=c&cbll=46.5000000,7.2500000&cbp=11,450.0000000,0,0,0"));
    EXPECT_EQ(sink.urls[1], QStringLiteral("https://www.bing.com/maps/?v=2&lvl=10&cp=46.5000000~7.2500000&dir=270.0000000&sty=t~streetSide"));
    EXPECT_EQ(sink.urls[2], QStringLiteral("http://wikimapia.org/#lat=46.5000000&lon=7.2500000&z=16&m=w"));

    // The window's commands need exactly one positioned photo selected.
    QAction item;
    item.setProperty("action", QByteArray("bingMapsAction"));
    EXPECT_FALSE(controller->validateUserInterfaceItem(&item));
    images()->setSelectedObjects({image});
    EXPECT_TRUE(controller->validateUserInterfaceItem(&item));
    controller->bingMapsAction(nullptr);
    settle();
    ASSERT_EQ(sink.urls.size(), 4);
    EXPECT_EQ(sink.urls[3], QStringLiteral("https://www.bing.com/maps/?v=2&lvl=20&where1=46.5581000%207.9007000"));
}

TEST_F(MapPaneTest, GeotagHereAndApplyPlaceAreEachOneEdit)
{
    UserDefaults::standard()->setValue(ZMMapViewController::ShowsAllPhotosKey, false);
    open();
    Image *a = photo(NAN, NAN, 1);
    Image *b = photo(46.0, 7.0, 2);
    Image *c = photo(NAN, NAN, 3);
    commit();
    context()->undoManager()->removeAllActions();
    images()->setSelectedObjects({a, b});
    settle();
    pane()->setGeocodingLocation({46.0 + 1e-7, 7.0});
    QAction geocode;
    geocode.setProperty("action", QByteArray("mapGeocodeAction"));
    EXPECT_TRUE(pane()->validateUserInterfaceItem(&geocode));
    pane()->mapGeocodeAction(&geocode);
    settle();
    EXPECT_DOUBLE_EQ(a->latitude().toDouble(), 46.0 + 1e-7);
    EXPECT_DOUBLE_EQ(b->latitude().toDouble(), 46.0); // within the threshold: untouched
    EXPECT_EQ(UserDefaults::standard()->value(ZMMapViewController::GeocodingLocationKey).toList(),
              (QVariantList{46.0 + 1e-7, 7.0}));
    ASSERT_TRUE(context()->undoManager()->canUndo());
    context()->undoManager()->undo();
    EXPECT_FALSE(a->latitude().isValid());
    EXPECT_FALSE(context()->undoManager()->canUndo());

    // A waypoint applied links it to every photo acted on, as one edit.
    WayPoint *w = wayPoint(45.0, 6.0);
    commit();
    context()->undoManager()->removeAllActions();
    pane()->setSelectedPlacemark(ZMMapViewController::placemarkForObject(w));
    EXPECT_TRUE(pane()->applyPlaceButton()->isVisible());
    EXPECT_EQ(pane()->applyPlaceButton()->text(), QStringLiteral("Apply Waypoint to Photo"));
    provider()->calls.clear();
    pane()->applyPlaceButton()->click();
    settle();
    EXPECT_EQ(a->wayPoint(), w);
    EXPECT_EQ(b->wayPoint(), w);
    EXPECT_EQ(provider()->count("flyTo"), 1);
    context()->undoManager()->undo();
    EXPECT_EQ(a->wayPoint(), nullptr);
    EXPECT_FALSE(context()->undoManager()->canUndo());

    // Proceeding: the next photo is selected first, the previous one positioned after, and the
    // map does not jump to the next photo.
    QAction proceed;
    proceed.setProperty("tag", 1);
    pane()->mapBehaviorSettingsAction(&proceed);
    images()->setSelectedObjects({a});
    settle();
    provider()->calls.clear();
    pane()->setGeocodingLocation({45.5, 6.5});
    pane()->mapGeocodeAction(nullptr);
    settle();
    EXPECT_EQ(images()->selectedObjects(), (ManagedObjectList{b}));
    EXPECT_DOUBLE_EQ(a->latitude().toDouble(), 45.5);
    EXPECT_EQ(provider()->count("flyTo"), 0);
    Q_UNUSED(c);
}

#include "ZMMapViewControllerTest.moc"
