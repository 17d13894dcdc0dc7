#pragma once
// CredentialStore: API keys, user names and tokens of the web services, kept in the system keyring
// (Secret Service, through QtKeychain), never in the settings file or a log.
//
// Each credential is its own keyring entry (service "Zemlograf", the key as the entry's name), and
// one more entry ("credentialKeys") lists the keys in use. All are read once when the store is
// first used and cached; a change writes its entry at once. Reads are therefore synchronous and
// cheap. Without a usable keyring, values last the run: the store says so once through
// `keyringUnavailable` and never writes them anywhere else.
//
// Earlier versions kept every credential in one entry ("credentials", a JSON object of key to
// text). Its keys not yet stored on their own are moved into their own entries once, when the
// store is first used; the old entry is removed only after every write succeeded. One that cannot
// be read is logged and left in the keyring as it is.
//
// Tests install an in-memory store with `setShared(CredentialStore::inMemory())`.

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

// Where a store keeps its entries. Reads give an absent entry as an empty text and true; false
// (with `error`) means the keyring cannot be used. Writing an empty value deletes the entry.
class CredentialBackend
{
public:
    virtual ~CredentialBackend() = default;
    virtual bool read(const QString &key, QString &value, QString &error) = 0;
    virtual bool write(const QString &key, const QString &value, QString &error) = 0;
};

class CredentialStore : public QObject
{
    Q_OBJECT
public:
    ~CredentialStore() override;

    // The program's store, made on first use over the system keyring.
    static CredentialStore *shared();
    // Replaces the program's store (takes ownership); nullptr goes back to the keyring store.
    static void setShared(CredentialStore *store);
    // A store kept in memory only (tests, and the keyring-less fallback).
    static CredentialStore *inMemory();
    // A store whose keyring always fails with `message` (tests of the fallback).
    static CredentialStore *withUnavailableKeyring(const QString &message);
    // A store over a backend of the caller's (tests).
    static CredentialStore *withBackend(std::unique_ptr<CredentialBackend> backend);

    // The value stored under `key`, empty when none.
    QString value(const QString &key) const;
    // Stores `value` under `key`; an empty value removes the key. Emits valueChanged when it changed.
    void setValue(const QString &key, const QString &value);
    bool contains(const QString &key) const;
    QStringList keys() const;

    // `text` with every stored value of three or more characters replaced by "<redacted>", for
    // logs, error texts and reports.
    QString redact(const QString &text) const;

    // False once the keyring failed: values then last only this run.
    bool isPersistent() const;

signals:
    void valueChanged(const QString &key);
    // Sent once, the first time the keyring cannot be read or written; `message` says why.
    void keyringUnavailable(const QString &message);

private:
    explicit CredentialStore(std::unique_ptr<CredentialBackend> backend);
    void load();
    void moveSingleEntry();
    void save(const QString &key);
    bool writeIndex(QString &error);
    void markUnavailable(const QString &message);
    void logValuesNotKept();

    std::unique_ptr<CredentialBackend> m_backend;
    QHash<QString, QString> m_values;
    bool m_loaded = false;
    bool m_persistent = true;
    QString m_unavailableMessage; // why the keyring cannot be used
    bool m_notKeptLogged = false;
};
