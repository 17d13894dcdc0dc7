#include "earth/SimpleHTTPConnection.h"

#include "earth/SimpleHTTPServer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

SimpleHTTPConnection::SimpleHTTPConnection(QTcpSocket *socket, SimpleHTTPServer *server)
    : QObject(server), m_socket(socket), m_server(server), m_idleTimer(new QTimer(this)), m_headerTimer(new QTimer(this))
{
    socket->setParent(this);
    // What the client sends beyond one header stays in the system's socket buffers, which then
    // make the client wait.
    socket->setReadBufferSize(SimpleHTTPServer::MaximumHeaderSize + 1024);
    const QHostAddress peer = socket->peerAddress();
    m_address = peer.isNull() ? QStringLiteral("NULL") : peer.toString();
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, [this] {
        if (!m_waitingForReply && m_server)
            m_server->closeConnection(this);
    });
    // A header must be complete within the header time however slowly its bytes come, so that slow
    // clients cannot hold every place.
    m_headerTimer->setSingleShot(true);
    connect(m_headerTimer, &QTimer::timeout, this, [this] {
        if (m_waitingForReply)
            return;
        // Nothing but blank lines came: no request was begun, so the connection just closes, as
        // an idle one does.
        if (m_buffer.isEmpty() && m_server)
            m_server->closeConnection(this);
        else
            reject(408);
    });
    connect(socket, &QTcpSocket::readyRead, this, &SimpleHTTPConnection::readAvailable);
    // A client that takes its replies may be given the next.
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (!m_waitingForReply && !m_closing && !isHoldingBack())
            readAvailable();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (m_server)
            m_server->closeConnection(this);
    });
    restartIdleTimer();
}

SimpleHTTPConnection::~SimpleHTTPConnection() = default;

void SimpleHTTPConnection::restartIdleTimer()
{
    if (m_server)
        m_idleTimer->start(m_server->idleTimeout());
}

qint64 SimpleHTTPConnection::bufferedRequestBytes() const { return m_buffer.size() + m_socket->bytesAvailable(); }

qint64 SimpleHTTPConnection::pendingReplyBytes() const { return m_socket->bytesToWrite(); }

bool SimpleHTTPConnection::isHoldingBack() const
{
    return m_socket->bytesToWrite() > SimpleHTTPServer::MaximumPendingReplySize;
}

void SimpleHTTPConnection::readAvailable()
{
    if (m_closing) {
        // Read and dropped, so that closing does not reset the connection before the answer.
        m_socket->readAll();
        return;
    }
    // At most one header and a little more: a client sending requests faster than it reads the
    // replies (or behind an unanswered one) waits until there is room.
    const qsizetype room = SimpleHTTPServer::MaximumHeaderSize + 1024 - m_buffer.size();
    if (room > 0 && m_socket->bytesAvailable() > 0) {
        const QByteArray bytes = m_socket->read(room);
        m_buffer += bytes;
        // Blank lines alone are no sign of life: a client sending nothing else would hold its place
        // for ever. They start the header time instead (parseRequest).
        if (std::any_of(bytes.cbegin(), bytes.cend(), [](char c) { return c != '\r' && c != '\n'; }))
            restartIdleTimer();
    }
    if (m_waitingForReply || isHoldingBack())
        return;
    parseRequest();
}

void SimpleHTTPConnection::reject(int status, const QByteArray &extraHeaders)
{
    if (m_closing)
        return;
    m_closing = true;
    m_buffer.clear();
    m_headerTimer->stop();
    const QByteArray reason = SimpleHTTPServer::reasonPhrase(status);
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + extraHeaders
                          + "Content-Type: text/plain; charset=utf-8\r\nContent-Length: "
                          + QByteArray::number(reason.size() + 1) + "\r\nConnection: close\r\n\r\n" + reason + '\n';
    m_socket->write(response);
    // Sends what is buffered, then closes; `disconnected` removes the connection.
    m_socket->disconnectFromHost();
}

SimpleHTTPConnection::HeaderStatus SimpleHTTPConnection::takeHeader(QByteArray *buffer, QByteArray *header)
{
    // Blank lines before a request are allowed (also when the request comes with them: else the
    // blank line would be taken for the end of an empty header).
    while (buffer->startsWith("\r\n") || buffer->startsWith('\n'))
        buffer->remove(0, buffer->startsWith('\n') ? 1 : 2);
    qsizetype end = buffer->indexOf("\r\n\r\n");
    qsizetype separator = 4;
    const qsizetype bareEnd = buffer->indexOf("\n\n");
    if (bareEnd >= 0 && (end < 0 || bareEnd < end)) {
        end = bareEnd;
        separator = 2;
    }
    if (end < 0) {
        if (buffer->size() > SimpleHTTPServer::MaximumHeaderSize)
            return HeaderStatus::TooLarge;
        return HeaderStatus::Incomplete;
    }
    if (end > SimpleHTTPServer::MaximumHeaderSize)
        return HeaderStatus::TooLarge;
    *header = buffer->left(end);
    buffer->remove(0, end + separator);
    return HeaderStatus::Complete;
}

SimpleHTTPConnection::Request SimpleHTTPConnection::readRequest(const QByteArray &header, quint16 port, const QString &servedPath)
{
    Request request;
    auto refused = [&request](int status, const QByteArray &extraHeaders = {}) {
        request.status = status;
        request.extraHeaders = extraHeaders;
        return request;
    };
    QList<QByteArray> lines = header.split('\n');
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    const QList<QByteArray> requestLine = lines.value(0).split(' ');
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty())
        return refused(400);
    const QByteArray method = requestLine[0];
    const QByteArray target = requestLine[1];
    const QByteArray version = requestLine[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return refused(version.startsWith("HTTP/") ? 505 : 400);

    QList<QByteArray> hosts;
    QList<QByteArray> origins;
    QList<QByteArray> referers;
    QByteArray fetchSite;
    QByteArray connectionHeader;
    bool hasBody = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t'))
            return refused(400);
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "host")
            hosts.append(value);
        else if (name == "origin")
            origins.append(value);
        else if (name == "referer")
            referers.append(value);
        else if (name == "sec-fetch-site")
            fetchSite = value.toLower();
        else if (name == "connection")
            connectionHeader = value.toLower();
        else if (name == "transfer-encoding")
            hasBody = true;
        else if (name == "content-length") {
            bool ok = false;
            const qlonglong length = value.toLongLong(&ok);
            if (!ok || length < 0)
                return refused(400);
            hasBody = hasBody || length > 0;
        }
    }
    if (hosts.size() != 1)
        return refused(400);
    if (!SimpleHTTPServer::isAcceptedHost(hosts.first(), port))
        return refused(403);
    // A page of another site (or of another port here) that makes the browser ask.
    const bool foreignOrigin = origins.size() > 1 || (origins.size() == 1 && !SimpleHTTPServer::isOwnOrigin(origins.first(), port));
    // Where no Origin is sent (a plain link or image), the Referer still names the page.
    const bool foreignReferer = referers.size() > 1 || (referers.size() == 1 && !SimpleHTTPServer::isOwnReferer(referers.first(), port));
    if (foreignOrigin || foreignReferer || fetchSite == "cross-site" || fetchSite == "same-site")
        return refused(403);
    if (hasBody)
        return refused(413);
    if (method != "GET")
        return refused(405, "Allow: GET\r\n");
    if (!target.startsWith('/'))
        return refused(400);
    const qsizetype query = target.indexOf('?');
    if (target.left(query < 0 ? target.size() : query) != servedPath.toUtf8())
        return refused(404);
    request.url = QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(port) + target);
    if (!request.url.isValid())
        return refused(400);
    request.closeAfterReply = connectionHeader.contains("close") || (version == "HTTP/1.0" && !connectionHeader.contains("keep-alive"));
    return request;
}

bool SimpleHTTPConnection::parseRequest()
{
    if (m_closing || !m_server)
        return false;
    QByteArray header;
    const bool started = !m_buffer.isEmpty();
    switch (takeHeader(&m_buffer, &header)) {
    case HeaderStatus::TooLarge: reject(431); return false;
    case HeaderStatus::Incomplete:
        // The header time runs from the first byte of a request, a blank line before it included
        // (takeHeader drops those).
        if (started && !m_headerTimer->isActive())
            m_headerTimer->start(m_server->headerTimeout());
        return true;
    case HeaderStatus::Complete: break;
    }
    m_headerTimer->stop();
    const Request request = readRequest(header, m_server->port(), m_server->servedPath());
    if (request.status != 0) {
        reject(request.status, request.extraHeaders);
        return false;
    }
    m_closeAfterReply = request.closeAfterReply;
    m_waitingForReply = true;
    m_idleTimer->stop();
    m_server->newRequestWithURL(request.url, this);
    return true;
}
