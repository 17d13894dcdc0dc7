#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of web clients: it records every request (method,
// target, headers, body) and answers with canned replies, in the order they were queued (the default
// reply when the queue is empty). A reply can also never come, to test time-outs. Replies can also
// be fixed per path (each request for that path gets it, ahead of the queue) or made by a handler
// that sees the request (conditional requests). It lives on the thread that created it, which must
// process events while clients talk to it.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

class QSslCertificate;
class QSslKey;
class QTcpServer;
class QTcpSocket;

class FakeHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray target;                 // path and query, as sent
        QMap<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;                      // as many bytes as Content-Length says
        qint64 arrivalMs = 0;                 // when the request was complete (monotonic clock, ms)
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
        bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
    };

    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        bool hang = false; // accept the request and never answer
        QList<QPair<QByteArray, QByteArray>> headers; // extra response headers

        static Reply json(const QByteArray &body, int status = 200) { return {status, body, "application/json", false, {}}; }
        static Reply text(const QByteArray &body, int status = 200) { return {status, body, "text/plain", false, {}}; }
        static Reply html(const QByteArray &body, int status) { return {status, body, "text/html", false, {}}; }
        static Reply never() { return {0, {}, {}, true, {}}; }
    };

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    // Listens on 127.0.0.1 on a free port.
    bool listen();
    // Listens for TLS connections with this certificate and key (instead of listen()).
    bool listenTls(const QSslCertificate &certificate, const QSslKey &key);
    // "http://127.0.0.1:<port>", or "https://…" in TLS mode
    QUrl baseUrl() const;

    void enqueue(const Reply &reply);
    void setDefaultReply(const Reply &reply);
    // Every request whose path (the target without its query) is `path` gets `reply`.
    void setReplyForPath(const QByteArray &path, const Reply &reply);
    // Asked first for every request; no reply (nullopt) goes on to the per-path replies, the queue
    // and the default reply.
    void setHandler(std::function<std::optional<Reply>(const Request &)> handler);
    // Stops listening (open connections stay); later connections are refused.
    void close();

    QList<Request> requests() const;
    int requestCount() const;
    // The last request; an empty one when none came.
    Request lastRequest() const;
    void clear();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Reply &reply);

    QTcpServer *m_server;
    bool m_tls = false;
    mutable QMutex m_lock;
    QList<Request> m_requests;
    QList<Reply> m_queue;
    Reply m_defaultReply = Reply::json("{}");
    QMap<QTcpSocket *, QByteArray> m_buffers;
    QMap<QByteArray, Reply> m_pathReplies;
    std::function<std::optional<Reply>(const Request &)> m_handler;
};
