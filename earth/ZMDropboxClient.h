#pragma once
// A small client of the Dropbox API (version 2) for publishing the Google Earth export.
//
// Sign-in: the authorization-code flow with PKCE (S256) for a public client, so no app secret is
// needed. `authorizationURL` makes a fresh code verifier and a random `state` and answers the
// address to open in the browser; Dropbox then sends the browser to the redirect address
// "db-<app key>://2/token", which the desktop hands to this program (its desktop entry is made
// the handler of that scheme) and the URL handling passes on to `handleRedirectURL`. A redirect
// whose `state` is not the one of the sign-in started here is refused. The code is exchanged for
// an access token and a refresh token; the refresh token is kept in the credential store (the
// system keyring), the access token only in memory. Neither is ever logged.
//
// Calls: metadata, delete, create folder, upload of data and of files (upload sessions above
// `uploadSessionThreshold`), create shared link; each is a `ZMDropboxRequest` answered once on the
// main thread, which can be cancelled and started again. An expired access token is refreshed
// once per request; 429 (and 503 with Retry-After) answers are rate-limit results with the
// back-off the service asks for; other failures carry a text for the user.
//
// The application key and the three service addresses are settings ("dropboxAppKey", empty by
// default: without it Dropbox is not configured; "dropboxAPIURL", "dropboxContentURL",
// "dropboxAuthorizationURL").

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QFile;
class ZMDropboxClient;

// The outcome of a sign-in redirect.
struct ZMDropboxAuthResult
{
    enum Kind { Success, Cancel, Error };
    Kind kind = Error;
    QString message;
    QString description() const;
    QVariantMap toVariantMap() const;
};

class ZMDropboxRequest : public QObject
{
    Q_OBJECT
public:
    struct Result
    {
        enum Kind { Success, RouteError, RateLimited, NetworkError, Cancelled };
        Kind kind = NetworkError;
        QJsonObject value;     // the answer (Success)
        QString tag;           // the error case (RouteError), e.g. "path"
        QString subTag;        // the case inside it, e.g. "not_found", "conflict"
        int retryAfter = 0;    // seconds (RateLimited)
        QString description;   // for the user (NetworkError)
        bool ok() const { return kind == Success; }
    };
    using Handler = std::function<void(const Result &)>;
    using ProgressHandler = std::function<void(qint64 sent, qint64 total)>;

    // At most this many back-offs per request, each at most MaxBackOffSeconds.
    static constexpr int MaxBackOffs = 5;
    static constexpr int MaxBackOffSeconds = 300;

    ~ZMDropboxRequest() override;

    void setResponseHandler(Handler handler) { m_handler = std::move(handler); }
    void setProgressHandler(ProgressHandler handler) { m_progress = std::move(handler); }

    // Sends the request (again). The handler is called once per start, on the main thread.
    void start();
    // Stops it: a request in flight, waiting for a token or backing off answers Cancelled
    // (later, once); an idle one does nothing.
    void cancel();
    // True while sent and unanswered, waiting for a token or backing off.
    bool isActive() const { return m_active; }
    // Starts it again after `seconds` (cut to MaxBackOffSeconds); false once it backed off
    // MaxBackOffs times already.
    bool scheduleRestart(int seconds);
    int backOffCount() const { return m_backOffs; }

    // What an answer of the service means: the result to deliver, or the step that comes next.
    struct Reading
    {
        enum Next { Deliver, NextChunk, RefreshToken };
        Next next = Deliver;
        Result result;     // Deliver
        QString sessionId; // NextChunk: the upload session the answer names (empty when none)
    };
    // Reads an answer with HTTP `status` (not 0), `body` and the "Retry-After" value (none when
    // absent). `finalStep` is false for the steps of an upload session before its last;
    // `mayRefresh` allows one token refresh for an expired access token.
    static Reading readAnswer(int status, const QByteArray &body, const QByteArray *retryAfter, bool finalStep,
                              bool mayRefresh);

private:
    friend class ZMDropboxClient;
    enum class Kind { RPC, Upload, UploadFile };
    ZMDropboxRequest(ZMDropboxClient *client, Kind kind, const QString &route, const QJsonObject &argument);

    void send();
    void sendStep(const QByteArray &route, const QJsonObject &argument, const QByteArray &body, QFile *file);
    void onFinished(QNetworkReply *reply);
    void deliver(const Result &result);

    QPointer<ZMDropboxClient> m_client;
    Kind m_kind;
    QString m_route;
    QJsonObject m_argument;
    QByteArray m_data;     // Upload
    QString m_localPath;   // UploadFile
    qint64 m_fileSize = 0;
    qint64 m_offset = 0;   // bytes the upload session holds
    QString m_sessionId;
    bool m_session = false;
    QPointer<QNetworkReply> m_reply;
    QTimer *m_backOffTimer = nullptr;
    Handler m_handler;
    ProgressHandler m_progress;
    bool m_active = false;
    bool m_refreshed = false;
    int m_backOffs = 0;
    quint64 m_generation = 0;
};

class ZMDropboxClient : public QObject
{
    Q_OBJECT
public:
    static inline const QString AppKeyKey = QStringLiteral("dropboxAppKey");
    static inline const QString APIURLKey = QStringLiteral("dropboxAPIURL");
    static inline const QString ContentURLKey = QStringLiteral("dropboxContentURL");
    static inline const QString AuthorizationURLKey = QStringLiteral("dropboxAuthorizationURL");
    // The credential-store entry of the refresh token.
    static inline const QString RefreshTokenKey = QStringLiteral("dropboxRefreshToken");

    struct Endpoints
    {
        QUrl api = QUrl(QStringLiteral("https://api.dropboxapi.com"));
        QUrl content = QUrl(QStringLiteral("https://content.dropboxapi.com"));
        QUrl authorization = QUrl(QStringLiteral("https://www.dropbox.com/oauth2/authorize"));
    };

    ZMDropboxClient(const QString &appKey, const Endpoints &endpoints, QObject *parent = nullptr);
    ~ZMDropboxClient() override;

    // The client of this run (none until set up).
    static ZMDropboxClient *shared();
    // Takes ownership; nullptr removes it.
    static void setShared(ZMDropboxClient *client);
    // A client made from the settings.
    static ZMDropboxClient *fromSettings();

    QString appKey() const { return m_appKey; }
    bool isConfigured() const { return !m_appKey.isEmpty(); }
    // This client when an account is signed in (a refresh token is stored), else none.
    ZMDropboxClient *authorizedClient();
    bool isSignedIn() const;

    // ---- Sign-in ----
    QString redirectURI() const;
    // The address that starts a sign-in (a new verifier and state each time).
    QUrl authorizationURL();
    // Takes a redirect of this client's scheme (false for other URLs). `completion` gets the
    // result once, later; a redirect without a pending sign-in or with another state is an error
    // and nothing is exchanged.
    bool handleRedirectURL(const QUrl &url, std::function<void(const ZMDropboxAuthResult &)> completion);
    // The verifier and state of the pending sign-in (tests).
    QString pendingVerifier() const { return m_verifier; }
    QString pendingState() const { return m_state; }
    // base64url(SHA-256(verifier)) without padding.
    static QString codeChallenge(const QString &verifier);
    // Revokes the access token (without waiting) and forgets both tokens.
    void unlink();

    // ---- Calls (each made unstarted; start() sends it) ----
    ZMDropboxRequest *metadata(const QString &path);
    ZMDropboxRequest *deletePath(const QString &path);
    ZMDropboxRequest *createFolder(const QString &path);
    ZMDropboxRequest *uploadData(const QString &path, const QByteArray &data);
    ZMDropboxRequest *uploadFile(const QString &path, const QString &localPath);
    ZMDropboxRequest *createSharedLink(const QString &path);

    // Files above this size go up in an upload session, in chunks of `uploadChunkSize`.
    qint64 uploadSessionThreshold() const { return m_sessionThreshold; }
    void setUploadSessionThreshold(qint64 bytes, qint64 chunk);
    // A request unanswered this long fails (0: never).
    void setTransferTimeout(int milliseconds) { m_timeout = milliseconds; }
    int transferTimeout() const { return m_timeout; }

signals:
    // Signed in or out.
    void authorizationChanged();

private:
    friend class ZMDropboxRequest;
    // Gets a new access token with the refresh token; `done` gets an error text or nothing.
    void refreshAccessToken(std::function<void(const QString &error)> done);
    void forgetTokens();

    QString m_appKey;
    Endpoints m_endpoints;
    QNetworkAccessManager *m_network;
    QString m_accessToken;
    QString m_verifier;
    QString m_state;
    bool m_refreshing = false;
    QList<std::function<void(const QString &)>> m_refreshWaiters;
    qint64 m_sessionThreshold = 150LL * 1024 * 1024;
    qint64 m_chunkSize = 8LL * 1024 * 1024;
    int m_timeout = 120000;
};
