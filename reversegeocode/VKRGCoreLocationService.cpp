/*
 * Answers lookups from the offline city database by wrapping a cities service that each instance
 * owns. process() settles the language, waits for the instance's semaphore, posts a placemark or
 * an error, and then pauses before the next lookup may start. The pause length is one atomic value
 * shared by all instances.
 */
#include "reversegeocode/VKRGCoreLocationService.h"

#include "reversegeocode/VKRGGeoNamesCitiesService.h"
#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKReverseGeocoder.h"

#include <QThread>

#include <atomic>

namespace {

std::atomic<int> g_pauseMilliseconds{500};

// The database language for the "preferred" choice: the user's first language, when the
// database offers it.
QString preferredDatabaseLanguage()
{
    const QStringList languages = vkReverseGeocodePreferredLanguages();
    if (languages.isEmpty())
        return QString();
    // Cuts at either separator, so "de-AT" and "de_AT" both give "de". The check is against the
    // database's own list; a language it lacks gives a null QString.
    const QString base = languages.first().section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
    return VKRGGeoNamesCitiesService::supportedLanguageCodes().contains(base) ? base : QString();
}

} // namespace

QStringList VKRGCoreLocationService::supportedLanguageCodes()
{
    return {QStringLiteral("preferred"), QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("es"),
            QStringLiteral("fr")};
}

QString VKRGCoreLocationService::licenseString()
{
    return VKRGGeoNamesCitiesService::licenseString();
}

void VKRGCoreLocationService::setPauseSeconds(double seconds)
{
    g_pauseMilliseconds = int(seconds * 1000.0);
}

VKRGCoreLocationService::VKRGCoreLocationService()
    : m_geocoder(std::make_unique<VKRGGeoNamesCitiesService>())
{
}

// Defined here because the header only forward-declares the cities service, and unique_ptr needs
// the complete type to delete it.
VKRGCoreLocationService::~VKRGCoreLocationService() = default;

bool VKRGCoreLocationService::preFlightCheck(const QVariantMap &options, VKError *error)
{
    return m_geocoder->preFlightCheck(options, error);
}

bool VKRGCoreLocationService::process(const VKRGRequest &request)
{
    request.postQuerying(true);
    QString language = vkReverseGeocodeSupportedLanguageCode(supportedLanguageCodes(),
                                                             request.optionString(QStringLiteral("languageCode")));
    if (language == QLatin1String("preferred"))
        language = preferredDatabaseLanguage();

    // Querying was posted before this wait, so a queued request already shows as running. No
    // return may be added between here and release(), or the next lookup on this instance would
    // block forever.
    m_semaphore.acquire();
    VKError error;
    std::optional<VKPlacemark> placemark = m_geocoder->placemarkForCoordinate(request.coordinate(), language, &error);
    if (placemark) {
        // A system placemark carries the system's own record under "CLPlacemark".
        placemark->setExtendedInfo({{QStringLiteral("CLPlacemark"), placemark->extendedInfo()}});
        request.postPlacemark(*placemark);
    } else {
        // A lookup that gives neither placemark nor error is reported as "no result", so the
        // request receives one of the two in either case.
        request.postError(error.isNull() ? VKError::reverseGeocodeError(VKReverseGeocodeErrorNoResult) : error);
    }
    request.postQuerying(false);
    // The result is already posted, so the pause delays only the next lookup, which is held back
    // because the semaphore is released afterwards. A negative setting counts as 0.
    QThread::msleep(ulong(std::max(0, g_pauseMilliseconds.load())));
    m_semaphore.release();
    return placemark.has_value();
}
