// The reload sheet: values read again from the files, cleared where the file has none, left alone
// where the file could not be read fully; then the timestamps, never geocoding.
#include "ImportTestSupport.h"

#include "imaging/ZMExifToolPool.h"
#include "import/ZMImageImportSheetViewController.h"
#include "import/ZMImageReloadSheetViewController.h"
#include "model/Configuration.h"
#include "model/TrackLog.h"
#include "model/WayPoint.h"
#include "ui/ZMGeotagSheetFactory.h"

#include <QTimeZone>

using namespace zmimporttest;
using zmsheettest::Project;

namespace {

class ReloadSheetTest : public ::testing::Test
{
protected:
    // A photo of the file, as the import makes it.
    Image *importFile(const QString &path)
    {
        const std::optional<QVariantMap> properties = ZMImageImportSheetViewController::loadPropertiesFromFile(
            ZMImageImportSheetViewController::propertiesWithPath(path));
        EXPECT_TRUE(properties);
        Image *image = project.model.context->insert<Image>();
        image->loadImageProperties(properties.value_or(QVariantMap()));
        return image;
    }

    QStringList reload(const QList<Image *> &images)
    {
        auto *page = new ZMImageReloadSheetViewController;
        page->setSelectedImages(images);
        SheetRun run;
        run.begin(project, page);
        EXPECT_TRUE(run.finish());
        EXPECT_EQ(run.returnCode, 1);
        return run.messages;
    }

    HomeScope home;
    Project project;
};

} // namespace

TEST_F(ReloadSheetTest, FileValuesReplaceTheProjectsAndUndoBringsThemBack)
{
    Image *plain = importFile(home.copySample(QStringLiteral("Canon.jpg"), QStringLiteral("in/Canon.jpg")));
    Image *tagged = importFile(home.copySample(QStringLiteral("GPS.jpg"), QStringLiteral("in/GPS.jpg")));
    auto *point = project.model.context->insert<WayPoint>();
    point->setLatitude(47.5);
    point->setLongitude(8.25);
    plain->setWayPoint(point);
    plain->setLabel(QStringLiteral("Set in the project"));
    plain->setKeywordStrings({QStringLiteral("project")});
    tagged->setKeywordStrings({QStringLiteral("other")});
    tagged->setLatitude(10.0);
    ASSERT_TRUE(plain->coordinatesNeedExport().toBool());
    ASSERT_TRUE(plain->isGeocoded());

    // Automatic geocoding with a usable log: still no geocoding after a reload.
    Configuration *configuration = Configuration::configurationInContext(project.model.context.get());
    configuration->setIsSetUpValue(true);
    configuration->setAutomaticGeocodingValue(true);
    configuration->setTrackLogGeocodingValue(true);
    project.model.context->insert<TrackLog>()->setBeginDate(QDateTime(QDate(2003, 1, 1), QTime(0, 0), QTimeZone::utc()));
    int geocodingPages = 0;
    ZMGeotagSheetFactory::setImageGeocodingSheetMaker([&geocodingPages] { ++geocodingPages; return nullptr; });

    // The reload is an undo step of its own.
    project.undo.closeEventGroup();
    EXPECT_EQ(reload({plain, tagged}), QStringList());
    ZMGeotagSheetFactory::setImageGeocodingSheetMaker({});
    EXPECT_EQ(geocodingPages, 0);
    // The file holds no position, label or keywords: all cleared, the waypoint link dropped.
    EXPECT_FALSE(plain->latitude().isValid());
    EXPECT_FALSE(plain->longitude().isValid());
    EXPECT_FALSE(plain->wayPoint());
    EXPECT_TRUE(plain->label().isNull());
    EXPECT_TRUE(plain->keywordStrings().isEmpty());
    EXPECT_TRUE(plain->timestamp().isValid());
    EXPECT_EQ(tagged->keywordStrings(), QStringList{QStringLiteral("Communications")});
    EXPECT_NEAR(tagged->latitude().toDouble(), 54.9896666666667, 1e-7);

    project.undo.undo();
    EXPECT_EQ(plain->latitude().toDouble(), 47.5);
    EXPECT_EQ(plain->wayPoint(), point);
    EXPECT_TRUE(plain->coordinatesNeedExport().toBool());
    EXPECT_EQ(plain->keywordStrings(), QStringList{QStringLiteral("project")});
    EXPECT_EQ(plain->label(), QStringLiteral("Set in the project"));
    EXPECT_EQ(tagged->keywordStrings(), QStringList{QStringLiteral("other")});
}

TEST_F(ReloadSheetTest, UnreadableOrPartlyReadFilesLeaveThePhotoAlone)
{
    const QString moved = home.copySample(QStringLiteral("GPS.jpg"), QStringLiteral("in/moved.jpg"));
    Image *gone = importFile(moved);
    Image *withSidecar = importFile(home.copySample(QStringLiteral("XMP.jpg"), QStringLiteral("in/XMP.jpg")));
    home.copySample(QStringLiteral("XMP.xmp"), QStringLiteral("in/XMP.xmp"));
    QFile::remove(moved);
    gone->setLabel(QStringLiteral("kept"));
    const QStringList keywords = withSidecar->keywordStrings();

    // No ExifTool: only the image reader answers, which knows neither sidecars nor XMP keywords.
    {
        NoExifToolScope noExifTool;
        QStringList messages = reload({gone, withSidecar});
        messages.sort();
        EXPECT_EQ(messages, QStringList({QStringLiteral("Could not read metadata for XMP.jpg|"),
                                         QStringLiteral("Could not read metadata for moved.jpg|File does not exist: moved.jpg")}));
    }
    EXPECT_EQ(gone->label(), QStringLiteral("kept"));
    EXPECT_TRUE(gone->isGeocoded());
    EXPECT_FALSE(gone->timestamp().isValid());
    EXPECT_FALSE(keywords.isEmpty());
    EXPECT_EQ(withSidecar->keywordStrings(), keywords);

    // An empty selection goes on to the timestamps and ends.
    EXPECT_EQ(reload({}), QStringList());
}
