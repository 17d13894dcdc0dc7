#pragma once
// A minimal HTTP/1.1 server on the main thread's event loop, for Google Earth's network link: each
// accepted request URL goes to the delegate, which answers it with a KML document.
//
// - Listens on 127.0.0.1 only, on the first free port of `startPort`, `startPort` + 1, … (`range`
//   tries). When every try fails the server listens nowhere: `isListening()` is false and `port()`
//   still names the start port.
// - Requests from all connections form one queue answered strictly one at a time, in arrival
//   order: the delegate gets `processURL` for the head of the queue and must answer it once
//   (replyWithData / replyWithStatusCode) before the next is handed out. When the connection of
//   the request being answered closes first, the delegate gets `stopProcessing` instead.
// - Connections stay open after a reply (persistent); a connection has at most one request in the
//   queue: bytes it sends meanwhile wait in its buffer until its reply is written.
// - Only "GET <servedPath>" from a loopback Host (127.0.0.1, localhost or [::1] with this port)
//   reaches the delegate. The server answers everything else itself and closes the connection:
//   another path 404, another method 405, a body 413, a header above 16 KiB 431, a foreign Host
//   403 (a web page cannot reach the document through a rebound DNS name), a malformed request
//   400. A request that a browser sends for another site's page is refused with 403: one with an
//   "Origin" other than the server's own (http://127.0.0.1:<port>, http://localhost:<port> or
//   http://[::1]:<port>), a "Referer" whose address is not on that origin (a link or an image of a
//   page sends no Origin), or marked "Sec-Fetch-Site: cross-site" or "same-site" (a page of another
//   port of this host). At most 16 connections are open (later ones get 503 and are closed); a
//   connection without a request in the queue is closed after 30 s without data (blank lines do not
//   count), and one whose header is not complete 10 s after its first byte gets 408 and is closed
//   (one that sent nothing but blank lines in that time is closed without an answer).
// - Memory stays bounded whatever a client does: a connection holds at most one header's worth of
//   request bytes (the rest waits in the system's socket buffers, which then stop the client), and
//   takes no further request while more than 1 MiB of its replies wait for the client to read
//   them.
//
// Replies carry the HTTP/1.1 status line and, with a body, "Content-Length". Writes go through
// QTcpSocket's own buffer, so a reply never blocks the main thread.

#include "earth/SimpleHTTPConnection.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QTcpServer;
class SimpleHTTPConnection;

// Answers the server's requests (main thread).
class SimpleHTTPServerDelegate
{
public:
    virtual ~SimpleHTTPServerDelegate() = default;
    // A request is to be answered, exactly once, through the server's reply methods.
    virtual void processURL(const QUrl &url, SimpleHTTPConnection *connection) = 0;
    // The connection of the request being answered closed before the reply; do not reply to it.
    virtual void stopProcessing() = 0;
};

class SimpleHTTPServer : public QObject
{
    Q_OBJECT
public:
    // A queued request.
    struct Request
    {
        QUrl url;
        QPointer<SimpleHTTPConnection> connection;
        QDateTime date;
    };

    static constexpr qsizetype MaximumHeaderSize = 16 * 1024;
    static constexpr int MaximumConnections = 16;
    static constexpr int DefaultIdleTimeoutMs = 30000;
    static constexpr int DefaultHeaderTimeoutMs = 10000;
    static constexpr qint64 MaximumPendingReplySize = 1024 * 1024;

    // Starts listening at once (see above); `delegate` may be nullptr and set later.
    SimpleHTTPServer(quint16 startPort, SimpleHTTPServerDelegate *delegate, int range,
                     const QString &servedPath = QStringLiteral("/Zemlograf.kml"), QObject *parent = nullptr);
    ~SimpleHTTPServer() override;

    // The bound port; the start port when nothing could be bound.
    quint16 port() const { return m_port; }
    bool isListening() const;
    QString servedPath() const { return m_servedPath; }

    SimpleHTTPServerDelegate *delegate() const { return m_delegate; }
    void setDelegate(SimpleHTTPServerDelegate *delegate) { m_delegate = delegate; }

    QList<SimpleHTTPConnection *> connections() const { return m_connections; }
    QList<Request> requests() const { return m_requests; }
    bool hasCurrentRequest() const { return m_hasCurrent; }
    Request currentRequest() const { return m_hasCurrent ? m_requests.value(0) : Request{}; }

    // Answers the current request with 200 and the content type.
    void replyWithData(const QByteArray &data, const QString &mimeType);
    // Answers the current request with any status, headers and an optional body (null = none).
    void replyWithStatusCode(int status, const QMap<QString, QString> &headers, const QByteArray &body);

    // For tests: the idle time after which a connection without a queued request is closed.
    void setIdleTimeout(int milliseconds) { m_idleTimeoutMs = milliseconds; }
    int idleTimeout() const { return m_idleTimeoutMs; }
    // For tests: the time from a request's first byte within which its header must be complete.
    void setHeaderTimeout(int milliseconds) { m_headerTimeoutMs = milliseconds; }
    int headerTimeout() const { return m_headerTimeoutMs; }

    // The serialised response (status line, headers, "Content-Length" with a body, blank line, body).
    static QByteArray responseBytes(int status, const QMap<QString, QString> &headers, const QByteArray &body,
                                    bool close = false);
    // The standard reason phrase of a status code.
    static QByteArray reasonPhrase(int status);
    // True for a loopback Host with `port`, and for the server's own origin ("http://" and such a
    // host).
    static bool isAcceptedHost(const QByteArray &host, quint16 port);
    static bool isOwnOrigin(const QByteArray &origin, quint16 port);
    // True for a "Referer" address of one of the server's own pages (its origin is the server's).
    static bool isOwnReferer(const QByteArray &referer, quint16 port);

signals:
    void connectionsChanged();
    void requestsChanged();

private:
    friend class SimpleHTTPConnection;
    void acceptConnections();
    void newRequestWithURL(const QUrl &url, SimpleHTTPConnection *connection);
    void closeConnection(SimpleHTTPConnection *connection);
    void processNextRequestIfNecessary();

    QTcpServer *m_listener;
    quint16 m_port;
    QString m_servedPath;
    SimpleHTTPServerDelegate *m_delegate;
    QList<SimpleHTTPConnection *> m_connections;
    QList<Request> m_requests;
    bool m_hasCurrent = false;
    bool m_dispatching = false;
    int m_idleTimeoutMs = DefaultIdleTimeoutMs;
    int m_headerTimeoutMs = DefaultHeaderTimeoutMs;
};
