#pragma once
// CredentialStore: API keys, user names and tokens of the web services, kept in the system keyring
// (Secret Service, through QtKeychain), never in the settings file or a log.
//
// Each credential is its own keyring entry (service "Zemlograf", the key as the entry's name), and
// one more entry ("credentialKeys") lists the keys in use. All are read once and cached; a change
// goes into the cache at once and to its entry right after. The keyring may take seconds (locked,
// asking for its password) or not answer at all, so the main thread never waits for it: it is read
// and written on a thread of its own, in order, and the program's store starts reading as soon as
// it is made. Until its values are in, a key reads as empty; each value that arrives then is
// announced with `valueChanged`, and a value set meanwhile wins over the one read. Without a usable
// keyring, values last the run: the store says so once through `keyringUnavailable` and never
// writes them anywhere else. Main thread.
//
// Earlier versions kept every credential in one entry ("credentials", a JSON object of key to
// text). Its keys not yet stored on their own are moved into their own entries once, when the
// store is first read; the old entry is removed only after every write succeeded. One that cannot
// be read is logged and left in the keyring as it is.
//
// Tests install an in-memory store with `setShared(CredentialStore::inMemory())`.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

// Where a store keeps its entries. Reads give an absent entry as an empty text and true; false
// (with `error`) means the keyring cannot be used. Writing an empty value deletes the entry.
class CredentialBackend
{
public:
    virtual ~CredentialBackend() = default;
    virtual bool read(const QString &key, QString &value, QString &error) = 0;
    virtual bool write(const QString &key, const QString &value, QString &error) = 0;
    // True for entries kept in memory, which the store reads and writes in place. Any other
    // backend is only ever asked on the keyring's thread, one request at a time.
    virtual bool answersAtOnce() const { return false; }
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

    // Waits up to `milliseconds` for the changes on their way to the keyring; the keys whose last
    // change is not in it (the keyring failed, or has not answered yet: then nothing waits for it
    // any more, not even the store going).
    QStringList finishWriting(int milliseconds);
    // The same for the program's store (when there is one), for as long as one keyring request
    // may take: the program quitting tells the user of the keys not stored.
    static QStringList finishWritingBeforeQuit();

    // False once the keyring failed: values then last only this run.
    bool isPersistent() const;
    // Whether the keyring's values are in (a store starts reading them on first use, the
    // program's store when it is made).
    bool isLoaded() const { return m_loadState == LoadState::Loaded; }

signals:
    // A value changed: set here, or read from the keyring after a caller may have found it empty.
    void valueChanged(const QString &key);
    // Sent once, the first time the keyring cannot be read or written; `message` says why.
    void keyringUnavailable(const QString &message);

private:
    class Keyring;
    enum class LoadState { NotStarted, Loading, Loaded };

    explicit CredentialStore(std::unique_ptr<CredentialBackend> backend);
    void beginLoading() const;
    void finishLoading(const QHash<QString, QString> &values, const std::optional<QString> &failure);
    void save(const QString &key);
    void markUnavailable(const QString &message);
    void logValuesNotKept();

    std::shared_ptr<Keyring> m_keyring;
    QHash<QString, QString> m_values;
    mutable LoadState m_loadState = LoadState::NotStarted;
    // Keys set while the keyring was still being read: their values win over the ones read.
    QSet<QString> m_setWhileLoading;
    bool m_persistent = true;
    QString m_unavailableMessage; // why the keyring cannot be used
    bool m_notKeptLogged = false;
};
