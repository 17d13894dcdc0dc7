// The camera set-up sheet with the other features and the project window: the photo import and
// the timestamp pages reach it, dropped photos are read as the import reads them, a track import
// runs from it, and the window opens it from a photo badge and from a time picked on a track.

#include "CameraSheetFixture.h"
#include "ImportTestSupport.h"

#include "app/ZMFeatureWiring.h"
#include "app/ZMMainMenu.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "geotag/ZMCameraSheetDropView.h"
#include "geotag/ZMCameraSheetViewController.h"
#include "geotag/ZMGeotagSheets.h"
#include "geotag/ZMTrackGeocodeSheetViewController.h"
#include "geotag/ZMTypedPhotoTimes.h"
#include "import/ZMImageImportSheetViewController.h"
#include "map/ZMMapViewController.h"
#include "model/Camera.h"
#include "model/TrackLog.h"
#include "model/ZMCameraClock.h"
#include "photos/ZMImagesViewController.h"
#include "platform/store/ArrayController.h"
#include "tests/support/ZMSheetTestSupport.h"
#include "tracks/ZMGPXImportSheetViewController.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMImportSheetFactory.h"
#include "util/VKManagedObjectAdditions.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>

using namespace geotagtest;

TEST_F(CameraSheetTest, ImportAndTimestampPagesReachTheCameraSheet)
{
    // The camera page the geotagging installs and the timestamp page the import installs come
    // from one table.
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup,
                                        [] { return new ZMCameraSheetViewController; });
    ZMImageImportSheetViewController::install();
    std::unique_ptr<ZMSheetViewController> camera(
        ZMGeotagSheetFactory::makeSheet(ZMGeotagSheetFactory::Sheet::CameraSetup));
    EXPECT_TRUE(dynamic_cast<ZMCameraSheetViewController *>(camera.get()));
    std::unique_ptr<ZMSheetViewController> timestamps(
        ZMGeotagSheetFactory::makeSheet(ZMGeotagSheetFactory::Sheet::TimestampLoading));
    EXPECT_TRUE(ZMGeotagSheetFactory::timestampLoadingSheet(timestamps.get()));
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, {});
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::TimestampLoading, {});
    ZMImportSheetFactory::setImageImportSheetMaker({});
}

TEST_F(CameraSheetTest, DroppedPhotosAreOfferedWithoutReachingTheProject)
{
    const QString folder = zmtest::testDataPath(QStringLiteral("photos"));
    const QString canon = folder + QStringLiteral("/Canon.jpg");
    const QString nikon = folder + QStringLiteral("/Nikon.jpg");
    // The project already has the Canon photo.
    Error error;
    Image *known = ZMImageImportSheetViewController::createImageWithProperties(
        ZMImageImportSheetViewController::propertiesWithPath(canon), project.context(), &error);
    ASSERT_TRUE(known) << error.description().toStdString();
    known->setDateTimeString(QStringLiteral("2024:06:01 14:00:00"));
    Image *a = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2024:06:01 14:01:35"));
    auto *page = new ZMCameraSheetViewController;
    page->setTimeMatchImages({a});
    show(page);
    const int projectPhotos = int(vk_fetchAllInManagedObjectContext<Image>(project.context()).size());

    // Folders and files that are no photos are refused before the drop.
    QMimeData refused;
    refused.setUrls({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(zmtest::testDataPath(QStringLiteral("README.md"))),
                     QUrl(QStringLiteral("https://example.com/a.jpg"))});
    EXPECT_TRUE(ZMCameraSheetDropView::acceptablePaths(&refused).isEmpty());
    EXPECT_FALSE(page->cameraSheetDropView(page->dropView(), {folder}));

    // A file the project has: its photo (the sheet's copy), not a new one.
    ASSERT_TRUE(page->cameraSheetDropView(page->dropView(), {canon}));
    EXPECT_EQ(known->objectID(), page->selectedImage()->objectID());
    EXPECT_EQ(page->localManagedObjectContext(), page->selectedImage()->managedObjectContext());
    // A new file: a photo of the scratch context, listed and selected, its recorded time read.
    ASSERT_TRUE(page->cameraSheetDropView(page->dropView(), {nikon}));
    Image *dropped = page->selectedImage();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(page->scratchManagedObjectContext(), dropped->managedObjectContext());
    EXPECT_EQ(3, page->listedImages().size());
    EXPECT_TRUE(waitFor([&] { return !dropped->dateTimeString().isEmpty(); }));
    EXPECT_TRUE(waitFor([&] { return !page->photoImageView()->pixmap().isNull(); }));
    saveScreenshot(page->window(), QStringLiteral("camera-setup-sheet-dropped"));

    // OK keeps the dropped photo out of the project.
    page->okSheet();
    ASSERT_TRUE(project.waitForEnd());
    EXPECT_EQ(projectPhotos, int(vk_fetchAllInManagedObjectContext<Image>(project.context()).size()));
}

TEST_F(CameraSheetTest, TrackLogsImportedFromTheSheetReachItAndItsCancel)
{
    Camera::cameraInContext(project.context())->setIsSetUpValue(true);
    recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2019:01:20 12:00:00"));
    auto *page = new ZMCameraSheetViewController;
    show(page);
    const auto shownPages = [this] {
        QList<ZMSheetViewController *> pages;
        for (QDialog *dialog : project.window.findChildren<QDialog *>(Qt::FindDirectChildrenOnly))
            if (auto *sheet = qobject_cast<ZMNavigationSheetController *>(ZMSheetController::controllerForWindow(dialog)))
                if (dialog->isVisible() && sheet->topSheetViewController())
                    pages << sheet->topSheetViewController();
        return pages;
    };

    // The track import started from the sheet runs in a sheet of its own on the same window.
    auto *gpx = new ZMGPXImportSheetViewController;
    gpx->setGpxPaths({zmtest::testDataPath(QStringLiteral("tracks/garminconnect.gpx"))});
    bool imported = false;
    auto *import = new ZMNavigationSheetController(project.sheetContext(), gpx);
    import->beginSheetWithCompletionHandler([&imported](ZMSheetController *, int) { imported = true; });
    ASSERT_TRUE(waitFor([&] { return imported; }, 30000));
    settle(100);

    // The logs' value keys went to the camera sheet, which stays the only sheet; its map draws the log.
    ASSERT_TRUE(page->followupTrackValueKeys());
    EXPECT_TRUE(page->followupTrackValueKeys()->contains(QStringLiteral("altitude")));
    EXPECT_EQ(project.context()->fetch<TrackLog>(FetchRequest(TrackLog::entityName())).size(), 1);
    EXPECT_EQ(shownPages(), QList<ZMSheetViewController *>{page});

    // Cancel goes on as the import would have: the project's geocoding is not set up, so its
    // settings come next, offering the logs' values.
    page->cancel();
    ASSERT_TRUE(project.waitForEnd());
    ASSERT_TRUE(waitFor([&] { return !shownPages().isEmpty(); }));
    auto *settings = dynamic_cast<ZMTrackGeocodeSheetViewController *>(shownPages().value(0));
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->isSetUpMode());
    settings->okSheet();
    EXPECT_TRUE(waitFor([&] { return shownPages().isEmpty(); }));
}

namespace {

// The camera set-up sheet shown on the project window, or nullptr.
ZMCameraSheetViewController *cameraSheetOn(ZMMainWindowController &controller)
{
    for (QDialog *dialog : controller.window()->findChildren<QDialog *>(Qt::FindDirectChildrenOnly))
        if (auto *sheet = qobject_cast<ZMNavigationSheetController *>(ZMSheetController::controllerForWindow(dialog)))
            if (auto *page = dynamic_cast<ZMCameraSheetViewController *>(sheet->topSheetViewController()))
                return page;
    return nullptr;
}

} // namespace

TEST(ZMGeotagSheets, ThePhotoBadgesCameraSetupOpensTheSheetOnItsProjectsWindow)
{
    ZMNavigationSheetController::setAnimatesPushes(false);
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, [] { return new ZMCameraSheetViewController; });
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    auto *photo = document.managedObjectContext()->insert<Image>();
    photo->setName(QStringLiteral("a.jpg"));
    document.managedObjectContext()->processPendingChanges();
    ZMMainWindowController controller(&document);
    controller.showWindow();
    settle(50);
    const auto cameraSheet = [&controller] { return cameraSheetOn(controller); };
    // "Open Camera Setup" sends the window's camera set-up action by name (the popover closes
    // and deletes itself).
    QPointer<ZMImageTimeZoneBadgePopoverViewController> popover = new ZMImageTimeZoneBadgePopoverViewController(&document, photo, {});
    popover->cameraSetupAction();
    ASSERT_TRUE(waitFor([&] { return cameraSheet() && cameraSheet()->isVisible(); }));
    cameraSheet()->cancel();
    EXPECT_TRUE(waitFor([&] { return !cameraSheet() && !popover; }));
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, {});
}

TEST(ZMGeotagSheets, ATimePickedOnATrackOpensTheCameraSheetOnTheOneSelectedPhoto)
{
    ZMNavigationSheetController::setAnimatesPushes(false);
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, [] { return new ZMCameraSheetViewController; });
    ZMMainWindowController::installAsMatchTimeHandler();
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    auto *a = document.managedObjectContext()->insert<Image>();
    a->setName(QStringLiteral("a.jpg"));
    a->setDateTimeString(QStringLiteral("2024:06:01 14:01:35"));
    auto *b = document.managedObjectContext()->insert<Image>();
    b->setName(QStringLiteral("b.jpg"));
    document.managedObjectContext()->processPendingChanges();
    ZMMainWindowController controller(&document);
    if (!controller.imagesArrayController()->managedObjectContext())
        controller.imagesArrayController()->setManagedObjectContext(document.managedObjectContext());
    controller.setDisplayTimeZone(vk_timeZoneWithName(QStringLiteral("Europe/Berlin")));
    controller.showWindow();
    settle(50);
    const auto cameraSheet = [&controller] { return cameraSheetOn(controller); };
    // The track-point callout's time (seconds since 2001) reaches the window through the map pane.
    const QDateTime picked(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    const double interval = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).secsTo(picked);
    ZMMapViewController *pane = controller.mainViewController()->mapViewController();

    controller.imagesArrayController()->setSelectedObjects({a, b});
    pane->matchToTrackTimeInterval(nullptr, interval);
    settle(50);
    EXPECT_FALSE(cameraSheet()) << "two photos selected";

    controller.imagesArrayController()->setSelectedObjects({a});
    ASSERT_TRUE(pane->canMatchImageToTrackTimeInterval());
    pane->matchToTrackTimeInterval(nullptr, interval);
    ASSERT_TRUE(waitFor([&] { return cameraSheet() && cameraSheet()->isVisible(); }));
    ZMCameraSheetViewController *page = cameraSheet();
    ASSERT_EQ(page->listedImages().size(), 1);
    EXPECT_EQ(page->listedImages().first()->name(), QStringLiteral("a.jpg"));
    // The picked time is the photo's time in the window's zone; the camera follows from it.
    EXPECT_EQ(page->photoTimeZone().name(), QStringLiteral("Europe/Berlin"));
    EXPECT_EQ(page->photoDate(), picked);
    EXPECT_EQ(page->cameraTimeZone().name(), QStringLiteral("Etc/GMT-2"));
    page->cancel();
    EXPECT_TRUE(waitFor([&] { return !cameraSheet(); }));
    ZMImagesViewController::setMatchTimeHandler({});
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, {});
}

namespace {

// Any sheet shown on the project window.
bool sheetShownOn(ZMMainWindowController &controller)
{
    for (QDialog *dialog : controller.window()->findChildren<QDialog *>(Qt::FindDirectChildrenOnly))
        if (dialog->isVisible() && ZMSheetController::controllerForWindow(dialog))
            return true;
    return false;
}

// The question about times typed by hand, open on the window, or nullptr.
QMessageBox *typedTimesQuestion(ZMMainWindowController &controller)
{
    for (QMessageBox *box : controller.window()->findChildren<QMessageBox *>(ZMTypedPhotoTimes::kQuestionName))
        if (box->isVisible())
            return box;
    return nullptr;
}

// Whether the camera is applied through the timestamp sheet (as in the program) or, without one,
// at once.
void useTimestampPage(bool used)
{
    if (used)
        ZMImageImportSheetViewController::install();
    else
        ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::TimestampLoading, {});
}

// A project whose camera (Paris, set up) gave two photos their times, and four more photos of
// another camera whose true times the user typed in the inspector (5 h 57 min 55 s later).
struct TypedTimesProject
{
    ZMDocument document;
    std::unique_ptr<ZMMainWindowController> controller;
    QList<Image *> cameraPhotos;
    QList<Image *> typedPhotos;
    QHash<Image *, QDateTime> typed;

    void open()
    {
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        ManagedObjectContext *context = document.managedObjectContext();
        Camera *camera = Camera::cameraInContext(context);
        camera->setTimeZoneName(QStringLiteral("Europe/Paris"));
        camera->setClockErrorValue(0);
        camera->setIsSetUpValue(true);
        camera->setPhotoTimeZoneName(QStringLiteral("Europe/Paris"));
        const auto add = [&](const QString &name, const QString &recorded) {
            auto *photo = context->insert<Image>();
            photo->setName(name);
            photo->setDateTimeString(recorded);
            photo->setTimestamp(photo->timestampWithCamera(camera));
            return photo;
        };
        cameraPhotos = {add(QStringLiteral("paris-1.jpg"), QStringLiteral("2024:06:01 10:00:00")),
                        add(QStringLiteral("paris-2.jpg"), QStringLiteral("2024:06:01 11:00:00"))};
        for (int i = 1; i <= 4; ++i) {
            Image *photo = add(QStringLiteral("new-york-%1.jpg").arg(i), QStringLiteral("2024:06:02 0%1:00:00").arg(i));
            typed.insert(photo, photo->timestamp().addSecs(5 * 3600 + 57 * 60 + 55));
            photo->setTimestamp(typed.value(photo));
            typedPhotos << photo;
        }
        context->processPendingChanges();
        controller = std::make_unique<ZMMainWindowController>(&document);
        controller->showWindow();
        settle(50);
    }
};

} // namespace

// Camera Setup over photos whose times were typed by hand. Before, OK recomputed every photo from
// its recorded time: with the camera unchanged or changed, each typed time went back to the
// camera's rule without a word.
TEST(ZMCameraSheetTypedTimes, OKReplacesTimesTypedByHandOnlyWhenTheUserSaysSo)
{
    ZMNavigationSheetController::setAnimatesPushes(false);
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, [] { return new ZMCameraSheetViewController; });
    DefaultsScope defaults{{{"recentTimeZoneNames", QVariant()}, {"csAutoInferCameraSetup", QVariant()},
                            {"cameraTimeZoneName", QVariant()}, {"cameraClockError", QVariant()},
                            {"cameraOverrideTimeZone", QVariant()}, {"photoTimeZoneName", QVariant()}}};
    enum class Answer { None, Keep, Replace, Cancel };
    // How the user works on the first photo with a typed time in the sheet before OK.
    enum class OnTyped { Nothing, TypesItsTime, ReturnInItsTime };
    const struct
    {
        const char *name;
        std::optional<qint64> clockError; // the camera changed to this clock error
        bool timestampPage;
        Answer answer; // None: no question is asked
        OnTyped onTyped = OnTyped::Nothing;
    } cases[] = {
        {"unchanged", std::nullopt, true, Answer::None},
        {"unchanged, no timestamp page", std::nullopt, false, Answer::None},
        {"changed, keep", 120, true, Answer::Keep},
        {"changed, replace", 120, true, Answer::Replace},
        {"changed, keep, no timestamp page", 120, false, Answer::Keep},
        {"changed, replace, no timestamp page", 120, false, Answer::Replace},
        {"changed, cancel", 120, true, Answer::Cancel},
        // The photo timed in the sheet gets the time typed there; the others are asked about.
        {"a typed photo timed in the sheet, keep", std::nullopt, true, Answer::Keep, OnTyped::TypesItsTime},
        {"a typed photo timed in the sheet, replace", std::nullopt, false, Answer::Replace, OnTyped::TypesItsTime},
        // Return in its unchanged time says nothing new about it.
        {"Return in a typed photo's time", std::nullopt, true, Answer::None, OnTyped::ReturnInItsTime},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        useTimestampPage(c.timestampPage);
        TypedTimesProject project;
        project.open();
        ZMMainWindowController &controller = *project.controller;
        controller.cameraSetupAction(nullptr);
        ASSERT_TRUE(waitFor([&] { return cameraSheetOn(controller) && cameraSheetOn(controller)->isVisible(); }));
        ZMCameraSheetViewController *page = cameraSheetOn(controller);
        EXPECT_EQ(page->listedImages().size(), 6);
        if (c.clockError)
            page->setCameraClockError(double(*c.clockError));
        Image *timedInSheet = nullptr;
        QDateTime timeGivenInSheet;
        if (c.onTyped != OnTyped::Nothing) {
            timedInSheet = project.typedPhotos.first();
            Image *listed = nullptr;
            for (Image *candidate : page->listedImages())
                if (candidate->objectID() == timedInSheet->objectID())
                    listed = candidate;
            ASSERT_TRUE(listed);
            page->selectImage(listed);
            QWidget *window = page->window();
            QApplication::setActiveWindow(window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            ZMDatePicker *field = page->photoDatePicker();
            field->setFocus(Qt::MouseFocusReason);
            if (c.onTyped == OnTyped::TypesItsTime) {
                // A time a minute past the one typed in the inspector, in the zone the sheet shows:
                // the other typed photos would then move a minute, and are asked about.
                const QString typed = project.typed.value(timedInSheet)
                                          .addSecs(60)
                                          .toTimeZone(page->photoTimeZone().timeZone())
                                          .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(field, typed);
                QTest::keyClick(field, Qt::Key_Tab);
                EXPECT_NE(0, page->cameraClockError());
            } else {
                QTest::keyClick(field, Qt::Key_Return);
                EXPECT_EQ(0, page->cameraClockError());
            }
            timeGivenInSheet = page->photoDate();
        }
        QTest::mouseClick(page->okButton(), Qt::LeftButton);
        if (c.answer != Answer::None) {
            ASSERT_TRUE(waitFor([&] { return typedTimesQuestion(controller); }));
            QMessageBox *question = typedTimesQuestion(controller);
            if (timedInSheet) {
                EXPECT_EQ(question->text(), QStringLiteral("Keep the times typed for 3 photos?"));
                EXPECT_FALSE(question->informativeText().contains(QStringLiteral("new-york-1.jpg")));
            } else {
                EXPECT_EQ(question->text(), QStringLiteral("Keep the times typed for 4 photos?"));
                EXPECT_TRUE(question->informativeText().contains(QStringLiteral(
                    "\u201cnew-york-1.jpg\u201d, \u201cnew-york-2.jpg\u201d, \u201cnew-york-3.jpg\u201d and 1 more")))
                    << question->informativeText().toStdString();
            }
            if (c.answer == Answer::Cancel)
                question->reject();
            else
                question->findChild<QPushButton *>(c.answer == Answer::Keep ? QStringLiteral("keep") : QStringLiteral("replace"))->click();
        } else {
            settle(50);
            EXPECT_FALSE(typedTimesQuestion(controller));
        }
        if (c.answer == Answer::Cancel) {
            // Nothing was done; the sheet is still there.
            settle(50);
            EXPECT_EQ(cameraSheetOn(controller), page);
            EXPECT_EQ(0, Camera::cameraInContext(project.document.managedObjectContext())->clockErrorValue());
            page->cancel();
        }
        ASSERT_TRUE(waitFor([&] { return !sheetShownOn(controller); }, 20000));
        Camera *camera = Camera::cameraInContext(project.document.managedObjectContext());
        if (c.onTyped != OnTyped::TypesItsTime)
            EXPECT_EQ(c.answer == Answer::Cancel ? 0 : c.clockError.value_or(0), camera->clockErrorValue());
        // The camera's own photos follow the camera; the typed ones are kept unless replaced; the
        // one timed in the sheet has the time given there.
        for (Image *photo : project.cameraPhotos)
            EXPECT_EQ(photo->timestamp(), photo->timestampWithCamera(camera)) << photo->name().toStdString();
        for (Image *photo : project.typedPhotos) {
            if (photo == timedInSheet && c.onTyped == OnTyped::TypesItsTime)
                EXPECT_EQ(photo->timestamp(), timeGivenInSheet) << photo->name().toStdString();
            else
                EXPECT_EQ(photo->timestamp(),
                          c.answer == Answer::Replace ? photo->timestampWithCamera(camera) : project.typed.value(photo))
                    << photo->name().toStdString();
        }
    }
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, {});
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::TimestampLoading, {});
    ZMImportSheetFactory::setImageImportSheetMaker({});
}

// The photo badge's switch between the photo's own zone information and the camera's applies the
// camera again: a typed time it would replace is asked about, one it leaves alone stays.
TEST(ZMCameraSheetTypedTimes, TheBadgeSwitchReplacesATypedTimeOnlyWhenTheUserSaysSo)
{
    ZMNavigationSheetController::setAnimatesPushes(false);
    for (const auto &[keep, timestampPage] : {std::pair{true, true}, {false, true}, {true, false}, {false, false}}) {
        SCOPED_TRACE(std::string(keep ? "keep" : "replace") + (timestampPage ? "" : ", no timestamp page"));
        useTimestampPage(timestampPage);
        TypedTimesProject project;
        project.open();
        ZMMainWindowController &controller = *project.controller;
        // Each photo knows its own zone (+02:00), which its time follows until switched.
        Camera *camera = Camera::cameraInContext(project.document.managedObjectContext());
        camera->setTimeZoneName(QStringLiteral("Etc/GMT-5"));
        QList<Image *> photos = project.cameraPhotos + project.typedPhotos;
        for (Image *photo : photos) {
            const QDateTime own = ZMCameraClock::recordedInstant(photo->dateTimeString()).addSecs(-7200);
            photo->setDateTime(own);
            if (!project.typed.contains(photo))
                photo->setTimestamp(own);
        }
        Image *untouched = project.typedPhotos.last();
        untouched->setOverrideTimeZoneValue(true); // already on the camera: the switch to it changes nothing
        project.document.managedObjectContext()->processPendingChanges();
        QPointer<ZMImageTimeZoneBadgePopoverViewController> popover =
            new ZMImageTimeZoneBadgePopoverViewController(&project.document, photos.first(), photos);
        popover->ignoreTimezone();
        ASSERT_TRUE(waitFor([&] { return typedTimesQuestion(controller); }));
        QMessageBox *question = typedTimesQuestion(controller);
        EXPECT_EQ(question->text(), QStringLiteral("Keep the times typed for 3 photos?"));
        question->findChild<QPushButton *>(keep ? QStringLiteral("keep") : QStringLiteral("replace"))->click();
        ASSERT_TRUE(waitFor([&] {
            return !sheetShownOn(controller)
                   && std::all_of(photos.begin(), photos.end(), [](Image *p) { return p->overrideTimeZoneValue(); });
        }, 20000));
        settle(50);
        for (Image *photo : project.cameraPhotos)
            EXPECT_EQ(photo->timestamp(), photo->timestampWithCamera(camera)) << photo->name().toStdString();
        for (Image *photo : project.typedPhotos)
            EXPECT_EQ(photo->timestamp(),
                      !keep && photo != untouched ? photo->timestampWithCamera(camera) : project.typed.value(photo))
                << photo->name().toStdString();
    }
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::TimestampLoading, {});
    ZMImportSheetFactory::setImageImportSheetMaker({});
}

// Every road that applies the camera to photos again, over a project whose photos each know their
// own zone (+02:00) and four of which had their true times typed. Before, Photos > Ignore Time Zone
// and Use Time Zone, from the main menu and from the photo list's action menu, gave every selected
// photo the camera's time without a word (a typed 04:57:55Z became 20:00:00Z); and loading photos
// again gave a photo found in the project the camera's time again, though the import says it left
// it as it was.
TEST(ZMCameraSheetTypedTimes, EveryRoadThatAppliesTheCameraAgainAsksBeforeReplacingATypedTime)
{
    ZMNavigationSheetController::setAnimatesPushes(false);
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, [] { return new ZMCameraSheetViewController; });
    ZMImageImportSheetViewController::install();
    ZMFeatureWiring::installPhotoListHooks();
    DefaultsScope defaults{{{"recentTimeZoneNames", QVariant()}, {"csAutoInferCameraSetup", QVariant()},
                            {"cameraTimeZoneName", QVariant()}, {"cameraClockError", QVariant()},
                            {"cameraOverrideTimeZone", QVariant()}, {"photoTimeZoneName", QVariant()}}};
    zmimporttest::HomeScope home;
    const QString loadedBefore = home.copySample(QStringLiteral("Canon.jpg"), QStringLiteral("card/a.jpg"));
    const QString newOnTheCard = home.copySample(QStringLiteral("Sony.jpg"), QStringLiteral("card/b.jpg"));

    enum class Road { CameraSetup, Badge, MainMenu, ActionMenu, LoadAgain, LoadAgainWithANewPhoto };
    enum class Answer { None, Keep, Replace, Cancel }; // None: no question may come
    struct Case
    {
        std::string name;
        Road road;
        bool overrideTimeZone; // the zone commands: Ignore Time Zone (true) or Use Time Zone
        bool oneTypedPhoto;    // only the first typed photo is selected, else every photo
        Answer answer;
    };
    std::vector<Case> cases = {
        {"Camera Setup OK, keep", Road::CameraSetup, true, false, Answer::Keep},
        {"Camera Setup OK, replace", Road::CameraSetup, true, false, Answer::Replace},
        {"badge, one typed photo, keep", Road::Badge, true, true, Answer::Keep},
        {"badge, one typed photo, replace", Road::Badge, false, true, Answer::Replace},
        {"main menu, cancel", Road::MainMenu, true, false, Answer::Cancel},
        {"loaded again", Road::LoadAgain, false, false, Answer::None},
        {"loaded again with a new photo", Road::LoadAgainWithANewPhoto, false, false, Answer::None},
    };
    for (const auto &[road, menu] : {std::pair{Road::MainMenu, "main menu"}, {Road::ActionMenu, "action menu"}})
        for (const bool overrideTimeZone : {true, false})
            for (const bool one : {false, true})
                for (const Answer answer : {Answer::Keep, Answer::Replace})
                    cases.push_back({std::string(menu) + (overrideTimeZone ? ", Ignore Time Zone" : ", Use Time Zone")
                                         + (one ? ", one typed photo" : ", every photo")
                                         + (answer == Answer::Keep ? ", keep" : ", replace"),
                                     road, overrideTimeZone, one, answer});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        useTimestampPage(true);
        TypedTimesProject project;
        project.open();
        ZMMainWindowController &controller = *project.controller;
        ManagedObjectContext *context = project.document.managedObjectContext();
        Camera *camera = Camera::cameraInContext(context);
        camera->setTimeZoneName(QStringLiteral("Etc/GMT-5"));
        const bool loads = c.road == Road::LoadAgain || c.road == Road::LoadAgainWithANewPhoto;
        // Camera Setup works on photos that follow the camera's zone; a zone command switches from
        // the other setting.
        const bool overrideBefore = c.road == Road::CameraSetup || (!loads && !c.overrideTimeZone);
        for (Image *photo : project.cameraPhotos + project.typedPhotos) {
            photo->setDateTime(ZMCameraClock::recordedInstant(photo->dateTimeString()).addSecs(-7200));
            photo->setOverrideTimeZoneValue(overrideBefore);
            photo->setTimestamp(photo->timestampWithCamera(camera));
            if (project.typed.contains(photo)) {
                project.typed[photo] = photo->timestamp().addSecs(5 * 3600 + 57 * 60 + 55);
                photo->setTimestamp(project.typed.value(photo));
            }
        }
        context->processPendingChanges();
        // Waits for the sheets to end, acknowledging the import's note about photos it found.
        const auto waitForSheets = [&] {
            settle(50);
            return waitFor([&] {
                if (ZMSheetErrorsController *errors = zmimporttest::visibleErrorSheet())
                    errors->window()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
                return !sheetShownOn(controller);
            }, 60000);
        };
        QList<Image *> scope = c.oneTypedPhoto ? QList<Image *>{project.typedPhotos.first()}
                                               : project.cameraPhotos + project.typedPhotos;
        if (loads) {
            // A photo loaded from the card, then its true time typed in.
            controller.loadImagesFromPaths({loadedBefore});
            ASSERT_TRUE(waitForSheets());
            Image *loaded = nullptr;
            for (Image *photo : context->fetch<Image>(FetchRequest(Image::entityName())))
                if (photo->name() == QStringLiteral("a.jpg"))
                    loaded = photo;
            ASSERT_TRUE(loaded);
            ASSERT_TRUE(loaded->timestamp().isValid());
            project.typed.insert(loaded, loaded->timestamp().addSecs(5 * 3600 + 57 * 60 + 55));
            loaded->setTimestamp(project.typed.value(loaded));
            context->processPendingChanges();
            scope = {loaded};
        }
        QHash<Image *, std::pair<QDateTime, bool>> before;
        for (Image *photo : context->fetch<Image>(FetchRequest(Image::entityName())))
            before.insert(photo, {photo->timestamp(), photo->overrideTimeZoneValue()});

        const QByteArray command = c.overrideTimeZone ? "ignoreTimezoneAction" : "useTimezoneAction";
        switch (c.road) {
        case Road::CameraSetup: {
            controller.cameraSetupAction(nullptr);
            ASSERT_TRUE(waitFor([&] { return cameraSheetOn(controller) && cameraSheetOn(controller)->isVisible(); }));
            ZMCameraSheetViewController *page = cameraSheetOn(controller);
            page->setCameraClockError(120);
            QTest::mouseClick(page->okButton(), Qt::LeftButton);
            break;
        }
        case Road::Badge: {
            auto *popover = new ZMImageTimeZoneBadgePopoverViewController(&project.document, scope.first(), scope);
            c.overrideTimeZone ? popover->ignoreTimezone() : popover->processTimezone();
            break;
        }
        case Road::MainMenu: {
            controller.imagesArrayController()->setSelectedObjects(ManagedObjectList(scope.begin(), scope.end()));
            auto *menu = new ZMMainMenu(&controller, nullptr); // the window owns it
            QAction *item = menu->action(c.overrideTimeZone ? QStringLiteral("ignoreTimeZone") : QStringLiteral("useTimeZone"));
            ASSERT_TRUE(item);
            ASSERT_TRUE(menu->validate(item));
            item->trigger();
            break;
        }
        case Road::ActionMenu: {
            controller.imagesArrayController()->setSelectedObjects(ManagedObjectList(scope.begin(), scope.end()));
            QAction *item = nullptr;
            for (QAction *candidate : controller.mainViewController()->imagesViewController()->actionMenu()->actions())
                if (candidate->property("action").toByteArray() == command)
                    item = candidate;
            ASSERT_TRUE(item);
            item->trigger();
            break;
        }
        case Road::LoadAgain:
            controller.loadImagesFromPaths({loadedBefore});
            break;
        case Road::LoadAgainWithANewPhoto:
            controller.loadImagesFromPaths({loadedBefore, newOnTheCard});
            break;
        }

        if (c.answer == Answer::None) {
            ASSERT_TRUE(waitForSheets());
            EXPECT_FALSE(typedTimesQuestion(controller));
        } else {
            ASSERT_TRUE(waitFor([&] { return typedTimesQuestion(controller); }));
            QMessageBox *question = typedTimesQuestion(controller);
            EXPECT_EQ(question->text(), c.oneTypedPhoto ? QStringLiteral("Keep the time typed for \u201cnew-york-1.jpg\u201d?")
                                                        : QStringLiteral("Keep the times typed for 4 photos?"));
            if (c.answer == Answer::Cancel)
                question->reject();
            else
                question->findChild<QPushButton *>(c.answer == Answer::Keep ? QStringLiteral("keep") : QStringLiteral("replace"))->click();
            if (c.road == Road::CameraSetup && c.answer != Answer::Cancel)
                ASSERT_TRUE(waitFor([&] { return camera->clockErrorValue() == 120; }));
            ASSERT_TRUE(waitForSheets());
        }

        // Each photo the road applies the camera to has the camera's time, or the one typed unless
        // the user said to replace it; a zone command switches each one's flag (not on Cancel).
        // Every other photo is as it was.
        const bool applied = c.answer != Answer::Cancel;
        const QList<Image *> after = context->fetch<Image>(FetchRequest(Image::entityName()));
        for (Image *photo : after) {
            const std::string name = photo->name().toStdString();
            if (!before.contains(photo)) {
                // The new photo of the card has the camera's time.
                EXPECT_EQ(c.road, Road::LoadAgainWithANewPhoto) << name;
                EXPECT_EQ(photo->timestamp(), photo->timestampWithCamera(camera)) << name;
                continue;
            }
            if (!scope.contains(photo) || !applied) {
                EXPECT_EQ(photo->timestamp(), before.value(photo).first) << name;
                EXPECT_EQ(photo->overrideTimeZoneValue(), before.value(photo).second) << name;
                continue;
            }
            if (c.road == Road::Badge || c.road == Road::MainMenu || c.road == Road::ActionMenu)
                EXPECT_EQ(photo->overrideTimeZoneValue(), c.overrideTimeZone) << name;
            const bool keepsTyped = project.typed.contains(photo) && c.answer != Answer::Replace;
            EXPECT_EQ(photo->timestamp(), keepsTyped ? project.typed.value(photo) : photo->timestampWithCamera(camera)) << name;
        }
        EXPECT_EQ(after.size(), before.size() + (c.road == Road::LoadAgainWithANewPhoto ? 1 : 0));
    }
    ZMImagesViewController::setTimeZoneOverrideHandler({});
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, {});
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::TimestampLoading, {});
    ZMImportSheetFactory::setImageImportSheetMaker({});
}

// The camera sheet a photo import opens (camera not set up) over a window with an older photo
// selected lists that photo too and opens on it. Before, OK gave the imported photos the new
// camera but not the older one the user had just timed (it kept 16:00:00Z, shown as 16:02:13Z).
// The older photo's time may come from a camera set-up since undone: it is then not the camera's,
// yet the time the user gives it in the sheet is still the one it gets, with no question.
TEST(ZMCameraSheetTypedTimes, EveryPhotoTheImportsSheetListsGetsTheTimeItShowed)
{
    ZMNavigationSheetController::setAnimatesPushes(false);
    ZMImageImportSheetViewController::install();
    DefaultsScope defaults{{{"recentTimeZoneNames", QVariant()}, {"csAutoInferCameraSetup", QVariant()},
                            {"cameraTimeZoneName", QVariant()}, {"cameraClockError", QVariant()},
                            {"cameraOverrideTimeZone", QVariant()}, {"photoTimeZoneName", QVariant()}}};
    const struct
    {
        const char *name;
        const char *olderCameraZone; // the zone of the camera that timed the older photo
    } cases[] = {
        {"older photo timed by the same camera", "Etc/GMT-2"},
        {"older photo timed by a camera set-up since undone", "Etc/GMT-3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZMDocument document;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        ManagedObjectContext *context = document.managedObjectContext();
        Camera *camera = Camera::cameraInContext(context);
        camera->setTimeZoneName(QString::fromLatin1(c.olderCameraZone));
        camera->setClockErrorValue(0);
        camera->setIsSetUpValue(false);
        const auto add = [&](const QString &name, const QString &recorded, bool timed) {
            auto *photo = context->insert<Image>();
            photo->setName(name);
            photo->setDateTimeString(recorded);
            if (timed)
                photo->setTimestamp(photo->timestampWithCamera(camera));
            return photo;
        };
        Image *older = add(QStringLiteral("older.jpg"), QStringLiteral("2026:09:11 18:00:00"), true);
        const QList<Image *> imported = {add(QStringLiteral("imported-1.jpg"), QStringLiteral("2026:09:12 09:00:00"), false),
                                         add(QStringLiteral("imported-2.jpg"), QStringLiteral("2026:09:12 10:30:00"), false)};
        camera->setTimeZoneName(QStringLiteral("Etc/GMT-2"));
        context->processPendingChanges();
        ZMMainWindowController controller(&document);
        if (!controller.imagesArrayController()->managedObjectContext())
            controller.imagesArrayController()->setManagedObjectContext(context);
        controller.showWindow();
        settle(50);
        controller.imagesArrayController()->setSelectedObjects({older});
        settle(20);

        auto *page = new ZMCameraSheetViewController;
        page->setImages(imported);
        controller.beginSheet(page);
        ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
        ASSERT_EQ(page->listedImages().size(), 3);
        ASSERT_EQ(page->selectedImage()->name(), QStringLiteral("older.jpg"));
        QWidget *window = page->window();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        // The user types the older photo's true time.
        ZMDatePicker *field = page->photoDatePicker();
        field->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QStringLiteral("2026-09-11 18:02:13"));
        QTest::keyClick(field, Qt::Key_Tab);
        EXPECT_EQ(page->cameraTimeZone().name(), QStringLiteral("Etc/GMT-2"));
        EXPECT_EQ(page->cameraClockError(), -133);
        QHash<QString, QDateTime> shown;
        for (Image *listed : page->listedImages()) {
            page->selectImage(listed);
            shown.insert(listed->name(), page->photoDate());
        }
        EXPECT_EQ(shown.value(QStringLiteral("older.jpg")), QDateTime(QDate(2026, 9, 11), QTime(16, 2, 13), Qt::UTC));
        page->okSheet();
        ASSERT_TRUE(waitFor([&] { return !sheetShownOn(controller); }, 20000));
        EXPECT_FALSE(typedTimesQuestion(controller));
        for (Image *photo : imported + QList<Image *>{older})
            EXPECT_EQ(photo->timestamp(), shown.value(photo->name())) << photo->name().toStdString();
    }
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::TimestampLoading, {});
    ZMImportSheetFactory::setImageImportSheetMaker({});
}
