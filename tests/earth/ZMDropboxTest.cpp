// Publishing the Google Earth export on Dropbox, against a stand-in of the Dropbox service on
// 127.0.0.1: the client's answers to errors, rate limits and expired tokens, the two cloud
// operations, the folder-name page and a whole export of sample photos.
#include "EarthTestSupport.h"
#include "FakeHttpServer.h"
#include "TestSupport.h"
#include "tests/support/ZMSheetTestSupport.h"

#include "earth/ZMDropboxClient.h"
#include "earth/ZMDropboxOperations.h"
#include "earth/ZMEarthSheetMakers.h"
#include "earth/ZMGoogleEarthExportSheetViewController.h"
#include "earth/ZMImageKeyholeDropboxExportSheetViewController.h"
#include "earth/ZMImageKeyholeDropboxNameSheetController.h"
#include "platform/CredentialStore.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetErrorsController.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QFileInfo>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "DropboxTestFixture.h"

using namespace dropboxtest;

// Checks the Dropbox export from single HTTP calls up to whole exports, with the fixture's client
// talking to a fake server. The fixture's before hook sees a request first: a reply it returns
// replaces the normal answer, while std::nullopt leaves the request to the fake service, so a test
// can break one route and keep the rest working. Results are then compared with the reported
// errors, the recorded requests and the files and folders the fake service holds under lower-case
// paths. Hook, request log and error lists carry over from step to step within a test, so they are
// reset before something new is counted.
TEST_F(DropboxTest, ClientAnswersErrorsRateLimitsAndTimeOutsClearly)
{
    // The status alone does not settle the kind. A 409 with a JSON body is a RouteError carrying
    // its tag, but a 409 with an HTML page is a NetworkError. A 503 counts as RateLimited when it
    // has a Retry-After header and as a NetworkError without one. Even a 200 fails if its body is
    // not readable JSON.
    const struct
    {
        const char *name;
        Reply reply;
        ZMDropboxRequest::Result::Kind kind;
        const char *tag;
        int retryAfter;
        const char *text;
    } cases[] = {
        {"not found", Reply::json(routeError("path", "not_found"), 409), ZMDropboxRequest::Result::RouteError, "path", 0, ""},
        {"server error", Reply::text("oops", 500), ZMDropboxRequest::Result::NetworkError, "", 0, "status 500"},
        {"html page", Reply::html("<html>Welcome to the hotel network</html>", 200), ZMDropboxRequest::Result::NetworkError, "", 0, "cannot be read"},
        {"html conflict", Reply::html("<html>proxy</html>", 409), ZMDropboxRequest::Result::NetworkError, "", 0, "status 409"},
        {"rate limit", {429, "{}", "application/json", false, {{"Retry-After", "7"}}}, ZMDropboxRequest::Result::RateLimited, "", 7, ""},
        {"busy with back-off", {503, "", "text/plain", false, {{"Retry-After", "2"}}}, ZMDropboxRequest::Result::RateLimited, "", 2, ""},
        {"busy", Reply::text("down", 503), ZMDropboxRequest::Result::NetworkError, "", 0, "status 503"},
        {"no answer", Reply::never(), ZMDropboxRequest::Result::NetworkError, "", 0, "did not answer in time"},
    };
    // Half a second keeps the row that gets no reply short; the rows that are answered should
    // finish well inside it.
    client->setTransferTimeout(500);
    for (const auto &c : cases) {
        // The hook holds c by reference, so it must be replaced or cleared before anything is sent
        // after the loop. Token requests pass through, so the reply under test lands on the
        // metadata call and not on signing in.
        dropbox.before = [&](const Request &r) -> std::optional<Reply> {
            if (r.target == "/oauth2/token")
                return std::nullopt;
            return c.reply;
        };
        const ZMDropboxRequest::Result result = call(client->metadata(QStringLiteral("/Trip")));
        EXPECT_EQ(result.kind, c.kind) << c.name;
        EXPECT_EQ(result.tag, QLatin1String(c.tag)) << c.name;
        EXPECT_EQ(result.retryAfter, c.retryAfter) << c.name;
        EXPECT_TRUE(result.description.contains(QLatin1String(c.text))) << c.name << ": " << result.description.toStdString();
    }
    // With the hook cleared, the fake service itself looks for /Trip and finds nothing. This
    // checks the inner tag, which the table leaves out, and also drops the hook's reference to the
    // last row before the upload below.
    const ZMDropboxRequest::Result notFound = [&] {
        dropbox.before = {};
        return call(client->metadata(QStringLiteral("/Trip")));
    }();
    EXPECT_EQ(notFound.subTag, "not_found");
    // Exact routes, bearer and argument headers.
    call(client->uploadData(QStringLiteral("/Trip/Ünïcode"), "x"));
    // The last request is the upload itself, so an extra call made after it would show up here as
    // a wrong target.
    const Request upload = dropbox.server.lastRequest();
    EXPECT_EQ(upload.target, "/2/files/upload");
    EXPECT_EQ(upload.header("Authorization"), "Bearer access-one");
    EXPECT_EQ(upload.header("Content-Type"), "application/octet-stream");
    EXPECT_TRUE(upload.header("Dropbox-API-Arg").contains(R"("path":"/Trip/\u00dcn\u00efcode")")) << upload.header("Dropbox-API-Arg").toStdString();
}

TEST_F(DropboxTest, AnExpiredTokenIsRenewedOnceAndTheRequestSentAgain)
{
    // The first access token has expired: the client renews it and repeats the call.
    call(client->metadata(QStringLiteral("/x")));
    // The client still holds the token from the call above. Changing the one the service accepts
    // makes that token stale, and clearing the log leaves just the requests of the next call.
    dropbox.accessToken = QStringLiteral("access-two");
    dropbox.server.clear();
    const ZMDropboxRequest::Result renewed = call(client->metadata(QStringLiteral("/Trip")));
    // A RouteError is the good outcome here: /Trip does not exist, and the service can say so only
    // after it has accepted the new token.
    EXPECT_EQ(renewed.kind, ZMDropboxRequest::Result::RouteError);
    EXPECT_EQ(dropbox.routes(), (QList<QByteArray>{"/2/files/get_metadata", "/oauth2/token", "/2/files/get_metadata"}));
    EXPECT_EQ(dropbox.server.lastRequest().header("Authorization"), "Bearer access-two");

    // A token that expires again at once is not renewed for ever.
    dropbox.before = [](const Request &r) -> std::optional<Reply> {
        // Renewal itself still works; it is the call after it that gets 401 again. That isolates
        // the limit on repeats from a failed renewal.
        if (r.target == "/oauth2/token")
            return std::nullopt;
        return Reply::json(R"({"error": {".tag": "expired_access_token"}})", 401);
    };
    dropbox.server.clear();
    const ZMDropboxRequest::Result failed = call(client->metadata(QStringLiteral("/Trip")));
    EXPECT_EQ(failed.kind, ZMDropboxRequest::Result::NetworkError);
    // Three requests are the first call, one renewal and one repeat. A client that kept renewing
    // would go past this count.
    EXPECT_EQ(dropbox.server.requestCount(), 3);

    // A refresh token Dropbox no longer knows signs the account out.
    dropbox.before = {};
    // The stored refresh token is replaced behind the client's back, and the new access token
    // forces a renewal, which is when the bad refresh token gets used.
    CredentialStore::shared()->setValue(ZMDropboxClient::RefreshTokenKey, QStringLiteral("revoked"));
    dropbox.accessToken = QStringLiteral("access-three");
    const ZMDropboxRequest::Result signedOut = call(client->metadata(QStringLiteral("/Trip")));
    EXPECT_EQ(signedOut.kind, ZMDropboxRequest::Result::NetworkError);
    EXPECT_TRUE(signedOut.description.contains("Link the Dropbox account again"));
    // The failed renewal must change the client's state as well as the result, so that later code
    // sees that no account is linked.
    EXPECT_FALSE(client->isSignedIn());
}

// Follows the folder operation through success, a taken name, too many rate limits and a stop. The
// delegate collects errors and the callback reports the outcome, so each part checks one against
// the other.
TEST_F(DropboxTest, CreateFolderOperationBacksOffReportsConflictsAndStops)
{
    // Created with its marker file, after waiting out one rate limit.
    int limited = 0;
    // The route is tested before limited++ runs, so the counter moves on create calls alone: the
    // first sees 0 and gets the 429, the second sees 1 and goes through, leaving 2.
    dropbox.before = [&](const Request &r) -> std::optional<Reply> {
        if (r.target == "/2/files/create_folder_v2" && limited++ == 0)
            return Reply{429, "{}", "application/json", false, {{"Retry-After", "1"}}};
        return std::nullopt;
    };
    Registered delegate;
    // An optional tells a callback that has not run from one that ran with false.
    std::optional<bool> called;
    auto create = std::make_shared<ZMDropboxCreateFolderOperation>(QStringLiteral("/Trip"), client, [&](bool ok) { called = ok; });
    create->setDelegate(&delegate, &delegate.owner);
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(run(create));
    // The server asks for one second; 900 ms leaves room for a timer that fires slightly early.
    EXPECT_GE(timer.elapsed(), 900);
    EXPECT_EQ(called, std::optional<bool>(true));
    EXPECT_TRUE(delegate.errors.isEmpty()) << delegate.errors.join('\n').toStdString();
    EXPECT_EQ(limited, 2);
    EXPECT_TRUE(dropbox.folders.contains("/trip"));
    EXPECT_TRUE(dropbox.files.contains("/trip/do not move or rename"));
    // With autorename off, Dropbox answers a taken name with a conflict instead of creating the
    // folder under a different name. The next step depends on that conflict.
    EXPECT_EQ(json(dropbox.server.requests()[1].body), json(R"({"path": "/Trip", "autorename": false})"));

    // The name is taken now.
    called.reset();
    // The hook is still set, but its counter is past 0, so this request reaches the service, which
    // still has /trip from the first run.
    auto again = std::make_shared<ZMDropboxCreateFolderOperation>(QStringLiteral("/Trip"), client, [&](bool ok) { called = ok; });
    again->setDelegate(&delegate, &delegate.owner);
    ASSERT_TRUE(run(again));
    EXPECT_EQ(called, std::optional<bool>(false));
    EXPECT_EQ(delegate.errors, QStringList{"Failed to create folder Trip: Error code: conflict"});

    // Six rate limits in a row: the sixth is an error.
    delegate.errors.clear();
    dropbox.before = [](const Request &r) -> std::optional<Reply> {
        if (r.target == "/oauth2/token")
            return std::nullopt;
        // A wait of 0 seconds uses up the permitted back-offs without slowing the test down.
        return Reply{429, "{}", "application/json", false, {{"Retry-After", "0"}}};
    };
    dropbox.server.clear();
    auto limitedOut = std::make_shared<ZMDropboxCreateFolderOperation>(QStringLiteral("/Other"), client, [&](bool ok) { called = ok; });
    limitedOut->setDelegate(&delegate, &delegate.owner);
    ASSERT_TRUE(run(limitedOut));
    // One first request plus one repeat for each permitted back-off. The count also shows that no
    // marker file is sent once the folder has failed.
    EXPECT_EQ(dropbox.server.requestCount(), 1 + ZMDropboxRequest::MaxBackOffs);
    EXPECT_EQ(delegate.errors, QStringList{"Failed to create folder Other: Dropbox asked to wait too many times."});

    // Stop during a long back-off ends the operation at once, with nothing registered.
    delegate.errors.clear();
    dropbox.before = [](const Request &r) -> std::optional<Reply> {
        if (r.target == "/oauth2/token")
            return std::nullopt;
        return Reply{429, "{}", "application/json", false, {{"Retry-After", "250"}}};
    };
    dropbox.server.clear();
    called.reset();
    auto stopped = std::make_shared<ZMDropboxCreateFolderOperation>(QStringLiteral("/Stop"), client, [&](bool ok) { called = ok; });
    stopped->setDelegate(&delegate, &delegate.owner);
    // Started directly, because the test has to act while the operation is still under way.
    stopped->start();
    ASSERT_TRUE(waitFor([&] { return dropbox.server.requestCount() == 1; }));
    // The server counts a request when it arrives, which can be before the client has handled the
    // reply. The pause lets the 429 get through, so that cancel() meets the waiting operation and
    // not a running request.
    settle(100);
    // Restarted here so that the limit below measures the time from cancel() to the end, without
    // the start-up and the pause.
    timer.restart();
    stopped->cancel();
    // Well before the 250 s the server asked to wait.
    ASSERT_TRUE(waitFor([&] { return stopped->isFinished(); }));
    EXPECT_LT(timer.elapsed(), zmtest::kEventWaitMs);
    // Stopping still runs the callback, with false, so a caller waiting on it is not left hanging,
    // while the error list stays empty.
    EXPECT_EQ(called, std::optional<bool>(false));
    EXPECT_TRUE(delegate.errors.isEmpty());
    settle(200);
    // Still one request after a further pause: the cancelled wait did not lead to a repeat.
    EXPECT_EQ(dropbox.server.requestCount(), 1);
}

// Takes one upload operation through its two ways of sending, its failures and a cancel. All of
// them share one callback, so ok and link hold the outcome of the latest run.
TEST_F(DropboxTest, UploadOperationLinksSessionsFailuresAndCancel)
{
    QTemporaryDir dir;
    const QString small = dir.filePath("photo.jpg");
    ASSERT_TRUE(zmtest::writeFileBytes(small, "0123456789"));
    Registered delegate;
    std::optional<bool> ok;
    QUrl link;
    auto callback = [&](bool success, const QUrl &url) {
        ok = success;
        link = url;
    };
    // The boolean before the callback decides the form of the link: with true it ends in raw=1,
    // with false, as in the session upload below, it does not.
    auto upload = std::make_shared<ZMDropboxUploadOperation>("A1b2C3d4.jpg", "/Trip/images", small, client, true, callback);
    upload->setDelegate(&delegate, &delegate.owner);
    ASSERT_TRUE(run(upload));
    EXPECT_EQ(ok, std::optional<bool>(true));
    EXPECT_EQ(dropbox.files.value("/trip/images/a1b2c3d4.jpg"), "0123456789");
    // The link keeps the case of the name although the service files it in lower case. On a
    // Dropbox link raw=1 asks for the file itself in place of the preview page, which an image
    // shown from a KML needs.
    EXPECT_TRUE(link.toString().endsWith("/A1b2C3d4.jpg?dl=0&raw=1")) << link.toString().toStdString();
    EXPECT_EQ(upload->publicURL(), link);
    EXPECT_FALSE(delegate.progress.isEmpty());
    // Just the first dl=0 is turned into dl=1: x=1&dl=0&dl=0 becomes x=1&dl=1&dl=0. An address
    // without dl comes back unchanged, with nothing added.
    EXPECT_EQ(ZMImageKeyholeDropboxExportSheetViewController::downloadURL(QUrl("https://x.test/s/k/a.kml?x=1&dl=0&dl=0")),
              QUrl("https://x.test/s/k/a.kml?x=1&dl=1&dl=0"));
    EXPECT_EQ(ZMImageKeyholeDropboxExportSheetViewController::downloadURL(QUrl("https://x.test/s/k/a.kml?x=1")), QUrl("https://x.test/s/k/a.kml?x=1"));

    // A large file goes up in a session, chunk by chunk.
    client->setUploadSessionThreshold(16, 10);
    QByteArray big;
    // The 25 bytes run from a to y without a repeat, so a chunk that is lost, doubled or out of
    // order changes the stored content.
    for (int i = 0; i < 25; ++i)
        big.append(char('a' + i));
    const QString bigPath = dir.filePath("video.mov");
    ASSERT_TRUE(zmtest::writeFileBytes(bigPath, big));
    dropbox.server.clear();
    auto session = std::make_shared<ZMDropboxUploadOperation>("V.mov", "/Trip/images", bigPath, client, false, callback);
    session->setDelegate(&delegate, &delegate.owner);
    ASSERT_TRUE(run(session));
    EXPECT_EQ(ok, std::optional<bool>(true)) << delegate.errors.join('\n').toStdString();
    EXPECT_EQ(dropbox.files.value("/trip/images/v.mov"), big);
    // With a threshold of 16 and chunks of 10, the 25 bytes go as 10 in start, 10 in append and
    // the last 5 in finish. The shared link is requested after finish, when the file exists.
    EXPECT_EQ(dropbox.routes(), (QList<QByteArray>{"/2/files/upload_session/start", "/2/files/upload_session/append_v2",
                                                   "/2/files/upload_session/finish", "/2/sharing/create_shared_link_with_settings"}));
    EXPECT_FALSE(link.toString().contains("raw=1"));

    // Failures: none is reported as success, each names the file.
    const struct
    {
        // The last row has status 200, so success has to rest on a readable answer and not on the
        // status. In the first row the error shows the outer tag, path, and not the inner reason.
        Reply reply;
        const char *detail;
    } failures[] = {
        {Reply::json(routeError("path", "insufficient_space"), 409), "Error code: path"},
        {Reply::text("", 500), "status 500"},
        {Reply::html("<html>login</html>", 200), "cannot be read"},
    };
    // One MiB is far above the 10-byte photo, so it goes up in a single request, on the route the
    // hook breaks.
    client->setUploadSessionThreshold(1 << 20, 1 << 20);
    for (const auto &failure : failures) {
        dropbox.before = [&](const Request &r) -> std::optional<Reply> {
            if (r.target == "/2/files/upload")
                return failure.reply;
            return std::nullopt;
        };
        // Emptied for each row, so that the size check below counts the errors of this upload
        // alone.
        delegate.errors.clear();
        auto failing = std::make_shared<ZMDropboxUploadOperation>("B.jpg", "/Trip/images", small, client, true, callback);
        failing->setDelegate(&delegate, &delegate.owner);
        ASSERT_TRUE(run(failing));
        EXPECT_EQ(ok, std::optional<bool>(false)) << failure.detail;
        // The callback overwrites link, so an empty value shows that the failed upload handed over
        // no address from an earlier one.
        EXPECT_TRUE(link.isEmpty());
        ASSERT_EQ(delegate.errors.size(), 1);
        EXPECT_TRUE(delegate.errors[0].startsWith("Failed to upload B.jpg: ")) << delegate.errors[0].toStdString();
        EXPECT_TRUE(delegate.errors[0].contains(failure.detail)) << delegate.errors[0].toStdString();
    }
    // A missing local file.
    delegate.errors.clear();
    dropbox.before = {};
    // The path lies in the temporary folder, but no file was written there, so the failure comes
    // from reading it and needs no broken route.
    auto missing = std::make_shared<ZMDropboxUploadOperation>("C.jpg", "/Trip", dir.filePath("gone.jpg"), client, true, callback);
    missing->setDelegate(&delegate, &delegate.owner);
    ASSERT_TRUE(run(missing));
    EXPECT_EQ(ok, std::optional<bool>(false));
    EXPECT_EQ(delegate.errors.size(), 1);

    // Cancelled while the upload is on its way: it ends at once and registers nothing.
    delegate.errors.clear();
    dropbox.before = [](const Request &r) -> std::optional<Reply> {
        if (r.target == "/2/files/upload")
            return Reply::never();
        return std::nullopt;
    };
    dropbox.server.clear();
    auto cancelled = std::make_shared<ZMDropboxUploadOperation>("D.jpg", "/Trip", small, client, true, callback);
    cancelled->setDelegate(&delegate, &delegate.owner);
    cancelled->start();
    // Waits until the request has reached the server, which will not answer it. Cancelling sooner
    // could stop the operation before the upload is under way.
    ASSERT_TRUE(waitFor([&] { return dropbox.server.requestCount() == 1; }));
    cancelled->cancel();
    ASSERT_TRUE(waitFor([&] { return cancelled->isFinished(); }));
    // As with the folder operation, a cancel is passed on as an unsuccessful end but is not listed
    // as an error.
    EXPECT_EQ(ok, std::optional<bool>(false));
    EXPECT_TRUE(delegate.errors.isEmpty());
}

TEST_F(DropboxTest, NamePageOffersReplacementAndPushesTheWorker)
{
    // A slash inside the name would split it into two folders, so it becomes a dash, and one slash
    // is put in front to make the path absolute.
    EXPECT_EQ(ZMImageKeyholeDropboxNameSheetController::folderPathForName("Trip 2024/05"), "/Trip 2024-05");
    // A plain file is enough to occupy the name: the page asks what is at the path and offers
    // replacement for a file too.
    dropbox.files.insert("/trip 2024-05", "a file, not a folder");
    Project project;
    auto *worker = new ZMImageKeyholeDropboxExportSheetViewController;
    worker->setTemplatePath(QStringLiteral(":/KML Templates/Photos"));
    worker->setRootCaption(QStringLiteral("Trip"));
    auto *page = new ZMImageKeyholeDropboxNameSheetController;
    page->setKmlFolderName("Trip 2024/05");
    page->setExportSheetViewController(worker);
    QStringList alerts;
    QString answer = "Cancel";
    // Answers the message boxes in place of a user, since a modal box would block the test. The
    // runner holds alerts and answer by reference, so changing answer later changes which button
    // it presses.
    ZMImageKeyholeDropboxNameSheetController::setAlertRunnerForTesting([&](QMessageBox &box) -> QAbstractButton * {
        alerts << box.text();
        // Return and Escape both mean Cancel.
        if (box.buttons().size() == 2) {
            EXPECT_EQ(box.defaultButton()->text(), "Cancel");
            EXPECT_EQ(box.escapeButton()->text(), "Cancel");
        }
        for (QAbstractButton *button : box.buttons())
            if (button->text() == answer)
                return button;
        return nullptr;
    });
    // A QPointer turns null when the controller is deleted, so the waits below can ask whether the
    // sheet is gone without touching a deleted object.
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), page);
    sheet->beginSheetWithCompletionHandler([](ZMSheetController *, int) {});
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    saveScreenshot(sheet->window(), QStringLiteral("dropbox-folder-name"));

    // Cancel keeps the file and the page.
    page->ok();
    // ok() returns before the look-up has finished, so the page reports itself busy until the
    // reply has come and the alert is answered.
    EXPECT_TRUE(page->dropboxBusy());
    ASSERT_TRUE(waitFor([&] { return alerts.size() == 1; }));
    EXPECT_EQ(alerts[0], "A KML folder by that name already exists on Dropbox");
    EXPECT_FALSE(page->dropboxBusy());
    EXPECT_TRUE(dropbox.files.contains("/trip 2024-05"));
    // The page gives the worker its path when it moves on, so an empty prefix shows that the
    // worker was not started.
    EXPECT_TRUE(worker->dropboxPathPrefix().isEmpty());

    // Replace deletes it, looks again and goes on with the worker.
    answer = "Replace";
    dropbox.server.clear();
    page->ok();
    // A filled prefix marks the moment the name was accepted and the worker took over.
    ASSERT_TRUE(waitFor([&] { return !worker->dropboxPathPrefix().isEmpty(); }));
    EXPECT_EQ(worker->dropboxPathPrefix(), "/Trip 2024-05");
    EXPECT_FALSE(dropbox.files.contains("/trip 2024-05"));
    // The second look-up confirms that the name is free after the deletion. Just the first three
    // routes are compared, because the worker may already have added its own requests.
    EXPECT_EQ(dropbox.routes().mid(0, 3), (QList<QByteArray>{"/2/files/get_metadata", "/2/files/delete_v2", "/2/files/get_metadata"}));
    // The worker runs (no photos here) and ends the sheet.
    EXPECT_TRUE(waitFor(
        [&] {
            // An error sheet on top of the export would keep it open until somebody answers, so
            // each poll dismisses the ones it finds. The cast gives null for other windows, which
            // are left alone.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    if (auto *c = qobject_cast<ZMSheetErrorsController *>(ZMSheetController::controllerForWindow(w)))
                        c->dismissSheetWithReturnCode(1);
            return sheet.isNull() || !sheet->window()->isVisible();
        },
        30000));

    // A failed look-up is shown and nothing goes on.
    auto *second = new ZMImageKeyholeDropboxNameSheetController;
    second->setKmlFolderName("Trip");
    QPointer<ZMNavigationSheetController> sheet2 = new ZMNavigationSheetController(project.sheetContext(), second);
    sheet2->beginSheetWithCompletionHandler([](ZMSheetController *, int) {});
    ASSERT_TRUE(waitFor([&] { return second->isVisible(); }));
    // This hook fails every request whatever its route, so nothing can succeed behind the look-up.
    dropbox.before = [](const Request &) -> std::optional<Reply> { return Reply::json(routeError("path", "malformed_path"), 409); };
    alerts.clear();
    answer = "OK";
    second->ok();
    ASSERT_TRUE(waitFor([&] { return alerts.size() == 1; }));
    EXPECT_EQ(alerts[0], "Failed to create KML folder on Dropbox");
    // The page stays open after the failure, so the test closes the sheet itself, provided it
    // still exists.
    if (sheet2)
        sheet2->dismissSheetWithReturnCode(0);
    settle();
}


// Runs the worker twice on the same three photos, first to the end and then with broken image
// uploads. The first run checks the KML against the files that really arrived on the service.
TEST_F(DropboxTest, ExportOfSamplePhotosPutsTheirLinksIntoTheUploadedKML)
{
    QTemporaryDir dir;
    Project project;
    QList<Image *> photos;
    const char *samples[] = {"Canon.jpg", "Nikon.jpg", "GPS.jpg"};
    // The remainder picks the folder: photos 0 and 1 are 0/IMG_0001.jpg and 1/IMG_0001.jpg, and
    // photo 2 is 0/Other.jpg.
    for (int i = 0; i < 3; ++i) {
        // Two photos of the same name in different folders.
        const QString folder = dir.filePath(QString::number(i % 2));
        // QFile::copy does not create missing folders, so the target folder has to exist first.
        QDir().mkpath(folder);
        const QString path = folder + (i == 2 ? "/Other.jpg" : "/IMG_0001.jpg");
        ASSERT_TRUE(QFile::copy(zmtest::testDataPath(QStringLiteral("photos/") + samples[i]), path));
        Image *image = project.model.context->insert<Image>();
        image->setMasterPath(path);
        image->setName(QFileInfo(path).fileName());
        image->setMediaType(qint64(1));
        image->setLatitude(46.5 + i);
        image->setLongitude(7.25 + i);
        image->setTimestamp(QDateTime(QDate(2024, 5, 1), QTime(9, i), QTimeZone::utc()));
        photos << image;
    }
    // Each run gets a newly made worker with equal settings. Setting the path prefix here does
    // what the name page would otherwise do, so no look-up comes first.
    auto makeWorker = [&] {
        auto *worker = new ZMImageKeyholeDropboxExportSheetViewController;
        worker->setImages(photos);
        worker->setTemplatePath(QStringLiteral(":/KML Templates/Thumbnails"));
        worker->setRootCaption(QStringLiteral("Trip"));
        worker->setImageSize(320);
        worker->setUseThumbnails(true);
        worker->setDropboxPathPrefix(QStringLiteral("/Trip"));
        return worker;
    };
    QList<ZMSheetError> errors = runWorker(project, makeWorker(), 60000);
    EXPECT_TRUE(errors.isEmpty()) << (errors.isEmpty() ? "" : (errors[0].message() + ": " + errors[0].detail()).toStdString());

    // The file's name comes from the caption and its folder from the prefix; both are Trip, hence
    // /trip/trip.kml in lower case.
    const QByteArray kml = dropbox.files.value("/trip/trip.kml");
    ASSERT_FALSE(kml.isEmpty()) << QStringList(dropbox.files.keys()).join('\n').toStdString();
    EXPECT_TRUE(dropbox.files.contains("/trip/do not move or rename"));
    int images = 0, thumbnails = 0;
    for (const QString &path : dropbox.files.keys()) {
        const QString name = path.section('/', -1);
        // The parenthesised conditional picks a variable, not a value, so the ++ after it raises
        // the matching counter.
        if (path.startsWith("/trip/images/") || path.startsWith("/trip/thumbnails/")) {
            (path.startsWith("/trip/images/") ? images : thumbnails)++;
            // Uploads go under generated names. With their own names the two IMG_0001.jpg would
            // land on one path, and one photo would replace the other.
            EXPECT_FALSE(name.contains("img_0001") || name.contains("other")) << path.toStdString();
            // Each uploaded image is in the KML by its direct link.
            const QByteArray id = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Md5).toHex().left(10);
            // The id is worked out the way the fake service forms its links, from the first ten
            // hex digits of the MD5 of the stored path. A link in the KML can thus be traced to
            // one particular file.
            EXPECT_TRUE(kml.contains("https://www.dropbox.test/s/" + id)) << path.toStdString();
        }
    }
    EXPECT_EQ(images, 3);
    EXPECT_EQ(thumbnails, 3);
    // Every link in it is a direct one.
    const QRegularExpression linkPattern(QStringLiteral(R"(https://www\.dropbox\.test/s/[0-9a-f]+/[^"<\s?]+\?[^"<\s]*)"));
    int links = 0;
    for (const QRegularExpressionMatch &match : linkPattern.globalMatch(QString::fromUtf8(kml))) {
        ++links;
        // Both spellings are valid: & is written &amp; in ordinary XML text and stays bare inside
        // a CDATA section.
        EXPECT_TRUE(match.captured().endsWith("dl=0&amp;raw=1") || match.captured().endsWith("dl=0&raw=1")) << match.captured().toStdString();
    }
    // Three images and three thumbnails make at least six links; there may be more, as one address
    // can appear in several places.
    EXPECT_GE(links, 6);
    EXPECT_FALSE(kml.contains("images/")) << "a local address is left in the KML";
    EXPECT_FALSE(kml.contains(dir.path().toUtf8()));
    // The check for well-formed XML is left out on machines without xmllint.
    if (!QStandardPaths::findExecutable("xmllint").isEmpty()) {
        QProcess xmllint;
        xmllint.start("xmllint", {"--noout", "-"});
        xmllint.write(kml);
        // xmllint reads standard input up to its end, so without closing the channel it would go
        // on waiting for more.
        xmllint.closeWriteChannel();
        xmllint.waitForFinished();
        EXPECT_EQ(xmllint.exitCode(), 0) << xmllint.readAllStandardError().toStdString();
    }
    ASSERT_EQ(browser.opened.size(), 1);
    // The browser gets the download form of the link, with dl=1, whereas the images inside the KML
    // keep dl=0 and raw=1.
    EXPECT_EQ(QUrlQuery(browser.opened[0]).queryItemValue("dl"), "1");
    EXPECT_TRUE(browser.opened[0].path().endsWith("/Trip.kml"));

    // An image upload that fails stops the export: listed, no KML uploaded, nothing opened.
    dropbox.files.clear();
    // The KML of the first run would otherwise still be there and make the check for a missing one
    // fail.
    dropbox.folders.clear();
    browser.opened.clear();
    dropbox.before = [](const Request &r) -> std::optional<Reply> {
        // The path in the argument header limits the failure to full images: the folder, the
        // marker file and the thumbnails still go through.
        if (r.target == "/2/files/upload" && r.header("Dropbox-API-Arg").contains("/Trip/images/"))
            return Reply::text("overloaded", 500);
        return std::nullopt;
    };
    errors = runWorker(project, makeWorker(), 60000);
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors[0].message().startsWith("Failed to upload ")) << errors[0].message().toStdString();
    EXPECT_TRUE(errors[0].detail().contains("500"));
    EXPECT_FALSE(dropbox.files.contains("/trip/trip.kml"));
    EXPECT_TRUE(browser.opened.isEmpty());
}

// Runs the page's failure paths from a table, without a sheet around it, and checks the alerts in
// order, that the worker gets no path and that the folder on the service is left as it was.
TEST_F(DropboxTest, NamePageReportsFailedLookUpsAndReplacements)
{
    const Reply tooManyWaits{429, "{}", "application/json", false, {{"Retry-After", "0"}}};
    struct Case
    {
        const char *what;
        bool linked;
        bool exists;
        QByteArray failingRoute;
        Reply reply;
        QStringList alerts; // text / informative text
    };
    // The last case unlinks the account (the shared client goes).
    const QList<Case> cases = {
        {"look-up waits too often", true, false, "/2/files/get_metadata", tooManyWaits,
         {"Failed to create KML folder on Dropbox / Dropbox asked to wait too many times."}},
        {"deletion waits too often", true, true, "/2/files/delete_v2", tooManyWaits,
         {"A KML folder by that name already exists on Dropbox / ",
          "Failed to replace KML folder on Dropbox / Dropbox asked to wait too many times."}},
        {"deletion refused", true, true, "/2/files/delete_v2", Reply::json(routeError("path_lookup", "locked"), 409),
         {"A KML folder by that name already exists on Dropbox / ", "Failed to replace KML folder on Dropbox / Error code: path_lookup"}},
        {"no account", false, false, {}, {}, {"Failed to create KML folder on Dropbox / No Dropbox account is linked."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing in the loop puts the shared client back, so a case that needs an account must
        // not be placed after this one.
        if (!c.linked)
            ZMDropboxClient::setShared(nullptr);
        dropbox.folders.clear();
        if (c.exists)
            dropbox.folders.insert("/trip");
        dropbox.before = [&c](const Request &r) -> std::optional<Reply> {
            if (r.target == c.failingRoute)
                return c.reply;
            return std::nullopt;
        };
        QStringList alerts;
        // Presses Replace where it is offered and otherwise the first button, so the deletion
        // cases get past the question to their failure. value(0) gives null for an empty list,
        // where an index would be out of range.
        ZMImageKeyholeDropboxNameSheetController::setAlertRunnerForTesting([&](QMessageBox &box) -> QAbstractButton * {
            alerts << box.text() + " / " + box.informativeText();
            for (QAbstractButton *button : box.buttons())
                if (button->text() == "Replace")
                    return button;
            return box.buttons().value(0);
        });
        auto *worker = new ZMImageKeyholeDropboxExportSheetViewController;
        ZMImageKeyholeDropboxNameSheetController page;
        page.setKmlFolderName("Trip");
        page.setExportSheetViewController(worker);
        page.ok();
        // An alert is recorded before its answer is handled, so the count alone is not enough; the
        // page must also have stopped being busy. Waiting for the full number keeps a two-alert
        // case from ending at the question.
        ASSERT_TRUE(waitFor([&] { return alerts.size() == c.alerts.size() && !page.dropboxBusy(); }, 10000)) << alerts.join('\n').toStdString();
        EXPECT_EQ(alerts, c.alerts);
        EXPECT_TRUE(worker->dropboxPathPrefix().isEmpty());
        // A refused or abandoned deletion leaves the folder standing, and a failed look-up does
        // not create one.
        EXPECT_EQ(dropbox.folders.contains("/trip"), c.exists);
    }
}
