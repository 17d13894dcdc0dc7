// Loading photos into a project that holds a track log, in the project window with every feature
// installed and the program's factory settings (automatic geocoding on).
//
// Before, a photo created without a position has `automatic` unset, and the matching after the
// import skipped it: none of a day's photos was matched, and the set-up sheet's OK after the
// first track import matched none either. An import that created no photo (a text file named
// notes.jpg) handed its empty list on, and the matching read it as every photo of the project.
#include "ImportTestSupport.h"

#include "app/ZMDocumentController.h"
#include "app/ZMFeatureWiring.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMMasterViewController.h"
#include "geotag/ZMMatchingRules.h"
#include "geotag/ZMTrackGeocodeSheetViewController.h"
#include "model/Camera.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/ZMCoordinatesPasteboard.h"
#include "model/ZMDocument.h"
#include "tests/model/ModelFixture.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMUserDefaults.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTimeZone>

using namespace zmimporttest;

namespace {

const QStringList kLatLon{QStringLiteral("latitude"), QStringLiteral("longitude")};

// A log from `begin`, one point every ten minutes for `hours`, heading north-east.
TrackLog *trackFrom(ManagedObjectContext *context, const QDateTime &begin, int hours, double latitude)
{
    QVariantList points;
    for (int i = 0; i <= hours * 6; ++i)
        points << QVariantMap{{QStringLiteral("timestamp"), begin.addSecs(600 * i)},
                              {QStringLiteral("latitude"), latitude + 0.01 * i},
                              {QStringLiteral("longitude"), 8.0 + 0.02 * i}};
    const QDateTime end = begin.addSecs(3600 * hours);
    const QVariantMap segment{{"beginDate", begin}, {"endDate", end}, {"points", points}};
    return TrackLog::trackLogFromProperties({{"beginDate", begin}, {"endDate", end}, {"segments", QVariantList{segment}}},
                                            context);
}

class ImportMatchingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZMUserDefaults::initialize();
        ZMFeatureWiring::install();
        ZMNavigationSheetController::setAnimatesPushes(false);
        document = controller.openUntitledDocumentAndDisplay(false);
        ASSERT_TRUE(document);
        window = ZMDocumentController::windowOf(document);
        window->resize(1100, 720);
        window->show();
        // The camera's zone is known (GMT), so no camera set-up page comes between.
        Camera *camera = Camera::cameraInContext(context());
        camera->setTimeZoneName(QStringLiteral("GMT"));
        camera->setClockErrorValue(0);
        camera->setIsSetUpValue(true);
    }
    void TearDown() override
    {
        ZMNavigationSheetController::setAnimatesPushes(true);
        zmsheettest::settle(50);
    }

    ManagedObjectContext *context() const { return document->managedObjectContext(); }

    // Loads `paths` as a user drops them on the photo list; `during` sees each sheet page shown.
    // The error lists are acknowledged, their messages kept.
    void load(const QStringList &paths, const std::function<void(ZMSheetViewController *)> &during = {})
    {
        ZMMainWindowController *windowController = ZMDocumentController::windowControllerOf(document);
        windowController->mainViewController()->masterViewController()->loadImagesFromPaths(paths);
        ASSERT_TRUE(waitFor([&] { return ZMProjectWindow::attachedSheet(window) != nullptr; }));
        QSet<ZMSheetViewController *> seen;
        // A follow-up sheet begins a moment after the sheet before it ended.
        const auto noSheetFor = [&](int ms) {
            QElapsedTimer quiet;
            quiet.start();
            while (quiet.elapsed() < ms) {
                if (ZMProjectWindow::attachedSheet(window) != nullptr)
                    return false;
                zmsheettest::settle(20);
            }
            return true;
        };
        ASSERT_TRUE(waitFor([&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (!w->isVisible())
                    continue;
                ZMSheetController *sheet = ZMSheetController::controllerForWindow(w);
                if (auto *errors = qobject_cast<ZMSheetErrorsController *>(sheet)) {
                    for (const ZMSheetError &error : errors->sheetErrors())
                        messages << error.message();
                    errors->dismissSheetWithReturnCode(1);
                } else if (auto *navigation = qobject_cast<ZMNavigationSheetController *>(sheet)) {
                    ZMSheetViewController *page = navigation->topSheetViewController();
                    if (during && page && !seen.contains(page)) {
                        seen.insert(page);
                        during(page);
                    }
                }
            }
            return ZMProjectWindow::attachedSheet(window) == nullptr && noSheetFor(500);
        }, 60000));
        zmsheettest::settle(100);
    }

    Image *photoNamed(const QString &name) const
    {
        for (Image *image : context()->fetch<Image>(FetchRequest(Image::entityName())))
            if (image->name() == name)
                return image;
        return nullptr;
    }

    // What the project's logs give for the photo's time.
    std::optional<QVariantMap> matchOf(const Image *image) const
    {
        Error error;
        return ZMMatchingRules::trackLocationValuesWithKeys(kLatLon, image->timestamp(), context(), &error);
    }

    // The factory settings of matching: the user's own choices removed.
    DefaultsScope defaults{clearedDefaults({"gcProperties7", "gcSelectedImagesOnly", "trackLogGeocoding",
                                            "waypointGeocoding", "automaticGeocoding", "extensionLimitSeconds",
                                            "mergingLimitSeconds", "matchingLimitSeconds", "magneticLimitSeconds",
                                            "magneticLimitRatio"})};
    HomeScope home;
    ZMDocumentController controller;
    ZMDocument *document = nullptr;
    QWidget *window = nullptr;
    QStringList messages;
};

} // namespace

// Canon.jpg (taken 2003-12-04 06:46:52, no position) during a log is matched; GPS.jpg keeps the
// position its file gives, although a log covers its day. Matching set up before the photos
// arrive (as the set-up sheet's OK after the first track import leaves it), and not set up (the
// set-up sheet follows the import, and its OK matches them).
TEST_F(ImportMatchingTest, PhotosLoadedDuringALogAreMatchedWithTheFactorySettings)
{
    for (const bool setUpBefore : {true, false}) {
        SCOPED_TRACE(setUpBefore ? "matching set up before" : "matching set up after the import");
        if (!setUpBefore) {
            // A project of its own.
            document = controller.openUntitledDocumentAndDisplay(false);
            ASSERT_TRUE(document);
            window = ZMDocumentController::windowOf(document);
            window->show();
            Camera *camera = Camera::cameraInContext(context());
            camera->setTimeZoneName(QStringLiteral("GMT"));
            camera->setIsSetUpValue(true);
        }
        Configuration *configuration = Configuration::configurationInContext(context());
        ASSERT_TRUE(configuration->automaticGeocodingValue()) << "the factory setting";
        configuration->setIsSetUpValue(setUpBefore);
        trackFrom(context(), QDateTime(QDate(2003, 12, 4), QTime(5, 0), QTimeZone::utc()), 4, 47.0);
        trackFrom(context(), QDateTime(QDate(2002, 7, 13), QTime(0, 0), QTimeZone::utc()), 24, 30.0);
        const QString folder = QStringLiteral("Pictures/Day%1/").arg(int(setUpBefore));
        home.copySample(QStringLiteral("Canon.jpg"), folder + QStringLiteral("Canon.jpg"));
        home.copySample(QStringLiteral("GPS.jpg"), folder + QStringLiteral("GPS.jpg"));

        int settingsPages = 0;
        load({home.path(folder)}, [&](ZMSheetViewController *page) {
            if (auto *settings = qobject_cast<ZMTrackGeocodeSheetViewController *>(page)) {
                ++settingsPages;
                settings->okSheet();
            }
        });
        EXPECT_EQ(setUpBefore ? 0 : 1, settingsPages);

        Image *canon = photoNamed(QStringLiteral("Canon.jpg"));
        Image *gps = photoNamed(QStringLiteral("GPS.jpg"));
        ASSERT_TRUE(canon && gps);
        EXPECT_EQ(QDateTime(QDate(2003, 12, 4), QTime(6, 46, 52), QTimeZone::utc()), canon->timestamp());
        const std::optional<QVariantMap> match = matchOf(canon);
        ASSERT_TRUE(match);
        ASSERT_TRUE(canon->latitude().isValid());
        EXPECT_NEAR(match->value(kLatLon.at(0)).toDouble(), canon->latitude().toDouble(), 1e-9);
        EXPECT_NEAR(match->value(kLatLon.at(1)).toDouble(), canon->longitude().toDouble(), 1e-9);
        EXPECT_TRUE(canon->automaticValue());
        // The file's own position stays: 54 deg 59' 22.80" N.
        ASSERT_TRUE(matchOf(gps));
        EXPECT_NEAR(54.0 + 59.0 / 60 + 22.8 / 3600, gps->latitude().toDouble(), 1e-6);
        EXPECT_FALSE(gps->automaticValue());
    }
}

// A text file named notes.jpg loaded into a project whose photos were matched (to a log the user
// has since deleted) or cleared by the user: the import says it could not read the file and
// ends; every position stays as it was.
TEST_F(ImportMatchingTest, LoadingAFileThatIsNotAPhotoChangesNoPosition)
{
    Configuration *configuration = Configuration::configurationInContext(context());
    configuration->setIsSetUpValue(true);
    configuration->setAutomaticGeocodingValue(true);
    const QDateTime noon(QDate(2024, 6, 1), QTime(12, 0), QTimeZone::utc());
    TrackLog *deleted = trackFrom(context(), noon, 1, 47.0);
    trackFrom(context(), noon.addSecs(3 * 3600), 1, 20.0);
    auto photo = [&](const QString &name, const QDateTime &time) {
        auto *image = context()->insert<Image>();
        image->setName(name);
        image->setTimestamp(time);
        Error error;
        EXPECT_TRUE(ZMMatchingRules::geocodeImage(image, kLatLon, true, false, &error));
        return image;
    };
    Image *matched = photo(QStringLiteral("matched.jpg"), noon.addSecs(1500));
    Image *cleared = photo(QStringLiteral("cleared.jpg"), noon.addSecs(3 * 3600 + 1500));
    ZMCoordinatesPasteboard::clearCoordinates({cleared});
    context()->deleteObject(deleted);
    context()->processPendingChanges();
    const QVariant matchedLatitude = matched->latitude(), matchedLongitude = matched->longitude();
    ASSERT_TRUE(matchedLatitude.isValid());

    const QString notes = home.path(QStringLiteral("Notes/notes.jpg"));
    QDir().mkpath(QFileInfo(notes).absolutePath());
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Bring the spare battery.\n");
    file.close();

    for (const QString &path : {notes, QFileInfo(notes).absolutePath()}) {
        SCOPED_TRACE(path.toStdString());
        messages.clear();
        load({path});
        EXPECT_TRUE(messages.join(QLatin1Char('\n')).contains(QStringLiteral("notes.jpg")))
            << messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(2, context()->fetch<Image>(FetchRequest(Image::entityName())).size());
        EXPECT_EQ(matchedLatitude, matched->latitude());
        EXPECT_EQ(matchedLongitude, matched->longitude());
        EXPECT_FALSE(cleared->latitude().isValid() || cleared->longitude().isValid());
    }
}
