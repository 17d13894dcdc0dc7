// Photo times set again after matching, in the project window with every feature installed: the
// camera set-up's OK (clock error, camera zone), the photo badge's zone switch, the photo list's
// zone command and a time typed in the inspector. With automatic geocoding on, a photo whose
// position came from matching is matched again at its new time, in the same undo step; a position
// placed by hand, pasted or read from the file stays. With it off, only the times change.
//
// Before, the positions stayed where the old times had put them, and Save to Files then wrote a
// position beside a time at which the track was somewhere else.
#include "app/ZMFeatureWiring.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "geotag/ZMCameraSheetViewController.h"
#include "geotag/ZMMatchingRules.h"
#include "geotag/ZMTimeZoneBadgePopovers.h"
#include "model/Camera.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/ZMCoordinatesPasteboard.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesViewController.h"
#include "photos/ZMInspectorViewController.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "tests/model/ModelFixture.h"
#include "tests/support/ZMSheetTestSupport.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/VKTimeZone.h"
#include "util/ZMDateFormatter.h"

#include "TestSupport.h"

#include <QDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

using namespace zmsheettest;

namespace {

// The track: one point a minute from 07:00 to 12:00 UTC, moving 0.001 degrees of latitude and
// 0.002 of longitude a minute, so the position at any time between is known without the matcher.
const QDateTime kTrackBegin(QDate(2024, 5, 1), QTime(7, 0), QTimeZone::utc());
constexpr int kTrackMinutes = 300;
constexpr double kTolerance = 1e-9;

double trackLatitude(const QDateTime &t) { return 47.0 + 0.001 * double(kTrackBegin.secsTo(t)) / 60.0; }
double trackLongitude(const QDateTime &t) { return 11.0 + 0.002 * double(kTrackBegin.secsTo(t)) / 60.0; }

// How a photo got its position.
enum class Placed { Matched, ByHand, Pasted, FromFile };

const char *nameOf(Placed placed)
{
    switch (placed) {
    case Placed::Matched:
        return "matched";
    case Placed::ByHand:
        return "placed by hand";
    case Placed::Pasted:
        return "pasted";
    case Placed::FromFile:
        return "read from the file";
    }
    return "";
}

// What changes the photos' times.
enum class Road { ClockError, CameraZone, BadgeSwitch, ZoneCommand, TypedTime };

const char *nameOf(Road road)
{
    switch (road) {
    case Road::ClockError:
        return "camera clock error";
    case Road::CameraZone:
        return "camera zone";
    case Road::BadgeSwitch:
        return "badge switch";
    case Road::ZoneCommand:
        return "zone command";
    case Road::TypedTime:
        return "typed time";
    }
    return "";
}

// The zone roads switch between the photo's own zone (+02:00) and the camera's (GMT): the recorded
// 10:mm with its own zone is 08:mm UTC, read in the camera's zone 10:mm UTC.
bool recordsOwnZone(Road road) { return road == Road::BadgeSwitch || road == Road::ZoneCommand; }

class PhotoTimesRematchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZMFeatureWiring::install();
        ZMNavigationSheetController::setAnimatesPushes(false);
    }
    void TearDown() override { ZMNavigationSheetController::setAnimatesPushes(true); }

    void open(bool automatic)
    {
        document = std::make_unique<ZMDocument>();
        Error error;
        ASSERT_TRUE(document->initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        controller = std::make_unique<ZMMainWindowController>(document.get());
        if (!controller->imagesArrayController()->managedObjectContext())
            controller->imagesArrayController()->setManagedObjectContext(context());
        controller->window()->resize(1200, 800);
        controller->showWindow();

        Camera *camera = Camera::cameraInContext(context());
        camera->setTimeZoneName(QStringLiteral("GMT"));
        camera->setClockErrorValue(0);
        camera->setOverrideTimeZoneValue(false);
        camera->setAlwaysApplyClockErrorValue(false);
        camera->setIsSetUpValue(true);
        Configuration *configuration = Configuration::configurationInContext(context());
        configuration->setIsSetUpValue(true);
        configuration->setAutomaticGeocodingValue(automatic);
        configuration->setTrackLogGeocodingValue(true);
        configuration->setWaypointGeocodingValue(false);
        configuration->setTrackLogGeocodingAttributes(QStringList{QStringLiteral("coordinates")});
        configuration->setExtensionLimitSecondsValue(300);
        configuration->setMergingLimitSecondsValue(1800);
        configuration->setMatchingLimitSecondsValue(0);
        configuration->setMagneticLimitSecondsValue(1800);
        configuration->setMagneticLimitRatioValue(0);

        auto *log = context()->insert<TrackLog>();
        TrackSegment *segment = TrackSegment::createWithParentTrack(log);
        QVariantList points;
        for (int i = 0; i <= kTrackMinutes; ++i) {
            const QDateTime t = kTrackBegin.addSecs(60 * i);
            points << QVariantMap{{QStringLiteral("timestamp"), t},
                                  {QStringLiteral("latitude"), trackLatitude(t)},
                                  {QStringLiteral("longitude"), trackLongitude(t)}};
        }
        segment->setPoints(points);
        const QDateTime end = kTrackBegin.addSecs(60 * kTrackMinutes);
        segment->setBeginDate(kTrackBegin);
        segment->setEndDate(end);
        log->setBeginDate(kTrackBegin);
        log->setEndDate(end);
    }

    // A photo recorded at 10:`minute` (with its own +02:00 zone when `ownZone`), its time from the
    // camera, matched to the track and then placed as `placed` says.
    Image *photo(Placed placed, int minute, bool ownZone)
    {
        auto *image = context()->insert<Image>();
        image->setName(QStringLiteral("%1.jpg").arg(QLatin1String(nameOf(placed))));
        image->setDateTimeString(QStringLiteral("2024:05:01 10:%1:00").arg(minute, 2, 10, QLatin1Char('0')));
        if (ownZone)
            image->setDateTime(QDateTime(QDate(2024, 5, 1), QTime(10, minute), QTimeZone(7200)));
        image->followCamera(Camera::cameraInContext(context()));
        Error error;
        EXPECT_TRUE(ZMMatchingRules::geocodeImage(image, {QStringLiteral("latitude"), QStringLiteral("longitude")}, true,
                                                  false, &error));
        const QVariantMap elsewhere{{QStringLiteral("latitude"), 45.5 + minute / 100.0},
                                    {QStringLiteral("longitude"), 5.25 + minute / 100.0}};
        switch (placed) {
        case Placed::Matched:
            break;
        case Placed::ByHand:
            image->setLatitude(elsewhere.value(QStringLiteral("latitude")));
            image->setLongitude(elsewhere.value(QStringLiteral("longitude")));
            break;
        case Placed::Pasted: {
            std::unique_ptr<QMimeData> data(ZMCoordinatesPasteboard::mimeDataForCoordinates(elsewhere));
            EXPECT_TRUE(ZMCoordinatesPasteboard::pasteCoordinates({image}, data.get()));
            break;
        }
        case Placed::FromFile:
            image->loadImageProperties(elsewhere);
            break;
        }
        EXPECT_EQ(placed == Placed::Matched, image->automaticValue()) << nameOf(placed);
        return image;
    }

    ManagedObjectContext *context() const { return document->managedObjectContext(); }

    bool sheetShown() const
    {
        const QList<QDialog *> dialogs = controller->window()->findChildren<QDialog *>();
        return std::any_of(dialogs.cbegin(), dialogs.cend(), [](QDialog *dialog) { return dialog->isVisible(); });
    }

    // Runs the road on `photos`; true once every sheet it began has ended.
    bool run(Road road, const QList<Image *> &photos, const QDateTime &typed)
    {
        switch (road) {
        case Road::ClockError:
        case Road::CameraZone: {
            auto *page = new ZMCameraSheetViewController;
            controller->beginSheet(page);
            if (!waitFor([&] { return page->isVisible(); }))
                return false;
            if (road == Road::ClockError)
                page->setCameraClockError(71);
            else
                page->setCameraTimeZone(vk_timeZoneWithName(QStringLiteral("Etc/GMT-2")));
            page->okSheet();
            break;
        }
        case Road::BadgeSwitch:
            // The popover closes and deletes itself.
            (new ZMImageTimeZoneBadgePopoverViewController(document.get(), photos.first(), photos))->ignoreTimezone();
            break;
        case Road::ZoneCommand:
            controller->imagesArrayController()->setSelectedObjects(ManagedObjectList(photos.cbegin(), photos.cend()));
            controller->mainViewController()->imagesViewController()->ignoreTimezoneAction(nullptr);
            break;
        case Road::TypedTime: {
            controller->imagesArrayController()->setSelectedObjects(ManagedObjectList(photos.cbegin(), photos.cend()));
            settle(20);
            ZMInspectorViewController *inspector = controller->mainViewController()->inspectorViewController();
            QLineEdit *field = inspector->fieldForKey(QStringLiteral("timestamp"));
            QTest::mouseClick(field, Qt::LeftButton);
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(field, inspector->dateFormatter()->stringFromDate(typed));
            QTest::keyClick(field, Qt::Key_Return);
            break;
        }
        }
        settle(50);
        return waitFor([&] { return !sheetShown(); }, 20000);
    }

    // The time `road` gives a photo recorded at 10:`minute`.
    static QDateTime timeAfter(Road road, int minute, const QDateTime &typed)
    {
        const QDateTime tenUtc(QDate(2024, 5, 1), QTime(10, minute), QTimeZone::utc());
        switch (road) {
        case Road::ClockError:
            return tenUtc.addSecs(-71);
        case Road::CameraZone:
            return tenUtc.addSecs(-7200);
        case Road::BadgeSwitch:
        case Road::ZoneCommand:
            return tenUtc;
        case Road::TypedTime:
            return typed;
        }
        return {};
    }

    DefaultsScope defaults{{{"cameraTimeZoneName", QVariant()}, {"cameraClockError", QVariant()},
                            {"cameraOverrideTimeZone", QVariant()}, {"photoTimeZoneName", QVariant()},
                            {"recentTimeZoneNames", QVariant()}, {"csAutoInferCameraSetup", false}}};
    std::unique_ptr<ZMDocument> document;
    std::unique_ptr<ZMMainWindowController> controller;
};

} // namespace

TEST_F(PhotoTimesRematchTest, MatchedPhotosFollowTheirNewTimesAndOtherPositionsStay)
{
    const QList<Placed> kinds{Placed::Matched, Placed::ByHand, Placed::Pasted, Placed::FromFile};
    const QDateTime typed(QDate(2024, 5, 1), QTime(9, 17, 30), QTimeZone::utc());
    for (Road road : {Road::ClockError, Road::CameraZone, Road::BadgeSwitch, Road::ZoneCommand, Road::TypedTime}) {
        for (bool automatic : {true, false}) {
            const std::string what = std::string(nameOf(road)) + (automatic ? ", automatic" : ", not automatic");
            ASSERT_NO_FATAL_FAILURE(open(automatic)) << what;
            QList<Image *> photos;
            for (int i = 0; i < kinds.size(); ++i)
                photos << photo(kinds.at(i), 10 * (i + 1), recordsOwnZone(road));
            context()->processPendingChanges();
            UndoManager *undo = document->undoManager();
            undo->closeEventGroup();
            undo->removeAllActions();
            struct Before
            {
                QDateTime time;
                double latitude, longitude;
            };
            QList<Before> before;
            for (Image *image : photos)
                before << Before{image->timestamp(), image->latitude().toDouble(), image->longitude().toDouble()};

            ASSERT_TRUE(run(road, photos, typed)) << what;
            for (int i = 0; i < photos.size(); ++i) {
                Image *image = photos.at(i);
                const std::string photoWhat = what + ", " + nameOf(kinds.at(i));
                const QDateTime time = timeAfter(road, 10 * (i + 1), typed);
                EXPECT_EQ(time, image->timestamp()) << photoWhat;
                ASSERT_TRUE(image->latitude().isValid() && image->longitude().isValid()) << photoWhat;
                const bool followsTrack = automatic && kinds.at(i) == Placed::Matched;
                EXPECT_NEAR(followsTrack ? trackLatitude(time) : before.at(i).latitude, image->latitude().toDouble(), kTolerance)
                    << photoWhat;
                EXPECT_NEAR(followsTrack ? trackLongitude(time) : before.at(i).longitude, image->longitude().toDouble(),
                            kTolerance)
                    << photoWhat;
                EXPECT_EQ(kinds.at(i) == Placed::Matched, image->automaticValue()) << photoWhat;
            }

            // One Undo brings back the times and the positions.
            undo->closeEventGroup();
            undo->undo();
            for (int i = 0; i < photos.size(); ++i) {
                const std::string photoWhat = what + ", undone, " + nameOf(kinds.at(i));
                EXPECT_EQ(before.at(i).time, photos.at(i)->timestamp()) << photoWhat;
                EXPECT_NEAR(before.at(i).latitude, photos.at(i)->latitude().toDouble(), kTolerance) << photoWhat;
                EXPECT_NEAR(before.at(i).longitude, photos.at(i)->longitude().toDouble(), kTolerance) << photoWhat;
            }
            controller.reset();
            document.reset();
            settle(20);
        }
    }
}
