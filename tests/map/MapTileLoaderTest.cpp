// Raster tiles from a fake tile host on 127.0.0.1: the tiles a view needs (checked against the
// slippy-map formula worked out here), the tile usage policy (user agent, no cookies or no-cache,
// at most six in flight, aborted requests, Retry-After), the disk cache (fresh for a week without
// expiry, revalidation with ETag, size bound, stale tiles offline) and bad replies.
#include "FakeHttpServer.h"
#include "tests/support/TestSupport.h"

#include "map/MapTileLoader.h"
#include "map/MapView.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QNetworkDiskCache>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QNetworkReply>
#include <QPointer>
#include <QTest>

#include <cmath>
#include <numbers>

namespace {

QByteArray pngTile(const QColor &color, int size = 256)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

FakeHttpServer::Reply tileReply(const QByteArray &body, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    FakeHttpServer::Reply reply;
    reply.status = 200;
    reply.body = body;
    reply.contentType = "image/png";
    reply.headers = std::move(headers);
    return reply;
}

// Tile numbers of a position, as the OpenStreetMap wiki gives them.
QPoint slippyTile(double latitude, double longitude, int zoom)
{
    const double n = std::exp2(zoom);
    const double lat = latitude * std::numbers::pi / 180;
    const int x = static_cast<int>(std::floor((longitude + 180.0) / 360.0 * n));
    const int y = static_cast<int>(std::floor((1.0 - std::asinh(std::tan(lat)) / std::numbers::pi) / 2.0 * n));
    return {x, y};
}

// Holds back what a reply hears from its network thread once its error has come: the reply stays
// failed but unfinished, as it is for a moment between the two in a running program (long enough
// for a view to drop its tile).
class HoldAfterError : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        return event->type() == QEvent::MetaCall
            && static_cast<QNetworkReply *>(watched)->error() != QNetworkReply::NoError;
    }
};

// Lets a tile leave the view at the moment the network thread's first word for its reply is about
// to reach it. For a refused connection that word is the failure: it is then already queued for the
// reply, as it is in a running program when a view moves on before a dead host's answer is handled.
class DropWhenTheNetworkAnswers : public QObject
{
public:
    explicit DropWhenTheNetworkAnswers(std::function<void()> drop) : m_drop(std::move(drop)) {}
    bool dropped() const { return m_dropped; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::MetaCall || m_dropped)
            return false;
        // The first call starts the request (queued when it was made); the next one comes from the
        // network thread.
        if (++m_calls < 2)
            return false;
        m_dropped = true;
        const QPointer<QObject> reply = watched;
        m_drop();
        // A reply deleted here must not be handed the event.
        return reply.isNull();
    }

private:
    std::function<void()> m_drop;
    int m_calls = 0;
    bool m_dropped = false;
};

// Records the messages Qt logs while alive.
class LoggedMessages
{
public:
    LoggedMessages()
    {
        {
            QMutexLocker locker(&s_lock);
            s_lines.clear();
        }
        s_previous = qInstallMessageHandler(record);
    }
    ~LoggedMessages() { qInstallMessageHandler(s_previous); }
    QStringList lines() const
    {
        QMutexLocker locker(&s_lock);
        return s_lines;
    }

private:
    static void record(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker locker(&s_lock);
        s_lines.append(message);
    }
    static inline QMutex s_lock;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

class MapTileLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        ASSERT_TRUE(cacheDir.isValid());
        server.setDefaultReply(tileReply(pngTile(Qt::darkGreen)));
    }
    std::unique_ptr<MapTileLoader> makeLoader(qint64 cacheBytes = 64 * 1024 * 1024)
    {
        return std::make_unique<MapTileLoader>(server.baseUrl().toString() + QStringLiteral("/{z}/{x}/{y}.png"),
                                               cacheDir.path(), cacheBytes);
    }
    static bool waitFor(const std::function<bool()> &condition, int milliseconds = zmtest::kEventWaitMs)
    {
        return QTest::qWaitFor(condition, milliseconds);
    }
    QSet<QByteArray> requestedPaths() const
    {
        QSet<QByteArray> paths;
        for (const FakeHttpServer::Request &request : server.requests())
            paths.insert(request.target);
        return paths;
    }

    FakeHttpServer server;
    QTemporaryDir cacheDir;
    const MapTileKey key{10, 529, 349};
};

} // namespace

TEST_F(MapTileLoaderTest, OnlyUsableTemplatesLoad)
{
    struct Case
    {
        QString urlTemplate;
        bool usable;
    };
    const Case cases[] = {
        {"https://tile.openstreetmap.org/{z}/{x}/{y}.png", true},
        {"http://127.0.0.1:8080/t/{z}/{x}/{y}", true},
        {"", false},
        {"https://tile.openstreetmap.org/{z}/{x}.png", false},
        {"file:///tmp/{z}/{x}/{y}.png", false},
        {"ftp://host/{z}/{x}/{y}.png", false},
        {"javascript:{z}{x}{y}", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.usable, MapTileLoader::isUsableTemplate(c.urlTemplate)) << c.urlTemplate.toStdString();
    MapTileLoader disabled(QString(), cacheDir.path(), 1024 * 1024);
    disabled.setWantedTiles(this, {key});
    EXPECT_EQ(0, disabled.requestsInFlight());
    EXPECT_EQ(QByteArray("Zemlograf/7.0.0"), MapTileLoader::userAgent());
}

TEST_F(MapTileLoaderTest, AViewRequestsExactlyItsTilesOnceAndAsecondViewSendsNothing)
{
    auto loader = makeLoader();
    // The tiles of a 1024 x 768 view centred on Luxembourg at zoom 10, worked out from the
    // slippy-map formula: the centre's tile position in pixels, half the view each way.
    const double n = 1024;
    const double lat = 49.61 * std::numbers::pi / 180;
    const double cx = (6.13 + 180.0) / 360.0 * n * 256;
    const double cy = (1.0 - std::asinh(std::tan(lat)) / std::numbers::pi) / 2.0 * n * 256;
    QSet<QByteArray> expected;
    for (int x = int(std::floor((cx - 512) / 256)); x <= int(std::floor((cx + 512 - 1e-9) / 256)); ++x)
        for (int y = int(std::floor((cy - 384) / 256)); y <= int(std::floor((cy + 384 - 1e-9) / 256)); ++y)
            expected.insert("/10/" + QByteArray::number(x) + '/' + QByteArray::number(y) + ".png");
    EXPECT_EQ(QPoint(529, 349), slippyTile(49.61, 6.13, 10));
    EXPECT_TRUE(expected.contains("/10/529/349.png"));

    {
        MapView view;
        view.setTileLoader(loader.get());
        view.resize(1024, 768);
        view.model()->setCamera(MapGeometry::mapPointForCoordinate({49.61, 6.13}), 10);
        view.show();
        view.grab();
        ASSERT_TRUE(waitFor([&] { return server.requestCount() >= expected.size() && loader->requestsInFlight() == 0; }));
        QTest::qWait(100);
        EXPECT_EQ(expected, requestedPaths());
        EXPECT_EQ(expected.size(), server.requestCount()); // each tile once
        for (const FakeHttpServer::Request &request : server.requests()) {
            EXPECT_EQ(QByteArray("Zemlograf/7.0.0"), request.header("User-Agent"));
            EXPECT_FALSE(request.hasHeader("Cookie"));
            EXPECT_FALSE(request.hasHeader("Pragma"));
            EXPECT_NE(QByteArray("no-cache"), request.header("Cache-Control"));
        }
        ASSERT_TRUE(waitFor([&] { return !loader->tile(key).isNull(); }));
        const QImage picture = view.grab().toImage();
        EXPECT_EQ(QColor(Qt::darkGreen), picture.pixelColor(512, 384));
    }

    // A second loader on the same cache: the tiles are fresh, nothing goes out.
    server.clear();
    auto second = makeLoader();
    MapView view;
    view.setTileLoader(second.get());
    view.resize(1024, 768);
    view.model()->setCamera(MapGeometry::mapPointForCoordinate({49.61, 6.13}), 10);
    view.show();
    view.grab();
    ASSERT_TRUE(waitFor([&] { return !second->tile(key).isNull(); }));
    QTest::qWait(100);
    EXPECT_EQ(0, server.requestCount());
}

TEST_F(MapTileLoaderTest, ExpiredTilesAreRevalidatedAndWithoutExpiryStayFreshAWeek)
{
    const QByteArray body = pngTile(Qt::blue);
    server.setHandler([&](const FakeHttpServer::Request &request) -> std::optional<FakeHttpServer::Reply> {
        if (!request.target.startsWith("/10/529/"))
            return std::nullopt;
        if (request.header("If-None-Match") == "\"v1\"") {
            FakeHttpServer::Reply notModified;
            notModified.status = 304;
            notModified.contentType = "image/png";
            notModified.headers = {{"ETag", "\"v1\""}, {"Cache-Control", "max-age=0"}};
            return notModified;
        }
        return tileReply(body, {{"ETag", "\"v1\""}, {"Cache-Control", "max-age=0"}});
    });
    {
        auto loader = makeLoader();
        loader->setWantedTiles(this, {key, {10, 530, 349}});
        ASSERT_TRUE(waitFor([&] { return !loader->tile(key).isNull() && !loader->tile({10, 530, 349}).isNull(); }));
    }
    // Tile 530 came without any expiry: it stays fresh for 7 days.
    QNetworkDiskCache cache;
    cache.setCacheDirectory(cacheDir.path());
    const QNetworkCacheMetaData fresh = cache.metaData(QUrl(server.baseUrl().toString() + "/10/530/349.png"));
    ASSERT_TRUE(fresh.isValid());
    EXPECT_NEAR(7 * 86400, QDateTime::currentDateTimeUtc().secsTo(fresh.expirationDate()), 120);

    server.clear();
    auto loader = makeLoader();
    loader->setWantedTiles(this, {key, {10, 530, 349}});
    ASSERT_TRUE(waitFor([&] { return !loader->tile(key).isNull() && !loader->tile({10, 530, 349}).isNull(); }));
    ASSERT_EQ(1, server.requestCount()); // only the expired one
    EXPECT_EQ(QByteArray("\"v1\""), server.lastRequest().header("If-None-Match"));
    EXPECT_EQ(QColor(Qt::blue), loader->tile(key).pixelColor(10, 10));
}

TEST_F(MapTileLoaderTest, BadRepliesLeaveTheTileOutWithoutRetrying)
{
    QByteArray truncated = pngTile(Qt::red);
    truncated.truncate(truncated.size() / 2);
    QByteArray huge(20 * 1024 * 1024, 'x');
    struct Case
    {
        const char *name;
        FakeHttpServer::Reply reply;
    };
    const Case cases[] = {
        {"404", FakeHttpServer::Reply::text("missing", 404)},
        {"500", FakeHttpServer::Reply::text("broken", 500)},
        {"HTML", FakeHttpServer::Reply::html("<html><body>Blocked</body></html>", 200)},
        {"truncated PNG", tileReply(truncated)},
        {"20 MB", tileReply(huge)},
        {"128 x 128", tileReply(pngTile(Qt::red, 128))},
        {"no reply", FakeHttpServer::Reply::never()},
    };
    int x = 0;
    for (const Case &c : cases) {
        const MapTileKey tile{12, 100 + x++, 200};
        server.setReplyForPath("/12/" + QByteArray::number(tile.x) + "/200.png", c.reply);
        auto loader = makeLoader();
        loader->setTransferTimeout(300);
        loader->setWantedTiles(this, {tile});
        ASSERT_TRUE(waitFor([&] { return loader->hasFailed(tile); })) << c.name;
        // Still wanted and in view: not asked again.
        loader->setWantedTiles(this, {tile});
        QTest::qWait(150);
        EXPECT_TRUE(loader->tile(tile).isNull()) << c.name;
        int asked = 0;
        for (const FakeHttpServer::Request &request : server.requests())
            asked += request.target.startsWith("/12/" + QByteArray::number(tile.x) + "/") ? 1 : 0;
        EXPECT_EQ(1, asked) << c.name;
    }
    // A view over failed tiles still draws its base layer.
    auto loader = makeLoader();
    server.setDefaultReply(FakeHttpServer::Reply::text("no", 404));
    MapView view;
    view.setTileLoader(loader.get());
    view.resize(300, 200);
    view.show();
    view.model()->setCamera(MapGeometry::mapPointForCoordinate({0, 0}), 3);
    view.grab();
    ASSERT_TRUE(waitFor([&] { return loader->requestsInFlight() == 0 && loader->queuedRequests() == 0; }));
    EXPECT_NE(QColor(Qt::black), view.grab().toImage().pixelColor(150, 100));
}

TEST_F(MapTileLoaderTest, StaleTilesDrawWhenTheHostIsGone)
{
    server.setDefaultReply(tileReply(pngTile(Qt::magenta), {{"Cache-Control", "max-age=0"}}));
    {
        auto loader = makeLoader();
        loader->setWantedTiles(this, {key});
        ASSERT_TRUE(waitFor([&] { return !loader->tile(key).isNull(); }));
    }
    // The host's address, kept from before it went away.
    const QString urlTemplate = server.baseUrl().toString() + QStringLiteral("/{z}/{x}/{y}.png");
    server.close();
    auto loader = std::make_unique<MapTileLoader>(urlTemplate, cacheDir.path(), 64 * 1024 * 1024);
    loader->setWantedTiles(this, {key});
    ASSERT_TRUE(waitFor([&] { return !loader->tile(key).isNull() || loader->hasFailed(key); }));
    EXPECT_EQ(QColor(Qt::magenta), loader->tile(key).pixelColor(0, 0));
}

TEST_F(MapTileLoaderTest, AtMostSixInFlightAndTilesThatLeftTheViewAreAborted)
{
    server.setDefaultReply(FakeHttpServer::Reply::never());
    auto loader = makeLoader();
    QList<MapTileKey> first, second;
    for (int i = 0; i < 12; ++i) {
        first.append({10, 500 + i, 300});
        second.append({11, 1000 + i, 600});
    }
    loader->setWantedTiles(this, first);
    EXPECT_EQ(MapTileLoader::kMaximumRequests, loader->requestsInFlight());
    EXPECT_EQ(6, loader->queuedRequests());
    ASSERT_TRUE(waitFor([&] { return server.requestCount() == 6; }));
    // Zoomed on: the first tiles are no longer wanted; their requests go.
    loader->setWantedTiles(this, second);
    EXPECT_EQ(MapTileLoader::kMaximumRequests, loader->requestsInFlight());
    ASSERT_TRUE(waitFor([&] { return server.requestCount() == 12; }));
    QTest::qWait(100);
    EXPECT_EQ(12, server.requestCount());
    for (const FakeHttpServer::Request &request : server.requests().mid(6))
        EXPECT_TRUE(request.target.startsWith("/11/")) << request.target.toStdString();
}

TEST_F(MapTileLoaderTest, RepliesThatFailedAreLetGoWithoutAbortingThemAgain)
{
    // A reply whose 404 has come is not aborted (that would fail it twice, which Qt logs as an
    // internal problem); one still waiting for the host is.
    enum class LetGo { TileLeavesTheView, LoaderGoes };
    struct Case
    {
        const char *name;
        FakeHttpServer::Reply reply;
        LetGo letGo;
        QNetworkReply::NetworkError error; // the reply's error once let go
    };
    const Case cases[] = {
        {"404, tile left the view", FakeHttpServer::Reply::html("<html><body>No tile</body></html>", 404),
         LetGo::TileLeavesTheView, QNetworkReply::ContentNotFoundError},
        {"404, loader destroyed", FakeHttpServer::Reply::html("<html><body>No tile</body></html>", 404),
         LetGo::LoaderGoes, QNetworkReply::ContentNotFoundError},
        {"no answer yet, tile left the view", FakeHttpServer::Reply::never(), LetGo::TileLeavesTheView,
         QNetworkReply::OperationCanceledError},
    };
    for (const Case &c : cases) {
        server.clear();
        server.setDefaultReply(c.reply);
        LoggedMessages messages;
        auto loader = makeLoader();
        loader->setWantedTiles(this, {key});
        const QPointer<QNetworkReply> reply = loader->findChild<QNetworkReply *>();
        ASSERT_TRUE(reply) << c.name;
        QList<QNetworkReply::NetworkError> errors;
        QObject::connect(reply, &QNetworkReply::errorOccurred, [&](QNetworkReply::NetworkError error) { errors.append(error); });
        HoldAfterError hold;
        reply->installEventFilter(&hold);
        // The host has the request, and a 404 has reached the reply.
        ASSERT_TRUE(waitFor([&] {
            return server.requestCount() == 1 && (c.reply.hang || reply->error() != QNetworkReply::NoError);
        })) << c.name;
        ASSERT_FALSE(reply->isFinished()) << c.name;
        if (c.letGo == LetGo::TileLeavesTheView) {
            loader->setWantedTiles(this, {});
            EXPECT_EQ(0, loader->requestsInFlight()) << c.name;
        } else {
            loader.reset();
        }
        ASSERT_TRUE(waitFor([&] { return reply.isNull(); })) << c.name;
        // It failed once, with its own error or, still waiting, as aborted.
        EXPECT_EQ(QList<QNetworkReply::NetworkError>{c.error}, errors) << c.name;
        for (const QString &line : messages.lines())
            EXPECT_FALSE(line.contains(QLatin1String("QNetworkReply"))) << c.name << ": " << line.toStdString();
    }
}

TEST_F(MapTileLoaderTest, AFailureQueuedForARequestThatLeftTheViewNeverReachesIt)
{
    // A host that refuses the connection: its failure is on its way to the reply when the tile
    // leaves the view, and the abort must not be followed by it (a reply failed twice, which Qt
    // logs as an internal problem).
    const QString urlTemplate = server.baseUrl().toString() + QStringLiteral("/{z}/{x}/{y}.png");
    server.close();
    LoggedMessages messages;
    auto loader = std::make_unique<MapTileLoader>(urlTemplate, cacheDir.path(), 64 * 1024 * 1024);
    loader->setWantedTiles(this, {key});
    const QPointer<QNetworkReply> reply = loader->findChild<QNetworkReply *>();
    ASSERT_TRUE(reply);
    QList<QNetworkReply::NetworkError> errors;
    QObject::connect(reply, &QNetworkReply::errorOccurred, [&](QNetworkReply::NetworkError error) { errors.append(error); });
    DropWhenTheNetworkAnswers drop([&] { loader->setWantedTiles(this, {}); });
    reply->installEventFilter(&drop);
    ASSERT_TRUE(waitFor([&] { return drop.dropped() && reply.isNull(); }));
    EXPECT_EQ(0, loader->requestsInFlight());
    EXPECT_FALSE(loader->hasFailed(key));
    EXPECT_EQ(QList<QNetworkReply::NetworkError>{QNetworkReply::OperationCanceledError}, errors);
    // Whatever was still queued has had its turn.
    QCoreApplication::sendPostedEvents();
    for (const QString &line : messages.lines())
        EXPECT_FALSE(line.contains(QLatin1String("QNetworkReply"))) << line.toStdString();
}

TEST_F(MapTileLoaderTest, RetryAfterIsHonoured)
{
    int calls = 0;
    QElapsedTimer clock;
    qint64 secondCallAt = -1;
    server.setHandler([&](const FakeHttpServer::Request &) -> std::optional<FakeHttpServer::Reply> {
        if (++calls == 1) {
            FakeHttpServer::Reply busy = FakeHttpServer::Reply::text("slow down", 429);
            busy.headers = {{"Retry-After", "1"}};
            clock.start();
            return busy;
        }
        secondCallAt = clock.elapsed();
        return tileReply(pngTile(Qt::cyan));
    });
    auto loader = makeLoader();
    loader->setWantedTiles(this, {key});
    ASSERT_TRUE(waitFor([&] { return !loader->tile(key).isNull(); }, zmtest::kEventWaitMs));
    EXPECT_EQ(2, calls);
    EXPECT_GE(secondCallAt, 900);
}

TEST_F(MapTileLoaderTest, TheDiskCacheStaysWithinItsBound)
{
    auto loader = makeLoader(1024 * 1024);
    // Tiles of about 60 kB each: far more than the bound holds.
    QImage noise(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            noise.setPixel(x, y, qRgb((x * 31 + y * 17) % 256, (x * y) % 256, (x ^ y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    noise.save(&buffer, "PNG");
    server.setDefaultReply(tileReply(bytes));
    for (int round = 0; round < 5; ++round) {
        QList<MapTileKey> tiles;
        for (int i = 0; i < 12; ++i)
            tiles.append({13, 1000 + round * 12 + i, 3000});
        loader->setWantedTiles(this, tiles);
        ASSERT_TRUE(waitFor([&] {
            for (const MapTileKey &tile : tiles)
                if (loader->tile(tile).isNull())
                    return false;
            return true;
        }));
    }
    EXPECT_GT(bytes.size() * 60, 1024 * 1024);
    EXPECT_LE(loader->cacheSize(), loader->maximumCacheSize());
}
