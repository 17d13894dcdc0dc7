// The Google Earth feature as the application sees it: its toolbar commands are feature actions of
// the project window, and its geocoding panel is the window a quit request is dropped under.
#include "app/ZMApplication.h"
#include "app/ZMMainWindowController.h"
#include "earth/ZMEarthSheetMakers.h"
#include "earth/ZMGeocodingWindowController.h"

#include <gtest/gtest.h>

TEST(EarthSheetMakers, TheToolbarCommandsAreFeatureActionsOfTheWindow)
{
    ZMEarthSheetMakers::install();
    EXPECT_TRUE(ZMMainWindowController::isFeatureAction("googleEarthExportAction"));
    EXPECT_TRUE(ZMMainWindowController::isFeatureAction("earthGeocodeAction"));
}

TEST(ZMGeocodingWindow, ThePanelIsTheGeocodingPanelOfTheApplication)
{
    ZMGeocodingPanel panel;
    EXPECT_TRUE(ZMApplication::isGeocodingPanel(&panel));
}
