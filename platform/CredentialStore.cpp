#include "platform/CredentialStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <qt6keychain/keychain.h>

#include <algorithm>

Q_LOGGING_CATEGORY(lcCredentials, "zemlograf.credentials")

namespace {
const QString kService = QStringLiteral("Zemlograf");
// The entry listing the keys in use (a JSON array of names).
const QString kIndexEntry = QStringLiteral("credentialKeys");
} // namespace

// Where the values are kept: one keyring entry per key (service "Zemlograf", the key as its user
// name, so that `secret-tool lookup server Zemlograf user <key>` finds it), plus an entry listing
// the keys in use, which is not secret.
class CredentialBackend
{
public:
    virtual ~CredentialBackend() = default;
    // Reads one entry; false with `error` set when the keyring cannot be used. An absent entry
    // reads as an empty text and true.
    virtual bool read(const QString &key, QString &value, QString &error) = 0;
    // Writes one entry; an empty value deletes it.
    virtual bool write(const QString &key, const QString &value, QString &error) = 0;
};

namespace {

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

private:
    QString m_message;
};

// The Secret Service through QtKeychain, never with its insecure fallback. Its jobs are
// asynchronous; the store waits for each one in a local event loop (bounded), which only happens
// on first use and after a change.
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
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        job.start();
        if (!finished)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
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

QPointer<CredentialStore> &sharedStore()
{
    static QPointer<CredentialStore> store;
    return store;
}

} // namespace

CredentialStore::CredentialStore(std::unique_ptr<CredentialBackend> backend)
    : m_backend(std::move(backend))
{
}

CredentialStore::~CredentialStore() = default;

CredentialStore *CredentialStore::shared()
{
    auto &store = sharedStore();
    if (!store) {
        store = new CredentialStore(std::make_unique<KeychainBackend>());
        if (auto *app = QCoreApplication::instance())
            store->setParent(app);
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

CredentialStore *CredentialStore::inMemory()
{
    return new CredentialStore(std::make_unique<MemoryBackend>());
}

CredentialStore *CredentialStore::withUnavailableKeyring(const QString &message)
{
    return new CredentialStore(std::make_unique<UnavailableBackend>(message));
}

void CredentialStore::load()
{
    if (m_loaded)
        return;
    m_loaded = true;
    QString indexText;
    QString error;
    if (!m_backend->read(kIndexEntry, indexText, error)) {
        markUnavailable(error);
        return;
    }
    QStringList keys;
    if (!indexText.isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(indexText.toUtf8());
        if (doc.isArray()) {
            for (const QJsonValue &key : doc.array())
                if (key.isString() && !key.toString().isEmpty() && key.toString() != kIndexEntry)
                    keys.append(key.toString());
        } else {
            qCWarning(lcCredentials) << "The keyring's list of credentials is not readable; it is rebuilt at the next change.";
        }
    }
    for (const QString &key : std::as_const(keys)) {
        QString value;
        if (!m_backend->read(key, value, error)) {
            markUnavailable(error);
            return;
        }
        if (!value.isEmpty())
            m_values.insert(key, value);
    }
}

void CredentialStore::save(const QString &key)
{
    if (!m_persistent)
        return;
    QString error;
    if (!m_backend->write(key, m_values.value(key), error)) {
        markUnavailable(error);
        return;
    }
    QStringList keys = m_values.keys();
    keys.sort();
    QJsonArray index;
    for (const QString &name : std::as_const(keys))
        index.append(name);
    if (!m_backend->write(kIndexEntry, QString::fromUtf8(QJsonDocument(index).toJson(QJsonDocument::Compact)), error))
        markUnavailable(error);
}

void CredentialStore::markUnavailable(const QString &message)
{
    if (!m_persistent)
        return;
    m_persistent = false;
    qCWarning(lcCredentials) << "The system keyring cannot be used; credentials last this run only:" << message;
    emit keyringUnavailable(tr("The system keyring cannot be used (%1). User names and keys you enter "
                               "are kept until Zemlograf quits and are not saved.")
                                .arg(message));
}

QString CredentialStore::value(const QString &key) const
{
    const_cast<CredentialStore *>(this)->load();
    return m_values.value(key);
}

void CredentialStore::setValue(const QString &key, const QString &value)
{
    load();
    if (m_values.value(key) == value)
        return;
    if (value.isEmpty())
        m_values.remove(key);
    else
        m_values.insert(key, value);
    save(key);
    emit valueChanged(key);
}

bool CredentialStore::contains(const QString &key) const
{
    const_cast<CredentialStore *>(this)->load();
    return m_values.contains(key);
}

QStringList CredentialStore::keys() const
{
    const_cast<CredentialStore *>(this)->load();
    QStringList result = m_values.keys();
    result.sort();
    return result;
}

bool CredentialStore::isPersistent() const
{
    const_cast<CredentialStore *>(this)->load();
    return m_persistent;
}

QString CredentialStore::redact(const QString &text) const
{
    const_cast<CredentialStore *>(this)->load();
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
