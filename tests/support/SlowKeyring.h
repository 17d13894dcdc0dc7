#pragma once
// A keyring that answers late: its first request waits until the test opens it (or five seconds
// have passed), as a locked keyring answers once the user has typed its password; later ones
// answer at once. Its entries belong to the test and outlive the store over it, and it notes
// whether it was ever asked on the main thread.

#include "platform/CredentialStore.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <atomic>

struct SlowKeyringEntries
{
    QHash<QString, QString> entries; // guarded by `lock` once a store uses them
    QMutex lock;
    QSemaphore opened; // released by the test: the keyring answers
    std::atomic<bool> answered = false;
    std::atomic<bool> askedOnMainThread = false;

    QString entry(const QString &key)
    {
        QMutexLocker locker(&lock);
        return entries.value(key);
    }
};

class SlowKeyring final : public CredentialBackend
{
public:
    explicit SlowKeyring(SlowKeyringEntries &keyring) : m_keyring(keyring) {}

    bool read(const QString &key, QString &value, QString &) override
    {
        waitUntilOpen();
        QMutexLocker locker(&m_keyring.lock);
        value = m_keyring.entries.value(key);
        return true;
    }
    bool write(const QString &key, const QString &value, QString &) override
    {
        waitUntilOpen();
        QMutexLocker locker(&m_keyring.lock);
        if (value.isEmpty())
            m_keyring.entries.remove(key);
        else
            m_keyring.entries.insert(key, value);
        return true;
    }

private:
    void waitUntilOpen()
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            m_keyring.askedOnMainThread = true;
        if (!m_keyring.answered) {
            m_keyring.opened.tryAcquire(1, 5000);
            m_keyring.answered = true;
        }
    }

    SlowKeyringEntries &m_keyring;
};
