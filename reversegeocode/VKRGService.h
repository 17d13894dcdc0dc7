#pragma once
// VKRGService: the interface of every reverse-geocoding service, and VKRGServiceClass, the
// descriptor under which a service registers itself in the factory's registry (how to create an
// instance, plus the optional class-level facts: languages, batch size, licence text).

#include "reversegeocode/VKError.h"
#include "reversegeocode/VKReverseGeocodeGlobal.h"

#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class VKRGRequest;

class VKREVERSEGEOCODE_EXPORT VKRGService
{
public:
    virtual ~VKRGService();

    // Does the whole lookup for one request synchronously on the calling work thread (never the
    // main thread): posts `querying` true, exactly one result step, then `querying` false.
    // Returns true when a result was delivered.
    virtual bool process(const VKRGRequest &request) = 0;

    // Checks that the service can work (host reachable, database readable).
    virtual bool preFlightCheck(const QVariantMap &options, VKError *error) = 0;

    // Whether its lookups go over the network (and so want the reachability watch); an offline
    // database does not.
    virtual bool usesNetwork() const { return true; }
};

struct VKREVERSEGEOCODE_EXPORT VKRGServiceClass
{
    QString className;
    std::function<std::shared_ptr<VKRGService>()> create;
    // Codes accepted in "languageCode", the service's fallback first; unset: no language choice.
    std::function<QStringList()> supportedLanguageCodes;
    std::function<uint()> maxBatchSize;
    // Attribution text (HTML) shown by the application; unset or empty: none.
    std::function<QString()> licenseString;

    bool isValid() const { return bool(create); }
    bool providesSupportedLanguageCodes() const { return bool(supportedLanguageCodes); }
    uint batchSize() const { return maxBatchSize ? maxBatchSize() : 1; }
    QString license() const { return licenseString ? licenseString() : QString(); }

    // The descriptor of service type T, taking whichever of the static members
    // supportedLanguageCodes(), maxBatchSize() and licenseString() T declares.
    template<class T>
    static VKRGServiceClass of(const QString &className)
    {
        VKRGServiceClass result;
        result.className = className;
        result.create = [] { return std::static_pointer_cast<VKRGService>(std::make_shared<T>()); };
        if constexpr (requires { T::supportedLanguageCodes(); })
            result.supportedLanguageCodes = [] { return T::supportedLanguageCodes(); };
        if constexpr (requires { T::maxBatchSize(); })
            result.maxBatchSize = [] { return uint(T::maxBatchSize()); };
        if constexpr (requires { T::licenseString(); })
            result.licenseString = [] { return T::licenseString(); };
        return result;
    }
};
