// A picture of a project window with a few photos and a track log, drawn on the offscreen
// platform and saved as <build>/screenshots/main-window.png for people to look at.
#include "TestSupport.h"

#include "model/GPXFile.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "platform/store/ManagedObjectContext.h"
#include "shell/ZMDocumentController.h"
#include "shell/ZMMainWindowController.h"
#include "tracks/ZMGPXParser.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QTableView>
#include <QTest>
#include <QTimeZone>
#include <QUrl>
#include <QWidget>

namespace {
// Imports a GPX file the way the track import does: one GPX record holding the track logs and
// waypoints it contained.
void importGPX(const QString &path, ManagedObjectContext *context)
{
    ZMGPXParser parser(QUrl::fromLocalFile(path));
    ASSERT_TRUE(parser.parseGPXFile());
    GPXFile *file = GPXFile::insertInManagedObjectContext(context);
    file->setFileName(QFileInfo(path).fileName());
    int n = 0;
    for (const QVariant &t : parser.trackProperties()) {
        QVariantMap properties = t.toMap();
        if (!properties.contains("name"))
            properties.insert("name", QStringLiteral("%1 #%2").arg(QFileInfo(path).completeBaseName()).arg(++n));
        properties.insert("valueKeys", QVariant::fromValue(parser.trackValueKeys()));
        file->addTrackLogsObject(TrackLog::trackLogFromProperties(properties, context));
    }
    for (const QVariant &w : parser.waypointProperties())
        if (WayPoint *wayPoint = WayPoint::wayPointFromProperties(w.toMap(), context))
            file->addWayPointsObject(wayPoint);
}
} // namespace

TEST(ZMMainWindowScreenshotTest, ProjectWindowWithPhotosAndATrack)
{
    ZMMainWindowController::installAsDocumentWindowFactory();
    ZMDocumentController controller;
    ZMDocument *document = controller.openUntitledDocumentAndDisplay(false);
    ASSERT_TRUE(document);
    ManagedObjectContext *context = document->managedObjectContext();

    const struct
    {
        const char *name;
        int minute;
        double latitude, longitude;
    } photos[] = {{"IMG_0412.JPG", 2, 46.5581, 7.9007},  {"IMG_0413.JPG", 9, 46.5612, 7.9088},
                  {"IMG_0415.JPG", 17, 46.5655, 7.9151}, {"IMG_0418.JPG", 31, 0, 0},
                  {"IMG_0420.JPG", 44, 46.5734, 7.9310}};
    for (const auto &p : photos) {
        Image *image = Image::insertInManagedObjectContext(context);
        image->setName(QString::fromLatin1(p.name));
        image->setTimestamp(QDateTime(QDate(2023, 7, 14), QTime(9, p.minute, 12), QTimeZone::utc()));
        if (p.latitude != 0) {
            image->setLatitude(p.latitude);
            image->setLongitude(p.longitude);
        }
    }
    importGPX(zmtest::testDataPath("tracks/gpx_garmin_extensions.gpx"), context);
    context->processPendingChanges();

    QWidget *window = ZMDocumentController::windowOf(document);
    ASSERT_TRUE(window);
    window->resize(1100, 720);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::qWait(300);

    // The list side shows the photos: its pane was built when the window was (the splits once
    // held the master pane without ever building its view).
    QTableView *shown = nullptr;
    for (QTableView *table : window->findChildren<QTableView *>(QStringLiteral("listTable")))
        if (table->isVisible())
            shown = table;
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->model()->rowCount(), 5);

    const QImage picture = window->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    const QString folder = QStringLiteral(ZM_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/main-window.png");
    QFile::remove(path);
    ASSERT_TRUE(picture.save(path));

    const QImage saved(path);
    ASSERT_FALSE(saved.isNull());
    EXPECT_GE(saved.width(), 1000);
    EXPECT_GE(saved.height(), 600);
    // Not blank: the window draws more than a handful of colours.
    QSet<QRgb> colours;
    for (int y = 0; y < saved.height(); y += 4)
        for (int x = 0; x < saved.width(); x += 4)
            colours.insert(saved.pixel(x, y));
    EXPECT_GT(colours.size(), 8);
}
