#pragma once
// The track-geocoding sheet tests' project (a shown window, photos and a track log) with the
// track-geocoding defaults cleared, and sheet pushes without animation.

#include "GeotagSheetFixture.h"

#include "ui/ZMNavigationSheetController.h"

#include <gtest/gtest.h>

namespace trackgeocodetest {

inline const QStringList kDefaultsKeys{"gcProperties7", "gcSelectedImagesOnly", "trackLogGeocoding", "waypointGeocoding",
                                       "automaticGeocoding", "extensionLimitSeconds", "mergingLimitSeconds",
                                       "matchingLimitSeconds", "magneticLimitSeconds", "magneticLimitRatio"};

class TrackGeocodeSheetTest : public ::testing::Test
{
protected:
    void SetUp() override { ZMNavigationSheetController::setAnimatesPushes(false); }
    void TearDown() override { ZMNavigationSheetController::setAnimatesPushes(true); }

    DefaultsScope defaults{clearedDefaults(kDefaultsKeys)};
    geotagtest::GeotagProject project;
};

} // namespace trackgeocodetest
