// The local HTTP server for Google Earth's network link, driven by real QTcpSocket clients: one
// queue over all connections, a client leaving mid-answer, the port search, persistent
// connections, and the bounded answers to everything that is not "GET /Zemlograf.kml".
#include "EarthTestSupport.h"

#include "earth/SimpleHTTPServer.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct RecordingDelegate : SimpleHTTPServerDelegate
{
    QList<QUrl> urls;
    int stops = 0;
    SimpleHTTPServer *server = nullptr;
    bool replyAtOnce = false;
    void processURL(const QUrl &url, SimpleHTTPConnection *) override
    {
        urls.append(url);
        if (replyAtOnce)
            server->replyWithData("<kml/>", "application/vnd.google-earth.kml+xml");
    }
    void stopProcessing() override { ++stops; }
};

QByteArray request(quint16 port, const QByteArray &target = "/Zemlograf.kml?BBOX=1,2,3,4", const QByteArray &method = "GET",
                   const QByteArray &extra = {})
{
    return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" + extra + "\r\n";
}

std::unique_ptr<QTcpSocket> connectTo(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket->waitForConnected(zmtest::kEventWaitMs));
    return socket;
}

// Reads one complete response (header and Content-Length bytes) or what came before the close.
QByteArray readResponse(QTcpSocket *socket, int timeoutMs = zmtest::kEventWaitMs)
{
    QByteArray bytes;
    (void)QTest::qWaitFor(
        [&] {
            bytes += socket->readAll();
            const qsizetype end = bytes.indexOf("\r\n\r\n");
            if (end >= 0) {
                const qsizetype at = bytes.toLower().indexOf("content-length: ");
                if (at >= 0 && at < end) {
                    const qsizetype length = bytes.mid(at + 16, bytes.indexOf("\r\n", at) - at - 16).toLongLong();
                    return bytes.size() >= end + 4 + length;
                }
                return true;
            }
            return socket->state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    return bytes;
}

} // namespace

TEST(SimpleHTTPServer, OneQueueOverAllConnectionsAnsweredInOrder)
{
    RecordingDelegate delegate;
    SimpleHTTPServer server(freePortRange(20), &delegate, 20);
    delegate.server = &server;
    ASSERT_TRUE(server.isListening());
    auto first = connectTo(server.port());
    auto second = connectTo(server.port());
    // The first request arrives in three pieces; it is handed out once, when its header is complete.
    const QByteArray whole = request(server.port(), "/Zemlograf.kml?n=1");
    first->write(whole.left(10));
    QTest::qWait(30);
    first->write(whole.mid(10, 20));
    QTest::qWait(30);
    first->write(whole.mid(30));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.urls.size() == 1; }, zmtest::kEventWaitMs));
    second->write(request(server.port(), "/Zemlograf.kml?n=2"));
    // The second waits for the first answer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 2; }, zmtest::kEventWaitMs));
    QTest::qWait(50);
    EXPECT_EQ(delegate.urls.size(), 1);
    EXPECT_EQ(delegate.urls[0].query(), "n=1");
    EXPECT_EQ(delegate.urls[0].path(), "/Zemlograf.kml");

    server.replyWithData("<kml>1</kml>", "application/vnd.google-earth.kml+xml");
    const QByteArray reply = readResponse(first.get());
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\n")) << reply.toStdString();
    EXPECT_TRUE(reply.contains("Content-Type: application/vnd.google-earth.kml+xml\r\n"));
    EXPECT_TRUE(reply.contains("Content-Length: 12\r\n"));
    EXPECT_TRUE(reply.endsWith("\r\n\r\n<kml>1</kml>"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.urls.size() == 2; }, zmtest::kEventWaitMs));
    EXPECT_EQ(delegate.urls[1].query(), "n=2");
    server.replyWithStatusCode(204, {}, {});
    EXPECT_TRUE(readResponse(second.get()).startsWith("HTTP/1.1 204 No Content\r\n"));

    // Persistent connection: two requests sent at once on one connection are answered in turn.
    delegate.replyAtOnce = true;
    first->write(request(server.port(), "/Zemlograf.kml?n=3") + request(server.port(), "/Zemlograf.kml?n=4"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.urls.size() == 4; }, zmtest::kEventWaitMs));
    EXPECT_EQ(delegate.urls[3].query(), "n=4");
    QByteArray both;
    (void)QTest::qWaitFor([&] { both += first->readAll(); return both.count("HTTP/1.1 200 OK") == 2; }, zmtest::kEventWaitMs);
    EXPECT_EQ(both.count("HTTP/1.1 200 OK"), 2);
    EXPECT_EQ(first->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(delegate.stops, 0);
}

TEST(SimpleHTTPServer, ClientLeavingMidAnswerStopsProcessingAndTheQueueMovesOn)
{
    RecordingDelegate delegate;
    SimpleHTTPServer server(freePortRange(20), &delegate, 20);
    delegate.server = &server;
    auto leaving = connectTo(server.port());
    auto staying = connectTo(server.port());
    leaving->write(request(server.port(), "/Zemlograf.kml?who=leaving"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.urls.size() == 1; }, zmtest::kEventWaitMs));
    staying->write(request(server.port(), "/Zemlograf.kml?who=staying"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 2; }, zmtest::kEventWaitMs));
    leaving->abort();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.stops == 1; }, zmtest::kEventWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.urls.size() == 2; }, zmtest::kEventWaitMs));
    EXPECT_EQ(delegate.urls[1].query(), "who=staying");
    EXPECT_EQ(server.connections().size(), 1);
    server.replyWithData("ok", "text/plain");
    EXPECT_TRUE(readResponse(staying.get()).endsWith("ok"));
    // A reply with no request left to answer goes nowhere.
    server.replyWithData("late", "text/plain");
    EXPECT_EQ(delegate.stops, 1);
}

TEST(SimpleHTTPServer, PortSearchOnLoopbackOnly)
{
    const quint16 base = freePortRange(21);
    ASSERT_NE(base, 0);
    {
        QTcpServer holder;
        ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, base));
        SimpleHTTPServer server(base, nullptr, 20);
        EXPECT_TRUE(server.isListening());
        EXPECT_EQ(server.port(), base + 1);
        // Bound to 127.0.0.1 only, not to every interface: another address of this host is refused.
        QTcpSocket other;
        other.connectToHost(QHostAddress("127.0.0.2"), server.port());
        EXPECT_FALSE(other.waitForConnected(1000));
    }
    std::vector<std::unique_ptr<QTcpServer>> holders;
    for (int i = 0; i < 20; ++i) {
        holders.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(holders.back()->listen(QHostAddress::LocalHost, quint16(base + i)));
    }
    SimpleHTTPServer server(base, nullptr, 20);
    EXPECT_FALSE(server.isListening());
    EXPECT_EQ(server.port(), base);
}

TEST(SimpleHTTPServer, EverythingButTheLinkGetsABoundedAnswerWithoutTheDelegate)
{
    RecordingDelegate delegate;
    SimpleHTTPServer server(freePortRange(20), &delegate, 20);
    delegate.server = &server;
    const quint16 port = server.port();
    const QByteArray portText = QByteArray::number(port);
    const struct
    {
        const char *what;
        QByteArray bytes;
        QByteArray status;
    } cases[] = {
        {"another path", request(port, "/etc/passwd"), "404"},
        {"path with a suffix", request(port, "/Zemlograf.kml.bak"), "404"},
        {"another method", request(port, "/Zemlograf.kml", "POST"), "405"},
        {"a body", request(port, "/Zemlograf.kml", "GET", "Content-Length: 5\r\n") + "hello", "413"},
        {"chunked body", request(port, "/Zemlograf.kml", "GET", "Transfer-Encoding: chunked\r\n"), "413"},
        {"a rebound host name", "GET /Zemlograf.kml HTTP/1.1\r\nHost: evil.example:" + portText + "\r\n\r\n", "403"},
        {"loopback on another port", "GET /Zemlograf.kml HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n", "403"},
        {"no host", "GET /Zemlograf.kml HTTP/1.1\r\n\r\n", "400"},
        {"two hosts", "GET /Zemlograf.kml HTTP/1.1\r\nHost: localhost:" + portText + "\r\nHost: evil.example\r\n\r\n", "400"},
        {"garbage", "\x01\x02 nonsense\r\n\r\n", "400"},
        {"absolute form", "GET http://evil.example/Zemlograf.kml HTTP/1.1\r\nHost: 127.0.0.1:" + portText + "\r\n\r\n", "400"},
        {"a 1 MiB header", "GET /Zemlograf.kml HTTP/1.1\r\nX-Big: " + QByteArray(1024 * 1024, 'a') + "\r\n\r\n", "431"},
        // Asked by a page of another site: before, these were served, and the view centre they
        // set was what "Geocode" then wrote into the selected photos.
        {"a foreign origin", request(port, "/Zemlograf.kml", "GET", "Origin: https://evil.example\r\n"), "403"},
        {"an opaque origin", request(port, "/Zemlograf.kml", "GET", "Origin: null\r\n"), "403"},
        {"loopback origin of another port", request(port, "/Zemlograf.kml", "GET", "Origin: http://127.0.0.1:8080\r\n"), "403"},
        {"own origin over https", request(port, "/Zemlograf.kml", "GET", "Origin: https://127.0.0.1:" + portText + "\r\n"), "403"},
        {"two origins", request(port, "/Zemlograf.kml", "GET", "Origin: http://127.0.0.1:" + portText + "\r\nOrigin: https://evil.example\r\n"), "403"},
        // A link or an image on another site's page sends no Origin, only the page's address.
        {"a foreign referer", request(port, "/Zemlograf.kml", "GET", "Referer: https://evil.example/\r\n"), "403"},
        {"a referer on another loopback port", request(port, "/Zemlograf.kml", "GET", "Referer: http://127.0.0.1:8080/page\r\n"), "403"},
        {"a referer naming the host in its path", request(port, "/Zemlograf.kml", "GET", "Referer: https://evil.example/http://127.0.0.1:" + portText + "/\r\n"), "403"},
        {"a referer with the host as user", request(port, "/Zemlograf.kml", "GET", "Referer: http://127.0.0.1:" + portText + "@evil.example/\r\n"), "403"},
        {"a relative referer", request(port, "/Zemlograf.kml", "GET", "Referer: /Zemlograf.kml\r\n"), "403"},
        {"two referers", request(port, "/Zemlograf.kml", "GET", "Referer: http://127.0.0.1:" + portText + "/\r\nReferer: https://evil.example/\r\n"), "403"},
        {"cross-site", request(port, "/Zemlograf.kml", "GET", "Sec-Fetch-Site: cross-site\r\n"), "403"},
        {"same-site", request(port, "/Zemlograf.kml", "GET", "Sec-Fetch-Site: Same-Site\r\n"), "403"},
    };
    for (const auto &c : cases) {
        auto client = connectTo(port);
        client->write(c.bytes);
        const QByteArray reply = readResponse(client.get());
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 " + c.status)) << c.what << ": " << reply.left(80).toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return client->state() == QAbstractSocket::UnconnectedState; }, zmtest::kEventWaitMs)) << c.what;
    }
    EXPECT_TRUE(delegate.urls.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.connections().isEmpty(); }, zmtest::kEventWaitMs));

    // The accepted spellings of the loopback host.
    delegate.replyAtOnce = true;
    for (const QByteArray host : {"127.0.0.1", "LOCALHOST", "[::1]"}) {
        auto client = connectTo(port);
        client->write("GET /Zemlograf.kml HTTP/1.1\r\nHost: " + host + ':' + portText + "\r\n\r\n");
        EXPECT_TRUE(readResponse(client.get()).startsWith("HTTP/1.1 200")) << host.constData();
    }
    EXPECT_EQ(delegate.urls.size(), 3);
    // The server's own pages, and requests a browser makes without a page.
    for (const QByteArray &extra : {"Origin: http://127.0.0.1:" + portText + "\r\n", "Origin: http://localhost:" + portText + "\r\n",
                                   QByteArray("Sec-Fetch-Site: same-origin\r\n"), QByteArray("Sec-Fetch-Site: none\r\n"),
                                   "Referer: http://127.0.0.1:" + portText + "/Zemlograf.kml?BBOX=1,2,3,4\r\n",
                                   "Referer: http://localhost:" + portText + "\r\n"}) {
        auto client = connectTo(port);
        client->write(request(port, "/Zemlograf.kml", "GET", extra));
        EXPECT_TRUE(readResponse(client.get()).startsWith("HTTP/1.1 200")) << extra.constData();
    }
    EXPECT_EQ(delegate.urls.size(), 9);
}

TEST(SimpleHTTPServer, ConnectionsAreBoundedAndIdleOnesClosed)
{
    RecordingDelegate delegate;
    SimpleHTTPServer server(freePortRange(20), &delegate, 20);
    delegate.server = &server;
    delegate.replyAtOnce = true;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, server.port());
    }
    int refused = 0;
    (void)QTest::qWaitFor([&] {
        refused = 0;
        for (auto &client : clients)
            refused += client->state() == QAbstractSocket::UnconnectedState;
        return refused == 100 - SimpleHTTPServer::MaximumConnections;
    }, zmtest::kEventWaitMs);
    EXPECT_EQ(refused, 100 - SimpleHTTPServer::MaximumConnections);
    EXPECT_EQ(server.connections().size(), SimpleHTTPServer::MaximumConnections);

    // When the clients leave, the server serves again.
    clients.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections().isEmpty(); }, zmtest::kEventWaitMs));
    server.setIdleTimeout(300);
    auto client = connectTo(server.port());
    client->write(request(server.port()));
    EXPECT_TRUE(readResponse(client.get()).startsWith("HTTP/1.1 200"));
    // A client that starts a header and stalls is closed after the idle time.
    client->write("GET /Zemlograf.kml HTT");
    EXPECT_TRUE(QTest::qWaitFor([&] { return client->state() == QAbstractSocket::UnconnectedState; }, zmtest::kEventWaitMs));
    EXPECT_TRUE(server.connections().isEmpty());
}

// A client that pipelines requests without reading the replies: before, every request was read
// and answered into the socket's buffer, which grew without bound (175 MB in 20 s) while the main
// thread did nothing else. Now the server stops taking requests while more than 1 MiB of replies
// wait, and never holds more than one header's worth of request bytes; once the client reads, every
// request is answered.
TEST(SimpleHTTPServer, APipeliningClientThatDoesNotReadCannotGrowTheBuffers)
{
    struct BoundsCheckingDelegate : RecordingDelegate
    {
        qint64 mostRequestBytes = 0;
        qint64 mostReplyBytes = 0;
        void processURL(const QUrl &url, SimpleHTTPConnection *connection) override
        {
            mostRequestBytes = std::max(mostRequestBytes, connection->bufferedRequestBytes());
            mostReplyBytes = std::max(mostReplyBytes, connection->pendingReplyBytes());
            urls.append(url);
            server->replyWithData(QByteArray(64 * 1024, 'k'), "application/vnd.google-earth.kml+xml");
        }
    };
    BoundsCheckingDelegate delegate;
    SimpleHTTPServer server(freePortRange(20), &delegate, 20);
    delegate.server = &server;
    auto client = connectTo(server.port());
    // A client that does not read: its socket takes no more than 64 KiB from the system.
    client->setReadBufferSize(64 * 1024);
    // 2000 requests of 8 KiB each: more than the system's socket buffers hold.
    const int count = 2000;
    const QByteArray one = request(server.port(), "/Zemlograf.kml", "GET", "X-Pad: " + QByteArray(8 * 1024, 'p') + "\r\n");
    for (int i = 0; i < count; ++i)
        client->write(one);
    // The server answers until the replies fill the way to the client, then waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections().size() == 1 && server.connections().first()->pendingReplyBytes() >= SimpleHTTPServer::MaximumPendingReplySize; }, 20000))
        << delegate.urls.size() << " answered, " << server.connections().size() << " connections, "
        << (server.connections().isEmpty() ? -1 : server.connections().first()->pendingReplyBytes()) << " reply bytes waiting, "
        << client->bytesToWrite() << " request bytes unsent";
    QTest::qWait(300);
    EXPECT_LT(delegate.urls.size(), count);
    // Once the client reads, the rest is answered.
    client->setReadBufferSize(0);
    qint64 replies = 0;
    QByteArray tail;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            tail += client->readAll();
            for (qsizetype at = tail.indexOf("HTTP/1.1 200 OK"); at >= 0; at = tail.indexOf("HTTP/1.1 200 OK")) {
                ++replies;
                tail.remove(0, at + 15);
            }
            return replies == count;
        },
        120000))
        << replies << " replies";
    EXPECT_EQ(delegate.urls.size(), count);
    const qint64 reply = SimpleHTTPServer::responseBytes(200, {{"Content-Type", "application/vnd.google-earth.kml+xml"}}, QByteArray(64 * 1024, 'k')).size();
    EXPECT_LE(delegate.mostReplyBytes, SimpleHTTPServer::MaximumPendingReplySize + reply);
    EXPECT_LE(delegate.mostRequestBytes, 2 * (SimpleHTTPServer::MaximumHeaderSize + 1024));
    EXPECT_EQ(client->state(), QAbstractSocket::ConnectedState);
}

// Clients that send a header one byte at a time: before, every byte restarted the idle time, so 16
// of them held every place for as long as they liked. Now a header must be complete within the
// header time from its first byte; the places then free up for others.
TEST(SimpleHTTPServer, SlowHeadersAreCutOffAndThePlacesFreed)
{
    RecordingDelegate delegate;
    SimpleHTTPServer server(freePortRange(20), &delegate, 20);
    delegate.server = &server;
    delegate.replyAtOnce = true;
    server.setHeaderTimeout(500);
    const QByteArray whole = request(server.port());
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < SimpleHTTPServer::MaximumConnections; ++i)
        slow.push_back(connectTo(server.port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections().size() == SimpleHTTPServer::MaximumConnections; }, 5000));
    // One byte from each every 50 ms, well within the idle time.
    qsizetype sent = 0;
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        if (sent >= whole.size() - 1)
            return;
        for (auto &client : slow)
            if (client->state() == QAbstractSocket::ConnectedState)
                client->write(whole.mid(sent, 1));
        ++sent;
    });
    drip.start(50);
    for (auto &client : slow) {
        const QByteArray reply = readResponse(client.get(), 20000);
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 408 Request Timeout")) << reply.toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return client->state() == QAbstractSocket::UnconnectedState; }, 5000));
    }
    drip.stop();
    EXPECT_TRUE(delegate.urls.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections().isEmpty(); }, 5000));
    // The places are free again, and a header that comes whole is answered.
    auto client = connectTo(server.port());
    client->write(whole);
    EXPECT_TRUE(readResponse(client.get()).startsWith("HTTP/1.1 200"));
}

// Clients that send nothing but blank lines: before, each line restarted the idle time and, being
// dropped, never started the header time, so 16 of them sending a line every 2 s held every place
// (a new client got 503) for as long as they liked. Now blank lines start the header time without
// restarting the idle time; as no request was begun, the connection closes without an answer.
TEST(SimpleHTTPServer, BlankLinesStartTheHeaderTime)
{
    RecordingDelegate delegate;
    SimpleHTTPServer server(freePortRange(20), &delegate, 20);
    delegate.server = &server;
    delegate.replyAtOnce = true;
    server.setHeaderTimeout(400);
    server.setIdleTimeout(60000);
    std::vector<std::unique_ptr<QTcpSocket>> idlers;
    for (int i = 0; i < SimpleHTTPServer::MaximumConnections; ++i)
        idlers.push_back(connectTo(server.port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections().size() == SimpleHTTPServer::MaximumConnections; }, 5000));
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (auto &client : idlers)
            if (client->state() == QAbstractSocket::ConnectedState)
                client->write(client.get() == idlers.front().get() ? "\n" : "\r\n");
    });
    drip.start(100);
    QList<QByteArray> replies(idlers.size());
    const bool allClosed = QTest::qWaitFor(
        [&] {
            bool closed = true;
            for (size_t i = 0; i < idlers.size(); ++i) {
                replies[qsizetype(i)] += idlers[i]->readAll();
                closed = closed && idlers[i]->state() == QAbstractSocket::UnconnectedState;
            }
            return closed;
        },
        8000);
    drip.stop();
    EXPECT_TRUE(allClosed);
    for (const QByteArray &reply : std::as_const(replies))
        EXPECT_TRUE(reply.isEmpty()) << reply.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections().isEmpty(); }, 5000));

    // Blank lines and then a header that does not end in time: 408, the time counted from the
    // first blank line.
    {
        auto slow = connectTo(server.port());
        slow->write("\r\n");
        QTest::qWait(300);
        slow->write("GET /Zemlograf.kml HTTP/1.1\r\n");
        const QByteArray reply = readResponse(slow.get(), 5000);
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 408 Request Timeout")) << reply.toStdString();
    }

    // Blank lines before a request are still allowed, also in one piece with it (before, the first
    // blank line was taken for the end of an empty header: 400).
    auto client = connectTo(server.port());
    client->write("\r\n\r\n" + request(server.port()));
    EXPECT_TRUE(readResponse(client.get()).startsWith("HTTP/1.1 200"));
    EXPECT_EQ(delegate.urls.size(), 1);
}

TEST(SimpleHTTPServer, ResponseBytes)
{
    EXPECT_EQ(SimpleHTTPServer::responseBytes(200, {{"Content-Type", "text/plain"}}, "abc"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc");
    // No body: a zero length, so that a persistent client does not wait for one.
    EXPECT_EQ(SimpleHTTPServer::responseBytes(404, {}, {}), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    // A header value cannot smuggle a line of its own.
    EXPECT_EQ(SimpleHTTPServer::responseBytes(200, {{"X-A", "1\r\nSet-Cookie: x"}}, ""),
              "HTTP/1.1 200 OK\r\nX-A: 1Set-Cookie: x\r\nContent-Length: 0\r\n\r\n");
}
