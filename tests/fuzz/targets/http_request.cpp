// Requests to the Google Earth server: the headers taken from what a client sends (pipelined, with
// blank lines between them) and what the server does with each. Only "GET /Zemlograf.kml" from a
// loopback host of the server's port, not marked as coming from another site (Origin, Referer,
// Sec-Fetch-Site), reaches the delegate.
#include "../FuzzTarget.h"

#include "earth/SimpleHTTPConnection.h"
#include "earth/SimpleHTTPServer.h"

ZM_FUZZ_TARGET(http_request)
{
    constexpr quint16 port = 8080;
    const QString servedPath = QStringLiteral("/Zemlograf.kml");
    QByteArray buffer = zmfuzz::bytes(data, size);
    for (;;) {
        QByteArray header;
        const qsizetype before = buffer.size();
        const SimpleHTTPConnection::HeaderStatus status = SimpleHTTPConnection::takeHeader(&buffer, &header);
        if (status == SimpleHTTPConnection::HeaderStatus::TooLarge)
            break;
        if (status == SimpleHTTPConnection::HeaderStatus::Incomplete) {
            if (buffer.size() > SimpleHTTPServer::MaximumHeaderSize)
                zmfuzz::fail("more than a header's worth of bytes is kept waiting");
            break;
        }
        if (buffer.size() >= before || header.size() > SimpleHTTPServer::MaximumHeaderSize)
            zmfuzz::fail("a header was taken without its bytes, or above the limit");
        const SimpleHTTPConnection::Request request = SimpleHTTPConnection::readRequest(header, port, servedPath);
        if (request.status != 0) {
            if (SimpleHTTPServer::reasonPhrase(request.status) == "Unknown")
                zmfuzz::fail("a request was refused with a status that has no reason phrase");
            continue;
        }
        const QUrl &url = request.url;
        if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host() != QLatin1String("127.0.0.1") || url.port() != port
            || url.path(QUrl::FullyEncoded) != servedPath)
            zmfuzz::fail("a request for something else than the served document reaches the delegate");
        if (!header.startsWith("GET "))
            zmfuzz::fail("a request that is not a GET reaches the delegate");
        for (QByteArray line : header.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "referer"
                && !SimpleHTTPServer::isOwnReferer(line.mid(colon + 1).trimmed(), port))
                zmfuzz::fail("a request from another site's page reaches the delegate");
        }
    }
    return 0;
}
