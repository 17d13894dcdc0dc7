// The updater: a feed is used only when its signature by our key checks out and it came over
// https all the way; only newer versions are offered; news is read the same way.
#include "FakeHttpServer.h"
#include "TestSigning.h"
#include "TestSupport.h"

#include "platform/RNUpdater.h"
#include "platform/UserDefaults.h"

#include <QDialog>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace {

const QByteArray FeedPath = "/zemlograf/updates/cast.php";
const QByteArray NewsPath = "/zemlograf/updates/news7.xml";

QByteArray feedWith(const QStringList &versions)
{
    QByteArray releases;
    for (const QString &version : versions)
        releases += (releases.isEmpty() ? "" : ",") + QByteArray(R"({"version":")") + version.toUtf8()
                    + R"(","date":"2026-08-04","notes":"<h3>New</h3><p>Faster <b>maps</b>.</p><img src=\"https://tracker.example/pixel.png\">","url":"https://example.com/download"})";
    return "{\"releases\":[" + releases + "]}";
}

struct RecordingDelegate : RNUpdaterDelegate
{
    QMap<QString, QString> httpHeadersForUpdaterRequests() override { return {{QStringLiteral("x-app-name"), QStringLiteral("Zemlograf")}}; }
    void updaterDidFinishCheckingForUpdates(RNUpdater *) override { ++finished; }
    void updaterDidFailWithError(RNUpdater *, const Error &error, bool userInitiated) override
    {
        failures << error;
        userInitiatedFlags << userInitiated;
    }
    void updaterDidFinishCheckingForNews(RNUpdater *) override { ++newsFinished; }
    void updaterDidFailNewsCheckWithError(RNUpdater *, const Error &error, bool) override { newsFailures << error; }
    int finished = 0;
    int newsFinished = 0;
    QList<Error> failures;
    QList<bool> userInitiatedFlags;
    QList<Error> newsFailures;
};

class UpdaterTest : public ::testing::Test
{
protected:
    // Made once for the suite: the openssl tool is slow.
    struct Keys
    {
        QTemporaryDir folder;
        testsigning::Ed25519Key key;
        testsigning::Ed25519Key otherKey;
        QSslCertificate certificate;
        QSslKey tlsKey;
    };
    static void SetUpTestSuite()
    {
        keys = new Keys;
        keys->key = testsigning::makeEd25519Key(keys->folder.path(), QStringLiteral("update"));
        keys->otherKey = testsigning::makeEd25519Key(keys->folder.path(), QStringLiteral("other"));
        testsigning::makeTlsCertificate(keys->folder.path(), &keys->certificate, &keys->tlsKey);
    }
    static void TearDownTestSuite()
    {
        delete keys;
        keys = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(key.isValid() && otherKey.isValid());
        ASSERT_TRUE(server.listenTls(certificate, tlsKey));
        trust = std::make_unique<testsigning::TrustInThisProcess>(certificate);
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.plist")));
        updater = std::make_unique<RNUpdater>(defaults.get());
        updater->setPublicEDKey(key.publicKeyBase64);
        updater->setFeedURL(server.baseUrl().resolved(QUrl(QString::fromLatin1(FeedPath))));
        updater->setNewsFeedURL(server.baseUrl().resolved(QUrl(QString::fromLatin1(NewsPath))));
        updater->setCurrentVersion(QStringLiteral("1.2"));
        updater->setDelegate(&delegate);
    }
    void TearDown() override
    {
        updater.reset();
        trust.reset();
    }
    void serve(const QByteArray &path, const QByteArray &body, const QByteArray &signature)
    {
        server.setReplyForPath(path, FakeHttpServer::Reply::text(body));
        if (signature.isNull())
            server.setReplyForPath(path + ".sig", FakeHttpServer::Reply::text("missing", 404));
        else
            server.setReplyForPath(path + ".sig", FakeHttpServer::Reply::text(signature));
    }
    bool check()
    {
        QSignalSpy finished(updater.get(), &RNUpdater::updateCheckFinished);
        updater->checkForUpdates(nullptr);
        if (finished.isEmpty() && !finished.wait(15000))
            return false;
        return finished.first().first().toBool();
    }

    static inline Keys *keys = nullptr;
    const testsigning::Ed25519Key &key = keys->key;
    const testsigning::Ed25519Key &otherKey = keys->otherKey;
    const QSslCertificate &certificate = keys->certificate;
    const QSslKey &tlsKey = keys->tlsKey;

    QTemporaryDir dir;
    FakeHttpServer server;
    std::unique_ptr<testsigning::TrustInThisProcess> trust;
    std::unique_ptr<UserDefaults> defaults;
    RecordingDelegate delegate;
    std::unique_ptr<RNUpdater> updater;
};

TEST(Updater, SignatureTable)
{
    QTemporaryDir keys;
    const testsigning::Ed25519Key key = testsigning::makeEd25519Key(keys.path(), QStringLiteral("k"));
    const testsigning::Ed25519Key other = testsigning::makeEd25519Key(keys.path(), QStringLiteral("o"));
    ASSERT_TRUE(key.isValid() && other.isValid());
    const QByteArray data = feedWith({QStringLiteral("1.3")});
    const QByteArray signature = testsigning::sign(key, data);
    ASSERT_EQ(signature.size(), 64);
    QByteArray changed = data;
    changed[10] = changed[10] ^ 1;
    const struct
    {
        const char *name;
        QByteArray data;
        QByteArray signature;
        QString key;
        bool valid;
    } cases[] = {
        {"raw signature", data, signature, key.publicKeyBase64, true},
        {"Base64 signature with a line end", data, signature.toBase64() + "\n", key.publicKeyBase64, true},
        {"changed byte", changed, signature, key.publicKeyBase64, false},
        {"another key", data, testsigning::sign(other, data), key.publicKeyBase64, false},
        {"no signature", data, QByteArray(), key.publicKeyBase64, false},
        {"short signature", data, signature.left(63), key.publicKeyBase64, false},
        {"no key", data, signature, QString(), false},
        {"key not Base64", data, signature, QStringLiteral("not a key at all, not a key at all, nope!!!!"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RNUpdater::verifySignature(c.data, c.signature, c.key), c.valid) << c.name;
}

TEST(Updater, OnlyNewerVersionsAreOffered)
{
    const struct
    {
        QStringList versions;
        const char *offered; // nullptr: none
    } cases[] = {
        {{"1.1", "1.2", "1.3", "1.10"}, "1.10"},
        {{"1.2"}, nullptr},
        {{"1.2.0"}, nullptr},
        {{"1.1.9", "0.9"}, nullptr},
        {{"1.2.1"}, "1.2.1"},
        {{"garbage", "2.0"}, "2.0"},
        {{}, nullptr},
    };
    for (const auto &c : cases) {
        Error error;
        const auto release = RNUpdater::newestRelease(feedWith(c.versions), QVersionNumber::fromString(QStringLiteral("1.2")), &error);
        EXPECT_EQ(error.code(), 0);
        if (c.offered)
            EXPECT_EQ(release ? release->versionString : QString(), QString::fromLatin1(c.offered)) << c.versions.join(',').toStdString();
        else
            EXPECT_FALSE(release.has_value()) << c.versions.join(',').toStdString();
    }
    Error error;
    EXPECT_FALSE(RNUpdater::newestRelease("<html>not a feed</html>", QVersionNumber(1), &error));
    EXPECT_EQ(error.code(), int(RNUpdater::FeedDamaged));
}

TEST_F(UpdaterTest, ASignedFeedOverHttpsOffersTheNewerVersionWithItsNotes)
{
    const QByteArray feed = feedWith({QStringLiteral("1.1"), QStringLiteral("1.3")});
    serve(FeedPath, feed, testsigning::sign(key, feed));
    ASSERT_TRUE(check());
    ASSERT_TRUE(updater->offeredRelease().has_value());
    EXPECT_EQ(updater->offeredRelease()->versionString, QStringLiteral("1.3"));
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_TRUE(delegate.failures.isEmpty());
    QDialog *window = updater->updateWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->findChild<QTextBrowser *>(QStringLiteral("releaseNotes"))->toPlainText().contains(QStringLiteral("Faster maps")));
    // Both requests carried the delegate's headers; the notes' image was never asked for.
    ASSERT_EQ(server.requestCount(), 2);
    for (const FakeHttpServer::Request &request : server.requests())
        EXPECT_EQ(request.header("x-app-name"), QByteArray("Zemlograf"));
    EXPECT_EQ(server.requests().at(1).target, FeedPath + ".sig");
    window->grab().save(zmtest::screenshotPath(QStringLiteral("update-window.png")));
    window->hide();
}

TEST_F(UpdaterTest, AFeedThatDoesNotCheckOutOffersNothing)
{
    const QByteArray feed = feedWith({QStringLiteral("1.3")});
    QByteArray changed = feed;
    changed.replace("Faster", "Faxter");
    const struct
    {
        const char *name;
        QByteArray served;
        QByteArray signature;
        int code;
    } cases[] = {
        {"changed byte", changed, testsigning::sign(key, feed), RNUpdater::SignatureInvalid},
        {"another key", feed, testsigning::sign(otherKey, feed), RNUpdater::SignatureInvalid},
        {"no signature", feed, QByteArray(), RNUpdater::SignatureMissing},
    };
    for (const auto &c : cases) {
        delegate.failures.clear();
        serve(FeedPath, c.served, c.signature);
        EXPECT_FALSE(check()) << c.name;
        EXPECT_FALSE(updater->offeredRelease().has_value()) << c.name;
        ASSERT_EQ(delegate.failures.size(), 1) << c.name;
        EXPECT_EQ(delegate.failures.first().code(), c.code) << c.name;
        EXPECT_TRUE(delegate.userInitiatedFlags.last());
    }
    EXPECT_FALSE(updater->updateWindow()->isVisible());
}

TEST_F(UpdaterTest, PlainHttpIsNeverRead)
{
    const QByteArray feed = feedWith({QStringLiteral("1.3")});
    serve(FeedPath, feed, testsigning::sign(key, feed));
    // An http:// feed: nothing is asked for at all.
    QUrl plain = updater->feedURL();
    plain.setScheme(QStringLiteral("http"));
    updater->setFeedURL(plain);
    EXPECT_FALSE(updater->canCheckForUpdates());
    EXPECT_FALSE(check());
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(delegate.failures.last().code(), int(RNUpdater::NoUsableFeed));

    // A redirect from https to http is refused.
    FakeHttpServer plainServer;
    ASSERT_TRUE(plainServer.listen());
    plainServer.setReplyForPath(FeedPath, FakeHttpServer::Reply::text(feed));
    plainServer.setReplyForPath(FeedPath + ".sig", FakeHttpServer::Reply::text(testsigning::sign(key, feed)));
    FakeHttpServer::Reply redirect = FakeHttpServer::Reply::text("moved", 302);
    redirect.headers << qMakePair(QByteArray("Location"), plainServer.baseUrl().toString().toUtf8() + FeedPath);
    server.setReplyForPath("/moved.php", redirect);
    updater->setFeedURL(server.baseUrl().resolved(QUrl(QStringLiteral("/moved.php"))));
    EXPECT_FALSE(check());
    EXPECT_FALSE(updater->offeredRelease().has_value());
    EXPECT_EQ(plainServer.requestCount(), 0);
}

TEST_F(UpdaterTest, AutomaticChecksRunAtMostDailyAndFailSilently)
{
    defaults->setValue(RNUpdater::AutomaticallyChecksKey, true);
    serve(FeedPath, "{}", QByteArray()); // unsigned: fails
    QSignalSpy finished(updater.get(), &RNUpdater::updateCheckFinished);
    updater->startUpdater();
    ASSERT_TRUE(finished.wait(15000));
    ASSERT_EQ(delegate.userInitiatedFlags, QList<bool>{false});
    // Checked just now: a second updater started today asks nothing.
    RNUpdater second(defaults.get());
    second.setPublicEDKey(key.publicKeyBase64);
    second.setFeedURL(updater->feedURL());
    second.setDelegate(&delegate);
    second.startUpdater();
    QTest::qWait(200);
    EXPECT_EQ(delegate.userInitiatedFlags.size(), 1);
    // Switched off: nothing either.
    defaults->setValue(RNUpdater::LastCheckTimeKey, QDateTime::currentDateTime().addDays(-2));
    defaults->setValue(RNUpdater::AutomaticallyChecksKey, false);
    RNUpdater third(defaults.get());
    third.setPublicEDKey(key.publicKeyBase64);
    third.setFeedURL(updater->feedURL());
    third.setDelegate(&delegate);
    third.startUpdater();
    QTest::qWait(200);
    EXPECT_EQ(delegate.userInitiatedFlags.size(), 1);
}

TEST_F(UpdaterTest, NewsIsReadOnlyWhenSignedAndShownAsText)
{
    const QByteArray news = R"(<news><item date="2026-08-04"><title>Zemlograf 1.3 &lt;b&gt;out</title><text>Tracks load faster.</text>)"
                            R"(<link>https://example.com/news/13</link></item></news>)";
    serve(NewsPath, news, testsigning::sign(otherKey, news));
    QSignalSpy finished(updater.get(), &RNUpdater::newsCheckFinished);
    updater->checkForNews();
    ASSERT_TRUE(finished.wait(15000));
    EXPECT_FALSE(finished.last().first().toBool());
    ASSERT_EQ(delegate.newsFailures.size(), 1);
    EXPECT_EQ(delegate.newsFailures.first().code(), int(RNUpdater::SignatureInvalid));

    serve(NewsPath, news, testsigning::sign(key, news));
    updater->checkForNews();
    ASSERT_TRUE(finished.wait(15000));
    EXPECT_TRUE(finished.last().first().toBool());
    EXPECT_EQ(delegate.newsFinished, 1);
    ASSERT_EQ(updater->news().size(), 1);
    const QString shown = updater->newsWindow()->findChild<QTextBrowser *>(QStringLiteral("newsPage"))->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("Zemlograf 1.3 <b>out"))); // markup in the feed stays text
    EXPECT_TRUE(shown.contains(QStringLiteral("Tracks load faster.")));
    updater->newsWindow()->hide();
}

} // namespace
