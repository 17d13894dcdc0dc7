#pragma once
// One accepted connection of SimpleHTTPServer: collects the bytes of a request header, checks it
// and hands the request URL to the server (see SimpleHTTPServer.h for what is accepted).

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QTcpSocket;
class QTimer;
class SimpleHTTPServer;

class SimpleHTTPConnection : public QObject
{
    Q_OBJECT
public:
    SimpleHTTPConnection(QTcpSocket *socket, SimpleHTTPServer *server);
    ~SimpleHTTPConnection() override;

    QTcpSocket *socket() const { return m_socket; }
    // The peer's address as text ("127.0.0.1"), or "NULL" when it cannot be read. Recorded only.
    QString address() const { return m_address; }
    void setAddress(const QString &address) { m_address = address; }

    // How requests are read (SimpleHTTPServer.h says what is accepted).
    enum class HeaderStatus { Incomplete, Complete, TooLarge };
    // Takes the first request header of `buffer` (blank lines before it are dropped): its lines,
    // without the blank line that ends it.
    static HeaderStatus takeHeader(QByteArray *buffer, QByteArray *header);
    // What the server does with a request header sent to it on `port`: status 0 hands `url` to the
    // delegate; any other status is the server's own answer (with `extraHeaders`).
    struct Request
    {
        int status = 0;
        QByteArray extraHeaders;
        QUrl url;
        bool closeAfterReply = false; // "Connection: close" or HTTP/1.0 without keep-alive
    };
    static Request readRequest(const QByteArray &header, quint16 port, const QString &servedPath);

    // The request bytes this connection holds (its own buffer and its socket's), and the reply
    // bytes not yet taken by the client: both stay bounded whatever the client does.
    qint64 bufferedRequestBytes() const;
    qint64 pendingReplyBytes() const;

private:
    friend class SimpleHTTPServer;
    // Takes what fits into the buffer from the socket and parses a request when one may be.
    void readAvailable();
    // True while the client has not yet taken enough of its replies to be given another.
    bool isHoldingBack() const;
    // Parses the buffered bytes into at most one request; false when the connection was closed.
    bool parseRequest();
    void reject(int status, const QByteArray &extraHeaders = {});
    void restartIdleTimer();

    QTcpSocket *m_socket;
    QPointer<SimpleHTTPServer> m_server;
    QString m_address;
    QByteArray m_buffer;
    QTimer *m_idleTimer;
    QTimer *m_headerTimer; // runs from a request's first byte until its header is complete
    bool m_waitingForReply = false; // its request is queued or being answered
    bool m_closeAfterReply = false; // "Connection: close" or HTTP/1.0 without keep-alive
    bool m_closing = false;
};
