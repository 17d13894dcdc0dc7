// The Google Earth geocoding window: the query table, the network-link file and its port, the
// replies over real HTTP, geocoding the photos selected at the command, and the panel's picture.
#include "EarthTestSupport.h"
#include "TestSupport.h"
#include "tests/support/ZMSheetTestSupport.h"

#include "earth/ZMGeocodingWindowController.h"
#include "earth/ZMGoogleEarth.h"
#include "model/Image.h"
#include "platform/Error.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "ui/ZMAppServices.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace zmsheettest;

namespace {

class FakeGoogleEarth : public ZMGoogleEarth
{
public:
    QStringList opened;
    bool installed = true;
    bool running = false;
    bool isInstalled() const override { return installed; }
    // Reports success without opening anything, so the recorded paths are the whole effect and a
    // test can read the link file from them.
    bool openFile(const QString &path) override { opened << path; return true; }
    bool isRunning() const override { return running; }
};

class GeocodingWindowTest : public ::testing::Test
{
protected:
    ModelFixture model;
    // The raw pointer is kept after it is handed to setShared, so a test can switch installed and
    // running on the very object the controller asks.
    FakeGoogleEarth *earth = new FakeGoogleEarth;
    QList<Error> presented;

    void SetUp() override
    {
        ZMGoogleEarth::setShared(earth);
        // The lambda writes into this fixture, so TearDown must take it out again before the
        // fixture is gone.
        ZMAppServices::setErrorPresenter([this](const Error &error, QWidget *) { presented << error; });
    }
    void TearDown() override
    {
        ZMAppServices::setErrorPresenter({});
        ZMGoogleEarth::setShared(nullptr);
    }
    // Left-out coordinates are invalid QVariants, which makes an unplaced photo. That differs from
    // a photo at 0, 0, which has a position.
    Image *photo(const QString &name, QVariant latitude = {}, QVariant longitude = {})
    {
        Image *image = model.context->insert<Image>();
        image->setName(name);
        image->setLatitude(latitude);
        image->setLongitude(longitude);
        return image;
    }
    // Hands the URL to the controller directly, with a null second argument, so the parsing rules
    // can be tested without an HTTP request.
    static void query(ZMGeocodingWindowController &controller, const QString &query)
    {
        controller.processURL(QUrl("http://127.0.0.1:1/Zemlograf.kml?" + query), nullptr);
    }
};

} // namespace

TEST_F(GeocodingWindowTest, QueryTable)
{
    // LOOKATT is longitude, latitude, altitude and terrain flag; BBOX is west, south, east, north.
    // A box from 170 to -170 crosses the date line, so its east edge counts as 190 and the middle
    // is (170 + 190) / 2 = 180. Longitude 190 wraps to 190 - 360 = -170. A number that is not
    // finite or lies out of range makes the query unusable, and a LOOKATT of three values gives
    // way to the BBOX beside it.
    const struct
    {
        const char *query;
        bool centre;
        double longitude, latitude;
        // No value means the controller must hold no altitude at all, while 0.0 is a real altitude
        // that must arrive as valid.
        std::optional<double> altitude;
    } cases[] = {
        {"LOOKATT=6.5,46.25,372.5,1", true, 6.5, 46.25, 372.5},
        // Terrain off: the centre without altitude.
        {"LOOKATT=6.5,46.25,372.5,0", true, 6.5, 46.25, std::nullopt},
        {"BBOX=-10,40,10,50", true, 0, 45, std::nullopt},
        // Across ±180°: the middle is 180, not 0.
        {"BBOX=170,-10,-170,10", true, 180, 0, std::nullopt},
        {"BBOX=179,0,-179,2", true, 180, 1, std::nullopt},
        {"LOOKATT=190,10,0,1", true, -170, 10, 0.0},
        {"LOOKATT=nan,45,0,1", false, 0, 0, std::nullopt},
        {"LOOKATT=5,999,0,1", false, 0, 0, std::nullopt},
        {"BBOX=0,80,10,999", false, 0, 0, std::nullopt},
        {"LOOKATT=1e999,4,0,1", false, 0, 0, std::nullopt},
        {"BBOX=1,2,3", false, 0, 0, std::nullopt},
        {"LOOKATT=1,2,3&BBOX=-10,40,10,50", true, 0, 45, std::nullopt},
        {"nothing", false, 0, 0, std::nullopt},
    };
    for (const auto &c : cases) {
        ZMGeocodingWindowController controller(freePortRange(20));
        query(controller, QString::fromLatin1(c.query));
        EXPECT_EQ(controller.googleEarthReady(), c.centre) << c.query;
        // The coordinates in a row without a centre are mere fillers, so they are not compared.
        if (!c.centre) {
            EXPECT_FALSE(controller.latitude().isValid()) << c.query;
            continue;
        }
        EXPECT_DOUBLE_EQ(controller.longitude().toDouble(), c.longitude) << c.query;
        EXPECT_DOUBLE_EQ(controller.latitude().toDouble(), c.latitude) << c.query;
        EXPECT_EQ(controller.altitude().isValid(), c.altitude.has_value()) << c.query;
        if (c.altitude) {
            EXPECT_DOUBLE_EQ(controller.altitude().toDouble(), *c.altitude) << c.query;
        }
    }

    ZMGeocodingWindowController controller(freePortRange(20));
    // The third CAMERA value is the altitude, and 1500 comes out despite the "=" behind it. LOOKAT
    // gives range, tilt and direction, where 45.9 becomes the whole number 45.
    query(controller, "CAMERA=6.1,46.2,1500=&LOOKAT=2500.5,30.2,45.9");
    EXPECT_DOUBLE_EQ(controller.cameraAltitude(), 1500);
    EXPECT_DOUBLE_EQ(controller.range(), 2500.5);
    EXPECT_DOUBLE_EQ(controller.tilt(), 30.2);
    EXPECT_EQ(controller.viewingDirection(), 45);
    // A repeated key keeps its last value, a key without "=" gets "1", percent escapes are
    // decoded, and a pair is split at its first "=", so "d=e=f" gives "e=f".
    EXPECT_EQ(ZMGeocodingWindowController::queryParameters("a=1&b&c=x%20y&a=2&d=e=f"),
              (QMap<QString, QString>{{"a", "2"}, {"b", "1"}, {"c", "x y"}, {"d", "e=f"}}));
}

TEST_F(GeocodingWindowTest, VersionCheckIsMadeOnceAndOnlyForGoogleEarth)
{
    // The rows lie on both sides of 4.3. A missing client name still counts as Google Earth,
    // another name does not, and a version without a minor number or with a letter for the major
    // one gives false.
    const struct { const char *query; bool later; } cases[] = {
        {"clientVersion=4.2.205&clientName=Google+Earth", false},
        {"clientVersion=4.3.7284&clientName=Google+Earth", true},
        {"clientVersion=7.3.6&clientName=Google%20Earth%20Pro", true},
        {"clientVersion=7.3.6", true},
        {"clientVersion=7.3.6&clientName=Other", false},
        {"clientVersion=7", false},
        {"clientVersion=x.3", false},
    };
    for (const auto &c : cases) {
        ZMGeocodingWindowController controller(freePortRange(20));
        query(controller, QString::fromLatin1(c.query));
        // The optional tells "not checked yet" from "checked and too old": after one query it must
        // hold a value even when the version could not be read.
        ASSERT_TRUE(controller.isGoogleEarth43orLater().has_value()) << c.query;
        EXPECT_EQ(*controller.isGoogleEarth43orLater(), c.later) << c.query;
        // Never evaluated again.
        query(controller, c.later ? "clientVersion=1.0" : "clientVersion=9.9");
        // The second query carries the opposite verdict, 1.0 after a true and 9.9 after a false,
        // so a repeated evaluation would flip the result.
        EXPECT_EQ(*controller.isGoogleEarth43orLater(), c.later) << c.query;
    }
}

TEST_F(GeocodingWindowTest, LinkFileNamesTheBoundPortAndNoFreePortIsAnError)
{
    // The test occupies base to base + 19 in the end, the ports the controller may try. The 21st
    // stays unoccupied, so a controller that searched too far would listen there and fail the
    // check below.
    const quint16 base = freePortRange(21);
    QTcpServer holder;
    // With the first port taken the controller has to move on to base + 1, and the link file must
    // name that port and not the one it was given.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, base));
    {
        // This controller lives in its own scope because the loop further down binds base + 1
        // itself, which fails while the server here still holds it.
        ZMGeocodingWindowController controller(base);
        ArrayController photos("Image");
        photos.setManagedObjectContext(model.context.get());
        photos.fetch();
        Image *placed = photo("a", 46.5, 6.25);
        photos.fetch();
        photos.setSelectedObjects({placed});
        controller.setSelectedImagesArrayController(&photos);
        controller.flyToSelection();
        EXPECT_TRUE(presented.isEmpty());
        ASSERT_EQ(earth->opened.size(), 1);
        const QByteArray kml = zmtest::fileBytes(earth->opened.first());
        EXPECT_TRUE(kml.contains("\t\t\t<href>http://127.0.0.1:" + QByteArray::number(base + 1) + "/Zemlograf.kml</href>\n"));
        // KML puts longitude before latitude, the reverse of the photo() arguments, and the link
        // file writes both with six decimals.
        EXPECT_TRUE(kml.contains("<LookAt>\n\t<longitude>6.250000</longitude>\n\t<latitude>46.500000</latitude>\n"));
        EXPECT_TRUE(kml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://earth.google.com/kml/2.2\">\n<Folder>\n"));
        EXPECT_TRUE(kml.endsWith("</Folder>\n</kml>"));
        // The newline count, together with the exact start and end, pins the layout of the file,
        // which ends without a final newline.
        EXPECT_EQ(kml.count('\n'), 49);
        EXPECT_TRUE(QFile::exists(QFileInfo(earth->opened.first()).path() + "/images/crosshair.png"));
        earth->opened.clear();
    }
    // A QTcpServer can be neither copied nor moved, hence the pointers. They stay in the vector to
    // the end of the test, since a destroyed server would free its port.
    std::vector<std::unique_ptr<QTcpServer>> holders;
    for (int i = 1; i < 20; ++i) {
        holders.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(holders.back()->listen(QHostAddress::LocalHost, quint16(base + i)));
    }
    ZMGeocodingWindowController controller(base);
    EXPECT_FALSE(controller.server()->isListening());
    // Without a port there is no address to put into a link file, so the command must report one
    // error and open nothing.
    controller.flyToSelection();
    ASSERT_EQ(presented.size(), 1);
    EXPECT_EQ(presented[0].domain(), "Zemlograf-Geocoding");
    EXPECT_TRUE(presented[0].recoverySuggestion().contains(QString::number(base))) << presented[0].recoverySuggestion().toStdString();
    EXPECT_TRUE(earth->opened.isEmpty());

    // Google Earth missing: the alert, nothing opened.
    presented.clear();
    earth->installed = false;
    bool alerted = false;
    ZMGoogleEarth::setNotFoundAlertForTesting([&] { alerted = true; return false; });
    EXPECT_TRUE(ZMGoogleEarth::googleEarthBundleIdentifier(true).isEmpty());
    EXPECT_TRUE(alerted);

    // The panel opened without Google Earth goes with the alert (it stayed open, behind the
    // project window).
    {
        // A fresh range is needed, because the ports from base on are still held. The panel thus
        // has a working server and the missing program is the sole obstacle.
        ZMGeocodingWindowController panel(freePortRange(20));
        ArrayController photos("Image");
        photos.setManagedObjectContext(model.context.get());
        Image *placed = photo("b", 46.5, 6.25);
        photos.fetch();
        photos.setSelectedObjects({placed});
        panel.setSelectedImagesArrayController(&photos);
        // The check above left this true, so it is cleared to show that opening the panel raises
        // the alert by itself.
        alerted = false;
        panel.showWindow();
        EXPECT_TRUE(alerted);
        EXPECT_FALSE(panel.window()->isVisible());
    }
    // The handler refers to a local variable and must be gone before the test returns.
    ZMGoogleEarth::setNotFoundAlertForTesting({});
    EXPECT_TRUE(earth->opened.isEmpty());
}

TEST_F(GeocodingWindowTest, RepliesOverHTTPAndGeocodingThePhotosSelectedAtTheCommand)
{
    ZMGeocodingWindowController controller(freePortRange(20));
    ArrayController photos("Image");
    photos.setManagedObjectContext(model.context.get());
    Image *first = photo("first", 10.0, 20.0);
    first->setAltitude(5.0);
    Image *second = photo("second");
    Image *third = photo("third");
    photos.fetch();
    photos.setSelectedObjects({first, second});
    controller.setSelectedImagesArrayController(&photos);
    EXPECT_EQ(controller.headerMessage(), "Geocoding 2 photos");
    EXPECT_FALSE(controller.canGeocode());

    // An unusable query is answered with the selected photo's position and changes nothing.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, controller.server()->port());
    ASSERT_TRUE(client.waitForConnected(zmtest::kEventWaitMs));
    // Both requests go over one socket, so the server has to keep the connection open after its
    // first reply. A reply may come in pieces and is gathered up to the closing tag; after the
    // time limit whatever has arrived is returned.
    auto ask = [&](const QByteArray &query) {
        client.write("GET /Zemlograf.kml?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(controller.server()->port())
                     + "\r\n\r\n");
        QByteArray reply;
        waitFor([&] { reply += client.readAll(); return reply.contains("</kml>"); }, zmtest::kEventWaitMs);
        return reply;
    };
    QByteArray reply = ask("BBOX=garbage");
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\n")) << reply.toStdString();
    EXPECT_TRUE(reply.contains("Content-Type: application/vnd.google-earth.kml+xml"));
    // Longitude stands first, so the photo at latitude 10 and longitude 20 reads "20,10". The
    // other selected photo has no position to offer.
    EXPECT_TRUE(reply.contains("<coordinates>20.000000,10.000000</coordinates>"));
    EXPECT_FALSE(controller.googleEarthReady());

    // The terrain flag at the end is 0, so the 400 is dropped and the reply carries two
    // coordinates without an altitude.
    reply = ask("LOOKATT=8.5,47.25,400,0&clientVersion=7.3.6&clientName=Google+Earth+Pro");
    EXPECT_TRUE(reply.endsWith("<Placemark>\n<name>Zemlograf: Current location</name>\n<Point>\n"
                               "<coordinates>8.500000,47.250000</coordinates>\n</Point>\n</Placemark>\n</kml>"))
        << reply.toStdString();
    EXPECT_TRUE(controller.canGeocode());

    // Proceeding to the next photo: the photos selected at the command get the centre, and the
    // terrain flag 0 clears their altitude.
    DefaultsScope defaults({{"gegAutomaticallyProceedToNext", true}});
    // The selection changes to the third photo right after the command and before the values
    // arrive. Code that read the selection late would place the third photo, which is why it must
    // still have no latitude below.
    controller.geocodeSelection();
    photos.setSelectedObjects({third});
    EXPECT_TRUE(waitFor([&] { return second->longitude().isValid(); }));
    EXPECT_DOUBLE_EQ(first->latitude().toDouble(), 47.25);
    EXPECT_DOUBLE_EQ(second->longitude().toDouble(), 8.5);
    EXPECT_FALSE(first->altitude().isValid());
    EXPECT_FALSE(third->latitude().isValid());

    // The panel with the photo and the received centre.
    photos.setSelectedObjects({first});
    ZMGeocodingPanel *panel = controller.window();
    panel->show();
    settle(100);
    // Marked as the geocoding panel, which the application does not quit under.
    EXPECT_TRUE(panel->property(ZMAppServices::GeocodingPanelProperty).toBool());
    saveScreenshot(panel, QStringLiteral("google-earth-geocoding-panel"));

    // Google Earth quitting closes the shown panel only when no instance is left.
    earth->running = true;
    // The signal alone does not close the panel: the controller has to ask isRunning(), which here
    // still reports an instance.
    emit earth->terminated();
    EXPECT_TRUE(panel->isVisible());
    earth->running = false;
    emit earth->terminated();
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(GeocodingWindowTest, GeocodeShowsThePhotosNewPositionAndEnablesFlyTo)
{
    // Before, the photo's fields and Fly To stayed empty after Geocode until the next query.
    DefaultsScope defaults({{"gegAutomaticallyProceedToNext", false}, {"coordinateUnit", 0}});
    ZMGeocodingWindowController controller(freePortRange(20));
    ArrayController photos("Image");
    photos.setManagedObjectContext(model.context.get());
    Image *image = photo("unplaced");
    photos.fetch();
    photos.setSelectedObjects({image});
    controller.setSelectedImagesArrayController(&photos);
    ZMGeocodingPanel *panel = controller.window();
    panel->show();
    settle();
    // The query comes after the panel is shown, so the Google Earth fields are filled by an update
    // of a visible panel.
    query(controller, "LOOKATT=8.5,47.25,400,0");
    QPushButton *geocode = nullptr, *flyTo = nullptr;
    for (QPushButton *button : panel->findChildren<QPushButton *>()) {
        if (button->text() == "Geocode")
            geocode = button;
        else if (button->text() == "Fly To")
            flyTo = button;
    }
    ASSERT_TRUE(geocode && flyTo);
    // Photo and Google Earth latitude, then the longitudes and the altitudes, as made.
    const QList<QLineEdit *> fields = panel->findChildren<QLineEdit *>();
    ASSERT_GE(fields.size(), 2);
    QLineEdit *photoLatitude = fields[0];
    // Confirms that the second field is Google Earth's latitude, on which the comparison after the
    // click depends.
    ASSERT_TRUE(fields[1]->text().startsWith("47.25")) << fields[1]->text().toStdString();
    EXPECT_TRUE(photoLatitude->text().isEmpty());
    EXPECT_FALSE(flyTo->isEnabled());

    QTest::mouseClick(geocode, Qt::LeftButton);
    settle();
    ASSERT_DOUBLE_EQ(image->latitude().toDouble(), 47.25);
    // Comparing the two fields, and not a fixed text, leaves the test independent of how the
    // chosen coordinate unit is written.
    EXPECT_EQ(photoLatitude->text(), fields[1]->text());
    EXPECT_TRUE(flyTo->isEnabled());
    panel->hide();
}
