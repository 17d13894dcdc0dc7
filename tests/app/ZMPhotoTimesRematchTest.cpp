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
#include "ui/ZMSheetErrorsController.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/VKTimeZone.h"
#include "util/ZMDateFormatter.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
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
