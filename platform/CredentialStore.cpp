#include "platform/CredentialStore.h"

#include <QCoreApplication>
#include <QEventLoop>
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
const QString kEntry = QStringLiteral("credentials");
} // namespace

// Where the store's JSON object is kept.
class CredentialBackend
{
public:
    virtual ~CredentialBackend() = default;
    // Reads the stored JSON; returns false with `error` set when the keyring cannot be used.
    // An absent entry reads as an empty text and true.
    virtual bool read(QByteArray &json, QString &error) = 0;
    virtual bool write(const QByteArray &json, QString &error) = 0;
};

namespace {

class MemoryBackend final : public CredentialBackend
{
public:
    bool read(QByteArray &json, QString &) override
    {
        json = m_json;
        return true;
    }
    bool write(const QByteArray &json, QString &) override
    {
        m_json = json;
        return true;
    }

private:
    QByteArray m_json;
};

// The Secret Service through QtKeychain. Its jobs are asynchronous; the store waits for each one in
// a local event loop (bounded), which only happens on first use and after a change.
class KeychainBackend final : public CredentialBackend
{
public:
    bool read(QByteArray &json, QString &error) override
    {
        QKeychain::ReadPasswordJob job(kService);
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        job.setKey(kEntry);
        if (!run(job, error)) {
            if (job.error() == QKeychain::EntryNotFound) {
                json.clear();
                error.clear();
                return true;
            }
            return false;
        }
        json = job.textData().toUtf8();
        return true;
    }

    bool write(const QByteArray &json, QString &error) override
    {
        QKeychain::WritePasswordJob job(kService);
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        job.setKey(kEntry);
        job.setTextData(QString::fromUtf8(json));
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

void CredentialStore::load()
{
    if (m_loaded)
        return;
    m_loaded = true;
    QByteArray json;
    QString error;
    if (!m_backend->read(json, error)) {
        markUnavailable(error);
        return;
    }
    if (json.isEmpty())
        return;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject()) {
        // A damaged entry is kept as it is until the next change replaces it.
        qCWarning(lcCredentials) << "The keyring entry of the credentials is not readable:" << parseError.errorString();
        return;
    }
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString() && !it.value().toString().isEmpty())
            m_values.insert(it.key(), it.value().toString());
}

void CredentialStore::save()
{
    if (!m_persistent)
        return;
    QJsonObject object;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        object.insert(it.key(), it.value());
    QString error;
    if (!m_backend->write(QJsonDocument(object).toJson(QJsonDocument::Compact), error))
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
    save();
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
