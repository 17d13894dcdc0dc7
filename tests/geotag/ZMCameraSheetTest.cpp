// The camera set-up sheet on a real project: the private copy of the camera, the photo list, the
// derivation from a photo time, the recent zones, the override box, OK and Cancel, and the zone
// guess from the shipped city database.

#include "CameraSheetFixture.h"

#include "geotag/ZMCameraSheetDropView.h"
#include "geotag/ZMCameraSheetViewController.h"
#include "geotag/ZMDatePicker.h"
#include "geotag/ZMGeotagSheets.h"
#include "geotag/ZMTimeZoneBadgePopovers.h"
#include "geotag/ZMTrackGeocodeSheetViewController.h"
#include "map/ZMMapViewController.h"
#include "map/ZMPolyline.h"
#include "model/Camera.h"
#include "model/Geocoder.h"
#include "model/ZMCameraClock.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/ZMTrackPoints.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/ManagedObjectContext.h"
#include "tests/support/ZMSheetTestSupport.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "util/VKManagedObjectAdditions.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace geotagtest;

TEST(ZMCameraSheet, RecentTimeZoneNames)
{
    using Sheet = ZMCameraSheetViewController;
    EXPECT_EQ((QStringList{"F", "A", "B", "C", "D"}), Sheet::recentTimeZoneNamesAfterUsing({"A", "B", "C", "D", "E"}, "F"));
    EXPECT_EQ((QStringList{"A", "B", "C"}), Sheet::recentTimeZoneNamesAfterUsing({"A", "B", "C"}, "A"));
    EXPECT_EQ((QStringList{"C", "A", "B"}), Sheet::recentTimeZoneNamesAfterUsing({"A", "B", "C"}, "C"));
    EXPECT_TRUE(Sheet::isSmallScreen(QRect(0, 0, 1280, 800)));
    EXPECT_FALSE(Sheet::isSmallScreen(QRect(0, 0, 1920, 1080)));
}

TEST_F(CameraSheetTest, PhotoTimeGivesCameraZoneAndClockErrorAndOkCommits)
{
    Image *a = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2024:06:01 14:01:35"));
    Image *b = recordedPhoto(QStringLiteral("b.jpg"), QStringLiteral("2024:06:01 15:00:00"));
    auto *page = new ZMCameraSheetViewController;
    page->setImages({a, b});
    QPointer<ZMNavigationSheetController> sheet = show(page);
    saveScreenshot(sheet->window(), QStringLiteral("camera-setup-sheet"));

    // Imported photos: both listed (local copies), the last selected, Cancel disabled.
    ASSERT_EQ(2, page->listedImages().size());
    EXPECT_EQ(page->localManagedObjectContext(), page->listedImages().first()->managedObjectContext());
    EXPECT_EQ(QStringLiteral("b.jpg"), page->selectedImage()->name());
    EXPECT_FALSE(page->cancelButton()->isEnabled());
    page->cancel();
    EXPECT_EQ(0, project.ended);

    // The photo was really taken at 12:00 UTC: D = 7295 s -> Etc/GMT-2 and 95 s.
    page->selectImage(page->listedImages().first());
    ASSERT_TRUE(page->photoDatePicker()->isEnabled());
    page->setPhotoDate(QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0), Qt::UTC));
    page->photoDatePickerAction();
    EXPECT_EQ(QStringLiteral("Etc/GMT-2"), page->cameraTimeZone().name());
    EXPECT_EQ(95, page->cameraClockError());
    EXPECT_TRUE(page->photoTimeZoneGuessingDisabled());
    // Nothing reached the project yet.
    EXPECT_EQ(QStringLiteral("Europe/Paris"), Camera::cameraInContext(project.context())->timeZoneName());

    page->okSheet();
    ASSERT_TRUE(project.waitForEnd());
    EXPECT_EQ(1, project.endedCode);
    Camera *camera = Camera::cameraInContext(project.context());
    EXPECT_EQ(QStringLiteral("Etc/GMT-2"), camera->timeZoneName());
    EXPECT_EQ(95, camera->clockErrorValue());
    EXPECT_TRUE(camera->isSetUpValue());
    EXPECT_EQ(QStringLiteral("Etc/GMT-2"), UserDefaults::standard()->stringForKey(QStringLiteral("cameraTimeZoneName")));
    // Without the timestamp sheet the photos' times follow at once.
    EXPECT_EQ(QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0), Qt::UTC), a->timestamp());
    // The zones used are remembered.
    EXPECT_TRUE(UserDefaults::standard()->arrayForKey(QStringLiteral("recentTimeZoneNames")).contains(QStringLiteral("Etc/GMT-2")));
}

TEST_F(CameraSheetTest, CancelRollsBackAndOverrideBoxStates)
{
    Image *a = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2024:06:01 14:01:35"));
    auto *page = new ZMCameraSheetViewController;
    page->setTimeMatchImages({a});
    show(page);
    EXPECT_TRUE(page->cancelButton()->isEnabled());

    page->toggleTimeZoneOverride(true); // Alt-click: mixed
    EXPECT_EQ(Qt::PartiallyChecked, page->timeZoneOverrideButton()->checkState());
    EXPECT_FALSE(page->overrideTimeZone());
    page->toggleTimeZoneOverride(false); // plain click from mixed: on
    EXPECT_EQ(Qt::Checked, page->timeZoneOverrideButton()->checkState());
    EXPECT_TRUE(page->overrideTimeZone());
    page->toggleTimeZoneOverride(true);
    EXPECT_EQ(Qt::PartiallyChecked, page->timeZoneOverrideButton()->checkState());

    QObject item;
    item.setProperty("zmTimeZone", QStringLiteral("No/Such_Zone"));
    page->switchCameraTimeZoneAction(&item);
    EXPECT_EQ(QStringLiteral("Europe/Paris"), page->cameraTimeZone().name());
    item.setProperty("zmTimeZone", QStringLiteral("America/Phoenix"));
    page->switchCameraTimeZoneAction(&item);
    EXPECT_EQ(QStringLiteral("America/Phoenix"), page->cameraTimeZone().name());

    page->cancel();
    ASSERT_TRUE(project.waitForEnd());
    EXPECT_EQ(0, project.endedCode);
    Camera *camera = Camera::cameraInContext(project.context());
    EXPECT_EQ(QStringLiteral("Europe/Paris"), camera->timeZoneName());
    EXPECT_FALSE(camera->overrideTimeZoneValue());
}

TEST_F(CameraSheetTest, AClockErrorNoCameraCanHoldLeavesTheOneSet)
{
    Image *a = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2024:06:01 14:01:35"));
    auto *page = new ZMCameraSheetViewController;
    page->setTimeMatchImages({a});
    show(page);
    page->setCameraClockError(95.7);
    ASSERT_EQ(95.0, page->cameraClockError());
    // Hints from a photo's metadata can carry any number.
    for (double seconds : {1e19, -1e300, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
        page->setCameraClockError(seconds);
        EXPECT_EQ(95.0, page->cameraClockError()) << seconds;
        EXPECT_EQ(95, page->cameraClockErrorField()->value()) << seconds;
    }
    page->cancel();
    ASSERT_TRUE(project.waitForEnd());
}

// The camera set-up as a photographer goes through it, from the keyboard, with the sheet's
// clock standing still unless the test moves it. Three faults were found this way: Tab from
// "Camera clock error" into "Camera time now" and a wait replaced the typed error by one computed
// from the field's stale time; a reopened sheet showed "0 s"; and Cancel after an earlier OK undid
// that OK (the cancelled sheet's empty undo group was dropped, and the undo went to the one
// before), marking the project changed.

TEST_F(CameraSheetKeyboardTest, TypedClockErrorIsKeptShownAgainAndCancelAfterOkChangesNothing)
{
    Image *photo = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2024:06:01 14:00:00"));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Trip.zmproj"));
    Error error;
    ASSERT_TRUE(project.document.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs, &error))
        << error.description().toStdString();

    // Type 120, Tab into "Camera time now", wait 20 s, OK.
    ZMCameraSheetViewController *page = open();
    typeClockError(page, QStringLiteral("120"));
    QTest::keyClick(page->cameraClockErrorField(), Qt::Key_Tab);
    EXPECT_TRUE(page->cameraDatePicker()->hasFocus());
    clock = clock.addSecs(20);
    letClockTick(page);
    ASSERT_TRUE(end(page->okButton()));
    EXPECT_EQ(1, project.endedCode);
    EXPECT_EQ(120, storedClockError());
    const QDateTime corrected(QDate(2024, 6, 1), QTime(11, 58, 0), QTimeZone::utc()); // Paris summer time, 120 s fast
    EXPECT_EQ(corrected, photo->timestamp());
    ASSERT_TRUE(project.document.saveToURL(path, {}, ZMDocument::SaveOperation::Save, &error))
        << error.description().toStdString();
    EXPECT_FALSE(project.document.isDocumentEdited());

    // Reopened: the field shows what is stored; Cancel leaves the project as it was.
    page = open();
    EXPECT_EQ(120, page->cameraClockErrorField()->value());
    EXPECT_EQ(QStringLiteral("120 s"), page->cameraClockErrorField()->text());
    ASSERT_TRUE(end(page->cancelButton()));
    EXPECT_EQ(0, project.endedCode);
    EXPECT_EQ(120, storedClockError());
    EXPECT_EQ(corrected, photo->timestamp());
    EXPECT_FALSE(project.document.isDocumentEdited());

    // What is saved and read back is still the typed value.
    ASSERT_TRUE(project.document.saveToURL(path, {}, ZMDocument::SaveOperation::Save, &error));
    ZMDocument reopened;
    ASSERT_TRUE(reopened.readFromURL(path, {}, &error)) << error.description().toStdString();
    EXPECT_EQ(120, Camera::cameraInContext(reopened.managedObjectContext())->clockErrorValue());
}

TEST_F(CameraSheetKeyboardTest, TheFieldTheUserChangedLastSetsTheClockError)
{
    // "Camera time now" edited with the arrow key (one second later than it showed), then the
    // clock error typed: the typed error wins; and the other way round.
    ZMCameraSheetViewController *page = open();
    typeClockError(page, QStringLiteral("120"));
    QTest::keyClick(page->cameraClockErrorField(), Qt::Key_Tab);
    page->cameraDatePicker()->setCurrentSection(QDateTimeEdit::SecondSection);
    QTest::keyClick(page->cameraDatePicker(), Qt::Key_Up);
    EXPECT_EQ(121, page->cameraClockError());
    EXPECT_EQ(121, page->cameraClockErrorField()->value());
    typeClockError(page, QStringLiteral("90"));
    QTest::keyClick(page->cameraClockErrorField(), Qt::Key_Tab);
    clock = clock.addSecs(20);
    letClockTick(page);
    ASSERT_TRUE(end(page->okButton()));
    EXPECT_EQ(90, storedClockError());

    page = open();
    EXPECT_EQ(90, page->cameraClockErrorField()->value());
    typeClockError(page, QStringLiteral("30"));
    QTest::keyClick(page->cameraClockErrorField(), Qt::Key_Tab);
    letClockTick(page); // the clock stands still: "Camera time now" shows now + 30 s
    page->cameraDatePicker()->setCurrentSection(QDateTimeEdit::SecondSection);
    QTest::keyClick(page->cameraDatePicker(), Qt::Key_Down);
    ASSERT_TRUE(end(page->okButton()));
    EXPECT_EQ(29, storedClockError());
}

TEST_F(CameraSheetKeyboardTest, EnterInTheClockErrorFieldTakesTheValueAndPressesOnlyOk)
{
    // Two reference photos, the second chosen: Enter after typing the clock error used to press
    // the page's first button ("◀") and choose the other photo, leaving the sheet up.
    Image *first = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2024:06:01 14:00:00"));
    Image *second = recordedPhoto(QStringLiteral("b.jpg"), QStringLiteral("2024:06:01 15:00:00"));
    project.ended = 0;
    project.endedCode = -1;
    auto *page = new ZMCameraSheetViewController;
    page->setClock([this] { return clock; });
    page->setImages({first, second});
    sheet = show(page);
    QWidget *window = sheet->window();
    QApplication::setActiveWindow(window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 5000));
    page->selectImage(page->listedImages().last());
    ASSERT_EQ(QStringLiteral("b.jpg"), page->selectedImage()->name());

    typeClockError(page, QStringLiteral("45"));
    QTest::keyClick(page->cameraClockErrorField(), Qt::Key_Return);
    ASSERT_TRUE(project.waitForEnd()) << "still up with " << page->selectedImage()->name().toStdString();
    EXPECT_EQ(1, project.endedCode);
    EXPECT_EQ(45, storedClockError());
}

TEST_F(CameraSheetTest, MatchToTrackHintSetsPhotoTimeAndDerivesAtOnce)
{
    Image *a = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2024:06:01 14:01:35"));
    auto *page = new ZMCameraSheetViewController;
    page->setTimeMatchImages({a});
    page->setCameraSetupInfos({{a->objectID().uriString(),
                                {{"dateTime", QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0), Qt::UTC)},
                                 {"displayTimeZone", QVariant::fromValue(vk_timeZoneWithName("Europe/Berlin"))}}}});
    page->setForceGeocoding(true);
    show(page);
    EXPECT_EQ(QStringLiteral("Europe/Berlin"), page->photoTimeZone().name());
    EXPECT_EQ(QStringLiteral("Etc/GMT-2"), page->cameraTimeZone().name());
    EXPECT_EQ(95, page->cameraClockError());
    page->cancel();
    ASSERT_TRUE(project.waitForEnd());
}

// The sheet as the photo import opens it, over a phone's photo (its zone in the capture time) and
// a camera's without zone tags: the photo time it shows for each photo selected, read in the zone
// shown beside it, is the timestamp that photo has after OK. Before, the phone's hints made the
// sheet read the camera's photos in the phone's zone while OK read them in the camera's: a new
// project's camera photo showed 10:05:22 beside GMT+2 and OK stored 10:05:22Z, every camera photo
// 2 h late; with always-apply on the phone's photo showed its own time while OK took the clock
// error off it.
TEST_F(CameraSheetTest, EachPhotoTimeShownIsTheTimestampOkGivesThePhoto)
{
    Image *phone = recordedPhoto(QStringLiteral("PXL_0912.jpg"), QStringLiteral("2026:09:12 09:47:05+02:00"));
    phone->setDateTime(QDateTime(QDate(2026, 9, 12), QTime(7, 47, 5), Qt::UTC));
    Image *camera = recordedPhoto(QStringLiteral("DSC_0417.jpg"), QStringLiteral("2026:09:12 10:05:22"));
    Image *late = recordedPhoto(QStringLiteral("DSC_0418.jpg"), QStringLiteral("2026:09:12 23:30:00.50"));
    // The hints the import gathers: a phone writes no zone offset apart, its whole offset is zone.
    enum class Hints { None, Offset, OffsetAndZone };
    enum class Override { Off, On, AlwaysApply };
    const QString phoneKey = phone->objectID().uriString();
    // The factory setting: the sheet sets itself up from the first photo with hints.
    UserDefaults::standard()->setValue(QStringLiteral("csAutoInferCameraSetup"), true);
    for (const Hints hints : {Hints::None, Hints::Offset, Hints::OffsetAndZone})
        for (const bool setUp : {false, true})
            for (const Override override : {Override::Off, Override::On, Override::AlwaysApply})
                for (const bool cameraFirst : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "hints " << int(hints) << ", set up " << setUp << ", override "
                                                    << int(override) << ", camera photo first " << cameraFirst);
                    Camera *projectCamera = Camera::cameraInContext(project.context());
                    // A new project's camera on the computer's zone, or one set up before.
                    projectCamera->setTimeZoneName(setUp ? QStringLiteral("America/New_York") : QStringLiteral("GMT"));
                    projectCamera->setClockErrorValue(setUp ? 37 : 0);
                    projectCamera->setIsSetUpValue(setUp);
                    projectCamera->setPhotoTimeZoneName(QString());
                    projectCamera->setOverrideTimeZoneValue(override == Override::On);
                    projectCamera->setAlwaysApplyClockErrorValue(override == Override::AlwaysApply);
                    // The photos' times are the ones this camera gave them (none set by hand).
                    for (Image *photo : {phone, camera, late})
                        photo->setTimestamp(photo->timestampWithCamera(projectCamera));
                    QVariantMap phoneHints;
                    if (hints != Hints::None) {
                        phoneHints.insert(QStringLiteral("dateTime"), phone->dateTime());
                        phoneHints.insert(QStringLiteral("totalOffsetSeconds"), 7200.0);
                        if (hints == Hints::OffsetAndZone)
                            phoneHints.insert(QStringLiteral("timeZoneOffset"), qint64(2));
                    }
                    project.ended = 0;
                    auto *page = new ZMCameraSheetViewController;
                    page->setImages({phone, camera, late});
                    page->setCameraSetupInfos(hints == Hints::None ? QHash<QString, QVariantMap>()
                                                                   : QHash<QString, QVariantMap>{{phoneKey, phoneHints}});
                    show(page);

                    // What the user reads: the photo time, in the zone the photo time zone pop-up names.
                    struct Shown
                    {
                        QString text;
                        VKTimeZone zone;
                    };
                    QHash<QString, Shown> shown;
                    const auto look = [&] {
                        const QVariant zone = page->photoTimeZonePopUpButton()->currentData();
                        ASSERT_TRUE(zone.canConvert<VKTimeZone>()) << page->photoTimeZonePopUpButton()->currentText().toStdString();
                        shown.insert(page->selectedImage()->name(), {page->photoDatePicker()->text(), zone.value<VKTimeZone>()});
                    };
                    const auto select = [&](Image *photo) {
                        for (Image *listed : page->listedImages())
                            if (listed->name() == photo->name())
                                page->selectImage(listed);
                        ASSERT_EQ(photo->name(), page->selectedImage()->name());
                        look();
                    };
                    look();
                    for (Image *photo : cameraFirst ? QList<Image *>{camera, phone, late} : QList<Image *>{phone, camera, late})
                        select(photo);
                    if (!setUp && hints != Hints::None) {
                        // The camera is proposed the zone the phone's photos were taken in, the
                        // camera's photo shown in it as its camera recorded it.
                        EXPECT_EQ(QStringLiteral("Etc/GMT-2"), page->cameraTimeZone().name());
                        EXPECT_EQ(QStringLiteral("2026-09-12 10:05:22"), shown.value(camera->name()).text);
                        EXPECT_EQ(7200, shown.value(camera->name()).zone.secondsFromGMT(phone->dateTime()));
                    }

                    page->okSheet();
                    ASSERT_TRUE(project.waitForEnd());
                    ASSERT_EQ(1, project.endedCode);
                    for (Image *photo : {phone, camera, late}) {
                        ASSERT_TRUE(photo->timestamp().isValid()) << photo->name().toStdString();
                        const Shown &seen = shown[photo->name()];
                        EXPECT_EQ(seen.text, ZMCameraClock::wallClock(photo->timestamp(), seen.zone)
                                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                            << photo->name().toStdString() << " shown beside " << seen.zone.name().toStdString();
                    }
                }
}

TEST_F(CameraSheetTest, RevertDoesNothingWhileThePhotoKeepsItsOwnZone)
{
    Image *own = recordedPhoto(QStringLiteral("own.jpg"), QStringLiteral("2024:06:01 14:00:00+02:00"));
    own->setDateTime(QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0), Qt::UTC));
    auto *page = new ZMCameraSheetViewController;
    page->setTimeMatchImages({own});
    show(page);
    EXPECT_FALSE(page->photoDatePicker()->isEnabled());
    const double before = page->cameraClockError();
    page->revertPhotoTimeAction();
    EXPECT_EQ(before, page->cameraClockError());
    EXPECT_FALSE(page->timeZoneToggleTooltip().isEmpty());
    page->cancel();
    ASSERT_TRUE(project.waitForEnd());
}

// The list's order (name without regard to case, then recorded time) is the same whatever order
// the photos come in, the list's order already among them. Names hold the characters next to
// the capitals ('@', '['), capitals of one name in two spellings, and names beyond plain ASCII,
// one of which folds to a longer text ("ß" to "ss").
TEST_F(CameraSheetTest, PhotoListIsByFoldedNameThenRecordedTimeWhateverTheOrderGiven)
{
    struct Named
    {
        const char *name;
        const char *recorded;
    };
    // In the order the list shows them.
    const Named sorted[] = {
        {"@x.jpg", "2024:06:01 11:00:00"},      {"[x].jpg", "2024:06:01 11:00:00"},
        {"Apple.JPG", "2024:06:01 09:00:00"},   {"apple.jpg", "2024:06:01 10:00:00"},
        {"B.jpg", "2024:06:01 07:00:00"},       {"STRASSE.jpg", "2024:06:01 08:00:00"},
        {"Stra\u00dfe.jpg", "2024:06:01 12:00:00"}, {"zebra.jpg", "2024:06:01 06:00:00"},
        {"\u00c9clair.jpg", "2024:06:01 05:00:00"},
    };
    QList<Image *> photos;
    QStringList expected;
    for (const Named &n : sorted) {
        photos << recordedPhoto(QString::fromUtf8(n.name), QString::fromLatin1(n.recorded));
        expected << QString::fromUtf8(n.name);
    }
    QList<Image *> reversed = photos;
    std::reverse(reversed.begin(), reversed.end());
    const QList<Image *> shuffled{photos[5], photos[2], photos[8], photos[0], photos[6],
                                  photos[3], photos[1], photos[7], photos[4]};
    const struct
    {
        const char *what;
        QList<Image *> given;
    } cases[] = {{"in order", photos}, {"reversed", reversed}, {"shuffled", shuffled}};
    for (const auto &c : cases) {
        auto *page = new ZMCameraSheetViewController;
        page->setTimeMatchImages(c.given);
        show(page);
        QStringList listed;
        for (Image *image : page->listedImages())
            listed << image->name();
        EXPECT_EQ(expected.join(QStringLiteral(" | ")).toStdString(), listed.join(QStringLiteral(" | ")).toStdString()) << c.what;
        page->cancel();
        ASSERT_TRUE(project.waitForEnd()) << c.what;
        project.ended = 0;
    }
}

// The photo zone is guessed from the first valid position among the ten earliest photos with
// both coordinates (those without a time first; of one time, the one made first), the same
// photos the store's own sorted, limited fetch gives. Each case's photos are made in the order
// given, which is not their order in time.
TEST(ZMCameraSheetGuess, EarliestPhotoLocationIsTheFetchesFirstValidPosition)
{
    struct Photo
    {
        int minute; // -1: no time
        double latitude; // NaN: not set; over 90: set but no valid position
        double longitude;
    };
    const double none = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char *what;
        std::vector<Photo> photos;
        LocationCoordinate2D expected; // latitude 1000: none
    };
    std::vector<Photo> elevenInvalidThenValid;
    for (int i = 0; i < 10; ++i)
        elevenInvalidThenValid.push_back({20 - i, 100, 8});
    elevenInvalidThenValid.push_back({30, 47, 8}); // the eleventh in time: past the ten looked at
    std::vector<Photo> nineInvalidThenValid(elevenInvalidThenValid.begin() + 1, elevenInvalidThenValid.end());
    const Case cases[] = {
        {"none has a position", {{5, none, none}, {1, none, none}}, {1000, 1000}},
        {"earlier photos without a position are passed over",
         {{9, 46, 7}, {1, none, none}, {5, 45, 6}, {2, 44, none}, {7, 43, 5}},
         {45, 6}},
        {"a photo without a time comes first", {{3, 46, 7}, {-1, 42, 9}, {1, 45, 6}}, {42, 9}},
        {"of one time the one made first", {{4, 40, 1}, {2, 41, 2}, {2, 42, 3}, {2, 43, 4}}, {41, 2}},
        {"an invalid earliest position gives way to the next", {{8, 46, 7}, {1, 100, 7}, {3, 45, 6}}, {45, 6}},
        {"only the ten earliest are looked at", elevenInvalidThenValid, {1000, 1000}},
        {"the tenth is still looked at", nineInvalidThenValid, {47, 8}},
    };
    const QDateTime noon(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    for (const Case &c : cases) {
        GeotagProject project;
        for (const Photo &p : c.photos) {
            Image *image = project.context()->insert<Image>();
            if (p.minute >= 0)
                image->setTimestamp(noon.addSecs(60 * p.minute));
            if (!std::isnan(p.latitude))
                image->setLatitude(p.latitude);
            if (!std::isnan(p.longitude))
                image->setLongitude(p.longitude);
        }
        project.context()->processPendingChanges();
        const QList<Image *> photos = project.context()->fetch<Image>(FetchRequest(Image::entityName()));
        const LocationCoordinate2D found = ZMCameraSheetViewController::earliestPhotoLocation(photos);

        FetchRequest earliest(Image::entityName(),
                              Predicate::andPredicate({Predicate::isNotNil(QStringLiteral("latitude")),
                                                       Predicate::isNotNil(QStringLiteral("longitude"))}),
                              {{QStringLiteral("timestamp"), true}}, ZMCameraSheetViewController::GuessedPhotoCount);
        LocationCoordinate2D fetched = kLocationCoordinate2DInvalid;
        for (Image *image : project.context()->fetch<Image>(earliest))
            if (image->locationCoordinate().isValid()) {
                fetched = image->locationCoordinate();
                break;
            }

        if (c.expected.latitude > 90) {
            EXPECT_FALSE(found.isValid()) << c.what;
            EXPECT_FALSE(fetched.isValid()) << c.what;
            continue;
        }
        ASSERT_TRUE(found.isValid()) << c.what;
        EXPECT_EQ(c.expected.latitude, found.latitude) << c.what;
        EXPECT_EQ(c.expected.longitude, found.longitude) << c.what;
        EXPECT_EQ(fetched.latitude, found.latitude) << c.what;
        EXPECT_EQ(fetched.longitude, found.longitude) << c.what;
    }
}

// The two zone pop-ups list one and the same zones (the sheet's own first, then every other
// one), each showing its own zone: the camera's, and the photo time's as guessed from the
// earliest photo with a position. The list is made once the sheet's zones are settled and
// again whenever a zone joins them, neither pop-up losing the zone it shows.
TEST_F(CameraSheetTest, TheZonePopUpsShowTheirOwnZonesFromOneListOfEveryZone)
{
    Image *photo = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2024:06:01 14:01:35"));
    photo->setLatitude(33.448); // Phoenix
    photo->setLongitude(-112.074);
    auto *page = new ZMCameraSheetViewController;
    page->setTimeMatchImages({photo});
    show(page);
    QComboBox *camera = page->cameraTimeZonePopUpButton();
    QComboBox *photoZone = page->photoTimeZonePopUpButton();
    const auto titles = [](const QComboBox *popUp) {
        QStringList all;
        for (int i = 0; i < popUp->count(); ++i)
            all << popUp->itemText(i);
        return all;
    };
    const auto shown = [](const QComboBox *popUp) { return popUp->currentData().value<VKTimeZone>().name(); };
    const auto check = [&](const QString &cameraZone, const QString &photoTimeZone) {
        EXPECT_EQ(cameraZone, page->cameraTimeZone().name());
        EXPECT_EQ(photoTimeZone, page->displayedPhotoTimeZone().name());
        EXPECT_EQ(cameraZone, shown(camera));
        EXPECT_EQ(photoTimeZone, shown(photoZone));
        const QStringList list = titles(camera);
        EXPECT_EQ(list, titles(photoZone));
        EXPECT_GT(list.size(), 300) << "every zone there is";
        // The sheet's own zones come first, once each.
        for (const QString &zone : {cameraZone, photoTimeZone})
            EXPECT_EQ(1, std::count_if(list.begin(), list.begin() + list.indexOf(QString()), [&](const QString &title) {
                          return title == vk_timeZoneWithName(zone).zemlografDisplayName();
                      })) << zone.toStdString();
    };
    check(QStringLiteral("Europe/Paris"), QStringLiteral("America/Phoenix"));

    QObject item;
    item.setProperty("zmTimeZone", QStringLiteral("Asia/Tokyo")); // a zone new to the sheet
    page->switchCameraTimeZoneAction(&item);
    check(QStringLiteral("Asia/Tokyo"), QStringLiteral("America/Phoenix"));
    // A photo time zone chosen derives the camera's set-up again, here the offset of the photo's
    // recorded time from its time in Perth.
    item.setProperty("zmTimeZone", QStringLiteral("Australia/Perth"));
    page->switchPhotoTimeZoneAction(&item);
    check(QStringLiteral("GMT"), QStringLiteral("Australia/Perth"));
    page->cancel();
}

TEST(ZMGeocoder, TimeZonesFromTheShippedCityDatabase)
{
    struct Case
    {
        const char *what;
        LocationCoordinate2D location;
        const char *zone;
    };
    const Case cases[] = {
        {"Berlin", {52.52, 13.405}, "Europe/Berlin"},
        {"Phoenix", {33.448, -112.074}, "America/Phoenix"},
        {"Suva", {-18.1416, 178.4419}, "Pacific/Fiji"},
    };
    for (const Case &c : cases) {
        Error error;
        const auto placemark = Geocoder::shared()->reverseGeocodeLocation(c.location, &error);
        ASSERT_TRUE(placemark) << c.what << " " << error.description().toStdString();
        EXPECT_EQ(QString::fromLatin1(c.zone), placemark->timeZoneName) << c.what;
    }
    Error error;
    EXPECT_FALSE(Geocoder::shared()->reverseGeocodeLocation({-30, -140}, &error));
    EXPECT_FALSE(error);
}

TEST_F(CameraSheetTest, MapShowsTrackLinesThePhotoPositionAndWhyThereIsNone)
{
    // Two logs, 40 minutes apart: latitude = minutes after noon, longitude 8.
    project.track(10, 20);
    project.track(60, 70);
    // Recorded 14:15 in Paris: 12:15 UTC, on the first log.
    Image *a = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2024:06:01 14:15:00"));
    auto *page = new ZMCameraSheetViewController;
    page->setTimeMatchImages({a});
    QPointer<ZMNavigationSheetController> sheet = show(page);
    ASSERT_TRUE(waitFor([&] { return page->trackPolylines().size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return page->location().isValid(); }));
    EXPECT_NEAR(15.0, page->location().latitude, 1e-9);
    EXPECT_NEAR(8.0, page->location().longitude, 1e-9);
    EXPECT_FALSE(page->derivedCoordinatesField()->isHidden());
    EXPECT_TRUE(page->derivedCoordinatesMessageField()->isHidden());
    ASSERT_TRUE(page->photoAnnotation());
    // The first load zoomed to the first log's line.
    MapModel *model = page->mapView()->model();
    const MapRect firstLine = MapRect::fromPoints(MapGeometry::mapPointForCoordinate({10, 8}),
                                                  MapGeometry::mapPointForCoordinate({20, 8}));
    EXPECT_TRUE(model->visibleMapRect().contains({firstLine.midX(), firstLine.midY()}));

    // Times outside the logs: no position, and the message says why.
    struct Case
    {
        double minute;
        const char *message;
    };
    const Case cases[] = {
        {5, "The photo was taken before track logs begin"},
        {90, "The photo was taken after track logs end"},
        {40, "The photo was taken between track log recordings"},
    };
    for (const Case &c : cases) {
        page->setPhotoDate(minutes(c.minute));
        ASSERT_TRUE(waitFor([&] { return !page->mapIsGeocoding(); })) << c.minute;
        EXPECT_FALSE(page->location().isValid()) << c.minute;
        EXPECT_FALSE(page->photoAnnotation()) << c.minute;
        EXPECT_EQ(QString::fromUtf8(c.message), page->derivedCoordinatesMessageField()->text()) << c.minute;
        EXPECT_FALSE(page->derivedCoordinatesMessageField()->isHidden());
    }

    // Five changes within the delay: one lookup, for the last value.
    const int lookups = page->photoLocationLookupCount();
    for (double minute : {11.0, 12.0, 13.0, 14.0, 16.0})
        page->setPhotoDate(minutes(minute));
    ASSERT_TRUE(waitFor([&] { return !page->mapIsGeocoding(); }));
    EXPECT_EQ(lookups + 1, page->photoLocationLookupCount());
    EXPECT_NEAR(16.0, page->location().latitude, 1e-9);

    // A log imported while the sheet is open: drawn too, the region stays.
    const MapRect region = model->visibleMapRect();
    project.track(75, 85);
    ASSERT_TRUE(waitFor([&] { return page->trackPolylines().size() == 3; }));
    EXPECT_EQ(region, model->visibleMapRect());

    page->cancel();
    ASSERT_TRUE(project.waitForEnd());
}

// A segment's line read straight from its stored bytes is the line of its decoded points, by the
// same rule as the map's lines (a vertex for every point with numbers of a valid coordinate, its
// time where it has one), whatever the points carry; the stored forms the reader does not take
// (XML, a list of other elements) go through the general reader to the same line.
TEST(CameraSheetTrackLine, StoredBytesGiveTheDecodedPointsLine)
{
    const QDateTime t0(QDate(2024, 6, 1), QTime(12, 0, 0, 250), QTimeZone::utc());
    auto point = [](const QVariant &latitude, const QVariant &longitude, const QVariant &timestamp) {
        QVariantMap map{{QStringLiteral("altitude"), 400.0}, {QStringLiteral("speed"), 1.5}};
        if (latitude.isValid())
            map.insert(QStringLiteral("latitude"), latitude);
        if (longitude.isValid())
            map.insert(QStringLiteral("longitude"), longitude);
        if (timestamp.isValid())
            map.insert(QStringLiteral("timestamp"), timestamp);
        return QVariant(map);
    };
    struct Case
    {
        const char *name;
        QVariantList points;
        qsizetype vertices;
    };
    const QList<Case> cases = {
        {"every point whole", {point(46.0, 7.0, t0), point(46.1, 7.1, t0.addSecs(1)), point(46.2, 7.2, t0.addSecs(2))}, 3},
        {"points without a coordinate or time",
         {point(46.0, 7.0, t0), point(QVariant(), 7.1, t0.addSecs(1)), point(46.2, QVariant(), t0.addSecs(2)),
          point(46.3, 7.3, QVariant()), point(46.4, 7.4, t0.addSecs(4))},
         3},
        {"coordinates off the globe", {point(91.0, 7.0, t0), point(46.0, 181.0, t0), point(-90.0, -180.0, t0)}, 1},
        {"values of other kinds",
         {point(qint64(46), qint64(7), t0), point(QStringLiteral("46.5"), QStringLiteral("7.5"), QStringLiteral("noon")),
          point(QStringLiteral("north"), 7.0, t0), point(true, 7.0, t0.addSecs(3))},
         3},
        {"an element that is no point", {point(46.0, 7.0, t0), QVariant(qint64(42)), point(46.2, 7.2, t0.addSecs(2))}, 2},
        {"no point with a coordinate", {point(QVariant(), QVariant(), t0)}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (PropertyListFormat format : {PropertyListFormat::Binary, PropertyListFormat::XML}) {
            SCOPED_TRACE(format == PropertyListFormat::Binary ? "binary" : "XML");
            Error error;
            const QByteArray stored = PropertyList::write(c.points, format, &error);
            ASSERT_FALSE(error) << error.description().toStdString();
            // The map's line of the points as stored (XML keeps times to the second).
            const QVariantList read = PropertyList::read(stored, &error).toList();
            ASSERT_FALSE(error) << error.description().toStdString();
            const ZMPolyline expected = ZMPolyline::trackLine(ZMTrackPoints::fromList(read));
            ASSERT_EQ(expected.pointCount(), c.vertices);
            for (const MapPolylinePtr &line :
                 {ZMCameraSheetViewController::createTrackLine({std::nullopt, stored}),
                  ZMCameraSheetViewController::createTrackLine({ZMTrackPoints::fromList(read), QByteArray()})}) {
                if (c.vertices == 0) {
                    EXPECT_FALSE(line);
                    continue;
                }
                ASSERT_TRUE(line);
                EXPECT_EQ(line->points(), expected.points());
                EXPECT_EQ(line->trackSegmentTimestamps(), expected.trackSegmentTimestamps());
            }
        }
    }
}

// A segment's points as read for its line on the main thread: the decoded list, or (not decoded
// yet, as in a project just opened) only the stored bytes, which the worker decodes into the same
// line; bytes that hold no point list give no line.
TEST_F(CameraSheetTest, TrackLinesComeFromDecodedPointsOrStoredBytes)
{
    TrackLog *log = project.track(10, 20);
    ASSERT_TRUE(log);
    TrackSegment *segment = nullptr;
    for (TrackSegment *candidate : log->segments())
        segment = segment ? segment : candidate;
    ASSERT_TRUE(segment);
    const ZMCameraSheetViewController::TrackLinePoints decoded = ZMCameraSheetViewController::readTrackLinePoints(segment);
    ASSERT_TRUE(decoded.decoded.has_value());
    segment->setPointsCache(std::nullopt);
    const ZMCameraSheetViewController::TrackLinePoints stored = ZMCameraSheetViewController::readTrackLinePoints(segment);
    EXPECT_FALSE(stored.decoded.has_value());
    EXPECT_FALSE(stored.stored.isEmpty());
    EXPECT_FALSE(segment->pointsCache().has_value()); // reading decoded nothing on the main thread

    const MapPolylinePtr fromList = ZMCameraSheetViewController::createTrackLine(decoded);
    const MapPolylinePtr fromBytes = ZMCameraSheetViewController::createTrackLine(stored);
    ASSERT_TRUE(fromList && fromBytes);
    EXPECT_EQ(11, fromBytes->pointCount());
    EXPECT_EQ(fromList->points(), fromBytes->points());
    EXPECT_FALSE(ZMCameraSheetViewController::createTrackLine({std::nullopt, QByteArray("no property list")}));
    EXPECT_FALSE(ZMCameraSheetViewController::createTrackLine({std::nullopt, QByteArray()}));

    // The sheet draws the undecoded segment's line.
    Image *a = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2024:06:01 14:15:00"));
    auto *page = new ZMCameraSheetViewController;
    page->setTimeMatchImages({a});
    QPointer<ZMNavigationSheetController> sheet = show(page);
    ASSERT_TRUE(waitFor([&] { return page->trackPolylines().size() == 1; }));
    EXPECT_EQ(11, page->trackPolylines().first()->pointCount());
    page->cancel();
    ASSERT_TRUE(project.waitForEnd());
}

TEST_F(CameraSheetTest, ClickNearATrackOffersItsTimeAsThePhotoTime)
{
    project.track(10, 20);
    Image *a = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2024:06:01 14:15:00"));
    auto *page = new ZMCameraSheetViewController;
    page->setTimeMatchImages({a});
    QPointer<ZMNavigationSheetController> sheet = show(page);
    ASSERT_TRUE(waitFor([&] { return page->trackPolylines().size() == 1 && page->location().isValid(); }));
    settle(100);
    MapModel *model = page->mapView()->model();
    const QPointF onLine = model->viewPointForCoordinate({12.5, 8.0});

    // The line is reached 3 view points to each side.
    using Sheet = ZMCameraSheetViewController;
    EXPECT_TRUE(Sheet::trackPointHit(*model, page->trackPolylines(), onLine + QPointF(2, 0)));
    EXPECT_FALSE(Sheet::trackPointHit(*model, page->trackPolylines(), onLine + QPointF(5, 0)));
    EXPECT_FALSE(Sheet::trackPointHit(*model, {}, onLine));

    const QPointF windowPoint = page->mapView()->mapTo(page->mapView()->window(), onLine + QPointF(2, 0));
    page->handleMapClick(windowPoint);
    ZMPinAnnotationPtr pin = page->trackPointAnnotation();
    ASSERT_TRUE(pin);
    EXPECT_LT(std::abs(pin->timestamp().secsTo(minutes(12.5))), 5);
    EXPECT_TRUE(pin->subtitle().contains(QLatin1Char('\n')));
    ASSERT_TRUE(waitFor([&] { return model->isSelected(pin) && page->mapView()->calloutView(); }));
    saveScreenshot(sheet->window(), QStringLiteral("camera-setup-sheet-map"));

    // The callout's button: the photo time becomes the track's time there.
    page->matchPhotoDateToTrackTimestamp(pin);
    EXPECT_EQ(pin->timestamp().toSecsSinceEpoch(), page->photoDate().toSecsSinceEpoch());
    // A click away from every line changes nothing.
    page->handleMapClick(page->mapView()->mapTo(page->mapView()->window(), onLine + QPointF(40, 0)));
    EXPECT_EQ(pin, page->trackPointAnnotation());

    page->cancel();
    ASSERT_TRUE(project.waitForEnd());
}

TEST_F(CameraSheetTest, BadgeTogglesItsPopoverWhichFlipsThePhotosOverride)
{
    Image *own = recordedPhoto(QStringLiteral("own.jpg"), QStringLiteral("2024:06:01 14:00:00+02:00"));
    own->setDateTime(QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0), Qt::UTC));
    auto *page = new ZMCameraSheetViewController;
    page->setTimeMatchImages({own});
    QPointer<ZMNavigationSheetController> sheet = show(page);
    QPushButton *badge = page->timeZoneBadgeButton();
    page->timeZoneBadgeAction(badge);
    QPointer<ZMCameraSheetTimeZoneBadgePopoverViewController> popover = page->timeZoneBadgePopover();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(QStringLiteral("Photo time uses time zone information found with the photo."), popover->textField()->text());
    EXPECT_EQ(QStringLiteral("Override Time Zone Information"), popover->actionButton()->text());
    saveScreenshot(popover, QStringLiteral("camera-sheet-badge-popover"));
    // The badge closes it again.
    page->timeZoneBadgeAction(badge);
    EXPECT_TRUE(waitFor([&] { return !popover || !popover->isVisible(); }));

    page->timeZoneBadgeAction(badge);
    popover = page->timeZoneBadgePopover();
    ASSERT_TRUE(popover);
    popover->actionButton()->click();
    EXPECT_TRUE(page->selectedImage()->overrideTimeZoneValue());
    EXPECT_TRUE(page->photoDatePicker()->isEnabled()); // the camera settings apply now
    EXPECT_FALSE(own->overrideTimeZoneValue());        // the project's photo is untouched
    EXPECT_TRUE(waitFor([&] { return !popover || !popover->isVisible(); }));
    page->cancel();
    ASSERT_TRUE(project.waitForEnd());
}

TEST_F(CameraSheetTest, PhotoListBadgePopoverTexts)
{
    struct Case
    {
        bool ownOverride;
        bool hasDateTime;
        bool cameraOverride;
        const char *text;
        const char *button;
    };
    const char *ignored = "The timestamp was computed using the settings made in “Camera Setup”. Time zone information "
                          "found with the photo was ignored.";
    const char *camera = "The timestamp was computed using the settings made in “Camera Setup”.";
    const char *own = "The timestamp was computed using time zone information found with the photo. Settings made in "
                      "“Camera Setup” were ignored.";
    const Case cases[] = {
        {true, true, false, ignored, "Use Time Zone Information"},
        {true, false, false, camera, "OK"},
        {false, false, false, camera, "OK"},
        {false, true, true, ignored, "Open Camera Setup"},
        {false, true, false, own, "Use Camera Setup"},
        {false, false, true, camera, "Open Camera Setup"},
    };
    Image *photo = recordedPhoto(QStringLiteral("p.jpg"), QStringLiteral("2024:06:01 14:00:00"));
    Camera *projectCamera = Camera::cameraInContext(project.context());
    for (const Case &c : cases) {
        photo->setOverrideTimeZoneValue(c.ownOverride);
        photo->setDateTime(c.hasDateTime ? QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0), Qt::UTC) : QDateTime());
        projectCamera->setOverrideTimeZoneValue(c.cameraOverride);
        ZMImageTimeZoneBadgePopoverViewController popover(&project.document, photo, {});
        EXPECT_EQ(QString::fromUtf8(c.text), popover.textField()->text()) << c.button;
        EXPECT_EQ(QString::fromUtf8(c.button), popover.actionButton()->text());
    }
}

TEST_F(CameraSheetTest, AnUnreadableRecordedTimeLeavesTheSheetUsableAndTheDebugLogNamesTheZones)
{
    Image *bad = recordedPhoto(QStringLiteral("bad.jpg"), QStringLiteral("not a time"));
    zmsheettest::LogCapture log;
    auto *page = new ZMCameraSheetViewController;
    page->setTimeMatchImages({bad});
    show(page);

    // A recorded time that can't be read: no recorded time shown, the photo time can't be set and
    // nothing is derived from it.
    ASSERT_EQ(page->listedImages().size(), 1);
    page->selectImage(page->listedImages().first());
    EXPECT_FALSE(page->photoDatePicker()->isEnabled());
    EXPECT_TRUE(page->originalDatePicker()->isHidden());
    EXPECT_EQ(QStringLiteral("Europe/Paris"), page->cameraTimeZone().name());
    EXPECT_EQ(0, page->cameraClockError());

    // The pickers' zones, one line each.
    log.lines.clear();
    page->debugLogAction();
    const QStringList starts = {"photoDatePicker.dateValue ", "photoTimeZone ", "photoDatePicker.timeZone ",
                                "photoDatePicker.calendar.timeZone ", "cameraTimeZone ", "cameraDatePicker.timeZone ",
                                "cameraDatePicker.calendar.timeZone "};
    ASSERT_EQ(log.lines.size(), starts.size()) << log.lines.join(QLatin1Char('\n')).toStdString();
    for (qsizetype i = 0; i < starts.size(); ++i)
        EXPECT_TRUE(log.lines[i].startsWith(starts[i])) << log.lines[i].toStdString();
    EXPECT_EQ(log.lines[4], QStringLiteral("cameraTimeZone Europe/Paris"));
    EXPECT_EQ(log.lines[5], QStringLiteral("cameraDatePicker.timeZone Europe/Paris"));
    page->cancel();
    ASSERT_TRUE(project.waitForEnd());
}
