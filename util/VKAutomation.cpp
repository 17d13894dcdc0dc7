/*
 * Passes permission questions, events and handler calls to the one installed peer, or answers for
 * its absence: not permitted, or an error with an invalid QVariant. The peer is shared between
 * threads behind one lock. Each call takes its own reference through peer() and uses it after the
 * lock is released.
 */
#include "util/VKAutomation.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>

namespace {

QMutex g_lock;
std::shared_ptr<VKAutomationPeer> g_peer;

Error notAvailable(const QString &what)
{
    return Error(VKAutomation::ErrorDomain, VKAutomation::NotAvailable,
                 QCoreApplication::translate("VKAutomation", "%1: scripting other applications is not available on this system.").arg(what),
                 {});
}

} // namespace

void VKAutomation::setPeer(std::shared_ptr<VKAutomationPeer> peer)
{
    QMutexLocker lock(&g_lock);
    g_peer = std::move(peer);
}

std::shared_ptr<VKAutomationPeer> VKAutomation::peer()
{
    // The returned copy keeps the peer alive for the caller even if setPeer() replaces it
    // meanwhile. The lock covers just the copy, so a peer's methods may call peer() themselves
    // without deadlock.
    QMutexLocker lock(&g_lock);
    return g_peer;
}

bool VKAutomation::checkAndPromptForPermissionToAutomate(const QString &bundleIdentifier, QString *runningApplication)
{
    // Cleared before the first return, so a name left from an earlier call can't survive.
    if (runningApplication)
        runningApplication->clear();
    const std::shared_ptr<VKAutomationPeer> answering = peer();
    if (!answering)
        return false;
    // The name is given even when permission is then refused, so a caller can tell a running but
    // forbidden application from one that isn't running.
    if (runningApplication && answering->isRunning(bundleIdentifier))
        *runningApplication = answering->localizedName(bundleIdentifier);
    return answering->mayAutomate(bundleIdentifier);
}

void VKAutomation::showPromptForPermissionToAutomate(const QString &applicationName)
{
    // Both names go into one arg() call, so a "%2" inside the first name isn't taken for a
    // placeholder.
    qWarning().noquote() << QCoreApplication::translate("VKAutomation", "%1 cannot automate %2 on this system.")
                                .arg(QCoreApplication::applicationName(), applicationName);
}

QVariant VKAutomation::executeSubroutine(const QString &script, const QString &name, const QVariantList &parameters, Error *error)
{
    if (const std::shared_ptr<VKAutomationPeer> answering = peer())
        return answering->executeSubroutine(script, name, parameters, error);
    Error::set(error, notAvailable(QCoreApplication::translate("VKAutomation", "The script handler “%1” cannot be called").arg(name)));
    return {};
}

QVariant VKAutomation::sendEvent(const VKAppleEvent &event, Error *error)
{
    if (const std::shared_ptr<VKAutomationPeer> answering = peer())
        return answering->sendEvent(event, error);
    Error::set(error, notAvailable(QCoreApplication::translate("VKAutomation", "No event can be sent to %1").arg(event.bundleIdentifier)));
    return {};
}
