/*
 * Signs in to Dropbox with OAuth 2 (authorization code with PKCE) and runs its API calls as
 * restartable request objects. `authorizationURL()` creates the verifier and state that
 * `handleRedirectURL()` checks before it exchanges the code for tokens; the refresh token goes to
 * the credential store, while the short-lived access token stays in the client's memory. A request
 * runs from `start()` through `send()` and `sendStep()` to `onFinished()`, where `readAnswer()`
 * decides between another chunk, a token renewal and delivery to the handler. Requests share the
 * client's access token and network manager. A generation number in each request makes callbacks
 * left over from an earlier run do nothing.
 */
#include "earth/ZMDropboxClient.h"

#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace {

// Returns a reference to the pointer, so `setShared()` and the destructor can assign through it.
ZMDropboxClient *&sharedClient()
{
    static ZMDropboxClient *client = nullptr;
    return client;
}

// Without padding and with '-' and '_' for '+' and '/', the result fits in a URL unescaped: the 32
// bytes of a SHA-256 hash become 43 characters.
QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// `bytes` must be a multiple of 4: the generator fills whole 32-bit words, and a remainder would
// stay uninitialised. 64 bytes are 16 words and give 86 characters, within the 43 to 128 that PKCE
// allows for a verifier.
QString randomToken(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(data.data()), bytes / 4);
    return base64Url(data);
}

// The argument as a header value: compact JSON with every character outside printable ASCII
// written as \uXXXX.
QByteArray headerArgument(const QJsonObject &argument)
{
    const QString json = QString::fromUtf8(QJsonDocument(argument).toJson(QJsonDocument::Compact));
    QByteArray out;
    out.reserve(json.size());
    for (const QChar c : json) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            out.append(char(c.unicode()));
        else
            out.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toLatin1());
    }
    return out;
}

// Names and values are both percent-encoded, so an '&', '=' or '+' inside a token cannot be taken
// for a separator or a space.
QByteArray formBody(const QList<QPair<QString, QString>> &items)
{
    QByteArray body;
    for (const auto &[name, value] : items) {
        if (!body.isEmpty())
            body.append('&');
        body.append(QUrl::toPercentEncoding(name)).append('=').append(QUrl::toPercentEncoding(value));
    }
    return body;
}

// Keeps a path that the base address already has: base path "/x" and "2/files/upload" give
// "/x/2/files/upload". `path` must not begin with a slash, or the result has two in a row.
QUrl endpoint(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString basePath = url.path();
    if (!basePath.endsWith(QLatin1Char('/')))
        basePath.append(QLatin1Char('/'));
    url.setPath(basePath + path);
    return url;
}

// Empty when the field is missing or is not a string; `readAnswer()` then falls back to the bare
// status where it needs a text.
QString summaryOf(const QJsonObject &object)
{
    return object.value(QStringLiteral("error_summary")).toString();
}

// A reply's JSON object; `ok` false when the body is neither an object nor "null".
QJsonObject jsonObject(const QByteArray &body, bool *ok)
{
    // A bare null is not an object and would fail the test below, yet it is a valid answer of a
    // call that returns nothing, so it counts as an empty object.
    if (body.trimmed() == "null") {
        *ok = true;
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    *ok = error.error == QJsonParseError::NoError && document.isObject();
    // Empty when parsing failed or the document is an array, so callers can look up keys without
    // testing `ok` first.
    return document.object();
}

// For replies that ended without an HTTP status. Qt reports an expired transfer timeout as a
// cancelled operation; the requests' own aborts disconnect the reply first and so do not end up
// here.
QString noAnswerText(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
        return ZMDropboxClient::tr("The Dropbox server did not answer in time.");
    return reply->errorString();
}

// The timeout limits the time without any transferred bytes, not the whole duration, so a long
// upload that keeps moving is not cut off. Redirects are not followed: a 3xx status reaches the
// caller like any other unexpected status, and the bearer token is not sent on to another address.
QNetworkRequest makeRequest(const QUrl &url, int timeout)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeout);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

} // namespace

// ---- ZMDropboxAuthResult --------------------------------------------------------------------------

QString ZMDropboxAuthResult::description() const
{
    switch (kind) {
    case Success:
        return QStringLiteral("success");
    case Cancel:
        return QStringLiteral("cancel");
    case Error:
        break;
    }
    return message;
}

QVariantMap ZMDropboxAuthResult::toVariantMap() const
{
    // Indexed by the enum's value, so the order of these names must change together with the order
    // of the kinds.
    static const char *const kinds[] = {"success", "cancel", "error"};
    return {{QStringLiteral("kind"), QString::fromLatin1(kinds[kind])}, {QStringLiteral("message"), message}};
}

// ---- ZMDropboxRequest -----------------------------------------------------------------------------

ZMDropboxRequest::ZMDropboxRequest(ZMDropboxClient *client, Kind kind, const QString &route, const QJsonObject &argument)
    : QObject(client), m_client(client), m_kind(kind), m_route(route), m_argument(argument)
{
    // The timer calls `start()`, so a back-off ends in a complete new run that also checks the
    // access token again.
    m_backOffTimer = new QTimer(this);
    m_backOffTimer->setSingleShot(true);
    connect(m_backOffTimer, &QTimer::timeout, this, &ZMDropboxRequest::start);
}

// `abort()` emits `finished` at once; without the disconnect before it, `onFinished()` would run
// on an object that is being destroyed.
ZMDropboxRequest::~ZMDropboxRequest()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

// Begins a run, whether the first one, a repeat asked for by the handler, the end of a back-off or
// the repeat after a token renewal. A call still under way is dropped without a result. Failures
// found here are reported later from the event loop, so the handler does not run inside `start()`.
void ZMDropboxRequest::start()
{
    // Starting by hand during a back-off must not be followed by a second start from the timer.
    m_backOffTimer->stop();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    m_active = true;
    // Callbacks queued by earlier runs hold the old number and return when they compare it.
    const quint64 generation = ++m_generation;
    auto fail = [this, generation](const QString &text) {
        QTimer::singleShot(0, this, [this, generation, text] {
            if (generation != m_generation || !m_active)
                return;
            Result result;
            result.description = text;
            deliver(result);
        });
    };
    if (!m_client) {
        fail(tr("Dropbox is not set up."));
        return;
    }
    // The file is measured only when no upload session is open. With a session id left from a run
    // that failed, for instance by a rate limit, size and offset stay as they are and the upload
    // goes on at the chunk that was not accepted.
    if (m_kind == Kind::UploadFile && m_sessionId.isEmpty()) {
        const QFileInfo info(m_localPath);
        if (!info.isFile() || !info.isReadable()) {
            fail(tr("The file “%1” cannot be read.").arg(info.fileName()));
            return;
        }
        m_fileSize = info.size();
        m_offset = 0;
        // A file of exactly the threshold's size still goes up in one call; one byte more makes it
        // a session.
        m_session = m_fileSize > m_client->uploadSessionThreshold();
    }
    if (m_client->m_accessToken.isEmpty()) {
        // The client keeps this callback until its renewal ends, and the request may be deleted
        // before that; the guarded pointer notices it. The generation test covers a request that
        // was cancelled or started again while waiting.
        QPointer<ZMDropboxRequest> self(this);
        m_client->refreshAccessToken([self, generation](const QString &error) {
            if (!self || generation != self->m_generation || !self->m_active)
                return;
            if (!error.isEmpty()) {
                Result result;
                result.description = error;
                self->deliver(result);
                return;
            }
            self->send();
        });
        return;
    }
    send();
}

// Sends the next call for the present state: the only one for an RPC, a data upload or a small
// file, or the session step that `m_offset` and `m_sessionId` call for. `onFinished()` calls it
// again after each accepted chunk. It needs a client with an access token, which `start()`
// provides.
void ZMDropboxRequest::send()
{
    if (m_kind == Kind::RPC) {
        sendStep(m_route.toLatin1(), m_argument, {}, nullptr);
        return;
    }
    if (m_kind == Kind::Upload) {
        sendStep(m_route.toLatin1(), m_argument, m_data, nullptr);
        return;
    }
    if (!m_session) {
        // On the heap because the network reads it after this method has returned; `sendStep()`
        // hands it to the reply, so only the failure path deletes it here.
        auto *file = new QFile(m_localPath);
        if (!file->open(QIODevice::ReadOnly)) {
            Result result;
            result.description = tr("The file “%1” cannot be read: %2").arg(QFileInfo(m_localPath).fileName(), file->errorString());
            delete file;
            QTimer::singleShot(0, this, [this, result, generation = m_generation] {
                if (generation == m_generation && m_active)
                    deliver(result);
            });
            return;
        }
        sendStep(m_route.toLatin1(), m_argument, {}, file);
        return;
    }
    // An upload session: start with the first chunk, append the middle ones, finish with the last.
    QFile file(m_localPath);
    // The file is opened anew for each chunk, and only one chunk is held in memory. With 25 bytes
    // and a chunk of 10, the reads are 10, 10 and 5 bytes at offsets 0, 10 and 20.
    const qint64 chunk = m_client ? m_client->m_chunkSize : 0;
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly) && file.seek(m_offset))
        bytes = file.read(std::min(chunk, m_fileSize - m_offset));
    // A short read means that the file shrank or failed since it was measured. Going on would
    // commit a truncated file or never reach `m_fileSize`, which decides when to finish.
    if (bytes.size() != std::min(chunk, m_fileSize - m_offset)) {
        Result result;
        result.description = tr("The file “%1” cannot be read: %2").arg(QFileInfo(m_localPath).fileName(), file.errorString());
        QTimer::singleShot(0, this, [this, result, generation = m_generation] {
            if (generation == m_generation && m_active)
                deliver(result);
        });
        return;
    }
    // The offset is the number of bytes the server already has, without those of this step. JSON
    // numbers are doubles, exact for integers up to 2^53.
    const QJsonObject cursor{{QStringLiteral("session_id"), m_sessionId}, {QStringLiteral("offset"), double(m_offset)}};
    // For 25 bytes in chunks of 10: start sends 0 to 9, append sends 10 to 19 since 20 < 25,
    // finish sends 20 to 24. When the whole file fits in the first chunk, start takes it all and
    // finish follows with an empty body, because the commit travels only with finish.
    if (m_sessionId.isEmpty())
        sendStep("2/files/upload_session/start", {{QStringLiteral("close"), false}}, bytes, nullptr);
    else if (m_offset + bytes.size() < m_fileSize)
        sendStep("2/files/upload_session/append_v2", {{QStringLiteral("cursor"), cursor}, {QStringLiteral("close"), false}}, bytes, nullptr);
    else
        sendStep("2/files/upload_session/finish", {{QStringLiteral("cursor"), cursor}, {QStringLiteral("commit"), m_argument}}, bytes, nullptr);
}

// Posts one call and makes it the current reply. An RPC goes to the API address with its argument
// as JSON body; the upload kinds go to the content address with the argument in a header, since
// the body carries the file's bytes. `file`, when given, replaces `body` and passes into the
// reply's ownership.
void ZMDropboxRequest::sendStep(const QByteArray &route, const QJsonObject &argument, const QByteArray &body, QFile *file)
{
    const bool content = m_kind != Kind::RPC;
    QNetworkRequest request = makeRequest(endpoint(content ? m_client->m_endpoints.content : m_client->m_endpoints.api,
                                                   QString::fromLatin1(route)),
                                          m_client->m_timeout);
    request.setRawHeader("Authorization", "Bearer " + m_client->m_accessToken.toLatin1());
    QNetworkReply *reply;
    if (content) {
        request.setRawHeader("Dropbox-API-Arg", headerArgument(argument));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        if (file) {
            request.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
            reply = m_client->m_network->post(request, file);
            // Keeps the file open as long as the reply may read it, and deletes it together with
            // the reply.
            file->setParent(reply);
        } else {
            reply = m_client->m_network->post(request, body);
        }
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply = m_client->m_network->post(request, QJsonDocument(argument).toJson(QJsonDocument::Compact));
    }
    m_reply = reply;
    // The step's length and whether it is the last one travel with the reply, so `onFinished()`
    // moves the offset by exactly what this call sent.
    reply->setProperty("zmStepLength", body.size());
    // Everything except session start and append is final, so RPC calls and single uploads count
    // as final too.
    reply->setProperty("zmFinal", route != "2/files/upload_session/start" && route != "2/files/upload_session/append_v2");
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
    // `sent` counts this step's body only. Adding `m_offset` gives progress over the whole file: 4
    // bytes into the second chunk of 10 is 14 of 25. The offset itself moves only when the step is
    // accepted.
    if (m_kind == Kind::UploadFile)
        connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
            if (m_progress && m_fileSize > 0)
                m_progress(std::min(m_offset + sent, m_fileSize), m_fileSize);
        });
}

// Turns an HTTP answer into a result or a next step and changes nothing in the request;
// `onFinished()` acts on it. The order of the branches matters: the specific 401 and 409 cases
// must come before the general ones. `retryAfter` is null when the header is absent.
ZMDropboxRequest::Reading ZMDropboxRequest::readAnswer(int status, const QByteArray &body, const QByteArray *retryAfter,
                                                       bool finalStep, bool mayRefresh)
{
    Reading reading;
    bool parsed = false;
    const QJsonObject object = jsonObject(body, &parsed);
    Result &result = reading.result;
    if (status == 200) {
        if (!parsed) {
            result.description = tr("The Dropbox server sent an answer that cannot be read.");
        } else if (!finalStep) {
            // The next chunk of an upload session.
            reading.next = Reading::NextChunk;
            // Only the start step returns an id. An append answers null, which leaves this empty,
            // and `onFinished()` then keeps the id it has.
            reading.sessionId = object.value(QStringLiteral("session_id")).toString();
        } else {
            result.kind = Result::Success;
            result.value = object;
        }
    } else if (status == 409 && parsed && object.value(QStringLiteral("error")).isObject()) {
        // Status 409 carries an error of the route itself. {".tag": "path", "path": {".tag":
        // "not_found"}} gives tag "path" and subTag "not_found"; when nothing is nested under the
        // tag, subTag stays empty.
        const QJsonObject error = object.value(QStringLiteral("error")).toObject();
        result.kind = Result::RouteError;
        result.tag = error.value(QStringLiteral(".tag")).toString();
        result.subTag = error.value(result.tag).toObject().value(QStringLiteral(".tag")).toString();
        result.description = summaryOf(object);
    } else if (status == 401 && parsed && mayRefresh
               && object.value(QStringLiteral("error")).toObject().value(QStringLiteral(".tag")).toString()
                      == QLatin1String("expired_access_token")) {
        // Asked for only while `mayRefresh` is true. A second expired token in the same request
        // falls through to the plain 401 text below, which prevents an endless round of renewals.
        reading.next = Reading::RefreshToken;
    } else if (status == 429 || (status == 503 && retryAfter)) {
        result.kind = Result::RateLimited;
        bool ok = false;
        // The header comes first, then the body's "retry_after", then 1 second. "5" gives 5; a
        // header holding a date is no number and falls back to the body.
        int seconds = retryAfter ? retryAfter->trimmed().toInt(&ok) : 0;
        if (!ok)
            seconds = object.value(QStringLiteral("error")).toObject().value(QStringLiteral("retry_after")).toInt(1);
        result.retryAfter = std::max(0, seconds);
        result.description = tr("Dropbox asked to wait %n seconds.", nullptr, result.retryAfter);
    } else if (status == 401) {
        result.description = tr("Dropbox did not accept the sign-in. Unlink the Dropbox account and link it again.");
    } else {
        const QString summary = parsed ? summaryOf(object) : QString();
        result.description = summary.isEmpty() ? tr("The Dropbox server answered with status %1.").arg(status)
                                               : tr("The Dropbox server answered with status %1 (%2).").arg(status).arg(summary);
    }
    return reading;
}

void ZMDropboxRequest::onFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    // An answer of a call that has since been replaced must not change the offset or the session.
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The attribute is missing, and so reads as 0, when no HTTP answer arrived: no connection, a
    // failed TLS handshake or a timeout.
    if (status == 0) {
        Result result;
        result.description = noAnswerText(reply);
        deliver(result);
        return;
    }
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    const QByteArray retryAfter = reply->rawHeader("Retry-After");
    Reading reading = readAnswer(status, body, reply->hasRawHeader("Retry-After") ? &retryAfter : nullptr,
                                 reply->property("zmFinal").toBool(), !m_refreshed);
    switch (reading.next) {
    case Reading::NextChunk:
        if (m_sessionId.isEmpty())
            m_sessionId = reading.sessionId;
        // Without an id from the start step no chunk can follow. The break leaves the switch and
        // delivers this text as the result.
        if (m_sessionId.isEmpty()) {
            reading.result.description = tr("The Dropbox server sent an answer that cannot be read.");
            break;
        }
        // Moves only after the server accepted the chunk, so a repeat after a failure sends the
        // same bytes again.
        m_offset += reply->property("zmStepLength").toLongLong();
        send();
        return;
    case Reading::RefreshToken:
        // Once per request: a new access token, then the same call again.
        m_refreshed = true;
        // With an empty token `start()` takes its renewal path. Without the clearing it would send
        // the refused token again.
        if (m_client)
            m_client->m_accessToken.clear();
        // The repeat begins a new session: `start()` measures the file again and uploads from
        // offset 0.
        m_sessionId.clear();
        start();
        return;
    case Reading::Deliver:
        break;
    }
    deliver(reading.result);
}

// Ends a run. `m_active` is cleared before the handler runs, so that a `start()` or
// `scheduleRestart()` inside it shows afterwards; if neither happened, the request deletes itself.
// Callers therefore must not keep the pointer past the final result, and a handler must not delete
// the request directly, as members are read after it returns.
void ZMDropboxRequest::deliver(const Result &result)
{
    m_active = false;
    // After other results the session id stays, so a restart can continue the upload.
    if (result.kind == Result::Success || result.kind == Result::Cancelled)
        m_sessionId.clear();
    // The handler may start the request again or back off.
    const quint64 generation = m_generation;
    if (m_handler) {
        // Calls a copy, because the handler may set another one and would otherwise destroy itself
        // while running.
        Handler handler = m_handler;
        handler(result);
    }
    // The generation matters when the handler starts and then cancels the request: it is inactive
    // again, but its queued Cancelled result still needs the object.
    if (!m_active && generation == m_generation)
        deleteLater();
}

// Gives the handler one Cancelled result from the event loop, not from inside this call. Does
// nothing on a request that is not running, so a finished one gets no second result.
void ZMDropboxRequest::cancel()
{
    if (!m_active)
        return;
    m_active = false;
    const quint64 generation = ++m_generation;
    m_backOffTimer->stop();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    QTimer::singleShot(0, this, [this, generation] {
        // A `start()` made before this runs wins: the new run goes on and no Cancelled result is
        // delivered.
        if (generation != m_generation)
            return;
        Result result;
        result.kind = Result::Cancelled;
        result.description = tr("Cancelled");
        deliver(result);
    });
}

// Meant for the handler after a rate limit. Returns false, and changes nothing, once `MaxBackOffs`
// restarts are used up; the handler must then treat the result as final. Otherwise it marks the
// request active, which keeps `deliver()` from deleting it while the timer runs.
bool ZMDropboxRequest::scheduleRestart(int seconds)
{
    if (m_backOffs >= MaxBackOffs)
        return false;
    ++m_backOffs;
    m_active = true;
    ++m_generation;
    // Seconds to milliseconds: 5 gives 5000, a negative value 0, and a value above
    // `MaxBackOffSeconds` is cut to that limit.
    m_backOffTimer->start(std::clamp(seconds, 0, MaxBackOffSeconds) * 1000);
    return true;
}

// ---- ZMDropboxClient ------------------------------------------------------------------------------

ZMDropboxClient::ZMDropboxClient(const QString &appKey, const Endpoints &endpoints, QObject *parent)
    : QObject(parent), m_appKey(appKey), m_endpoints(endpoints), m_network(new QNetworkAccessManager(this))
{
}

// Keeps `shared()` from returning a deleted client when the shared one is destroyed directly.
ZMDropboxClient::~ZMDropboxClient()
{
    if (sharedClient() == this)
        sharedClient() = nullptr;
}

ZMDropboxClient *ZMDropboxClient::shared() { return sharedClient(); }

// Takes ownership of `client`, which may be nullptr. The new pointer is stored before the old
// client is deleted; the old one's destructor then sees that it is no longer the shared one and
// leaves the new pointer alone.
void ZMDropboxClient::setShared(ZMDropboxClient *client)
{
    ZMDropboxClient *old = sharedClient();
    sharedClient() = client;
    if (old && old != client)
        delete old;
}

// The caller owns the returned client, which has no parent. An address from the settings replaces
// the default only if it parses strictly and has a scheme and a host; an empty or broken entry
// leaves the default in place.
ZMDropboxClient *ZMDropboxClient::fromSettings()
{
    UserDefaults *defaults = UserDefaults::standard();
    Endpoints endpoints;
    auto url = [&](const QString &key, QUrl *target) {
        const QUrl value(defaults->stringForKey(key).trimmed(), QUrl::StrictMode);
        if (value.isValid() && !value.scheme().isEmpty() && !value.host().isEmpty())
            *target = value;
    };
    url(APIURLKey, &endpoints.api);
    url(ContentURLKey, &endpoints.content);
    url(AuthorizationURLKey, &endpoints.authorization);
    QString key = defaults->stringForKey(AppKeyKey).trimmed();
    // A key is letters and digits; anything else cannot be one (and would make a strange scheme).
    for (const QChar c : std::as_const(key))
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80)) {
            // One wrong character empties the whole key: "ab-1" gives an empty key, not "ab1".
            key.clear();
            break;
        }
    return new ZMDropboxClient(key, endpoints);
}

// Depends on the stored refresh token, not on the access token, which may be empty while signed
// in; the next request then obtains one.
bool ZMDropboxClient::isSignedIn() const
{
    return isConfigured() && CredentialStore::shared()->contains(RefreshTokenKey);
}

ZMDropboxClient *ZMDropboxClient::authorizedClient() { return isSignedIn() ? this : nullptr; }

QString ZMDropboxClient::redirectURI() const { return QStringLiteral("db-%1://2/token").arg(m_appKey.toLower()); }

QString ZMDropboxClient::codeChallenge(const QString &verifier)
{
    return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

// Each call makes a new verifier and state, so only the answer to the latest address is accepted.
// Returns an empty URL, and leaves both values alone, when no app key is configured.
QUrl ZMDropboxClient::authorizationURL()
{
    if (!isConfigured())
        return {};
    m_verifier = randomToken(64);
    m_state = randomToken(32);
    QUrl url = m_endpoints.authorization;
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("client_id"), m_appKey);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    // Asks for a refresh token as well; without one `handleRedirectURL()` treats the sign-in as
    // failed.
    query.addQueryItem(QStringLiteral("token_access_type"), QStringLiteral("offline"));
    query.addQueryItem(QStringLiteral("code_challenge"), codeChallenge(m_verifier));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    // Encoded beforehand because QUrlQuery would leave ':' and '/' in the value as they are:
    // "://2/token" goes out as "%3A%2F%2F2%2Ftoken".
    query.addQueryItem(QStringLiteral("redirect_uri"), QString::fromLatin1(QUrl::toPercentEncoding(redirectURI())));
    query.addQueryItem(QStringLiteral("state"), m_state);
    url.setQuery(query);
    return url;
}

// True means that the URL belongs to this client, even if the sign-in then fails; the outcome
// comes later through `completion`. False means that the scheme is a different one, and
// `completion` is not called, so the caller can offer the URL elsewhere.
bool ZMDropboxClient::handleRedirectURL(const QUrl &url, std::function<void(const ZMDropboxAuthResult &)> completion)
{
    if (!isConfigured() || url.scheme().compare(QStringLiteral("db-") + m_appKey, Qt::CaseInsensitive) != 0)
        return false;
    auto answer = [this, completion](ZMDropboxAuthResult::Kind kind, const QString &message) {
        QTimer::singleShot(0, this, [completion, kind, message] {
            if (completion)
                completion({kind, message});
        });
    };
    const QUrlQuery query(url);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // The test for an empty state matters: with no sign-in pending, a URL without a state would
    // otherwise compare equal. A refused answer leaves the pending sign-in untouched, so the right
    // answer can still arrive.
    if (m_state.isEmpty() || state != m_state) {
        answer(ZMDropboxAuthResult::Error, tr("A Dropbox sign-in answer arrived that was not asked for here, so it was refused."));
        return true;
    }
    // One answer per sign-in.
    const QString verifier = m_verifier;
    m_state.clear();
    m_verifier.clear();
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    // The user declined on the Dropbox page, which is reported as a cancellation without a
    // message.
    if (error == QLatin1String("access_denied")) {
        answer(ZMDropboxAuthResult::Cancel, QString());
        return true;
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (!error.isEmpty() || code.isEmpty()) {
        const QString reason = query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
        answer(ZMDropboxAuthResult::Error, tr("Dropbox did not sign in: %1").arg(reason.isEmpty() ? error : reason));
        return true;
    }
    QNetworkRequest request = makeRequest(endpoint(m_endpoints.api, QStringLiteral("oauth2/token")), m_timeout);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = m_network->post(request, formBody({{QStringLiteral("code"), code},
                                                              {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                                              {QStringLiteral("code_verifier"), verifier},
                                                              {QStringLiteral("client_id"), m_appKey},
                                                              {QStringLiteral("redirect_uri"), redirectURI()}}));
    connect(reply, &QNetworkReply::finished, this, [this, reply, completion] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        bool parsed = false;
        const QJsonObject object = jsonObject(reply->readAll(), &parsed);
        const QString access = object.value(QStringLiteral("access_token")).toString();
        const QString refresh = object.value(QStringLiteral("refresh_token")).toString();
        ZMDropboxAuthResult result;
        // Both tokens are required: with the access token alone the sign-in would end when that
        // token expires.
        if (status == 200 && !access.isEmpty() && !refresh.isEmpty()) {
            m_accessToken = access;
            CredentialStore::shared()->setValue(RefreshTokenKey, refresh);
            result.kind = ZMDropboxAuthResult::Success;
            // Emitted after both tokens are in place and before `completion`, so listeners already
            // see the signed-in state.
            emit authorizationChanged();
        } else if (status == 0) {
            result.message = noAnswerText(reply);
        } else {
            const QString reason = object.value(QStringLiteral("error_description")).toString();
            result.message = reason.isEmpty() ? tr("Dropbox did not sign in (status %1).").arg(status)
                                              : tr("Dropbox did not sign in: %1").arg(reason);
        }
        if (completion)
            completion(result);
    });
    return true;
}

// Calls `done` later from the event loop, with an empty text on success. Callers that come while a
// renewal is running join its waiting list: three requests without a token cause one POST and
// three callbacks.
void ZMDropboxClient::refreshAccessToken(std::function<void(const QString &error)> done)
{
    const QString refresh = CredentialStore::shared()->value(RefreshTokenKey);
    if (refresh.isEmpty() || !isConfigured()) {
        QTimer::singleShot(0, this, [done] { done(tr("No Dropbox account is linked.")); });
        return;
    }
    m_refreshWaiters.append(std::move(done));
    if (m_refreshing)
        return;
    m_refreshing = true;
    QNetworkRequest request = makeRequest(endpoint(m_endpoints.api, QStringLiteral("oauth2/token")), m_timeout);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = m_network->post(request, formBody({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                                              {QStringLiteral("refresh_token"), refresh},
                                                              {QStringLiteral("client_id"), m_appKey}}));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // Cleared before the waiters run, so a waiter that needs another renewal can start one
        // instead of joining a finished one.
        m_refreshing = false;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        bool parsed = false;
        const QJsonObject object = jsonObject(reply->readAll(), &parsed);
        QString error;
        const QString access = object.value(QStringLiteral("access_token")).toString();
        if (status == 200 && !access.isEmpty()) {
            m_accessToken = access;
        } else if (status == 0) {
            error = noAnswerText(reply);
        } else if (object.value(QStringLiteral("error")).toString() == QLatin1String("invalid_grant")) {
            // The account was unlinked elsewhere: this sign-in is gone for good.
            forgetTokens();
            error = tr("Dropbox no longer accepts this sign-in. Link the Dropbox account again.");
        } else {
            // Other failures keep the stored refresh token, so a later request can try again.
            error = tr("Dropbox did not renew the sign-in (status %1).").arg(status);
        }
        // The list is emptied before the calls, because a waiter may ask for a renewal and append
        // to it during the loop.
        const QList<std::function<void(const QString &)>> waiters = std::exchange(m_refreshWaiters, {});
        for (const auto &waiter : waiters)
            waiter(error);
    });
}

void ZMDropboxClient::forgetTokens()
{
    // Read before the store is overwritten, so the signal goes out only when there was a sign-in
    // to lose.
    const bool had = CredentialStore::shared()->contains(RefreshTokenKey);
    m_accessToken.clear();
    CredentialStore::shared()->setValue(RefreshTokenKey, QString());
    if (had)
        emit authorizationChanged();
}

// Forgets the sign-in locally first and then asks the server to revoke it. The answer is not
// awaited or reported, so unlinking also works offline, though the server then does not learn of
// it.
void ZMDropboxClient::unlink()
{
    // Copies, because `forgetTokens()` clears both and the revocation still needs them.
    const QString refresh = CredentialStore::shared()->value(RefreshTokenKey);
    const QString access = m_accessToken;
    forgetTokens();
    m_state.clear();
    m_verifier.clear();
    if (refresh.isEmpty() && access.isEmpty())
        return;
    // Revoking the access token also ends its refresh token; without one, one is made first.
    auto revoke = [this](const QString &token) {
        QNetworkRequest request = makeRequest(endpoint(m_endpoints.api, QStringLiteral("2/auth/token/revoke")), m_timeout);
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        QNetworkReply *reply = m_network->post(request, QByteArray());
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    };
    if (!access.isEmpty()) {
        revoke(access);
        return;
    }
    QNetworkRequest request = makeRequest(endpoint(m_endpoints.api, QStringLiteral("oauth2/token")), m_timeout);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = m_network->post(request, formBody({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                                              {QStringLiteral("refresh_token"), refresh},
                                                              {QStringLiteral("client_id"), m_appKey}}));
    // The new token is used for the revocation only and is not stored in `m_accessToken`, so the
    // client stays signed out.
    connect(reply, &QNetworkReply::finished, this, [reply, revoke] {
        reply->deleteLater();
        bool parsed = false;
        const QString token = jsonObject(reply->readAll(), &parsed).value(QStringLiteral("access_token")).toString();
        if (!token.isEmpty())
            revoke(token);
    });
}

// Both values are at least 1. With a chunk of 0 each step would send nothing, the offset would
// stand still and the appends would never end. A threshold of at least 1 keeps empty files out of
// sessions.
void ZMDropboxClient::setUploadSessionThreshold(qint64 bytes, qint64 chunk)
{
    m_sessionThreshold = std::max<qint64>(1, bytes);
    m_chunkSize = std::max<qint64>(1, chunk);
}

namespace {
// Serves as the argument of a single upload and as the "commit" part of a session's finish. Mode
// "add" without autorename neither overwrites nor renames: a different file already at the path
// gives a route error. "mute" suppresses the notification on the user's devices.
QJsonObject commitArgument(const QString &path)
{
    return {{QStringLiteral("path"), path}, {QStringLiteral("mode"), QStringLiteral("add")},
            {QStringLiteral("autorename"), false}, {QStringLiteral("mute"), true}};
}
} // namespace

// Like the other methods that create a request, this sends nothing yet; `start()` does. The
// request is a child of the client and is deleted with it at the latest.
ZMDropboxRequest *ZMDropboxClient::metadata(const QString &path)
{
    return new ZMDropboxRequest(this, ZMDropboxRequest::Kind::RPC, QStringLiteral("2/files/get_metadata"), {{QStringLiteral("path"), path}});
}

ZMDropboxRequest *ZMDropboxClient::deletePath(const QString &path)
{
    return new ZMDropboxRequest(this, ZMDropboxRequest::Kind::RPC, QStringLiteral("2/files/delete_v2"), {{QStringLiteral("path"), path}});
}

// Without autorename an existing entry at the path comes back as a route error instead of a second
// folder under another name.
ZMDropboxRequest *ZMDropboxClient::createFolder(const QString &path)
{
    return new ZMDropboxRequest(this, ZMDropboxRequest::Kind::RPC, QStringLiteral("2/files/create_folder_v2"),
                                {{QStringLiteral("path"), path}, {QStringLiteral("autorename"), false}});
}

// The request holds the data for its whole life, so a restart can send it again.
ZMDropboxRequest *ZMDropboxClient::uploadData(const QString &path, const QByteArray &data)
{
    auto *request = new ZMDropboxRequest(this, ZMDropboxRequest::Kind::Upload, QStringLiteral("2/files/upload"), commitArgument(path));
    request->m_data = data;
    return request;
}

// Only the local path is kept; the file is checked and read when the request starts, so it must
// still exist then. The route given here serves files up to the session threshold, while larger
// ones use the session routes chosen in `send()`.
ZMDropboxRequest *ZMDropboxClient::uploadFile(const QString &path, const QString &localPath)
{
    auto *request = new ZMDropboxRequest(this, ZMDropboxRequest::Kind::UploadFile, QStringLiteral("2/files/upload"), commitArgument(path));
    request->m_localPath = localPath;
    return request;
}

ZMDropboxRequest *ZMDropboxClient::createSharedLink(const QString &path)
{
    return new ZMDropboxRequest(this, ZMDropboxRequest::Kind::RPC, QStringLiteral("2/sharing/create_shared_link_with_settings"),
                                {{QStringLiteral("path"), path}});
}
