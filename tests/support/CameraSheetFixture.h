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

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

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

// The sheet driven from the keyboard, with its clock standing still unless the test moves it.
class CameraSheetKeyboardTest : public CameraSheetTest
{
protected:
    QDateTime clock{QDate(2024, 6, 10), QTime(9, 0, 0), QTimeZone::utc()};
    QPointer<ZMNavigationSheetController> sheet;

    // The sheet on the project's window, active; `images` are the photos it is opened for (a
    // match to the track's), none for the window's command.
    ZMCameraSheetViewController *open(const QList<Image *> &images = {})
    {
        project.ended = 0;
        project.endedCode = -1;
        auto *page = new ZMCameraSheetViewController;
        page->setClock([this] { return clock; });
        if (!images.isEmpty())
            page->setTimeMatchImages(images);
        sheet = show(page);
        QWidget *window = sheet->window();
        QApplication::setActiveWindow(window);
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window, 5000));
        return page;
    }

    static void typeClockError(ZMCameraSheetViewController *page, const QString &seconds)
    {
        QSpinBox *field = page->cameraClockErrorField();
        field->setFocus(Qt::MouseFocusReason);
        field->selectAll();
        QTest::keyClicks(field, seconds);
    }

    // Lets the "Camera time now" clock catch up with the moved clock (it runs on its timer).
    static void letClockTick(ZMCameraSheetViewController *page)
    {
        QSignalSpy ticks(page->updateTimer(), &QTimer::timeout);
        ASSERT_TRUE(ticks.wait(10000));
    }

    bool end(QPushButton *button)
    {
        QTest::mouseClick(button, Qt::LeftButton);
        return project.waitForEnd();
    }

    qint64 storedClockError() { return Camera::cameraInContext(project.context())->clockErrorValue(); }
};

} // namespace geotagtest
