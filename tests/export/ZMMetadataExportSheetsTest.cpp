// The metadata export sheets on real (offscreen) windows: the worker's run, its flags, chaining and
// stop; and the settings page's loading, rows, zones and OK (the toolbar action of a project window
// is tested with the application).
#include "ExportSheetRun.h"
#include "MetadataExportFixture.h"
#include "tests/support/ZMSheetTestSupport.h"

#include "export/ZMImageMetadataExportSheetViewController.h"
#include "export/ZMMetadataExportSheetViewController.h"
#include "library/ImageLibraryTasks.h"
#include "model/Camera.h"
#include "model/MetaAttribute.h"
#include "platform/KeyedArchive.h"
#include "platform/OperationQueue.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMSheetErrorsController.h"
#include "ui/ZMUserDefaults.h"
#include "util/VKTemporary.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>

using namespace zmsheettest;

// Adds a project to the metadata fixture, so that a test can run a sheet against photos in a model
// context and then look at both sides: the files on disk and the flags on the Image objects.
class MetadataExportSheetTest : public MetadataExportTest
{
protected:
    Project project;

    // Inserts a photo into the project's context, named after its file. The fixed position matters
    // to the callers: 47.5 is the latitude they later read back from the written file as
    // Composite:GPSLatitude. The needs-export flag starts set unless the caller passes false, so a
    // test can see whether a run cleared it.
    Image *projectPhoto(const QString &path, bool needsExport = true)
    {
        Image *image = project.model.context->insert<Image>();
        image->setMasterPath(path);
        image->setName(QFileInfo(path).fileName());
        image->setLatitude(47.5);
        image->setLongitude(8.25);
        image->setCoordinatesNeedExportValue(needsExport);
        return image;
    }
};

// Calls the two static helpers directly, without opening a sheet. Both take the defaults object as
// an argument, and the day counter takes the time as well, so the result depends neither on the
// user's settings nor on the clock.
TEST_F(MetadataExportSheetTest, QueueWidthAndActiveDays)
{
    UserDefaults defaults{QString()};
    struct Case { QVariant stored; int width; };
    // The 9 passed in below is the fallback width. A positive number is taken as it is (3 gives 3,
    // 2.0 gives 2); zero, a negative number, the text "3", a boolean and a missing value all give
    // 9.
    for (const Case &c : {Case{3, 3}, Case{0, 9}, Case{-2, 9}, Case{QStringLiteral("3"), 9}, Case{QVariant(), 9},
                          Case{true, 9}, Case{2.0, 2}}) {
        // An invalid QVariant stands for a missing key. The same defaults object serves every
        // case, so the key has to be removed or the previous case's value would still be there.
        if (c.stored.isValid())
            defaults.setValue(QStringLiteral("maxConcurrentExportOperations"), c.stored);
        else
            defaults.removeObjectForKey(QStringLiteral("maxConcurrentExportOperations"));
        EXPECT_EQ(ZMSheetExportViewController::exportQueueWidth(9, &defaults), c.width) << c.stored.toString().toStdString();
    }

    // The once-a-run marker is static and outlives a test, so it is cleared before the first count
    // and again at the end.
    ZMSheetExportViewController::resetActiveDayForTesting();
    const QDateTime day(QDate(2025, 5, 1), QTime(10, 0), Qt::LocalTime);
    // The first argument is the sheet's end code: 0 for a cancelled run, 1 for one that went
    // through. Neither refused call uses up the run, since the third call, for the same day, still
    // counts.
    EXPECT_FALSE(ZMSheetExportViewController::countActiveDay(0, false, &defaults, day)); // cancelled
    EXPECT_FALSE(ZMSheetExportViewController::countActiveDay(1, true, &defaults, day));  // with errors
    EXPECT_TRUE(ZMSheetExportViewController::countActiveDay(1, false, &defaults, day));
    EXPECT_EQ(ZMUserDefaults::daysActivelyUsed(&defaults), 1);
    // The date is a new one here, so only the once-a-run marker can be the reason for the refusal.
    EXPECT_FALSE(ZMSheetExportViewController::countActiveDay(1, false, &defaults, day.addDays(1))); // once a run
    ZMSheetExportViewController::resetActiveDayForTesting(); // a new run, the same day
    // With the marker cleared, the refusal must come from the stored day: 11:00 on 1 May is the
    // day already counted at 10:00.
    EXPECT_FALSE(ZMSheetExportViewController::countActiveDay(1, false, &defaults, day.addSecs(3600)));
    ZMSheetExportViewController::resetActiveDayForTesting(); // a new run on a later day
    EXPECT_TRUE(ZMSheetExportViewController::countActiveDay(1, false, &defaults, day.addDays(2)));
    EXPECT_EQ(ZMUserDefaults::daysActivelyUsed(&defaults), 2);
    ZMSheetExportViewController::resetActiveDayForTesting();
}

// Runs ten photos through the worker with two odd ones among them: number 1 also has an alternate
// master, number 2 points to a file that does not exist. The other eight must come out written and
// with their flag cleared.
TEST_F(MetadataExportSheetTest, WorkerWritesEveryPhotoAndClearsTheFlags)
{
    QList<Image *> photos;
    for (int i = 0; i < 10; ++i)
        photos.append(projectPhoto(sample("Canon.jpg", QStringLiteral("IMG_%1.jpg").arg(i))));
    photos[1]->setAlternateMasterPath(sample("Canon.jpg", QStringLiteral("ALT_1.jpg")));
    photos[2]->setMasterPath(dir.filePath("missing.jpg"));

    auto *worker = new ZMImageMetadataExportSheetViewController;
    worker->setImages(photos);
    ZMMetadataExportSettings s = settings();
    s.propertyKeys = {"coordinates"};
    // With this handling only the master file is written. That is why photo 1 gets its position in
    // IMG_1.jpg and yet keeps its flag: its alternate is still without it.
    s.imageHandling = 1;
    worker->setSettings(s);
    SheetRun run;
    begin(run, project, worker);
    ASSERT_TRUE(waitFor([&] { return worker->progressBar()->maximum() == 10; }));
    // The count comes into the title once every photo's operation is made, in turns of the event
    // loop: on a slow or busy machine a turn or more after the progress bar's range.
    ASSERT_TRUE(waitFor([&] { return worker->titleField()->text() != "Exporting metadata for photos"; }));
    EXPECT_EQ(worker->titleField()->text(), "Exporting metadata for 10 photos");
    // The missing photo's error list has to be dismissed before the sheet can end, so the run is
    // still open at this point however quickly the other photos are written.
    EXPECT_TRUE(ImageLibraryTasks::isSuspended());
    saveScreenshot(run.sheet->window(), QStringLiteral("metadata-export-worker"));
    // The error list comes up before the sheet ends.
    ZMSheetErrorsController *errors = nullptr;
    ASSERT_TRUE(waitFor([&] { return (errors = visibleErrorSheet()) != nullptr; }, 120000));
    // One unreadable photo gives one entry and does not stop the rest, as the read-back below
    // shows for the nine others.
    ASSERT_EQ(errors->sheetErrors().size(), 1);
    EXPECT_EQ(errors->sheetErrors().first().message(), "Failed to read photo IMG_2.jpg");
    // Without this click the sheet would not end and the wait below would time out.
    errors->window()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(waitFor([&] { return run.calls > 0; }));
    // The end code tells a finished run from a cancelled one, not success from failure: it is 1
    // although a photo failed.
    EXPECT_EQ(run.code, 1);
    EXPECT_FALSE(ImageLibraryTasks::isSuspended());
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        // Written with an alternate master but only the master chosen: still to be exported.
        EXPECT_EQ(photos[i]->coordinatesNeedExportValue(), i == 1 || i == 2);
        if (i != 2) {
            EXPECT_NEAR(readBack(dir.filePath(QStringLiteral("IMG_%1.jpg").arg(i))).value("Composite:GPSLatitude").toDouble(), 47.5, 1e-7);
        }
    }
}

// Looks at the operation graph while the queue is held, then stops the run before any operation
// has started.
TEST_F(MetadataExportSheetTest, SharedBaseNamesAreChainedAndStopRollsBack)
{
    const QString raw = sample("CanonRaw.cr2", QStringLiteral("IMG_7.CR2"));
    const QString jpeg = sample("Canon.jpg", QStringLiteral("IMG_7.JPG"));
    const QString other = sample("Canon.jpg", QStringLiteral("IMG_8.JPG"));
    QList<Image *> photos = {projectPhoto(raw), projectPhoto(jpeg), projectPhoto(other)};
    auto *worker = new ZMImageMetadataExportSheetViewController;
    worker->setImages(photos);
    worker->setSettings(settings());
    // Must come before the sheet begins. On a running queue operations could finish and leave it,
    // and the count of four and the indexes below would no longer hold.
    worker->operationQueue()->setSuspended(true);
    EXPECT_EQ(worker->operationQueue()->maxConcurrentOperationCount(),
              ZMSheetProgressViewController::defaultQueueWidth(QThread::idealThreadCount()));
    SheetRun run;
    begin(run, project, worker);
    // Three photo operations in the order of the photos, then the closing one.
    ASSERT_TRUE(waitFor([&] { return worker->operationQueue()->operationCount() == 4; }));
    const QList<std::shared_ptr<Operation>> operations = worker->operationQueue()->operations();
    // The two files differ only in their extension, so the second waits for the first. IMG_8
    // shares its base name with neither and is free to run beside them.
    EXPECT_TRUE(operations[1]->dependencies().contains(operations[0])); // IMG_7.CR2, then IMG_7.JPG
    EXPECT_TRUE(operations[2]->dependencies().isEmpty());
    // The closing operation depends on all three photos, so it cannot start while one is still
    // being written.
    EXPECT_EQ(operations[3]->dependencies().size(), 3);
    EXPECT_EQ(operations[3]->name(), "Wrapping up");

    // Stop before anything ran: the sheet ends with the cancel code, nothing is written.
    worker->stop();
    EXPECT_EQ(worker->subTitleField()->text(), QStringLiteral("Stopping…"));
    // The queue is released only after the stop, so no photo can have been written before it. The
    // sheet is then expected to end with code 0.
    worker->operationQueue()->setSuspended(false);
    ASSERT_TRUE(waitFor([&] { return run.calls > 0; }, 60000));
    EXPECT_EQ(run.code, 0);
    EXPECT_FALSE(ImageLibraryTasks::isSuspended());
    EXPECT_EQ(zmtest::fileBytes(other), zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg")));
    // A stopped run must leave the flags set, or these photos would count as exported although
    // nothing was written.
    for (Image *photo : photos)
        EXPECT_TRUE(photo->coordinatesNeedExportValue());
}

TEST_F(MetadataExportSheetTest, DestinationThatCannotBeMadeEndsWithOneAlert)
{
    const QString path = sample("Canon.jpg");
    const QByteArray bytes = zmtest::fileBytes(path);
    // A plain file takes the place of the destination's parent folder, so the folder
    // "plain-file/copies" cannot be created inside it.
    ASSERT_TRUE(zmtest::writeFileBytes(dir.filePath("plain-file"), "x"));
    QList<Error> presented;
    // Collects the errors in a list instead of showing them. The lambda refers to that local list,
    // so the presenter is set back once the sheet has ended.
    setZemlografErrorPresenter([&](const Error &error, QObject *) { presented.append(error); });
    auto *worker = new ZMImageMetadataExportSheetViewController;
    worker->setImages(QList<Image *>{projectPhoto(path)});
    ZMMetadataExportSettings s = settings();
    s.destination = dir.filePath("plain-file/copies");
    worker->setSettings(s);
    SheetRun run;
    begin(run, project, worker);
    ASSERT_TRUE(waitFor([&] { return run.calls > 0; }, 30000));
    setZemlografErrorPresenter({});
    // The run ends with 1, not with the cancel code, and the original photo keeps its bytes.
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(presented.size(), 1);
    EXPECT_EQ(zmtest::fileBytes(path), bytes);
}

TEST_F(MetadataExportSheetTest, SettingsPageLoadsRowsClampsAndZones)
{
    // The three sidecar values of 7 are out of range, and each setting comes back as its own
    // value: 1 for video, 2 for JPEG and 0 for RAW. All four property rows are stored as enabled,
    // so a row that shows up disabled was switched off by the page.
    DefaultsScope defaults({{"eeVideoSidecarHandling", 7},
                            {"eeJPEGSidecarHandling", 7},
                            {"eeRAWSidecarHandling", 7},
                            {"eeImageFileHandling", 2},
                            {"eeProperties7", QVariantList{QVariantMap{{"key", "coordinates"}, {"enabled", true}},
                                                           QVariantMap{{"key", "timestamp"}, {"enabled", true}},
                                                           QVariantMap{{"key", "keywords"}, {"enabled", true}},
                                                           QVariantMap{{"key", "waterDepth"}, {"enabled", true}}}}});
    // A project migrated from version 2, with the camera in Vienna.
    MetaAttribute::setAttributeData("YES", QStringLiteral("isVersion2Migrated"), project.model.context.get());
    Camera *camera = Camera::cameraInContext(project.model.context.get());
    camera->setTimeZoneName(QStringLiteral("Europe/Vienna"));
    camera->setIsSetUpValue(true);
    // One photo with an alternate master and one without, so that the number of photos listed
    // shows which image handling is in force.
    Image *withAlternate = projectPhoto(sample("Canon.jpg"));
    withAlternate->setAlternateMasterPath(sample("Canon.jpg", QStringLiteral("alt.jpg")));
    Image *plain = projectPhoto(sample("Canon.jpg", QStringLiteral("plain.jpg")));

    auto *page = new ZMMetadataExportSheetViewController;
    page->setImagesProvider([&](bool) { return QList<Image *>{withAlternate, plain}; });
    SheetRun run;
    begin(run, project, page);
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    EXPECT_EQ(page->videoSidecarHandling(), 1);
    EXPECT_EQ(page->jpegSidecarHandling(), 2);
    EXPECT_EQ(page->rawSidecarHandling(), 0);
    // Image handling 2 shows only photos with an alternate master.
    EXPECT_EQ(page->images(), QList<Image *>{withAlternate});
    EXPECT_EQ(page->headerMessage(), "Export metadata for 1 photo");
    page->setImageHandling(0);
    EXPECT_EQ(page->images().size(), 2);
    // Before: the sheet kept the width it had for "1 photo" and showed "Export metadata for 2 photo".
    QCoreApplication::processEvents();
    QLabel *header = nullptr;
    for (QLabel *label : page->findChildren<QLabel *>())
        if (label->text() == QStringLiteral("Export metadata for 2 photos"))
            header = label;
    ASSERT_TRUE(header);
    EXPECT_GE(header->width(), header->sizeHint().width());

    const QList<ZMMetadataExportSheetViewController::PropertyRow> rows = page->propertyRows();
    // Four rows are stored but five are shown: the page puts a timeZone row right after timestamp,
    // at index 2, which moves keywords to 3 and waterDepth to 4.
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[2].key, "timeZone");
    EXPECT_TRUE(rows[0].enabled);  // coordinates keep the stored state
    EXPECT_FALSE(rows[3].enabled); // keywords: off for version-2 projects
    EXPECT_FALSE(rows[4].enabled); // water depth too
    EXPECT_TRUE(page->enableTimeZoneMenu());
    // The zone menu follows the timestamp row: switching that row off disables the pop-up,
    // switching it on again enables it.
    page->setPropertyEnabled(QStringLiteral("timestamp"), false);
    EXPECT_FALSE(page->enableTimeZoneMenu());
    QComboBox *popUp = page->timeZonePopUpButton();
    ASSERT_TRUE(popUp);
    EXPECT_FALSE(popUp->isEnabled());
    page->setPropertyEnabled(QStringLiteral("timestamp"), true);
    EXPECT_TRUE(popUp->isEnabled());
    EXPECT_EQ(page->exportTimeZone().name(), "Europe/Vienna"); // the camera's zone by default
    saveScreenshot(run.sheet->window(), QStringLiteral("metadata-export-settings"));

    // Copies switch the photo-library offer off whatever the user chose.
    page->setNotifyMediaLibraries(true);
    // The order matters: the offer is switched on first, so the check shows that turning copies on
    // overrides it.
    page->setCreateCopies(true);
    EXPECT_FALSE(page->notifyMediaLibraries());

    // The camera's own zone is not stored as an export zone.
    page->storeExportTimeZone(vk_timeZoneWithName(QStringLiteral("Europe/Vienna")));
    EXPECT_TRUE(camera->exportTimeZoneName().isEmpty());
    // A zone other than the camera's is stored under its name, which shows that the empty name
    // above was a choice and not a store that does nothing.
    page->storeExportTimeZone(vk_timeZoneWithName(QStringLiteral("Asia/Tokyo")));
    EXPECT_EQ(camera->exportTimeZoneName(), "Asia/Tokyo");
    page->cancel();
    ASSERT_TRUE(waitFor([&] { return run.calls > 0; }));
    EXPECT_EQ(run.code, 0);
}

// Follows OK through to the end: the preview question, the stored settings, the worker's run and
// the written file.
TEST_F(MetadataExportSheetTest, OkStoresTheChoicesAndPushesTheWorker)
{
    DefaultsScope defaults({{"eeImageFileHandling", 3},
                            {"eeSuppressPreviewImagesPrompt", false},
                            {"eeCreateCopies", false},
                            {"eeDateHandling", 9},
                            {"eeProperties7", QVariantList{QVariantMap{{"key", "coordinates"}, {"enabled", true}},
                                                           QVariantMap{{"key", "label"}, {"enabled", false}}}}});
    const QString path = sample("Canon.jpg");
    Image *image = projectPhoto(path);
    // Gives the photo a preview, which is what the question asked on OK is about.
    image->setPreviewPath(path);
    int asked = 0;
    // Answers the question in place of a dialog and counts how often it is asked. okSheet() asks
    // before it returns, so the handler can be removed directly afterwards.
    ZMMetadataExportSheetViewController::setPreviewQuestion([&](QWidget *, bool *suppress) {
        ++asked;
        *suppress = false;
        return 1; // "Tag Both Originals"
    });
    auto *page = new ZMMetadataExportSheetViewController;
    page->setImagesProvider([&](bool) { return QList<Image *>{image}; });
    SheetRun run;
    begin(run, project, page);
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    page->setPropertyEnabled(QStringLiteral("label"), true);
    page->okSheet();
    ZMMetadataExportSheetViewController::setPreviewQuestion({});
    EXPECT_EQ(asked, 1);
    // The sheet's end is reported after the pushed worker has finished, hence the long limit. The
    // file can be read back from here on.
    ASSERT_TRUE(waitFor([&] { return run.calls > 0; }, 60000));
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.errors.isEmpty());
    EXPECT_EQ(UserDefaults::standard()->integerForKey("eeImageFileHandling"), 3); // stays 3
    const QVariantList rows = UserDefaults::standard()->arrayForKey("eeProperties7");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[1].toMap().value("enabled").toBool());
    // The project keeps the enabled keys as an archived set, apart from the rows in the user
    // defaults. Label is in it because it was switched on before OK.
    const QVariant saved = KeyedArchive::unarchive(
        MetaAttribute::attributeDataForKey(QStringLiteral("eeEnabledProperties"), project.model.context.get()));
    EXPECT_EQ(saved.value<KeyedArchiveSet>(), (KeyedArchiveSet{{QStringLiteral("coordinates"), QStringLiteral("label")}}));
    // Written as master and alternate (the preview question's second answer): the master file.
    EXPECT_NEAR(readBack(path).value("Composite:GPSLatitude").toDouble(), 47.5, 1e-7);
}

// OK with no photo to export dismisses the sheet and leaves the project as it was. Before, it
// stored the enabled rows and the export zone in the project, which then counted as edited.
TEST_F(MetadataExportSheetTest, OkWithNoPhotoLeavesTheProjectAsItWas)
{
    Camera *camera = Camera::cameraInContext(project.model.context.get());
    // The zone chosen below, Asia/Tokyo, differs from this one. Storing it would therefore leave a
    // name in the camera, and the last check would notice.
    camera->setTimeZoneName(QStringLiteral("Europe/Vienna"));
    auto *page = new ZMMetadataExportSheetViewController;
    page->setImagesProvider([](bool) { return QList<Image *>{}; });
    SheetRun run;
    begin(run, project, page);
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    EXPECT_EQ(page->headerMessage(), "Export metadata for 0 photos");
    page->setExportTimeZone(vk_timeZoneWithName(QStringLiteral("Asia/Tokyo")));
    auto *ok = page->findChild<QPushButton *>(QStringLiteral("okButton"));
    ASSERT_TRUE(ok);
    // Clicks the real button instead of calling okSheet(), so the button's connection is tested
    // too.
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return run.calls > 0; }));
    // Dismissing with no photos still ends with 1, the code of OK, and not with the 0 of a cancel.
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(MetaAttribute::attributeDataForKey(QStringLiteral("eeEnabledProperties"), project.model.context.get()).isEmpty());
    EXPECT_TRUE(camera->exportTimeZoneName().isEmpty());
}
