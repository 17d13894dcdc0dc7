#pragma once
// VKRGServiceFactory: the registry of service classes by name (filled from VKRGServiceTable),
// the cache of one service instance per name, and the library's own pool of worker threads on
// which the services do their lookups.
//
// Registered names: "coreLocation" (the platform geocoder; on Linux a stand-in over the offline
// city database), "geonamesCities", "geonamesLocal", "bing", "nominatim", "cloudMade", "openCage",
// "openCageProxy", "mapBox", "geonames", "geonamesAltitude", "mapzenOSM", "google", "bigDataCloud".

#include "reversegeocode/VKError.h"
#include "reversegeocode/VKRGService.h"
#include "reversegeocode/VKReverseGeocodeGlobal.h"

#include <QMap>
#include <QMutex>
#include <QString>

#include <memory>
#include <optional>

class QThreadPool;
class VKReverseGeocoder;

class VKREVERSEGEOCODE_EXPORT VKRGServiceFactory
{
public:
    static VKRGServiceFactory *sharedServiceFactory();

    // Adds or replaces the registry entry for `name`; a descriptor that cannot create a service
    // is ignored. Returns whether the entry was stored.
    static bool registerServiceClass(const VKRGServiceClass &serviceClass, const QString &name);
    static bool hasServiceClassForServiceName(const QString &name);
    static QMap<QString, VKRGServiceClass> implementationClasses();

    // The class serving `name` (resolved as serviceNameWithName() does), or none. When a name
    // results, it is stored into `serviceName` (when given), registered or not.
    std::optional<VKRGServiceClass> serviceClassWithPreferredName(const QString &name, QString *serviceName = nullptr);

    // Queues the request's lookup; false when no service serves its "serviceName".
    bool startReverseGeocoder(VKReverseGeocoder *geocoder);
    // The named service's own readiness check; 1011 when no service serves the name.
    bool preFlightCheck(const QVariantMap &options, VKError *error = nullptr);
    // Drops the cached instances: the next lookup of each name creates one with the current
    // class-level credentials and paths. Work in flight keeps its instance.
    void flushServices();

    // `name` unchanged when given; otherwise the default name (fixed by the first such call).
    QString serviceNameWithName(const QString &name);
    // The cached or a new instance for the resolved name; null when none is registered.
    std::shared_ptr<VKRGService> serviceWithName(const QString &name);

    QString defaultServiceName() const;
    // The library's worker threads (bounded; never the application's global pool).
    QThreadPool *operationQueue() const { return m_operationQueue; }

private:
    VKRGServiceFactory();
    ~VKRGServiceFactory();

    mutable QMutex m_lock;
    QString m_defaultServiceName;
    QMap<QString, std::shared_ptr<VKRGService>> m_services;
    QThreadPool *m_operationQueue = nullptr;
};
