/*
 * Turns Avahi's browse results into a list of resolved services. setServiceName() asks the daemon
 * for a browser, whose signals browserSignal() hands to itemNew() and itemRemove(); itemNew() asks
 * for the address, and resolved() completes the entry and posts it. The requests are asynchronous,
 * so several can be under way while the type changes: stop() raises m_generation, and an answer
 * that carries an older number is discarded. m_found holds the entries and m_order the order in
 * which they were found, so both have to change together.
 */
#include "platform/VKbonjourObserver.h"

#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QPointer>

namespace {

const QString AvahiService = QStringLiteral("org.freedesktop.Avahi");
const QString ServerInterface = QStringLiteral("org.freedesktop.Avahi.Server");
const QString BrowserInterface = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
constexpr int AnyInterface = -1;
constexpr int AnyProtocol = -1;
// Milliseconds, as asyncCall() takes them; a service that has not answered by then reaches
// resolved() as an error.
constexpr int ResolveTimeout = 5000;

// The line feed keeps the parts apart: without it "ab" + "c" and "a" + "bc" would be one key.
// Interface and protocol are left out, so a service seen over IPv4 and IPv6 shares one entry.
QString keyOf(const QString &name, const QString &type, const QString &domain)
{
    return name + QLatin1Char('\n') + type + QLatin1Char('\n') + domain;
}

} // namespace

VKbonjourObserver *VKbonjourObserver::sharedObserver()
{
    // The application owns the observer and deletes it as its child; the QPointer then becomes
    // null instead of dangling.
    static QPointer<VKbonjourObserver> shared;
    if (!shared)
        shared = new VKbonjourObserver(QDBusConnection::systemBus(), QCoreApplication::instance());
    return shared;
}

std::unique_ptr<VKbonjourObserver> VKbonjourObserver::makeWithConnection(const QDBusConnection &bus)
{
    // The constructor is private, out of reach of std::make_unique. No parent is given, so the
    // unique_ptr is the only owner.
    return std::unique_ptr<VKbonjourObserver>(new VKbonjourObserver(bus));
}

VKbonjourObserver::VKbonjourObserver(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    // Every browser's signals, whatever its path: a browser may report before its path is known.
    for (const char *name : {"ItemNew", "ItemRemove", "Failure"})
        m_bus.connect(AvahiService, QString(), BrowserInterface, QLatin1String(name), this, SLOT(browserSignal(QDBusMessage)));
}

VKbonjourObserver::~VKbonjourObserver()
{
    // The browser lives in the daemon and would go on browsing for this connection if it were not
    // freed.
    stop();
    if (m_bus.isConnected())
        for (const char *name : {"ItemNew", "ItemRemove", "Failure"})
            m_bus.disconnect(AvahiService, QString(), BrowserInterface, QLatin1String(name), this, SLOT(browserSignal(QDBusMessage)));
}

QList<QVariantMap> VKbonjourObserver::netServices() const
{
    QList<QVariantMap> services;
    // Entries still waiting for their address are skipped, so this list can be shorter than
    // m_order.
    for (const QString &key : m_order)
        if (const auto found = m_found.constFind(key); found != m_found.cend() && found->resolved)
            services.append(found->service);
    return services;
}

void VKbonjourObserver::unavailable(const QString &reason)
{
    m_unavailableReason = reason;
    // Shared by all observers of the process: the reason is stored each time, the log line written
    // once.
    static bool logged = false;
    if (!logged) {
        logged = true;
        qInfo().noquote() << QStringLiteral("Network services are not looked for: %1").arg(reason);
    }
}

void VKbonjourObserver::stop()
{
    // Answers still on their way hold the old number and are ignored when they arrive.
    ++m_generation;
    if (!m_browserPath.isEmpty() && m_bus.isConnected())
        m_bus.asyncCall(QDBusMessage::createMethodCall(AvahiService, m_browserPath, BrowserInterface, QStringLiteral("Free")));
    // With no path and no wait, browserSignal() drops what the old browser still sends.
    m_browserPath.clear();
    m_early.clear();
    m_waitingForBrowser = false;
    // The services of the old type go without notice, as a new search begins.
    m_found.clear();
    m_order.clear();
}

void VKbonjourObserver::setServiceName(const QString &type)
{
    stop();
    m_type = type;
    m_unavailableReason.clear();
    if (type.isEmpty())
        return;
    if (!m_bus.isConnected()) {
        unavailable(QStringLiteral("there is no system D-Bus (%1)").arg(m_bus.lastError().message()));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(AvahiService, QStringLiteral("/"), ServerInterface, QStringLiteral("ServiceBrowserNew"));
    // Avahi expects int, int, string, string and unsigned int; a plain 0 would go out as a signed
    // int and not match the signature.
    call << AnyInterface << AnyProtocol << type << QString() << uint(0);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    m_waitingForBrowser = true;
    const quint64 generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        // Placed before the generation test so that outdated watchers are released too. The
        // deletion waits for the event loop, so the watcher can still be read below.
        watcher->deleteLater();
        if (generation != m_generation)
            return;
        m_waitingForBrowser = false;
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            const QDBusError error = reply.error();
            m_early.clear();
            // Both errors mean that nobody owns Avahi's bus name; anything else is an answer to
            // the request itself.
            if (error.type() == QDBusError::ServiceUnknown || error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
                unavailable(QStringLiteral("the Avahi daemon is not running (%1)").arg(error.message()));
            else
                unavailable(QStringLiteral("the Avahi daemon refused to browse for %1 (%2)").arg(m_type, error.message()));
            return;
        }
        // Set before the replay, because browserSignal() compares each kept message with this
        // path.
        m_browserPath = reply.value().path();
        const QList<QDBusMessage> early = std::exchange(m_early, {});
        for (const QDBusMessage &message : early)
            browserSignal(message);
    });
}

void VKbonjourObserver::browserSignal(const QDBusMessage &message)
{
    if (m_browserPath.isEmpty()) {
        if (m_waitingForBrowser)
            m_early.append(message);
        return;
    }
    // The subscription covers every browser path, so signals of a browser that was just freed can
    // still come in here.
    if (message.path() != m_browserPath)
        return;
    if (message.member() == QLatin1String("ItemNew"))
        itemNew(message);
    else if (message.member() == QLatin1String("ItemRemove"))
        itemRemove(message);
    else if (message.member() == QLatin1String("Failure"))
        qWarning().noquote() << "Network services: browsing for" << m_type << "failed:" << message.arguments().value(0).toString();
}

void VKbonjourObserver::itemNew(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    if (args.size() < 5)
        return;
    const int interface = args[0].toInt();
    const int protocol = args[1].toInt();
    const QString name = args[2].toString();
    const QString type = args[3].toString();
    const QString domain = args[4].toString();
    const QString key = keyOf(name, type, domain);
    Found &found = m_found[key];
    // Only the first sighting starts a resolution. A service seen over IPv4 and IPv6 counts 2 and
    // needs two ItemRemove signals to go.
    if (found.instances++ > 0)
        return;
    m_order.append(key);
    found.resolving = true;
    found.service = {{QStringLiteral("name"), name}, {QStringLiteral("type"), type}, {QStringLiteral("domain"), domain},
                     {QStringLiteral("interface"), interface}, {QStringLiteral("protocol"), protocol}};
    QDBusMessage call = QDBusMessage::createMethodCall(AvahiService, QStringLiteral("/"), ServerInterface, QStringLiteral("ResolveService"));
    call << interface << protocol << name << type << domain << AnyProtocol << uint(0);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, ResolveTimeout), this);
    const quint64 generation = m_generation;
    // Captures the key, not the reference: the entry may have moved or gone before the answer
    // comes.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation, key] {
        watcher->deleteLater();
        if (generation == m_generation)
            resolved(key, watcher);
    });
}

void VKbonjourObserver::resolved(const QString &key, QDBusPendingCallWatcher *call)
{
    const auto found = m_found.find(key);
    // The service was removed while its address was being looked up.
    if (found == m_found.end())
        return;
    found->resolving = false;
    const QDBusMessage reply = call->reply();
    const QVariantList args = reply.arguments();
    // The TXT record is argument 9, hence at least 10. Timeouts and D-Bus errors end here as well;
    // the count goes with the entry, so the next ItemNew for this key tries again.
    if (reply.type() != QDBusMessage::ReplyMessage || args.size() < 10) {
        // Not resolvable: dropped.
        qInfo().noquote() << "Network services:" << found->service.value(QStringLiteral("name")).toString() << "could not be resolved:"
                          << call->error().message();
        m_found.erase(found);
        m_order.removeAll(key);
        return;
    }
    QStringList txt;
    const QVariant records = args[9];
    // QtDBus leaves an array of byte arrays inside a variant undecoded, so it is unpacked by hand;
    // the other branch takes a list that is already converted.
    if (records.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = records.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QByteArray bytes;
            argument >> bytes;
            txt << QString::fromUtf8(bytes);
        }
        argument.endArray();
    } else {
        for (const QByteArray &bytes : records.value<QList<QByteArray>>())
            txt << QString::fromUtf8(bytes);
    }
    found->service.insert(QStringLiteral("host"), args[5].toString());
    found->service.insert(QStringLiteral("address"), args[7].toString());
    found->service.insert(QStringLiteral("port"), args[8].toUInt());
    found->service.insert(QStringLiteral("txt"), txt);
    // Marked before posting, so a receiver that calls netServices() finds the service. Nothing
    // touches the entry after the post, as a receiver may change the type and empty the hash.
    found->resolved = true;
    NotificationCenter::defaultCenter()->post(ServiceAddedNotification, this, {{ServiceKey, found->service}});
}

void VKbonjourObserver::itemRemove(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    if (args.size() < 5)
        return;
    const QString key = keyOf(args[2].toString(), args[3].toString(), args[4].toString());
    const auto found = m_found.find(key);
    // Other interfaces or protocols still offer the service as long as the count stays above 0.
    if (found == m_found.end() || --found->instances > 0)
        return;
    const bool wasResolved = found->resolved;
    const QVariantMap service = found->service;
    m_found.erase(found);
    m_order.removeAll(key);
    // A service that was never resolved had no arrival posted, so its removal is not posted
    // either.
    if (wasResolved)
        NotificationCenter::defaultCenter()->post(ServiceRemovedNotification, this, {{ServiceKey, service}});
}
