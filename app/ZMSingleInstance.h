#pragma once
// ZMSingleInstance: one running program per user. The first launch holds a lock file and listens
// on a local socket; a later launch, before it opens any window, hands the files and URLs of its
// command line over to it, prints the answer's error and exits (0 when handled, 1 otherwise).
//
// Both live in a private folder (mode 0700): com.varnok.Zemlograf in $XDG_RUNTIME_DIR, else
// com.varnok.Zemlograf-<uid> in the temporary folder when that one is ours. The lock settles
// racing starts (a lock left by a process that is gone is taken over). The listener only talks to
// processes of the same user (the socket's peer credentials), reads one message of at most 1 MiB
// that must arrive within 5 s, and drops any other client (also one that sends more after its
// message). A client that hangs up at any step, even while its request is handled or answered,
// is let go quietly.
//
// Wire format, both ways: a 32-bit big-endian byte count, then that many bytes of UTF-8 JSON.
// Request: an array of strings, each an absolute path or a URL. Answer: {"error": n, "message":
// text}, error 0 when every item was handled.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

class ZMSingleInstance : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 MaximumMessageSize = 1024 * 1024;
    static constexpr int MessageTimeoutMs = 5000;

    struct Answer
    {
        int error = 0;
        QString message;
    };
    using RequestHandler = std::function<Answer(const QStringList &items)>;

    // The private folder for this user (made when missing); empty, with the reason, when no safe
    // folder can be had.
    static QString defaultFolder(QString *problem = nullptr);
    // The command line's files and URLs as sent: paths absolute, file:// URIs as paths, other
    // URLs as they are. Options (starting with "-") are left out. A file whose name is not valid
    // UTF-8 (an argument's bytes, or a file:// URI's) is no item: its text would name another
    // file; `unnamable` (optional) gets its bytes, to be refused by name.
    static QStringList itemsFromArguments(const QStringList &arguments, QList<QByteArray> *unnamable = nullptr);
    static QStringList itemsFromArguments(const QList<QByteArray> &arguments, QList<QByteArray> *unnamable = nullptr);
    // True when the argument is a URL with a scheme (not a path).
    static bool isURL(const QString &argument);

    // The wire format. Takes the first frame of `buffer` when it is complete and reads it as a
    // request (`items`) or an answer (an answer that is no JSON object reads as error 1).
    enum class ReadStatus { Incomplete, Complete, TooLarge, Unreadable };
    static ReadStatus takeRequest(QByteArray *buffer, QStringList *items);
    static ReadStatus takeAnswer(QByteArray *buffer, Answer *answer);
    // The frame of a request; empty when it would exceed MaximumMessageSize.
    static QByteArray requestFrame(const QStringList &items);

    // Works in `folder` (the default folder when empty).
    explicit ZMSingleInstance(const QString &folder = QString(), QObject *parent = nullptr);
    ~ZMSingleInstance() override;

    QString folder() const { return m_folder; }
    QString socketPath() const;

    // Takes the lock; false when another process holds it (or no folder could be had: then
    // `problem` says why and the program runs on its own).
    bool tryLock(QString *problem = nullptr);
    bool isLocked() const;
    // The program is ending: it stops listening, lets go the launches that were handing over (they
    // start on their own) and gives up the lock, so that a launch from now on opens a window of its
    // own instead of handing its files to a program that is going.
    void release();
    // Listens (after tryLock). Requests are read at once but answered only once accepting.
    bool listen(QString *problem = nullptr);
    void setRequestHandler(RequestHandler handler) { m_handler = std::move(handler); }
    void setAcceptingRequests(bool accepting);
    bool isAcceptingRequests() const { return m_accepting; }
    // How long a client may take to send its message (tests shorten it).
    void setMessageTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    // The connections still open (read, waiting for the end of the launch, or being answered).
    int clientCount() const { return int(m_clients.size()); }

    // The second launch: sends `items` to the running program and waits for its answer. An
    // answer it could not get is error 1 with the reason.
    Answer sendToRunningInstance(const QStringList &items, int timeoutMs = 30000) const;

signals:
    // A client was dropped (wrong user, too large, too slow, unreadable, more than one message).
    void clientDropped(const QString &reason);

private:
    struct Client;
    using ClientPointer = std::shared_ptr<Client>;
    // How much a connection reads ahead of what has been taken.
    static constexpr qint64 ReadBufferSize = 64 * 1024;
    void acceptConnections();
    void readFrom(const ClientPointer &client);
    void drop(const ClientPointer &client, const QString &reason);
    // Stops reading from the client and lets it go (aborting its connection when asked).
    void forget(const ClientPointer &client, bool abort);
    void answer(const ClientPointer &client);
    void answerPending();

    QString m_folder;
    QString m_folderProblem;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    RequestHandler m_handler;
    bool m_accepting = false;
    int m_timeoutMs = MessageTimeoutMs;
    QList<ClientPointer> m_clients;
};
