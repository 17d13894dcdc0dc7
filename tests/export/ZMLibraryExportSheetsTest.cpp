// The photo-library write-back sheets on real (offscreen) windows: the worker on the in-memory
// library (changes, a missing asset, the description handler), the script way through a recording
// automation peer (script texts compared whole), the system's own case with no library that takes
// changes (one error, nothing written, library work resumed, also after Stop), and the settings
// page (which photos, rows, zones, OK).
#include "ExportSheetRun.h"
#include "FakePhotoLibrary.h"
#include "RecordingAutomationPeer.h"
#include "TestSupport.h"
#include "tests/model/ModelFixture.h"
#include "tests/support/ZMSheetTestSupport.h"

#include "export/ZMImageLibraryExportSheetViewController.h"
#include "export/ZMLibraryExportSheetController.h"
#include "library/ImageLibraryTasks.h"
#include "library/PhotoLibraryManager.h"
#include "model/Camera.h"
#include "model/Image.h"
#include "model/MetaAttribute.h"
#include "model/ZMDocument.h"
#include "platform/KeyedArchive.h"
#include "platform/UserDefaults.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetErrorsController.h"
#include "ui/ZMUserDefaults.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>

using namespace zmsheettest;

namespace {

// Waits for the end of the sheet, closing its error list on the way; the errors shown.
QList<ZMSheetError> finish(SheetRun &run, int milliseconds = 20000)
{
    QList<ZMSheetError> shown;
    // The predicate does the work as well as the waiting: on each poll it copies the errors of a
    // visible error sheet, clicks its OK button and then looks whether the run has ended. The
    // result of the wait is dropped, so after a timeout the caller gets the errors seen so far and
    // has to check the run itself. A second error sheet would replace the first one's list.
    waitFor([&] {
        if (ZMSheetErrorsController *errors = visibleErrorSheet()) {
            // Taken before the click, because the click closes the sheet that holds the list.
            shown = errors->sheetErrors();
            errors->window()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        }
        return run.calls > 0;
    }, milliseconds);
    return shown;
}

// Flattens each error to "message / detail", so a test compares the whole list, with its order and
// length, in one step and a failure prints both texts.
QStringList messages(const QList<ZMSheetError> &errors)
{
    QStringList lines;
    for (const ZMSheetError &error : errors)
        lines << error.message() + " / " + error.detail();
    return lines;
}

// Puts a fresh in-memory library in place for each test, with the assets A and C. No asset B
// exists, so a photo that points to B stands for one the library has lost.
class LibraryExportTest : public ::testing::Test
{
protected:
    Project project;
    // The current library is set to the address of this member, so TearDown has to unset it before
    // the fixture is destroyed.
    FakePhotoLibrary library;
    // Alerts land here as "message / informative text" instead of on the screen. An empty list at
    // the end of a test means that no alert was asked for.
    QStringList alerts;

    void SetUp() override
    {
        ZMUserDefaults::initialize();
        PhotoLibrary::setCurrent(&library);
        // Reset here and again in TearDown, since tests change what the library accepts and one
        // test's answer must not reach the next.
        ZMImageLibraryExportSheetViewController::resetCapabilitiesForTesting();
        ZMImageLibraryExportSheetViewController::setAlertPresenter(
            [this](QWidget *, const QString &message, const QString &informative) { alerts << message + " / " + informative; });
        // The old keyword shows whether a write replaces or adds: after writing "Temple" and
        // "Spring" the asset must hold just these two.
        library.addAsset("A/L0/001")->keywords = QStringList{"Old"};
        library.addAsset("C/L0/001");
    }
    void TearDown() override
    {
        // The presenter set in SetUp captures this fixture, so it has to go before the fixture
        // does.
        ZMImageLibraryExportSheetViewController::setAlertPresenter({});
        ZMImageLibraryExportSheetViewController::resetCapabilitiesForTesting();
        PhotoLibrary::setCurrent(nullptr);
    }

    // Makes a photo that counts as one of the Photos library: a source identifier with the Photos
    // prefix, plus the asset's identifier in the source dictionary. The identifier has to equal
    // the one given to addAsset, or the photo is treated as missing. It gets no master path.
    Image *photosPhoto(const QString &name, const QString &identifier)
    {
        Image *image = project.model.context->insert<Image>();
        image->setName(name);
        image->setSourceIdentifier(QStringLiteral("com.apple.Photos.image:~/Pictures/Photos Library.photoslibrary"));
        image->setSourceDictionary(QVariantMap{{"identifier", identifier}});
        return image;
    }
    // A photo known by its path alone, with no source identifier. The export pages are expected to
    // leave it out of the writing.
    Image *filePhoto(const QString &name)
    {
        Image *image = project.model.context->insert<Image>();
        image->setName(name);
        image->setMasterPath(QStringLiteral("/photos/") + name);
        return image;
    }
    // Gives the page its photos, keys and zone before the sheet begins. Tokyo differs from the UTC
    // of the timestamps, so a test can tell the zone of the library from that of the photo's date.
    ZMImageLibraryExportSheetViewController *worker(const QList<Image *> &photos, const QSet<QString> &keys)
    {
        auto *page = new ZMImageLibraryExportSheetViewController;
        page->setImages(photos);
        page->setPropertyKeys(keys);
        page->setLibraryTimeZone(vk_timeZoneWithName(QStringLiteral("Asia/Tokyo")));
        return page;
    }
};

TEST_F(LibraryExportTest, ChangeRequestsWriteEachPhotoAndAMissingOneIsListed)
{
    Image *a = photosPhoto("A.jpg", "A/L0/001");
    a->setLatitude(35.5);
    a->setLongitude(139.75);
    a->setTimestamp(QDateTime(QDate(2024, 4, 1), QTime(9, 30), Qt::UTC));
    a->setLabel(QStringLiteral("Shrine"));
    a->setKeywordStrings({"Temple", "Spring"});
    Image *b = photosPhoto("B.jpg", "B/L0/001"); // no longer in the library
    Image *c = photosPhoto("C.jpg", "C/L0/001"); // no position, title or keywords
    auto *page = worker({a, b, c}, {"coordinates", "timestamp", "label", "keywords"});
    // With one operation at a time the changes are recorded in the order of the photos, which the
    // checks of changes[0] and changes[1] below rely on.
    EXPECT_EQ(page->operationQueue()->maxConcurrentOperationCount(), 1);
    SheetRun run;
    begin(run, project, page);
    // The suspension has to be seen while the sheet is still running. After finish() the work is
    // resumed, and the later check for "not suspended" would prove nothing without this one.
    ASSERT_TRUE(waitFor([&] { return ImageLibraryTasks::isSuspended(); }));
    const QList<ZMSheetError> shown = finish(run);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(messages(shown), QStringList{"Failed to notify for photo B.jpg / Make sure the photo belongs to the currently open Photos library"});
    EXPECT_FALSE(ImageLibraryTasks::isSuspended());
    const auto changes = library.recordedChanges();
    // Three photos but two changes: B has no asset, so it gives an error and no request, and C,
    // which comes after it, is still written.
    ASSERT_EQ(changes.size(), 2);
    const AssetChangeRequest &first = changes[0].first();
    EXPECT_EQ(first.localIdentifier, "A/L0/001");
    // The location is an optional inside an optional. The outer one says that the location is to
    // be changed, the inner one holds the new position. Here both are set; for C below the outer
    // one is set and the inner one empty, which removes the position.
    EXPECT_EQ(first.location, std::make_optional(std::make_optional(std::make_pair(35.5, 139.75))));
    // QDateTime compares moments, not wall clocks: 09:30 UTC and 18:30 in Tokyo would be equal
    // here. The zone is therefore checked by itself below.
    EXPECT_EQ(first.creationDate, QDateTime(QDate(2024, 4, 1), QTime(9, 30), Qt::UTC));
    ASSERT_TRUE(first.timeZone);
    EXPECT_EQ(first.timeZone->first.name(), "Asia/Tokyo");
    EXPECT_EQ(first.title, QStringLiteral("Shrine"));
    EXPECT_EQ(first.keywordTitles, (QSet<QString>{"Temple", "Spring"}));
    const AssetChangeRequest &third = changes[1].first();
    EXPECT_EQ(third.localIdentifier, "C/L0/001");
    EXPECT_EQ(third.location, std::make_optional(std::optional<std::pair<double, double>>())); // removed
    EXPECT_EQ(third.creationDate, QDateTime());
    // Without a timestamp no zone goes along either, although the page has a library zone set.
    EXPECT_FALSE(third.timeZone);
    // The title is present but null, so an empty label clears the title in the library. An absent
    // title would be a different request.
    ASSERT_TRUE(third.title);
    EXPECT_TRUE(third.title->isNull());
    EXPECT_EQ(third.keywordTitles, QSet<QString>());
    EXPECT_EQ(library.asset("A/L0/001")->keywords, (QStringList{"Spring", "Temple"}));
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(LibraryExportTest, ProgressReachesThreeAndOtherPhotosAreSkipped)
{
    Image *a = photosPhoto("A.jpg", "A/L0/001");
    Image *file = filePhoto("file.jpg");
    Image *c = photosPhoto("C.jpg", "C/L0/001");
    auto *page = worker({file, a, c}, {"keywords"});
    int maximum = 0;
    int value = 0;
    QObject::connect(page->progressBar(), &QProgressBar::valueChanged, [&](int v) {
        // The highest values are kept, so the result does not depend on what the bar shows once
        // the sheet has ended.
        value = std::max(value, v);
        maximum = std::max(maximum, page->progressBar()->maximum());
    });
    QList<Image *> written;
    QObject::connect(page->progressBar(), &QProgressBar::valueChanged, [&](int) {
        // Takes the list at the first change of the bar that finds one and keeps it. An unset list
        // reads as empty, so the next change tries again.
        if (written.isEmpty())
            written = page->images().value_or(QList<Image *>());
    });
    SheetRun run;
    begin(run, project, page);
    finish(run);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(maximum, 3);
    EXPECT_EQ(value, 3);
    // The photos were given as file, A, C. The library photos move to the front and keep their
    // order among themselves.
    EXPECT_EQ(written, (QList<Image *>{a, c, file})); // Photos photos first
    EXPECT_EQ(library.recordedChanges().size(), 2);
}

TEST_F(LibraryExportTest, DescriptionGoesThroughTheHandlerAfterTheChange)
{
    AutomationPeerScope scope;
    Image *a = photosPhoto("A.jpg", "A/L0/001");
    a->setLongLabel(QStringLiteral("Evening light"));
    Image *c = photosPhoto("C.jpg", "C/L0/001");
    scope.peer->handlerErrors.insert("SetDescriptionForPhoto", QStringLiteral("Photos got an error: not allowed."));
    // The two keys take different ways in one run: "label" goes into the change request and
    // "longLabel" through the script handler. That is why one change and one call are expected
    // below.
    auto *page = worker({a}, {"longLabel", "label"});
    SheetRun run;
    begin(run, project, page);
    QList<ZMSheetError> shown = finish(run);
    EXPECT_EQ(messages(shown), QStringList{"Failed to notify for photo A.jpg / Photos got an error: not allowed."});
    ASSERT_EQ(library.recordedChanges().size(), 1); // the change was made first and stays
    ASSERT_EQ(scope.peer->calls().size(), 1);
    const RecordingAutomationPeer::Call call = scope.peer->calls().first();
    EXPECT_EQ(call.handler, "SetDescriptionForPhoto");
    EXPECT_EQ(call.parameters, (QVariantList{"A/L0/001", "Evening light"}));
    // The script text names its parameters only. The identifier and the description travel beside
    // it as call parameters, so quotes or line breaks in a description cannot alter the script.
    EXPECT_EQ(call.script, QStringLiteral("on SetDescriptionForPhoto(imageID, longLabelValue)\n"
                                          "tell application id \"com.apple.Photos\"\n"
                                          "set mediaItems to (every media item whose id is imageID)\n"
                                          "if (count of mediaItems) > 0\n"
                                          "set aMediaItem to first item of mediaItems\n"
                                          "tell aMediaItem\n"
                                          "set description to longLabelValue\n"
                                          "end tell\n"
                                          "end if\n"
                                          "return count of mediaItems\n"
                                          "end tell\n"
                                          "end SetDescriptionForPhoto\n"));
    // C is in the project but was not given to the worker, so the single call above is for A
    // alone.
    Q_UNUSED(c)
}

TEST_F(LibraryExportTest, ScriptWayThroughThePeer)
{
    library.acceptsChanges = false;
    AutomationPeerScope scope;
    // The handler returns the count of media items it found. A count of 0 is reported with the
    // same words as a missing asset in the change request way.
    scope.peer->handlerAnswers.insert("SetMetadataForPhoto", 0); // the second finds no media item
    Image *a = photosPhoto("A.jpg", "A/L0/001");
    a->setLatitude(1.5);
    a->setLongitude(2.5);
    a->setTimestamp(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
    a->setLabel(QStringLiteral("T"));
    a->setLongLabel(QStringLiteral("D"));
    a->setKeywordStrings({"K"});
    auto *page = worker({a}, {"coordinates", "timestamp", "label", "longLabel", "keywords"});
    // A library that refuses changes yields no notify block, which leaves the worker the script
    // way.
    EXPECT_FALSE(page->createPhotosNotifyBlock());
    SheetRun run;
    begin(run, project, page);
    const QList<ZMSheetError> shown = finish(run);
    EXPECT_EQ(messages(shown), QStringList{"Failed to notify for photo A.jpg / Make sure the photo belongs to the currently open Photos library"});
    ASSERT_EQ(scope.peer->calls().size(), 1);
    const RecordingAutomationPeer::Call call = scope.peer->calls().first();
    EXPECT_EQ(call.handler, "SetMetadataForPhoto");
    // The values stand in the order of the handler's parameters. The altitude is sent as 0.0 for
    // this photo, which has none set, and the script below takes it without using it.
    EXPECT_EQ(call.parameters, (QVariantList{"A/L0/001", 1.5, 2.5, 0.0, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC), "T", "D",
                                             QStringList{"K"}}));
    // All five chosen properties go out in a single handler call, the description included. In the
    // change request way the description has a handler of its own.
    EXPECT_EQ(call.script,
              QStringLiteral("on SetMetadataForPhoto(imageID, latitudeValue, longitudeValue, altitudeValue, dateValue, nameValue, "
                             "longLabelValue, keywordsValue)\n"
                             "tell application id \"com.apple.Photos\"\n"
                             "set mediaItems to (every media item whose id is imageID)\n"
                             "if (count of mediaItems) > 0\n"
                             "set aMediaItem to first item of mediaItems\n"
                             "tell aMediaItem\n"
                             "set location to { latitudeValue, longitudeValue}\n"
                             "set name to nameValue\n"
                             "set description to longLabelValue\n"
                             "set keywords to keywordsValue\n"
                             "set date of aMediaItem to dateValue\n"
                             "end tell\n"
                             "end if\n"
                             "return count of mediaItems\n"
                             "end tell\n"
                             "end SetMetadataForPhoto\n"));
    EXPECT_TRUE(library.recordedChanges().isEmpty());
    // Permission refused with Photos running: one error for all, nothing sent.
    scope.peer->permitted = false;
    auto *second = worker({a}, {"longLabel"});
    SheetRun again;
    begin(again, project, second);
    EXPECT_EQ(messages(finish(again)), QStringList{"Failed to notify for 1 photo / Zemlograf needs your permission to automate Photos"});
    // The peer counts over both runs: this one call is from the first, so the refused run sent
    // nothing.
    EXPECT_EQ(scope.peer->calls().size(), 1);
}

TEST_F(LibraryExportTest, NoLibraryTakesChangesHere)
{
    NoPhotoLibrary none(QStringLiteral("test"));
    PhotoLibrary::setCurrent(&none);
    Image *a = photosPhoto("A.jpg", "A/L0/001");
    Image *b = photosPhoto("B.jpg", "B/L0/001");
    // Two of the three photos belong to the library, so the message below speaks of 2 photos and
    // the file photo is not counted.
    auto *page = worker({a, filePhoto("f.jpg"), b}, {"coordinates", "label"});
    // The photo application does not run: nothing may be sent to it.
    AutomationPeerScope scope;
    scope.peer->running = false;
    SheetRun run;
    begin(run, project, page);
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    saveScreenshot(run.sheet->window(), QStringLiteral("library-export-worker"));
    // One error, and the sheet ends from the launch step: no launch, no notifying step after it.
    EXPECT_EQ(messages(finish(run)), QStringList{"Failed to notify for 2 photos / No photo library on this system accepts changes from Zemlograf"});
    EXPECT_TRUE(scope.peer->events().isEmpty());
    EXPECT_TRUE(scope.peer->calls().isEmpty());
    EXPECT_EQ(run.code, 1);
    EXPECT_FALSE(ImageLibraryTasks::isSuspended());
    EXPECT_TRUE(alerts.isEmpty());

    // Stopped before the launch step: the library work is resumed all the same.
    auto *stopped = worker({a}, {"coordinates"});
    SheetRun stop;
    begin(stop, project, stopped);
    // Stopping only after the suspension is seen makes the last check meaningful: the work was
    // really held and has to be released by the stop.
    ASSERT_TRUE(waitFor([&] { return ImageLibraryTasks::isSuspended(); }));
    stopped->stop();
    ASSERT_TRUE(waitFor([&] { return stop.calls > 0; }));
    // Stop ends the sheet with 0. The run above ended with 1 although nothing was written, so the
    // code does not tell whether photos failed; the error list does.
    EXPECT_EQ(stop.code, 0);
    EXPECT_FALSE(ImageLibraryTasks::isSuspended());
}

TEST_F(LibraryExportTest, ProjectOfAnotherLibraryGetsTheAlert)
{
    // The open library and the one stored in the project differ in path. Asset A does exist in the
    // open library, so the empty list of changes at the end comes from this mismatch and not from
    // a missing photo.
    library.path = QStringLiteral("/home/u/Pictures/Open");
    MetaAttribute::setAttributeData("/home/u/Pictures/Other", QStringLiteral("photosLibraryPath"), project.model.context.get());
    auto *page = worker({photosPhoto("A.jpg", "A/L0/001")}, {"keywords"});
    SheetRun run;
    begin(run, project, page);
    finish(run);
    EXPECT_EQ(run.code, 1);
    ASSERT_EQ(alerts.size(), 1);
    // Only the beginning is compared, up to the path of the project's library; the wording after
    // it is left open.
    EXPECT_TRUE(alerts.first().startsWith("The photos do not belong to the current Photos library / "
                                          "Please use the Apple Photos application to open the library at /home/u/Pictures/Other."));
    EXPECT_TRUE(library.recordedChanges().isEmpty());
}

TEST_F(LibraryExportTest, SettingsPageListsLibraryPhotosAndPushesTheWorker)
{
    Camera *camera = Camera::cameraInContext(project.model.context.get());
    camera->setTimeZoneName(QStringLiteral("Europe/Vienna"));
    camera->setPhotoTimeZoneName(QStringLiteral("Europe/Vienna"));
    camera->setIsSetUpValue(true);
    Image *a = photosPhoto("A.jpg", "A/L0/001");
    Image *file = filePhoto("f.jpg");
    auto *page = new ZMLibraryExportSheetController;
    // The provider captures the local photos by reference, so they have to outlive the page's use
    // of it. It returns the same two photos whatever its argument is.
    page->setImagesProvider([&](bool) { return QList<Image *>{a, file}; });
    SheetRun run;
    begin(run, project, page);
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    EXPECT_EQ(page->images(), QList<Image *>{a});
    EXPECT_EQ(page->headerMessage(), "Notify Photos library for 1 photo");
    QStringList keys;
    for (const auto &row : page->propertyRows())
        keys << row.key + "=" + row.name;
    EXPECT_EQ(keys, (QStringList{"coordinates=Coordinates", "timestamp=Date and Time", "timeZone=Time Zone", "label=Title",
                                 "longLabel=Description", "keywords=Keywords"}));
    EXPECT_FALSE(page->enableTimeZoneMenu()); // "timestamp" off by default
    page->setPropertyEnabled("timestamp", true);
    // The zone menu follows the "timestamp" row: off with it above, on as soon as the row is
    // enabled.
    EXPECT_TRUE(page->enableTimeZoneMenu());
    ASSERT_TRUE(page->timeZonePopUpButton());
    EXPECT_TRUE(page->timeZonePopUpButton()->isEnabled());
    // Each zone once, though the camera's two zones are the same.
    QStringList names;
    for (const VKTimeZone &zone : page->timeZones())
        names << zone.name();
    EXPECT_EQ(names.count("Europe/Vienna"), 1);
    page->setLibraryTimeZone(vk_timeZoneWithName(QStringLiteral("Europe/Vienna")));
    saveScreenshot(run.sheet->window(), QStringLiteral("library-export-settings"));
    page->setPropertyEnabled("longLabel", false);
    // The stored settings are read directly after this call, before finish() waits for the worker,
    // so OK has to store them before it returns.
    page->okSheet();
    // The camera's own zone is not stored; the rows follow the factory order.
    EXPECT_TRUE(camera->libraryTimeZoneName().isEmpty());
    QStringList stored;
    for (const QVariant &row : UserDefaults::standard()->arrayForKey("lbeProperties7"))
        stored << row.toMap().value("key").toString() + "=" + (row.toMap().value("enabled").toBool() ? "1" : "0");
    // The page lists six rows but stores five: "timeZone" is shown and not saved. The order of the
    // array counts in this comparison too.
    EXPECT_EQ(stored, (QStringList{"coordinates=1", "timestamp=1", "label=1", "longLabel=0", "keywords=1"}));
    const QVariant archived = KeyedArchive::unarchive(MetaAttribute::attributeDataForKey("lbeEnabledProperties", project.model.context.get()));
    // The type is checked first, since QVariant hands out a default value for a wrong type and the
    // size below would then mislead.
    ASSERT_EQ(archived.typeId(), qMetaTypeId<KeyedArchiveSet>());
    // Four of the five stored rows are on: coordinates, timestamp, label and keywords. "longLabel"
    // was switched off above and is missing from the set.
    EXPECT_EQ(archived.value<KeyedArchiveSet>().values.size(), 4);
    finish(run);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(library.recordedChanges().size(), 1);
    // The defaults outlive this test, so the rows are removed and later tests start from the
    // factory state.
    UserDefaults::standard()->removeObjectForKey("lbeProperties7");
}

TEST_F(LibraryExportTest, SettingsPageWithOnlyFilePhotosEndsWithoutWriting)
{
    // This constructor presets the photos, keys and zone, with no images provider. The page then
    // names its photo choice "Previously Selected Photos" and enables the rows by the given keys.
    auto *page = new ZMLibraryExportSheetController(QList<Image *>{filePhoto("f.jpg")}, QSet<QString>{"keywords"},
                                                    vk_timeZoneWithName(QStringLiteral("Asia/Tokyo")));
    SheetRun run;
    begin(run, project, page);
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    EXPECT_TRUE(page->images().isEmpty());
    EXPECT_EQ(page->itemFilterPopUpButtonTitle(), "Previously Selected Photos");
    EXPECT_EQ(page->libraryTimeZone().name(), "Asia/Tokyo");
    for (const auto &row : page->properties()) {
        // Each other row must be on exactly when its key was passed in, here "keywords" alone. The
        // coordinates row is left out of this check.
        if (row.key != "coordinates") {
            EXPECT_EQ(row.enabled, row.key == "keywords") << qPrintable(row.key);
        }
    }
    page->okSheet();
    ASSERT_TRUE(waitFor([&] { return run.calls > 0; }));
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(library.recordedChanges().isEmpty());
}

} // namespace

// OK with no library photo dismisses the sheet and leaves the project as it was (it used to store
// the enabled rows and the zone in the project, which then counted as edited).
TEST_F(LibraryExportTest, OkWithNoPhotoLeavesTheProjectAsItWas)
{
    Camera *camera = Camera::cameraInContext(project.model.context.get());
    camera->setPhotoTimeZoneName(QStringLiteral("Europe/Vienna"));
    Image *file = filePhoto("f.jpg");
    auto *page = new ZMLibraryExportSheetController;
    page->setImagesProvider([&](bool) { return QList<Image *>{file}; });
    SheetRun run;
    begin(run, project, page);
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    EXPECT_TRUE(page->images().isEmpty());
    // Tokyo differs from the camera's Vienna, so if OK stored the zone, the camera's library zone
    // name would not stay empty.
    page->setLibraryTimeZone(vk_timeZoneWithName(QStringLiteral("Asia/Tokyo")));
    // A real click on the button, in place of a call of okSheet(), also covers its connection and
    // that it is enabled with no photo listed, because a disabled button ignores the click.
    auto *ok = page->findChild<QPushButton *>(QStringLiteral("okButton"));
    ASSERT_TRUE(ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    finish(run);
    EXPECT_EQ(run.code, 1);
    // Both places that OK can write to are looked at: the enabled rows in the project's attributes
    // and, below, the zone name on the camera.
    EXPECT_TRUE(MetaAttribute::attributeDataForKey(QStringLiteral("lbeEnabledProperties"), project.model.context.get()).isEmpty());
    EXPECT_TRUE(camera->libraryTimeZoneName().isEmpty());
}
