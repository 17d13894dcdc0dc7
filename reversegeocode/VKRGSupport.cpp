/*
 * Gives the services localized texts, a language choice, a reachability answer and delivery to the
 * main thread. The overrides share one mutex, while the pointer to Qt's network information is
 * filled once per process. A reachability question goes to the override first, then empty and
 * loopback hosts are settled, and only then is the network information read. That information
 * loads on first use, so vkRGPrepareReachability must run on the main thread before any worker
 * asks.
 */
#include "reversegeocode/VKRGSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QLocale>
#include <QMutex>
#include <QNetworkInformation>
#include <QThread>

#include <mutex>

QString vkRGLocalizedString(const char *english)
{
    return QCoreApplication::translate("VKReverseGeocode", english);
}

QString vkRGLocalizedString(const QString &english)
{
    // The temporary UTF-8 array lives until the call returns, so the pointer stays valid during
    // the translation.
    return vkRGLocalizedString(english.toUtf8().constData());
}

QVariant vkReverseGeocodeFirstObject(const QVariant &list)
{
    if (list.typeId() != QMetaType::QVariantList && list.typeId() != QMetaType::QStringList)
        return {};
    const QVariantList items = list.toList();
    return items.isEmpty() ? QVariant() : items.first();
}

QString vkReverseGeocodeSupportedLanguageCode(const QStringList &supportedCodes, const QString &code)
{
    if (!code.isNull() && supportedCodes.contains(code, Qt::CaseSensitive))
        return code;
    return supportedCodes.isEmpty() ? QString() : supportedCodes.first();
}

namespace {

QMutex g_overrideLock;
std::function<bool(const QString &)> g_reachabilityOverride;
QStringList g_preferredLanguages;

std::once_flag g_networkInformationOnce;
QNetworkInformation *g_networkInformation = nullptr;

void loadNetworkInformation()
{
    // The first call settles the outcome for the process: made before the application object
    // exists, it uses up the flag and leaves the pointer null.
    std::call_once(g_networkInformationOnce, [] {
        if (!QCoreApplication::instance())
            return;
        if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
            g_networkInformation = QNetworkInformation::instance();
            if (g_networkInformation && g_networkInformation->thread() != QCoreApplication::instance()->thread())
                g_networkInformation->moveToThread(QCoreApplication::instance()->thread());
        }
    });
}

bool networkInformationSaysOffline()
{
    loadNetworkInformation();
    // A null pointer or any state but Disconnected, Unknown included, counts as online.
    return g_networkInformation
           && g_networkInformation->reachability() == QNetworkInformation::Reachability::Disconnected;
}

} // namespace

void vkRGPrepareReachability()
{
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        loadNetworkInformation();
}

bool vkReverseGeocodeIsHostAccessible(const QString &host)
{
    {
        QMutexLocker locker(&g_overrideLock);
        // The override runs with the mutex held, so it must not call the setters or
        // vkReverseGeocodePreferredLanguages, which lock the same non-recursive mutex.
        if (g_reachabilityOverride)
            return g_reachabilityOverride(host);
    }
    if (host.isEmpty())
        return false;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback())
        return true;
    return !networkInformationSaysOffline();
}

void vkReverseGeocodeSetReachabilityOverride(std::function<bool(const QString &host)> test)
{
    QMutexLocker locker(&g_overrideLock);
    g_reachabilityOverride = std::move(test);
}

QStringList vkReverseGeocodePreferredLanguages()
{
    {
        QMutexLocker locker(&g_overrideLock);
        if (!g_preferredLanguages.isEmpty())
            return g_preferredLanguages;
    }
    return QLocale::system().uiLanguages();
}

void vkReverseGeocodeSetPreferredLanguages(const QStringList &languages)
{
    QMutexLocker locker(&g_overrideLock);
    g_preferredLanguages = languages;
}

void vkRGPerformOnMainThread(std::function<void()> block)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        qWarning("VKReverseGeocode: no application object; a result cannot be delivered");
        return;
    }
    // Queued even when the caller is on the main thread, so the block runs only once the event
    // loop gets to it.
    QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
}

QString vkRGLicenseText(const QString &resourceName)
{
    QFile file(QStringLiteral(":/VKReverseGeocode/licenses/%1.html").arg(resourceName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}
