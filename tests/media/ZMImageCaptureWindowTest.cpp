// The camera import window driven offscreen with fake cameras: the device list, the media list,
// folders and projects, downloads into day folders, clashes, failures, Stop, disconnects, delete
// after download, hostile names and the hand-over to the photo import sheet (on a stand-in for
// the application: the project windows it opens are stand-ins too).

#include "media/ZMCameraItemArrayController.h"
#include "media/ZMImageCaptureWindowController.h"
#include "platform/CameraDevice.h"
#include "platform/UserDefaults.h"
#include "ui/ZMProjectWindow.h"

#include "FakeAppServices.h"
#include "FakeCameraDevice.h"
#include "ImageCaptureWindowFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace {

using namespace zmtest::camera;
using zmtest::RecordingImportPage;

// Binds the shared window fixture to a fresh FakeAppServices for each test. The members used below
// but not declared here (m_controller, m_source, m_folder, m_alerts, m_answer) are inherited, so a
// change to the base fixture reaches every TEST_F in this file.
class ImageCaptureWindowTest : public zmtest::ImageCaptureWindowFixture
{
protected:
    void startServices() override { m_services = std::make_unique<FakeAppServices>(); }
    void stopServices() override
    {
        m_services.reset();
        // deleteLater() only posts an event, so objects dropped during teardown would otherwise
        // live on into the next test. A null receiver flushes the pending deletions of all
        // objects, and this must come after the reset so that those the services scheduled are
        // included.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<FakeAppServices> m_services;
};

} // namespace

// Neighbouring rows are compared with >=, so photos with equal dates may come in either order.
// With nothing selected yet, "download all" is enabled while "download selection" is not.
TEST_F(ImageCaptureWindowTest, ListsTheCamerasFilesNewestFirstWithThumbnailsAndPicture)
{
    FakeCameraDevice *camera = connectCamera(photos(20));
    const QList<CameraItem *> shown = m_controller->mediaFilesController()->arrangedObjects();
    ASSERT_EQ(shown.size(), 20);
    for (qsizetype i = 1; i < shown.size(); ++i)
        EXPECT_GE(shown[i - 1]->creationDate(), shown[i]->creationDate());
    EXPECT_TRUE(m_controller->canDownloadAll());
    EXPECT_FALSE(m_controller->canDownloadSelection());
    // The window has not been shown yet, so isVisible() would be false whatever the camera can do.
    // isVisibleTo() tells whether the box would show once its window does.
    EXPECT_TRUE(m_controller->canDeleteOneFileCheckBox()->isVisibleTo(m_controller->window()));

    QWidget *window = m_controller->window();
    window->resize(900, 560);
    window->show();
    // The thumbnails of the rows drawn are asked for once and arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Grabbing renders the table, and drawing a row is what requests its thumbnail. Thumbnails
        // arrive later, hence a repeated grab inside the wait instead of a single check.
        window->grab();
        return !m_controller->mediaFilesController()->data(m_controller->mediaFilesController()->index(0, 0), Qt::DecorationRole).isNull();
    }, 5000));
    window->grab().save(zmtest::screenshotPath(QStringLiteral("camera-import-window.png")));

    // Sorting by name, then flipping it, reverses without sorting again.
    auto *controller = m_controller->mediaFilesController();
    controller->setSortDescriptors({{"name", true}});
    const QList<CameraItem *> byName = controller->arrangedObjects();
    EXPECT_EQ(byName.first()->name(), "IMG_0001.JPG");
    controller->setSortDescriptors({{"name", false}});
    // The expected list is built from the ascending result, so the comparison is by item pointer
    // and exact position, not merely by name order.
    QList<CameraItem *> reversed = byName;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(controller->arrangedObjects(), reversed);
    Q_UNUSED(camera)
}

// A (9) and B (23) both belong to day 1 and share the folder 2024-05-01, while C (day 2) goes to
// 2024-05-02. A.XMP is attached to A.JPG and follows it into the same folder.
TEST_F(ImageCaptureWindowTest, DownloadsFileIntoDayFoldersAndNoneImportsNothing)
{
    connectCamera({{"A.JPG", "a", day(1, 9), {{"A.XMP", "xmp"}}}, {"B.JPG", "b", day(1, 23), {}}, {"C.JPG", "c", day(2, 1), {}}});
    m_controller->setCreateSubfolders(true);
    downloadAll();
    EXPECT_EQ(files("2024-05-01"), (QStringList{"A.JPG", "A.XMP", "B.JPG"}));
    EXPECT_EQ(files("2024-05-02"), QStringList{"C.JPG"});
    EXPECT_TRUE(m_alerts.isEmpty());
    // The absence of an import can't be waited for, so the test gives a mistaken one 300 ms to
    // turn up before checking that the page received nothing.
    QTest::qWait(300);
    EXPECT_TRUE(RecordingImportPage::received.isEmpty());
    EXPECT_TRUE(UserDefaults::standard()->boolForKey(ZMImageCaptureWindowController::CreateSubfoldersKey));
    EXPECT_EQ(UserDefaults::standard()->integerForKey(ZMImageCaptureWindowController::DocumentPreferenceKey), 1);
}

TEST_F(ImageCaptureWindowTest, ATakenNameIsImportedUnderItsSavedNameIntoANewProject)
{
    // An ASSERT that fails inside the helper returns only from the helper. The macro ends this
    // test too, so the lines below never run on a half-finished download.
    ASSERT_NO_FATAL_FAILURE(downloadATakenNameIntoANewProject());
    // One new project was opened, the window lists it, and the import sheet runs on its window.
    ASSERT_EQ(m_services->untitledDocuments.size(), 1);
    ZMDocument *project = m_services->untitledDocuments.first();
    EXPECT_EQ(m_services->documents(), QList<ZMDocument *>{project});
    EXPECT_NE(m_controller->documentsPopUpButton()->findText("Untitled"), -1);
    FakeProjectWindow *window = m_services->windowOf(project);
    ASSERT_TRUE(window);
    EXPECT_TRUE(ZMProjectWindow::attachedSheet(window->window()));
}

TEST_F(ImageCaptureWindowTest, MoviesOnlyImportNothing)
{
    connectCamera({{"MVI_1.MOV", "movie", day(1), {}}, {"MVI_2.MP4", "movie", day(1), {}}});
    // Entry 0 replaces the preselected "None". Without this the import would be skipped for lack
    // of a project, and the test would say nothing about movies.
    m_controller->selectDocumentEntry(0);
    downloadAll();
    EXPECT_EQ(files(), (QStringList{"MVI_1.MOV", "MVI_2.MP4"}));
    QTest::qWait(400);
    EXPECT_TRUE(RecordingImportPage::received.isEmpty());
}

// Sorting by name fixes the download order: 1 and 2 succeed, 3 fails, and Cancel means 4 and 5 are
// not tried. That is why exactly one alert and two files are expected.
TEST_F(ImageCaptureWindowTest, CancellingAFailureAfterTwoOfFiveKeepsTwoWholeFilesAndImportsNothing)
{
    FakeCameraDevice *camera = connectCamera(photos(5));
    m_controller->mediaFilesController()->setSortDescriptors({{"name", true}});
    camera->setFailingNames({"IMG_0003.JPG"});
    m_controller->selectDocumentEntry(0);
    // The answer is an index into the alert's buttons, checked below as {"Continue", "Cancel"}.
    m_answer = 1; // Cancel
    downloadAll();
    ASSERT_EQ(m_alerts.size(), 1);
    EXPECT_EQ(m_alerts.first().message, "Failed to download “IMG_0003.JPG”");
    EXPECT_EQ(m_alerts.first().buttons, (QStringList{"Continue", "Cancel"}));
    EXPECT_EQ(files(), (QStringList{"IMG_0001.JPG", "IMG_0002.JPG"}));
    // Comparing the bytes shows that the last file kept is complete; its name alone would also
    // match a truncated one.
    EXPECT_EQ(zmtest::fileBytes(m_folder.filePath("IMG_0002.JPG")), jpegBytes() + "2");
    QTest::qWait(300);
    EXPECT_TRUE(RecordingImportPage::received.isEmpty());
}

TEST_F(ImageCaptureWindowTest, StopDuringAFileLeavesNoPartFileAndShowsTheSheetMeanwhile)
{
    FakeCameraDevice *camera = connectCamera(photos(3));
    // The first file completes and the second hangs, so two started downloads mark the moment when
    // one file is whole and one is partial.
    camera->setStallAfter(1);
    m_controller->window()->show();
    // Called on the controller directly because the test must go on while the download is still
    // running.
    m_controller->downloadAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return camera->downloadsStarted() == 2; }, zmtest::kEventWaitMs));
    QDialog *sheet = m_controller->progressSheet();
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(m_controller->titleField()->text(), "Downloading photos from “Fake Camera”");
    sheet->grab().save(zmtest::screenshotPath(QStringLiteral("camera-download-sheet.png")));
    m_controller->stopDownload();
    // The request is gone as soon as Stop returns, although the device may still be busy. The
    // folder is therefore inspected only after the device reports that it has finished.
    EXPECT_FALSE(m_controller->downloadRequest());
    // The device's worker gives up the stalled file and reports back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !camera->isDownloading(); }, zmtest::kEventWaitMs));
    EXPECT_EQ(files().size(), 1);
    EXPECT_FALSE(sheet->isVisible());
}

// Three of ten files arrive before the camera goes, so the alert must count 10 - 3 = 7. The three
// stay on disk and the camera leaves the list.
TEST_F(ImageCaptureWindowTest, ADisconnectAfterThreeOfTenSaysSevenWereNotImported)
{
    FakeCameraDevice *camera = connectCamera(photos(10));
    camera->setDisconnectAfter(3);
    downloadAll();
    ASSERT_FALSE(m_alerts.isEmpty());
    EXPECT_EQ(m_alerts.first().message, "The camera “Fake Camera” disconnected while importing");
    EXPECT_EQ(m_alerts.first().informativeText, "7 items were not imported.");
    EXPECT_TRUE(m_alerts.first().sheet);
    EXPECT_EQ(files().size(), 3);
    EXPECT_TRUE(m_controller->cameras().isEmpty());
}

TEST_F(ImageCaptureWindowTest, DeletesAfterDownloadOnlyWhenTheCameraCan)
{
    FakeCameraDevice *camera = connectCamera(photos(2));
    camera->setCanDeleteOneFile(false);
    // Lets the window take up the changed capability before the checkbox is examined.
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_controller->canDeleteOneFileCheckBox()->isVisibleTo(m_controller->window()));
    m_controller->setDeleteAfterDownload(true);
    downloadAll();
    EXPECT_EQ(files().size(), 2);
    EXPECT_TRUE(camera->deletedNames().isEmpty());

    // The delete option is still on from the first round; only the capability changes, so the two
    // deletions are due to that alone.
    camera->setCanDeleteOneFile(true);
    QCoreApplication::processEvents();
    downloadAll();
    EXPECT_EQ(camera->deletedNames().size(), 2);
}

TEST_F(ImageCaptureWindowTest, NamesFromTheDeviceThatCannotNameAFileFailAndWriteNothingOutside)
{
    // A path upwards, a path with a subfolder, the parent folder itself and an empty name each
    // raise one alert, four in all. Continue must then still let the valid OK.JPG through.
    QList<FakeCameraDevice::File> hostile;
    for (const QString &name : {QStringLiteral("../x.jpg"), QStringLiteral("a/b.jpg"), QStringLiteral(".."), QString()})
        hostile.append({name, "bad", day(1), {}});
    hostile.append({"OK.JPG", "ok", day(1), {}});
    connectCamera(hostile);
    m_answer = 0; // Continue
    downloadAll();
    EXPECT_EQ(m_alerts.size(), 4);
    for (const auto &alert : m_alerts)
        EXPECT_TRUE(alert.informativeText.startsWith("The file name “")) << alert.informativeText.toStdString();
    EXPECT_EQ(files(), QStringList{"OK.JPG"});
    // Looks in the parent of the download folder, which is where "../x.jpg" would end up if the
    // name were joined to the path unchecked.
    EXPECT_TRUE(QDir(QFileInfo(m_folder.path()).path()).entryList({"x.jpg", "b.jpg"}).isEmpty());
}

TEST_F(ImageCaptureWindowTest, SelectingAnotherCameraDuringADownloadKeepsTheDownloadingSessionOpen)
{
    FakeCameraDevice *first = connectCamera(photos(3));
    // With a stall after zero files the very first one hangs, which keeps the first camera busy
    // while the second is selected.
    first->setStallAfter(0);
    m_controller->downloadAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->downloadsStarted() == 1; }, zmtest::kEventWaitMs));
    auto *second = new FakeCameraDevice("Second", photos(2));
    m_source->addDevice(second);
    m_controller->selectCamera(second);
    EXPECT_TRUE(m_controller->mediaFiles().isEmpty());
    // Closing the session here would cut off the running download. It is closed only once the
    // stopped download has ended, hence the wait below.
    EXPECT_TRUE(first->hasOpenSession());
    m_controller->stopDownload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first->hasOpenSession(); }, zmtest::kEventWaitMs));
}

TEST_F(ImageCaptureWindowTest, FoldersAndProjectChoicesFollowTheDefaults)
{
    // The stored folders that exist; a sixth one keeps the five most recent.
    QTemporaryDir more;
    QStringList added;
    // Folders 0 to 5 are added in turn and the newest goes to the front, so 5, 4, 3, 2, 1 remain
    // and 0 drops out.
    for (int i = 0; i < 6; ++i) {
        added << more.filePath(QString::number(i));
        QDir().mkpath(added.last());
        m_controller->addFolder(added.last());
    }
    EXPECT_EQ(m_controller->selectedFolderPath(), added.last());
    const QVariantList stored = UserDefaults::standard()->arrayForKey(ZMImageCaptureWindowController::FoldersKey);
    ASSERT_EQ(stored.size(), 5);
    EXPECT_EQ(stored.first().toString(), added.last());
    // A folder that does not exist is refused and the selection stays as it was.
    m_controller->addFolder(more.filePath("missing"));
    EXPECT_EQ(m_controller->selectedFolderPath(), added.last());
    // "None" preselected by preference 1.
    EXPECT_EQ(m_controller->selectedDocumentEntry().value("document").toString(), "none");

    // No stored folder that exists: ~/Pictures, stored as the only one.
    m_controller.reset();
    // The defaults are written while no controller exists, so the next one starts from them and
    // the old one can't overwrite them.
    UserDefaults::standard()->setValue(ZMImageCaptureWindowController::FoldersKey, QVariantList{more.filePath("gone")});
    UserDefaults::standard()->setValue(ZMImageCaptureWindowController::DocumentPreferenceKey, 0);
    m_controller = std::make_unique<ZMImageCaptureWindowController>();
    m_controller->window();
    const QString pictures = QDir::homePath() + "/Pictures";
    EXPECT_EQ(m_controller->selectedFolderPath(), pictures);
    EXPECT_EQ(UserDefaults::standard()->arrayForKey(ZMImageCaptureWindowController::FoldersKey), QVariantList{pictures});
    EXPECT_EQ(m_controller->selectedDocumentEntry().value("document").toString(), "new");
}

TEST(ZMCameraItemArrayControllerTest, ThrottledContentWaitsAndAFlipOfTheFirstKeyReverses)
{
    FakeCameraDevice camera("Fake", photos(4));
    // The spy is created before the request so that the signal can't be missed. The media list is
    // read only after the session has opened.
    QSignalSpy opened(&camera, &CameraDevice::sessionChanged);
    camera.requestOpenSession();
    ASSERT_TRUE(opened.wait(zmtest::kEventWaitMs));
    ZMCameraItemArrayController controller;
    controller.setSortDescriptors({{"name", true}, {"creationDate", true}});
    // The throttle is static and so outlives this controller. It has to be switched off again, or
    // later tests would find their content held back.
    ZMCameraItemArrayController::setThrottleSetContent(true);
    controller.setContent(camera.mediaFiles());
    EXPECT_TRUE(controller.arrangedObjects().isEmpty());
    EXPECT_TRUE(controller.hasPendingContent());
    ZMCameraItemArrayController::setThrottleSetContent(false); // applies the pending content at once
    EXPECT_EQ(controller.arrangedObjects().size(), 4);

    const QList<CameraItem *> before = controller.arrangedObjects();
    controller.setSortDescriptors({{"name", false}, {"creationDate", true}});
    QList<CameraItem *> reversed = before;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(controller.arrangedObjects(), reversed);
    // A changed later key sorts normally (the same order here, as the names differ).
    controller.setSortDescriptors({{"name", false}, {"creationDate", false}});
    EXPECT_EQ(controller.arrangedObjects(), reversed);

    // Rearranging during a change notification waits for the pause to end.
    controller.setPauseAutomaticRearrange(true);
    // While paused, the rearrangement asked for inside the notification is skipped and only
    // remembered. Ending the pause makes up for it and clears the flag.
    controller.handleChangeNotification([&] { controller.rearrangeObjects(); });
    EXPECT_TRUE(controller.didSkipAutomaticRearrange());
    controller.setPauseAutomaticRearrange(false);
    EXPECT_FALSE(controller.didSkipAutomaticRearrange());
}
