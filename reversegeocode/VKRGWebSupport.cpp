/*
 * Carries out web lookups: builds an address, sends a blocking GET on the calling thread, decodes
 * the JSON and turns it into a placemark or an error. vkRGRunWebLookup is the frame; it holds a
 * VKRGCachedLookup around the service's own lookup, and the addresses fetched inside leave the
 * disk cache again unless a placemark came without an error. Network managers and the list of
 * fetched addresses belong to one thread, while endpoints, time-out, pause scale and cache folder
 * are process-wide, behind mutexes or atomics. Changing the folder raises a generation number,
 * which makes a thread rebuild its manager at its next request.
 */
#include "reversegeocode/VKRGWebSupport.h"

#include "reversegeocode/VKRGServiceTable.h"
#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKReverseGeocoder.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

QMutex g_endpointLock;
QHash<QString, QUrl> g_endpoints;

// The public endpoints, from the table of services; "openCageProxy" belongs to the deployment and
// has none built in.
QUrl defaultEndpoint(const QString &key)
{
    const QString url = VKRGServiceTable::defaultBaseUrl(key);
    return url.isEmpty() ? QUrl() : QUrl(url);
}

std::atomic<int> g_timeoutMilliseconds{110 * 1000};
std::atomic<double> g_pauseScale{1.0};

// ---- The answers' cache

QMutex g_cacheLock;
QString g_cacheDirectory; // null: the user's cache folder; empty: no cache
std::atomic<int> g_cacheGeneration{0};

QString replyCacheDirectory()
{
    QMutexLocker locker(&g_cacheLock);
    if (!g_cacheDirectory.isNull())
        return g_cacheDirectory;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // When the platform names no cache location the result is empty, which threadNetworkManager
    // takes as "no cache".
    return base.isEmpty() ? QString() : base + QStringLiteral("/geocoding");
}

// The address as it is stored: the values of the credentials replaced by their digests. Applied
// twice it gives the same address (the disk cache calls itself with the stored address).
QUrl storedAddress(const QUrl &url)
{
    static const QStringList credentials{QStringLiteral("key"), QStringLiteral("api_key"),
                                         QStringLiteral("access_token"), QStringLiteral("username"),
                                         QStringLiteral("subkey")};
    static const QString digestMark = QStringLiteral("sha256-");
    if (!url.hasQuery())
        return url;
    // In the fully encoded query an ampersand inside a value stays "%26", so the split meets only
    // real separators. "q=1&key=abc" becomes "q=1&key=sha256-" and 64 hex digits; items keep their
    // order, so one address leads to one stored address.
    QStringList items = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
    bool changed = false;
    for (QString &item : items) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        if (equals < 0 || !credentials.contains(item.left(equals)))
            continue;
        const QString value = item.mid(equals + 1);
        // A digest already in place is the 7 characters of the mark plus 64 hex digits, 71 in all.
        // Skipping it is what makes a second pass change nothing.
        if (value.startsWith(digestMark) && value.size() == digestMark.size() + 64)
            continue;
        item = item.left(equals + 1) + digestMark
            + QString::fromLatin1(QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha256).toHex());
        changed = true;
    }
    if (!changed)
        return url;
    QUrl stored(url);
    stored.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    return stored;
}

// A disk cache that stores every answer under its stored address. Each worker thread's network
// manager has one; they share the folder (entries are written whole and renamed into place).
class ReplyCache final : public QNetworkDiskCache
{
public:
    explicit ReplyCache(const QString &directory) { setCacheDirectory(directory); }

    QNetworkCacheMetaData metaData(const QUrl &url) override
    {
        QNetworkCacheMetaData data = QNetworkDiskCache::metaData(storedAddress(url));
        // Setting the address on invalid metadata would make it count as valid, and a miss would
        // look like a hit. On a hit the caller gets back the address it asked for, not the stored
        // form.
        if (data.isValid())
            data.setUrl(url);
        return data;
    }
    QIODevice *data(const QUrl &url) override { return QNetworkDiskCache::data(storedAddress(url)); }
    bool remove(const QUrl &url) override { return QNetworkDiskCache::remove(storedAddress(url)); }
    QIODevice *prepare(const QNetworkCacheMetaData &metaData) override
    {
        QNetworkCacheMetaData stored = metaData;
        // The address set here decides where the entry is written. The other three overrides must
        // map addresses the same way, or written entries would not be found again or removed.
        stored.setUrl(storedAddress(metaData.url()));
        return QNetworkDiskCache::prepare(stored);
    }
};

// The calling thread's network manager, made and destroyed on that thread, with its cache; made
// anew when the cache's folder changed.
struct ThreadNetwork
{
    std::unique_ptr<QNetworkAccessManager> manager;
    ReplyCache *cache = nullptr; // owned by the manager
    int generation = -1;
    int lookups = 0;            // open VKRGCachedLookup scopes
    QList<QUrl> fetched;        // the addresses asked within them
};
// A QNetworkAccessManager may be used only on the thread it belongs to. Keeping one per thread
// also means these fields need no lock.
thread_local ThreadNetwork t_network;

QNetworkAccessManager *threadNetworkManager()
{
    // Read before the folder: if the folder changes in between, the manager is stored with the
    // older number and rebuilt at the next call. The other order could pair the new number with
    // the old folder and keep it.
    const int generation = g_cacheGeneration.load();
    if (!t_network.manager || t_network.generation != generation) {
        t_network.manager = std::make_unique<QNetworkAccessManager>();
        // Replacing the manager destroyed the old one and the cache it owned, so the old pointer
        // must not survive.
        t_network.cache = nullptr;
        t_network.generation = generation;
        const QString directory = replyCacheDirectory();
        if (!directory.isEmpty()) {
            t_network.cache = new ReplyCache(directory);
            t_network.manager->setCache(t_network.cache);
        }
    }
    return t_network.manager.get();
}

} // namespace

VKRGCachedLookup::VKRGCachedLookup()
{
    // Scopes may nest on one thread; only the outermost starts a new list.
    if (t_network.lookups++ == 0)
        t_network.fetched.clear();
}

VKRGCachedLookup::~VKRGCachedLookup()
{
    // An inner scope decides nothing, whatever its own success flag says. The addresses stay
    // listed until the outermost scope ends, and its flag decides for all of them.
    if (--t_network.lookups > 0)
        return;
    if (!m_succeeded && t_network.cache)
        for (const QUrl &url : std::as_const(t_network.fetched))
            t_network.cache->remove(url);
    t_network.fetched.clear();
}

void vkRGSetReplyCacheDirectory(const QString &directory)
{
    QMutexLocker locker(&g_cacheLock);
    g_cacheDirectory = directory;
    // Raised after the folder is stored, so a thread that sees the new number also reads the new
    // folder.
    ++g_cacheGeneration;
}

QUrl VKRGWebEndpoints::baseUrl(const QString &key)
{
    {
        QMutexLocker locker(&g_endpointLock);
        const auto it = g_endpoints.constFind(key);
        if (it != g_endpoints.constEnd())
            return *it;
    }
    return defaultEndpoint(key);
}

void VKRGWebEndpoints::setBaseUrl(const QString &key, const QUrl &url)
{
    QMutexLocker locker(&g_endpointLock);
    if (url.isEmpty())
        g_endpoints.remove(key);
    else
        g_endpoints.insert(key, url);
}

void vkRGSetRequestTimeout(int milliseconds)
{
    g_timeoutMilliseconds = milliseconds;
}

int vkRGRequestTimeout()
{
    return g_timeoutMilliseconds;
}

void vkRGSetPauseScale(double factor)
{
    g_pauseScale = factor;
}

void vkRGPause(double seconds)
{
    // At scale 1 a pause of 0.1 s sleeps 100 ms; at scale 0 the sleep is skipped. Fractions of a
    // millisecond are cut off.
    const double milliseconds = seconds * g_pauseScale.load() * 1000.0;
    if (milliseconds > 0)
        QThread::msleep(ulong(milliseconds));
}

QString vkRGFormatCoordinate(double value, int minDecimals, int maxDecimals)
{
    QString text = QString::number(value, 'f', maxDecimals);
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    // With maxDecimals 0 there is no point, and trimming would eat digits of the whole number:
    // "100" would become "1".
    if (point < 0)
        return text;
    qsizetype end = text.size();
    // Strips zeros down to the minimum: 12.5 with 5 and 10 starts as "12.5000000000" and stops at
    // "12.50000".
    while (end > point + 1 + minDecimals && text.at(end - 1) == QLatin1Char('0'))
        --end;
    // Reached with minDecimals 0: 48 with 0 and 4 goes from "48.0000" to "48." and then to "48".
    if (end == point + 1)
        --end; // no digits left after the point
    text.truncate(end);
    return text;
}

QString vkRGEncode(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QUrl vkRGMakeUrl(const QUrl &base, const QString &pathAndQuery)
{
    // Any path, query or fragment of the base is dropped, so pathAndQuery must begin with a slash.
    // It must also be percent-encoded already, because toLatin1 cannot carry characters beyond
    // Latin-1.
    QString text = base.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
    return QUrl::fromEncoded((text + pathAndQuery).toLatin1(), QUrl::StrictMode);
}

QNetworkRequest vkRGMakeRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // vkRGSendSynchronousRequest looks for this value: only requests marked PreferCache are first
    // tried against the kept answers.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setTransferTimeout(vkRGRequestTimeout());
    return request;
}

VKRGHttpReply vkRGSendSynchronousRequest(const QNetworkRequest &request)
{
    // Must come first, since it may rebuild the manager and with it the cache pointer tested
    // further down.
    QNetworkAccessManager *manager = threadNetworkManager();
    QNetworkRequest timed(request);
    // The time-out in force now replaces the one the request was built with.
    timed.setTransferTimeout(vkRGRequestTimeout());
    // Noted before sending and whatever the source, so a kept answer that the service cannot use
    // is removed as well.
    if (t_network.lookups > 0)
        t_network.fetched.append(timed.url());
    auto get = [manager](const QNetworkRequest &sent) {
        std::unique_ptr<QNetworkReply> reply(manager->get(sent));
        // A reply that has already finished would emit no further signal to end the loop. While
        // the loop runs, other events of this thread are still handled, so its queued work may run
        // before this function returns.
        if (!reply->isFinished()) {
            QEventLoop loop;
            QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        return reply;
    };

    std::unique_ptr<QNetworkReply> reply;
    // Qt's network access answers from its cache only while the answer is fresh by the headers it
    // came with (which the services rarely send): a kept answer is asked for first, by itself.
    const QVariant policy = timed.attribute(QNetworkRequest::CacheLoadControlAttribute);
    if (t_network.cache && policy.isValid() && policy.toInt() == QNetworkRequest::PreferCache) {
        QNetworkRequest kept(timed);
        kept.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysCache);
        reply = get(kept);
        // AlwaysCache reports an error when nothing is kept. Such a reply, or one without an HTTP
        // status, is discarded so that the network is asked below.
        if (reply->error() != QNetworkReply::NoError
            || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 0)
            reply.reset();
        // The second attempt uses Qt's default policy instead of preferring the cache again.
        timed.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    }
    if (!reply)
        reply = get(timed);

    VKRGHttpReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Any HTTP status counts as an answer: a 404 arrives as data with its status, although
    // QNetworkReply also reports an error for it. Only a reply without a status fills
    // transportError.
    if (result.status != 0) {
        result.hasData = true;
        result.data = reply->readAll();
    } else {
        result.transportError = VKError(QStringLiteral("QNetworkReply"), reply->error(), reply->errorString());
    }
    return result;
}

QVariant vkRGDecodeJson(const QByteArray &data, QString *errorText)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        if (errorText)
            *errorText = error.errorString();
        return QVariant();
    }
    return document.toVariant();
}

void vkRGLogJsonFailure(const QString &errorText)
{
    qWarning().noquote() << QStringLiteral("Failed to decode JSON. Error: %1").arg(errorText);
}

QString vkRGText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    // A nested map or list gives a null string, while numbers and booleans become their text.
    if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantList)
        return QString();
    return value.toString();
}

QVariant vkRGValueForKeyPath(const QVariant &map, const QString &keyPath)
{
    QVariant current = map;
    for (const QString &key : keyPath.split(QLatin1Char('.'))) {
        // Checked before each step, so a missing or non-map value on the way gives an invalid
        // result, while the last value may have any type. For "geometry.coordinates" the first
        // step takes "geometry" and the second looks inside it.
        if (current.typeId() != QMetaType::QVariantMap)
            return QVariant();
        current = current.toMap().value(key);
    }
    return current;
}

VKError vkRGHostUnreachableError(const char *text)
{
    return VKError::reverseGeocodeError(VKReverseGeocodeErrorServiceUnavailable, vkRGLocalizedString(text));
}

VKError vkRGServiceError(qint64 code, const char *text, const QString &argument)
{
    QString message = vkRGLocalizedString(text);
    // A null argument leaves the text as it is; an empty but non-null one still fills the
    // placeholder.
    if (!argument.isNull())
        message = message.arg(argument);
    return VKError::reverseGeocodeError(code, message);
}

bool vkRGRunWebLookup(const VKRGRequest &request, const QString &endpointKey, const char *unreachableText,
                      double pauseSeconds, const std::function<std::optional<VKPlacemark>(VKError &error)> &lookup)
{
    request.postQuerying(true);
    VKError error;
    std::optional<VKPlacemark> placemark;
    if (!vkReverseGeocodeIsHostAccessible(VKRGWebEndpoints::baseUrl(endpointKey).host())) {
        error = vkRGHostUnreachableError(unreachableText);
    } else {
        // The scope closes before the pause, so rejected answers are out of the cache by the time
        // the result is posted.
        VKRGCachedLookup cached;
        placemark = lookup(error);
        // Both conditions are needed: a lookup that finds nothing, even without an error, does not
        // keep its answers.
        if (placemark && error.isNull())
            cached.succeeded();
    }
    // Runs on the calling thread after an unreachable host too, and delays the result by the same
    // time.
    vkRGPause(pauseSeconds);
    request.postResult(placemark, error);
    return placemark.has_value();
}

std::optional<VKPlacemark>
vkRGOwnTextJsonLookup(const QString &endpointKey, const QString &pathAndQuery, const char *errorText,
                      const std::function<std::optional<VKPlacemark>(const QVariant &reply, VKError &error)> &parse,
                      VKError &error)
{
    const VKRGHttpReply reply =
        vkRGSendSynchronousRequest(vkRGMakeRequest(vkRGMakeUrl(VKRGWebEndpoints::baseUrl(endpointKey), pathAndQuery)));
    if (reply.status != 200 || !reply.hasData) {
        error = vkRGServiceError(reply.status, errorText, QString::number(reply.status));
        return std::nullopt;
    }
    QString decodeError;
    const QVariant decoded = vkRGDecodeJson(reply.data, &decodeError);
    // A decoding failure does not end the lookup: parse then receives an invalid value and has to
    // cope with it.
    if (!decoded.isValid())
        vkRGLogJsonFailure(decodeError);
    return parse(decoded, error);
}

bool vkRGRunKeyedOwnTextLookup(
    const VKRGRequest &request, const QString &endpointKey, const char *unreachableText, const QString &credential,
    const std::function<QString(const QString &latitude, const QString &longitude, const QString &key)> &address,
    const char *errorText, const std::function<std::optional<VKPlacemark>(const QVariant &reply, VKError &error)> &parse)
{
    // The lambda may capture by reference because vkRGRunWebLookup calls it before returning.
    return vkRGRunWebLookup(request, endpointKey, unreachableText, 0.1, [&](VKError &error) -> std::optional<VKPlacemark> {
        const VKCoordinate2D coordinate = request.coordinate();
        // Digits, point and minus sign are unreserved, so encoding leaves a coordinate unchanged;
        // 48.1 is sent as "48.10000".
        const QString latitude = vkRGEncode(vkRGFormatCoordinate(coordinate.latitude, 5, 10));
        const QString longitude = vkRGEncode(vkRGFormatCoordinate(coordinate.longitude, 5, 10));
        return vkRGOwnTextJsonLookup(endpointKey, address(latitude, longitude, vkRGEncode(credential)), errorText, parse,
                                     error);
    });
}

bool vkRGWebPreFlightCheck(const QString &endpointKey, const char *unreachableText, VKError *error,
                           bool clearsErrorOnSuccess)
{
    if (!vkReverseGeocodeIsHostAccessible(VKRGWebEndpoints::baseUrl(endpointKey).host())) {
        VKError::set(error, vkRGHostUnreachableError(unreachableText));
        return false;
    }
    // Without the flag a successful check leaves the caller's error as it was.
    if (clearsErrorOnSuccess)
        VKError::set(error, VKError());
    return true;
}

void VKRGClassCredential::set(const QString &value)
{
    QMutexLocker locker(&m_lock);
    m_value = value;
}

QString VKRGClassCredential::get() const
{
    QMutexLocker locker(&m_lock);
    // The copy is made under the lock, so a later set does not change a value already handed out.
    return m_value;
}

VKRGPreferredLanguages vkRGPreferredLanguagesForOpenCage()
{
    VKRGPreferredLanguages result;
    QStringList weighted;
    const QStringList languages = vkReverseGeocodePreferredLanguages();
    for (qsizetype i = 0; i < languages.size(); ++i) {
        // The first language gets 1, the second 0.9, the sixth 0.5. The test after the append
        // keeps that sixth entry and drops any further ones.
        const float quality = 1.0f + float(i) * -0.1f;
        weighted << QString::asprintf("%s;q=%0.1g", languages.at(i).toUtf8().constData(), double(quality));
        // Repeats the parameter for each language: "en-US" and "de" give "&lt=en-US&lt=de".
        result.addressSuffix += QStringLiteral("&lt=") + vkRGEncode(languages.at(i));
        if (quality <= 0.5f)
            break;
    }
    result.acceptLanguage = weighted.join(QStringLiteral(", ")).toUtf8();
    return result;
}

QString vkRGOpenCageLanguagePart(const QStringList &supportedCodes, const QString &languageCode,
                                 QByteArray *acceptLanguage)
{
    // A code that is not offered becomes the first supported one, so "preferred" is reached either
    // by request or by standing first in the list.
    QString language = vkReverseGeocodeSupportedLanguageCode(supportedCodes, languageCode);
    if (language == QLatin1String("local"))
        language = QStringLiteral("native");
    if (language != QLatin1String("preferred"))
        return QStringLiteral("&language=") + vkRGEncode(language);
    // Only this branch writes acceptLanguage, without a null check, so the caller must pass an
    // existing array.
    const VKRGPreferredLanguages preferred = vkRGPreferredLanguagesForOpenCage();
    *acceptLanguage = preferred.acceptLanguage;
    return preferred.addressSuffix;
}

std::optional<VKPlacemark> vkRGOpenCagePlacemark(const QVariant &reply, VKError &error)
{
    const QVariant first = vkReverseGeocodeFirstObject(reply.toMap().value(QStringLiteral("results")));
    if (first.typeId() != QMetaType::QVariantMap || first.toMap().isEmpty())
        return std::nullopt;
    const QVariantMap result = first.toMap();
    const QVariantMap geometry = result.value(QStringLiteral("geometry")).toMap();
    QVariant lat, lng;
    // With fewer than two entries the position cannot be complete; lat and lng stay invalid and
    // the test below reports it.
    if (geometry.size() >= 2) {
        lat = geometry.value(QStringLiteral("lat"));
        lng = geometry.value(QStringLiteral("lng"));
    }
    const QVariantMap components = result.value(QStringLiteral("components")).toMap();
    // A missing key gives an invalid variant, a JSON null a valid but null one, so both tests are
    // needed.
    if (!lat.isValid() || !lng.isValid() || lat.isNull() || lng.isNull()) {
        error = VKError::reverseGeocodeError(VKReverseGeocodeErrorIncompleteReply);
        return std::nullopt;
    }
    VKPlacemark placemark(VKCoordinate2D{lat.toDouble(), lng.toDouble()});
    placemark.setCountry(vkRGText(components.value(QStringLiteral("country"))));
    placemark.setCountryCode(vkRGText(components.value(QStringLiteral("country_code"))));
    placemark.setAdministrativeArea(vkRGText(components.value(QStringLiteral("state"))));
    // The presence of "county" decides, not its content: a null county still hides
    // "state_district".
    placemark.setSubAdministrativeArea(vkRGText(components.contains(QStringLiteral("county"))
                                                    ? components.value(QStringLiteral("county"))
                                                    : components.value(QStringLiteral("state_district"))));
    // The first key present wins, from largest place to smallest: a reply with both "city" and
    // "village" uses the city. With none of them the locality is not set.
    for (const char *key : {"city", "town", "village", "hamlet"}) {
        if (components.contains(QLatin1String(key))) {
            placemark.setLocality(vkRGText(components.value(QLatin1String(key))));
            break;
        }
    }
    placemark.setExtendedInfo(result);
    return placemark;
}

std::optional<VKPlacemark> vkRGOpenCageInterpretReply(const VKRGHttpReply &reply, bool personalKey, VKError &error)
{
    const QVariant decoded = reply.hasData ? vkRGDecodeJson(reply.data) : QVariant();
    // A code in the body overrides the HTTP status: a 200 whose body says 402 is handled as 402.
    // Without such a code the HTTP status stands.
    qint64 code = reply.status;
    const QVariant status = decoded.toMap().value(QStringLiteral("status"));
    if (status.typeId() == QMetaType::QVariantMap && status.toMap().contains(QStringLiteral("code")))
        code = status.toMap().value(QStringLiteral("code")).toLongLong();

    // Captures by reference, so it uses the code settled above.
    const auto factoryError = [&] {
        return vkReverseGeocodeErrorForService(QStringLiteral("OpenCage"), code, &reply.transportError, personalKey,
                                               QStringLiteral("API key"));
    };
    // Decided before the body matters, so these codes give the service's error even when the body
    // is not JSON.
    if (code == 401 || code == 402 || code == 403 || code == 429) {
        error = factoryError();
        return std::nullopt;
    }
    // An undecodable body with code 200 ends here as well: it has no results, so neither a
    // placemark nor an error comes back.
    if (code == 200)
        return vkRGOpenCagePlacemark(decoded, error);
    if (decoded.isValid()) {
        error = factoryError();
        return std::nullopt;
    }
    // Left for other codes with an unreadable body, and for no reply at all, where the status is
    // 0.
    error = vkRGServiceError(reply.status, "Failed to decode server response");
    return std::nullopt;
}
