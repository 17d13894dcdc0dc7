#pragma once
// One accepted connection of SimpleHTTPServer: collects the bytes of a request header, checks it
// and hands the request URL to the server (see SimpleHTTPServer.h for what is accepted).

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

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

private:
    friend class SimpleHTTPServer;
    void readAvailable();
    // Parses the buffered bytes into at most one request; false when the connection was closed.
    bool parseRequest();
    void reject(int status, const QByteArray &extraHeaders = {});
    void restartIdleTimer();

    QTcpSocket *m_socket;
    QPointer<SimpleHTTPServer> m_server;
    QString m_address;
    QByteArray m_buffer;
    QTimer *m_idleTimer;
    bool m_waitingForReply = false; // its request is queued or being answered
    bool m_closeAfterReply = false; // "Connection: close" or HTTP/1.0 without keep-alive
    bool m_closing = false;
};
