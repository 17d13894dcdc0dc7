#pragma once
// UserDefaults: the application's settings. Two layers are searched in order:
//   1. the persistent layer: values the user (or the program) set, kept in one binary property list
//      file (by default "<config folder>/Zemlograf.plist");
//   2. the registered layer: factory values given by registerDefaults(), never written to disk.
// Changes are written atomically, shortly after they happen (coalesced, on a thread of the object's
// own, so that the disk never holds up the thread that changed them), on synchronize() and when the
// application quits. Reads may come from any thread; setters too (the save is scheduled on the
// object's own thread).
//
// A settings file that can't be read is set aside (renamed "<file>.corrupt", or "<file>.corrupt-N"
// when that name is taken): the program starts with factory values, logs a warning and keeps a
// message for the user (takeLoadProblem). When the file can't be renamed it stays until a value is
// next stored, and is then copied to "<file>.corrupt" before being replaced.

#include "platform/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QReadWriteLock>
#include <QMutex>
#include <QString>
#include <QThreadPool>
#include <QVariant>

class QTimer;

class UserDefaults : public QObject
{
    Q_OBJECT

public:
    // Settings in the given file (tests, tools). The file is read at once.
    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);
    ~UserDefaults() override;

    // The application's settings ("Zemlograf.plist" in QStandardPaths::AppConfigLocation).
    static UserDefaults *standard();
    static QString standardFilePath();

    QString filePath() const { return m_filePath; }

    // Merges `defaults` into the registered (factory) layer.
    void registerDefaults(const QVariantMap &defaults);
    QVariantMap registeredDefaults() const;

    // The persistent value, else the registered one, else an invalid QVariant.
    QVariant value(const QString &key) const;
    // True when the persistent layer holds the key.
    bool contains(const QString &key) const;

    // Typed reads with the usual conversions: numbers and the strings "YES"/"true"/"1" as bools,
    // numeric strings as numbers, numbers as strings. A missing or unconvertible value gives
    // false, 0, an empty string or an empty container.
    bool boolForKey(const QString &key) const;
    qint64 integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    QString stringForKey(const QString &key) const;
    QVariantList arrayForKey(const QString &key) const;
    QVariantMap dictionaryForKey(const QString &key) const;
    QByteArray dataForKey(const QString &key) const;
    QDateTime dateForKey(const QString &key) const;

    // Stores a property-list value in the persistent layer (integers are kept as qint64, lists as
    // QVariantList: the types they come back with after a restart). An invalid QVariant removes
    // the key. A value a property list can't hold is refused with a warning.
    void setValue(const QString &key, const QVariant &value);
    void removeObjectForKey(const QString &key);

    QVariantMap persistentDomain() const;

    // What went wrong reading the settings file (empty when nothing did), for telling the user;
    // handed out once.
    QString takeLoadProblem();

    // Writes pending changes now. False (and the error) when the file couldn't be written; the
    // changes stay pending.
    bool synchronize(Error *error = nullptr);

signals:
    // The value of `key` (as value() sees it) changed. Emitted on the thread that made the change.
    void valueChanged(const QString &key);

private:
    void load();
    void scheduleSave();
    void changed(const QStringList &keys);

    const QString m_filePath;
    mutable QReadWriteLock m_lock; // guards the two layers and the flags below
    QVariantMap m_registered;
    QVariantMap m_persistent;
    bool m_dirty = false;
    QString m_loadProblem;
    bool m_keepBadFile = false; // the file on disk couldn't be read: copy it aside before replacing
    quint64 m_generation = 0;   // bumped on every change, so a save knows whether it caught up

    QMutex m_saveMutex; // one save at a time, so an older snapshot never overwrites a newer one
    QTimer *m_saveTimer = nullptr;
    QThreadPool m_savePool; // the thread the coalesced saves run on
};
