#pragma once
// The camera set-up sheet on a real project (GeotagProject): the camera's zone and clock error
// reset before each case, the recent and preferred zones cleared, and the sheet shown on the
// project's window.

#include "GeotagSheetFixture.h"

#include "geotag/ZMCameraSheetViewController.h"
#include "model/Camera.h"
#include "model/Image.h"
#include "ui/ZMNavigationSheetController.h"

#include <gtest/gtest.h>

#include <QPointer>

namespace geotagtest {

class CameraSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZMNavigationSheetController::setAnimatesPushes(false);
        Camera *camera = Camera::cameraInContext(project.context());
        camera->setTimeZoneName(QStringLiteral("Europe/Paris"));
        camera->setClockErrorValue(0);
    }
    void TearDown() override { ZMNavigationSheetController::setAnimatesPushes(true); }

    Image *recordedPhoto(const QString &name, const QString &recorded)
    {
        Image *image = project.photo(name, QDateTime());
        image->setDateTimeString(recorded);
        return image;
    }

    QPointer<ZMNavigationSheetController> show(ZMCameraSheetViewController *page)
    {
        QPointer<ZMNavigationSheetController> sheet = project.begin(page);
        EXPECT_TRUE(waitFor([&] { return sheet && sheet->window()->isVisible(); }));
        return sheet;
    }

    DefaultsScope defaults{{{"recentTimeZoneNames", QVariant()}, {"csAutoInferCameraSetup", QVariant()},
                            {"cameraTimeZoneName", QVariant()}, {"cameraClockError", QVariant()},
                            {"cameraOverrideTimeZone", QVariant()}, {"photoTimeZoneName", QVariant()}}};
    GeotagProject project;
};


} // namespace geotagtest
