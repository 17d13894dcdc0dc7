#include "platform/NotificationCenter.h"

#include <atomic>
#include <vector>

struct NotificationCenter::Observer
{
    QString name;
    const void *sender = nullptr;
    Handler handler;
    std::atomic<bool> removed = false;
};

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter *NotificationCenter::defaultCenter()
{
    static NotificationCenter *center = new NotificationCenter; // lives as long as the process
    return center;
}

quint64 NotificationCenter::addObserver(const QString &name, const void *sender, Handler handler)
{
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->sender = sender;
    observer->handler = std::move(handler);
    QMutexLocker locker(&m_mutex);
    const quint64 token = m_nextToken++;
    m_observers.emplace(token, std::move(observer));
    return token;
}

void NotificationCenter::removeObserver(quint64 token)
{
    std::shared_ptr<Observer> observer;
    {
        QMutexLocker locker(&m_mutex);
        auto it = m_observers.find(token);
        if (it == m_observers.end())
            return;
        observer = std::move(it->second);
        m_observers.erase(it);
    }
    observer->removed = true;
    // `observer` (and with it the handler and what it captured) is released here, or after a
    // delivery that holds it has moved past it.
}

void NotificationCenter::post(const QString &name, const void *sender, const QVariantMap &userInfo)
{
    std::vector<std::shared_ptr<Observer>> targets;
    {
        QMutexLocker locker(&m_mutex);
        for (const auto &[token, observer] : m_observers) {
            if (!observer->name.isEmpty() && observer->name != name)
                continue;
            if (observer->sender && observer->sender != sender)
                continue;
            targets.push_back(observer);
        }
    }
    // Delivered without the lock held, so handlers may add, remove and post.
    const Notification notification{name, sender, userInfo};
    for (const std::shared_ptr<Observer> &observer : targets) {
        if (observer->removed)
            continue;
        if (observer->handler)
            observer->handler(notification);
    }
}
