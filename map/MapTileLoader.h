#pragma once
// MapTileLoader: raster map tiles from a URL template ("https://host/{z}/{x}/{y}.png"), through a
// bounded disk cache, decoded off the main thread, for the map views that show them.
//
// It follows the OpenStreetMap tile usage policy: it names itself ("Zemlograf/<version>") and
// never sends Qt's default user agent, sends no cookies and no no-cache headers, loads only the
// tiles the views show (no prefetching), aborts requests for tiles that left every view, keeps at
// most kMaximumRequests in flight, and waits as long as a Retry-After answer asks. Tiles are kept
// on disk in the user's cache folder; a reply without an expiry stays fresh for 7 days; when the
// host cannot be reached, stale tiles from the cache still draw.
//
// A tile that cannot be had (HTTP error, not an image, over 1 MiB, not 256 x 256 pixels) is left
// out: the view draws its parent or the base layer, and it is not asked for again while it stays
// in view. Main thread only (decoding runs on the thread pool).

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkReply;

struct MapTileKey
{
    int z = 0;
    int x = 0;
    int y = 0;
    friend bool operator==(const MapTileKey &, const MapTileKey &) = default;
    // The tile one zoom level out that holds this one; z must be > 0.
    MapTileKey parent() const { return {z - 1, x >> 1, y >> 1}; }
};

inline size_t qHash(const MapTileKey &key, size_t seed = 0)
{
    return ::qHash((quint64(quint32(key.z)) << 48) ^ (quint64(quint32(key.x)) << 24) ^ quint64(quint32(key.y)), seed);
}

class MapTileLoader : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaximumRequests = 6;
    static constexpr qint64 kMaximumTileBytes = 1024 * 1024;
    static constexpr int kFreshDays = 7;

    // The user defaults of the tile source.
    static inline const QString URLTemplateKey = QStringLiteral("mapTileURLTemplate");
    static inline const QString SatelliteURLTemplateKey = QStringLiteral("mapSatelliteTileURLTemplate");
    static inline const QString AttributionKey = QStringLiteral("mapTileAttribution");
    static inline const QString MaximumZoomKey = QStringLiteral("mapTileMaximumZoom");
    static inline const QString CacheMegabytesKey = QStringLiteral("mapTileCacheMegabytes");

    // Only http(s) templates holding {z}, {x} and {y} are used.
    static bool isUsableTemplate(const QString &urlTemplate);
    // "Zemlograf/<version>".
    static QByteArray userAgent();

    // A loader over `urlTemplate` (unusable: no tiles) keeping its disk cache in `cacheDirectory`
    // (at most `cacheBytes`).
    MapTileLoader(const QString &urlTemplate, const QString &cacheDirectory, qint64 cacheBytes,
                  QObject *parent = nullptr);
    ~MapTileLoader() override;

    // The program's loader for the street map (satellite NO) or the satellite template, built from
    // the user defaults and the XDG cache folder on first use; nullptr when its template is
    // unusable.
    static MapTileLoader *shared(bool satellite = false);

    QString urlTemplate() const;
    bool isEnabled() const;
    QString attribution() const;
    void setAttribution(const QString &attribution);
    int maximumZoom() const;
    void setMaximumZoom(int zoom);
    // How long a request may stay silent before it is given up (milliseconds).
    void setTransferTimeout(int milliseconds);
    QString cacheDirectory() const;
    qint64 maximumCacheSize() const;
    qint64 cacheSize() const;

    QUrl urlForTile(const MapTileKey &key) const;

    // The tiles one client (a map view) shows now. Missing ones are requested; requests that no
    // client wants any more are aborted.
    void setWantedTiles(const void *client, const QList<MapTileKey> &tiles);
    void removeClient(const void *client);

    // The decoded tile, a null image while it is not there.
    QImage tile(const MapTileKey &key) const;
    // True once the tile was tried and could not be had.
    bool hasFailed(const MapTileKey &key) const;
    int requestsInFlight() const;
    int queuedRequests() const;

signals:
    void tileLoaded(const MapTileKey &key);
    void tileFailed(const MapTileKey &key);

private:
    struct Private;
    std::unique_ptr<Private> d;
    void pump();
    void startRequest(const MapTileKey &key);
    void finishReply(const MapTileKey &key);
    void acceptData(const MapTileKey &key, const QByteArray &data);
    void store(const QUrl &url, QNetworkReply *reply, const QByteArray &data);
    void fail(const MapTileKey &key);
};
