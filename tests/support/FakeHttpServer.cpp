/*
 * Serves canned HTTP replies to web clients under test. A new connection's bytes gather per socket
 * in m_buffers until one whole request is there; onReadyRead then records it, picks a reply and
 * passes it to respond(), which writes it and closes the connection. m_lock guards the recorded
 * requests, the replies and the handler, so a test may set and read them from another thread. The
 * sockets and m_buffers are used without it, on the object's own thread.
 */
#include "FakeHttpServer.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

FakeHttpServer::FakeHttpServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
}

FakeHttpServer::~FakeHttpServer() = default;

bool FakeHttpServer::listen()
{
    // Port 0 lets the system pick a free port, which baseUrl() reads back.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

bool FakeHttpServer::listenTls(const QSslCertificate &certificate, const QSslKey &key)
{
    // The server object is replaced below, so this must come before any listening.
    if (m_server->isListening() || certificate.isNull() || key.isNull())
        return false;
    auto *server = new QSslServer(this);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    // As a server, this means the client isn't asked for a certificate of its own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(configuration);
    // Deleting the plain server also ends its newConnection link, so only the TLS server feeds
    // onNewConnection.
    delete m_server;
    m_server = server;
    // Connections are handed over once their handshake is done.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeHttpServer::onNewConnection);
    m_tls = true;
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QUrl FakeHttpServer::baseUrl() const
{
    // serverPort() is 0 while the server isn't listening, so ask for the URL after listen() and
    // before close().
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_server->serverPort()));
}

void FakeHttpServer::enqueue(const Reply &reply)
{
    QMutexLocker locker(&m_lock);
    m_queue.append(reply);
}

void FakeHttpServer::setDefaultReply(const Reply &reply)
{
    QMutexLocker locker(&m_lock);
    m_defaultReply = reply;
}

void FakeHttpServer::setReplyForPath(const QByteArray &path, const Reply &reply)
{
    QMutexLocker locker(&m_lock);
    m_pathReplies.insert(path, reply);
}

void FakeHttpServer::setHandler(std::function<std::optional<Reply>(const Request &)> handler)
{
    QMutexLocker locker(&m_lock);
    m_handler = std::move(handler);
}

void FakeHttpServer::close()
{
    m_server->close();
}

QList<FakeHttpServer::Request> FakeHttpServer::requests() const
{
    QMutexLocker locker(&m_lock);
    return m_requests;
}

int FakeHttpServer::requestCount() const
{
    QMutexLocker locker(&m_lock);
    return int(m_requests.size());
}

FakeHttpServer::Request FakeHttpServer::lastRequest() const
{
    QMutexLocker locker(&m_lock);
    return m_requests.isEmpty() ? Request() : m_requests.last();
}

// The default reply, the per-path replies and the handler stay set.
void FakeHttpServer::clear()
{
    QMutexLocker locker(&m_lock);
    m_requests.clear();
    m_queue.clear();
}

void FakeHttpServer::onNewConnection()
{
    // Several connections may be waiting by the time this runs, so take them until none is left.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // The buffer goes with its socket, or a later socket at the same address would inherit its
        // bytes. deleteLater() is needed because the socket is still emitting this signal.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
        // A TLS connection may bring its request along with the finished handshake.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void FakeHttpServer::onReadyRead(QTcpSocket *socket)
{
    // A request may come in pieces, so the entry lives on between calls. The reference must not be
    // used after respond(), whose disconnect can remove the entry.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;

    Request request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    // "GET /a?b=1 HTTP/1.1" gives the method "GET" and the target "/a?b=1"; value() answers an
    // empty string for a missing part. trimmed() drops the "\r" the split left.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines without a name before the colon are skipped. A header sent twice keeps its last
        // value.
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // The body follows the headers; wait until all of it is here.
    const qsizetype length = request.header("Content-Length").toLongLong();
    // Without a Content-Length the length is 0. With the blank line found at 50 and a length of
    // 10, 64 bytes are needed; until then nothing is recorded and the headers are parsed again on
    // the next call.
    if (buffer.size() < end + 4 + length)
        return;
    request.body = buffer.mid(end + 4, length);
    request.arrivalMs = QDeadlineTimer::current().deadline();
    buffer.remove(0, end + 4 + length);

    std::function<std::optional<Reply>(const Request &)> handler;
    {
        QMutexLocker locker(&m_lock);
        // Recorded before the reply is sent, so a client that has its answer finds its request
        // counted.
        m_requests.append(request);
        handler = m_handler;
    }
    // The handler runs unlocked: it may look at the requests.
    const std::optional<Reply> handled = handler ? handler(request) : std::nullopt;
    Reply reply;
    if (handled) {
        reply = *handled;
    } else {
        QMutexLocker locker(&m_lock);
        const qsizetype query = request.target.indexOf('?');
        // "/a?b=1" is looked up as "/a". Only a request that neither the handler nor a path reply
        // answers takes one from the queue.
        const QByteArray path = query >= 0 ? request.target.left(query) : request.target;
        if (m_pathReplies.contains(path))
            reply = m_pathReplies.value(path);
        else
            reply = m_queue.isEmpty() ? m_defaultReply : m_queue.takeFirst();
    }
    respond(socket, reply);
}

void FakeHttpServer::respond(QTcpSocket *socket, const Reply &reply)
{
    // The socket stays open and silent, so the client waits until it gives up.
    if (reply.hang)
        return;
    QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    response += "Content-Type: " + reply.contentType + "\r\n";
    response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        response += name + ": " + value + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += reply.body;
    socket->write(response);
    // Bytes still to be written are sent before the connection closes.
    socket->disconnectFromHost();
}
