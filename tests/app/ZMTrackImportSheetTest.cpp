// Track logs into a project through the real import sheets on the application's project window:
// folder scans and the photos offered after them by the master pane, and the program's import
// commands enabled by the installed sheet. The sheets' other cases run on a stand-in window
// (tests/tracks).
#include "tests/support/ZMSheetTestSupport.h"

#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMMasterViewController.h"
#include "geotag/ZMImageGeocodingSheetViewController.h"
#include "model/Configuration.h"
#include "model/GPXFile.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "platform/OperationQueue.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "tracks/ZMGPXImportSheetViewController.h"
#include "tracks/ZMTrackConversionOperation.h"
#include "tracks/ZMTrackImportSheetViewController.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMSheetErrorsController.h"
#include "util/VKDataAdditions.h"
#include "util/ZMToolRunner.h"

#include "TestSupport.h"
#include "tests/tracks/NMEATestLogs.h"
#include "tests/tracks/TrackImportTestSupport.h"
#include "tests/tracks/TrackSampleFiles.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>

using namespace zmsheettest;
using namespace trackstest;
using namespace zmtrackimporttest;

namespace {

class TrackImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Error error;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        controller = std::make_unique<ZMMainWindowController>(&document);
        master = controller->mainViewController()->masterViewController();
        for (ArrayController *list : {controller->imagesArrayController(), controller->tracksArrayController(),
                                      controller->wayPointsArrayController()})
            if (!list->managedObjectContext())
                list->setManagedObjectContext(document.managedObjectContext());
        ZMTrackImportSheetViewController::installAsTrackImportSheet();
        ZMNavigationSheetController::setAnimatesPushes(false);
        controller->showWindow();
        settle(20);
    }
    void TearDown() override { endImportSheets(); }

    ManagedObjectContext *context() const { return document.managedObjectContext(); }

    // Imports through the master pane (as the toolbar item, the panel and drops do) and waits for
    // the whole chain to end (finishImport). `during` runs once the sheet is up.
    ImportResult import(const QStringList &paths, const std::function<void(ZMNavigationSheetController *)> &during = {})
    {
        const QList<GPXFile *> before = allFiles();
        master->loadTrackLogsFromPaths(paths);
        // The import's sheet (a camera set-up sheet may be up beside it).
        QPointer<ZMNavigationSheetController> sheet;
        for (QDialog *dialog : controller->window()->findChildren<QDialog *>(Qt::FindDirectChildrenOnly))
            if (auto *candidate = qobject_cast<ZMNavigationSheetController *>(ZMSheetController::controllerForWindow(dialog)))
                if (dialog->isVisible() && qobject_cast<ZMTrackImportSheetViewController *>(candidate->topSheetViewController()))
                    sheet = candidate;
        return finishImport(sheet, context(), before, during);
    }

    QList<GPXFile *> allFiles() { return gpxFiles(context()); }
    template <class T> int count() { return int(context()->fetch<T>(FetchRequest(T::entityName())).size()); }

    DefaultsScope defaults{{{"folderScanDepth", 5}, {"gpxiiWarnForTrackLogWithoutTimestamps", true}, {"gpxParserAssumeUTC", true}}};
    ZMDocument document;
    std::unique_ptr<ZMMainWindowController> controller;
    ZMMasterViewController *master = nullptr;
    QTemporaryDir dir;
};

} // namespace

TEST_F(TrackImportTest, FoldersAreScannedToTheSetDepthAndPhotosAreNoted)
{
    // top/a.gpx, top/b.nmea, top/c.jpg, top/sub/deeper/d.gpx
    const QByteArray gpx = readAll(sample(QStringLiteral("gpx_subsecond-sample.gpx")));
    writeFile(dir.filePath(QStringLiteral("top/a.gpx")), gpx);
    writeFile(dir.filePath(QStringLiteral("top/b.nmea")), readAll(sample(QStringLiteral("nmeadatetime.nmea"))));
    writeFile(dir.filePath(QStringLiteral("top/c.jpg")), readAll(zmtest::testDataPath(QStringLiteral("photos/Canon.jpg"))));
    writeFile(dir.filePath(QStringLiteral("top/sub/deeper/d.gpx")), gpx);
    {
        DefaultsScope depth{{{"folderScanDepth", 1}}};
        const ImportResult result = import({dir.filePath(QStringLiteral("top"))});
        EXPECT_TRUE(result.offeredPhotos);
        ASSERT_EQ(result.errors.size(), 1);
        EXPECT_EQ(result.errors[0].message(), QStringLiteral("Zemlograf scanned folders 1 levels deep"));
        EXPECT_EQ(result.errors[0].detail(), QStringLiteral("Track logs nested in folders further down were not loaded"));
        QStringList names;
        for (GPXFile *file : result.files)
            names << file->fileName();
        names.sort();
        EXPECT_EQ(names, (QStringList{QStringLiteral("a.gpx"), QStringLiteral("b.gpx")}));
    }
    {
        // Deep enough: everything, and no warning.
        DefaultsScope depth{{{"folderScanDepth", 3}}};
        const ImportResult result = import({dir.filePath(QStringLiteral("top"))});
        EXPECT_TRUE(result.errors.isEmpty());
        EXPECT_EQ(result.files.size(), 3);
    }
    // The limit reached by files only (no folder left unlisted), or no limit: no warning.
    for (int limit : {1, -1}) {
        QTemporaryDir flat;
        writeFile(flat.filePath(QStringLiteral("x.gpx")), gpx);
        DefaultsScope depth{{{"folderScanDepth", limit}}};
        const ImportResult result = import({flat.path()});
        EXPECT_TRUE(result.errors.isEmpty()) << limit;
        EXPECT_EQ(result.files.size(), 1);
    }
    EXPECT_EQ(ZMTrackImportSheetViewController::levelLeftUnscanned({dir.filePath(QStringLiteral("top"))}, 1, 1), 1);
    EXPECT_EQ(ZMTrackImportSheetViewController::levelLeftUnscanned({dir.filePath(QStringLiteral("top"))}, 3, 3), -1);
    EXPECT_EQ(ZMTrackImportSheetViewController::levelLeftUnscanned({dir.filePath(QStringLiteral("top"))}, -1, 3), -1);
}

TEST_F(TrackImportTest, TheProgramsImportActionsAreEnabledByTheInstalledSheet)
{
    QAction item;
    item.setProperty("action", QByteArray("trackImportAction"));
    EXPECT_TRUE(master->validateUserInterfaceItem(&item));
    ZMImportSheetFactory::setTrackImportSheetMaker({});
    EXPECT_FALSE(master->validateUserInterfaceItem(&item));
}

// A log that writes each second's RMC before its GGA (a u-blox receiver's order), dropped on the
// window: a photo of each second is placed where ExifTool's geotagging places it, at the fix of its
// own second (between the fixes around a void stretch), not a second back along the way.
TEST_F(TrackImportTest, PhotosMatchTheFixOfTheirOwnSecondInALogWrittenRMCFirst)
{
    // The factory's matching limits (a photo at a log's first or last point is matched through the
    // extension limit).
    Error error;
    Configuration *configuration = Configuration::configurationInContext(context(), &error);
    ASSERT_TRUE(configuration) << error.description().toStdString();
    configuration->setExtensionLimitSecondsValue(300);
    configuration->setMergingLimitSecondsValue(1800);
    configuration->setMatchingLimitSecondsValue(0);
    configuration->setMagneticLimitSecondsValue(1800);
    configuration->setMagneticLimitRatioValue(0);
    int compared = 0;
    for (const nmeatest::Log &log : nmeatest::logs()) {
        if (!QByteArray(log.name).contains("RMC then GGA"))
            continue;
        SCOPED_TRACE(log.name);
        const QString path = writeFile(dir.filePath(QString::fromLatin1(log.name) + QStringLiteral(".nmea")),
                                       nmeatest::nmeaLog(log));
        const ImportResult result = import({path});
        ASSERT_TRUE(result.errors.isEmpty()) << result.errors.value(0).detail().toStdString();
        ASSERT_EQ(result.files.size(), 1);
        // The matcher reads the segments the project's store holds.
        ASSERT_TRUE(context()->save(&error)) << error.description().toStdString();
        for (int i = 0; i < log.seconds(); ++i) {
            SCOPED_TRACE(i);
            const std::optional<QVariantMap> match = ZMImageGeocodingSheetViewController::trackLocationValuesWithKeys(
                {QStringLiteral("latitude"), QStringLiteral("longitude")}, log.at(i), context(), &error);
            ASSERT_TRUE(match.has_value()) << error.description().toStdString();
            EXPECT_NEAR(match->value(QStringLiteral("latitude")).toDouble(), log.exiftool->at(i).latitude, 1e-7);
            EXPECT_NEAR(match->value(QStringLiteral("longitude")).toDouble(), log.exiftool->at(i).longitude, 1e-7);
        }
        // The next log is matched alone.
        for (GPXFile *file : result.files) {
            for (TrackLog *track : file->trackLogs())
                context()->deleteObject(track);
            context()->deleteObject(file);
        }
        ++compared;
    }
    EXPECT_EQ(compared, 5);
}
