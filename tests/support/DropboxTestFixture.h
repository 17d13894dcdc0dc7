/*
 * Points a real ZMDropboxClient at a local HTTP server and answers its calls from in-memory maps,
 * so tests can run operations and then look at what was stored. Each request goes through one
 * routing function: the test's hook first, then the token route, then the bearer check, then the
 * file, session and sharing routes. The fixture registers the URL handler, shared client and
 * refresh token before each case and undoes them afterwards, because they belong to the whole
 * process. Its helpers start a request or operation and wait for it to end.
 */
#pragma once
// A stand-in of the Dropbox service on 127.0.0.1 for the tests of publishing on Dropbox: folders
// and files, shared links, upload sessions and tokens; the browser the sign-in opens; the
// operations' delegate; and a fixture that makes the stand-in's client the shared one.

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

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <optional>

namespace dropboxtest {

using namespace zmsheettest;
using Reply = FakeHttpServer::Reply;
using Request = FakeHttpServer::Request;


// Bytes that are not a JSON object give an empty object, so later lookups yield empty strings
// instead of failing.
inline QJsonObject json(const QByteArray &bytes) { return QJsonDocument::fromJson(bytes).object(); }

// Builds the two-level error body in which the outer tag names a nested object with its own tag.
// For "path" and "not_found" the summary is "path/not_found/.." and error.path holds the tag
// "not_found".
inline QByteArray routeError(const char *tag, const char *subTag)
{
    return QStringLiteral(R"({"error_summary": "%1/%2/..", "error": {".tag": "%1", "%1": {".tag": "%2"}}})")
        .arg(QLatin1String(tag), QLatin1String(subTag))
        .toUtf8();
}

// The Dropbox service as far as the export uses it: folders and files (paths compared without
// regard to case), shared links, upload sessions, tokens. `before` may answer a request first.
class FakeDropbox
{
public:
    FakeHttpServer server;
    // Keyed by lower-cased path: a file uploaded as "/Trip/A.JPG" is found under "/trip/a.jpg",
    // and a test that fills or reads this map must use that form. The folders set follows the same
    // rule.
    QMap<QString, QByteArray> files;
    QSet<QString> folders;
    // Bytes received so far for each upload session; their size is the offset the next part must
    // state.
    QMap<QString, QByteArray> sessions;
    // Changing this in mid-test makes requests with the earlier token fail with 401, and the next
    // token request hands out the new value.
    QString accessToken = QStringLiteral("access-one");
    // Counts refused token requests too, but not those that the hook answers itself.
    int tokenRequests = 0;
    // Returning nullopt lets the request go on to the normal routes; a reply ends it there, before
    // any token check or change to the maps.
    std::function<std::optional<Reply>(const Request &)> before;

    FakeDropbox()
    {
        server.listen();
        server.setHandler([this](const Request &request) -> std::optional<Reply> { return answer(request); });
    }

    ZMDropboxClient *makeClient()
    {
        ZMDropboxClient::Endpoints endpoints;
        endpoints.api = server.baseUrl();
        endpoints.content = server.baseUrl();
        // Not on the local server: the sign-in page is an https address, the scheme the fixture
        // routes to its BrowserRecorder.
        endpoints.authorization = QUrl(QStringLiteral("https://www.dropbox.test/oauth2/authorize"));
        auto *client = new ZMDropboxClient(QStringLiteral("abc123def456ghi"), endpoints);
        client->setTransferTimeout(3 * zmtest::kEventWaitMs); // beyond every wait: only a case that sets a short one times out
        return client;
    }

    QList<QByteArray> routes() const
    {
        QList<QByteArray> list;
        for (const Request &request : server.requests())
            list << request.target;
        return list;
    }

private:
    static QString key(const QString &path) { return path.toLower(); }

    Reply answer(const Request &request)
    {
        if (before)
            if (std::optional<Reply> reply = before(request))
                return *reply;
        const QByteArray route = request.target;
        // Handled ahead of the bearer check, since a client asks here precisely when it has no
        // valid access token.
        if (route == "/oauth2/token") {
            ++tokenRequests;
            const QUrlQuery form(QString::fromUtf8(request.body));
            const QString grant = form.queryItemValue(QStringLiteral("grant_type"));
            // Only the refresh token that SetUp stores is accepted, while an authorization code is
            // taken whatever its value.
            if (grant == QLatin1String("refresh_token") && form.queryItemValue(QStringLiteral("refresh_token")) == QLatin1String("refresh-one"))
                return Reply::json(QStringLiteral(R"({"access_token": "%1", "expires_in": 14400})").arg(accessToken).toUtf8());
            if (grant == QLatin1String("authorization_code"))
                return Reply::json(QStringLiteral(R"({"access_token": "%1", "refresh_token": "refresh-one"})").arg(accessToken).toUtf8());
            return Reply::json(R"({"error": "invalid_grant"})", 400);
        }
        if (request.header("Authorization") != "Bearer " + accessToken.toUtf8())
            return Reply::json(R"({"error_summary": "expired_access_token/", "error": {".tag": "expired_access_token"}})", 401);
        // Upload routes carry file bytes in the body, so their JSON arguments come in a header;
        // the prefix also covers the three upload_session routes.
        const QJsonObject argument = route.startsWith("/2/files/upload") ? json(request.header("Dropbox-API-Arg")) : json(request.body);
        const QString path = argument.value(QStringLiteral("path")).toString();
        const QString name = path.section(QLatin1Char('/'), -1);
        if (route == "/2/files/get_metadata") {
            if (folders.contains(key(path)))
                return Reply::json(QStringLiteral(R"({".tag": "folder", "name": "%1"})").arg(name).toUtf8());
            if (files.contains(key(path)))
                return Reply::json(QStringLiteral(R"({".tag": "file", "name": "%1"})").arg(name).toUtf8());
            return Reply::json(routeError("path", "not_found"), 409);
        }
        if (route == "/2/files/delete_v2") {
            // A path is looked up as a folder first and as a file only if that fails; 409 is the
            // answer when it is neither.
            if (!folders.remove(key(path)) && !files.remove(key(path)))
                return Reply::json(routeError("path_lookup", "not_found"), 409);
            // keys() returns a copy, so removing entries does not disturb the loop. The added
            // slash limits it to the folder's contents: deleting "/trip" leaves "/trip2/a.jpg"
            // alone.
            for (const QString &file : files.keys())
                if (file.startsWith(key(path) + '/'))
                    files.remove(file);
            return Reply::json(R"({"metadata": {}})");
        }
        if (route == "/2/files/create_folder_v2") {
            if (folders.contains(key(path)) || files.contains(key(path)))
                return Reply::json(routeError("path", "conflict"), 409);
            folders.insert(key(path));
            return Reply::json(R"({"metadata": {}})");
        }
        if (route == "/2/files/upload") {
            files.insert(key(path), request.body);
            return Reply::json(QStringLiteral(R"({"name": "%1"})").arg(name).toUtf8());
        }
        if (route == "/2/files/upload_session/start") {
            // Nothing in this class removes sessions, so the map's size gives a new id each time:
            // "session-0", then "session-1".
            const QString id = QStringLiteral("session-%1").arg(sessions.size());
            sessions.insert(id, request.body);
            return Reply::json(QStringLiteral(R"({"session_id": "%1"})").arg(id).toUtf8());
        }
        if (route == "/2/files/upload_session/append_v2" || route == "/2/files/upload_session/finish") {
            const QJsonObject cursor = argument.value(QStringLiteral("cursor")).toObject();
            const QString id = cursor.value(QStringLiteral("session_id")).toString();
            // The stated offset must equal the bytes already held: after a start with 100 bytes,
            // the next part must say 100. The id is tested first because sessions[id] would create
            // an entry for an unknown one.
            if (!sessions.contains(id) || cursor.value(QStringLiteral("offset")).toInteger() != sessions[id].size())
                return Reply::json(routeError("lookup_failed", "incorrect_offset"), 409);
            sessions[id] += request.body;
            // The last part was appended just above, so the file stored under the commit path
            // includes the body of the finish request.
            if (route.endsWith("finish"))
                files.insert(key(argument.value(QStringLiteral("commit")).toObject().value(QStringLiteral("path")).toString()), sessions[id]);
            return Reply::json(route.endsWith("finish") ? QByteArray(R"({"name": "x"})") : QByteArray("null"));
        }
        if (route == "/2/sharing/create_shared_link_with_settings") {
            if (!files.contains(key(path)))
                return Reply::json(routeError("path", "not_found"), 409);
            // Hashing the lower-cased path gives the same file the same link each time, whatever
            // case the request used.
            const QByteArray id = QCryptographicHash::hash(key(path).toUtf8(), QCryptographicHash::Md5).toHex().left(10);
            // Both values go into one arg() call, so a "%20" in the encoded name is not taken for
            // a place marker.
            return Reply::json(QStringLiteral(R"({"url": "https://www.dropbox.test/s/%1/%2?dl=0"})")
                                   .arg(QString::fromLatin1(id), QString::fromUtf8(QUrl::toPercentEncoding(name)))
                                   .toUtf8());
        }
        return Reply::json(R"({"error_summary": "unknown route"})", 400);
    }
};

// Receives what the program opens in the browser.
class BrowserRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Must stay a slot with this name, because QDesktopServices invokes it through the string
    // "open".
    void open(const QUrl &url) { opened << url; }
};

// Keeps what operations report to their delegate, in order of arrival, with each error joined as
// "message: detail".
struct Registered : ZMDropboxUploadDelegate, ZMDropboxCreateFolderDelegate
{
    QObject owner;
    QStringList errors;
    QList<double> progress;
    void registerErrorWithMessage(const QString &message, const QString &detail) override { errors << message + QStringLiteral(": ") + detail; }
    void dropboxUploadOperation(ZMDropboxUploadOperation *, double fraction) override { progress << fraction; }
};

class DropboxTest : public ::testing::Test
{
protected:
    FakeDropbox dropbox;
    ZMDropboxClient *client = nullptr;
    BrowserRecorder browser;

    void SetUp() override
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        client = dropbox.makeClient();
        ZMDropboxClient::setShared(client);
        CredentialStore::shared()->setValue(ZMDropboxClient::RefreshTokenKey, QStringLiteral("refresh-one"));
    }
    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        ZMDropboxClient::setShared(nullptr);
        CredentialStore::shared()->setValue(ZMDropboxClient::RefreshTokenKey, QString());
        // SetUp installs no alert runner; this clears one that a case may have set, so it does not
        // reach the next case.
        ZMImageKeyholeDropboxNameSheetController::setAlertRunnerForTesting({});
    }

    // Starts the request and waits for its handler to deliver the result. With no answer in time,
    // the expectation fails and a default Result is returned.
    ZMDropboxRequest::Result call(ZMDropboxRequest *request)
    {
        std::optional<ZMDropboxRequest::Result> result;
        request->setResponseHandler([&](const ZMDropboxRequest::Result &r) { result = r; });
        request->start();
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
        return result.value_or(ZMDropboxRequest::Result());
    }

    // True means the operation finished within the time, not that it succeeded; callers check its
    // outcome themselves.
    static bool run(const std::shared_ptr<Operation> &operation, int milliseconds = zmtest::kEventWaitMs)
    {
        operation->start();
        return waitFor([&] { return operation->isFinished(); }, milliseconds);
    }
};


} // namespace dropboxtest
