// The city database downloader against a fake update server speaking TLS with a throw-away
// certificate that only the test trusts: the version check and its replies, the offers, and the
// installation of a zipped database, with every kind of bad archive leaving the installed files
// byte for byte as they were and sending no notification.
#include "ReverseGeocodingTestSupport.h"

#include "tests/reversegeocode/GeoNamesFixture.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestSigning.h"

#include "places/ZMGeoNamesCitiesDownloader.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "reversegeocode/VKRGGeoNamesCitiesService.h"
#include "reversegeocode/VKRGServiceFactory.h"
#include "ui/ZMAppServices.h"

#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <zlib.h>

using namespace geotagtest;
using namespace rgsheettest;
using Downloader = ZMGeoNamesCitiesDownloader;

namespace {

// A zip archive written entry by entry (stored, not compressed), so that tests can make the
// archives a packer would refuse to: names with "../" or a leading "/", symbolic links.
class ZipWriter
{
public:
    // Writes the entry twice over: a local header with the data into m_body, and a matching record
    // into m_directory, which bytes() places after all the data. Neither the name nor a repeated
    // name is checked, so a test can add the same name twice or one that points outside the
    // folder.
    void add(const QByteArray &name, const QByteArray &data, bool symlink = false)
    {
        // The checksum is right for every entry, even the hostile ones, so an archive is refused
        // for its names, kinds or contents and not for damaged data.
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        // Must be taken before m_body grows, as it is where this entry's local header starts. The
        // first entry gets 0; after a 21-character name with 4096 bytes of data the next gets 30 +
        // 21 + 4096 = 4147.
        const quint32 offset = quint32(m_body.size());
        QByteArray local;
        le32(local, 0x04034b50); le16(local, 20); le16(local, 0); le16(local, 0); le16(local, 0); le16(local, 0);
        // Stored data has the same size packed and unpacked, hence the same number twice.
        le32(local, crc); le32(local, quint32(data.size())); le32(local, quint32(data.size()));
        le16(local, quint16(name.size())); le16(local, 0);
        m_body += local + name + data;
        QByteArray central;
        // The high byte 3 marks the entry as made on Unix, which is what gives the file mode
        // written below its meaning to an unpacker.
        le32(central, 0x02014b50); le16(central, 0x031e); le16(central, 20); le16(central, 0); le16(central, 0);
        le16(central, 0); le16(central, 0); le32(central, crc); le32(central, quint32(data.size()));
        le32(central, quint32(data.size())); le16(central, quint16(name.size())); le16(central, 0); le16(central, 0);
        le16(central, 0); le16(central, 0);
        // The Unix mode sits in the upper 16 bits: 0100644 (a regular file) becomes 0x81A40000 and
        // 0120777 (a symbolic link) becomes 0xA1FF0000. For a link, the entry's data is the path
        // it points to.
        le32(central, (symlink ? 0120777u : 0100644u) << 16);
        le32(central, offset);
        m_directory += central + name;
        ++m_count;
    }
    // Puts the parts in their final order and closes them with a 22-byte end record. The directory
    // begins right after the data, so the size of m_body doubles as its offset. Nothing is changed
    // here, so more entries may be added afterwards and the bytes taken again.
    QByteArray bytes() const
    {
        QByteArray end;
        le32(end, 0x06054b50); le16(end, 0); le16(end, 0); le16(end, m_count); le16(end, m_count);
        le32(end, quint32(m_directory.size())); le32(end, quint32(m_body.size())); le16(end, 0);
        return m_body + m_directory + end;
    }

private:
    // Low byte first whatever the machine's own order: 0x031e is written as 1e 03. le32 builds on
    // this by writing the low half before the high half.
    static void le16(QByteArray &out, quint16 v) { out.append(char(v & 0xff)).append(char(v >> 8)); }
    static void le32(QByteArray &out, quint32 v) { le16(out, quint16(v & 0xffff)); le16(out, quint16(v >> 16)); }
    QByteArray m_body;
    QByteArray m_directory;
    quint16 m_count = 0;
};

// A file that can't be opened reads as empty, so a missing file and an empty one look alike; the
// tests therefore compare the list of files as well as their bytes.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Points the shared downloader at a local TLS server and a temporary install path, and collects
// what it reports: alerts in recorder, errors in presented, update notifications in a counter. The
// downloader outlives each test, so whatever SetUp changes on it has to be undone in TearDown.
class DownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            GTEST_SKIP() << "openssl is not installed (scripts/setup installs it)";
        ASSERT_TRUE(folder.isValid());
        // A throw-away certificate for 127.0.0.1, trusted only by the downloader's configuration here.
        QSslCertificate certificate;
        QSslKey key;
        ASSERT_TRUE(testsigning::makeTlsCertificate(folder.path(), &certificate, &key));
        ASSERT_TRUE(server.listenTls(certificate, key));
        const QList<QSslCertificate> certificates{certificate};
        QSslConfiguration client = QSslConfiguration::defaultConfiguration();
        // Replaces the whole list of authorities instead of adding to it, so with this
        // configuration only a server using the certificate made above passes verification.
        client.setCaCertificates(certificates);
        downloader()->setSslConfigurationForTesting(client);

        // Only the path is set; the support folder is not created here, so a first installation
        // has to make it.
        installPath = folder.filePath(QStringLiteral("support/GeoNamesCities.sqlite"));
        downloader()->setInstallPathForTesting(installPath);
        UserDefaults::standard()->setValue(QStringLiteral("geonamesCitiesDownloadURL"),
                                           server.baseUrl().toString() + QStringLiteral("/geonames/geonamesCities2.txt"));
        // Restricted to this downloader as the sender. The number returned is kept because
        // TearDown needs it to remove the observer, whose lambda holds a pointer to this fixture.
        observer = NotificationCenter::defaultCenter()->addObserver(Downloader::DidUpdateNotification, downloader(),
                                                                    [this](const Notification &) { ++notifications; });
        // With context as the receiver the connection ends when the fixture is destroyed;
        // otherwise the shared downloader would go on calling a lambda whose fixture is gone.
        QObject::connect(downloader(), &Downloader::errorPresented, &context,
                         [this](const Error &error) { presented.append(error); });
        // The application's alert would wait for the user.
        ZMAppServices::setErrorPresenter([](const Error &, QWidget *) {});
        recorder.answer = 1000;
    }
    void TearDown() override
    {
        ZMAppServices::setErrorPresenter({});
        NotificationCenter::defaultCenter()->removeObserver(observer);
        // Cancelled before the configuration and path are reset, so that a transfer a failed test
        // left running does not carry on with the normal install path.
        downloader()->cancel();
        downloader()->setSslConfigurationForTesting(std::nullopt);
        downloader()->setInstallPathForTesting({});
        UserDefaults::standard()->removeObjectForKey(QStringLiteral("geonamesCitiesDownloadURL"));
        VKRGGeoNamesCitiesService::setCitiesDatabasePath({});
        // Drops the cached services after the path is reset, so that the next test does not get
        // one that still has this test's temporary database open.
        VKRGServiceFactory::sharedServiceFactory()->flushServices();
    }

    static Downloader *downloader() { return Downloader::sharedGeoNamesCitiesDownloader(); }

    // A small real database with one town near (45, 7), and its version.
    QByteArray makeDatabase(const QString &town)
    {
        // The counter gives each database its own file, made-1.sqlite, made-2.sqlite and so on, so
        // a test can make several without writing into an earlier one.
        const QString path = folder.filePath(QStringLiteral("made-%1.sqlite").arg(++made));
        {
            // The inner block destroys the database object before the file is read, so that the
            // bytes returned are those of a finished, closed file.
            rgtest::FixtureDatabase db(path);
            db.createCities(false);
            db.addCity({1, town, 45.0, 7.0, QStringLiteral("PPLA"), 50000, QStringLiteral("12"), {}, QStringLiteral("IT")});
            db.exec("INSERT INTO countryinfo VALUES ('IT', 'Italy', 3175395)");
        }
        return readAll(path);
    }
    // The version here is the one packed in the archive and thus the one installed; offer()
    // announces 20270101 whatever this is.
    QByteArray goodArchive(const QString &town, const QByteArray &version = "20270101\n")
    {
        ZipWriter zip;
        zip.add("GeoNamesCities.sqlite", makeDatabase(town));
        zip.add("GeoNamesCities.ver", version);
        return zip.bytes();
    }
    // Sets up both replies of an update: the version text, which is a version, one blank and the
    // archive's address, and the archive itself. Status and content type apply to the archive
    // only, so the version check succeeds and a failure has to come from the download.
    void offer(const QByteArray &archive, int archiveStatus = 200, const QByteArray &contentType = "application/zip")
    {
        server.setReplyForPath("/geonames/geonamesCities2.txt",
                               FakeHttpServer::Reply::text("20270101 " + server.baseUrl().toString().toUtf8() + "/db.zip\n"));
        FakeHttpServer::Reply reply{archiveStatus, archive, contentType, false, {}};
        server.setReplyForPath("/db.zip", reply);
    }
    // Checks, accepts the offer and waits until the download ended (installed or not).
    void checkAndDownload()
    {
        const int errors = int(presented.size());
        // The recorder answers the offer without a user. The waits rely on the download having
        // started by the time the check is over; if none starts, the second passes at once. A
        // failed ASSERT leaves only this helper, and the calling test goes on.
        downloader()->checkForUpdate();
        ASSERT_TRUE(waitFor([&] { return !downloader()->isCheckingVersion(); }, 15000));
        ASSERT_TRUE(waitFor([&] { return !downloader()->isDownloading(); }, 30000));
        settle(50);
        Q_UNUSED(errors);
    }
    // Every file under the folder, except the test's own.
    QStringList filesUnder(const QString &path) const
    {
        QStringList result;
        // Folders, hidden files and system entries are listed too, so that a left-over work folder
        // or a dangling link shows up in the comparison.
        QDirIterator it(path, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            result.append(QDir(path).relativeFilePath(it.next()));
        // The iterator gives no fixed order, so the list is sorted to make two listings
        // comparable.
        result.sort();
        return result;
    }

    // Declared first and so destroyed last: the server and the other members are gone before the
    // temporary folder is deleted.
    QTemporaryDir folder;
    FakeHttpServer server;
    // Its constructor installs the alert and pane handlers and its destructor removes them, so
    // each test starts with an empty record.
    AlertRecorder recorder;
    QObject context;
    QString installPath;
    quint64 observer = 0;
    int notifications = 0;
    int made = 0;
    QList<Error> presented;
};

} // namespace

// Covers the whole path of a successful update: check, offer, download, installation, one
// notification, and the switch of the lookup service to the new file.
TEST_F(DownloaderTest, AGoodArchiveInstallsPostsOnceAndNewLookupsUseIt)
{
    VKRGGeoNamesCitiesService::setCitiesDatabasePath(VKRGGeoNamesCitiesService::shippedCitiesDatabasePath());
    VKRGServiceFactory::sharedServiceFactory()->flushServices();
    // A service made before the installation keeps answering from the file it opened.
    std::shared_ptr<VKRGService> before = VKRGServiceFactory::sharedServiceFactory()->serviceWithName("geonamesCities");

    offer(goodArchive(QStringLiteral("Testville")));
    checkAndDownload();
    EXPECT_TRUE(presented.isEmpty()) << (presented.isEmpty() ? "" : presented.first().description().toStdString());
    // The shipped database carries the data's date, older than the offer.
    EXPECT_EQ(recorder.names(), QStringList{"newerDatabase"});
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(downloader()->databasePath(), installPath);
    EXPECT_EQ(Downloader::installedVersion(installPath), "20270101");
    // Exactly these two names: the archive or any work file left beside them would fail here.
    EXPECT_EQ(filesUnder(QFileInfo(installPath).absolutePath()), (QStringList{"GeoNamesCities.sqlite", "GeoNamesCities.ver"}));
    EXPECT_EQ(VKRGGeoNamesCitiesService::citiesDatabasePath(), installPath);

    VKError error;
    auto *fresh = dynamic_cast<VKRGGeoNamesCitiesService *>(
        VKRGServiceFactory::sharedServiceFactory()->serviceWithName("geonamesCities").get());
    ASSERT_TRUE(fresh);
    // 0.01 degrees of latitude is about 1.1 km, so the point is near the fixture's only town at
    // (45, 7) without matching it exactly.
    const std::optional<VKPlacemark> town = fresh->placemarkForCoordinate({45.01, 7.0}, {}, &error);
    ASSERT_TRUE(town.has_value()) << error.description().toStdString();
    EXPECT_EQ(town->locality(), "Testville");
    auto *old = dynamic_cast<VKRGGeoNamesCitiesService *>(before.get());
    ASSERT_TRUE(old);
    // The new database holds Testville alone, so an answer of Paris shows that this service still
    // reads the shipped file.
    const std::optional<VKPlacemark> paris = old->placemarkForCoordinate({48.8566, 2.3522}, {}, &error);
    ASSERT_TRUE(paris.has_value());
    EXPECT_EQ(paris->locality(), "Paris");

    // The same version again: "You have the latest version".
    recorder.alerts.clear();
    downloader()->checkForUpdate();
    ASSERT_TRUE(waitFor([&] { return !downloader()->isCheckingVersion(); }, 15000));
    EXPECT_EQ(recorder.names(), QStringList{"latestDatabase"});
    EXPECT_EQ(recorder.alerts.first().informativeText, "The lastest version is: 20270101.");
}

// Installs a database, then offers one bad archive after another and compares the installed files
// with the copies taken at the start.
TEST_F(DownloaderTest, BadArchivesLeaveTheInstalledDatabaseAsItWas)
{
    // An installed database first.
    offer(goodArchive(QStringLiteral("Oldtown"), "20260101\n"));
    checkAndDownload();
    ASSERT_EQ(notifications, 1);
    const QByteArray installedDatabase = readAll(installPath);
    const QByteArray installedVersion = readAll(Downloader::versionFilePath(installPath));
    const QString supportFolder = QFileInfo(installPath).absolutePath();
    const QStringList installedFiles = filesUnder(supportFolder);

    const QByteArray database = makeDatabase(QStringLiteral("Newtown"));
    auto archive = [&](const std::function<void(ZipWriter &)> &fill) {
        ZipWriter zip;
        fill(zip);
        return zip.bytes();
    };
    const QByteArray good = goodArchive(QStringLiteral("Newtown"));
    struct Case
    {
        const char *what;
        QByteArray body;
        int status = 200;
        QByteArray contentType = "application/zip";
    };
    // Each row has one defect and is otherwise acceptable. The 404 row carries a good archive, so
    // only the status can refuse it. The truncated row loses its second half, and with it the
    // directory and end record, which together are the last 153 bytes of this two-entry archive.
    const QList<Case> cases = {
        {"truncated", good.left(good.size() / 2)},
        {"404", good, 404},
        {"HTML with 200", "<html><body>Not here</body></html>", 200, "text/html"},
        {"entry ../x", archive([&](ZipWriter &z) {
             z.add("GeoNamesCities.sqlite", database);
             z.add("GeoNamesCities.ver", "20270101");
             z.add("../x", "escaped");
         })},
        {"entry /tmp/x", archive([&](ZipWriter &z) {
             z.add("GeoNamesCities.sqlite", database);
             z.add("GeoNamesCities.ver", "20270101");
             z.add("/tmp/zm-downloader-test-x", "escaped");
         })},
        {"database as a symlink", archive([&](ZipWriter &z) {
             // Both expected names are present, so checking names alone would accept this archive;
             // the entry's kind has to be looked at.
             z.add("GeoNamesCities.sqlite", "/etc/passwd", true);
             z.add("GeoNamesCities.ver", "20270101");
         })},
        {"an extra file", archive([&](ZipWriter &z) {
             z.add("GeoNamesCities.sqlite", database);
             z.add("GeoNamesCities.ver", "20270101");
             z.add("README", "extra");
         })},
        {"a database twice", archive([&](ZipWriter &z) {
             z.add("GeoNamesCities.sqlite", database);
             // The first copy is valid and the second is not, so the result would depend on which
             // of them an unpacker takes.
             z.add("GeoNamesCities.sqlite", "not a database");
             z.add("GeoNamesCities.ver", "20270101");
         })},
        {"not a database", archive([&](ZipWriter &z) {
             // The name and the checksum are right and only the content is wrong, so this gets as
             // far as a look at the file itself.
             z.add("GeoNamesCities.sqlite", QByteArray(4096, 'x'));
             z.add("GeoNamesCities.ver", "20270101");
         })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case so that the counts below belong to it alone. The notification
        // count is not cleared: it stays at 1 from the first installation.
        presented.clear();
        recorder.alerts.clear();
        offer(c.body, c.status, c.contentType);
        checkAndDownload();
        // Being offered the update again also shows that the previous case left the installed
        // version at 20260101.
        EXPECT_EQ(recorder.names(), QStringList{"newerDatabase"});
        ASSERT_EQ(presented.size(), 1);
        EXPECT_FALSE(presented.first().message().isEmpty());
        EXPECT_EQ(notifications, 1);
        EXPECT_EQ(readAll(installPath), installedDatabase);
        EXPECT_EQ(readAll(Downloader::versionFilePath(installPath)), installedVersion);
        EXPECT_EQ(filesUnder(supportFolder), installedFiles);
        EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/zm-downloader-test-x")));
        // This resolves to x in the temporary folder, one level above the install folder, where
        // the listing of supportFolder would not see it.
        EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("support/../x"))));
    }
    if (downloader()->window()) {
        EXPECT_FALSE(downloader()->window()->isVisible());
    }
}

// Runs version checks that must each end in one error and no offer, then calls the later steps
// directly to cover the first-time offer and the refusal of an archive address.
TEST_F(DownloaderTest, VersionRepliesAndAddresses)
{
    struct Case
    {
        const char *what;
        QString address;  // of the version reply; null: the server's
        FakeHttpServer::Reply reply;
        qint64 code;      // of the error presented; -1: none
        QString message;
    };
    const QString versionAddress = server.baseUrl().toString() + QStringLiteral("/geonames/geonamesCities2.txt");
    const QList<Case> cases = {
        {"no update address", QStringLiteral(""), {}, 0, "Failed to contact the update server"},
        {"http refused", QStringLiteral("http://127.0.0.1:9/v.txt"), {}, 0, "Failed to contact the update server"},
        {"line break instead of a blank", {}, FakeHttpServer::Reply::text("v1\nurl"), 1014, ""},
        {"two blanks", {}, FakeHttpServer::Reply::text("v1  url"), 1014, ""},
        {"status 500", {}, FakeHttpServer::Reply::text("20270101 https://127.0.0.1/x.zip", 500), 0,
         "Failed to contact the update server"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presented.clear();
        recorder.alerts.clear();
        // Rows with {} hold a null string and ask the test server, which gives the row's reply.
        // The http row keeps its own address, so the reply set below plays no part in it.
        UserDefaults::standard()->setValue(QStringLiteral("geonamesCitiesDownloadURL"),
                                           c.address.isNull() ? versionAddress : c.address);
        server.setReplyForPath("/geonames/geonamesCities2.txt", c.reply);
        downloader()->checkForUpdate();
        ASSERT_TRUE(waitFor([&] { return !downloader()->isCheckingVersion(); }, 15000));
        // Leaves time for a second error to arrive before the count is checked.
        settle(20);
        ASSERT_EQ(presented.size(), 1);
        EXPECT_EQ(presented.first().domain(), Downloader::ErrorDomain);
        EXPECT_EQ(presented.first().code(), c.code);
        EXPECT_EQ(presented.first().message(), c.message);
        EXPECT_TRUE(recorder.alerts.isEmpty());
    }
    EXPECT_EQ(notifications, 0);

    // A database without its version file counts as missing: the whole download is offered.
    QDir().mkpath(QFileInfo(installPath).absolutePath());
    {
        QFile database(installPath);
        ASSERT_TRUE(database.open(QIODevice::WriteOnly));
        database.write("present");
    }
    recorder.alerts.clear();
    recorder.answer = 1001; // Cancel
    // Called directly with what a successful check would deliver, so no server is needed. As the
    // alert is answered with Cancel, the address is not fetched.
    downloader()->databaseVersion(QStringLiteral("20270101"), QUrl(QStringLiteral("https://127.0.0.1:9/db.zip")));
    ASSERT_EQ(recorder.names(), QStringList{"downloadDatabase"});
    EXPECT_EQ(recorder.alerts.first().messageText, "Download GeoNames Database file?");
    EXPECT_EQ(recorder.alerts.first().informativeText,
              "The compressed download is about 15 MB.\nAbout 30 MB of disk space will be needed.");
    EXPECT_FALSE(downloader()->isDownloading());

    // An archive address that is not https is refused before anything is fetched.
    presented.clear();
    server.clear();
    downloader()->downloadUpdate(QUrl(QStringLiteral("http://127.0.0.1:9/db.zip")));
    // Checked without waiting: the refusal has to be presented before downloadUpdate returns.
    ASSERT_EQ(presented.size(), 1);
    EXPECT_EQ(presented.first().message(), "Failed to download database");
    EXPECT_FALSE(downloader()->isDownloading());
}

TEST_F(DownloaderTest, ProgressWindowWhileDownloading)
{
    // A reply that does not come keeps the download running for as long as the window is examined,
    // so the checks don't race with its end.
    FakeHttpServer::Reply hang = FakeHttpServer::Reply::never();
    server.setReplyForPath("/slow.zip", hang);
    downloader()->downloadUpdate(QUrl(server.baseUrl().toString() + QStringLiteral("/slow.zip")));
    // The window has to be there as soon as downloadUpdate returns; there is no wait in between.
    ASSERT_TRUE(downloader()->window());
    EXPECT_TRUE(downloader()->window()->isVisible());
    EXPECT_TRUE(downloader()->isDownloading());
    saveScreenshot(downloader()->window(), QStringLiteral("geonames-download-progress"));
    downloader()->cancel();
    EXPECT_FALSE(downloader()->window()->isVisible());
    EXPECT_FALSE(downloader()->isDownloading());
    // An aborted request may still report its end later, so the test waits a little before
    // checking that cancelling was not presented as an error.
    settle(50);
    EXPECT_TRUE(presented.isEmpty());
}
