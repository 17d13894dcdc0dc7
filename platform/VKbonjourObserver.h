#pragma once
// Looks for the network services of one type (DNS-SD, "_http._tcp") in the default domains through
// the Avahi daemon's D-Bus interface on the system bus, resolves each one found (5 seconds at
// most), keeps those resolved and posts their arrival and removal on the default notification
// center. Without the bus or the daemon it finds nothing and says why in the log, once per run.
// One shared observer, made on first request; nothing in the program asks for it yet. Main thread.
//
// A service is a dictionary: "name", "type", "domain", "host", "address", "port", "txt" (the TXT
// record's strings), "interface" and "protocol" (Avahi's numbers).

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QVariantMap>

#include <memory>

class QDBusMessage;
class QDBusPendingCallWatcher;

class VKbonjourObserver : public QObject
{
    Q_OBJECT
public:
    static VKbonjourObserver *sharedObserver();
    // An observer on another bus (tests: a bus of their own with a stand-in daemon).
    static std::unique_ptr<VKbonjourObserver> makeWithConnection(const QDBusConnection &bus);
    ~VKbonjourObserver() override;

    QString serviceName() const { return m_type; }
    // Stops looking for the previous type and looks for this one (empty: nothing).
    void setServiceName(const QString &type);
    QList<QVariantMap> netServices() const;
    // Why nothing can be found (empty while looking, or before the first type was set).
    QString unavailableReason() const { return m_unavailableReason; }

    static inline const QString ServiceAddedNotification = QStringLiteral("VKbonjourObserverServiceAddedNotification");
    static inline const QString ServiceRemovedNotification = QStringLiteral("VKbonjourObserverServiceRemovedNotification");
    // The service's dictionary in the notifications' user info.
    static inline const QString ServiceKey = QStringLiteral("service");

private slots:
    void browserSignal(const QDBusMessage &message);

private:
    explicit VKbonjourObserver(const QDBusConnection &bus, QObject *parent = nullptr);
    void stop();
    void unavailable(const QString &reason);
    void itemNew(const QDBusMessage &message);
    void itemRemove(const QDBusMessage &message);
    void resolved(const QString &key, QDBusPendingCallWatcher *call);

    struct Found
    {
        QVariantMap service;
        int instances = 0; // one per network interface and protocol
        bool resolved = false;
        bool resolving = false;
    };

    QDBusConnection m_bus;
    QString m_type;
    QString m_browserPath;
    // Signals of browsers whose path is not known yet (the daemon may speak before it answers).
    QList<QDBusMessage> m_early;
    quint64 m_generation = 0;
    bool m_waitingForBrowser = false;
    QHash<QString, Found> m_found;
    QStringList m_order;
    QString m_unavailableReason;
};
