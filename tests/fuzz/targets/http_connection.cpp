// Connections to the Google Earth server, driven by real clients: the input is a script of steps
// (connect, send bytes of the input, send a request, flood with pipelined requests or header bytes,
// stall, close or half-close, stop or resume reading, let the delegate answer) played against a
// server with short time limits. Whatever the clients do:
// - at most the allowed number of connections are open, each holding at most one header's worth
//   of request bytes besides its socket's buffer, and replies beyond the limit wait for the client;
// - the delegate is handed one request at a time, only "GET /Zemlograf.kml" on this server, and is
//   told when the connection of the request it answers went away;
// - once every client has gone and the delegate answered, so have the connections and the queue.
#include "../FuzzTarget.h"

#include "earth/SimpleHTTPConnection.h"
#include "earth/SimpleHTTPServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct CheckingDelegate : SimpleHTTPServerDelegate
{
    SimpleHTTPServer *server = nullptr;
    bool answering = false; // a request was handed out and not yet answered or stopped
    bool answerAtOnce = true;
    QByteArray body = "<kml/>";
    void processURL(const QUrl &url, SimpleHTTPConnection *connection) override
    {
        if (answering)
            zmfuzz::fail("the delegate was handed a request before it answered the last");
        if (!server->hasCurrentRequest() || !connection)
            zmfuzz::fail("the delegate was handed a request that is not the current one");
        if (url.path() != server->servedPath() || url.host() != QLatin1String("127.0.0.1") || url.port() != server->port())
            zmfuzz::fail("the delegate was handed a request for something else than the served document");
        answering = true;
        if (answerAtOnce)
            answer();
    }
    void stopProcessing() override
    {
        if (!answering)
            zmfuzz::fail("the delegate was told to stop without a request in hand");
        answering = false;
    }
    void answer()
    {
        if (!answering)
            return;
        answering = false;
        server->replyWithData(body, QStringLiteral("application/vnd.google-earth.kml+xml"));
    }
};

void pump(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

quint16 startPort()
{
    static quint16 port = 0;
    if (port == 0) {
        QTcpServer probe;
        port = probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 47000;
        if (port > 65535 - 64)
            port = 47000;
    }
    return port;
}

} // namespace

ZM_FUZZ_TARGET(http_connection)
{
    zmfuzz::initialize();
    CheckingDelegate delegate;
    SimpleHTTPServer server(startPort(), &delegate, 64);
    if (!server.isListening())
        return 0;
    delegate.server = &server;
    server.setIdleTimeout(40);
    server.setHeaderTimeout(25);
    const QByteArray whole = "GET /Zemlograf.kml?BBOX=1,2,3,4 HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n\r\n";
    const qint64 largestReply = 256 * 1024 + 256;

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    size_t current = 0;
    auto client = [&]() -> QTcpSocket * { return clients.empty() ? nullptr : clients[current % clients.size()].get(); };
    auto check = [&] {
        if (server.connections().size() > SimpleHTTPServer::MaximumConnections)
            zmfuzz::fail("more connections are open than allowed");
        for (SimpleHTTPConnection *connection : server.connections()) {
            if (connection->bufferedRequestBytes() > 2 * (SimpleHTTPServer::MaximumHeaderSize + 1024))
                zmfuzz::fail("a connection holds more than a header's worth of request bytes");
            if (connection->pendingReplyBytes() > SimpleHTTPServer::MaximumPendingReplySize + largestReply)
                zmfuzz::fail("a client that does not read was given more replies");
        }
    };

    size_t at = 0;
    auto next = [&]() -> quint8 { return at < size ? data[at++] : 0; };
    for (int steps = 0; at < size && steps < 64; ++steps) {
        const quint8 step = next();
        QTcpSocket *socket = client();
        switch (step % 12) {
        case 0: // connect
            if (clients.size() < size_t(SimpleHTTPServer::MaximumConnections) + 4) {
                clients.push_back(std::make_unique<QTcpSocket>());
                clients.back()->connectToHost(QHostAddress::LocalHost, server.port());
                clients.back()->waitForConnected(1000);
                current = clients.size() - 1;
            }
            break;
        case 1: { // bytes of the input
            const size_t wanted = size_t(next()) + 1; // read before what is left is measured
            const size_t length = std::min<size_t>(size - at, wanted);
            if (socket)
                socket->write(reinterpret_cast<const char *>(data + at), qint64(length));
            at += length;
            break;
        }
        case 2: // a request
            if (socket)
                socket->write(whole);
            break;
        case 3: // pipelined requests
            if (socket)
                for (int i = 0; i < 40; ++i)
                    socket->write(whole);
            break;
        case 4: // a header that never ends, or blank lines
            if (socket)
                socket->write(step & 0x10 ? QByteArray(40 * 1024, 'a') : QByteArray(64, '\n'));
            break;
        case 5: // stall
            pump(next() % 60);
            break;
        case 6: // close at once
            if (socket)
                socket->abort();
            break;
        case 7: // close the sending side, or the whole connection gracefully
            if (socket) {
                if (step & 0x10)
                    socket->disconnectFromHost();
                else if (socket->state() == QAbstractSocket::ConnectedState)
                    ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
            }
            break;
        case 8: // stop reading, or read everything and go on
            if (socket) {
                socket->setReadBufferSize(step & 0x10 ? 0 : 4096);
                if (step & 0x10)
                    socket->readAll();
            }
            break;
        case 9: // the delegate answers now, and from now on at once or later, with a small or big body
            delegate.answerAtOnce = (step & 0x10) != 0;
            delegate.body = step & 0x20 ? QByteArray(256 * 1024, 'k') : QByteArray("<kml/>");
            delegate.answer();
            break;
        case 10: // another client
            current = next();
            break;
        case 11: // the delegate answers with a status of its own
            if (delegate.answering) {
                delegate.answering = false;
                server.replyWithStatusCode(next() % 2 ? 204 : 500, {{QStringLiteral("X-Step"), QStringLiteral("a\r\nb")}}, {});
            }
            break;
        }
        pump(1);
        check();
    }
    // Every client leaves, and the delegate answers what it holds (a connection whose client sent
    // more than the server takes in is noticed gone only when written to): the connections and their
    // requests go.
    for (auto &socket : clients)
        socket->abort();
    delegate.answerAtOnce = true;
    delegate.answer();
    QElapsedTimer clock;
    clock.start();
    while ((!server.connections().isEmpty() || !server.requests().isEmpty()) && clock.elapsed() < 5000)
        pump(2);
    if (!server.connections().isEmpty() || !server.requests().isEmpty() || delegate.answering)
        zmfuzz::fail("connections or requests outlived their clients");
    return 0;
}
