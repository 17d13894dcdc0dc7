#include "platform/CredentialStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QQueue>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWaitCondition>

#include <qt6keychain/keychain.h>

#include <algorithm>
#include <atomic>
#include <optional>

Q_LOGGING_CATEGORY(lcCredentials, "zemlograf.credentials")

namespace {
const QString kService = QStringLiteral("Zemlograf");
// The entry listing the keys in use (a JSON array of names).
const QString kIndexEntry = QStringLiteral("credentialKeys");
// The one entry in which earlier versions kept every credential (a JSON object).
const QString kSingleEntry = QStringLiteral("credentials");

// How long one keyring request may take (a locked keyring asking for its password).
constexpr int KeyringRequestMs = 10000;

// Set when the program, quitting, stopped waiting for a keyring that did not answer: nothing waits
// for it any more (the process ends with it).
std::atomic<bool> g_keyringLeftBehind = false;

class MemoryBackend final : public CredentialBackend
{
public:
    bool read(const QString &key, QString &value, QString &) override
    {
        value = m_entries.value(key);
        return true;
    }
    bool write(const QString &key, const QString &value, QString &) override
    {
        if (value.isEmpty())
            m_entries.remove(key);
        else
            m_entries.insert(key, value);
        return true;
    }
    bool answersAtOnce() const override { return true; }

private:
    QHash<QString, QString> m_entries;
};

// A keyring that cannot be used (tests of the fallback).
class UnavailableBackend final : public CredentialBackend
{
public:
    explicit UnavailableBackend(QString message) : m_message(std::move(message)) {}
    bool read(const QString &, QString &, QString &error) override
    {
        error = m_message;
        return false;
    }
    bool write(const QString &, const QString &, QString &error) override
    {
        error = m_message;
        return false;
    }
    bool answersAtOnce() const override { return true; }

private:
    QString m_message;
};

// One keyring entry per key (service "Zemlograf", the key as its user name, so that
// `secret-tool lookup server Zemlograf user <key>` finds it), plus the entry listing the keys in
// use, which is not secret. Through QtKeychain, never with its insecure fallback. Its jobs are
// asynchronous; on the keyring's thread each is awaited in a local event loop of that thread,
// bounded in time.
class KeychainBackend final : public CredentialBackend
{
public:
    bool read(const QString &key, QString &value, QString &error) override
    {
        QKeychain::ReadPasswordJob job(kService);
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        job.setKey(key);
        if (!run(job, error)) {
            if (job.error() == QKeychain::EntryNotFound) {
                value.clear();
                error.clear();
                return true;
            }
            return false;
        }
        value = job.textData();
        return true;
    }

    bool write(const QString &key, const QString &value, QString &error) override
    {
        if (value.isEmpty()) {
            QKeychain::DeletePasswordJob job(kService);
            job.setAutoDelete(false);
            job.setInsecureFallback(false);
            job.setKey(key);
            if (!run(job, error) && job.error() != QKeychain::EntryNotFound)
                return false;
            error.clear();
            return true;
        }
        QKeychain::WritePasswordJob job(kService);
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        job.setKey(key);
        job.setTextData(value);
        return run(job, error);
    }

private:
    static bool run(QKeychain::Job &job, QString &error)
    {
        QEventLoop loop;
        bool finished = false;
        QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        QTimer::singleShot(KeyringRequestMs, &loop, &QEventLoop::quit);
        job.start();
        if (!finished)
            loop.exec();
        if (!finished) {
            error = QObject::tr("The system keyring did not answer.");
            return false;
        }
        if (job.error() != QKeychain::NoError) {
            error = job.errorString();
            return false;
        }
        return true;
    }
};

// The thread on which keyrings are asked. One for the process: QtKeychain runs its jobs through
// one executor, which belongs to the thread that first used it. Requests run in order, each to its
// end; when the application ends, those still queued (a change made just before quitting) are
// made, for as long as one request may take.
class KeyringThread final : public QThread
{
public:
    static void post(std::function<void()> request)
    {
        KeyringThread *thread = instance();
        QMutexLocker lock(&thread->m_lock);
        thread->m_requests.enqueue(std::move(request));
        thread->m_wake.wakeOne();
    }

protected:
    void run() override
    {
        for (;;) {
            std::function<void()> request;
            {
                QMutexLocker lock(&m_lock);
                while (m_requests.isEmpty() && !m_stopping)
                    m_wake.wait(&m_lock);
                if (m_requests.isEmpty())
                    return;
                request = m_requests.dequeue();
            }
            request();
        }
    }

private:
    static KeyringThread *&current()
    {
        static KeyringThread *thread = nullptr;
        return thread;
    }
    // Made on the main thread, where the stores live.
    static KeyringThread *instance()
    {
        KeyringThread *&thread = current();
        if (!thread) {
            thread = new KeyringThread;
            thread->setObjectName(QStringLiteral("Keyring"));
            thread->start();
            qAddPostRoutine(&KeyringThread::stop);
        }
        return thread;
    }
    static void stop()
    {
        KeyringThread *&thread = current();
        if (!thread)
            return;
        {
            QMutexLocker lock(&thread->m_lock);
            thread->m_stopping = true;
            thread->m_wake.wakeOne();
        }
        // A keyring that does not answer is left behind (the process ends with it).
        if (thread->wait(QDeadlineTimer(g_keyringLeftBehind ? 0 : KeyringRequestMs + 2000)))
            delete thread;
        thread = nullptr;
    }

    QMutex m_lock;
    QWaitCondition m_wake;
    QQueue<std::function<void()>> m_requests;
    bool m_stopping = false;
};

QPointer<CredentialStore> &sharedStore()
{
    static QPointer<CredentialStore> store;
    return store;
}

} // namespace

// The store's side of the keyring: the backend, the keys the keyring lists and whether it can
// still be used. Only requests touch it, one at a time: on the keyring's thread, or in place for a
// backend that answers at once. Their answers reach the store on the main thread.
class CredentialStore::Keyring
{
public:
    Keyring(std::unique_ptr<CredentialBackend> backend, CredentialStore *store)
        : m_backend(std::move(backend)), m_atOnce(m_backend->answersAtOnce()), m_store(store)
    {
    }

    bool answersAtOnce() const { return m_atOnce; }

    // Runs `request` in place, or queued on the keyring's thread.
    static void post(const std::shared_ptr<Keyring> &keyring, std::function<void(Keyring &)> request)
    {
        if (keyring->m_atOnce) {
            request(*keyring);
            return;
        }
        {
            QMutexLocker lock(&keyring->m_lock);
            ++keyring->m_pending;
        }
        KeyringThread::post([keyring, request = std::move(request)] {
            request(*keyring);
            QMutexLocker lock(&keyring->m_lock);
            --keyring->m_pending;
            keyring->m_idle.wakeAll();
        });
    }

    // Hands `answer` to the store on the main thread; dropped once the store is gone.
    void answer(std::function<void(CredentialStore &)> answer)
    {
        QMutexLocker lock(&m_lock);
        CredentialStore *store = m_store;
        if (!store)
            return;
        if (m_atOnce) {
            lock.unlock();
            answer(*store);
            return;
        }
        QMetaObject::invokeMethod(store, [store, answer = std::move(answer)] { answer(*store); }, Qt::QueuedConnection);
    }

    // A change of `key` is on its way to the keyring; `done` once the keyring took it or failed.
    void beginWrite(const QString &key)
    {
        QMutexLocker lock(&m_lock);
        ++m_writing[key];
    }
    void endWrite(const QString &key, bool stored)
    {
        QMutexLocker lock(&m_lock);
        if (--m_writing[key] <= 0)
            m_writing.remove(key);
        if (stored)
            m_notWritten.remove(key);
        else
            m_notWritten.insert(key);
    }

    // Waits until `deadline` for the requests queued; the keys whose last change is not in the
    // keyring. When some are still on their way nothing waits for them any more.
    QStringList finish(QDeadlineTimer deadline)
    {
        QMutexLocker lock(&m_lock);
        while (m_pending > 0 && m_idle.wait(&m_lock, deadline)) {
        }
        if (m_pending > 0) {
            m_leftBehind = true;
            g_keyringLeftBehind = true;
        }
        QSet<QString> keys = m_notWritten;
        for (auto it = m_writing.cbegin(); it != m_writing.cend(); ++it)
            keys.insert(it.key());
        QStringList list(keys.cbegin(), keys.cend());
        list.sort();
        return list;
    }

    // The store goes: no more answers. The requests queued (changes) are still made, and the store
    // waits for them as long as one request may take (unless it stopped waiting already).
    void detach()
    {
        QMutexLocker lock(&m_lock);
        m_store = nullptr;
        if (m_leftBehind)
            return;
        const QDeadlineTimer deadline(KeyringRequestMs + 2000);
        while (m_pending > 0 && m_idle.wait(&m_lock, deadline)) {
        }
    }

    // Reads the list of keys and their entries, and moves the entries of an earlier version.
    // `failure` is set when the keyring cannot be used.
    void load(QHash<QString, QString> &values, std::optional<QString> &failure)
    {
        QString indexText;
        QString error;
        if (!m_backend->read(kIndexEntry, indexText, error)) {
            fail(failure, error);
            return;
        }
        QStringList keys;
        if (!indexText.isEmpty()) {
            const QJsonDocument doc = QJsonDocument::fromJson(indexText.toUtf8());
            if (doc.isArray()) {
                for (const QJsonValue &key : doc.array())
                    if (key.isString() && !key.toString().isEmpty() && key.toString() != kIndexEntry &&
                        key.toString() != kSingleEntry)
                        keys.append(key.toString());
            } else {
                qCWarning(lcCredentials) << "The keyring's list of credentials is not readable; it is rebuilt at the next change.";
            }
        }
        for (const QString &key : std::as_const(keys)) {
            QString value;
            if (!m_backend->read(key, value, error)) {
                fail(failure, error);
                return;
            }
            if (!value.isEmpty()) {
                values.insert(key, value);
                m_listed.insert(key);
            }
        }
        moveSingleEntry(values, failure);
    }

    // Writes one entry (empty: removes it) and the list of keys; false when it is not stored.
    bool write(const QString &key, const QString &value, std::optional<QString> &failure)
    {
        if (!m_usable)
            return false; // the store learns why from the request that found out
        QString error;
        if (m_backend->write(key, value, error)) {
            if (value.isEmpty())
                m_listed.remove(key);
            else
                m_listed.insert(key);
            if (writeIndex(error))
                return true;
        }
        fail(failure, error);
        return false;
    }

private:
    void fail(std::optional<QString> &failure, const QString &error)
    {
        m_usable = false;
        failure = error;
    }

    void moveSingleEntry(QHash<QString, QString> &values, std::optional<QString> &failure)
    {
        QString text;
        QString error;
        if (!m_backend->read(kSingleEntry, text, error)) {
            qCWarning(lcCredentials) << "The credentials of an earlier version could not be read:" << error;
            return;
        }
        if (text.isEmpty())
            return;
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
        if (!doc.isObject()) {
            qCWarning(lcCredentials) << "The credentials of an earlier version are not readable and stay in the keyring as "
                                        "they are:"
                                     << (parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                                      : QStringLiteral("not an object"));
            return;
        }
        // Only keys without an entry of their own: a value stored since is newer.
        const QJsonObject object = doc.object();
        QStringList moved;
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString key = it.key();
            const QString value = it.value().toString();
            if (key.isEmpty() || key == kIndexEntry || key == kSingleEntry || value.isEmpty() || values.contains(key))
                continue;
            values.insert(key, value);
            moved.append(key);
        }
        for (const QString &key : std::as_const(moved)) {
            if (!m_backend->write(key, values.value(key), error)) {
                fail(failure, error);
                return;
            }
            m_listed.insert(key);
        }
        if (!moved.isEmpty() && !writeIndex(error)) {
            fail(failure, error);
            return;
        }
        if (!m_backend->write(kSingleEntry, QString(), error)) {
            qCWarning(lcCredentials) << "The credentials of an earlier version were moved, but their old entry could not be "
                                        "removed:"
                                     << error;
            return;
        }
        qCInfo(lcCredentials) << "Moved" << moved.size() << "credentials of an earlier version into entries of their own.";
    }

    bool writeIndex(QString &error)
    {
        QStringList keys(m_listed.cbegin(), m_listed.cend());
        keys.sort();
        QJsonArray index;
        for (const QString &name : std::as_const(keys))
            index.append(name);
        return m_backend->write(kIndexEntry, QString::fromUtf8(QJsonDocument(index).toJson(QJsonDocument::Compact)), error);
    }

    const std::unique_ptr<CredentialBackend> m_backend;
    const bool m_atOnce;
    QSet<QString> m_listed; // the keys in the keyring's list
    bool m_usable = true;

    QMutex m_lock; // guards what follows
    QWaitCondition m_idle;
    int m_pending = 0;
    QHash<QString, int> m_writing;  // changes on their way, by key
    QSet<QString> m_notWritten;     // keys whose last write failed
    bool m_leftBehind = false;
    CredentialStore *m_store;
};

CredentialStore::CredentialStore(std::unique_ptr<CredentialBackend> backend)
    : m_keyring(std::make_shared<Keyring>(std::move(backend), this))
{
}

CredentialStore::~CredentialStore() { m_keyring->detach(); }

CredentialStore *CredentialStore::shared()
{
    auto &store = sharedStore();
    if (!store) {
        store = new CredentialStore(std::make_unique<KeychainBackend>());
        if (auto *app = QCoreApplication::instance())
            store->setParent(app);
        // Read ahead, off the main thread: the first to need a credential finds it in, or soon.
        store->beginLoading();
    }
    return store;
}

void CredentialStore::setShared(CredentialStore *store)
{
    auto &current = sharedStore();
    if (current == store)
        return;
    delete current.data();
    current = store;
    if (store && !store->parent())
        if (auto *app = QCoreApplication::instance())
            store->setParent(app);
}

QStringList CredentialStore::finishWriting(int milliseconds)
{
    return m_keyring->finish(QDeadlineTimer(milliseconds));
}

QStringList CredentialStore::finishWritingBeforeQuit()
{
    CredentialStore *store = sharedStore();
    return store ? store->finishWriting(KeyringRequestMs) : QStringList();
}

CredentialStore *CredentialStore::inMemory()
{
    return new CredentialStore(std::make_unique<MemoryBackend>());
}

CredentialStore *CredentialStore::withUnavailableKeyring(const QString &message)
{
    return new CredentialStore(std::make_unique<UnavailableBackend>(message));
}

CredentialStore *CredentialStore::withBackend(std::unique_ptr<CredentialBackend> backend)
{
    return new CredentialStore(std::move(backend));
}

void CredentialStore::beginLoading() const
{
    if (m_loadState != LoadState::NotStarted)
        return;
    m_loadState = LoadState::Loading;
    Keyring::post(m_keyring, [](Keyring &keyring) {
        QHash<QString, QString> values;
        std::optional<QString> failure;
        keyring.load(values, failure);
        keyring.answer([values, failure](CredentialStore &store) { store.finishLoading(values, failure); });
    });
}

void CredentialStore::finishLoading(const QHash<QString, QString> &values, const std::optional<QString> &failure)
{
    m_loadState = LoadState::Loaded;
    QStringList arrived;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // A value set while the keyring was read is newer, and on its way to the keyring.
        if (m_setWhileLoading.contains(it.key()) || m_values.value(it.key()) == it.value())
            continue;
        m_values.insert(it.key(), it.value());
        arrived.append(it.key());
    }
    m_setWhileLoading.clear();
    if (failure)
        markUnavailable(*failure);
    // Read in place, the values were there before anyone asked; from the keyring's thread they come
    // after callers may have found them empty.
    if (!m_keyring->answersAtOnce())
        for (const QString &key : std::as_const(arrived))
            emit valueChanged(key);
}

void CredentialStore::save(const QString &key)
{
    if (!m_persistent) {
        logValuesNotKept();
        return;
    }
    m_keyring->beginWrite(key);
    Keyring::post(m_keyring, [key, value = m_values.value(key)](Keyring &keyring) {
        std::optional<QString> failure;
        const bool stored = keyring.write(key, value, failure);
        keyring.endWrite(key, stored);
        if (failure)
            keyring.answer([message = *failure](CredentialStore &store) { store.markUnavailable(message); });
    });
}

void CredentialStore::markUnavailable(const QString &message)
{
    if (!m_persistent)
        return;
    m_persistent = false;
    m_unavailableMessage = message;
    logValuesNotKept();
    emit keyringUnavailable(tr("The system keyring cannot be used (%1). User names and keys you enter "
                               "are kept until Zemlograf quits and are not saved.")
                                .arg(message));
}

// Said once, and only when there is a user name or key to lose: without one a keyring that cannot be
// used changes nothing for the user.
void CredentialStore::logValuesNotKept()
{
    if (m_persistent || m_notKeptLogged || m_values.isEmpty())
        return;
    m_notKeptLogged = true;
    qCWarning(lcCredentials).noquote()
        << QStringLiteral("The system keyring cannot be used (%1): the user names and keys of the web services are "
                          "kept until Zemlograf quits. Unlock or set up a keyring (Secret Service) to keep them.")
               .arg(m_unavailableMessage);
}

QString CredentialStore::value(const QString &key) const
{
    beginLoading();
    return m_values.value(key);
}

void CredentialStore::setValue(const QString &key, const QString &value)
{
    beginLoading();
    const bool changed = m_values.value(key) != value;
    if (m_loadState == LoadState::Loading)
        m_setWhileLoading.insert(key); // written even when unchanged here: the keyring may hold another value
    else if (!changed)
        return;
    if (value.isEmpty())
        m_values.remove(key);
    else
        m_values.insert(key, value);
    save(key);
    if (changed)
        emit valueChanged(key);
}

bool CredentialStore::contains(const QString &key) const
{
    beginLoading();
    return m_values.contains(key);
}

QStringList CredentialStore::keys() const
{
    beginLoading();
    QStringList result = m_values.keys();
    result.sort();
    return result;
}

bool CredentialStore::isPersistent() const
{
    beginLoading();
    return m_persistent;
}

QString CredentialStore::redact(const QString &text) const
{
    beginLoading();
    // Longest first, so that a value containing another is replaced whole.
    QStringList secrets;
    for (const QString &v : m_values)
        if (v.size() >= 3)
            secrets << v;
    std::sort(secrets.begin(), secrets.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    QString result = text;
    for (const QString &secret : secrets) {
        result.replace(secret, QStringLiteral("<redacted>"));
        // Also as it appears in URLs.
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        if (encoded != secret)
            result.replace(encoded, QStringLiteral("<redacted>"));
    }
    return result;
}
