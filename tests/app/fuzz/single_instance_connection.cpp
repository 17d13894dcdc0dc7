// The running program's side of the single-instance hand-over as peers drive it: up to four
// second launches connect, send bytes, whole requests, lengths, floods, stall, read, close or
// hang up at any step, also while a request is being handled, and the launch ends at any moment.
// The program must not crash, must answer only with well-formed answers, and must keep no
// connection once every peer has left.
//
// The input is a script: the first byte sets the message timeout (1..16 ms) and whether requests
// are answered from the start, then each byte is a step, its low four bits the action and the
// next two bits the peer (see the switch below); actions take further bytes as they need.
#include "tests/fuzz/FuzzTarget.h"

#include "app/ZMSingleInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <array>
#include <memory>

namespace {

class Script
{
public:
    Script(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_position >= m_size; }
    uint8_t byte() { return atEnd() ? 0 : m_data[m_position++]; }
    QByteArray take(size_t count)
    {
        count = std::min(count, m_size - m_position);
        const QByteArray bytes(reinterpret_cast<const char *>(m_data + m_position), qsizetype(count));
        m_position += count;
        return bytes;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_position = 0;
};

void processEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Peer
{
    std::unique_ptr<QLocalSocket> socket;
    QByteArray received;
};

// What a peer received must be answers, each whole and well-formed.
void checkReceived(Peer &peer)
{
    if (!peer.socket)
        return;
    peer.received += peer.socket->readAll();
    ZMSingleInstance::Answer answer;
    for (;;) {
        if (peer.received.size() >= 4 && qFromBigEndian<quint32>(peer.received.constData()) > ZMSingleInstance::MaximumMessageSize)
            zmfuzz::fail("an answer announced more than a message may hold");
        if (ZMSingleInstance::takeAnswer(&peer.received, &answer) != ZMSingleInstance::ReadStatus::Complete)
            break;
        if (answer.error != 7 || answer.message != QLatin1String("handled"))
            zmfuzz::fail("an answer was not the handler's");
    }
}

} // namespace

ZM_FUZZ_TARGET(single_instance_connection)
{
    static QTemporaryDir *runtime = new QTemporaryDir; // one folder for the process's inputs
    if (!runtime->isValid())
        return 0;
    Script script(data, size);
    const uint8_t settings = script.byte();

    auto server = std::make_unique<ZMSingleInstance>(runtime->filePath(QStringLiteral("instance")));
    if (!server->tryLock() || !server->listen())
        zmfuzz::fail("the listener could not start");
    server->setMessageTimeout(1 + (settings & 15));
    server->setAcceptingRequests(settings & 16);
    const QString socketPath = server->socketPath();

    std::array<Peer, 4> peers;
    int handling = 0;
    // The handler may run the event loop and see peers leave, or the launch end, meanwhile.
    server->setRequestHandler([&](const QStringList &) {
        ++handling;
        const uint8_t step = script.byte();
        if (handling < 4) {
            if (step & 1) {
                Peer &peer = peers[(step >> 1) & 3];
                if (peer.socket)
                    peer.socket->abort();
            }
            if (step & 8)
                processEvents();
        }
        --handling;
        return ZMSingleInstance::Answer{7, QStringLiteral("handled")};
    });

    for (int steps = 0; !script.atEnd() && steps < 256; ++steps) {
        const uint8_t step = script.byte();
        Peer &peer = peers[(step >> 4) & 3];
        switch (step & 15) {
        case 0: // connect
            if (!peer.socket) {
                peer.socket = std::make_unique<QLocalSocket>();
                peer.socket->connectToServer(socketPath);
                peer.received.clear();
            }
            break;
        case 1: // some bytes
            if (peer.socket)
                peer.socket->write(script.take(script.byte()));
            break;
        case 2: { // a whole request of up to three short items
            QStringList items;
            for (int count = script.byte() % 4; count > 0; --count)
                items << QString::fromUtf8(script.take(script.byte() % 16));
            if (peer.socket)
                peer.socket->write(ZMSingleInstance::requestFrame(items));
            break;
        }
        case 3: { // a length of its own
            QByteArray length(4, Qt::Uninitialized);
            const QByteArray value = script.take(4).leftJustified(4, '\0');
            std::copy(value.cbegin(), value.cend(), length.begin());
            if (peer.socket)
                peer.socket->write(length);
            break;
        }
        case 4: // closes in order
            if (peer.socket)
                peer.socket->disconnectFromServer();
            break;
        case 5: // hangs up at once
            if (peer.socket)
                peer.socket->abort();
            break;
        case 6: // goes away altogether
            peer.socket.reset();
            break;
        case 7: // the launch ends (or has not yet)
            server->setAcceptingRequests(!server->isAcceptingRequests());
            break;
        case 8: // a flood
            if (peer.socket)
                peer.socket->write(QByteArray(128 * 1024, char(script.byte())));
            break;
        case 9: // stalls past the timeout
            QThread::msleep(1 + (settings & 15));
            processEvents();
            break;
        case 10: // reads what came
            checkReceived(peer);
            break;
        case 11: // the program stops listening: the instance goes with its connections
            server.reset();
            server = std::make_unique<ZMSingleInstance>(runtime->filePath(QStringLiteral("instance")));
            if (!server->tryLock() || !server->listen())
                zmfuzz::fail("the listener could not start again");
            server->setMessageTimeout(1 + (settings & 15));
            server->setRequestHandler([](const QStringList &) { return ZMSingleInstance::Answer{7, QStringLiteral("handled")}; });
            server->setAcceptingRequests(true);
            break;
        default:
            processEvents();
            break;
        }
    }
    processEvents();
    for (Peer &peer : peers)
        checkReceived(peer);

    // Every peer leaves: the program keeps no connection.
    for (Peer &peer : peers)
        if (peer.socket)
            peer.socket->abort();
    QElapsedTimer clock;
    clock.start();
    while (server->clientCount() > 0 && clock.elapsed() < 2000)
        processEvents();
    if (server->clientCount() > 0)
        zmfuzz::fail("a connection was kept after its peer left");
    server.reset();
    for (Peer &peer : peers)
        peer.socket.reset();
    processEvents();
    return 0;
}
