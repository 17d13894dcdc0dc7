/*
 * Turns the sets of tiles that views ask for into decoded images, looking in memory first, then in
 * a disk store, then on the network. setWantedTiles() merges the clients' sets and queues what is
 * missing; pump() hands queued keys to startRequest(), which either reads a fresh copy from disk
 * or sends a request that ends in finishReply(). Both paths meet in acceptData(), which decodes on
 * the thread pool and reports through tileLoaded or, by way of fail(), tileFailed. The state in
 * Private is shared without locks, so everything but decodeTile() has to run on the loader's own
 * thread.
 */
#include "map/MapTileLoader.h"

#include "platform/UserDefaults.h"

#include <QCache>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#ifndef ZM_VERSION
// Must be a quoted string literal, because userAgent() joins it to the name at compile time.
#define ZM_VERSION "0"
#endif

namespace {

// Each image costs 1 in the QCache, so this counts tiles: at 256 x 256 pixels of 4 bytes, 384 of
// them take 96 MiB.
constexpr int kMemoryTiles = 384;
constexpr int kTransferTimeoutMilliseconds = 20000;
constexpr int kMaximumRetries = 2;          // after a Retry-After answer
constexpr int kLongestRetryAfterSeconds = 3600;

// How long a reply stays fresh: max-age, else Expires, else a week; no-cache and no-store make it
// stale at once (it is then checked with the host before use, or not kept).
QDateTime expiryOf(const QList<QPair<QByteArray, QByteArray>> &headers, bool *keep)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    *keep = true;
    QDateTime expires;
    bool haveExpires = false;
    for (const auto &[name, value] : headers) {
        const QByteArray lower = name.toLower();
        if (lower == "cache-control") {
            for (const QByteArray &directive : value.toLower().split(',')) {
                const QByteArray d = directive.trimmed();
                if (d == "no-store")
                    *keep = false;
                if (d == "no-cache" || d == "must-revalidate")
                    return now;
                // A readable max-age returns at once and so wins over an Expires header, whichever
                // comes first. "max-age=600" gives now plus ten minutes, a negative number counts
                // as 0, and one that cannot be read is passed over.
                if (d.startsWith("max-age=")) {
                    bool ok = false;
                    const qint64 seconds = d.mid(8).toLongLong(&ok);
                    if (ok)
                        return now.addSecs(std::max<qint64>(0, seconds));
                }
            }
        } else if (lower == "expires") {
            // Remembered apart from the date, so that an Expires that is there but unreadable,
            // such as "0", makes the reply stale at once instead of earning the week given to a
            // reply without one.
            haveExpires = true;
            expires = QDateTime::fromString(QString::fromLatin1(value.trimmed()), Qt::RFC2822Date);
        }
    }
    if (haveExpires)
        return expires.isValid() ? expires.toUTC() : now;
    return now.addDays(MapTileLoader::kFreshDays);
}

QImage decodeTile(const QByteArray &data)
{
    if (data.size() > MapTileLoader::kMaximumTileBytes)
        return {};
    QImage image;
    if (!image.loadFromData(data) || image.size() != QSize(256, 256))
        return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Seconds to wait from a Retry-After value (seconds or an HTTP date); -1 when unreadable.
int retryAfterSeconds(const QByteArray &value)
{
    // "7200" becomes 3600 and "-5" becomes 0. A missing header arrives as an empty value and gives
    // -1, which finishReply() treats as a failure rather than a wait.
    bool ok = false;
    const int seconds = value.trimmed().toInt(&ok);
    if (ok)
        return std::clamp(seconds, 0, kLongestRetryAfterSeconds);
    const QDateTime date = QDateTime::fromString(QString::fromLatin1(value.trimmed()), Qt::RFC2822Date);
    if (!date.isValid())
        return -1;
    // Clamped while still 64 bits wide, so a date far ahead cannot overflow the int; a date
    // already past gives 0.
    return static_cast<int>(std::clamp<qint64>(QDateTime::currentDateTimeUtc().secsTo(date), 0, kLongestRetryAfterSeconds));
}

// Lets go of a reply nobody wants any more. One still waiting for its answer is aborted, so the host
// stops sending. One that has finished, or whose error has already come (an HTTP error answer whose
// end is still on its way to us), is not aborted: that would fail it a second time, which Qt logs
// as an internal problem. It is deleted at once, not later: a failure the network thread has
// already queued for it (a host not found, a refused connection) would otherwise reach it after
// the abort and fail it twice all the same; deleted, it never sees that failure, and its request
// ends. Never from inside one of the reply's own signals.
void dropReply(QNetworkReply *reply, const QObject *receiver)
{
    // Comes first because abort() emits finished() before it returns, which would otherwise run
    // finishReply() for a tile already given up.
    reply->disconnect(receiver);
    if (!reply->isFinished() && reply->error() == QNetworkReply::NoError)
        reply->abort();
    delete reply;
}

} // namespace

struct MapTileLoader::Private
{
    QString urlTemplate;
    QString attribution;
    int maximumZoom = 19;
    int transferTimeout = kTransferTimeoutMilliseconds;
    QString cacheDirectory;
    QNetworkAccessManager *network = nullptr;
    QNetworkDiskCache *cache = nullptr; // our own store: the manager has no cache
    // The client pointer serves only as a key and is never followed. A client must call
    // removeClient() before it goes, or its tiles stay wanted.
    QHash<const void *, QSet<MapTileKey>> wanted;
    QSet<MapTileKey> allWanted;
    QList<MapTileKey> queue;
    QHash<MapTileKey, QPointer<QNetworkReply>> inFlight;
    QSet<MapTileKey> decoding;
    QSet<MapTileKey> failed;
    QHash<MapTileKey, int> retries;
    QCache<MapTileKey, QImage> images{kMemoryTiles};
    // Invalid while no pause is on.
    QDateTime pausedUntil;
    QTimer *resumeTimer = nullptr;
};

bool MapTileLoader::isUsableTemplate(const QString &urlTemplate)
{
    // Without all three placeholders, different tiles would share one address.
    if (!urlTemplate.contains(QLatin1String("{z}")) || !urlTemplate.contains(QLatin1String("{x}"))
        || !urlTemplate.contains(QLatin1String("{y}")))
        return false;
    // The address a tile would have must be a valid http(s) address with a host.
    QString sample = urlTemplate;
    sample.replace(QLatin1String("{z}"), QLatin1String("1"));
    sample.replace(QLatin1String("{x}"), QLatin1String("0"));
    sample.replace(QLatin1String("{y}"), QLatin1String("0"));
    // The sample stands for a real tile: "{z}/{x}/{y}.png" is tested as "1/0/0.png".
    const QUrl url(sample, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QByteArray MapTileLoader::userAgent()
{
    return QByteArrayLiteral("Zemlograf/" ZM_VERSION);
}

MapTileLoader::MapTileLoader(const QString &urlTemplate, const QString &cacheDirectory, qint64 cacheBytes, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    // An empty template marks a disabled loader: isEnabled() tests for it, and setWantedTiles()
    // then queues nothing.
    d->urlTemplate = isUsableTemplate(urlTemplate) ? urlTemplate : QString();
    d->cacheDirectory = cacheDirectory;
    d->network = new QNetworkAccessManager(this);
    d->network->setCookieJar(nullptr); // no cookies are kept or sent
    d->network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // Not handed to the manager, so expiry, conditional requests and 304 answers are dealt with in
    // startRequest() and finishReply(), not inside Qt.
    d->cache = new QNetworkDiskCache(this);
    QDir().mkpath(cacheDirectory);
    d->cache->setCacheDirectory(cacheDirectory);
    d->cache->setMaximumCacheSize(std::max<qint64>(cacheBytes, 1024 * 1024));
    d->resumeTimer = new QTimer(this);
    d->resumeTimer->setSingleShot(true);
    // The pause is cleared here, not left to run out: pump() compares it with the wall clock, and
    // a timer firing slightly early would find it still on, with nothing left to wake the queue.
    connect(d->resumeTimer, &QTimer::timeout, this, [this] {
        d->pausedUntil = {};
        pump();
    });
}

MapTileLoader::~MapTileLoader()
{
    // The replies go here, while Private still exists; the manager that made them is a child
    // object and is destroyed only later, in QObject's destructor.
    for (const QPointer<QNetworkReply> &reply : std::as_const(d->inFlight))
        if (reply)
            dropReply(reply, this);
}

MapTileLoader *MapTileLoader::shared(bool satellite)
{
    static MapTileLoader *loaders[2] = {nullptr, nullptr};
    // A loader is built once per slot, so later changes to the defaults do not reach it. While the
    // template is unusable the slot stays null, and the next call looks at the defaults again.
    MapTileLoader *&loader = loaders[satellite ? 1 : 0];
    if (!loader) {
        UserDefaults *defaults = UserDefaults::standard();
        const QString urlTemplate = defaults->stringForKey(satellite ? SatelliteURLTemplateKey : URLTemplateKey);
        if (!isUsableTemplate(urlTemplate))
            return nullptr;
        const qint64 megabytes = std::max<qint64>(1, defaults->integerForKey(CacheMegabytesKey));
        const QString directory = QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
            + (satellite ? QStringLiteral("/map-tiles-satellite") : QStringLiteral("/map-tiles"));
        loader = new MapTileLoader(urlTemplate, directory, megabytes * 1024 * 1024, qApp);
        loader->setAttribution(defaults->stringForKey(AttributionKey));
        const qint64 zoom = defaults->integerForKey(MaximumZoomKey);
        // Zero or less selects 19; a larger setting such as 30 is cut to 22.
        loader->setMaximumZoom(zoom > 0 ? static_cast<int>(std::min<qint64>(zoom, 22)) : 19);
    }
    return loader;
}

QString MapTileLoader::urlTemplate() const
{
    return d->urlTemplate;
}

bool MapTileLoader::isEnabled() const
{
    return !d->urlTemplate.isEmpty();
}

QString MapTileLoader::attribution() const
{
    return d->attribution;
}

void MapTileLoader::setAttribution(const QString &attribution)
{
    d->attribution = attribution;
}

int MapTileLoader::maximumZoom() const
{
    return d->maximumZoom;
}

void MapTileLoader::setMaximumZoom(int zoom)
{
    // The ceiling also keeps 1 << key.z in setWantedTiles() well within an int.
    d->maximumZoom = std::clamp(zoom, 0, 22);
}

void MapTileLoader::setTransferTimeout(int milliseconds)
{
    // At least 1, because Qt takes 0 to mean no timeout. Requests already sent keep the timeout
    // they started with.
    d->transferTimeout = std::max(1, milliseconds);
}

QString MapTileLoader::cacheDirectory() const
{
    return d->cacheDirectory;
}

qint64 MapTileLoader::maximumCacheSize() const
{
    return d->cache->maximumCacheSize();
}

qint64 MapTileLoader::cacheSize() const
{
    return d->cache->cacheSize();
}

QUrl MapTileLoader::urlForTile(const MapTileKey &key) const
{
    if (d->urlTemplate.isEmpty())
        return {};
    QString text = d->urlTemplate;
    text.replace(QLatin1String("{z}"), QString::number(key.z));
    text.replace(QLatin1String("{x}"), QString::number(key.x));
    text.replace(QLatin1String("{y}"), QString::number(key.y));
    return QUrl(text);
}

QImage MapTileLoader::tile(const MapTileKey &key) const
{
    // object() also marks the tile as recently used, so tiles being drawn are evicted last. The
    // returned copy shares the pixels and stays valid after an eviction.
    const QImage *image = d->images.object(key);
    return image ? *image : QImage();
}

bool MapTileLoader::hasFailed(const MapTileKey &key) const
{
    return d->failed.contains(key);
}

int MapTileLoader::requestsInFlight() const
{
    return static_cast<int>(d->inFlight.size());
}

int MapTileLoader::queuedRequests() const
{
    return static_cast<int>(d->queue.size());
}

// Replaces the client's whole set. The union over all clients must be rebuilt before anything is
// dropped, since a tile one view has left may still be shown by another.
void MapTileLoader::setWantedTiles(const void *client, const QList<MapTileKey> &tiles)
{
    QSet<MapTileKey> set;
    // At zoom 2, x and y run from 0 to 3. Keys outside the world are ignored, so a caller whose
    // view crosses the date line has to wrap x first.
    for (const MapTileKey &key : tiles)
        if (key.z >= 0 && key.z <= d->maximumZoom && key.x >= 0 && key.y >= 0 && key.x < (1 << key.z)
            && key.y < (1 << key.z))
            set.insert(key);
    if (set.isEmpty())
        d->wanted.remove(client);
    else
        d->wanted.insert(client, set);
    QSet<MapTileKey> all;
    for (const QSet<MapTileKey> &wanted : std::as_const(d->wanted))
        all.unite(wanted);
    d->allWanted = all;

    // Tiles that left every view: abort their requests, drop them from the queue, and forget
    // their failures (they may be tried again when they come back).
    const auto inFlight = d->inFlight.keys();
    // Walks a copy of the keys, since take() changes the hash. Dropped requests emit no
    // tileFailed.
    for (const MapTileKey &key : inFlight)
        if (!all.contains(key)) {
            QPointer<QNetworkReply> reply = d->inFlight.take(key);
            if (reply)
                dropReply(reply, this);
        }
    d->queue.removeIf([&](const MapTileKey &key) { return !all.contains(key); });
    d->failed.intersect(all);

    if (!isEnabled())
        return;
    // Wanted tiles in the order the client gave them (its first tiles first).
    for (const MapTileKey &key : tiles) {
        // Also catches keys repeated in the list. A tile already queued keeps its old place, even
        // if the client now names it earlier.
        if (!set.contains(key) || d->images.contains(key) || d->failed.contains(key) || d->inFlight.contains(key)
            || d->decoding.contains(key) || d->queue.contains(key))
            continue;
        d->queue.append(key);
    }
    pump();
}

void MapTileLoader::removeClient(const void *client)
{
    // An empty set removes the client's entry and drops the requests that only it wanted.
    setWantedTiles(client, {});
}

void MapTileLoader::pump()
{
    if (d->pausedUntil.isValid() && QDateTime::currentDateTimeUtc() < d->pausedUntil)
        return;
    // The key leaves the queue before startRequest() runs, because that can emit tileFailed at
    // once and a slot may call back into the loader. Tiles read from disk take no request slot, so
    // the loop goes on past them.
    while (d->inFlight.size() < kMaximumRequests && !d->queue.isEmpty())
        startRequest(d->queue.takeFirst());
}

void MapTileLoader::startRequest(const MapTileKey &key)
{
    const QUrl url = urlForTile(key);
    const QNetworkCacheMetaData cached = d->cache->metaData(url);
    if (cached.isValid() && cached.expirationDate().isValid() && QDateTime::currentDateTimeUtc() < cached.expirationDate()) {
        // Fresh on disk: nothing goes out.
        if (QIODevice *device = d->cache->data(url)) {
            // One byte beyond the limit is enough for acceptData() to tell an oversized copy from
            // one of exactly 1 MiB. The device belongs to the caller, hence the delete.
            const QByteArray data = device->read(kMaximumTileBytes + 1);
            delete device;
            acceptData(key, data);
            return;
        }
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(d->transferTimeout);
    if (cached.isValid()) {
        // A stale copy: ask the host whether it still holds.
        for (const auto &[name, value] : cached.rawHeaders()) {
            if (name.toLower() == "etag")
                request.setRawHeader("If-None-Match", value);
            else if (name.toLower() == "last-modified")
                request.setRawHeader("If-Modified-Since", value);
        }
    }
    QNetworkReply *reply = d->network->get(request);
    d->inFlight.insert(key, reply);
    connect(reply, &QNetworkReply::downloadProgress, this, [this, key, reply](qint64 received, qint64 total) {
        // The total is -1 while the host has given no length, so the received count is checked
        // too. Once disconnected, this reply never reaches finishReply(), so freeing the slot,
        // failing the tile and pumping all happen here.
        if (received > kMaximumTileBytes || total > kMaximumTileBytes) {
            // Too large for a tile: stop reading and never keep it. The reply is let go once its
            // signal has returned.
            reply->disconnect(this);
            QMetaObject::invokeMethod(this, [this, reply = QPointer<QNetworkReply>(reply)] {
                if (reply)
                    dropReply(reply, this);
            }, Qt::QueuedConnection);
            d->inFlight.remove(key);
            fail(key);
            pump();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, key] { finishReply(key); });
}

void MapTileLoader::finishReply(const MapTileKey &key)
{
    QPointer<QNetworkReply> reply = d->inFlight.take(key);
    if (!reply)
        return;
    // Deferred, because this runs inside the reply's own finished signal.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    if (status == 429 || status == 503) {
        const int wait = retryAfterSeconds(reply->rawHeader("Retry-After"));
        int &tries = d->retries[key];
        // With "Retry-After: 30" the whole queue rests for 30 seconds and this tile goes first
        // afterwards. A tile gets two such retries; a third refusal fails it, as does a missing or
        // unreadable wait.
        if (wait >= 0 && tries < kMaximumRetries && d->allWanted.contains(key)) {
            ++tries;
            d->pausedUntil = QDateTime::currentDateTimeUtc().addSecs(wait);
            d->resumeTimer->start(wait * 1000);
            d->queue.prepend(key);
        } else {
            fail(key);
        }
        pump();
        return;
    }
    const QUrl url = reply->url();
    if (status == 304) {
        // Still good: the stored copy is fresh again for as long as the host now says.
        QNetworkCacheMetaData cached = d->cache->metaData(url);
        QIODevice *device = cached.isValid() ? d->cache->data(url) : nullptr;
        if (!device) {
            fail(key);
            pump();
            return;
        }
        const QByteArray data = device->read(kMaximumTileBytes + 1);
        delete device;
        bool keep = true;
        QList<QPair<QByteArray, QByteArray>> headers;
        for (const auto &[name, value] : reply->rawHeaderPairs())
            headers.append({name, value});
        // Only the expiry moves; the stored headers stay, so the next check can send the same
        // ETag. A 304 with "max-age=3600" makes the copy fresh for another hour.
        cached.setExpirationDate(expiryOf(headers, &keep));
        d->cache->updateMetaData(cached);
        acceptData(key, data);
        pump();
        return;
    }
    // Status 0 means no HTTP answer came. An error after a 200, such as a connection lost midway,
    // ends here as well, so a partial body never reaches store().
    if (error != QNetworkReply::NoError || (status != 0 && status != 200)) {
        // The host cannot be reached: a stale copy from the disk cache still draws.
        const bool unreachable = status == 0 && error != QNetworkReply::OperationCanceledError;
        QByteArray stale;
        if (unreachable) {
            if (QIODevice *cached = d->cache->data(url)) {
                stale = cached->read(kMaximumTileBytes + 1);
                delete cached;
            }
        }
        if (!stale.isEmpty())
            acceptData(key, stale);
        else
            fail(key);
        pump();
        return;
    }
    const QByteArray data = reply->read(kMaximumTileBytes + 1);
    // Stored before it is known to be an image; acceptData() removes the entry again if decoding
    // fails.
    store(url, reply, data);
    acceptData(key, data);
    pump();
}

void MapTileLoader::store(const QUrl &url, QNetworkReply *reply, const QByteArray &data)
{
    if (data.isEmpty() || data.size() > kMaximumTileBytes)
        return;
    QList<QPair<QByteArray, QByteArray>> headers;
    for (const auto &[name, value] : reply->rawHeaderPairs())
        headers.append({name, value});
    bool keep = true;
    const QDateTime expiry = expiryOf(headers, &keep);
    if (!keep)
        return;
    QNetworkCacheMetaData metaData;
    metaData.setUrl(url);
    // Kept whole because startRequest() later takes the ETag and Last-Modified values from them.
    metaData.setRawHeaders(headers);
    metaData.setExpirationDate(expiry);
    metaData.setSaveToDisk(true);
    // The entry joins the cache only with insert(). If prepare() gives no device, the tile goes
    // uncached but is still decoded and shown.
    if (QIODevice *device = d->cache->prepare(metaData)) {
        device->write(data);
        d->cache->insert(device);
    }
}

void MapTileLoader::acceptData(const MapTileKey &key, const QByteArray &data)
{
    if (data.isEmpty() || data.size() > kMaximumTileBytes) {
        // A bad copy left on disk would be read again by startRequest() for as long as it counted
        // as fresh.
        d->cache->remove(urlForTile(key));
        fail(key);
        return;
    }
    // The key has left the queue and inFlight by now; this mark keeps setWantedTiles() from
    // requesting it again while it decodes.
    d->decoding.insert(key);
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        d->decoding.remove(key);
        const QImage image = watcher->result();
        if (image.isNull()) {
            d->cache->remove(urlForTile(key));
            fail(key);
            return;
        }
        d->retries.remove(key);
        // The cache owns the new image. It is inserted before the signal so that a slot can fetch
        // it with tile(), and it is kept even if the tile has left every view meanwhile.
        d->images.insert(key, new QImage(image));
        emit tileLoaded(key);
    });
    watcher->setFuture(QtConcurrent::run(decodeTile, data));
}

void MapTileLoader::fail(const MapTileKey &key)
{
    d->retries.remove(key);
    // A failure is recorded only for a tile still wanted; otherwise the record would keep it from
    // being tried when it comes back into view. It is set before the signal, so hasFailed()
    // already answers true in a slot.
    if (d->allWanted.contains(key))
        d->failed.insert(key);
    emit tileFailed(key);
}
