#include "reversegeocode/VKRGServiceFactory.h"

#include "reversegeocode/VKRGServiceTable.h"
#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKReverseGeocoder.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace {

QMutex &registryLock()
{
    static QMutex lock;
    return lock;
}

// Filled from the table of services; registerServiceClass() adds or replaces entries.
QMap<QString, VKRGServiceClass> &registry()
{
    static QMap<QString, VKRGServiceClass> classes = [] {
        QMap<QString, VKRGServiceClass> table;
        for (const VKRGServiceDescriptor &descriptor : VKRGServiceTable::all())
            if (descriptor.serviceClass.isValid())
                table.insert(descriptor.name, descriptor.serviceClass);
        return table;
    }();
    return classes;
}

// In the registry's key order the offline city database comes last, so a request that names no
// service, made before any service was used, goes to the one that needs neither network nor
// credentials.
const QString OfflineServiceName = QStringLiteral("geonamesCities");

// Enough threads for several slow web requests and the offline lookups side by side, but a
// bounded number: every service paces itself and the application bounds its requests in flight.
int workerThreadCount()
{
    return std::clamp(2 * QThread::idealThreadCount(), 4, 32);
}

} // namespace

VKRGServiceFactory::VKRGServiceFactory()
    : m_operationQueue(new QThreadPool)
{
    m_operationQueue->setObjectName(QStringLiteral("VKReverseGeocode"));
    m_operationQueue->setMaxThreadCount(workerThreadCount());
}

VKRGServiceFactory::~VKRGServiceFactory() = default;

VKRGServiceFactory *VKRGServiceFactory::sharedServiceFactory()
{
    // Kept for the whole process and never destroyed: a lookup may still be waiting for a web
    // reply when the program exits, and exiting must not wait for it.
    static VKRGServiceFactory *factory = new VKRGServiceFactory;
    return factory;
}

bool VKRGServiceFactory::registerServiceClass(const VKRGServiceClass &serviceClass, const QString &name)
{
    if (!serviceClass.isValid() || name.isEmpty())
        return false;
    QMutexLocker locker(&registryLock());
    registry().insert(name, serviceClass);
    return true;
}

bool VKRGServiceFactory::hasServiceClassForServiceName(const QString &name)
{
    QMutexLocker locker(&registryLock());
    return registry().contains(name);
}

QMap<QString, VKRGServiceClass> VKRGServiceFactory::implementationClasses()
{
    QMutexLocker locker(&registryLock());
    return registry();
}

QString VKRGServiceFactory::serviceNameWithName(const QString &name)
{
    if (!name.isEmpty())
        return name;
    // The registry lock is never taken while the factory's own lock is held.
    const QMap<QString, VKRGServiceClass> classes = implementationClasses();
    QMutexLocker locker(&m_lock);
    if (m_defaultServiceName.isEmpty()) {
        if (!m_services.isEmpty())
            m_defaultServiceName = m_services.lastKey();
        else if (!classes.isEmpty())
            m_defaultServiceName = classes.contains(OfflineServiceName) ? OfflineServiceName : classes.lastKey();
    }
    return m_defaultServiceName;
}

QString VKRGServiceFactory::defaultServiceName() const
{
    QMutexLocker locker(&m_lock);
    return m_defaultServiceName;
}

std::optional<VKRGServiceClass> VKRGServiceFactory::serviceClassWithPreferredName(const QString &name,
                                                                                   QString *serviceName)
{
    const QString resolved = serviceNameWithName(name);
    if (resolved.isEmpty())
        return std::nullopt;
    if (serviceName)
        *serviceName = resolved;
    QMutexLocker locker(&registryLock());
    const auto it = registry().constFind(resolved);
    if (it == registry().constEnd())
        return std::nullopt;
    return *it;
}

std::shared_ptr<VKRGService> VKRGServiceFactory::serviceWithName(const QString &name)
{
    const QString resolved = serviceNameWithName(name);
    if (resolved.isEmpty())
        return nullptr;
    std::optional<VKRGServiceClass> serviceClass;
    {
        QMutexLocker locker(&registryLock());
        const auto it = registry().constFind(resolved);
        if (it != registry().constEnd())
            serviceClass = *it;
    }
    QMutexLocker locker(&m_lock);
    if (const auto it = m_services.constFind(resolved); it != m_services.constEnd())
        return *it;
    if (!serviceClass)
        return nullptr;
    std::shared_ptr<VKRGService> service = serviceClass->create();
    if (!service)
        return nullptr;
    m_services.insert(resolved, service);
    return service;
}

bool VKRGServiceFactory::startReverseGeocoder(VKReverseGeocoder *geocoder)
{
    if (!geocoder)
        return false;
    const QString name = geocoder->options().value(QStringLiteral("serviceName")).toString();
    std::shared_ptr<VKRGService> service = serviceWithName(name);
    if (!service)
        return false;
    // Loading the reachability watch (a plugin and a system-bus call, once) holds the main
    // thread: only a service that needs it pays for it.
    if (service->usesNetwork())
        vkRGPrepareReachability();
    std::shared_ptr<VKReverseGeocoderState> state = geocoder->state();
    QThreadPool *queue = m_operationQueue;
    vkRGPerformOnMainThread([state, service, queue] {
        VKRGRequest request(state);
        if (request.isCancelled())
            return;
        request.applyQuerying(true);
        queue->start([service, request] { service->process(request); });
    });
    return true;
}

bool VKRGServiceFactory::preFlightCheck(const QVariantMap &options, VKError *error)
{
    std::shared_ptr<VKRGService> service = serviceWithName(options.value(QStringLiteral("serviceName")).toString());
    if (!service) {
        VKError::set(error, VKError::reverseGeocodeError(
                                VKReverseGeocodeErrorServiceUnavailable,
                                vkRGLocalizedString("The reverse geocoding service could not be loaded")));
        return false;
    }
    return service->preFlightCheck(options, error);
}

void VKRGServiceFactory::flushServices()
{
    QMutexLocker locker(&m_lock);
    m_services.clear();
}
