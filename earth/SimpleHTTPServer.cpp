/*
 * Listens on a loopback port and hands requests to a delegate one at a time. Each accepted socket
 * gets a SimpleHTTPConnection, which parses a header and calls newRequestWithURL to queue its URL.
 * The first entry of m_requests stays there while it is being answered, and m_hasCurrent marks
 * that state. A reply names no request, so it answers that first entry. Replying and closing a
 * connection both end in processNextRequestIfNecessary, which starts the next request.
 */
#include "earth/SimpleHTTPServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

// Takes the first free port of `range` ports from startPort. If none can be bound the object still
// exists, with port() left at startPort, so callers need isListening() to tell.
SimpleHTTPServer::SimpleHTTPServer(quint16 startPort, SimpleHTTPServerDelegate *delegate, int range,
                                   const QString &servedPath, QObject *parent)
    : QObject(parent), m_listener(new QTcpServer(this)), m_port(startPort), m_servedPath(servedPath), m_delegate(delegate)
{
    // Loopback only: the document holds the user's photo positions, and Google Earth runs here.
    for (int i = 0; i < range; ++i) {
        // Computed as int so that it cannot wrap round: from 65534 with a range of 5, only 65534
        // and 65535 are tried.
        const int candidate = int(startPort) + i;
        if (candidate > 65535)
            break;
        if (m_listener->listen(QHostAddress::LocalHost, quint16(candidate))) {
            m_port = quint16(candidate);
            break;
        }
        qWarning("Could not bind to address 127.0.0.1:%d (%s)", candidate, qPrintable(m_listener->errorString()));
    }
    if (!m_listener->isListening())
        qWarning("No server socket: every port from %d to %d is taken", int(startPort), int(startPort) + range - 1);
    connect(m_listener, &QTcpServer::newConnection, this, &SimpleHTTPServer::acceptConnections);
    connect(m_listener, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        qWarning("NSFileHandle Error: %s", qPrintable(m_listener->errorString()));
    });
}

SimpleHTTPServer::~SimpleHTTPServer()
{
    // The delegate is not owned; only the pointer is cleared.
    m_delegate = nullptr;
    // The connections are children; stop them from calling back while they go.
    for (SimpleHTTPConnection *connection : std::as_const(m_connections))
        connection->disconnect(this);
}

bool SimpleHTTPServer::isListening() const
{
    return m_listener->isListening();
}

bool SimpleHTTPServer::isAcceptedHost(const QByteArray &host, quint16 port)
{
    const QByteArray value = host.toLower();
    const QByteArray portText = ':' + QByteArray::number(port);
    for (const char *name : {"127.0.0.1", "localhost", "[::1]"})
        if (value == QByteArray(name) + portText)
            return true;
    return false;
}

// Only plain http counts as own. The "null" a browser sends for an opaque origin fails here too.
bool SimpleHTTPServer::isOwnOrigin(const QByteArray &origin, quint16 port)
{
    const QByteArray value = origin.toLower();
    return value.startsWith("http://") && isAcceptedHost(value.mid(7), port);
}

bool SimpleHTTPServer::isOwnReferer(const QByteArray &referer, quint16 port)
{
    // The origin is what comes before the path, the query or the fragment.
    const qsizetype scheme = referer.indexOf("://");
    if (scheme < 0)
        return false;
    qsizetype end = referer.size();
    for (const char separator : {'/', '?', '#'}) {
        const qsizetype at = referer.indexOf(separator, scheme + 3);
        if (at >= 0)
            end = std::min(end, at);
    }
    return isOwnOrigin(referer.left(end), port);
}

void SimpleHTTPServer::acceptConnections()
{
    while (QTcpSocket *socket = m_listener->nextPendingConnection()) {
        if (m_connections.size() >= MaximumConnections) {
            socket->write(responseBytes(503, {}, reasonPhrase(503) + '\n', true));
            // No SimpleHTTPConnection owns this socket, so it must delete itself. This is
            // connected before disconnectFromHost, which may already emit `disconnected`; bytes
            // still unsent are written before the socket closes.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            continue;
        }
        auto *connection = new SimpleHTTPConnection(socket, this);
        m_connections.append(connection);
        emit connectionsChanged();
    }
}

void SimpleHTTPServer::newRequestWithURL(const QUrl &url, SimpleHTTPConnection *connection)
{
    // A connection that closeConnection has already taken out of the list must not get a new entry
    // in the queue.
    if (!url.isValid() || !m_connections.contains(connection))
        return;
    m_requests.append({url, connection, QDateTime::currentDateTimeUtc()});
    emit requestsChanged();
    processNextRequestIfNecessary();
}

void SimpleHTTPServer::processNextRequestIfNecessary()
{
    // A delegate that replies inside processURL comes back here; the loop hands out the next
    // request instead of recursing.
    if (m_dispatching)
        return;
    m_dispatching = true;
    while (!m_hasCurrent && !m_requests.isEmpty()) {
        // Set before the delegate is called, because a reply made inside processURL is dropped
        // without it. If the delegate answers later, the flag stays set, the loop ends, and that
        // reply starts the next round.
        m_hasCurrent = true;
        // A copy, since a reply inside processURL removes the entry from the list.
        const Request request = m_requests.first();
        if (m_delegate)
            m_delegate->processURL(request.url, request.connection);
        else
            replyWithStatusCode(503, {}, reasonPhrase(503) + '\n');
    }
    m_dispatching = false;
}

void SimpleHTTPServer::replyWithData(const QByteArray &data, const QString &mimeType)
{
    // QByteArray("") is empty but not null, so responseBytes treats it as a body of length 0 and
    // not as a missing one.
    replyWithStatusCode(200, {{QStringLiteral("Content-Type"), mimeType}}, data.isNull() ? QByteArray("") : data);
}

void SimpleHTTPServer::replyWithStatusCode(int status, const QMap<QString, QString> &headers, const QByteArray &body)
{
    if (!m_hasCurrent || m_requests.isEmpty()) {
        qWarning("SimpleHTTPServer: a reply without a request to answer is dropped");
        return;
    }
    // The entry leaves the queue before anything is written, so closing the connection from here
    // on no longer counts as dropping the current request.
    const Request request = m_requests.takeFirst();
    m_hasCurrent = false;
    emit requestsChanged();
    if (SimpleHTTPConnection *connection = request.connection) {
        const bool close = connection->m_closeAfterReply;
        if (connection->m_socket->write(responseBytes(status, headers, body, close)) < 0)
            qWarning("Error while sending response (%s): %s", qPrintable(request.url.toString()),
                     qPrintable(connection->m_socket->errorString()));
        connection->m_waitingForReply = false;
        if (close) {
            // From now on readAvailable discards what the client sends. The reply just written
            // still goes out before the socket closes.
            connection->m_closing = true;
            connection->m_socket->disconnectFromHost();
        } else {
            // parseRequest stopped this timer, so the idle time counts anew from the reply.
            connection->restartIdleTimer();
            // A request the client sent meanwhile waits in the buffer or the socket; read it after
            // this call.
            QPointer<SimpleHTTPConnection> guard(connection);
            QTimer::singleShot(0, this, [guard] {
                if (guard && !guard->m_waitingForReply)
                    guard->readAvailable();
            });
        }
    }
    // Returns at once when the reply came from inside processURL; the loop there goes on by
    // itself.
    processNextRequestIfNecessary();
}

void SimpleHTTPServer::closeConnection(SimpleHTTPConnection *connection)
{
    // Becomes null if stopProcessing deletes this server, and the last call is then skipped.
    QPointer<SimpleHTTPServer> self(this);
    const qsizetype index = m_connections.indexOf(connection);
    if (index < 0)
        return;
    bool currentDropped = false;
    bool removedRequest = false;
    // Runs backwards so that removing an entry does not shift those still to be checked. Only
    // index 0 can be the request being answered.
    for (qsizetype i = m_requests.size() - 1; i >= 0; --i) {
        if (m_requests[i].connection == connection) {
            currentDropped = currentDropped || (i == 0 && m_hasCurrent);
            m_requests.removeAt(i);
            removedRequest = true;
        }
    }
    m_connections.removeAt(index);
    connection->m_closing = true;
    connection->m_idleTimer->stop();
    // Disconnected before abort(), whose `disconnected` signal would otherwise call back into this
    // method. abort() throws away unsent bytes.
    connection->m_socket->disconnect(connection);
    connection->m_socket->abort();
    // Deleted later because the call may come from one of the connection's own timers or socket
    // handlers, which still has to return.
    connection->deleteLater();
    if (removedRequest)
        emit requestsChanged();
    emit connectionsChanged();
    // The delegate is stopped before the next request is handed out, since any reply goes to
    // whichever request is then first.
    if (currentDropped) {
        m_hasCurrent = false;
        if (m_delegate)
            m_delegate->stopProcessing();
    }
    if (self)
        processNextRequestIfNecessary();
}

QByteArray SimpleHTTPServer::reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return status >= 200 && status < 300 ? "OK" : "Unknown";
    }
}

// A null body means none was given and lets a Content-Length from `headers` stand; an empty one
// means length 0. With the body "abc", a given length of 99 is skipped and 3 is written.
QByteArray SimpleHTTPServer::responseBytes(int status, const QMap<QString, QString> &headers, const QByteArray &body,
                                           bool close)
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    bool hasLength = false;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        // Line breaks in a header would start a header or a body of their own.
        QString name = it.key(), value = it.value();
        // A value "a\r\nX: b" thus becomes "aX: b" and stays on one line.
        name.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        value.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        if (name.compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) == 0) {
            hasLength = true;
            if (!body.isNull())
                continue; // written from the body below
        }
        bytes += name.toUtf8() + ": " + value.toUtf8() + "\r\n";
    }
    // HTTP allows no body after a 1xx, 204 or 304 status, so its bytes are left out for these.
    const bool bodyAllowed = status >= 200 && status != 204 && status != 304;
    if (!body.isNull())
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    else if (!hasLength && bodyAllowed)
        // Without a length the client of a persistent connection would wait for a body for ever.
        bytes += "Content-Length: 0\r\n";
    if (close)
        bytes += "Connection: close\r\n";
    bytes += "\r\n";
    if (!body.isNull() && bodyAllowed)
        bytes += body;
    return bytes;
}
