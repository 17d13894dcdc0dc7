/*
 * Takes a logind inhibitor lock over D-Bus and ties it to the life of an object. create() maps the
 * assertion type to a lock class, calls Inhibit and moves the returned file descriptor into the
 * new object, whose destructor closes it. Every refusal in create() goes through fail(), so the
 * caller gets nullptr together with the error.
 */
#include "util/KSPowerAssertion.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDebug>

#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace {

// Shared by all calls in the process; atomic because create() may run on several threads at once.
std::atomic<bool> s_unavailableLogged = false;

// Display and system idle types map to the same class. The empty result marks an unknown type,
// which create() refuses before it touches the bus.
QString inhibitWhat(const QString &type)
{
    if (type == QLatin1String("NoIdleSleepAssertion") || type == QLatin1String("NoDisplaySleepAssertion")
        || type == QLatin1String("PreventUserIdleSystemSleep") || type == QLatin1String("PreventUserIdleDisplaySleep"))
        return QStringLiteral("idle");
    if (type == QLatin1String("PreventSystemSleep"))
        return QStringLiteral("sleep");
    return {};
}

std::unique_ptr<KSPowerAssertion> fail(Error *error, const QString &message)
{
    Error::set(error, Error(KSPowerAssertion::ErrorDomain, KSPowerAssertion::GeneralError, message, {}));
    return nullptr;
}

} // namespace

std::unique_ptr<KSPowerAssertion> KSPowerAssertion::create(const QString &type, const QString &name, Error *error)
{
    const QString what = inhibitWhat(type);
    if (what.isEmpty())
        return fail(error, QStringLiteral("Unknown power assertion type “%1”").arg(type));

    QDBusConnection bus = QDBusConnection::systemBus();
    // Without a system bus there is no login manager to ask (nor one to put the machine to sleep
    // through): nothing the user could change, so nothing is logged.
    if (!bus.isConnected())
        return fail(error, QStringLiteral("The system bus is not available."));
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    const QString who = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Zemlograf")
                                                                      : QCoreApplication::applicationName();
    call << what << who << name << QStringLiteral("block");
    // Blocks the calling thread, for at most 5000 ms.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    // The argument check also protects constFirst() below, which needs a non-empty list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // exchange() returns the previous value, so just the first caller sees false and logs.
        if (!s_unavailableLogged.exchange(true))
            qWarning().noquote() << "The login manager did not let Zemlograf hold off idle sleep during long work "
                                    "(the machine may sleep before it ends): "
                                        + (reply.errorMessage().isEmpty() ? QStringLiteral("no answer") : reply.errorMessage());
        // A reply without arguments carries no error message, hence the fallback text.
        return fail(error, reply.errorMessage().isEmpty() ? QStringLiteral("The login manager refused the request.")
                                                          : reply.errorMessage());
    }
    QDBusUnixFileDescriptor descriptor = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid())
        return fail(error, QStringLiteral("The login manager returned no lock."));
    // Takes ownership of the descriptor. Left inside the D-Bus object, it would be closed when
    // that object goes away, and the lock would be lost with it.
    const int fd = descriptor.takeFileDescriptor();
    // The constructor is private, so std::make_unique cannot be used here.
    return std::unique_ptr<KSPowerAssertion>(new KSPowerAssertion(fd, name));
}

KSPowerAssertion::~KSPowerAssertion()
{
    if (m_fd >= 0 && ::close(m_fd) != 0)
        qWarning("Re-enabling idle sleep failed: error %i", errno);
}
