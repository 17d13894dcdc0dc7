// The web services' answers kept on disk in the user's cache folder: a repeated request is answered
// from there, an answer the service reads as an error is asked for again, and the credentials in an
// address never reach the files.

#include "WebServiceFixture.h"

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>

using namespace rgtest;

namespace {

class ReplyCacheTest : public WebServiceTest
{
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        vkRGSetReplyCacheDirectory(QString()); // the user's cache folder
    }

    // Every byte of the cache's files.
    static QByteArray cachedBytes()
    {
        QByteArray bytes;
        for (QDirIterator it(folder(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                bytes += file.readAll();
        }
        return bytes;
    }

    static QString folder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/geocoding");
    }
};

} // namespace

// Before: the requests asked for cached answers but nothing kept them, so every repeated request
// went to the network.
TEST_F(ReplyCacheTest, RepeatedRequestsAreAnsweredFromTheCacheUnlessTheyFailed)
{
    struct Case
    {
        const char *name;
        const char *service;
        QVariantList coordinate; // a place of its own for each case
        FakeHttpServer::Reply reply;
        int requests; // reaching the server for two lookups
        bool found;
    };
    const QList<Case> cases = {
        {"a place found", "nominatim", {47.1, 8.1},
         FakeHttpServer::Reply::json(R"({"lat":"47.1","lon":"8.1","address":{"country":"Schweiz","town":"Zug"}})"), 1,
         true},
        {"an error in the answer", "nominatim", {47.2, 8.2}, FakeHttpServer::Reply::json(R"({"error":"Unable to geocode"})"),
         2, false},
        {"an error status", "nominatim", {47.3, 8.3}, FakeHttpServer::Reply::html("<html/>", 429), 2, false},
        {"a place found with a key", "bigDataCloud", {47.4, 8.4},
         FakeHttpServer::Reply::json(R"({"countryName":"Switzerland","city":"Bern"})"), 1, true},
        {"a key refused", "bigDataCloud", {47.5, 8.5}, FakeHttpServer::Reply::json(R"({"error":"bad key"})", 403), 2,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.clear();
        server.setDefaultReply(c.reply);
        const VKCoordinate2D at{c.coordinate[0].toDouble(), c.coordinate[1].toDouble()};
        const RecordingDelegate first = lookUp(c.service, {}, {at});
        const RecordingDelegate second = lookUp(c.service, {}, {at});
        EXPECT_EQ(server.requestCount(), c.requests);
        EXPECT_EQ(first.placemark.has_value(), c.found);
        EXPECT_EQ(second.placemark.has_value(), c.found);
        if (c.found)
            EXPECT_EQ(second.placemark->locality(), first.placemark->locality());
    }
    EXPECT_TRUE(QFileInfo(folder()).isDir());
    const QByteArray stored = cachedBytes();
    EXPECT_TRUE(stored.contains("Bern"));
    EXPECT_FALSE(stored.contains("BDCKEY")); // only its digest
    EXPECT_FALSE(stored.contains("bad key"));
}
