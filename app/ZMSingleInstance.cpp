#include "app/ZMSingleInstance.h"
#include "platform/SystemError.h"

#include "platform/FileName.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kFolderName = QStringLiteral("com.varnok.Zemlograf");
const QString kSocketName = QStringLiteral("instance.socket");
const QString kLockName = QStringLiteral("instance.lock");

// Makes `path` a folder of ours that nobody else can enter; false (with the reason) when it
// exists as something else.
bool makePrivateFolder(const QString &path, QString *problem)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
        *problem = QStringLiteral("Cannot create “%1”: %2").arg(path, zm_systemReason(errno));
        return false;
    }
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        *problem = QStringLiteral("“%1” is not a folder of this user").arg(path);
        return false;
    }
    if ((info.st_mode & 0077) != 0 && ::chmod(QFile::encodeName(path).constData(), 0700) != 0) {
        *problem = QStringLiteral("%1 is open to other users").arg(path);
        return false;
    }
    return true;
}

QByteArray frame(const QByteArray &payload)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), bytes.data());
    return bytes + payload;
}

// The payload of a complete frame at the start of `buffer`; false while incomplete.
bool takeFrame(QByteArray *buffer, qint64 limit, QByteArray *payload, bool *tooLarge)
{
    *tooLarge = false;
    if (buffer->size() < 4)
        return false;
    const quint32 size = qFromBigEndian<quint32>(buffer->constData());
    if (size > limit) {
        *tooLarge = true;
        return false;
    }
    if (buffer->size() < 4 + qsizetype(size))
        return false;
    *payload = buffer->mid(4, size);
    buffer->remove(0, 4 + size);
    return true;
}

} // namespace

// One connected second launch. The server's list holds it; the socket's signals hold it weakly,
// and whoever works on it holds it for the length of that work, so a peer that leaves while its
// request is read, handled or answered only ends the connection.
struct ZMSingleInstance::Client
{
    QPointer<QLocalSocket> socket;
    QByteArray buffer;
    QTimer *timer = nullptr;
    bool complete = false;
    bool answering = false;
    bool forgotten = false;
    QStringList items;
};

QString ZMSingleInstance::defaultFolder(QString *problem)
{
    QString reason;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QString folder;
    if (!runtime.isEmpty() && QFileInfo(QFile::decodeName(runtime)).isDir())
        folder = QFile::decodeName(runtime) + QLatin1Char('/') + kFolderName;
    else
        folder = QDir::tempPath() + QLatin1Char('/') + kFolderName + QStringLiteral("-%1").arg(::getuid());
    if (!makePrivateFolder(folder, &reason)) {
        if (problem)
            *problem = reason;
        return {};
    }
    return folder;
}

bool ZMSingleInstance::isURL(const QString &argument)
{
    // A scheme of at least two characters (a drive letter is no scheme), then ":".
    const qsizetype colon = argument.indexOf(QLatin1Char(':'));
    if (colon < 2 || argument.startsWith(QLatin1Char('/')))
        return false;
    const QString scheme = argument.left(colon);
    if (!scheme.at(0).isLetter())
        return false;
    for (const QChar c : scheme)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.')))
            return false;
    return !QFileInfo::exists(argument);
}

QStringList ZMSingleInstance::itemsFromArguments(const QList<QByteArray> &arguments, QList<QByteArray> *unnamable)
{
    QStringList text;
    for (const QByteArray &argument : arguments) {
        if (FileName::isText(argument))
            text << QFile::decodeName(argument);
        else if (unnamable && !argument.startsWith('-'))
            unnamable->append(argument);
    }
    return itemsFromArguments(text, unnamable);
}

QStringList ZMSingleInstance::itemsFromArguments(const QStringList &arguments, QList<QByteArray> *unnamable)
{
    QStringList items;
    for (const QString &argument : arguments) {
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
            continue;
        if (isURL(argument)) {
            const QUrl url(argument);
            if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
                for (const QString &path : FileName::localPaths({url}, unnamable))
                    items << QFileInfo(path).absoluteFilePath();
            } else {
                items << argument;
            }
            continue;
        }
        items << QFileInfo(argument).absoluteFilePath();
    }
    return items;
}

ZMSingleInstance::ZMSingleInstance(const QString &folder, QObject *parent) : QObject(parent)
{
    if (folder.isEmpty()) {
        m_folder = defaultFolder(&m_folderProblem);
    } else if (makePrivateFolder(folder, &m_folderProblem)) {
        m_folder = folder;
    }
}

ZMSingleInstance::~ZMSingleInstance() { release(); }

void ZMSingleInstance::release()
{
    // Aborting a socket may report its disconnection at once: the list is emptied first.
    const QList<ClientPointer> clients = std::exchange(m_clients, {});
    for (const ClientPointer &client : clients) {
        client->forgotten = true;
        if (QLocalSocket *socket = client->socket) {
            socket->disconnect(this);
            socket->abort();
        }
    }
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    m_lock.reset();
}

QString ZMSingleInstance::socketPath() const { return m_folder.isEmpty() ? QString() : m_folder + QLatin1Char('/') + kSocketName; }

bool ZMSingleInstance::tryLock(QString *problem)
{
    if (m_folder.isEmpty()) {
        if (problem)
            *problem = m_folderProblem;
        // Without a private folder the program runs on its own.
        return true;
    }
    if (m_lock && m_lock->isLocked())
        return true;
    m_lock = std::make_unique<QLockFile>(m_folder + QLatin1Char('/') + kLockName);
    // Held for the whole run; a lock whose process is gone is taken over.
    m_lock->setStaleLockTime(0);
    return m_lock->tryLock(0);
}

bool ZMSingleInstance::isLocked() const { return m_lock && m_lock->isLocked(); }

bool ZMSingleInstance::listen(QString *problem)
{
    if (!isLocked()) {
        if (problem)
            *problem = m_folderProblem.isEmpty() ? QStringLiteral("Not the first instance") : m_folderProblem;
        return false;
    }
    if (m_server)
        return true;
    // Holding the lock, any socket file left here is from a run that is gone.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        if (problem)
            *problem = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &ZMSingleInstance::acceptConnections);
    return true;
}

void ZMSingleInstance::setAcceptingRequests(bool accepting)
{
    m_accepting = accepting;
    if (accepting)
        answerPending();
}

void ZMSingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        auto client = std::make_shared<Client>();
        client->socket = socket;
        m_clients << client;
        // Only the same user may hand anything over.
        struct ucred peer = {};
        socklen_t length = sizeof(peer);
        if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
            drop(client, QStringLiteral("peer of another user"));
            continue;
        }
        // What the socket reads ahead stays small; the message itself is limited by its frame.
        socket->setReadBufferSize(ReadBufferSize);
        const std::weak_ptr<Client> weak = client;
        client->timer = new QTimer(socket);
        client->timer->setSingleShot(true);
        connect(client->timer, &QTimer::timeout, this, [this, weak] {
            if (const ClientPointer client = weak.lock(); client && !client->complete)
                drop(client, QStringLiteral("no message in time"));
        });
        client->timer->start(m_timeoutMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, weak] {
            if (const ClientPointer client = weak.lock())
                readFrom(client);
        });
        // A peer that leaves, at whatever step, is let go without a word.
        connect(socket, &QLocalSocket::disconnected, this, [this, weak] {
            if (const ClientPointer client = weak.lock())
                forget(client, false);
        });
        readFrom(client);
    }
}

void ZMSingleInstance::readFrom(const ClientPointer &client)
{
    if (client->forgotten || !client->socket)
        return;
    const QByteArray bytes = client->socket->readAll();
    if (client->complete) {
        // One message per connection: a peer that goes on sending is not listened to.
        if (!bytes.isEmpty())
            drop(client, QStringLiteral("more than one message"));
        return;
    }
    client->buffer += bytes;
    switch (takeRequest(&client->buffer, &client->items)) {
    case ReadStatus::Incomplete: return;
    case ReadStatus::TooLarge: drop(client, QStringLiteral("message too large")); return;
    case ReadStatus::Unreadable: drop(client, QStringLiteral("unreadable message")); return;
    case ReadStatus::Complete: break;
    }
    client->complete = true;
    client->timer->stop();
    if (!client->buffer.isEmpty()) {
        drop(client, QStringLiteral("more than one message"));
        return;
    }
    if (m_accepting)
        answer(client);
}

void ZMSingleInstance::answerPending()
{
    const QList<ClientPointer> clients = m_clients;
    for (const ClientPointer &client : clients)
        if (client->complete && !client->forgotten && m_accepting)
            answer(client);
}

void ZMSingleInstance::answer(const ClientPointer &client)
{
    // Each request is handled once, also when the handler runs the event loop and the launch
    // ends meanwhile (answerPending, a second readyRead).
    if (client->answering || client->forgotten || !client->socket)
        return;
    client->answering = true;
    // A peer gone before its turn came is not acted for.
    if (client->socket->state() != QLocalSocket::ConnectedState) {
        forget(client, true);
        return;
    }
    const Answer result = m_handler ? m_handler(client->items) : Answer{1, QStringLiteral("Nothing handles requests")};
    // The handler may have run the event loop, and each step below may report that the peer left
    // (which forgets the client): the client is held here and checked after every step.
    if (client->forgotten || !client->socket)
        return;
    const QJsonObject reply{{QStringLiteral("error"), result.error}, {QStringLiteral("message"), result.message}};
    client->socket->write(frame(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
    if (client->forgotten || !client->socket)
        return;
    client->socket->flush();
    if (client->forgotten || !client->socket)
        return;
    client->socket->disconnectFromServer(); // disconnected() forgets the client
}

void ZMSingleInstance::drop(const ClientPointer &client, const QString &reason)
{
    if (client->forgotten)
        return;
    forget(client, true);
    emit clientDropped(reason);
}

void ZMSingleInstance::forget(const ClientPointer &client, bool abort)
{
    if (std::exchange(client->forgotten, true))
        return;
    m_clients.removeOne(client);
    if (client->timer)
        client->timer->stop();
    if (QLocalSocket *socket = client->socket) {
        socket->disconnect(this);
        if (abort)
            socket->abort();
        socket->deleteLater();
    }
}

ZMSingleInstance::Answer ZMSingleInstance::sendToRunningInstance(const QStringList &items, int timeoutMs) const
{
    if (m_folder.isEmpty())
        return {1, m_folderProblem};
    QLocalSocket socket;
    QElapsedTimer clock;
    clock.start();
    // The running program may still be starting: try again until it listens.
    while (true) {
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(500))
            break;
        if (clock.elapsed() > MessageTimeoutMs)
            return {1, QStringLiteral("Zemlograf is running but does not answer (%1).").arg(socket.errorString())};
        QThread::msleep(100);
    }
    const QByteArray request = requestFrame(items);
    if (request.isEmpty())
        return {1, QStringLiteral("Too many files to hand over to the running Zemlograf.")};
    socket.write(request);
    if (!socket.waitForBytesWritten(MessageTimeoutMs))
        return {1, QStringLiteral("Could not reach the running Zemlograf (%1).").arg(socket.errorString())};
    QByteArray buffer;
    Answer answer;
    clock.restart();
    for (ReadStatus status = takeAnswer(&buffer, &answer); status != ReadStatus::Complete; status = takeAnswer(&buffer, &answer)) {
        if (status != ReadStatus::Incomplete || clock.elapsed() > timeoutMs)
            return {1, QStringLiteral("The running Zemlograf did not answer.")};
        if (!socket.waitForReadyRead(200)) {
            if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0) {
                buffer += socket.readAll();
                if (takeAnswer(&buffer, &answer) == ReadStatus::Complete)
                    break;
                return {1, QStringLiteral("The running Zemlograf closed the connection.")};
            }
            continue;
        }
        buffer += socket.readAll();
    }
    return answer;
}

ZMSingleInstance::ReadStatus ZMSingleInstance::takeRequest(QByteArray *buffer, QStringList *items)
{
    QByteArray payload;
    bool tooLarge = false;
    if (!takeFrame(buffer, MaximumMessageSize, &payload, &tooLarge))
        return tooLarge ? ReadStatus::TooLarge : ReadStatus::Incomplete;
    const QJsonDocument json = QJsonDocument::fromJson(payload);
    if (!json.isArray())
        return ReadStatus::Unreadable;
    QStringList read;
    for (const QJsonValue &value : json.array()) {
        if (!value.isString())
            return ReadStatus::Unreadable;
        read << value.toString();
    }
    *items = read;
    return ReadStatus::Complete;
}

ZMSingleInstance::ReadStatus ZMSingleInstance::takeAnswer(QByteArray *buffer, Answer *answer)
{
    QByteArray payload;
    bool tooLarge = false;
    if (!takeFrame(buffer, MaximumMessageSize, &payload, &tooLarge))
        return tooLarge ? ReadStatus::TooLarge : ReadStatus::Incomplete;
    const QJsonObject object = QJsonDocument::fromJson(payload).object();
    *answer = {object.value(QStringLiteral("error")).toInt(1), object.value(QStringLiteral("message")).toString()};
    return ReadStatus::Complete;
}

QByteArray ZMSingleInstance::requestFrame(const QStringList &items)
{
    const QByteArray payload = QJsonDocument(QJsonArray::fromStringList(items)).toJson(QJsonDocument::Compact);
    return payload.size() > MaximumMessageSize ? QByteArray() : frame(payload);
}
