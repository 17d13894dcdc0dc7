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
// The one entry in which earlier versions kept every credential (a JSON object).
const QString kSingleEntry = QStringLiteral("credentials");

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

// One keyring entry per key (service "Zemlograf", the key as its user name, so that
// `secret-tool lookup server Zemlograf user <key>` finds it), plus the entry listing the keys in
// use, which is not secret. Through QtKeychain, never with its insecure fallback. Its jobs are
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

CredentialStore *CredentialStore::withBackend(std::unique_ptr<CredentialBackend> backend)
{
    return new CredentialStore(std::move(backend));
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
            markUnavailable(error);
            return;
        }
        if (!value.isEmpty())
            m_values.insert(key, value);
    }
    moveSingleEntry();
}

void CredentialStore::moveSingleEntry()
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
        if (key.isEmpty() || key == kIndexEntry || key == kSingleEntry || value.isEmpty() || m_values.contains(key))
            continue;
        m_values.insert(key, value);
        moved.append(key);
    }
    for (const QString &key : std::as_const(moved)) {
        if (!m_backend->write(key, m_values.value(key), error)) {
            markUnavailable(error);
            return;
        }
    }
    if (!moved.isEmpty() && !writeIndex(error)) {
        markUnavailable(error);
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

void CredentialStore::save(const QString &key)
{
    if (!m_persistent) {
        logValuesNotKept();
        return;
    }
    QString error;
    if (!m_backend->write(key, m_values.value(key), error) || !writeIndex(error))
        markUnavailable(error);
}

bool CredentialStore::writeIndex(QString &error)
{
    QStringList keys = m_values.keys();
    keys.sort();
    QJsonArray index;
    for (const QString &name : std::as_const(keys))
        index.append(name);
    return m_backend->write(kIndexEntry, QString::fromUtf8(QJsonDocument(index).toJson(QJsonDocument::Compact)), error);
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
