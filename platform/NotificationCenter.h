#pragma once
// NotificationCenter: named notifications with a user-info map, delivered synchronously on the
// posting thread to every observer registered for the name (and sender, when one was given), in
// the order the observers were added.
//
// Observers may be added and removed from any thread, also from inside a handler: a handler
// removed during a delivery is not called afterwards (neither later in that delivery nor by later
// posts); one added during a delivery first hears the next post. A handler already running on
// another thread when its observer is removed finishes that call.

#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>

struct Notification
{
    QString name;
    const void *sender = nullptr;
    QVariantMap userInfo;
};

class NotificationCenter
{
public:
    using Handler = std::function<void(const Notification &)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    static NotificationCenter *defaultCenter();

    // Observes notifications called `name` (an empty name: every notification) from `sender`
    // (nullptr: from any sender). Returns a token for removeObserver(), never 0.
    quint64 addObserver(const QString &name, const void *sender, Handler handler);
    // Unknown and already removed tokens are ignored.
    void removeObserver(quint64 token);

    void post(const QString &name, const void *sender = nullptr, const QVariantMap &userInfo = {});

private:
    struct Observer;

    QMutex m_mutex;
    quint64 m_nextToken = 1;
    std::map<quint64, std::shared_ptr<Observer>> m_observers; // ordered by token = order added
};
