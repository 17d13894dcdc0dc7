// Photo times set again after matching, in the project window with every feature installed: the
// camera set-up's OK (clock error, camera zone), the photo badge's zone switch, the photo list's
// zone command and a time typed in the inspector. With automatic geocoding on, a photo whose
// position came from matching is matched again at its new time, in the same undo step; a position
// placed by hand, pasted or read from the file stays. With it off, only the times change.
//
// Before, the positions stayed where the old times had put them, and Save to Files then wrote a
// position beside a time at which the track was somewhere else.
//
// Every position the matching moved or took away is then named in the sheet's error list, with
// the place names set for the old position; before, only the rows' colours changed. Camera Setup
// says before OK that its settings give new times to photos its list does not show.
#include "app/ZMFeatureWiring.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "geotag/ZMCameraSheetViewController.h"
#include "geotag/ZMMatchingRules.h"
#include "geotag/ZMTimeZoneBadgePopovers.h"
#include "geotag/ZMTrackGeocodeSheetViewController.h"
#include "map/ZMMapViewController.h"
#include "model/Camera.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "model/Place.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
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
#include "ui/ZMSheetErrorsController.h"
#include "util/VKTimeZone.h"
#include "util/ZMDateFormatter.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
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
enum class Road { ClockError, CameraZone, BadgeSwitch, ZoneCommand, TypedTime, PickedTime };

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
    case Road::PickedTime:
        return "time picked on the track";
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

    // A photo named `name` recorded at `recorded` on 1 May 2024 (with its own +02:00 zone when
    // `ownZone`), its time from the camera, matched to the track.
    Image *matchedPhoto(const QString &name, const QTime &recorded, bool ownZone)
    {
        auto *image = context()->insert<Image>();
        image->setName(name);
        image->setDateTimeString(QStringLiteral("2024:05:01 ") + recorded.toString(QStringLiteral("HH:mm:ss")));
        if (ownZone)
            image->setDateTime(QDateTime(QDate(2024, 5, 1), recorded, QTimeZone(7200)));
        image->followCamera(Camera::cameraInContext(context()));
        Error error;
        EXPECT_TRUE(ZMMatchingRules::geocodeImage(image, {QStringLiteral("latitude"), QStringLiteral("longitude")}, true,
                                                  false, &error));
        EXPECT_TRUE(image->latitude().isValid()) << name.toStdString();
        return image;
    }

    // A photo recorded at 10:`minute`, matched to the track and then placed as `placed` says.
    Image *photo(Placed placed, int minute, bool ownZone)
    {
        Image *image = matchedPhoto(QStringLiteral("%1.jpg").arg(QLatin1String(nameOf(placed))), QTime(10, minute), ownZone);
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

    // The page of the camera set-up sheet shown on the window, or nullptr.
    ZMCameraSheetViewController *shownCameraSheet() const
    {
        for (QDialog *dialog : controller->window()->findChildren<QDialog *>())
            if (dialog->isVisible())
                if (auto *sheet = qobject_cast<ZMNavigationSheetController *>(ZMSheetController::controllerForWindow(dialog)))
                    if (auto *page = dynamic_cast<ZMCameraSheetViewController *>(sheet->topSheetViewController()))
                        return page;
        return nullptr;
    }

    // Closes the error list when one is shown, keeping its entries in `shownErrors`.
    void closeErrorList()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                if (auto *errors = qobject_cast<ZMSheetErrorsController *>(ZMSheetController::controllerForWindow(w))) {
                    shownErrors += errors->sheetErrors();
                    ++errorLists;
                    errors->dismissSheetWithReturnCode(ZMSheetController::OK);
                }
    }

    // Runs the road on `photos` (a time picked on the track: `typed` for the first of them); true
    // once every sheet it began, and the error list at its end, has ended.
    bool run(Road road, const QList<Image *> &photos, const QDateTime &typed)
    {
        shownErrors.clear();
        errorLists = 0;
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
        case Road::PickedTime: {
            controller->imagesArrayController()->setSelectedObjects({photos.first()});
            settle(20);
            controller->matchImageTimeToTrackTime(typed);
            ZMCameraSheetViewController *page = nullptr;
            if (!waitFor([&] { return (page = shownCameraSheet()) != nullptr; }))
                return false;
            settle(50);
            page->okSheet();
            break;
        }
        }
        settle(50);
        return waitForSheetsToEnd();
    }

    // Waits until no sheet is shown, the error list at the end of one included: a sheet hides
    // before its completion shows the list, so no sheet must stay shown over a few turns.
    bool waitForSheetsToEnd()
    {
        return waitFor([&] {
            closeErrorList();
            if (sheetShown())
                return false;
            settle(30);
            closeErrorList();
            return !sheetShown();
        }, 20000);
    }

    // A photo's position and place names.
    struct Position
    {
        QVariant latitude, longitude;
        bool named = false;
    };
    static QList<Position> positions(const QList<Image *> &photos)
    {
        QList<Position> list;
        for (Image *image : photos)
            list << Position{image->latitude(), image->longitude(), !image->city().isEmpty()};
        return list;
    }

    enum class Told { Nothing, Lost, Moved };
    // What the error list said of `image`; a message naming it twice fails.
    Told told(const Image *image) const
    {
        Told said = Told::Nothing;
        for (const ZMSheetError &error : shownErrors) {
            Told now = Told::Nothing;
            if (error.message() == image->name() + QStringLiteral(" lost its position"))
                now = Told::Lost;
            else if (error.message().startsWith(image->name() + QStringLiteral(" moved ")))
                now = Told::Moved;
            if (now == Told::Nothing)
                continue;
            EXPECT_EQ(Told::Nothing, said) << "named twice: " << image->name().toStdString();
            said = now;
        }
        return said;
    }

    // The error list names exactly the photos whose position the road took away or moved
    // (compared before and after), each once, the positions taken away first, then the moved
    // photos with place names, then the others; and nothing else.
    void expectToldAsChanged(const QList<Image *> &photos, const QList<Position> &before, const std::string &what)
    {
        int expected = 0;
        QList<int> groups;
        for (int i = 0; i < photos.size(); ++i) {
            Image *image = photos.at(i);
            const Position &was = before.at(i);
            Told change = Told::Nothing;
            if (was.latitude.isValid() && was.longitude.isValid()) {
                if (!image->latitude().isValid() || !image->longitude().isValid())
                    change = Told::Lost;
                else if (image->latitude() != was.latitude || image->longitude() != was.longitude)
                    change = Told::Moved;
            }
            EXPECT_EQ(change, told(image)) << what << ", " << image->name().toStdString();
            expected += change == Told::Nothing ? 0 : 1;
        }
        EXPECT_EQ(expected, shownErrors.size()) << what;
        EXPECT_EQ(expected > 0 ? 1 : 0, errorLists) << what;
        // The order of the groups.
        const auto rank = [&](const ZMSheetError &error) {
            if (error.message().endsWith(QStringLiteral(" lost its position")))
                return 0;
            for (int i = 0; i < photos.size(); ++i)
                if (error.message().startsWith(photos.at(i)->name() + QStringLiteral(" moved ")))
                    return before.at(i).named ? 1 : 2;
            return 3;
        };
        for (const ZMSheetError &error : shownErrors)
            groups << rank(error);
        EXPECT_TRUE(std::is_sorted(groups.cbegin(), groups.cend())) << what;
        EXPECT_FALSE(groups.contains(3)) << what;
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
        case Road::PickedTime:
            break; // the shift follows from the picked photo's own time
        }
        return {};
    }

    DefaultsScope defaults{{{"cameraTimeZoneName", QVariant()}, {"cameraClockError", QVariant()},
                            {"cameraOverrideTimeZone", QVariant()}, {"photoTimeZoneName", QVariant()},
                            {"recentTimeZoneNames", QVariant()}, {"csAutoInferCameraSetup", false},
                            {"distanceUnit", 0}}};
    std::unique_ptr<ZMDocument> document;
    std::unique_ptr<ZMMainWindowController> controller;
    // What the error lists shown at the end of the last road said, and how many there were.
    QList<ZMSheetError> shownErrors;
    int errorLists = 0;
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
            const QList<Position> positionsBefore = positions(photos);

            ASSERT_TRUE(run(road, photos, typed)) << what;
            // The matched photo's move is told; without automatic geocoding nothing moved.
            expectToldAsChanged(photos, positionsBefore, what);
            EXPECT_EQ(automatic ? Told::Moved : Told::Nothing, told(photos.first())) << what;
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

TEST_F(PhotoTimesRematchTest, TheErrorListNamesEveryPositionATimeChangeMovedOrTookAway)
{
    // Three photos on every road: one matched at 10:10 whose place names were set there, one
    // matched at a time the road takes off the track (it begins at 07:00 and ends at 12:00, five
    // minutes more at either end still matched), and one placed by hand at 10:30.
    struct Case
    {
        const char *what;
        Road road;
        QTime offTrack;       // when the second photo was recorded
        QDateTime typed;      // typed, or picked on the track for the first photo
        QList<int> selection; // the photos the road is run on
        Told named, off;      // what becomes of the first two
    };
    const QDateTime nineTen(QDate(2024, 5, 1), QTime(9, 10), QTimeZone::utc());
    const QDateTime afterTheTrack(QDate(2024, 5, 1), QTime(12, 30), QTimeZone::utc());
    const Case cases[] = {
        {"clock error: 71 s earlier", Road::ClockError, QTime(6, 55, 30), {}, {0, 1, 2}, Told::Moved, Told::Lost},
        {"camera zone: 2 h earlier", Road::CameraZone, QTime(7, 30), {}, {0, 1, 2}, Told::Moved, Told::Lost},
        {"badge switch: 2 h later", Road::BadgeSwitch, QTime(12, 30), {}, {0, 1, 2}, Told::Moved, Told::Lost},
        {"zone command: 2 h later", Road::ZoneCommand, QTime(12, 30), {}, {0, 1, 2}, Told::Moved, Told::Lost},
        {"time typed for one photo", Road::TypedTime, QTime(10, 50), nineTen, {0}, Told::Moved, Told::Nothing},
        {"time typed for a selection", Road::TypedTime, QTime(10, 50), afterTheTrack, {0, 1, 2}, Told::Lost, Told::Lost},
        {"time picked on the track: 1 h earlier", Road::PickedTime, QTime(7, 30), nineTen, {0}, Told::Moved, Told::Lost},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(open(true)) << c.what;
        const bool ownZone = recordsOwnZone(c.road);
        Image *named = matchedPhoto(QStringLiteral("named.jpg"), QTime(10, 10), ownZone);
        named->setValue(QStringLiteral("city"), QStringLiteral("Sion"));
        named->setValue(QStringLiteral("province"), QStringLiteral("Valais"));
        named->setValue(QStringLiteral("country"), QStringLiteral("Switzerland"));
        Image *off = matchedPhoto(QStringLiteral("off.jpg"), c.offTrack, ownZone);
        Image *byHand = photo(Placed::ByHand, 30, ownZone);
        const QList<Image *> photos{named, off, byHand};
        context()->processPendingChanges();
        UndoManager *undo = document->undoManager();
        undo->closeEventGroup();
        undo->removeAllActions();
        const QList<Position> before = positions(photos);
        QList<QDateTime> timesBefore;
        for (Image *image : photos)
            timesBefore << image->timestamp();

        QList<Image *> selected;
        for (int i : c.selection)
            selected << photos.at(i);
        ASSERT_TRUE(run(c.road, selected, c.typed)) << c.what;
        EXPECT_EQ(c.named, told(named)) << c.what;
        EXPECT_EQ(c.off, told(off)) << c.what;
        expectToldAsChanged(photos, before, c.what);
        // Why, and the place names that no longer describe where the photo is.
        for (const ZMSheetError &error : std::as_const(shownErrors)) {
            if (error.message().startsWith(QStringLiteral("named.jpg")))
                EXPECT_TRUE(error.detail().contains(QStringLiteral("Its place names (Sion, Valais, Switzerland) were "
                                                                   "set for its old position")))
                    << c.what << ": " << error.detail().toStdString();
            else
                EXPECT_FALSE(error.detail().contains(QStringLiteral("place names"))) << c.what;
            EXPECT_TRUE(error.detail().startsWith(error.message().endsWith(QStringLiteral(" lost its position"))
                                                      ? QStringLiteral("No track log or waypoint matches its new time.")
                                                      : QStringLiteral("Matched again at its new time.")))
                << c.what << ": " << error.detail().toStdString();
        }

        // One Undo still brings back every time and position, those taken away included.
        undo->closeEventGroup();
        undo->undo();
        const QList<Position> undone = positions(photos);
        for (int i = 0; i < photos.size(); ++i) {
            const std::string what = std::string(c.what) + ", undone, " + photos.at(i)->name().toStdString();
            EXPECT_EQ(timesBefore.at(i), photos.at(i)->timestamp()) << what;
            EXPECT_EQ(before.at(i).latitude, undone.at(i).latitude) << what;
            EXPECT_EQ(before.at(i).longitude, undone.at(i).longitude) << what;
        }
        controller.reset();
        document.reset();
        settle(20);
    }
}

TEST_F(PhotoTimesRematchTest, CameraSetupSaysItsSettingsApplyToPhotosItsListDoesNotShow)
{
    // The list shows the selected photos (all of the window's when none is selected, the picked
    // one for a time picked on the track); OK gives every photo of the camera its new time.
    struct Case
    {
        const char *what;
        QList<int> selection;
        bool picked;
        const char *note; // empty: no note
    };
    const Case cases[] = {
        {"two of five selected", {1, 3}, false,
         "The camera settings apply to all 5 photos of the camera, not only the 2 listed."},
        {"none selected: all listed", {}, false, ""},
        {"all selected", {0, 1, 2, 3, 4}, false, ""},
        {"a time picked for one photo", {2}, true,
         "The camera settings apply to all 5 photos of the camera, not only the 1 listed."},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(open(false)) << c.what;
        QList<Image *> photos;
        for (int i = 0; i < 5; ++i)
            photos << matchedPhoto(QStringLiteral("p%1.jpg").arg(i), QTime(10, 10 * i), false);
        context()->processPendingChanges();
        settle(20);
        ManagedObjectList selected;
        for (int i : c.selection)
            selected << photos.at(i);
        controller->imagesArrayController()->setSelectedObjects(selected);
        settle(20);
        if (c.picked)
            controller->matchImageTimeToTrackTime(QDateTime(QDate(2024, 5, 1), QTime(9, 20), QTimeZone::utc()));
        else
            controller->cameraSetupAction(nullptr);
        ZMCameraSheetViewController *page = nullptr;
        ASSERT_TRUE(waitFor([&] { return (page = shownCameraSheet()) != nullptr; })) << c.what;
        settle(50);
        const QString expected = QString::fromLatin1(c.note);
        EXPECT_EQ(!expected.isEmpty(), page->appliesToAllNote()->isVisible()) << c.what;
        if (!expected.isEmpty()) {
            EXPECT_EQ(expected, page->appliesToAllNote()->text()) << c.what;
            if (c.picked)
                saveScreenshot(page->window(), QStringLiteral("camera-setup-applies-to-all"));
        }

        // What the note said is what OK does: every photo of the camera gets its new time.
        QList<QDateTime> before;
        for (Image *image : photos)
            before << image->timestamp();
        // The picked time (09:20 for a photo recorded at 10:20) sets the camera an hour ahead;
        // otherwise the camera's zone becomes two hours ahead of GMT.
        const qint64 shift = c.picked ? -3600 : -7200;
        if (!c.picked)
            page->setCameraTimeZone(vk_timeZoneWithName(QStringLiteral("Etc/GMT-2")));
        page->okSheet();
        ASSERT_TRUE(waitForSheetsToEnd()) << c.what;
        for (int i = 0; i < photos.size(); ++i)
            EXPECT_EQ(before.at(i).addSecs(shift), photos.at(i)->timestamp()) << c.what << ", photo " << i;
        controller.reset();
        document.reset();
        settle(20);
    }
}

// ---- Every road over every kind of position ----------------------------------------------------
//
// Before, a time picked on a track re-matched every photo of the project, forced: a position
// placed by the user or read from the file took the track's position at the photo's new time,
// and one whose time fell off every track lost it. The track geocoding command over all photos
// took away the position of each photo off the logs, a phone's own GPS included. Photos created
// without a position (`automatic` unset) took part in no automatic run.

namespace {

// How a photo got its position (or has none).
enum class Kind {
    OnAPoint, Interpolated, InAGap, OffTheTrack, None, WayPointMatched, // from matching, or none
    GeotagHere, Dragged, Pasted, Typed, Place, WayPointApplied, FromFile, CopiedFromNeighbour,
};
const QList<Kind> kAllKinds{Kind::OnAPoint,   Kind::Interpolated, Kind::InAGap,     Kind::OffTheTrack,
                            Kind::None,       Kind::WayPointMatched, Kind::GeotagHere, Kind::Dragged,
                            Kind::Pasted,     Kind::Typed,        Kind::Place,      Kind::WayPointApplied,
                            Kind::FromFile,   Kind::CopiedFromNeighbour};

const char *nameOf(Kind kind)
{
    static const char *names[] = {"on-a-point",  "interpolated", "in-a-gap", "off-the-track", "none",
                                  "waypoint",    "geotag-here",  "dragged",  "pasted",        "typed",
                                  "place",       "waypoint-applied", "from-file", "copied"};
    return names[int(kind)];
}

bool cameFromMatching(Kind kind) { return int(kind) <= int(Kind::WayPointMatched); }

// The recorded time of each kind (its own +02:00 zone where the road switches zones).
QString recordedOf(Kind kind)
{
    switch (kind) {
    case Kind::Interpolated:
        return QStringLiteral("2024:05:01 10:20:30");
    case Kind::InAGap:
        return QStringLiteral("2024:05:01 10:50:00");
    case Kind::OffTheTrack:
        return QStringLiteral("2024:05:02 10:00:00");
    case Kind::WayPointMatched:
        return QStringLiteral("2024:05:03 10:05:00");
    default:
        return QStringLiteral("2024:05:01 10:%1:00").arg(2 * int(kind), 2, 10, QLatin1Char('0'));
    }
}

enum class Way {
    ClockError, CameraZone, PickedTime, BadgeSwitch, IgnoreZone, UseZone, TypedTimeOne, TypedTimeSelection,
    TrackLogAll, TrackLogSelection,
};

const char *nameOf(Way way)
{
    static const char *names[] = {"camera clock error", "camera zone",   "time picked on a track",
                                  "badge switch",       "ignore zone",   "use zone",
                                  "typed time, one photo", "typed time, selection", "track log over all photos",
                                  "track log over the selection"};
    return names[int(way)];
}

bool switchesZones(Way way) { return way == Way::BadgeSwitch || way == Way::IgnoreZone || way == Way::UseZone; }
bool isTrackLog(Way way) { return way == Way::TrackLogAll || way == Way::TrackLogSelection; }

struct PhotoPosition
{
    QVariant latitude, longitude;
};

std::string text(const PhotoPosition &p)
{
    if (!p.latitude.isValid() && !p.longitude.isValid())
        return "none";
    return QStringLiteral("%1, %2").arg(p.latitude.toDouble(), 0, 'f', 9).arg(p.longitude.toDouble(), 0, 'f', 9).toStdString();
}

PhotoPosition positionOf(const Image *image) { return {image->latitude(), image->longitude()}; }

// Equal to 1e-9 degrees, or both absent.
bool same(const PhotoPosition &a, const PhotoPosition &b)
{
    if (a.latitude.isValid() != b.latitude.isValid() || a.longitude.isValid() != b.longitude.isValid())
        return false;
    return (!a.latitude.isValid() || std::fabs(a.latitude.toDouble() - b.latitude.toDouble()) <= kTolerance)
           && (!a.longitude.isValid() || std::fabs(a.longitude.toDouble() - b.longitude.toDouble()) <= kTolerance);
}

class EveryRoadTest : public PhotoTimesRematchTest
{
protected:
    // The track of the fixture with two 20-minute gaps (joined by the merging limit), and two
    // waypoints on 3 May; waypoint geocoding on.
    void openWithGapsAndWayPoints(bool automatic)
    {
        open(automatic);
        Configuration::configurationInContext(context())->setWaypointGeocodingValue(true);
        auto *segment = context()->fetch<TrackSegment>(FetchRequest(TrackSegment::entityName())).first();
        QVariantList points;
        for (const QVariant &point : segment->points()) {
            const QTime t = point.toMap().value(QStringLiteral("timestamp")).toDateTime().time();
            if ((t > QTime(8, 40) && t < QTime(9, 0)) || (t > QTime(10, 40) && t < QTime(11, 0)))
                continue;
            points << point;
        }
        segment->setPoints(points);
        for (const QTime &t : {QTime(8, 7), QTime(10, 7)}) {
            auto *wayPoint = context()->insert<WayPoint>();
            wayPoint->setName(QStringLiteral("Hut %1").arg(t.hour()));
            wayPoint->setTimestamp(QDateTime(QDate(2024, 5, 3), t, QTimeZone::utc()));
            wayPoint->setLatitude(40.0 + t.hour());
            wayPoint->setLongitude(9.0);
        }
        elsewhere = context()->insert<WayPoint>();
        elsewhere->setName(QStringLiteral("Elsewhere"));
        elsewhere->setLatitude(44.25);
        elsewhere->setLongitude(4.75);
    }

    // What the project's logs and waypoints give for `t`.
    PhotoPosition matchAt(const QDateTime &t)
    {
        Error error;
        const QStringList keys{QStringLiteral("latitude"), QStringLiteral("longitude")};
        if (const std::optional<QVariantMap> values = ZMMatchingRules::trackLocationValuesWithKeys(keys, t, context(), &error))
            return {values->value(keys.at(0)), values->value(keys.at(1))};
        if (WayPoint *wayPoint = ZMMatchingRules::wayPointForTimestamp(t, context(), &error))
            return {wayPoint->latitude(), wayPoint->longitude()};
        return {};
    }

    QList<Image *> makePhotos(Way way)
    {
        QList<Image *> photos;
        ZMMapViewController *map = controller->mainViewController()->mapViewController();
        for (Kind kind : kAllKinds) {
            auto *image = context()->insert<Image>();
            image->setName(QStringLiteral("%1.jpg").arg(QLatin1String(nameOf(kind))));
            const QString recorded = recordedOf(kind);
            image->setDateTimeString(recorded);
            if (switchesZones(way)) {
                const QDateTime wallClock = QDateTime::fromString(recorded, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
                image->setDateTime(QDateTime(wallClock.date(), wallClock.time(), QTimeZone(7200)));
            }
            image->followCamera(Camera::cameraInContext(context()), way == Way::UseZone);
            photos << image;
        }
        context()->processPendingChanges();
        for (int i = 0; i < photos.size(); ++i) {
            Image *image = photos.at(i);
            const Kind kind = kAllKinds.at(i);
            const double lat = 45.5 + i / 100.0, lon = 6.5 + i / 100.0;
            Error error;
            switch (kind) {
            case Kind::None:
                break;
            case Kind::OnAPoint:
            case Kind::Interpolated:
            case Kind::InAGap:
            case Kind::OffTheTrack:
            case Kind::WayPointMatched:
                ZMMatchingRules::geocodeImage(image, {QStringLiteral("latitude"), QStringLiteral("longitude")}, true,
                                              true, &error);
                break;
            case Kind::GeotagHere:
                controller->imagesArrayController()->setSelectedObjects({image});
                map->setGeocodingLocation(LocationCoordinate2D{lat, lon});
                map->mapGeocodeAction(nullptr);
                settle(20);
                break;
            case Kind::Dragged:
                map->didUpdateLocationForImage(nullptr, LocationCoordinate2D{lat, lon}, image);
                break;
            case Kind::Pasted: {
                const QVariantMap values{{QStringLiteral("latitude"), lat}, {QStringLiteral("longitude"), lon}};
                std::unique_ptr<QMimeData> data(ZMCoordinatesPasteboard::mimeDataForCoordinates(values));
                EXPECT_TRUE(ZMCoordinatesPasteboard::pasteCoordinates({image}, data.get()));
                break;
            }
            case Kind::CopiedFromNeighbour:
                // From the photo matched on a point.
                EXPECT_TRUE(ZMCoordinatesPasteboard::copyCoordinates({photos.first()}));
                EXPECT_TRUE(ZMCoordinatesPasteboard::pasteCoordinates({image}));
                break;
            case Kind::Typed: {
                controller->imagesArrayController()->setSelectedObjects({image});
                settle(20);
                ZMInspectorViewController *inspector = controller->mainViewController()->inspectorViewController();
                for (const auto &[key, value] : {std::pair{QStringLiteral("latitude"), lat}, std::pair{QStringLiteral("longitude"), lon}}) {
                    QLineEdit *field = inspector->fieldForKey(key);
                    QTest::mouseClick(field, Qt::LeftButton);
                    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
                    QTest::keyClicks(field, QString::number(value, 'f', 2));
                    QTest::keyClick(field, Qt::Key_Return);
                }
                break;
            }
            case Kind::Place:
                Place::applyImageProperties({{QStringLiteral("latitude"), lat}, {QStringLiteral("longitude"), lon}}, {image});
                break;
            case Kind::WayPointApplied:
                image->setWayPoint(elsewhere);
                break;
            case Kind::FromFile:
                image->loadImageProperties({{QStringLiteral("latitude"), lat}, {QStringLiteral("longitude"), lon}});
                break;
            }
        }
        controller->imagesArrayController()->setSelectedObjects({});
        settle(20);
        return photos;
    }

    // The photos `way` works on (the selection, or those handed to the badge).
    static QList<Image *> selectionFor(Way way, const QList<Image *> &photos)
    {
        switch (way) {
        case Way::PickedTime:
            return {photos.at(kAllKinds.indexOf(Kind::GeotagHere))};
        case Way::TypedTimeOne:
            return {photos.at(kAllKinds.indexOf(Kind::None))};
        case Way::TrackLogSelection: {
            QList<Image *> every2nd;
            for (int i = 0; i < photos.size(); i += 2)
                every2nd << photos.at(i);
            return every2nd;
        }
        default:
            return photos;
        }
    }

    bool walk(Way way, const QList<Image *> &photos, const QDateTime &typed, const QDateTime &picked)
    {
        const QList<Image *> selected = selectionFor(way, photos);
        controller->imagesArrayController()->setSelectedObjects(ManagedObjectList(selected.cbegin(), selected.cend()));
        settle(20);
        switch (way) {
        case Way::ClockError:
            return run(Road::ClockError, photos, typed);
        case Way::CameraZone:
            return run(Road::CameraZone, photos, typed);
        case Way::BadgeSwitch:
            return run(Road::BadgeSwitch, photos, typed);
        case Way::IgnoreZone:
            return run(Road::ZoneCommand, photos, typed);
        case Way::TypedTimeOne:
        case Way::TypedTimeSelection:
            return run(Road::TypedTime, selected, typed);
        case Way::UseZone:
            controller->mainViewController()->imagesViewController()->useTimezoneAction(nullptr);
            break;
        case Way::PickedTime: {
            controller->matchImageTimeToTrackTime(picked);
            ZMCameraSheetViewController *page = nullptr;
            if (!waitFor([&] { return (page = shownPage<ZMCameraSheetViewController>()) && page->okButtonEnabled(); }))
                return false;
            page->okSheet();
            break;
        }
        case Way::TrackLogAll:
        case Way::TrackLogSelection: {
            controller->trackLogGeocodeAction(nullptr);
            ZMTrackGeocodeSheetViewController *page = nullptr;
            if (!waitFor([&] { return (page = shownPage<ZMTrackGeocodeSheetViewController>()) != nullptr; }))
                return false;
            page->setSelectedOnly(way == Way::TrackLogSelection);
            page->okSheet();
            break;
        }
        }
        settle(50);
        // A photo the run could not match is listed; close the list.
        return waitFor([&] {
            for (QDialog *dialog : controller->window()->findChildren<QDialog *>())
                if (dialog->isVisible())
                    if (auto *errors = qobject_cast<ZMSheetErrorsController *>(ZMSheetController::controllerForWindow(dialog)))
                        errors->dismissSheetWithReturnCode(1);
            return !sheetShown();
        }, 20000);
    }

    template <class Page> Page *shownPage() const
    {
        for (QDialog *dialog : controller->window()->findChildren<QDialog *>())
            if (dialog->isVisible())
                if (auto *sheet = qobject_cast<ZMNavigationSheetController *>(ZMSheetController::controllerForWindow(dialog)))
                    if (auto *page = qobject_cast<Page *>(sheet->topSheetViewController()))
                        return page;
        return nullptr;
    }

    WayPoint *elsewhere = nullptr;
};

} // namespace

TEST_F(EveryRoadTest, ATimeChangeMatchesAgainOnlyWhatMatchingPlacedAndTheTrackCommandReplacesWhatItMatches)
{
    const QDateTime typed(QDate(2024, 5, 1), QTime(9, 17, 30), QTimeZone::utc());
    const QDateTime picked(QDate(2024, 5, 1), QTime(9, 30), QTimeZone::utc());
    for (Way way : {Way::ClockError, Way::CameraZone, Way::PickedTime, Way::BadgeSwitch, Way::IgnoreZone, Way::UseZone,
                    Way::TypedTimeOne, Way::TypedTimeSelection, Way::TrackLogAll, Way::TrackLogSelection}) {
        for (bool automatic : {true, false}) {
            const std::string what = std::string(nameOf(way)) + (automatic ? ", automatic" : ", not automatic");
            ASSERT_NO_FATAL_FAILURE(openWithGapsAndWayPoints(automatic)) << what;
            const QList<Image *> photos = makePhotos(way);
            UndoManager *undo = document->undoManager();
            undo->closeEventGroup();
            undo->removeAllActions();
            QList<PhotoPosition> before;
            QList<QDateTime> timesBefore;
            for (int i = 0; i < photos.size(); ++i) {
                before << positionOf(photos.at(i));
                timesBefore << photos.at(i)->timestamp();
                const Kind kind = kAllKinds.at(i);
                // Each kind as meant: a position from matching, none, or one placed at 45.5/6.5 and on.
                EXPECT_EQ(kind == Kind::None || kind == Kind::OffTheTrack, !before.last().latitude.isValid())
                    << what << ", " << nameOf(kind);
                if (!cameFromMatching(kind) && kind != Kind::CopiedFromNeighbour && kind != Kind::WayPointApplied)
                    EXPECT_NEAR(45.5 + i / 100.0, before.last().latitude.toDouble(), kTolerance) << what << ", " << nameOf(kind);
                EXPECT_EQ(kind == Kind::WayPointApplied ? elsewhere : nullptr,
                          kind == Kind::WayPointMatched ? nullptr : photos.at(i)->wayPoint())
                    << what << ", " << nameOf(kind);
            }

            ASSERT_TRUE(walk(way, photos, typed, picked)) << what;

            // What each photo must hold now.
            const QList<Image *> selected = selectionFor(way, photos);
            QList<PhotoPosition> expected;
            for (int i = 0; i < photos.size(); ++i) {
                Image *image = photos.at(i);
                const Kind kind = kAllKinds.at(i);
                const bool timeChanged = image->timestamp() != timesBefore.at(i);
                const bool pickedPhoto = way == Way::PickedTime && selected.contains(image);
                const bool askedFor = (isTrackLog(way) && selected.contains(image)) || pickedPhoto;
                // Matched again: every photo the command was asked for; after a time change, with
                // automatic geocoding on, the photos whose position came from matching or that have none.
                const bool matchedAgain = askedFor || (automatic && timeChanged && cameFromMatching(kind));
                PhotoPosition now = before.at(i);
                if (matchedAgain) {
                    const PhotoPosition match = matchAt(image->timestamp());
                    if (match.latitude.isValid() || cameFromMatching(kind))
                        now = match;
                }
                if (pickedPhoto)
                    EXPECT_EQ(picked, image->timestamp()) << what;
                expected << now;
                EXPECT_TRUE(same(now, positionOf(image)))
                    << what << ", " << nameOf(kind) << ": expected " << text(now) << ", has " << text(positionOf(image));
            }
            // The rule is not idle: some placed position is kept where a re-match would move it.
            if (way == Way::PickedTime && automatic)
                EXPECT_TRUE(same(before.at(kAllKinds.indexOf(Kind::Dragged)), positionOf(photos.at(kAllKinds.indexOf(Kind::Dragged)))));

            // Undo brings back every position and time; Redo the new ones.
            undo->closeEventGroup();
            undo->undo();
            for (int i = 0; i < photos.size(); ++i) {
                EXPECT_TRUE(same(before.at(i), positionOf(photos.at(i)))) << what << ", undone, " << nameOf(kAllKinds.at(i));
                EXPECT_EQ(timesBefore.at(i), photos.at(i)->timestamp()) << what << ", undone, " << nameOf(kAllKinds.at(i));
            }
            undo->redo();
            for (int i = 0; i < photos.size(); ++i)
                EXPECT_TRUE(same(expected.at(i), positionOf(photos.at(i)))) << what << ", redone, " << nameOf(kAllKinds.at(i));

            // Saved and opened again, the project holds the same positions.
            QTemporaryDir folder;
            const QString path = folder.filePath(QStringLiteral("trip.zemlograf"));
            Error error;
            ASSERT_TRUE(document->saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
                << what << ": " << error.description().toStdString();
            ZMDocument reopened;
            ASSERT_TRUE(reopened.readFromURL(path, ZMDocument::TypeIdentifier, &error)) << what;
            QHash<QString, PhotoPosition> stored;
            for (Image *image : reopened.managedObjectContext()->fetch<Image>(FetchRequest(Image::entityName())))
                stored.insert(image->name(), positionOf(image));
            ASSERT_EQ(photos.size(), stored.size()) << what;
            for (int i = 0; i < photos.size(); ++i)
                EXPECT_TRUE(same(expected.at(i), stored.value(photos.at(i)->name())))
                    << what << ", reopened, " << nameOf(kAllKinds.at(i)) << ": has " << text(stored.value(photos.at(i)->name()));
            controller.reset();
            document.reset();
            settle(20);
        }
    }
}
