#pragma once
// The map pane's test fixture on a project window of type `Window` (made from the project
// document; it shows the window and answers its photo and waypoint lists): the pane's settings
// cleared before and after each case, the recording provider chosen, the project opened and filled,
// and events run until the pane's photo markers are built.

#include "map/ZMMapViewController.h"
#include "model/Image.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "tests/map/RecordingMapProvider.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimeZone>

#include <cmath>
#include <functional>
#include <memory>

namespace zmmaptest {

inline void settleEvents(int milliseconds = 0)
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
    if (milliseconds > 0)
        zmtest::runPast(milliseconds);
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

inline const QStringList PaneKeys = {ZMMapViewController::MapTypeKey,        ZMMapViewController::MapProviderNameKey,
                              ZMMapViewController::ShowsAllPhotosKey,  ZMMapViewController::ShowsAllTrackLogsKey,
                              ZMMapViewController::ShowsAllWayPointsKey, ZMMapViewController::ShowsPlacesKey,
                              ZMMapViewController::JumpToSelectionKey, ZMMapViewController::ProceedToNextKey,
                              ZMMapViewController::GeocodingLocationKey, ZMMapViewController::SouthWestNorthEastKey,
                              QStringLiteral("mapShowsWayPoints7")};

inline void clearPaneDefaults()
{
    for (const QString &key : PaneKeys)
        UserDefaults::standard()->removeObjectForKey(key);
}

template <class Window>
class MapPaneFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearPaneDefaults();
        ZMMapViewController::registerProvider(ZMMapProviderClass::of<RecordingProvider>());
        UserDefaults::standard()->setValue(ZMMapViewController::MapProviderNameKey, RecordingProvider::providerName());
    }
    void TearDown() override
    {
        // First: a test's provider reads the test's own locals, which are gone by now, and closing
        // the project still asks it.
        ZMMapViewController::setDragStateProviderForTesting({});
        controller.reset();
        document.reset();
        settle();
        clearPaneDefaults();
    }

    // Opens the project window (after the test has set its settings); `prepare` fills the project
    // before the window is made.
    void open(const std::function<void()> &prepare = {})
    {
        document = std::make_unique<ZMDocument>();
        ASSERT_TRUE(document->initWithType(ZMDocument::TypeIdentifier));
        if (prepare) {
            prepare();
            context()->processPendingChanges();
        }
        controller = std::make_unique<Window>(document.get());
        controller->window()->resize(1100, 760);
        controller->showWindow();
        settle(20);
        ASSERT_TRUE(pane());
        ASSERT_TRUE(provider()) << "no recording provider loaded";
        ASSERT_TRUE(pane()->isMapLoaded());
        provider()->calls.clear();
    }

    // The map pane of `window`.
    virtual ZMMapViewController *paneOf(Window &window) const = 0;
    ZMMapViewController *pane() const { return controller ? paneOf(*controller) : nullptr; }
    RecordingProvider *provider() const { return dynamic_cast<RecordingProvider *>(pane()->mapProviderViewController()); }
    ManagedObjectContext *context() const { return document->managedObjectContext(); }
    ArrayController *images() const { return controller->imagesArrayController(); }

    Image *photo(double latitude = NAN, double longitude = NAN, double minute = 0)
    {
        Image *image = Image::insertInManagedObjectContext(context());
        image->setTimestamp(QDateTime(QDate(2024, 5, 1), QTime(10, int(minute)), QTimeZone::utc()));
        if (!std::isnan(latitude)) {
            image->setLatitude(latitude);
            image->setLongitude(longitude);
        }
        return image;
    }
    WayPoint *wayPoint(double latitude, double longitude)
    {
        WayPoint *point = WayPoint::insertInManagedObjectContext(context());
        point->setLatitude(latitude);
        point->setLongitude(longitude);
        return point;
    }
    void commit()
    {
        context()->processPendingChanges();
        settle();
    }
    // settleEvents(), then until a photo marker build waiting for its timer has run: that wait
    // follows how long the last build took, which a busy machine stretches.
    void settle(int milliseconds = 0)
    {
        settleEvents(milliseconds);
        EXPECT_TRUE(zmtest::waitFor([this] { return !controller || !pane() || !pane()->isImageMarkersBuildPending(); }));
        settleEvents();
    }

    std::unique_ptr<ZMDocument> document;
    std::unique_ptr<Window> controller;
};

} // namespace zmmaptest
